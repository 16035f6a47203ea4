// The built-in classes of the threads subsystem.

#include "platform/components/nsBuiltinComponents.h"
#include "platform/threads/nsEventQueueService.h"
#include "platform/threads/nsITimer.h"
#include "platform/threads/nsProxyObjectManager.h"
#include "platform/threads/nsTimerImpl.h"

namespace {

// Named constants give the registrations below typed nsCID objects made from the CID macros.
constexpr nsCID kTimerCID = NS_TIMER_CID;
constexpr nsCID kEventQueueServiceCID = NS_EVENTQUEUESERVICE_CID;
constexpr nsCID kProxyObjectManagerCID = NS_PROXYEVENT_MANAGER_CID;

// Each registration ties a class name, a CID and a contract ID to a constructor function. Only the
// function is passed, so no timer, service or manager is created here.
const nsBuiltinComponentRegistration sTimer{"nsTimerImpl", kTimerCID, NS_TIMER_CONTRACTID,
                                            nsTimerConstructor};
const nsBuiltinComponentRegistration sEventQueueService{
    "nsEventQueueService", kEventQueueServiceCID, NS_EVENTQUEUESERVICE_CONTRACTID,
    nsEventQueueServiceConstructor};
const nsBuiltinComponentRegistration sProxyObjectManager{
    "nsProxyObjectManager", kProxyObjectManagerCID, NS_XPCOMPROXY_CONTRACTID,
    nsProxyObjectManagerConstructor};

}  // namespace
