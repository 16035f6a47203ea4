#ifndef AM_POINTER_CHECKSUM_H
#define AM_POINTER_CHECKSUM_H

// The check of a pointer's binary form, so that a slip that mail, chat or a
// person's typing changed is told from the slip its sender wrote. It travels
// as a tagged record (see amParcelDigestRecord.h) at the front of the first
// entry's extra data, and only there, where readers that do not know it
// skip it:
//   0x02  8 bytes: the first 8 bytes of SHA-256 over the raw binary form
//         (prefix with tag 11 and the payload length, then the payload) in
//         which these 8 value bytes count as zero
// The raw form is covered whatever form the slip carries, so the check
// holds the same for a raw and a deflated slip, and covers everything that
// names the parcel and its servant: the location with the servant id, the
// entries, the digest record.
//
// Why a truncated SHA-256 and 64 bits: a slip's text may reach the raw form
// through inflation, where one changed symbol changes any number of bytes,
// so no code with a guaranteed minimum distance (a CRC) keeps its
// guarantees; a cryptographic hash makes every change equally unlikely to
// pass, 2^-64. The reader corrects one wrong character by trying every
// symbol at every position of a body of at most a few thousand symbols,
// about 10^5 candidates: the chance that a wrong candidate also matches is
// below 10^5 / 2^64, about 5 * 10^-15, so a correction that is found is the
// sender's slip, and a slip with two wrong characters is refused instead of
// being "corrected" into another one. 32 bits would leave that chance near
// 2 * 10^-5 per damaged slip. The record costs 10 of the 254 bytes an entry
// may carry (16 symbols of the slip).
//
// Header and plain functions: the application library writes the record,
// the program checks it; neither needs the other's classes.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t kPointerChecksumTag = 0x02;
inline constexpr std::size_t kPointerChecksumLength = 8;
inline constexpr std::size_t kPointerChecksumRecordLength = 2 + kPointerChecksumLength;

using amPointerChecksum = std::array<std::uint8_t, kPointerChecksumLength>;

// What the front of the first entry's extra data holds.
enum class amPointerChecksumFound {
  kFound,    // the check record; its value's offset is filled in
  kNone,     // no check: no extra data, or a record of another length in
             // front (an older sender's digest, a later sender's records)
  kDamaged,  // what one changed character makes of a check: a record of the
             // check's length under another tag, or the check's tag with
             // another length or cut short
};

// The check record with a zero value, as the writer reserves it.
std::array<std::uint8_t, kPointerChecksumRecordLength> amEmptyPointerChecksumRecord();

// Looks at the front of the `length` bytes at `records` (null with length
// 0 is no records), where the writer puts the check, never past them; what
// follows it need not be a run of records. `valueOffset` (from `records`)
// changes only with kFound.
amPointerChecksumFound amFindPointerChecksum(const std::uint8_t* records, std::size_t length,
                                             std::size_t& valueOffset);

// The check of the raw form whose payload (everything after the 5-byte
// prefix) is `payload`, with the value at `valueOffset` of the payload taken
// as zero. False when the value does not lie inside the payload or the hash
// cannot be had (GnuTLS failed). Any thread.
bool amComputePointerChecksum(const std::uint8_t* payload, std::size_t length,
                              std::size_t valueOffset, amPointerChecksum& checksum);

#endif
