/*
 * Gives the text box its reference counting and interface lookup, and supplies the function that
 * creates empty instances.
 */
#include "platform/services/nsPrefLocalizedString.h"

#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/xpcom/nsCOMPtr.h"

NS_IMPL_ISUPPORTS(nsPrefLocalizedString, nsIPrefLocalizedString, nsISupportsString,
                  nsISupportsPrimitive)

nsresult nsPrefLocalizedStringConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsPrefLocalizedString> object = new (std::nothrow) nsPrefLocalizedString();
  if (!object) return NS_ERROR_OUT_OF_MEMORY;
  // The caller's reference comes from QueryInterface. If `iid` is not offered, the local reference
  // is the only one and its release destroys the object.
  return object->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sPrefLocalizedStringRegistration{
    "nsPrefLocalizedString", NS_PREFLOCALIZEDSTRING_CID, NS_PREFLOCALIZEDSTRING_CONTRACTID,
    nsPrefLocalizedStringConstructor};
