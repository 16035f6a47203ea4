#ifndef NS_ISUPPORTS_IMPL_H
#define NS_ISUPPORTS_IMPL_H

#include <atomic>

#include "platform/xpcom/nsISupports.h"

// Query table over the interfaces a class lists. nsISupports is answered
// through the first interface, so every query for it gives the same pointer
// (the object's identity).
template <typename Self, typename First, typename... Rest>
nsresult NS_TableQueryInterface(Self* self, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  void* found = nullptr;
  auto probe = [&]<typename Iface>() {
    if (!found && iid.Equals(NS_GET_IID(Iface))) found = static_cast<Iface*>(self);
  };
  probe.template operator()<First>();
  (probe.template operator()<Rest>(), ...);
  if (!found && iid.Equals(NS_GET_IID(nsISupports))) {
    found = static_cast<nsISupports*>(static_cast<First*>(self));
  }
  if (!found) {
    *result = nullptr;
    return NS_NOINTERFACE;
  }
  self->AddRef();
  *result = found;
  return NS_OK;
}

// In the class body: the three nsISupports operations and the atomic count.
#define NS_DECL_ISUPPORTS                                                  \
 public:                                                                   \
  nsresult QueryInterface(const nsIID& iid, void** result) override;      \
  nsrefcnt AddRef() override;                                              \
  nsrefcnt Release() override;                                             \
                                                                           \
 protected:                                                                \
  std::atomic<nsrefcnt> mRefCnt{0}; /* owning references held */          \
                                                                           \
 public:

#define NS_IMPL_ADDREF(Class) \
  nsrefcnt Class::AddRef() { return ++mRefCnt; }

// The count is set back to 1 while the destructor runs, so a destructor that
// hands `this` around (and takes a reference) cannot destroy it twice.
#define NS_IMPL_RELEASE(Class)   \
  nsrefcnt Class::Release() {    \
    nsrefcnt count = --mRefCnt;  \
    if (count == 0) {            \
      mRefCnt.store(1);          \
      delete this;               \
    }                            \
    return count;                \
  }

#define NS_IMPL_QUERY_INTERFACE(Class, ...)                             \
  nsresult Class::QueryInterface(const nsIID& iid, void** result) {     \
    return NS_TableQueryInterface<Class, __VA_ARGS__>(this, iid, result); \
  }

// NS_IMPL_ISUPPORTS(Class, nsIFoo, nsIBar): reference counting and a query
// table answering nsIFoo, nsIBar and nsISupports.
#define NS_IMPL_ISUPPORTS(Class, ...) \
  NS_IMPL_ADDREF(Class)               \
  NS_IMPL_RELEASE(Class)              \
  NS_IMPL_QUERY_INTERFACE(Class, __VA_ARGS__)

#endif
