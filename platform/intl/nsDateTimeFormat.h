#ifndef NS_DATE_TIME_FORMAT_H
#define NS_DATE_TIME_FORMAT_H

#include "platform/intl/nsIDateTimeFormat.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The date-time formatter on ICU; see nsIDateTimeFormat.h. Instances are
// cheap: the ICU formatters live in one table of the process, made once
// per locale and format and dropped when TZ changes.
class nsDateTimeFormat final : public nsIDateTimeFormat {
 public:
  NS_DECL_ISUPPORTS

  nsDateTimeFormat() = default;

  nsresult FormatPRTime(nsILocale* locale, nsDateFormatSelector dateFormat,
                        nsTimeFormatSelector timeFormat, PRTime time, nsAString& result) override;

 private:
  ~nsDateTimeFormat() override = default;
};

nsresult nsDateTimeFormatConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
