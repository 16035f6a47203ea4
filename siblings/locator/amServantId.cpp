/*
 * Turns servant endpoints and a key digest into the text of a servant id and back, and formats the
 * address and digest for display and for libcurl. Encoding builds a byte payload whose first byte
 * is the version, then spells it in Base32 and cuts it into labels. Decoding runs the other way:
 * the labels are joined, the Base32 is read, and the version byte picks the decoder that checks
 * the layout. Encoders report bad input with an empty string, decoders with nullopt. No state is
 * kept between calls.
 */
#include "siblings/locator/amServantId.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kBase32Alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The DNS limits for one label and for a whole host name, since the id has to serve as a URL host.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxHost = 253;
// Must equal the size of the mKeyDigest arrays: the decoders copy this many bytes into them with
// memcpy.
constexpr std::size_t kDigestSize = 32;

// A family other than 6 counts as IPv4 here, so callers check the family before they rely on the
// size.
std::size_t AddressSize(int family) { return family == 6 ? 16 : 4; }

std::string Base32(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    // Bits already written are not masked off; they move up and out of the 32-bit buffer, and the
    // & 31 below ignores them.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += kBase32Alphabet[(buffer >> bits) & 31];
    }
  }
  // Pads the last bits with zeros on the right. The single byte 0x02 gives 00000 ("a"), leaves
  // 010, and pads that to 01000 ("i"), so it is spelled "ai".
  if (bits > 0) text += kBase32Alphabet[(buffer << (5 - bits)) & 31];
  return text;
}

