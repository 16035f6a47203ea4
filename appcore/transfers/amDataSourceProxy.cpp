// The proxy class of nsIRDFDataSource, through which the transfer store
// writes progress from whatever thread reports it.

#include "appcore/transfers/amDataSourceProxy.h"

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/rdf/nsIRDFNode.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsProxyObject.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// Calls without out arguments are copied (Call) so the proxy also works in
// asynchronous mode; the others wait for their result (CallSync).
class amDataSourceProxy final : public nsProxyObject<nsIRDFDataSource> {
 public:
  using nsProxyObject::nsProxyObject;

  nsresult GetURI(char** uri) override {
    return CallSync([uri](nsIRDFDataSource* real) { return real->GetURI(uri); });
  }
  nsresult GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                     nsIRDFResource** source) override {
    // The captures are raw pointers without references. That holds only because CallSync returns
    // after the real call has finished: until then the caller's arguments stay alive and its out
    // slot stays valid. Moved to Call, the lambda could run after the caller's stack frame is
    // gone.
    return CallSync([=](nsIRDFDataSource* real) {
      return real->GetSource(property, target, truth, source);
    });
  }
  nsresult GetSources(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                      nsISimpleEnumerator** sources) override {
    // The enumerator handed back is the real data source's own; no proxy is put around it here.
    // Calls on it therefore run on whichever thread makes them, not on the queue's thread. The
    // same goes for the other methods that return an enumerator.
    return CallSync([=](nsIRDFDataSource* real) {
      return real->GetSources(property, target, truth, sources);
    });
  }
  nsresult GetTarget(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                     nsIRDFNode** target) override {
    return CallSync([=](nsIRDFDataSource* real) {
      return real->GetTarget(source, property, truth, target);
    });
  }
  nsresult GetTargets(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                      nsISimpleEnumerator** targets) override {
    return CallSync([=](nsIRDFDataSource* real) {
      return real->GetTargets(source, property, truth, targets);
    });
  }
  nsresult Assert(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                  bool truth) override {
    // Each interface argument is captured in an nsCOMPtr, which holds a reference until the queued
    // call has run and been destroyed. In asynchronous mode the caller may return and release its
    // own references before that, and a raw pointer would then dangle.
    return Call([source = nsCOMPtr<nsIRDFResource>(source),
                 property = nsCOMPtr<nsIRDFResource>(property),
                 target = nsCOMPtr<nsIRDFNode>(target), truth](nsIRDFDataSource* real) {
      return real->Assert(source, property, target, truth);
    });
  }
  nsresult Unassert(nsIRDFResource* source, nsIRDFResource* property,
                    nsIRDFNode* target) override {
    return Call([source = nsCOMPtr<nsIRDFResource>(source),
                 property = nsCOMPtr<nsIRDFResource>(property),
                 target = nsCOMPtr<nsIRDFNode>(target)](nsIRDFDataSource* real) {
      return real->Unassert(source, property, target);
    });
  }
  nsresult Change(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* oldTarget,
                  nsIRDFNode* newTarget) override {
    // Old and new value travel in one queued call. Split into an Unassert and an Assert, other
    // events on the target thread could run in between and see the property without a value.
    return Call([source = nsCOMPtr<nsIRDFResource>(source),
                 property = nsCOMPtr<nsIRDFResource>(property),
                 oldTarget = nsCOMPtr<nsIRDFNode>(oldTarget),
                 newTarget = nsCOMPtr<nsIRDFNode>(newTarget)](nsIRDFDataSource* real) {
      return real->Change(source, property, oldTarget, newTarget);
    });
  }
  nsresult Move(nsIRDFResource* oldSource, nsIRDFResource* newSource, nsIRDFResource* property,
                nsIRDFNode* target) override {
    return Call([oldSource = nsCOMPtr<nsIRDFResource>(oldSource),
                 newSource = nsCOMPtr<nsIRDFResource>(newSource),
                 property = nsCOMPtr<nsIRDFResource>(property),
                 target = nsCOMPtr<nsIRDFNode>(target)](nsIRDFDataSource* real) {
      return real->Move(oldSource, newSource, property, target);
    });
  }
  nsresult HasAssertion(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                        bool truth, bool* result) override {
    return CallSync([=](nsIRDFDataSource* real) {
      return real->HasAssertion(source, property, target, truth, result);
    });
  }
  nsresult AddObserver(nsIRDFObserver* observer) override {
    // The captured reference covers only the time until the call has run; after that the
    // observer's lifetime is a matter between it and the real data source. The observer is
    // registered unwrapped, so it is notified directly, on the thread where the real data source
    // runs the change.
    return Call([observer = nsCOMPtr<nsIRDFObserver>(observer)](nsIRDFDataSource* real) {
      return real->AddObserver(observer);
    });
  }
  nsresult RemoveObserver(nsIRDFObserver* observer) override {
    // The reference keeps the observer alive until the removal has run, even if the caller drops
    // its last one right after an asynchronous call. The pointer passed on is the caller's own, so
    // it can match the one AddObserver registered.
    return Call([observer = nsCOMPtr<nsIRDFObserver>(observer)](nsIRDFDataSource* real) {
      return real->RemoveObserver(observer);
    });
  }
  nsresult ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) override {
    return CallSync([=](nsIRDFDataSource* real) { return real->ArcLabelsIn(node, labels); });
  }
  nsresult ArcLabelsOut(nsIRDFResource* source, nsISimpleEnumerator** labels) override {
    return CallSync([=](nsIRDFDataSource* real) { return real->ArcLabelsOut(source, labels); });
  }
  nsresult GetAllResources(nsISimpleEnumerator** resources) override {
    return CallSync([=](nsIRDFDataSource* real) { return real->GetAllResources(resources); });
  }
  nsresult GetAllCmds(nsIRDFResource* source, nsISimpleEnumerator** commands) override {
    return CallSync([=](nsIRDFDataSource* real) { return real->GetAllCmds(source, commands); });
  }
  nsresult IsCommandEnabled(nsISupportsArray* sources, nsIRDFResource* command,
                            nsISupportsArray* arguments, bool* result) override {
    return CallSync([=](nsIRDFDataSource* real) {
      return real->IsCommandEnabled(sources, command, arguments, result);
    });
  }
  nsresult DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                     nsISupportsArray* arguments) override {
    // Only references to the arrays are taken, not copies of their contents. After an asynchronous
    // call the caller must leave both arrays unchanged until the command has run, or the command
    // sees the changed contents.
    return Call([sources = nsCOMPtr<nsISupportsArray>(sources),
                 command = nsCOMPtr<nsIRDFResource>(command),
                 arguments = nsCOMPtr<nsISupportsArray>(arguments)](nsIRDFDataSource* real) {
      return real->DoCommand(sources, command, arguments);
    });
  }
  nsresult hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) override {
    return CallSync([=](nsIRDFDataSource* real) { return real->hasArcIn(node, arc, result); });
  }
  nsresult hasArcOut(nsIRDFResource* source, nsIRDFResource* arc, bool* result) override {
    return CallSync(
        [=](nsIRDFDataSource* real) { return real->hasArcOut(source, arc, result); });
  }
  // Nothing needs capturing. Begin, the writes and the end go through the same queue, so calls
  // from one thread keep their order. The batch is opened on the shared real data source, so
  // writes arriving from other threads meanwhile fall into it too.
  nsresult beginUpdateBatch() override {
    return Call([](nsIRDFDataSource* real) { return real->beginUpdateBatch(); });
  }
  nsresult endUpdateBatch() override {
    return Call([](nsIRDFDataSource* real) { return real->endUpdateBatch(); });
  }
};

