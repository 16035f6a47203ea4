#ifndef NS_ISUPPORTS_WEAK_REFERENCE_H
#define NS_ISUPPORTS_WEAK_REFERENCE_H

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsIWeakReference.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Offered by objects that hand out weak references to themselves (most
// through the nsSupportsWeakReference mix-in, nsWeakReference.h).
class nsISupportsWeakReference : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSWEAKREFERENCE_IID)
  // A new reference to the object's weak reference (every call answers the
  // same one); NS_ERROR_OUT_OF_MEMORY when it cannot be made,
  // NS_ERROR_NOT_AVAILABLE while the object is being destroyed.
  virtual nsresult GetWeakReference(nsIWeakReference** result) = 0;
};

// A weak reference to `object`, or null (with the reason in *error):
// NS_NOINTERFACE when the object offers no weak references,
// NS_ERROR_NULL_POINTER for a null object.
inline nsCOMPtr<nsIWeakReference> do_GetWeakReference(nsISupports* object,
                                                      nsresult* error = nullptr) {
  nsresult rv = NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIWeakReference> weak;
  if (object) {
    nsCOMPtr<nsISupportsWeakReference> source = do_QueryInterface(object, &rv);
    if (source) rv = source->GetWeakReference(getter_AddRefs(weak));
  }
  if (error) *error = rv;
  return weak;
}
template <typename T>
inline nsCOMPtr<nsIWeakReference> do_GetWeakReference(const nsCOMPtr<T>& object,
                                                      nsresult* error = nullptr) {
  return do_GetWeakReference(object ? static_cast<nsISupports*>(object.get()) : nullptr, error);
}

#endif
