#ifndef NS_PROXY_OBJECT_H
#define NS_PROXY_OBJECT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "platform/threads/nsIEventTarget.h"
#include "platform/threads/nsIProxyObjectManager.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The machinery behind nsIProxyObjectManager. A proxy class exists per
// interface: it implements the interface and turns each method into a call
// on the real object, made by the proxy's mode (see nsIProxyObjectManager.h).
// Adding one for an interface nsIFoo takes a class and a registration:
//
//   class nsFooProxy final : public nsProxyObject<nsIFoo> {
//    public:
//     using nsProxyObject::nsProxyObject;
//     // Inputs are captured by value: texts as std::string, objects as nsCOMPtr.
//     nsresult SetName(const char* name) override {
//       return Call([name = std::string(name)](nsIFoo* real) {
//         return real->SetName(name.c_str());
//       });
//     }
//     // Out arguments: synchronous proxies only; the caller waits, so
//     // references are fine.
//     nsresult GetName(nsACString& name) override {
//       return CallSync([&name](nsIFoo* real) { return real->GetName(name); });
//     }
//   };
//   static const nsProxyClassRegistration sFooProxy(NS_GET_IID(nsIFoo),
//                                                   NS_ProxyBuilder<nsFooProxy>);
//
// A registration made in a component library is removed when the library
// is unloaded (the static object's destructor).

// Makes a proxy of `object` for its interface: *result gets a new reference.
// NS_NOINTERFACE when the object does not implement the interface.
using nsProxyBuilderFunc = nsresult (*)(nsIEventTarget* target, std::int32_t flags,
                                        nsISupports* object, void** result);

// Registers (or replaces) the proxy class of `iid`. Any thread.
void NS_RegisterProxyClass(const nsIID& iid, nsProxyBuilderFunc builder);
// Forgets it, if `builder` is still the one registered.
void NS_UnregisterProxyClass(const nsIID& iid, nsProxyBuilderFunc builder);
// The registered builder, or null.
nsProxyBuilderFunc NS_FindProxyClass(const nsIID& iid);

// The proxy of `object` as `iid` for `target` (what GetProxyForObject does).
nsresult NS_GetProxyForObject(nsIEventTarget* target, const nsIID& iid, nsISupports* object,
                              std::int32_t flags, void** result);

class nsProxyClassRegistration {
 public:
  nsProxyClassRegistration(const nsIID& iid, nsProxyBuilderFunc builder)
      : mIID(iid), mBuilder(builder) {
    NS_RegisterProxyClass(iid, builder);
  }
  ~nsProxyClassRegistration() { NS_UnregisterProxyClass(mIID, mBuilder); }
  nsProxyClassRegistration(const nsProxyClassRegistration&) = delete;
  nsProxyClassRegistration& operator=(const nsProxyClassRegistration&) = delete;

 private:
  nsIID mIID;
  nsProxyBuilderFunc mBuilder;
};

// What every proxy shares: the target, the mode, and the way a call is made.
class nsProxyObjectBase {
 public:
  nsProxyObjectBase(nsIEventTarget* target, std::int32_t flags) : mTarget(target), mFlags(flags) {}
  nsProxyObjectBase(const nsProxyObjectBase&) = delete;
  nsProxyObjectBase& operator=(const nsProxyObjectBase&) = delete;

  bool IsAsync() const { return (mFlags & PROXY_ASYNC) != 0; }
  nsIEventTarget* Target() const { return mTarget; }

 protected:
  ~nsProxyObjectBase() = default;

  // Makes the call by the proxy's mode: asynchronous: posted, NS_OK or the
  // failure to post; synchronous on the target's thread: called here;
  // synchronous elsewhere: posted, waited for, its result (or the failure
  // to post). `call` must own everything it refers to when the mode is
  // asynchronous.
  nsresult Invoke(std::function<nsresult()> call) const;
  // Same, for calls with out arguments: refused (NS_ERROR_UNEXPECTED) in
  // asynchronous mode.
  nsresult InvokeSync(const std::function<nsresult()>& call) const;
  // Drops the reference to `object` on the target's thread.
  void ReleaseOnTarget(nsISupports* object) const;

  nsCOMPtr<nsIEventTarget> mTarget;  // where calls run
  std::int32_t mFlags;               // PROXY_ mode bits
};

// The base of the proxy of one interface: reference counting, the query
// table (the interface and nsISupports, nothing else) and the held object.
template <typename Iface>
class nsProxyObject : public Iface, public nsProxyObjectBase {
 public:
  using Interface = Iface;

  nsProxyObject(nsIEventTarget* target, std::int32_t flags, Iface* real)
      : nsProxyObjectBase(target, flags), mReal(real) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return NS_TableQueryInterface<nsProxyObject, Iface>(this, iid, result);
  }
  nsrefcnt AddRef() override { return ++mRefCnt; }
  nsrefcnt Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt.store(1);
      delete this;
    }
    return count;
  }

  // The object the calls go to (borrowed).
  Iface* Real() const { return mReal; }

 protected:
  virtual ~nsProxyObject() { ReleaseOnTarget(mReal.forget()); }

  // `f(Iface* real) -> nsresult`, copied into the posted call.
  template <typename F>
  nsresult Call(F&& f) {
    return Invoke([real = mReal, f = std::forward<F>(f)]() mutable { return f(real.get()); });
  }
  template <typename F>
  nsresult CallSync(F&& f) {
    Iface* real = mReal;
    return InvokeSync([real, &f]() { return f(real); });
  }

 private:
  std::atomic<nsrefcnt> mRefCnt{0};  // owning references held
  nsCOMPtr<Iface> mReal;             // the object behind the proxy
};

// The builder of a proxy class, for registration.
template <typename Proxy>
nsresult NS_ProxyBuilder(nsIEventTarget* target, std::int32_t flags, nsISupports* object,
                         void** result) {
  using Iface = typename Proxy::Interface;
  nsCOMPtr<Iface> real;
  nsresult rv = object->QueryInterface(NS_GET_IID(Iface), getter_AddRefs(real));
  if (NS_FAILED(rv)) return NS_NOINTERFACE;
  nsCOMPtr<Proxy> proxy = new (std::nothrow) Proxy(target, flags, real);
  if (!proxy) return NS_ERROR_OUT_OF_MEMORY;
  return proxy->QueryInterface(NS_GET_IID(Iface), result);
}

#endif
