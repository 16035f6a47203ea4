/*
 * Walks a fixed list of objects forward, once. The factory moves the caller's vector into the
 * enumerator, and GetNext advances a single index that HasMoreElements only reads. There is no way
 * back to the start, so a second walk needs a new enumerator.
 */
#include "platform/io/nsSnapshotEnumerator.h"

#include <new>
#include <utility>

#include "platform/xpcom/nsISupportsImpl.h"

namespace {

class nsSnapshotEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  explicit nsSnapshotEnumerator(std::vector<nsCOMPtr<nsISupports>> elements)
      : mElements(std::move(elements)) {}

  nsresult HasMoreElements(bool* result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = mNext < mElements.size();
    return NS_OK;
  }

  nsresult GetNext(nsISupports** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    if (mNext >= mElements.size()) {
      *result = nullptr;
      return NS_ERROR_FAILURE;
    }
    // The copy takes its own reference, which forget gives to the caller; the list keeps its own,
    // so elements already handed out live at least as long as the enumerator.
    nsCOMPtr<nsISupports> next = mElements[mNext++];
    next.forget(result);
    return NS_OK;
  }

 private:
  ~nsSnapshotEnumerator() override = default;

  std::vector<nsCOMPtr<nsISupports>> mElements;  // the list as it was at creation
  std::size_t mNext = 0;                         // index of the next element to hand out
};

NS_IMPL_ISUPPORTS(nsSnapshotEnumerator, nsISimpleEnumerator)

}  // namespace

nsresult NS_NewSnapshotEnumerator(std::vector<nsCOMPtr<nsISupports>> elements,
                                  nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  auto* enumerator = new (std::nothrow) nsSnapshotEnumerator(std::move(elements));
  if (!enumerator) {
    *result = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // owner takes the first reference, and forget passes it to the caller.
  nsCOMPtr<nsISimpleEnumerator> owner = enumerator;
  owner.forget(result);
  return NS_OK;
}
