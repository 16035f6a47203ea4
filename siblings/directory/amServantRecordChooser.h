#ifndef AM_SERVANT_RECORD_CHOOSER_H
#define AM_SERVANT_RECORD_CHOOSER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "siblings/directory/amServantRecord.h"
#include "siblings/directory/amServantRecordSeal.h"

// Anyone may store values under a location, so whatever the directory
// answers is offered here and most of it may be hostile: a value counts only
// when it opens with the fingerprint's seal key, decodes within every bound,
// carries a key that hashes to the fingerprint with a signature that holds,
// and has not expired. Of those, the highest sequence wins (the first seen
// on a tie). Anyone can store junk where the record lies, and junk that
// does not open costs only a GCM tag check, so it does not count against
// kMaxOpenedValues (else a few tiny values would hide the record): only
// values that open with the seal key do, since only the servant or someone
// holding its slip can make those and each may cost a signature check. The
// junk is bounded by kMaxOfferedBytes, which the directory's search applies,
// and by the lookup's deadline.
inline constexpr std::size_t kMaxOpenedValues = 64;
inline constexpr std::size_t kMaxOfferedBytes = std::size_t{1} << 20;

class amServantRecordChooser {
 public:
  // `now` in seconds since 1970 UTC.
  amServantRecordChooser(const amKeyFingerprint& fingerprint, std::uint64_t now);

  // Returns whether the value was taken as the best so far.
  bool Offer(std::string_view sealed);
  const std::optional<amServantRecord>& Best() const { return mBest; }
  std::size_t Offered() const { return mOffered; }
  std::size_t Opened() const { return mOpened; }

 private:
  amKeyFingerprint mFingerprint;
  amDirectoryKeys mKeys;
  std::uint64_t mNow;                    // seconds since 1970 UTC
  std::size_t mOffered = 0;              // values offered so far
  std::size_t mOpened = 0;               // of them, those that opened with the seal key
  std::optional<amServantRecord> mBest;  // the valid record with the highest sequence
};

#endif
