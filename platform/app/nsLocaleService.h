#ifndef NS_LOCALE_SERVICE_H
#define NS_LOCALE_SERVICE_H

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app/nsILocale.h"
#include "platform/app/nsILocaleService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// A language tag in the "en-US" form for the locale text `text`, which may
// be a tag ("de-DE", "de_DE") or a POSIX locale name ("de_DE.UTF-8@euro").
// Empty when the text names no locale.
std::optional<std::string> NS_LocaleTagFromText(std::string_view text);

// An immutable locale: one tag per category.
class nsLocale final : public nsILocale {
 public:
  NS_DECL_ISUPPORTS
  static constexpr std::size_t kCategoryCount = 6;
  explicit nsLocale(const std::array<nsString, kCategoryCount>& tags) : mTags(tags) {}
  nsresult GetCategory(const nsAString& category, nsAString& result) override;

 private:
  ~nsLocale() override = default;
  std::array<nsString, kCategoryCount> mTags;  // in the order of NSILOCALE_ names
};

// "@mozilla.org/intl/nslocaleservice;1". Reads the environment when made,
// the locale preference at every request for the application locale.
class nsLocaleService final : public nsILocaleService {
 public:
  NS_DECL_ISUPPORTS
  nsLocaleService();

  nsresult GetSystemLocale(nsILocale** result) override;
  nsresult GetApplicationLocale(nsILocale** result) override;
  nsresult NewLocale(const nsAString& tag, nsILocale** result) override;
  nsresult GetLocaleComponentForUserAgent(nsAString& result) override;

 private:
  ~nsLocaleService() override = default;
  nsCOMPtr<nsILocale> mSystemLocale;  // made from the environment
  // Main thread only: the locale preference's text when last read, and the
  // locale it names (null when the text is no language tag).
  std::string mPreferenceText;
  nsCOMPtr<nsILocale> mPreferredLocale;
};

nsresult nsLocaleServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
