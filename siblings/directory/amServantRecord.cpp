/*
 * Turns records into the byte layout of amServantRecord.h and back, and endpoints into address
 * text and back. Signing and encoding both build on Body, so the bytes that get signed are the
 * bytes that get stored. Decoding walks the same fields in the same order through a Reader and
 * gives up at the first one out of bounds. A change to the field order or a width must therefore
 * be made in Body and in the decoder together.
 */
#include "siblings/directory/amServantRecord.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// High byte first: port 443 (0x01BB) goes out as 01 BB.
void PutU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

void PutU64(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Reads forward through a record; every read fails once one has.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : mBytes(bytes) {}

  bool Take(std::size_t size, std::string_view& out) {
    // mOffset never passes the end, so this subtraction cannot wrap, whereas mOffset + size could
    // for a huge size. A refused read moves nothing, and the decoder returns at the first false.
    if (mBytes.size() - mOffset < size) return false;
    out = mBytes.substr(mOffset, size);
    mOffset += size;
    return true;
  }
  bool U8(std::uint8_t& value) {
    std::string_view field;
    if (!Take(1, field)) return false;
    value = static_cast<std::uint8_t>(field[0]);
    return true;
  }
  bool U16(std::uint16_t& value) {
    std::string_view field;
    if (!Take(2, field)) return false;
    // Each char goes through uint8_t because char may be signed: a plain 0xBB would widen to a
    // negative number and set all the high bits. Bytes 01 BB give 0x100 | 0xBB = 443.
    value = static_cast<std::uint16_t>((static_cast<std::uint8_t>(field[0]) << 8) |
                                       static_cast<std::uint8_t>(field[1]));
    return true;
  }
  bool U64(std::uint64_t& value) {
    std::string_view field;
    if (!Take(8, field)) return false;
    value = 0;
    for (char c : field) value = (value << 8) | static_cast<std::uint8_t>(c);
    return true;
  }
  std::size_t Offset() const { return mOffset; }
  bool AtEnd() const { return mOffset == mBytes.size(); }

 private:
  std::string_view mBytes;
  std::size_t mOffset = 0;  // first unread byte
};

// These bounds are also what makes the narrowing casts in Body lossless: a key size up to 256 fits
// 16 bits and a count up to 8 fits one byte. Both callers run this before Body.
bool FieldsInBounds(const amServantRecord& record) {
  if (record.mPublicKey.empty() || record.mPublicKey.size() > kMaxRecordKeySize) return false;
  if (record.mEndpoints.empty() || record.mEndpoints.size() > kMaxRecordEndpoints) return false;
  for (const amRecordEndpoint& endpoint : record.mEndpoints) {
    if (endpoint.mFamily != 4 && endpoint.mFamily != 6) return false;
    if (endpoint.mPort == 0) return false;
  }
  return true;
}

// The record up to (not including) the signature's length.
std::string Body(const amServantRecord& record) {
  // The magic is an array of three chars with no terminator, so the size has to be given.
  std::string out(kRecordMagic, sizeof kRecordMagic);
  out.push_back(static_cast<char>(kRecordVersion));
  PutU64(out, record.mSequence);
  PutU64(out, record.mValidUntil);
  PutU16(out, static_cast<std::uint16_t>(record.mPublicKey.size()));
  out += record.mPublicKey;
  out.push_back(static_cast<char>(record.mEndpoints.size()));
  for (const amRecordEndpoint& endpoint : record.mEndpoints) {
    out.push_back(static_cast<char>(endpoint.mFamily));
    // The family byte just written tells the reader how many address bytes follow, so an endpoint
    // takes 1 + 4 + 2 = 7 bytes for IPv4 and 1 + 16 + 2 = 19 for IPv6.
    out.append(reinterpret_cast<const char*>(endpoint.mAddress.data()),
               endpoint.mFamily == 6 ? 16 : 4);
    PutU16(out, endpoint.mPort);
  }
  return out;
}

}  // namespace

std::string amRecordSignedBytes(const amServantRecord& record) {
  if (!FieldsInBounds(record)) return {};
  // Unlike the magic, the label is a string literal, so sizeof counts its zero byte and the
  // signature covers 26 bytes of label. Signer and verifier both come through here and so agree on
  // it.
  std::string out(kRecordSignatureLabel, sizeof kRecordSignatureLabel);
  out += Body(record);
  return out;
}

