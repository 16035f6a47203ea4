#ifndef NS_ILOCALE_SERVICE_H
#define NS_ILOCALE_SERVICE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsILocale;

#define NS_LOCALESERVICE_CONTRACTID "@mozilla.org/intl/nslocaleservice;1"
// {27a5eece-93b3-4722-ae8b-482b40904d70}
#define NS_LOCALESERVICE_CID \
  { 0x27a5eece, 0x93b3, 0x4722, { 0xae, 0x8b, 0x48, 0x2b, 0x40, 0x90, 0x4d, 0x70 } }

// The locales of the system and the application. The system locale is read
// once, when the service is made, from the environment the way the C library
// reads it (LC_ALL, then LC_<category>, then LANG) and written as a language
// tag ("de_DE.UTF-8" gives "de-DE"); unset, "C" or "POSIX" give "en-US".
//
// The application locale, in which the program writes its own texts (string
// bundles, dates), is the locale that the preference "general.useragent.locale"
// names, in every category, when it holds a language tag ("de", "de-AT" or
// "de_AT"); else (unset, empty, or not a tag) it is the system locale. The
// preference is read at each request, so a change takes effect at once.
// Any thread; only the main thread reads the preference (the preference
// service lives there): on other threads the application locale is the
// system locale.
class nsILocaleService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ILOCALESERVICE_IID)
  // New references to the locale objects; NS_ERROR_NULL_POINTER for a null result.
  virtual nsresult GetSystemLocale(nsILocale** result) = 0;
  virtual nsresult GetApplicationLocale(nsILocale** result) = 0;
  // A locale with `tag` (either "en-US" or "en_US" form) in every category;
  // NS_ERROR_INVALID_ARG for a text that is not a language tag.
  virtual nsresult NewLocale(const nsAString& tag, nsILocale** result) = 0;
  // The messages category of the application locale, the locale named in a
  // user-agent text ("en-US"); it follows the preference too.
  virtual nsresult GetLocaleComponentForUserAgent(nsAString& result) = 0;
};

#endif
