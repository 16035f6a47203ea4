/*
 * Implements an ordered, growable array of counted object pointers on top of a vector, nulls
 * included. Getters hand the caller a reference of its own, and searches compare pointers, not
 * contents. The growing methods refuse to pass the int32 maximum, which lets IndexOf and
 * LastIndexOf report positions as signed numbers with -1 for absent. Removal moves references out
 * of the vector first, since a release can run outside code that calls back into the array. New
 * arrays come from nsSupportsArrayConstructor, which NS_NewISupportsArray wraps.
 */
#include "platform/services/nsSupportsArray.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"

NS_IMPL_ISUPPORTS(nsSupportsArray, nsISupportsArray, nsICollection)

nsresult nsSupportsArray::Count(std::uint32_t* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = static_cast<std::uint32_t>(mElements.size());
  return NS_OK;
}

nsresult nsSupportsArray::GetElementAt(std::uint32_t index, nsISupports** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (index >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  // The local pointer takes a reference and forget passes it to the caller, who must release it. A
  // null element gives NS_OK with a null result.
  nsCOMPtr<nsISupports> element = mElements[index];
  element.forget(result);
  return NS_OK;
}

nsresult nsSupportsArray::QueryElementAt(std::uint32_t index, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (index >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  // A null slot has no object to ask, so it answers like one that lacks the interface.
  if (!mElements[index]) return NS_NOINTERFACE;
  return mElements[index]->QueryInterface(iid, result);
}

nsresult nsSupportsArray::SetElementAt(std::uint32_t index, nsISupports* item) {
  if (index > mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  // An index equal to the size appends, so the array can grow by one here; anything beyond fails
  // rather than leaving a gap.
  if (index == mElements.size()) return AppendElement(item);
  mElements[index] = item;
  return NS_OK;
}

nsresult nsSupportsArray::AppendElement(nsISupports* item) {
  if (mElements.size() >= std::numeric_limits<std::int32_t>::max()) return NS_ERROR_OUT_OF_MEMORY;
  mElements.emplace_back(item);
  return NS_OK;
}

// Removes the first match only; a null item removes the first null slot.
nsresult nsSupportsArray::RemoveElement(nsISupports* item) {
  auto it = std::find(mElements.begin(), mElements.end(), item);
  if (it == mElements.end()) return NS_ERROR_FAILURE;
  // Drop the reference only after the array is consistent again.
  nsCOMPtr<nsISupports> dropped = std::move(*it);
  mElements.erase(it);
  return NS_OK;
}

nsresult nsSupportsArray::Enumerate(nsISimpleEnumerator** result) {
  return NS_NewArrayEnumerator(mElements, result);
}

nsresult nsSupportsArray::Clear() {
  // The old references die with this local at return, when mElements is already empty.
  auto dropped = std::move(mElements);
  // A moved-from vector has no promised contents, so it is emptied explicitly.
  mElements.clear();
  return NS_OK;
}

// Not finding the item is no error: the result is -1 with NS_OK.
nsresult nsSupportsArray::IndexOf(nsISupports* item, std::int32_t* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  auto it = std::find(mElements.begin(), mElements.end(), item);
  *result = it == mElements.end() ? -1 : static_cast<std::int32_t>(it - mElements.begin());
  return NS_OK;
}

nsresult nsSupportsArray::LastIndexOf(nsISupports* item, std::int32_t* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  // Searches from the back and converts to a forward index. In [A, B, A] a search for A stops at
  // once, with rend - it = 3, giving 2.
  auto it = std::find(mElements.rbegin(), mElements.rend(), item);
  *result = it == mElements.rend() ? -1 : static_cast<std::int32_t>(mElements.rend() - it - 1);
  return NS_OK;
}

nsresult nsSupportsArray::InsertElementAt(nsISupports* item, std::uint32_t index) {
  // An index equal to the size is allowed and inserts at the end.
  if (index > mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  if (mElements.size() >= std::numeric_limits<std::int32_t>::max()) return NS_ERROR_OUT_OF_MEMORY;
  mElements.emplace(mElements.begin() + index, item);
  return NS_OK;
}

nsresult nsSupportsArray::RemoveElementAt(std::uint32_t index) {
  if (index >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  nsCOMPtr<nsISupports> dropped = std::move(mElements[index]);
  mElements.erase(mElements.begin() + index);
  return NS_OK;
}

// All or nothing: the count, each element and the size limit are checked before mElements changes,
// so a failure leaves this array as it was.
nsresult nsSupportsArray::AppendElements(nsISupportsArray* other) {
  if (!other) return NS_ERROR_NULL_POINTER;
  std::uint32_t count = 0;
  nsresult rv = other->Count(&count);
  if (NS_FAILED(rv)) return rv;
  // Read everything first: `other` may be this array.
  std::vector<nsCOMPtr<nsISupports>> added;
  added.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsISupports> element;
    rv = other->GetElementAt(i, getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    added.push_back(std::move(element));
  }
  if (mElements.size() + added.size() > std::numeric_limits<std::int32_t>::max()) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mElements.insert(mElements.end(), added.begin(), added.end());
  return NS_OK;
}

nsresult nsSupportsArray::Clone(nsISupportsArray** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsSupportsArray> copy = new (std::nothrow) nsSupportsArray();
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  // Copies the pointers, not the objects: both arrays hold references to the same elements, but
  // later changes to one array don't show in the other.
  copy->mElements = mElements;
  nsCOMPtr<nsISupportsArray> answer = copy.get();
  answer.forget(result);
  return NS_OK;
}

nsresult NS_NewISupportsArray(nsISupportsArray** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  return nsSupportsArrayConstructor(nullptr, NS_GET_IID(nsISupportsArray),
                                    reinterpret_cast<void**>(result));
}

nsresult nsSupportsArrayConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // Holding the new object here means it is freed on return if QueryInterface refuses the
  // requested interface.
  nsCOMPtr<nsSupportsArray> array = new (std::nothrow) nsSupportsArray();
  if (!array) return NS_ERROR_OUT_OF_MEMORY;
  return array->QueryInterface(iid, result);
}

// Ties the class's CID and contract ID to the constructor above.
static const nsBuiltinComponentRegistration sSupportsArrayRegistration{
    "nsSupportsArray", NS_SUPPORTSARRAY_CID, NS_SUPPORTSARRAY_CONTRACTID,
    nsSupportsArrayConstructor};
