#ifndef AM_SERVANT_RECORD_SEAL_H
#define AM_SERVANT_RECORD_SEAL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xpcom/nsError.h"
#include "siblings/directory/amServantRecord.h"

// Where a servant's record lies in the directory and how it is sealed, both
// derived from the SHA-256 fingerprint of its public key (what the servant id
// carries), with a different label each:
//
//   location = first 20 bytes of SHA-256("dovrane directory location v1" 0x00 fingerprint)
//   seal key = SHA-256("dovrane directory seal v1" 0x00 fingerprint)
//
// The nodes that store a record see only the location, which neither reveals
// the fingerprint nor opens the seal; whoever holds the slip has both.
//
// A sealed record (what the directory stores), version 1:
//
//   offset  size  field
//        0     1  seal version (1)
//        1    12  nonce, random for every seal
//       13     n  the record (amServantRecord.h), AES-256-GCM under the seal key
//     13+n    16  GCM tag; the additional data is the seal version and the location
//
// so a sealed record is 29 bytes longer than its record and at most
// kMaxSealedRecordSize; anything longer is not opened.
inline constexpr std::uint8_t kSealVersion = 1;
inline constexpr std::size_t kSealNonceSize = 12;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kMaxSealedRecordSize =
    1 + kSealNonceSize + kMaxRecordSize + kSealTagSize;

using amKeyFingerprint = std::array<std::uint8_t, 32>;

struct amDirectoryKeys {
  std::array<std::uint8_t, 20> mLocation{};  // the DHT key of the record
  std::array<std::uint8_t, 32> mSealKey{};   // the AES-256-GCM key; never leaves the process
};

amDirectoryKeys amDeriveDirectoryKeys(const amKeyFingerprint& fingerprint);

// Fills the record's public key from the PEM private key (PKCS #8, as the
// servant's key file holds it) and signs the record with it.
//   NS_ERROR_INVALID_ARG  the record's fields break a bound of the layout
//   NS_ERROR_FAILURE      the key cannot be read or GnuTLS cannot sign
nsresult amSignServantRecord(const std::string& privateKeyPem, amServantRecord& record);

// Whether the record's public key hashes to `fingerprint` and its signature
// by that key holds. Validity and sequence are the caller's to judge.
bool amVerifyServantRecord(const amServantRecord& record, const amKeyFingerprint& fingerprint);

// Seals an encoded record; empty when it is longer than kMaxRecordSize or
// GnuTLS fails.
std::string amSealServantRecord(std::string_view record, const amDirectoryKeys& keys);

// The encoded record inside a sealed one; nothing for another version, a
// wrong size, another key or location, or any changed byte.
std::optional<std::string> amOpenServantRecord(std::string_view sealed,
                                               const amDirectoryKeys& keys);

#endif
