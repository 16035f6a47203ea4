/*
 * Keeps a process-wide table from interface ID to the function that builds its proxy, and carries
 * calls to a target thread. NS_GetProxyForObject checks its arguments, looks up the builder and
 * lets it make the proxy, so a builder must be registered first; nsProxyObjectManager offers the
 * same path as a component. The nsProxyObjectBase methods run a call in place, post it, or post it
 * and wait.
 */
#include "platform/threads/nsProxyObjectManager.h"

#include <mutex>
#include <unordered_map>

#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsProxyObject.h"
#include "platform/threads/nsThreadUtils.h"

namespace {

struct ProxyTable {
  std::mutex mMutex;
  std::unordered_map<nsIID, nsProxyBuilderFunc, nsIDHash> mBuilders;  // by interface
};

ProxyTable& Table() {
  // Never destroyed: registrations of unloading libraries remove themselves
  // during static destruction, which must find the table still there.
  static ProxyTable* sTable = new ProxyTable();
  return *sTable;
}

}  // namespace

void NS_RegisterProxyClass(const nsIID& iid, nsProxyBuilderFunc builder) {
  ProxyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mMutex);
  // A null builder removes the entry whoever registered it; a second builder for the same
  // interface replaces the first.
  if (builder) {
    table.mBuilders[iid] = builder;
  } else {
    table.mBuilders.erase(iid);
  }
}

void NS_UnregisterProxyClass(const nsIID& iid, nsProxyBuilderFunc builder) {
  ProxyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mMutex);
  auto found = table.mBuilders.find(iid);
  // If builder A was replaced by B, a late unregistration of A finds B here and leaves it in
  // place.
  if (found != table.mBuilders.end() && found->second == builder) table.mBuilders.erase(found);
}

nsProxyBuilderFunc NS_FindProxyClass(const nsIID& iid) {
  ProxyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mMutex);
  auto found = table.mBuilders.find(iid);
  return found == table.mBuilders.end() ? nullptr : found->second;
}

nsresult NS_GetProxyForObject(nsIEventTarget* target, const nsIID& iid, nsISupports* object,
                              std::int32_t flags, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!target || !object) return NS_ERROR_NULL_POINTER;
  const std::int32_t mode = flags & (PROXY_SYNC | PROXY_ASYNC);
  // Exactly one of sync and async must be set; with both or neither, mode equals neither constant
  // and the call is refused.
  if ((flags & ~(PROXY_SYNC | PROXY_ASYNC | PROXY_ALWAYS)) != 0 ||
      (mode != PROXY_SYNC && mode != PROXY_ASYNC)) {
    return NS_ERROR_INVALID_ARG;
  }
  // The look-up has released the table's mutex before the builder runs, so a builder may use the
  // table itself without deadlock.
  nsProxyBuilderFunc builder = NS_FindProxyClass(iid);
  if (!builder) return NS_ERROR_NOT_IMPLEMENTED;
  return builder(target, flags, object, result);
}

nsresult nsProxyObjectBase::Invoke(std::function<nsresult()> call) const {
  if (IsAsync()) {
    // The event owns the moved call because this method may return before it runs. The call's own
    // result is dropped; the caller learns only whether posting worked.
    nsCOMPtr<nsIRunnable> event = NS_NewRunnableFunction([call = std::move(call)] { call(); });
    if (!event) return NS_ERROR_OUT_OF_MEMORY;
    return mTarget->Dispatch(event, nsIEventTarget::DISPATCH_NORMAL);
  }
  return InvokeSync(call);
}

nsresult nsProxyObjectBase::InvokeSync(const std::function<nsresult()>& call) const {
  if (IsAsync()) return NS_ERROR_UNEXPECTED;
  bool here = false;
  if (NS_SUCCEEDED(mTarget->IsOnCurrentThread(&here)) && here) return call();
  nsresult result = NS_ERROR_UNEXPECTED;
  // Capturing by reference relies on the synchronous dispatch not returning while the event can
  // still run. A dispatch failure wins over result, which stays NS_ERROR_UNEXPECTED if the call
  // never ran.
  nsCOMPtr<nsIRunnable> event = NS_NewRunnableFunction([&call, &result] { result = call(); });
  if (!event) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = mTarget->Dispatch(event, nsIEventTarget::DISPATCH_SYNC);
  return NS_FAILED(rv) ? rv : result;
}

void nsProxyObjectBase::ReleaseOnTarget(nsISupports* object) const {
  if (!object) return;
  bool here = false;
  if (NS_SUCCEEDED(mTarget->IsOnCurrentThread(&here)) && here) {
    object->Release();
    return;
  }
  nsCOMPtr<nsISupports> held;
  held.adopt(object);
  nsCOMPtr<nsIRunnable> release = NS_NewRunnableFunction([held]() mutable { held = nullptr; });
  // Dropped before posting, so that this thread cannot be left doing the final release after the
  // target has run the event.
  held = nullptr;
  if (release) mTarget->Dispatch(release, nsIEventTarget::DISPATCH_NORMAL);
}

NS_IMPL_ISUPPORTS(nsProxyObjectManager, nsIProxyObjectManager)

nsresult nsProxyObjectManager::GetProxyForObject(nsIEventQueue* target, const nsIID& iid,
                                                 nsISupports* object, std::int32_t flags,
                                                 void** result) {
  return NS_GetProxyForObject(target, iid, object, flags, result);
}

nsresult nsProxyObjectManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsProxyObjectManager> manager = new (std::nothrow) nsProxyObjectManager();
  if (!manager) return NS_ERROR_OUT_OF_MEMORY;
  return manager->QueryInterface(iid, result);
}
