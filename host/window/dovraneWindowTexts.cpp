/*
 * Builds the page's table of texts from two sources: the en-US file supplies only the keys, and
 * the string bundle supplies the text for each. A key the bundle cannot resolve is left out.
 */
#include "host/window/dovraneWindowTexts.h"

#include <fstream>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/intl/nsIStringBundle.h"
#include "platform/intl/nsIStringBundleService.h"

namespace {

// Widens byte by byte, which is right only for ASCII keys.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

DovraneWindowTexts DovraneLoadWindowTexts(const std::string& programDir) {
  DovraneWindowTexts result;
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLESERVICE_CONTRACTID);
  nsCOMPtr<nsIStringBundle> bundle;
  if (!bundles || NS_FAILED(bundles->CreateBundle(kDovraneWindowBundle, getter_AddRefs(bundle))) ||
      !bundle) {
    // Without a bundle the caller gets an empty table and "en", not an error.
    return result;
  }
  std::ifstream keys(programDir + "/locale/en-US/window.properties");
  std::string line;
  while (std::getline(keys, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == '!') continue;
    // " window.title = Hi" gives the key "window.title"; what follows the equals sign is ignored.
    const std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    std::string key = line.substr(start, equals - start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key.empty()) continue;
    nsString text;
    const std::u16string wide = Wide(key);
    if (NS_SUCCEEDED(bundle->GetStringFromName(wide.c_str(), text))) {
      result.texts[key] = DovraneJsonText(std::u16string_view(text.data(), text.size()));
    }
  }
  // Asking contains first keeps operator[] from inserting a null entry.
  if (result.texts.contains("window.lang") && result.texts["window.lang"].is_string()) {
    result.lang = result.texts["window.lang"].get<std::string>();
  }
  return result;
}
