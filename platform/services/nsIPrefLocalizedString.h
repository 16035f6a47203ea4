#ifndef NS_IPREF_LOCALIZED_STRING_H
#define NS_IPREF_LOCALIZED_STRING_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

#define NS_PREFLOCALIZEDSTRING_CONTRACTID "@mozilla.org/pref-localizedstring;1"
// {17020de0-d2b2-4e23-ae94-b2f69ff4749d}
#define NS_PREFLOCALIZEDSTRING_CID \
  { 0x17020de0, 0xd2b2, 0x4e23, { 0xae, 0x94, 0xb2, 0xf6, 0x9f, 0xf4, 0x74, 0x9d } }

// A wide text that a preference branch reads and writes as a complex value
// (see nsIPrefBranch::GetComplexValue); the preference keeps it as UTF-8.
class nsIPrefLocalizedString : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFLOCALIZEDSTRING_IID)
  virtual nsresult GetData(nsAString& data) = 0;
  virtual nsresult SetData(const nsAString& data) = 0;
};

#endif
