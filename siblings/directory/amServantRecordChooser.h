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
// on a tie). Offers beyond kMaxOfferedValues are not looked at, so a location
// flooded with junk costs a bounded amount of work.
inline constexpr std::size_t kMaxOfferedValues = 64;

class amServantRecordChooser {
 public:
  // `now` in seconds since 1970 UTC.
  amServantRecordChooser(const amKeyFingerprint& fingerprint, std::uint64_t now);

  // Returns whether the value was taken as the best so far.
  bool Offer(std::string_view sealed);
  const std::optional<amServantRecord>& Best() const { return mBest; }
  std::size_t Offered() const { return mOffered; }

 private:
  amKeyFingerprint mFingerprint;
  amDirectoryKeys mKeys;
  std::uint64_t mNow;                    // seconds since 1970 UTC
  std::size_t mOffered = 0;              // values looked at so far
  std::optional<amServantRecord> mBest;  // the valid record with the highest sequence
};

#endif