int Base32Value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Decodes unpadded Base32, refusing stray bits in the last character, so
// each payload has exactly one spelling (up to letter case and dots).
std::optional<std::vector<std::uint8_t>> FromBase32(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = Base32Value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps only the 8 bits that belong to this byte; older ones still in the buffer
      // fall away. After it at most 7 bits remain unread.
      bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  // Leftover bits: fewer than 5, all zero.
  if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

// Labels of equal length read better than one full label and a stub.
std::string Labels(const std::vector<std::uint8_t>& payload) {
  // The payload must not be empty, or labels would be 0 and the division below would fail; the
  // encoders put the version byte in first. For 170 characters, labels is 3 and labelSize is 57,
  // giving labels of 57, 57 and 56.
  std::string text = Base32(payload);
  std::size_t labels = (text.size() + kMaxLabel - 1) / kMaxLabel;
  std::size_t labelSize = (text.size() + labels - 1) / labels;
  std::string id;
  for (std::size_t at = 0; at < text.size(); at += labelSize) {
    if (!id.empty()) id += '.';
    id.append(text, at, labelSize);
  }
  return id;
}

// The payload an id spells; nothing for a text that is no Base32 in labels.
std::optional<std::vector<std::uint8_t>> Payload(std::string_view id) {
  // A version-2 id is at most 170 characters; anything much longer is not
  // worth decoding.
  if (id.size() > kMaxHost) return std::nullopt;
  // Only the characters are kept, not where the dots stood, so the same payload comes out however
  // the labels were cut.
  std::string joined;
  std::size_t labelSize = 0;
  for (char c : id) {
    if (c == '.') {
      if (labelSize == 0) return std::nullopt;  // empty label, leading or doubled dot
      labelSize = 0;
      continue;
    }
    if (++labelSize > kMaxLabel) return std::nullopt;
    joined += c;
  }
  if (labelSize == 0) return std::nullopt;  // empty id or trailing dot
  return FromBase32(joined);
}

void PutAddressAndPort(std::vector<std::uint8_t>& payload, const amServantEndpoint& endpoint) {
  std::size_t addressSize = AddressSize(endpoint.mFamily);
  payload.insert(payload.end(), endpoint.mAddress.begin(),
                 endpoint.mAddress.begin() + static_cast<std::ptrdiff_t>(addressSize));
  payload.push_back(static_cast<std::uint8_t>(endpoint.mPort >> 8));
  payload.push_back(static_cast<std::uint8_t>(endpoint.mPort & 0xff));
}

// Reads an address of `family` and a port at `at`, moving it on; false when
// the payload ends first or the port is 0.
bool TakeAddressAndPort(const std::vector<std::uint8_t>& payload, std::size_t& at, int family,
                        amServantEndpoint& endpoint) {
  std::size_t addressSize = AddressSize(family);
  // Relies on at never being past the end, because the subtraction is unsigned and would wrap.
  // Both decoders check the size of the fixed part first, and a successful read stops at or before
  // the end.
  if (payload.size() - at < addressSize + 2) return false;
  endpoint.mFamily = family;
  // An IPv4 address fills the first 4 bytes only. The other 12 stay zero because callers pass a
  // fresh endpoint, which matters as operator== compares all 16.
  std::memcpy(endpoint.mAddress.data(), payload.data() + at, addressSize);
  at += addressSize;
  endpoint.mPort = static_cast<std::uint16_t>((payload[at] << 8) | payload[at + 1]);
  at += 2;
  return endpoint.mPort != 0;
}

std::optional<amServantIdContents> DecodeVersion1(const std::vector<std::uint8_t>& payload) {
  if (payload.size() < 2) return std::nullopt;
  int family = payload[1];
  if (family != 4 && family != 6) return std::nullopt;
  // The size must match exactly, 40 bytes for IPv4 or 52 for IPv6, so the digest copy below stays
  // inside the payload and no trailing bytes are accepted.
  if (payload.size() != 2 + AddressSize(family) + 2 + kDigestSize) return std::nullopt;
  amServantEndpoint endpoint;
  std::size_t at = 2;
  if (!TakeAddressAndPort(payload, at, family, endpoint)) return std::nullopt;
  std::memcpy(endpoint.mKeyDigest.data(), payload.data() + at, kDigestSize);
  amServantIdContents contents;
  contents.mVersion = kServantIdVersion1;
  contents.mKeyDigest = endpoint.mKeyDigest;
  contents.mEndpoints.push_back(endpoint);
  return contents;
}

std::optional<amServantIdContents> DecodeVersion2(const std::vector<std::uint8_t>& payload) {
  if (payload.size() < 1 + kDigestSize + 1) return std::nullopt;
  amServantIdContents contents;
  contents.mVersion = kServantIdVersion2;
  std::memcpy(contents.mKeyDigest.data(), payload.data() + 1, kDigestSize);
  // With two endpoints, 0x22 means the second is IPv6: the family bits are 2, and 2 >> 2 is 0, so
  // it passes. 0x42 sets the bit of a third endpoint that is not there; 4 >> 2 is 1, so it is
  // refused.
  std::uint8_t layout = payload[1 + kDigestSize];
  std::size_t count = layout & 0x07;
  if (count == 0 || count > kServantIdMaxEndpoints) return std::nullopt;
  // Family bits only for endpoints that are there, nothing in bit 3.
  if ((layout & 0x08) || (layout >> 4) >> count) return std::nullopt;
  std::size_t at = 1 + kDigestSize + 1;
  for (std::size_t i = 0; i < count; ++i) {
    amServantEndpoint endpoint;
    int family = (layout >> (4 + i)) & 1 ? 6 : 4;
    if (!TakeAddressAndPort(payload, at, family, endpoint)) return std::nullopt;
    endpoint.mKeyDigest = contents.mKeyDigest;
    contents.mEndpoints.push_back(endpoint);
  }
  // Bytes left after the last endpoint make the id invalid; otherwise different ids could carry
  // the same contents.
  if (at != payload.size()) return std::nullopt;
  return contents;
}

}  // namespace

std::string amEncodeServantId(const amServantEndpoint& endpoint) {
  if (endpoint.mFamily != 4 && endpoint.mFamily != 6) return {};
  std::vector<std::uint8_t> payload;
  payload.push_back(kServantIdVersion1);
  payload.push_back(static_cast<std::uint8_t>(endpoint.mFamily));
  PutAddressAndPort(payload, endpoint);
  payload.insert(payload.end(), endpoint.mKeyDigest.begin(), endpoint.mKeyDigest.end());
  return Labels(payload);
}

