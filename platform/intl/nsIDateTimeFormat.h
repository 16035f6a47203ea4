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
  kDateFormatShort = 2,    // the locale's short date ("6/30/06")
  kDateFormatYearMonth = 3,
  kDateFormatWeekday = 4,
};

// Which time part a formatted time shows.
enum nsTimeFormatSelector : std::int32_t {
  kTimeFormatNone = 0,       // no time
  kTimeFormatSeconds = 1,    // hours, minutes and seconds
  kTimeFormatNoSeconds = 2,  // hours and minutes
  kTimeFormatSecondsForce24Hour = 3,
  kTimeFormatNoSecondsForce24Hour = 4,
};

// Formats times in a locale's manner and the local time zone (the TZ of the
// process). When both a date and a time are asked for, the text is the date,
// one blank, then the time. Any thread.
//
// Failures: NS_ERROR_INVALID_ARG for a selector outside the enums;
// NS_ERROR_FAILURE when the formatter cannot be made for the locale.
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
