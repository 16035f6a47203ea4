#ifndef AM_SERVANT_ID_H
#define AM_SERVANT_ID_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a servant id says: where the servant can be reached and which
// public key it presents. The id is the URL host of every pickup address, so
// it needs no directory to resolve and survives URL parsers unchanged. Two
// layouts, told apart by their first byte:
//
//   version 1 = 1 | family (4 or 6) | address (4 or 16 bytes)
//               | port (2 bytes, big-endian) | SHA-256 of the key (32 bytes)
//   version 2 = 2 | SHA-256 of the key (32 bytes) | count and families (1)
//               | count x (address (4 or 16 bytes) | port (2 bytes))
//
// In version 2 the low three bits of the count byte hold the number of
// endpoints (1..kServantIdMaxEndpoints) and bit 4+i is set when endpoint i
// is IPv6; every other bit is zero. The endpoints are in the order the
// recipient should prefer them.
//
//   id = lower-case Base32 (RFC 4648 alphabet, no padding) of the payload,
//        cut into labels of equal length (at most 63 characters each),
//        joined by "."
//
// A version-1 IPv4 id is 64 characters in two labels, an IPv6 id 84 in two;
// a version-2 id with one IPv4 endpoint is 64 characters, with four IPv6
// endpoints 170 in three labels (172 with the dots, well under a host's
// 253). The first character is always a letter (the version byte starts
// with zero bits), so no label can be taken for an IPv4 address.
struct amServantEndpoint {
  int mFamily = 4;                            // 4 or 6
  std::array<std::uint8_t, 16> mAddress{};    // the first 4 bytes for IPv4
  std::uint16_t mPort = 0;                    // host byte order
  std::array<std::uint8_t, 32> mKeyDigest{};  // SHA-256 of the DER SubjectPublicKeyInfo

  bool operator==(const amServantEndpoint&) const = default;
};

// The layout versions this code reads; it writes version 2.
inline constexpr std::uint8_t kServantIdVersion1 = 1;
inline constexpr std::uint8_t kServantIdVersion2 = 2;
// At most this many endpoints in a version-2 id. Each one tried costs the
// recipient a connection and a quarter of a second of stagger before the
// next, and each IPv6 endpoint adds 29 characters to every slip; four cover
// a mapped port, a global IPv6 address and two LAN addresses.
inline constexpr std::size_t kServantIdMaxEndpoints = 4;

// Everything an id of either version says.
struct amServantIdContents {
  std::uint8_t mVersion = kServantIdVersion2;
  std::array<std::uint8_t, 32> mKeyDigest{};  // SHA-256 of the DER SubjectPublicKeyInfo
  // Where to reach it, most preferred first (one for version 1); each
  // carries mKeyDigest too.
  std::vector<amServantEndpoint> mEndpoints;
};

// The version-1 id of `endpoint`; empty for a family other than 4 or 6.
std::string amEncodeServantId(const amServantEndpoint& endpoint);
// The version-2 id of the key digest and the endpoints (whose own digests
// are ignored); empty when there are none, more than
// kServantIdMaxEndpoints, or one of a family other than 4 or 6 or with
// port 0.
std::string amEncodeServantIdV2(const std::array<std::uint8_t, 32>& keyDigest,
                                const std::vector<amServantEndpoint>& endpoints);

// What an id of either version says. Letter case does not matter (URL hosts
// are compared without it); the labels may be cut anywhere. Nothing for a
// text that is not an id: other characters, a wrong length, an unknown
// version or family, stray bits in the last character or the count byte,
// no endpoint or too many, port 0.
std::optional<amServantIdContents> amDecodeServantIdContents(std::string_view id);
// The first (most preferred) endpoint of an id of either version.
std::optional<amServantEndpoint> amDecodeServantId(std::string_view id);

// The key digest as the user reads it: "sha256:" and 64 lower-case hex digits.
std::string amServantKeyFingerprint(const std::array<std::uint8_t, 32>& digest);

// The address in its text form ("192.0.2.7", "::1").
std::string amServantAddressText(const amServantEndpoint& endpoint);
// Reads an address text into mFamily and mAddress; false if it is neither
// an IPv4 nor an IPv6 address.
bool amParseServantAddress(std::string_view text, amServantEndpoint& endpoint);

// libcurl's public-key pin of the digest: "sha256//" and its Base64.
std::string amServantKeyPin(const std::array<std::uint8_t, 32>& digest);

#endif
