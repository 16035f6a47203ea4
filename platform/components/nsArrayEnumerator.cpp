/*
 * Turns a vector of object references into an enumerator that walks it once, front to back. The
 * factory function moves the vector into a new object, and a single index, advanced by GetNext and
 * compared by HasMoreElements, is the whole state of the walk.
 */
#include "platform/components/nsArrayEnumerator.h"

#include <new>
#include <utility>

#include "platform/xpcom/nsISupportsImpl.h"

namespace {

class nsArrayEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  explicit nsArrayEnumerator(std::vector<nsCOMPtr<nsISupports>> elements)
      : mElements(std::move(elements)) {}

  nsresult HasMoreElements(bool* result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = mNext < mElements.size();
    return NS_OK;
  }

  nsresult GetNext(nsISupports** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    // The index does not move here, so each further call at the end fails the same way.
    if (mNext >= mElements.size()) {
      *result = nullptr;
      return NS_ERROR_FAILURE;
    }
    // Copying takes a second reference, which forget() passes to the caller; the vector keeps its
    // own until the enumerator is destroyed.
    nsCOMPtr<nsISupports> element = mElements[mNext++];
    *result = element.forget();
    return NS_OK;
  }

 private:
  ~nsArrayEnumerator() override = default;

  std::vector<nsCOMPtr<nsISupports>> mElements;  // the snapshot
  std::size_t mNext = 0;                         // index of the next element to hand out
};

NS_IMPL_ISUPPORTS(nsArrayEnumerator, nsISimpleEnumerator)

}  // namespace

nsresult NS_NewArrayEnumerator(std::vector<nsCOMPtr<nsISupports>> elements,
                               nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  auto* enumerator = new (std::nothrow) nsArrayEnumerator(std::move(elements));
  if (!enumerator) {
    *result = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  enumerator->AddRef();
  *result = enumerator;
  return NS_OK;
}
