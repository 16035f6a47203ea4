#ifndef NS_IWEAK_REFERENCE_H
#define NS_IWEAK_REFERENCE_H

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A reference to an object that does not keep it alive. Holding and
// releasing the weak reference is safe on any thread; resolving it belongs
// on the thread that drops the object's last reference (for the RDF objects,
// the main thread), since nothing stops that release from running while
// another thread resolves.
class nsIWeakReference : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEAKREFERENCE_IID)
  // While the object lives, its answer to QueryInterface(iid): a new
  // reference in *result, or NS_NOINTERFACE and null. Once the object is
  // gone (or going: its destructor has begun clearing its weak references),
  // NS_ERROR_NULL_POINTER and a null *result.
  virtual nsresult QueryReferent(const nsIID& iid, void** result) = 0;
};

// The query helper for weak references:
//   nsCOMPtr<nsIFoo> foo = do_QueryReferent(weak, &rv);
// leaves foo null when the object is gone or has no nsIFoo.
class nsQueryReferent final : public nsCOMPtr_helper {
 public:
  nsQueryReferent(nsIWeakReference* weak, nsresult* error) : mWeak(weak), mError(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override {
    nsresult rv = mWeak ? mWeak->QueryReferent(iid, result) : NS_ERROR_NULL_POINTER;
    if (NS_FAILED(rv)) *result = nullptr;
    if (mError) *mError = rv;
    return rv;
  }

 private:
  nsIWeakReference* mWeak;
  nsresult* mError;
};

inline nsQueryReferent do_QueryReferent(nsIWeakReference* weak, nsresult* error = nullptr) {
  return nsQueryReferent(weak, error);
}

#endif
