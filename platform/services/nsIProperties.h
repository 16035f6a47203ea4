#ifndef NS_IPROPERTIES_H
#define NS_IPROPERTIES_H

#include <vector>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// A table of named objects.
class nsIProperties : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROPERTIES_IID)
  // *result receives a new reference to the value as `iid`.
  // NS_ERROR_NULL_POINTER for a null key or result; NS_ERROR_FAILURE for an
  // unknown key; NS_NOINTERFACE when the value does not offer `iid`.
  virtual nsresult Get(const char* key, const nsIID& iid, void** result) = 0;
  // Defines or replaces the value of `key`. NS_ERROR_NULL_POINTER for null
  // arguments.
  virtual nsresult Set(const char* key, nsISupports* value) = 0;
  // Whether Get(key) would succeed.
  virtual nsresult Has(const char* key, bool* result) = 0;
  // Forgets the value of `key`; NS_ERROR_FAILURE when there was none.
  virtual nsresult Undefine(const char* key) = 0;
  // The keys that hold a value right now, in name order.
  virtual nsresult GetKeys(std::vector<nsCString>& keys) = 0;
};

#endif
