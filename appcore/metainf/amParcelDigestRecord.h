#ifndef AM_PARCEL_DIGEST_RECORD_H
#define AM_PARCEL_DIGEST_RECORD_H

// The archive's digest as a stub pointer entry carries it in its extra data,
// and as a stub entry's fingerprint text. Header only: the application
// library writes it, the program reads it back through the pointer entry's
// interface.
//
// Extra data is a run of tagged records, each one tag byte, one length byte
// and that many value bytes. A reader skips tags it does not know, so later
// records can join without breaking older readers. Known tags:
//   0x01  SHA-256 of the archive, 32 bytes
// The record of the digest takes 34 of the 254 bytes an entry may carry.
//
// The fingerprint text is "sha256:" and 64 hex digits (lower case when
// written; either case read).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

inline constexpr std::uint8_t kParcelDigestTagSHA256 = 0x01;
inline constexpr std::size_t kParcelDigestLength = 32;
inline constexpr std::size_t kParcelDigestRecordLength = 2 + kParcelDigestLength;
inline constexpr std::string_view kParcelDigestPrefix = "sha256:";

using amParcelDigest = std::array<std::uint8_t, kParcelDigestLength>;

// What a run of records holds.
enum class amParcelDigestFound {
  kDigest,     // one SHA-256 record; the digest is filled in
  kNone,       // no SHA-256 record (no extra data at all, or only other tags)
  kMalformed,  // a record runs past the end, the SHA-256 record has another
               // length, or there are two of them
};

// The SHA-256 record of `digest`.
inline std::array<std::uint8_t, kParcelDigestRecordLength> amEncodeParcelDigestRecord(
    const amParcelDigest& digest) {
  std::array<std::uint8_t, kParcelDigestRecordLength> record{};
  record[0] = kParcelDigestTagSHA256;
  record[1] = static_cast<std::uint8_t>(kParcelDigestLength);
  for (std::size_t i = 0; i < kParcelDigestLength; ++i) record[2 + i] = digest[i];
  return record;
}

// Reads the records in `length` bytes at `bytes` (null with length 0 is no
// records), never past them. `digest` changes only with kDigest.
inline amParcelDigestFound amDecodeParcelDigestRecords(const std::uint8_t* bytes,
                                                       std::size_t length,
                                                       amParcelDigest& digest) {
  bool found = false;
  amParcelDigest parsed{};
  std::size_t at = 0;
  while (at < length) {
    if (length - at < 2) return amParcelDigestFound::kMalformed;
    const std::uint8_t tag = bytes[at];
    const std::size_t size = bytes[at + 1];
    if (size > length - at - 2) return amParcelDigestFound::kMalformed;
    if (tag == kParcelDigestTagSHA256) {
      // Two digests could disagree; neither can be trusted then.
      if (found || size != kParcelDigestLength) return amParcelDigestFound::kMalformed;
      for (std::size_t i = 0; i < kParcelDigestLength; ++i) parsed[i] = bytes[at + 2 + i];
      found = true;
    }
    at += 2 + size;
  }
  if (!found) return amParcelDigestFound::kNone;
  digest = parsed;
  return amParcelDigestFound::kDigest;
}

// The same over a pointer entry's extra-data buffer (null: no records). A
// buffer that cannot be read counts as malformed.
inline amParcelDigestFound amDecodeParcelDigestRecords(amIByteStreamBuffer* extra,
                                                       amParcelDigest& digest) {
  if (!extra) return amParcelDigestFound::kNone;
  PRUint32 length = 0;
  PRUint8* bytes = nullptr;
  if (NS_FAILED(extra->GetLength(&length)) || NS_FAILED(extra->GetBuffer(&bytes))) {
    return amParcelDigestFound::kMalformed;
  }
  if (length > 0 && !bytes) return amParcelDigestFound::kMalformed;
  return amDecodeParcelDigestRecords(bytes, length, digest);
}

// "sha256:" and the digest in lower-case hex.
inline std::string amFormatParcelFingerprint(const amParcelDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kParcelDigestPrefix);
  for (std::uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

// Whether `fingerprint` is "sha256:" and exactly 64 hex digits; if so the
// digest is filled in.
inline bool amParseParcelFingerprint(std::string_view fingerprint, amParcelDigest& digest) {
  if (fingerprint.size() != kParcelDigestPrefix.size() + 2 * kParcelDigestLength ||
      fingerprint.substr(0, kParcelDigestPrefix.size()) != kParcelDigestPrefix) {
    return false;
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const std::string_view hex = fingerprint.substr(kParcelDigestPrefix.size());
  amParcelDigest parsed{};
  for (std::size_t i = 0; i < kParcelDigestLength; ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  digest = parsed;
  return true;
}

#endif
