#ifndef NS_ICOLLECTION_H
#define NS_ICOLLECTION_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsISimpleEnumerator;

// An ordered list of object references (nulls allowed). Not thread-safe.
// Index failures answer NS_ERROR_ILLEGAL_VALUE (== NS_ERROR_INVALID_ARG).
class nsICollection : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOLLECTION_IID)
  virtual nsresult Count(std::uint32_t* result) = 0;
  // *result receives a new reference (or null when a null was stored).
  virtual nsresult GetElementAt(std::uint32_t index, nsISupports** result) = 0;
  // The element as `iid`; NS_NOINTERFACE when it does not offer it (or is null).
  virtual nsresult QueryElementAt(std::uint32_t index, const nsIID& iid, void** result) = 0;
  // Replaces the element at `index` (index == Count appends).
  virtual nsresult SetElementAt(std::uint32_t index, nsISupports* item) = 0;
  virtual nsresult AppendElement(nsISupports* item) = 0;
  // Removes the first occurrence; NS_ERROR_FAILURE when there is none.
  virtual nsresult RemoveElement(nsISupports* item) = 0;
  // A snapshot enumerator over the elements, in order.
  virtual nsresult Enumerate(nsISimpleEnumerator** result) = 0;
  virtual nsresult Clear() = 0;
};

#endif
