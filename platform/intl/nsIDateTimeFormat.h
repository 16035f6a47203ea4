#ifndef NS_IDATE_TIME_FORMAT_H
#define NS_IDATE_TIME_FORMAT_H

#include <cstdint>
#include <prtime.h>

#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsILocale;

#define NS_DATETIMEFORMAT_CONTRACTID "@mozilla.org/intl/datetimeformat;1"
// {6a0c3b5e-7f1d-4b8e-a2c4-9e5d1f3a7b60}
#define NS_DATETIMEFORMAT_CID \
  { 0x6a0c3b5e, 0x7f1d, 0x4b8e, { 0xa2, 0xc4, 0x9e, 0x5d, 0x1f, 0x3a, 0x7b, 0x60 } }

// Which date part a formatted time shows.
enum nsDateFormatSelector : std::int32_t {
  kDateFormatNone = 0,     // no date
  kDateFormatLong = 1,     // the locale's long date ("June 30, 2006")
  kDateFormatShort = 2,    // the locale's short date ("6/30/06"); never a plain blank in it
  kDateFormatYearMonth = 3,  // month and year in digits ("06/2006")
  kDateFormatWeekday = 4,    // the short name of the weekday ("Fri")
};

// Which time part a formatted time shows.
enum nsTimeFormatSelector : std::int32_t {
  kTimeFormatNone = 0,       // no time
  kTimeFormatSeconds = 1,    // hours, minutes and seconds ("2:30:45 PM")
  kTimeFormatNoSeconds = 2,  // hours and minutes ("2:30 PM")
  kTimeFormatSecondsForce24Hour = 3,    // the same on a 24-hour clock ("14:30:45")
  kTimeFormatNoSecondsForce24Hour = 4,  // ("14:30")
};

// Formats times in a locale's manner and the local time zone (the zone that
// TZ names at the time of the call; the system's zone when TZ is unset).
// When both a date and a time are asked for, the text is the date, one
// blank, then the time; since a short date holds no plain blank (blanks a
// locale writes inside it become no-break spaces), such a text splits into
// the two at its first blank. Neither asked for gives an empty text. Times
// count down to the millisecond, rounded down (before 1970 too). Any thread
// for a given locale; a null locale reads the application locale, which
// only the main thread may do.
//
// Failures: NS_ERROR_INVALID_ARG for a selector outside the enums (the
// result is then empty); NS_ERROR_FAILURE when the formatter cannot be made
// for the locale (a locale whose time category is no language tag).
class nsIDateTimeFormat : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDATETIMEFORMAT_IID)

  // `locale` null means the application locale. `time` counts microseconds
  // since 1970-01-01 00:00 UTC.
  virtual nsresult FormatPRTime(nsILocale* locale, nsDateFormatSelector dateFormat,
                                nsTimeFormatSelector timeFormat, PRTime time,
                                nsAString& result) = 0;
};

#endif
