#ifndef AM_CONSTRUCTORS_H
#define AM_CONSTRUCTORS_H

#include <new>

#include "platform/xpcom/nsISupports.h"

// The constructors the component table hands the runtime. No component of
// the library can be aggregated.

// Plain: the result is cleared first; the instance lives only if the query
// succeeds (the last release destroys it otherwise).
template <typename T>
nsresult amPlainConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  T* instance = new (std::nothrow) T();
  if (!instance) return NS_ERROR_OUT_OF_MEMORY;
  instance->AddRef();
  nsresult rv = instance->QueryInterface(iid, result);
  instance->Release();
  return rv;
}

// With initialisation (the two manager services): the result is left as the
// caller had it when creation is refused or fails, and a failed Init()
// destroys the instance and answers Init()'s code.
template <typename T>
nsresult amInitConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  T* instance = new (std::nothrow) T();
  if (!instance) return NS_ERROR_OUT_OF_MEMORY;
  instance->AddRef();
  nsresult rv = instance->Init();
  if (NS_SUCCEEDED(rv)) rv = instance->QueryInterface(iid, result);
  instance->Release();
  return rv;
}

#endif
