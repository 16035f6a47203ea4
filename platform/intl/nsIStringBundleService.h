#ifndef NS_ISTRING_BUNDLE_SERVICE_H
#define NS_ISTRING_BUNDLE_SERVICE_H

#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIStringBundle;

#define NS_STRINGBUNDLESERVICE_CONTRACTID "@mozilla.org/intl/stringbundle;1"
// {f3f0a6d6-1d6e-4c52-8f0a-3c0a0f5b9e21}
#define NS_STRINGBUNDLESERVICE_CID \
  { 0xf3f0a6d6, 0x1d6e, 0x4c52, { 0x8f, 0x0a, 0x3c, 0x0a, 0x0f, 0x5b, 0x9e, 0x21 } }

// Hands out the string bundles of the installed locale files. A URL
// "chrome://dovrane/locale/NAME" names the file NAME in the folder of the
// selected locale under the program's locale folder (<program>/locale/TAG/):
// the locale is the preference "general.useragent.locale" when set, else the
// application locale of the locale service (the locale service applies the
// preference; see nsILocaleService.h). A locale without a folder, or
// without NAME, falls back to the tag without its last subtag ("de" for
// "de-AT"), and so on, and then to en-US. Bundles are cached by selected
// locale and URL, so a changed preference takes effect at the next
// CreateBundle. Main thread.
//
// Failures: NS_ERROR_NULL_POINTER for a null argument; NS_ERROR_MALFORMED_URI
// for a URL of another form, or a NAME that is not a plain file name
// (letters, digits, ".", "-", "_"; not "." or ".."); NS_ERROR_FILE_NOT_FOUND
// when neither the selected locale nor en-US has the file;
// NS_ERROR_FILE_ACCESS_DENIED when the file is there but cannot be read.
class nsIStringBundleService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTRINGBUNDLESERVICE_IID)

  // *result receives a new reference.
  virtual nsresult CreateBundle(const char* url, nsIStringBundle** result) = 0;
  // Forgets the cached bundles, so the next CreateBundle reads the files
  // again (after the locale preference changed).
  virtual nsresult FlushBundles() = 0;
};

#endif
