/*
 * Declares the component that gives out proxies through nsIProxyObjectManager, and the constructor
 * function its registration uses.
 */
#ifndef NS_PROXY_OBJECT_MANAGER_H
#define NS_PROXY_OBJECT_MANAGER_H

#include "platform/threads/nsIProxyObjectManager.h"
#include "platform/xpcom/nsISupportsImpl.h"

// "@mozilla.org/xpcomproxy;1": hands out the proxies registered in the
// proxy-class table (nsProxyObject.h).
class nsProxyObjectManager final : public nsIProxyObjectManager {
 public:
  NS_DECL_ISUPPORTS
  nsProxyObjectManager() = default;
  nsresult GetProxyForObject(nsIEventQueue* target, const nsIID& iid, nsISupports* object,
                             std::int32_t flags, void** result) override;

 private:
  // Private, so that outside code cannot delete the object or put it on the stack; its life ends
  // through Release.
  ~nsProxyObjectManager() override = default;
};

nsresult nsProxyObjectManagerConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
