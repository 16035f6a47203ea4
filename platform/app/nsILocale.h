#ifndef NS_ILOCALE_H
#define NS_ILOCALE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// The locale categories a locale answers.
#define NSILOCALE_COLLATE u"NSILOCALE_COLLATE"
#define NSILOCALE_CTYPE u"NSILOCALE_CTYPE"
#define NSILOCALE_MONETARY u"NSILOCALE_MONETARY"
#define NSILOCALE_NUMERIC u"NSILOCALE_NUMERIC"
#define NSILOCALE_TIME u"NSILOCALE_TIME"
#define NSILOCALE_MESSAGES u"NSILOCALE_MESSAGES"

// A locale: for each category, a language tag in the "en-US" form.
// An immutable value; any thread.
class nsILocale : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ILOCALE_IID)
  // The tag of `category` (one of the NSILOCALE_ names); NS_ERROR_NOT_AVAILABLE
  // (and an empty result) for another name.
  virtual nsresult GetCategory(const nsAString& category, nsAString& result) = 0;
};

#endif
