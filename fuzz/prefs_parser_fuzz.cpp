// The prefs.js reader on arbitrary bytes: it must never crash or read out of
// bounds; an error must name a line that exists in the text; and whatever it
// accepts, written back out, must read back as the same entries (so a save
// never changes a value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/services/nsPrefsParser.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<nsPrefsEntry> entries;
  nsPrefsParseError error;
  if (!NS_ParsePrefs(text, &entries, &error)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    Check(error.mLine >= 1 && error.mLine <= lines);
    Check(!error.mMessage.empty());
    Check(entries.empty());
    return 0;
  }
  std::vector<nsPrefsEntry> back;
  Check(NS_ParsePrefs(NS_SerializePrefs(entries), &back, &error));
  Check(back == entries);
  return 0;
}
