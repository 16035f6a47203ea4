#ifndef NS_SUPPORTS_PRIMITIVES_H
#define NS_SUPPORTS_PRIMITIVES_H

#include "platform/xpcom/nsISupportsPrimitives.h"

// Built-in classes boxing a narrow or a wide text.
// {4b5a8e15-07c6-4a7a-b2f3-3b0a0d4c9e61}
#define NS_SUPPORTS_CSTRING_CID \
  { 0x4b5a8e15, 0x07c6, 0x4a7a, { 0xb2, 0xf3, 0x3b, 0x0a, 0x0d, 0x4c, 0x9e, 0x61 } }
#define NS_SUPPORTS_CSTRING_CONTRACTID "@mozilla.org/supports-cstring;1"
// {a0c1d7e2-5f3b-4c86-9d2e-6f1b7a3c8d42}
#define NS_SUPPORTS_STRING_CID \
  { 0xa0c1d7e2, 0x5f3b, 0x4c86, { 0x9d, 0x2e, 0x6f, 0x1b, 0x7a, 0x3c, 0x8d, 0x42 } }
#define NS_SUPPORTS_STRING_CONTRACTID "@mozilla.org/supports-string;1"

// Direct constructors for platform code that needs a box without a trip
// through the component manager. *result receives a new reference.
nsresult NS_NewSupportsCString(const nsACString& data, nsISupportsCString** result);
nsresult NS_NewSupportsString(const nsAString& data, nsISupportsString** result);

#endif