// Nothing uses this object by name; it exists for its constructor, which ties the interface's IID
// to the builder of the proxy class. Standing in the same source file as amNewDataSourceWriter, it
// is linked in along with that function and initialized before the function is first used, so the
// lookup by IID there can find the class.
const nsProxyClassRegistration sDataSourceProxy(NS_GET_IID(nsIRDFDataSource),
                                                NS_ProxyBuilder<amDataSourceProxy>);

}  // namespace

nsresult amNewDataSourceWriter(nsIRDFDataSource* dataSource, nsIRDFDataSource** writer) {
  if (!dataSource || !writer) return NS_ERROR_NULL_POINTER;
  *writer = nullptr;
  nsresult rv = NS_OK;
  // The service getter's result is checked twice, by code and by pointer, so a success code with a
  // null service still ends in NS_ERROR_FAILURE. *writer is already null by then.
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!queues) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIEventQueue> uiQueue;
  rv = queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(uiQueue));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_XPCOMPROXY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!proxies) return NS_ERROR_FAILURE;
  // PROXY_SYNC makes the copied calls wait as well, so a writer's caller gets the real result of
  // an Assert or Change. PROXY_ALWAYS matters when this runs on the UI thread: without it the
  // manager could hand back the data source itself, and a writer then passed to another thread
  // would write there directly. The IID must name the type behind writer, because the cast to
  // void** removes any check by the compiler.
  return proxies->GetProxyForObject(uiQueue, NS_GET_IID(nsIRDFDataSource), dataSource,
                                    PROXY_SYNC | PROXY_ALWAYS,
                                    reinterpret_cast<void**>(writer));
}
