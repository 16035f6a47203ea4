/*
 * Turns locale names from the environment or a preference into language tags and serves them as
 * immutable locale objects. The service builds its system locale once, in its constructor, one tag
 * per category. A request for the application locale reads the preference again and falls back to
 * the system locale when no usable tag comes of it. Environment names, preference text and
 * caller-supplied tags all pass through the same ICU-based normaliser, so equivalent spellings end
 * up as one form. The parsed preference is cached in members that only the main thread reaches.
 */
#include "platform/app/nsLocaleService.h"

#include <unicode/uloc.h>

#include <cstdlib>
#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"

namespace {

// The position in this table is the index into a locale's tags and into kEnvironment below, so the
// two tables must keep the same order.
constexpr const char16_t* kCategories[nsLocale::kCategoryCount] = {
    NSILOCALE_COLLATE, NSILOCALE_CTYPE, NSILOCALE_MONETARY,
    NSILOCALE_NUMERIC, NSILOCALE_TIME,  NSILOCALE_MESSAGES};
constexpr const char* kEnvironment[nsLocale::kCategoryCount] = {
    "LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES"};
constexpr const char* kFallback = "en-US";
constexpr const char* kLocalePref = "general.useragent.locale";

// An unset variable and one set to nothing both give an empty view, so SystemTag moves on to its
// next source in either case.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// Catches names such as "C.UTF-8" as well as the bare ones. Without the last test, "en_US_POSIX"
// would keep its POSIX variant in the tag instead of becoming plain "en-US".
bool IsPosixDefault(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.") ||
         name.starts_with("en_US_POSIX");
}

// The tag the C library would use for one category: LC_ALL, then the
// category's own variable, then LANG, then ICU's default.
std::string SystemTag(const char* variable) {
  std::string_view name = Env("LC_ALL");
  if (name.empty()) name = Env(variable);
  if (name.empty()) name = Env("LANG");
  // Declared outside the block because `name` is only a view and must not outlive the text it
  // points into.
  std::string fallback;
  if (name.empty()) {
    fallback = uloc_getDefault();
    name = fallback;
  }
  if (IsPosixDefault(name)) return kFallback;
  // The first non-empty source decides: if its text is no language tag the answer is "en-US", and
  // later variables are not tried.
  return NS_LocaleTagFromText(name).value_or(kFallback);
}

// The text of the locale preference, when it is set and this thread may
// read it (the preference service lives on the main thread).
std::optional<std::string> PreferenceText() {
  // This early return also keeps other threads away from the cached preference members, which have
  // no lock: GetApplicationLocale touches them only after a text came back.
  if (!NS_IsMainThread()) return std::nullopt;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (!prefs) return std::nullopt;
  nsCString value;
  if (NS_FAILED(prefs->GetCharPref(kLocalePref, value)) || value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Converts the text to an ICU locale ID and back, which validates it and settles its letter case.
// "de_DE.UTF-8@euro" is cut to "de_DE", rewritten as "de-DE", parsed to the ID "de_DE" and written
// out as "de-DE"; "en_us" comes out as "en-US".
std::optional<std::string> NS_LocaleTagFromText(std::string_view text) {
  // A POSIX name carries a code set and a modifier that are no part of the tag.
  text = text.substr(0, text.find_first_of(".@"));
  if (text.empty() || text.size() >= ULOC_FULLNAME_CAPACITY) return std::nullopt;
  std::string tag;
  for (char c : text) {
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '_') return std::nullopt;
    tag += c == '_' ? '-' : c;
  }
  char localeID[ULOC_FULLNAME_CAPACITY];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(tag.c_str(), localeID, sizeof localeID, &parsed, &status);
  // ICU can succeed on just the leading part of a tag, so the parsed length must cover it all. For
  // "de-toolongsubtag" it stops after "de", 2 of 16 characters, and the text is refused. An empty
  // ID names no language and is refused too.
  if (U_FAILURE(status) || parsed != static_cast<int32_t>(tag.size()) || localeID[0] == '\0') {
    return std::nullopt;
  }
  char canonical[ULOC_FULLNAME_CAPACITY];
  status = U_ZERO_ERROR;
  int32_t length = uloc_toLanguageTag(localeID, canonical, sizeof canonical, true, &status);
  // A result that exactly fills the buffer is only a warning to ICU, not a failure, hence the
  // separate length test.
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof canonical)) {
    return std::nullopt;
  }
  return std::string(canonical, static_cast<std::size_t>(length));
}

