#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "siblings/locator/amServantId.h"
#include "tests/platform/platform_fixture.h"

namespace {

amServantEndpoint Endpoint(const std::string& address, std::uint16_t port, std::uint8_t seed) {
  amServantEndpoint endpoint;
  EXPECT_TRUE(amParseServantAddress(address, endpoint)) << address;
  endpoint.mPort = port;
  for (std::size_t i = 0; i < endpoint.mKeyDigest.size(); ++i) {
    endpoint.mKeyDigest[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  }
  return endpoint;
}

bool IsHostLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

TEST(ServantIdTest, RoundTripsEveryAddressKind) {
  const std::vector<amServantEndpoint> endpoints = {
      Endpoint("127.0.0.1", 1, 0),
      Endpoint("192.0.2.7", 65535, 1),
      Endpoint("0.0.0.0", 443, 2),
      Endpoint("255.255.255.255", 8080, 3),
      Endpoint("::1", 40000, 4),
      Endpoint("fd00::2", 12345, 5),
      Endpoint("2001:db8::ffff:1:2", 2, 6),
      Endpoint("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 7, 7),
  };
  for (const amServantEndpoint& endpoint : endpoints) {
    std::string id = amEncodeServantId(endpoint);
    SCOPED_TRACE(amServantAddressText(endpoint) + " -> " + id);
    ASSERT_FALSE(id.empty());
    // A valid URL host: labels of lower-case letters and digits, at most 63 each.
    std::size_t label = 0;
    for (char c : id) {
      if (c == '.') {
        EXPECT_GT(label, 0u);
        label = 0;
        continue;
      }
      EXPECT_TRUE(IsHostLabelChar(c)) << c;
      EXPECT_LE(++label, 63u);
    }
    EXPECT_GT(label, 0u);
    EXPECT_LT(id.size(), 100u);
    EXPECT_TRUE(id[0] >= 'a' && id[0] <= 'z');
    auto decoded = amDecodeServantId(id);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, endpoint);
    EXPECT_EQ(amServantAddressText(*decoded), amServantAddressText(endpoint));
  }
}

TEST(ServantIdTest, EveryFieldChangesTheId) {
  amServantEndpoint base = Endpoint("192.0.2.7", 4000, 9);
  amServantEndpoint otherPort = base;
  otherPort.mPort = 4001;
  amServantEndpoint otherAddress = Endpoint("192.0.2.8", 4000, 9);
  amServantEndpoint otherKey = base;
  otherKey.mKeyDigest[31] ^= 1;
  std::string id = amEncodeServantId(base);
  EXPECT_NE(amEncodeServantId(otherPort), id);
  EXPECT_NE(amEncodeServantId(otherAddress), id);
  EXPECT_NE(amEncodeServantId(otherKey), id);
}

TEST(ServantIdTest, DecodingIgnoresCaseAndLabelCuts) {
  amServantEndpoint endpoint = Endpoint("fd00::2", 5555, 3);
  std::string id = amEncodeServantId(endpoint);
  std::string upper;
  std::string joined;
  for (char c : id) {
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (c != '.') joined += c;
  }
  std::string recut = joined.substr(0, 10) + "." + joined.substr(10, 50) + "." + joined.substr(60);
  for (const std::string& spelling : {upper, recut}) {
    SCOPED_TRACE(spelling);
    auto decoded = amDecodeServantId(spelling);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, endpoint);
  }
}

TEST(ServantIdTest, RefusesTextsThatAreNoIds) {
  std::string good = amEncodeServantId(Endpoint("192.0.2.7", 4000, 1));
  std::string joined;
  for (char c : good) {
    if (c != '.') joined += c;
  }
  amServantEndpoint portless = Endpoint("192.0.2.7", 0, 1);
  // An IPv6 payload leaves 4 unused bits in its last character.
  std::string six = amEncodeServantId(Endpoint("fd00::2", 4000, 1));
  char last = six.back();
  std::string stray = six.substr(0, six.size() - 1) + (last == 'a' ? 'b' : 'r');
  // A version-2 payload: the same bytes with the first byte changed spells
  // a different first character.
  std::string otherVersion = good;
  otherVersion[0] = 'b';  // 00001 -> version byte 0x08..0x0f
  const std::vector<std::string> bad = {
      "",
      ".",
      "example.com",
      "localhost",
      "127.0.0.1",
      good + ".",
      "." + good,
      good.substr(0, good.size() - 1),  // a character short
      good + "a",                       // a character long
      joined,                           // one label of 64 characters
      good.substr(0, 10) + ".." + good.substr(10),
      good.substr(0, 5) + "1" + good.substr(6),  // '1' is not in the alphabet
      good.substr(0, 5) + "-" + good.substr(6),
      stray,  // stray bits in the last character
      amEncodeServantId(portless),
      otherVersion,
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(amDecodeServantId(text).has_value());
  }
}

TEST(ServantIdTest, KeyPinIsCurlsSha256Form) {
  std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(amServantKeyPin(zeros), "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  // SHA-256 of the empty text, whose Base64 is well known.
  const std::array<std::uint8_t, 32> empty = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14,
                                              0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                              0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c,
                                              0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(amServantKeyPin(empty), "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(ServantIdTest, AddressTextsParse) {
  const std::vector<std::pair<std::string, int>> good = {
      {"127.0.0.1", 4}, {"192.0.2.7", 4}, {"::1", 6}, {"fd00::2", 6}, {"::ffff:192.0.2.1", 6}};
  for (const auto& [text, family] : good) {
    SCOPED_TRACE(text);
    amServantEndpoint endpoint;
    ASSERT_TRUE(amParseServantAddress(text, endpoint));
    EXPECT_EQ(endpoint.mFamily, family);
  }
  for (const std::string text :
       {"", "localhost", "1.2.3", "1.2.3.4.5", "::g", "[::1]", " 1.2.3.4"}) {
    SCOPED_TRACE(text);
    amServantEndpoint endpoint;
    EXPECT_FALSE(amParseServantAddress(text, endpoint));
  }
}

// The id is the host of every pickup address: the platform's URL parser must
// keep it as it is, beside folder names with blanks and non-ASCII letters.
class ServantIdURLTest : public PlatformTest {};

TEST_F(ServantIdURLTest, StandardURLKeepsTheIdAsHost) {
  const std::vector<std::string> ids = {amEncodeServantId(Endpoint("192.0.2.7", 40000, 1)),
                                        amEncodeServantId(Endpoint("fd00::2", 1, 2))};
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"Holidays-k3j5h6k2l4m5n6b7", "Photos"},
      {"Sommer 2026 in K\xc3\xb6ln-abcdefghijklmnop", "Fotos \xc3\xa4\xc3\xb6\xc3\xbc"},
      {"\xe6\x97\x85\xe8\xa1\x8c-0123456789abcdef", "\xe5\x86\x99\xe7\x9c\x9f"},
  };
  for (const std::string& id : ids) {
    for (const auto& [folder, name] : folders) {
      std::string spec = "pickup://" + id + "/" + NS_EscapeURL(folder, esc_Directory | esc_Forced) +
                         "/" + NS_EscapeURL(name + ".stub", esc_FileBaseName) +
                         "?parc=" + NS_EscapeURL(name + ".parc", esc_Query);
      SCOPED_TRACE(spec);
      nsresult rv = NS_OK;
      nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
      ASSERT_TRUE(url) << NS_ErrorName(rv);
      ASSERT_EQ(url->SetSpec(spec), NS_OK);
      nsCString host, query, directory, fileName, back;
      ASSERT_EQ(url->GetHost(host), NS_OK);
      EXPECT_EQ(host, id);
      auto decoded = amDecodeServantId(host);
      EXPECT_TRUE(decoded.has_value());
      ASSERT_EQ(url->GetQuery(query), NS_OK);
      EXPECT_EQ(NS_UnescapeURL(query), "parc=" + name + ".parc");
      ASSERT_EQ(url->GetDirectory(directory), NS_OK);
      EXPECT_EQ(NS_UnescapeURL(directory), "/" + folder + "/");
      ASSERT_EQ(url->GetFileName(fileName), NS_OK);
      EXPECT_EQ(NS_UnescapeURL(fileName), name + ".stub");
      ASSERT_EQ(url->GetSpec(back), NS_OK);
      EXPECT_EQ(back, spec);
    }
  }
}

}  // namespace

