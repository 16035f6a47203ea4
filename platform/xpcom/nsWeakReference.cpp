#include "platform/xpcom/nsWeakReference.h"

#include <new>

#include "platform/xpcom/nsISupportsImpl.h"

// The weak-reference object: a back pointer that the owner clears.
class nsSupportsWeakReference::Proxy final : public nsIWeakReference {
 public:
  NS_DECL_ISUPPORTS

  explicit Proxy(nsISupports* referent) : mReferent(referent) {}

  nsresult QueryReferent(const nsIID& iid, void** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    nsISupports* referent = mReferent.load(std::memory_order_acquire);
    if (!referent) return NS_ERROR_NULL_POINTER;
    return referent->QueryInterface(iid, result);
  }

  void Clear() { mReferent.store(nullptr, std::memory_order_release); }

 private:
  ~Proxy() override = default;

  std::atomic<nsISupports*> mReferent;  // the owner, not owned; null once it is going
};

NS_IMPL_ISUPPORTS(nsSupportsWeakReference::Proxy, nsIWeakReference)

nsresult nsSupportsWeakReference::GetWeakReference(nsIWeakReference** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (mGoing.load(std::memory_order_acquire)) return NS_ERROR_NOT_AVAILABLE;
  Proxy* proxy = mProxy.load(std::memory_order_acquire);
  if (!proxy) {
    // Through our own nsISupports base: QueryInterface is the owner's.
    Proxy* fresh = new (std::nothrow) Proxy(static_cast<nsISupports*>(this));
    if (!fresh) return NS_ERROR_OUT_OF_MEMORY;
    fresh->AddRef();  // the owner's reference
    if (mProxy.compare_exchange_strong(proxy, fresh, std::memory_order_acq_rel)) {
      proxy = fresh;
    } else {
      // Another thread made one first; `proxy` now holds it.
      fresh->Clear();
      fresh->Release();
    }
  }
  proxy->AddRef();
  *result = proxy;
  return NS_OK;
}

void nsSupportsWeakReference::ClearWeakReferences() {
  mGoing.store(true, std::memory_order_release);
  if (Proxy* proxy = mProxy.exchange(nullptr, std::memory_order_acq_rel)) {
    proxy->Clear();
    proxy->Release();
  }
}
