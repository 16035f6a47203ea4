/*
 * Finds the check record at the front of an entry's extra data and computes the value that belongs
 * in it. A writer reserves the record with a zero value, computes the check at that value's offset
 * and stores it there; a reader finds the offset and computes again. Both get the same result
 * because the value bytes are hashed as zeros whatever they hold. Nothing is shared between calls.
 */
#include "appcore/metainf/amPointerChecksum.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <limits>

namespace {

constexpr std::uint8_t kRawTag = 11;

// Reports success for no bytes without calling GnuTLS, as when the value starts or ends the
// payload.
bool Feed(gnutls_hash_hd_t hash, const void* bytes, std::size_t length) {
  return length == 0 || gnutls_hash(hash, bytes, length) >= 0;
}

}  // namespace

std::array<std::uint8_t, kPointerChecksumRecordLength> amEmptyPointerChecksumRecord() {
  std::array<std::uint8_t, kPointerChecksumRecordLength> record{};
  record[0] = kPointerChecksumTag;
  record[1] = static_cast<std::uint8_t>(kPointerChecksumLength);
  return record;
}

amPointerChecksumFound amFindPointerChecksum(const std::uint8_t* records, std::size_t length,
                                             std::size_t& valueOffset) {
  if (!records || length == 0) return amPointerChecksumFound::kNone;
  // Examples: 02 08 and eight more bytes is kFound with offset 2; 03 08 and eight more is
  // kDamaged; 02 09 is kDamaged at any length; 01 20, a digest record, is kNone.
  const bool checkTag = records[0] == kPointerChecksumTag;
  const bool checkLength = length >= 2 && records[1] == kPointerChecksumLength;
  const bool whole = length >= kPointerChecksumRecordLength;
  if (checkTag && checkLength && whole) {
    valueOffset = 2;
    return amPointerChecksumFound::kFound;
  }
  // Another sender's record of another length in front is skipped like any
  // record a reader does not know; one of the check's own length, or the
  // check's own tag, stands where the check does.
  if (checkTag || (checkLength && whole)) return amPointerChecksumFound::kDamaged;
  return amPointerChecksumFound::kNone;
}

bool amComputePointerChecksum(const std::uint8_t* payload, std::size_t length,
                              std::size_t valueOffset, amPointerChecksum& checksum) {
  // The offset is tested before the subtraction, which would otherwise wrap. The length must fit
  // the four prefix bytes.
  if (!payload || valueOffset > length || length - valueOffset < kPointerChecksumLength ||
      length > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  const auto declared = static_cast<std::uint32_t>(length);
  // Big-endian length: a payload of 300 bytes gives 11, 0, 0, 1, 44.
  const std::uint8_t prefix[5] = {kRawTag, static_cast<std::uint8_t>(declared >> 24),
                                  static_cast<std::uint8_t>(declared >> 16),
                                  static_cast<std::uint8_t>(declared >> 8),
                                  static_cast<std::uint8_t>(declared)};
  const amPointerChecksum zeros{};
  gnutls_hash_hd_t hash = nullptr;
  if (gnutls_hash_init(&hash, GNUTLS_DIG_SHA256) < 0) return false;
  const std::size_t after = valueOffset + kPointerChecksumLength;
  const bool fed = Feed(hash, prefix, sizeof prefix) && Feed(hash, payload, valueOffset) &&
                   Feed(hash, zeros.data(), zeros.size()) &&
                   Feed(hash, payload + after, length - after);
  std::uint8_t digest[32];
  // Runs even after a failed feed, since it also frees the handle.
  gnutls_hash_deinit(hash, digest);
  if (!fed) return false;
  for (std::size_t i = 0; i < kPointerChecksumLength; ++i) checksum[i] = digest[i];
  return true;
}
