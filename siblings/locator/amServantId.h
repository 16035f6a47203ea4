#ifndef AM_SERVANT_ID_H
#define AM_SERVANT_ID_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a servant id says: where the servant listens and which public key it
// presents. The id is the URL host of every pickup address, so it needs no
// directory to resolve and survives URL parsers unchanged:
//
//   payload = version (1) | family (4 or 6) | address (4 or 16 bytes)
//             | port (2 bytes, big-endian) | SHA-256 of the key (32 bytes)
//   id      = lower-case Base32 (RFC 4648 alphabet, no padding) of the
//             payload, cut into labels of equal length (at most 63
//             characters each), joined by "."
//
// An IPv4 id is 64 characters in two labels, an IPv6 id 84 in two. The
// first character is always a letter (the version byte starts with zero
// bits), so no label can be taken for an IPv4 address.
struct amServantEndpoint {
  int mFamily = 4;                            // 4 or 6
  std::array<std::uint8_t, 16> mAddress{};    // the first 4 bytes for IPv4
  std::uint16_t mPort = 0;                    // host byte order
  std::array<std::uint8_t, 32> mKeyDigest{};  // SHA-256 of the DER SubjectPublicKeyInfo

  bool operator==(const amServantEndpoint&) const = default;
};

// The id's layout version that this code writes and reads.
inline constexpr std::uint8_t kServantIdVersion = 1;

// The id of `endpoint`; empty for a family other than 4 or 6.
std::string amEncodeServantId(const amServantEndpoint& endpoint);

// The endpoint an id names. Letter case does not matter (URL hosts are
// compared without it); the labels may be cut anywhere. Nothing for a text
// that is not an id of this version: other characters, a wrong length, an
// unknown version or family, stray bits in the last character, port 0.
std::optional<amServantEndpoint> amDecodeServantId(std::string_view id);

// The address in its text form ("192.0.2.7", "::1").
std::string amServantAddressText(const amServantEndpoint& endpoint);
// Reads an address text into mFamily and mAddress; false if it is neither
// an IPv4 nor an IPv6 address.
bool amParseServantAddress(std::string_view text, amServantEndpoint& endpoint);

// libcurl's public-key pin of the digest: "sha256//" and its Base64.
std::string amServantKeyPin(const std::array<std::uint8_t, 32>& digest);

#endif
