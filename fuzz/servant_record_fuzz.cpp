// The servant record's reader over arbitrary bytes: what a directory peer
// can make a reader parse once a value opened under the seal key (whoever
// holds the slip can seal). Whatever it accepts must be within the layout's
// bounds and encode back to exactly the same bytes, and the chooser must
// take none of it without the fingerprint's key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "siblings/directory/amServantRecord.h"
#include "siblings/directory/amServantRecordChooser.h"
#include "siblings/directory/amServantRecordSeal.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<amServantRecord> record = amDecodeServantRecord(bytes)) {
    Check(bytes.size() <= kMaxRecordSize);
    Check(!record->mEndpoints.empty() && record->mEndpoints.size() <= kMaxRecordEndpoints);
    Check(!record->mPublicKey.empty() && record->mPublicKey.size() <= kMaxRecordKeySize);
    Check(amEncodeServantRecord(*record) == bytes);
  }
  // Sealed for a fingerprint, the same bytes reach the checks behind the
  // seal: no key hashes to this fingerprint, so nothing may be chosen.
  const amKeyFingerprint fingerprint{};
  if (bytes.size() <= kMaxRecordSize) {
    amServantRecordChooser chooser(fingerprint, 0);
    const std::string sealed = amSealServantRecord(bytes, amDeriveDirectoryKeys(fingerprint));
    if (!sealed.empty()) chooser.Offer(sealed);
    Check(!chooser.Best());
  }
  return 0;
}