namespace {

std::vector<amServantEndpoint> Endpoints(
    const std::vector<std::pair<std::string, std::uint16_t>>& list) {
  std::vector<amServantEndpoint> endpoints;
  for (const auto& [address, port] : list) endpoints.push_back(Endpoint(address, port, 0));
  return endpoints;
}

std::array<std::uint8_t, 32> Digest(std::uint8_t seed) {
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(seed + i * 13);
  return digest;
}

bool IsValidHost(const std::string& id) {
  if (id.empty() || id.size() > 253) return false;
  std::size_t label = 0;
  for (char c : id) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!IsHostLabelChar(c) || ++label > 63) return false;
  }
  return label > 0 && id[0] >= 'a' && id[0] <= 'z';
}

TEST(ServantIdV2Test, RoundTripsOneToFourEndpointsOfBothFamilies) {
  const std::vector<std::vector<amServantEndpoint>> lists = {
      Endpoints({{"192.0.2.7", 40000}}),
      Endpoints({{"2001:db8::1", 1}}),
      Endpoints({{"203.0.113.5", 6881}, {"192.168.1.20", 40000}}),
      Endpoints({{"198.51.100.9", 443},
                 {"2001:db8:1::5", 40000},
                 {"192.168.1.20", 40000},
                 {"fd00::2", 40000}}),
      Endpoints({{"2001:db8::1", 1},
                 {"2001:db8::2", 2},
                 {"2001:db8::3", 3},
                 {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535}}),
  };
  for (const auto& endpoints : lists) {
    const std::array<std::uint8_t, 32> digest = Digest(static_cast<std::uint8_t>(endpoints.size()));
    const std::string id = amEncodeServantIdV2(digest, endpoints);
    SCOPED_TRACE(id);
    EXPECT_TRUE(IsValidHost(id));
    auto contents = amDecodeServantIdContents(id);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->mVersion, kServantIdVersion2);
    EXPECT_EQ(contents->mKeyDigest, digest);
    ASSERT_EQ(contents->mEndpoints.size(), endpoints.size());
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      EXPECT_EQ(amServantAddressText(contents->mEndpoints[i]), amServantAddressText(endpoints[i]));
      EXPECT_EQ(contents->mEndpoints[i].mPort, endpoints[i].mPort);
      EXPECT_EQ(contents->mEndpoints[i].mKeyDigest, digest);
    }
    // The first endpoint is what a single-endpoint reader takes.
    auto first = amDecodeServantId(id);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, contents->mEndpoints.front());
    // Packed: one byte of version, 32 of key, one of layout, 6 or 18 per endpoint.
    std::size_t bytes = 34;
    for (const auto& endpoint : endpoints) bytes += endpoint.mFamily == 6 ? 18 : 6;
    std::size_t symbols = 0;
    for (char c : id) symbols += c != '.';
    EXPECT_EQ(symbols, (bytes * 8 + 4) / 5);
  }
}