NS_IMPL_ISUPPORTS(nsLocale, nsILocale)

nsresult nsLocale::GetCategory(const nsAString& category, nsAString& result) {
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    if (category == kCategories[i]) {
      result = mTags[i];
      return NS_OK;
    }
  }
  result.clear();
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMPL_ISUPPORTS(nsLocaleService, nsILocaleService)

nsLocaleService::nsLocaleService() {
  std::array<nsString, nsLocale::kCategoryCount> tags;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    tags[i] = NS_ConvertUTF8toUTF16(SystemTag(kEnvironment[i]));
  }
  // A failed allocation leaves the member null, which GetSystemLocale reports on each request.
  mSystemLocale = new (std::nothrow) nsLocale(tags);
}

nsresult nsLocaleService::GetSystemLocale(nsILocale** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!mSystemLocale) return NS_ERROR_OUT_OF_MEMORY;
  // The local takes its own reference and forget hands that one to the caller, so the member keeps
  // the service's.
  nsCOMPtr<nsILocale> locale = mSystemLocale;
  locale.forget(result);
  return NS_OK;
}

nsresult nsLocaleService::GetApplicationLocale(nsILocale** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  std::optional<std::string> text = PreferenceText();
  if (!text) return GetSystemLocale(result);
  // Reading the tag out of the text is dear next to the preference itself,
  // and the text rarely changes.
  if (*text != mPreferenceText) {
    mPreferenceText = *text;
    // Stays null when the text is no tag; the text is remembered all the same, so later requests
    // go to the system locale without parsing it again.
    mPreferredLocale = nullptr;
    if (std::optional<std::string> tag = NS_LocaleTagFromText(*text)) {
      std::array<nsString, nsLocale::kCategoryCount> tags;
      tags.fill(NS_ConvertUTF8toUTF16(*tag));
      mPreferredLocale = new (std::nothrow) nsLocale(tags);
      if (!mPreferredLocale) {
        // Forgetting the text makes the next request try again rather than take the null locale
        // for an invalid tag.
        mPreferenceText.clear();
        return NS_ERROR_OUT_OF_MEMORY;
      }
    }
  }
  if (!mPreferredLocale) return GetSystemLocale(result);
  nsCOMPtr<nsILocale> locale = mPreferredLocale;
  locale.forget(result);
  return NS_OK;
}

nsresult nsLocaleService::NewLocale(const nsAString& tag, nsILocale** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  std::optional<std::string> canonical = NS_LocaleTagFromText(NS_ConvertUTF16toUTF8(tag));
  if (!canonical) return NS_ERROR_INVALID_ARG;
  std::array<nsString, nsLocale::kCategoryCount> tags;
  tags.fill(NS_ConvertUTF8toUTF16(*canonical));
  nsCOMPtr<nsILocale> locale = new (std::nothrow) nsLocale(tags);
  if (!locale) return NS_ERROR_OUT_OF_MEMORY;
  locale.forget(result);
  return NS_OK;
}

nsresult nsLocaleService::GetLocaleComponentForUserAgent(nsAString& result) {
  nsCOMPtr<nsILocale> locale;
  nsresult rv = GetApplicationLocale(getter_AddRefs(locale));
  if (NS_FAILED(rv)) return rv;
  return locale->GetCategory(NSILOCALE_MESSAGES, result);
}

nsresult nsLocaleServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsLocaleService> service = new (std::nothrow) nsLocaleService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  // QueryInterface takes the caller's reference; when the interface is not supported, the local's
  // release destroys the new service.
  return service->QueryInterface(iid, result);
}
