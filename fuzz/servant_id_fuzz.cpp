// Servant ids over arbitrary text, as a slip's host may hold anything: the
// decoder must never read past its input, must refuse what breaks the
// layout, and whatever it accepts must be a valid URL host that encodes
// back to an id naming the same key and endpoints.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "siblings/locator/amServantId.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto contents = amDecodeServantIdContents(text);
  if (!contents) {
    Check(!amDecodeServantId(text).has_value());
    return 0;
  }
  Check(!contents->mEndpoints.empty() && contents->mEndpoints.size() <= kServantIdMaxEndpoints);
  Check(contents->mVersion == kServantIdVersion1 || contents->mVersion == kServantIdVersion2);
  Check(text.size() <= 253);
  for (const amServantEndpoint& endpoint : contents->mEndpoints) {
    Check(endpoint.mPort != 0);
    Check(endpoint.mFamily == 4 || endpoint.mFamily == 6);
    Check(endpoint.mKeyDigest == contents->mKeyDigest);
  }
  const std::string again = contents->mVersion == kServantIdVersion1
                                ? amEncodeServantId(contents->mEndpoints.front())
                                : amEncodeServantIdV2(contents->mKeyDigest, contents->mEndpoints);
  auto back = amDecodeServantIdContents(again);
  Check(back.has_value());
  Check(back->mKeyDigest == contents->mKeyDigest);
  Check(back->mEndpoints == contents->mEndpoints);
  return 0;
}