std::string amEncodeServantIdV2(const std::array<std::uint8_t, 32>& keyDigest,
                                const std::vector<amServantEndpoint>& endpoints) {
  if (endpoints.empty() || endpoints.size() > kServantIdMaxEndpoints) return {};
  std::vector<std::uint8_t> payload;
  payload.push_back(kServantIdVersion2);
  payload.insert(payload.end(), keyDigest.begin(), keyDigest.end());
  // The layout byte stands before the addresses, so a first pass checks the endpoints and collects
  // the family bits and a second one writes them. With at most four endpoints the highest bit set
  // is 7, which still fits the byte.
  std::uint8_t layout = static_cast<std::uint8_t>(endpoints.size());
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const amServantEndpoint& endpoint = endpoints[i];
    if ((endpoint.mFamily != 4 && endpoint.mFamily != 6) || endpoint.mPort == 0) return {};
    if (endpoint.mFamily == 6) layout = static_cast<std::uint8_t>(layout | (1u << (4 + i)));
  }
  payload.push_back(layout);
  for (const amServantEndpoint& endpoint : endpoints) PutAddressAndPort(payload, endpoint);
  return Labels(payload);
}

std::optional<amServantIdContents> amDecodeServantIdContents(std::string_view id) {
  auto payload = Payload(id);
  if (!payload || payload->empty()) return std::nullopt;
  switch ((*payload)[0]) {
    case kServantIdVersion1: return DecodeVersion1(*payload);
    case kServantIdVersion2: return DecodeVersion2(*payload);
    default: return std::nullopt;
  }
}

std::optional<amServantEndpoint> amDecodeServantId(std::string_view id) {
  auto contents = amDecodeServantIdContents(id);
  if (!contents) return std::nullopt;
  // There is a first element: version 1 adds exactly one endpoint, and version 2 refuses a count
  // of 0.
  return contents->mEndpoints.front();
}

std::string amServantKeyFingerprint(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  for (std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string amServantAddressText(const amServantEndpoint& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  // Families other than 6 are formatted as IPv4, from the first 4 bytes of the address.
  int family = endpoint.mFamily == 6 ? AF_INET6 : AF_INET;
  if (!inet_ntop(family, endpoint.mAddress.data(), text, sizeof text)) return {};
  return text;
}

bool amParseServantAddress(std::string_view text, amServantEndpoint& endpoint) {
  // inet_pton wants a terminated string, which a string_view does not promise.
  std::string copy(text);
  std::array<std::uint8_t, 16> address{};
  if (inet_pton(AF_INET, copy.c_str(), address.data()) == 1) {
    endpoint.mFamily = 4;
  } else if (inet_pton(AF_INET6, copy.c_str(), address.data()) == 1) {
    endpoint.mFamily = 6;
  } else {
    return false;
  }
  // Written only after a successful parse, so a refused text leaves the endpoint as it was. The
  // port and key digest are not touched in either case.
  endpoint.mAddress = address;
  return true;
}

std::string amServantKeyPin(const std::array<std::uint8_t, 32>& digest) {
  std::string pin = "sha256//";
  std::size_t i = 0;
  // Three bytes become four characters. The 32 bytes of a digest make ten full groups, 40
  // characters, and the 2 bytes left add three characters and one "=", 44 in all after the prefix.
  for (; i + 3 <= digest.size(); i += 3) {
    std::uint32_t group = (digest[i] << 16) | (digest[i + 1] << 8) | digest[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) pin += kBase64Alphabet[(group >> shift) & 63];
  }
  std::size_t rest = digest.size() - i;  // 32 bytes leave 2
  if (rest > 0) {
    std::uint32_t group = digest[i] << 16;
    if (rest == 2) group |= digest[i + 1] << 8;
    pin += kBase64Alphabet[(group >> 18) & 63];
    pin += kBase64Alphabet[(group >> 12) & 63];
    pin += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    pin += '=';
  }
  return pin;
}