TEST(ServantIdV2Test, VersionOneIdsStillDecode) {
  // A version-1 id as slips already handed out carry it.
  const amServantEndpoint endpoint = Endpoint("192.0.2.7", 4000, 5);
  const std::string v1 = amEncodeServantId(endpoint);
  auto contents = amDecodeServantIdContents(v1);
  ASSERT_TRUE(contents.has_value());
  EXPECT_EQ(contents->mVersion, kServantIdVersion1);
  EXPECT_EQ(contents->mKeyDigest, endpoint.mKeyDigest);
  ASSERT_EQ(contents->mEndpoints.size(), 1u);
  EXPECT_EQ(contents->mEndpoints[0], endpoint);
  // The same endpoint in version 2 is another id of the same length.
  const std::string v2 = amEncodeServantIdV2(endpoint.mKeyDigest, {endpoint});
  EXPECT_NE(v2, v1);
  EXPECT_EQ(v2.size(), v1.size());
}

TEST(ServantIdV2Test, RefusesBadLayouts) {
  const std::array<std::uint8_t, 32> digest = Digest(1);
  // Payloads spelled by hand: version 2, the key, the layout byte, endpoints.
  const auto spell = [&](std::uint8_t layout, const std::vector<std::uint8_t>& rest,
                         std::uint8_t version = 2) {
    std::vector<std::uint8_t> payload{version};
    payload.insert(payload.end(), digest.begin(), digest.end());
    payload.push_back(layout);
    payload.insert(payload.end(), rest.begin(), rest.end());
    // Lower-case Base32 of RFC 4648, as the id writes it.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : payload) {
      buffer = (buffer << 8) | byte;
      bits += 8;
      while (bits >= 5) {
        bits -= 5;
        out += kAlphabet[(buffer >> bits) & 31];
      }
    }
    if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
    std::string id;
    for (std::size_t at = 0; at < out.size(); at += 60)
      id += (id.empty() ? "" : ".") + out.substr(at, 60);
    return id;
  };
  const std::vector<std::uint8_t> four = {192, 0, 2, 7, 0x0f, 0xa0};
  // The spelling helper agrees with the encoder.
  ASSERT_TRUE(amDecodeServantIdContents(spell(0x01, four)).has_value());
  std::vector<std::uint8_t> five;
  for (int i = 0; i < 5; ++i) five.insert(five.end(), four.begin(), four.end());
  struct Case {
    std::string label;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"no endpoint", spell(0x00, {})},
      {"five endpoints", spell(0x05, five)},
      {"a family bit beyond the count", spell(0x21, four)},
      {"the reserved bit", spell(0x09, four)},
      {"a byte too many", spell(0x01, {192, 0, 2, 7, 0x0f, 0xa0, 0})},
      {"a byte short", spell(0x01, {192, 0, 2, 7, 0x0f})},
      {"an IPv6 endpoint cut short", spell(0x11, four)},
      {"port 0", spell(0x01, {192, 0, 2, 7, 0, 0})},
      {"version 3", spell(0x01, four, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.id);
    EXPECT_FALSE(amDecodeServantIdContents(c.id).has_value());
    EXPECT_FALSE(amDecodeServantId(c.id).has_value());
  }
  // Nor does the encoder write what the decoder refuses.
  EXPECT_EQ(amEncodeServantIdV2(digest, {}), "");
  EXPECT_EQ(amEncodeServantIdV2(digest, Endpoints({{"192.0.2.1", 1},
                                                   {"192.0.2.2", 1},
                                                   {"192.0.2.3", 1},
                                                   {"192.0.2.4", 1},
                                                   {"192.0.2.5", 1}})),
            "");
  EXPECT_EQ(amEncodeServantIdV2(digest, Endpoints({{"192.0.2.1", 0}})), "");
  // Far longer than any id: not even decoded.
  EXPECT_FALSE(amDecodeServantIdContents(std::string(300, 'a')).has_value());
}

TEST(ServantIdV2Test, FingerprintIsHex) {
  std::array<std::uint8_t, 32> digest{};
  digest[0] = 0xab;
  digest[31] = 0x01;
  EXPECT_EQ(amServantKeyFingerprint(digest),
            "sha256:ab000000000000000000000000000000000000000000000000000000000000"
            "01");
}

}  // namespace
