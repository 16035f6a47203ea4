#include "platform/intl/nsDateTimeFormat.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>

#include "platform/app/nsILocale.h"
#include "platform/app/nsILocaleService.h"
#include "platform/components/nsComponentManagerUtils.h"

namespace {

enum class Part { kDate, kTime };

// What a formatter is made from: the locale's own style, or a skeleton
// whose best pattern for the locale ICU picks.
struct Recipe {
  std::optional<icu::DateFormat::EStyle> mStyle;
  const char16_t* mSkeleton = nullptr;
};

Recipe DateRecipe(nsDateFormatSelector selector) {
  switch (selector) {
    case kDateFormatLong:
      return {icu::DateFormat::kLong, nullptr};
    case kDateFormatShort:
      return {icu::DateFormat::kShort, nullptr};
    case kDateFormatYearMonth:
      return {std::nullopt, u"yMM"};
    case kDateFormatWeekday:
      return {std::nullopt, u"EEE"};
    case kDateFormatNone:
      break;
  }
  return {};
}

Recipe TimeRecipe(nsTimeFormatSelector selector) {
  switch (selector) {
    case kTimeFormatSeconds:
      return {icu::DateFormat::kMedium, nullptr};
    case kTimeFormatNoSeconds:
      return {icu::DateFormat::kShort, nullptr};
    case kTimeFormatSecondsForce24Hour:
      return {std::nullopt, u"Hms"};
    case kTimeFormatNoSecondsForce24Hour:
      return {std::nullopt, u"Hm"};
    case kTimeFormatNone:
      break;
  }
  return {};
}

// The pattern of one part (date or time) for the locale.
bool PartPattern(const icu::Locale& locale, Part part, const Recipe& recipe,
                 std::unique_ptr<icu::DateTimePatternGenerator>* generator,
                 icu::UnicodeString* pattern) {
  if (recipe.mStyle) {
    std::unique_ptr<icu::DateFormat> format(
        part == Part::kDate ? icu::DateFormat::createDateInstance(*recipe.mStyle, locale)
                            : icu::DateFormat::createTimeInstance(*recipe.mStyle, locale));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple) return false;
    simple->toPattern(*pattern);
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (!*generator) generator->reset(icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !*generator) return false;
  *pattern = (*generator)->getBestPattern(icu::UnicodeString(recipe.mSkeleton), status);
  return U_SUCCESS(status);
}

// Newer locale data puts a narrow no-break space before "AM"/"PM"; a plain
// blank keeps the text searchable and the same as other programs print. A
// short date keeps no plain blank (some locales write "2006. 06. 30."), so
// that a short date and a time can be told apart at the first blank. Both
// are literals of the pattern, never pattern letters.
void TidyPattern(Part part, nsDateFormatSelector dateFormat, icu::UnicodeString* pattern) {
  if (part == Part::kTime) pattern->findAndReplace(icu::UnicodeString(u'\u202F'), u" ");
  if (part == Part::kDate && dateFormat == kDateFormatShort) {
    pattern->findAndReplace(icu::UnicodeString(u' '), icu::UnicodeString(u'\u00A0'));
  }
}

// One formatter for the date, a blank and the time (or either alone): a
// single pattern works out the calendar fields once.
std::unique_ptr<icu::SimpleDateFormat> MakeFormatter(const icu::Locale& locale,
                                                     nsDateFormatSelector dateFormat,
                                                     nsTimeFormatSelector timeFormat) {
  std::unique_ptr<icu::DateTimePatternGenerator> generator;  // made when a skeleton asks
  icu::UnicodeString pattern;
  bool made = true;
  if (dateFormat != kDateFormatNone) {
    made = PartPattern(locale, Part::kDate, DateRecipe(dateFormat), &generator, &pattern);
    TidyPattern(Part::kDate, dateFormat, &pattern);
  }
  if (made && timeFormat != kTimeFormatNone) {
    icu::UnicodeString time;
    made = PartPattern(locale, Part::kTime, TimeRecipe(timeFormat), &generator, &time);
    TidyPattern(Part::kTime, dateFormat, &time);
    if (!pattern.isEmpty()) pattern += u' ';
    pattern += time;
  }
  if (!made) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return formatter;
}

// The formatters of the process, by locale and format, all in the zone that
// TZ names (the system's zone when TZ is unset). ICU formatters are not
// safe to share between threads, so every use holds the lock.
class FormatterTable {
 public:
  static FormatterTable& Get() {
    static FormatterTable table;
    return table;
  }

