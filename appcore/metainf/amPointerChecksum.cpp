#include "appcore/metainf/amPointerChecksum.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <limits>

namespace {

constexpr std::uint8_t kRawTag = 11;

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
  bool found = false;
  std::size_t at = 0;
  std::size_t value = 0;
  while (at < length) {
    if (length - at < 2) return amPointerChecksumFound::kMalformed;
    const std::uint8_t tag = records[at];
    const std::size_t size = records[at + 1];
    if (size > length - at - 2) return amPointerChecksumFound::kMalformed;
    if (tag == kPointerChecksumTag) {
      // Two checks could disagree; neither would tell anything then.
      if (found || size != kPointerChecksumLength) return amPointerChecksumFound::kMalformed;
      value = at + 2;
      found = true;
    }
    at += 2 + size;
  }
  if (!found) return amPointerChecksumFound::kNone;
  valueOffset = value;
  return amPointerChecksumFound::kFound;
}

bool amComputePointerChecksum(const std::uint8_t* payload, std::size_t length,
                              std::size_t valueOffset, amPointerChecksum& checksum) {
  if (!payload || valueOffset > length || length - valueOffset < kPointerChecksumLength ||
      length > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  const auto declared = static_cast<std::uint32_t>(length);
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
  gnutls_hash_deinit(hash, digest);
  if (!fed) return false;
  for (std::size_t i = 0; i < kPointerChecksumLength; ++i) checksum[i] = digest[i];
  return true;
}
