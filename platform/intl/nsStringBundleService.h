#ifndef NS_STRING_BUNDLE_SERVICE_H
#define NS_STRING_BUNDLE_SERVICE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/intl/internal/nsPropertiesParser.h"
#include "platform/intl/nsIStringBundleService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

class nsIStringBundle;

// The file name that a bundle URL "chrome://dovrane/locale/NAME" names, or
// nothing for a URL of another form. NAME is letters, digits, ".", "-" and
// "_" only, and not "." or "..": a URL can never reach outside the locale
// folder.
std::optional<std::string> NS_BundleFileName(std::string_view url);

// The locale folders to try for `tag`, best first: the tag, the tag without
// its last subtag, and so on down to the language ("de-AT", "de"), then
// "en-US". A tag that is not made of letters, digits and "-" alone gives
// "en-US" only.
std::vector<std::string> NS_BundleLocaleCandidates(std::string_view tag);

// The string-bundle service; see nsIStringBundleService.h. The selected
// locale is the messages category of the locale service's application
// locale, which follows "general.useragent.locale" (see nsILocaleService.h).
// Main thread only.
class nsStringBundleService final : public nsIStringBundleService {
 public:
  NS_DECL_ISUPPORTS

  nsStringBundleService() = default;

  nsresult CreateBundle(const char* url, nsIStringBundle** result) override;
  nsresult FlushBundles() override;

 private:
  ~nsStringBundleService() override = default;

  // The table of the file at `path` (read once); null with *rv set when the
  // file cannot be read.
  std::shared_ptr<const nsPropertiesTable> Table(const std::string& path, nsresult* rv);

  // Bundles made so far, by selected locale and URL, so a changed locale
  // preference takes effect without a flush.
  std::map<std::pair<std::string, std::string>, nsCOMPtr<nsIStringBundle>> mBundles;
  std::map<std::string, std::shared_ptr<const nsPropertiesTable>> mTables;  // by file path
};

nsresult nsStringBundleServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