  nsresult Format(const std::string& tag, nsDateFormatSelector dateFormat,
                  nsTimeFormatSelector timeFormat, UDate when, std::u16string* out) {
    std::lock_guard<std::mutex> lock(mMutex);
    FollowZone();
    if (!mZone) return NS_ERROR_FAILURE;
    auto key = std::make_tuple(tag, dateFormat, timeFormat);
    auto found = mFormatters.find(key);
    if (found == mFormatters.end()) {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
      if (U_FAILURE(status) || locale.isBogus()) return NS_ERROR_FAILURE;
      std::unique_ptr<icu::SimpleDateFormat> formatter =
          MakeFormatter(locale, dateFormat, timeFormat);
      if (!formatter) return NS_ERROR_FAILURE;
      formatter->setTimeZone(*mZone);
      // Callers may name any number of locales; a bound keeps the table small.
      if (mFormatters.size() >= kMaxFormatters) mFormatters.clear();
      found = mFormatters.emplace(std::move(key), std::move(formatter)).first;
    }
    icu::UnicodeString text;
    found->second->format(when, text);
    out->assign(reinterpret_cast<const char16_t*>(text.getBuffer()),
                static_cast<std::size_t>(text.length()));
    return NS_OK;
  }

 private:
  static constexpr std::size_t kMaxFormatters = 64;

  // A changed TZ takes effect at the next use.
  void FollowZone() {
    const char* tz = std::getenv("TZ");
    std::optional<std::string> current = tz ? std::optional<std::string>(tz) : std::nullopt;
    if (mZone && current == mZoneSource) return;
    mZone.reset(icu::TimeZone::detectHostTimeZone());
    mZoneSource = current;
    mFormatters.clear();
  }

  std::mutex mMutex;
  std::unique_ptr<icu::TimeZone> mZone;    // the local zone, as TZ last read named it
  std::optional<std::string> mZoneSource;  // that TZ text; nothing when unset
  std::map<std::tuple<std::string, nsDateFormatSelector, nsTimeFormatSelector>,
           std::unique_ptr<icu::SimpleDateFormat>>
      mFormatters;
};

nsresult TimeTag(nsILocale* locale, std::string* tag) {
  nsCOMPtr<nsILocale> application;
  if (!locale) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsILocaleService> locales = do_GetService(NS_LOCALESERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!locales) return NS_ERROR_FAILURE;
    rv = locales->GetApplicationLocale(getter_AddRefs(application));
    if (NS_FAILED(rv)) return rv;
    if (!application) return NS_ERROR_FAILURE;
    locale = application;
  }
  nsString text;
  nsresult rv = locale->GetCategory(NSILOCALE_TIME, text);
  if (NS_FAILED(rv)) return rv;
  if (text.empty()) return NS_ERROR_FAILURE;
  *tag = NS_ConvertUTF16toUTF8(text);
  return NS_OK;
}

// Milliseconds, rounded down, so a time before 1970 shows the second it
// lies in.
UDate ToUDate(PRTime time) {
  PRTime millis = time / 1000;
  if (time % 1000 < 0) --millis;
  return static_cast<UDate>(millis);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsDateTimeFormat, nsIDateTimeFormat)

nsresult nsDateTimeFormat::FormatPRTime(nsILocale* locale, nsDateFormatSelector dateFormat,
                                        nsTimeFormatSelector timeFormat, PRTime time,
                                        nsAString& result) {
  result.clear();
  if (dateFormat < kDateFormatNone || dateFormat > kDateFormatWeekday ||
      timeFormat < kTimeFormatNone || timeFormat > kTimeFormatNoSecondsForce24Hour) {
    return NS_ERROR_INVALID_ARG;
  }
  if (dateFormat == kDateFormatNone && timeFormat == kTimeFormatNone) return NS_OK;
  std::string tag;
  nsresult rv = TimeTag(locale, &tag);
  if (NS_FAILED(rv)) return rv;

  return FormatterTable::Get().Format(tag, dateFormat, timeFormat, ToUDate(time), &result);
}

nsresult nsDateTimeFormatConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsDateTimeFormat> format = new (std::nothrow) nsDateTimeFormat();
  if (!format) return NS_ERROR_OUT_OF_MEMORY;
  return format->QueryInterface(iid, result);
}
