#ifndef NS_ISTRING_BUNDLE_H
#define NS_ISTRING_BUNDLE_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// One localized ".properties" file (UTF-8), read whole when the bundle is
// made: keys to UTF-16 texts. A key missing from the selected locale's file
// is looked up in the en-US file of the same name. Immutable once made; any
// thread.
//
// Failures: NS_ERROR_NULL_POINTER for a null argument; NS_ERROR_FAILURE for
// a key that neither file holds (the result is then empty).
class nsIStringBundle : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTRINGBUNDLE_IID)

  virtual nsresult GetStringFromName(const char16_t* name, nsAString& result) = 0;

  // The text of `name` with its parameters put in: "%S" takes the next
  // parameter in order, "%n$S" (n from 1) takes parameter n, and "%%" is a
  // single "%". "%S" counts on its own, whatever "%n$S" came before. A
  // reference past the `count` given parameters, and any other "%", is left
  // in the text as it stands. No parameter may be null (NS_ERROR_NULL_POINTER);
  // `params` may be null when `count` is 0.
  virtual nsresult FormatStringFromName(const char16_t* name, const char16_t** params,
                                        std::uint32_t count, nsAString& result) = 0;
};

#endif
