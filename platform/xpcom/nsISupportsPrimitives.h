#ifndef NS_ISUPPORTS_PRIMITIVES_H
#define NS_ISUPPORTS_PRIMITIVES_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// Boxed values, for handing plain data through interfaces that take objects
// (enumerators of category entries, arrays, notification subjects).
class nsISupportsPrimitive : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSPRIMITIVE_IID)
};

class nsISupportsCString : public nsISupportsPrimitive {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSCSTRING_IID)
  virtual nsresult GetData(nsACString& data) = 0;
  virtual nsresult SetData(const nsACString& data) = 0;
};

class nsISupportsString : public nsISupportsPrimitive {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSSTRING_IID)
  virtual nsresult GetData(nsAString& data) = 0;
  virtual nsresult SetData(const nsAString& data) = 0;
};

#endif
