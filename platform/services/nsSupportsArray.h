/*
 * Declares a single-threaded array of counted pointers that serves both nsICollection and
 * nsISupportsArray from one vector. Index arguments are checked against its size, and errors come
 * back as nsresult codes.
 */
#ifndef NS_SUPPORTS_ARRAY_H
#define NS_SUPPORTS_ARRAY_H

#include <vector>

#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The supports array; see nsISupportsArray.h. Not locked: one thread at a time.
class nsSupportsArray final : public nsISupportsArray {
 public:
  NS_DECL_ISUPPORTS
  nsSupportsArray() = default;

  // nsICollection
  nsresult Count(std::uint32_t* result) override;
  nsresult GetElementAt(std::uint32_t index, nsISupports** result) override;
  // Fails for a null element, unlike GetElementAt, which returns the null.
  nsresult QueryElementAt(std::uint32_t index, const nsIID& iid, void** result) override;
  nsresult SetElementAt(std::uint32_t index, nsISupports* item) override;
  nsresult AppendElement(nsISupports* item) override;
  nsresult RemoveElement(nsISupports* item) override;
  nsresult Enumerate(nsISimpleEnumerator** result) override;
  nsresult Clear() override;

  // nsISupportsArray
  nsresult IndexOf(nsISupports* item, std::int32_t* result) override;
  nsresult LastIndexOf(nsISupports* item, std::int32_t* result) override;
  nsresult InsertElementAt(nsISupports* item, std::uint32_t index) override;
  // Later elements move down by one, so indexes held by callers go stale.
  nsresult RemoveElementAt(std::uint32_t index) override;
  nsresult AppendElements(nsISupportsArray* other) override;
  nsresult Clone(nsISupportsArray** result) override;

 private:
  // Private, so that outside code can't delete the array or put it on the stack; its lifetime
  // follows the reference count.
  ~nsSupportsArray() override = default;
  std::vector<nsCOMPtr<nsISupports>> mElements;  // in order; nulls allowed
};

nsresult nsSupportsArrayConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
