/*
 * Checks the date and time formatter by comparing its whole output with literal strings for chosen
 * locales, selectors, time zones and instants. The fixture pins the time zone and the system
 * locale before the platform starts, then creates one formatter that a test uses throughout. Most
 * tests go through two helpers, one turning a tag into a locale and one formatting an instant
 * while expecting success. The expected strings depend on the pinned environment, so a test that
 * needs another zone or preference sets it before formatting.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/app/nsILocale.h"
#include "platform/app/nsILocaleService.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/intl/nsDateTimeFormat.h"
#include "tests/platform/intl_test_support.h"
#include "tests/platform/platform_fixture.h"

namespace {

// 2006-06-30 12:30:45.5 UTC, a Friday: 14:30:45 in Berlin (summer time).
constexpr PRTime kFriday = 1151670645500000LL;

class DateTimeFormatTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A fatal failure in the base set-up returns from that function only, so without this check
    // the code below would run on a platform that is not up.
    if (HasFatalFailure()) return;
    nsresult rv = NS_OK;
    mFormat = do_CreateInstance(NS_DATETIMEFORMAT_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_NE(mFormat, nullptr);
  }

  // A failure is reported but does not stop the test. The null returned then would be read by the
  // formatter as the application locale, so look at this message first when later texts differ.
  nsCOMPtr<nsILocale> Locale(const char16_t* tag) {
    nsCOMPtr<nsILocaleService> locales = do_GetService(NS_LOCALESERVICE_CONTRACTID);
    nsCOMPtr<nsILocale> locale;
    EXPECT_EQ(locales->NewLocale(tag, getter_AddRefs(locale)), NS_OK);
    return locale;
  }

  std::u16string Format(nsILocale* locale, nsDateFormatSelector date, nsTimeFormatSelector time,
                        PRTime when) {
    // The old content must be replaced and not appended to. The cases that format nothing and
    // expect an empty text depend on this.
    std::u16string text = u"stale";
    EXPECT_EQ(mFormat->FormatPRTime(locale, date, time, when, text), NS_OK);
    return text;
  }

  // Members are built with the fixture object, before SetUp runs, so the platform already starts
  // with this zone and locale.
  ScopedEnvironment mTZ{"TZ", "Europe/Berlin"};
  ScopedEnvironment mLcAll{"LC_ALL", "C"};
  nsCOMPtr<nsIDateTimeFormat> mFormat;
};

TEST_F(DateTimeFormatTest, FormatsEachCombinationInEnglishAndGerman) {
  struct Case {
    const char16_t* locale;
    nsDateFormatSelector date;
    nsTimeFormatSelector time;
    const char16_t* expected;
  };
  // When both parts are asked for, the date comes first and a single blank joins them. The 24-hour
  // selectors matter for en-US, where 2:30 PM turns into 14:30; German uses 24 hours anyway.
  // Asking for neither part succeeds with an empty text.
  const Case cases[] = {
      {u"en-US", kDateFormatLong, kTimeFormatNone, u"June 30, 2006"},
      {u"en-US", kDateFormatShort, kTimeFormatNone, u"6/30/06"},
      {u"en-US", kDateFormatNone, kTimeFormatNoSeconds, u"2:30 PM"},
      {u"en-US", kDateFormatNone, kTimeFormatSeconds, u"2:30:45 PM"},
      {u"en-US", kDateFormatShort, kTimeFormatNoSeconds, u"6/30/06 2:30 PM"},
      {u"en-US", kDateFormatLong, kTimeFormatSeconds, u"June 30, 2006 2:30:45 PM"},
      {u"en-US", kDateFormatNone, kTimeFormatNoSecondsForce24Hour, u"14:30"},
      {u"en-US", kDateFormatNone, kTimeFormatSecondsForce24Hour, u"14:30:45"},
      {u"en-US", kDateFormatYearMonth, kTimeFormatNone, u"06/2006"},
      {u"en-US", kDateFormatWeekday, kTimeFormatNone, u"Fri"},
      {u"en-US", kDateFormatNone, kTimeFormatNone, u""},
      {u"de", kDateFormatLong, kTimeFormatNone, u"30. Juni 2006"},
      {u"de", kDateFormatShort, kTimeFormatNone, u"30.06.06"},
      {u"de", kDateFormatNone, kTimeFormatNoSeconds, u"14:30"},
      {u"de", kDateFormatNone, kTimeFormatSeconds, u"14:30:45"},
      {u"de", kDateFormatShort, kTimeFormatNoSeconds, u"30.06.06 14:30"},
      {u"de", kDateFormatLong, kTimeFormatNoSeconds, u"30. Juni 2006 14:30"},
      {u"de-AT", kDateFormatLong, kTimeFormatNone, u"30. Juni 2006"},
      {u"de", kDateFormatYearMonth, kTimeFormatNone, u"06.2006"},
      {u"de", kDateFormatNone, kTimeFormatNone, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(std::u16string(c.locale) + u" " + c.expected));
    EXPECT_EQ(Format(Locale(c.locale), c.date, c.time, kFriday), c.expected);
  }
}

TEST_F(DateTimeFormatTest, ShortDatesHoldNoBlankSoTheTimeFollowsTheFirstOne) {
  // Hungarian writes blanks inside its short date; they must not split it.
  for (const char16_t* tag : {u"en-US", u"de", u"hu", u"fr", u"ja"}) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(tag));
    nsCOMPtr<nsILocale> locale = Locale(tag);
    std::u16string date = Format(locale, kDateFormatShort, kTimeFormatNone, kFriday);
    std::u16string time = Format(locale, kDateFormatNone, kTimeFormatNoSeconds, kFriday);
    std::u16string both = Format(locale, kDateFormatShort, kTimeFormatNoSeconds, kFriday);
    ASSERT_FALSE(date.empty());
    // This looks for the ordinary blank. A no-break space is a different character and is allowed,
    // which is how Hungarian keeps its gaps.
    EXPECT_EQ(date.find(u' '), std::u16string::npos);
    // The first blank is the border, not the last, as the time may hold one too: "6/30/06 2:30 PM"
    // splits at index 7 into "6/30/06" and "2:30 PM".
    std::size_t blank = both.find(u' ');
    ASSERT_NE(blank, std::u16string::npos);
    EXPECT_EQ(both.substr(0, blank), date);
    EXPECT_EQ(both.substr(blank + 1), time);
  }
  EXPECT_EQ(Format(Locale(u"hu"), kDateFormatShort, kTimeFormatNone, kFriday),
            u"2006.\u00A006.\u00A030.");
}

TEST_F(DateTimeFormatTest, FollowsTheTimeZone) {
  nsCOMPtr<nsILocale> english = Locale(u"en-US");
  struct Case {
    const char* zone;
    PRTime when;
    const char16_t* expected;
  };
  // Kolkata is five and a half hours ahead, so 12:30 UTC becomes 6:00 PM. The second New York row
  // goes back ten and a half hours to 02:00 UTC, and four hours less is 10:00 PM on the 29th. The
  // LL suffix keeps the product of ten hours in microseconds from overflowing an int.
  const Case cases[] = {
      {"UTC", kFriday, u"6/30/06 12:30 PM"},
      {"Europe/Berlin", kFriday, u"6/30/06 2:30 PM"},
      {"America/New_York", kFriday, u"6/30/06 8:30 AM"},
      {"Asia/Kolkata", kFriday, u"6/30/06 6:00 PM"},
      // Two hours after midnight UTC is the evening before in New York.
      {"America/New_York", kFriday - 10LL * 3600 * 1000000 - 30LL * 60 * 1000000,
       u"6/29/06 10:00 PM"},
      {"Europe/Berlin", 0, u"1/1/70 1:00 AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The formatter already exists at this point, so it has to notice a changed zone at the next
    // call and may not keep the one it started with.
    mTZ.Set(c.zone);
    EXPECT_EQ(Format(english, kDateFormatShort, kTimeFormatNoSeconds, c.when), c.expected);
  }
}

TEST_F(DateTimeFormatTest, TimesBefore1970AndFarAheadKeepTheirSecond) {
  mTZ.Set("UTC");
  nsCOMPtr<nsILocale> german = Locale(u"de");
  struct Case {
    PRTime when;
    const char16_t* expected;
  };
  // Seconds must be rounded down and not towards zero: -1 belongs to second -1, so 23:59:59, and
  // -1000001 to second -2, so 23:59:58. The century row goes back 36500 days, but the hundred
  // years before 1970 hold 24 leap days, so it lands on 25 January 1870. The last row exceeds a
  // signed 32-bit count of seconds.
  const Case cases[] = {
      {-1, u"31.12.69 23:59:59"},  // a microsecond before 1970 is still in 1969
      {-1000000, u"31.12.69 23:59:59"},
      {-1000001, u"31.12.69 23:59:58"},
      {999999, u"01.01.70 00:00:00"},
      {-86400LL * 1000000 * 365 * 100, u"25.01.70 00:00:00"},
      {4102444800LL * 1000000, u"01.01.00 00:00:00"},  // 2100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(Format(german, kDateFormatShort, kTimeFormatSeconds, c.when), c.expected);
  }
}

TEST_F(DateTimeFormatTest, NullLocaleIsTheApplicationLocale) {
  // The preference changes after the formatter was created, so a null locale has to be resolved
  // anew at each call.
  ASSERT_EQ(SetLocalePreference("de"), NS_OK);
  EXPECT_EQ(Format(nullptr, kDateFormatLong, kTimeFormatNoSeconds, kFriday),
            u"30. Juni 2006 14:30");
  ASSERT_EQ(SetLocalePreference(nullptr), NS_OK);  // the system locale: C, so en-US
  EXPECT_EQ(Format(nullptr, kDateFormatLong, kTimeFormatNoSeconds, kFriday),
            u"June 30, 2006 2:30 PM");
}

TEST_F(DateTimeFormatTest, RefusesSelectorsOutsideTheirRange) {
  nsCOMPtr<nsILocale> english = Locale(u"en-US");
  struct Case {
    std::int32_t date;
    std::int32_t time;
  };
  // Each pair puts one selector just outside its range and leaves the other valid, so both ends of
  // both ranges are tried separately.
  for (const Case& c : {Case{5, 0}, Case{-1, 1}, Case{1, 5}, Case{0, -1}}) {
    SCOPED_TRACE(std::to_string(c.date) + "/" + std::to_string(c.time));
    std::u16string text = u"stale";
    EXPECT_EQ(mFormat->FormatPRTime(english, static_cast<nsDateFormatSelector>(c.date),
                                    static_cast<nsTimeFormatSelector>(c.time), kFriday, text),
              NS_ERROR_INVALID_ARG);
    // A refusal also empties the text, so old content cannot be mistaken for a result.
    EXPECT_TRUE(text.empty());
  }
  // Its own address serves as a handy non-null marker, to show that the constructor clears the
  // result. mFormat below merely stands in as some outer object.
  void* raw = &raw;
  EXPECT_EQ(nsDateTimeFormatConstructor(mFormat, NS_GET_IID(nsIDateTimeFormat), &raw),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
