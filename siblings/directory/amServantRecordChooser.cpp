/*
 * Takes sealed values one at a time, runs the cheaper checks before the signature, and keeps the
 * winning record.
 */
#include "siblings/directory/amServantRecordChooser.h"

amServantRecordChooser::amServantRecordChooser(const amKeyFingerprint& fingerprint,
                                               std::uint64_t now)
    : mFingerprint(fingerprint), mKeys(amDeriveDirectoryKeys(fingerprint)), mNow(now) {}

bool amServantRecordChooser::Offer(std::string_view sealed) {
  ++mOffered;
  if (mOpened >= kMaxOpenedValues) return false;
  std::optional<std::string> bytes = amOpenServantRecord(sealed, mKeys);
  if (!bytes) return false;
  // Counted before decoding, so a value that opens but is malformed or expired still uses up the
  // budget.
  ++mOpened;
  std::optional<amServantRecord> record = amDecodeServantRecord(*bytes);
  if (!record || record->mValidUntil <= mNow) return false;
  if (mBest && record->mSequence <= mBest->mSequence) return false;
  // The signature is the dear check, so it comes last.
  if (!amVerifyServantRecord(*record, mFingerprint)) return false;
  mBest = std::move(record);
  return true;
}
