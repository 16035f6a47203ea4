#ifndef NS_IPROXY_OBJECT_MANAGER_H
#define NS_IPROXY_OBJECT_MANAGER_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIEventQueue;

#define NS_XPCOMPROXY_CONTRACTID "@mozilla.org/xpcomproxy;1"
// {334e1252-f60d-461b-969b-321094904129}
#define NS_PROXYEVENT_MANAGER_CID \
  { 0x334e1252, 0xf60d, 0x461b, { 0x96, 0x9b, 0x32, 0x10, 0x94, 0x90, 0x41, 0x29 } }

// Proxy modes: exactly one of PROXY_SYNC or PROXY_ASYNC, optionally with
// PROXY_ALWAYS.
//   PROXY_SYNC: the caller waits for the call's result. A call made on the
//     target's thread goes straight through to the object; one made on
//     another thread is posted and the caller blocks until it has run.
//   PROXY_ASYNC: every call is posted to the target and the proxy answers NS_OK
//     (or the failure to post) at once; the object is never called inside the
//     caller, even on the target's own thread. Arguments are copied (texts)
//     or held (objects) until the call has run. Methods with out arguments
//     cannot be called asynchronously: NS_ERROR_UNEXPECTED.
//   PROXY_ALWAYS: a proxy object is made in every case (this runtime always
//     makes one, so the flag changes nothing, and is accepted for callers that
//     pass it).
constexpr std::int32_t PROXY_SYNC = 1;
constexpr std::int32_t PROXY_ASYNC = 2;
constexpr std::int32_t PROXY_ALWAYS = 4;

// Makes objects that carry calls over to an event queue's thread.
// Proxies exist per interface (see nsProxyObject.h for making one); the
// platform provides them for nsIObserver and nsIObserverService.
class nsIProxyObjectManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROXYOBJECTMANAGER_IID)
  // *result receives a new reference to a proxy of `object` as `iid`, which
  // runs the calls on `target`'s thread. The proxy holds `object` and
  // releases it on that thread. May be called from any thread.
  //   NS_ERROR_NULL_POINTER: null target, object or result;
  //   NS_ERROR_INVALID_ARG: `flags` not one of the modes above;
  //   NS_NOINTERFACE: `object` does not implement `iid`;
  //   NS_ERROR_NOT_IMPLEMENTED: no proxy class exists for `iid`.
  virtual nsresult GetProxyForObject(nsIEventQueue* target, const nsIID& iid, nsISupports* object,
                                     std::int32_t flags, void** result) = 0;
};

#endif