// Expects a record that has been signed already; it checks the signature's size, not whether it
// matches the fields.
std::string amEncodeServantRecord(const amServantRecord& record) {
  if (!FieldsInBounds(record)) return {};
  if (record.mSignature.empty() || record.mSignature.size() > kMaxRecordSignatureSize) return {};
  std::string out = Body(record);
  PutU16(out, static_cast<std::uint16_t>(record.mSignature.size()));
  out += record.mSignature;
  return out.size() <= kMaxRecordSize ? out : std::string();
}

std::optional<amServantRecord> amDecodeServantRecord(std::string_view bytes) {
  if (bytes.size() > kMaxRecordSize) return std::nullopt;
  Reader reader(bytes);
  std::string_view magic;
  std::uint8_t version = 0;
  // The order inside the condition matters: Take has to succeed before memcmp may read three bytes
  // from magic.
  if (!reader.Take(sizeof kRecordMagic, magic) ||
      std::memcmp(magic.data(), kRecordMagic, sizeof kRecordMagic) != 0 || !reader.U8(version) ||
      version != kRecordVersion) {
    return std::nullopt;
  }
  amServantRecord record;
  std::uint16_t keySize = 0;
  std::string_view key;
  // The key size is checked before it is used, and Take then refuses a size that runs past the
  // input.
  if (!reader.U64(record.mSequence) || !reader.U64(record.mValidUntil) || !reader.U16(keySize) ||
      keySize == 0 || keySize > kMaxRecordKeySize || !reader.Take(keySize, key)) {
    return std::nullopt;
  }
  record.mPublicKey = std::string(key);
  std::uint8_t count = 0;
  if (!reader.U8(count) || count == 0 || count > kMaxRecordEndpoints) return std::nullopt;
  for (std::uint8_t i = 0; i < count; ++i) {
    amRecordEndpoint endpoint;
    std::string_view address;
    if (!reader.U8(endpoint.mFamily) || (endpoint.mFamily != 4 && endpoint.mFamily != 6) ||
        !reader.Take(endpoint.mFamily == 6 ? 16 : 4, address) || !reader.U16(endpoint.mPort) ||
        endpoint.mPort == 0) {
      return std::nullopt;
    }
    // An IPv4 address fills 4 of the 16 bytes and the rest stay zero from the initialiser, so a
    // decoded endpoint compares equal to one made by amMakeRecordEndpoint.
    std::memcpy(endpoint.mAddress.data(), address.data(), address.size());
    record.mEndpoints.push_back(endpoint);
  }
  std::uint16_t signatureSize = 0;
  std::string_view signature;
  // AtEnd comes last, once the signature is consumed, so a single extra byte makes the whole
  // record invalid.
  if (!reader.U16(signatureSize) || signatureSize == 0 || signatureSize > kMaxRecordSignatureSize ||
      !reader.Take(signatureSize, signature) || !reader.AtEnd()) {
    return std::nullopt;
  }
  record.mSignature = std::string(signature);
  return record;
}

bool amMakeRecordEndpoint(std::string_view address, std::uint16_t port,
                          amRecordEndpoint& endpoint) {
  // INET6_ADDRSTRLEN counts the terminator, so a text of that length or more cannot be an address.
  // The copy below supplies the zero byte that inet_pton needs and a string_view may lack.
  if (port == 0 || address.size() >= INET6_ADDRSTRLEN) return false;
  std::string text(address);
  amRecordEndpoint made;
  made.mPort = port;
  if (::inet_pton(AF_INET, text.c_str(), made.mAddress.data()) == 1) {
    made.mFamily = 4;
  } else if (::inet_pton(AF_INET6, text.c_str(), made.mAddress.data()) == 1) {
    made.mFamily = 6;
  } else {
    return false;
  }
  // Assigned on success alone, so a failed parse leaves the caller's endpoint as it was.
  endpoint = made;
  return true;
}

std::string amRecordEndpointAddress(const amRecordEndpoint& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = endpoint.mFamily == 6 ? AF_INET6 : AF_INET;
  if (!::inet_ntop(family, endpoint.mAddress.data(), text, sizeof text)) return {};
  return text;
}
