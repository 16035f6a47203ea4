// The proxy class of amITransferProgressListener, through which the live
// transfers' progress reaches the user interface's listener.

#include "appcore/transfers/amTransferListenerProxy.h"

#include <optional>
#include <string>

#include "appcore/transfers/amITransfer.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIRequest.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIWebProgress.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsProxyObject.h"

namespace {

// Every argument is held or copied: the calls are posted.
class amTransferListenerProxy final : public nsProxyObject<amITransferProgressListener> {
 public:
  using nsProxyObject::nsProxyObject;

  // Call receives a lambda that repeats this call on the real listener. Because the call is
  // posted, the result returned here cannot carry what the listener itself answers.
  nsresult OnStateChange(nsIWebProgress* webProgress, nsIRequest* request, PRUint32 stateFlags,
                         nsresult status, amITransfer* transfer) override {
    return Call([webProgress = nsCOMPtr<nsIWebProgress>(webProgress),
                 request = nsCOMPtr<nsIRequest>(request), stateFlags, status,
                 transfer = nsCOMPtr<amITransfer>(transfer)](amITransferProgressListener* real) {
      return real->OnStateChange(webProgress, request, stateFlags, status, transfer);
    });
  }
  // The four counts are captured by value, so each posted call reports the numbers of its own
  // moment: calls made at 100 and then 200 bytes arrive as 100 and 200. The transfer is held by
  // reference and may already be further on when the listener reads it.
  nsresult OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                            PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                            PRInt64 curTotalProgress, PRInt64 maxTotalProgress,
                            amITransfer* transfer) override {
    return Call([webProgress = nsCOMPtr<nsIWebProgress>(webProgress),
                 request = nsCOMPtr<nsIRequest>(request), curSelfProgress, maxSelfProgress,
                 curTotalProgress, maxTotalProgress,
                 transfer = nsCOMPtr<amITransfer>(transfer)](amITransferProgressListener* real) {
      return real->OnProgressChange(webProgress, request, curSelfProgress, maxSelfProgress,
                                    curTotalProgress, maxTotalProgress, transfer);
    });
  }
  nsresult OnStatusChange(nsIWebProgress* webProgress, nsIRequest* request, nsresult status,
                          const char16_t* message, amITransfer* transfer) override {
    // The caller's message pointer may be gone by the time the posted call runs, so the text is
    // copied. The optional keeps a null message apart from an empty one: null arrives as null, and
    // an empty message as a pointer to an empty string.
    std::optional<std::u16string> text;
    if (message) text.emplace(message);
    return Call([webProgress = nsCOMPtr<nsIWebProgress>(webProgress),
                 request = nsCOMPtr<nsIRequest>(request), status, text = std::move(text),
                 transfer = nsCOMPtr<amITransfer>(transfer)](amITransferProgressListener* real) {
      // The text belongs to the lambda, so the pointer is good for the length of this call. A
      // listener that wants the message later must copy it.
      return real->OnStatusChange(webProgress, request, status, text ? text->c_str() : nullptr,
                                  transfer);
    });
  }
  nsresult OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request, nsIURI* location,
                            amITransfer* transfer) override {
    // The location is shared, not cloned: the listener gets the same URI object the caller passed.
    return Call([webProgress = nsCOMPtr<nsIWebProgress>(webProgress),
                 request = nsCOMPtr<nsIRequest>(request), location = nsCOMPtr<nsIURI>(location),
                 transfer = nsCOMPtr<amITransfer>(transfer)](amITransferProgressListener* real) {
      return real->OnLocationChange(webProgress, request, location, transfer);
    });
  }
  nsresult OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request, PRUint32 state,
                            amITransfer* transfer) override {
    return Call([webProgress = nsCOMPtr<nsIWebProgress>(webProgress),
                 request = nsCOMPtr<nsIRequest>(request), state,
                 transfer = nsCOMPtr<amITransfer>(transfer)](amITransferProgressListener* real) {
      return real->OnSecurityChange(webProgress, request, state, transfer);
    });
  }
};

// Ties the interface ID to the builder of the class above during static initialisation. The
// request for a proxy below names the same interface ID, so the two must stay in step.
const nsProxyClassRegistration sTransferListenerProxy(
    NS_GET_IID(amITransferProgressListener), NS_ProxyBuilder<amTransferListenerProxy>);

}  // namespace

nsresult amNewTransferListenerProxy(amITransferProgressListener* listener,
                                    amITransferProgressListener** proxy) {
  // Both pointers are checked before *proxy is cleared, so after this line a failure leaves the
  // caller with null and not with a stale value.
  if (!listener || !proxy) return NS_ERROR_NULL_POINTER;
  *proxy = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!queues) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIEventQueue> queue;
  // The queue of the calling thread decides where the listener will run, so this must be called on
  // the thread that is to receive the progress calls.
  rv = queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_XPCOMPROXY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!proxies) return NS_ERROR_FAILURE;
  // PROXY_ASYNC posts a call without waiting for it. PROXY_ALWAYS does so even when the caller is
  // already on the listener's thread; without it, such a call would go straight through and run
  // the listener inside the transfer's own call.
  return proxies->GetProxyForObject(queue, NS_GET_IID(amITransferProgressListener), listener,
                                    PROXY_ASYNC | PROXY_ALWAYS,
                                    reinterpret_cast<void**>(proxy));
}
