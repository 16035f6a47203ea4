/*
 * Keeps an ordered list of observers per topic string and calls them in the order they registered
 * when that topic is notified. Adding and removing edit the table of lists, while a notification
 * walks a copy of one list. The copy shares its Registration objects with the table, so clearing a
 * Registration's pointer is how a removal reaches a walk already under way. Live instances also
 * enter themselves in a static list, through which NS_ShutdownObserverService empties them.
 */
#include "platform/services/nsObserverService.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsPlatform.h"
#include "platform/components/nsArrayEnumerator.h"

NS_IMPL_ISUPPORTS(nsObserverService, nsIObserverService)

namespace {
// Every live instance (normally the one service), for
// NS_ShutdownObserverService; main thread only.
std::vector<nsObserverService*>& LiveInstances() {
  static std::vector<nsObserverService*> instances;
  return instances;
}
}  // namespace

nsObserverService::nsObserverService() { LiveInstances().push_back(this); }

// The instance list holds plain pointers and keeps nothing alive, so an instance has to take
// itself out here or shutdown would reach a destroyed object.
nsObserverService::~nsObserverService() {
  auto& instances = LiveInstances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

// The third argument is ignored: the registration holds a strong reference until RemoveObserver or
// Shutdown drops it.
nsresult nsObserverService::AddObserver(nsIObserver* observer, const char* topic,
                                        bool /*ownsWeak*/) {
  if (!observer || !topic) return NS_ERROR_INVALID_ARG;
  if (!NS_IsMainThread()) return NS_ERROR_UNEXPECTED;
  if (mShutDown) return NS_ERROR_NOT_AVAILABLE;
  RegistrationList& list = mTopics[topic];
  // Adding the same pointer twice for a topic succeeds without a second entry, so one
  // RemoveObserver undoes both calls.
  for (const auto& registration : list) {
    if (registration->mObserver.get() == observer) return NS_OK;
  }
  auto registration = std::make_shared<Registration>();
  registration->mObserver = observer;
  list.push_back(std::move(registration));
  return NS_OK;
}

nsresult nsObserverService::RemoveObserver(nsIObserver* observer, const char* topic) {
  if (!observer || !topic) return NS_ERROR_INVALID_ARG;
  if (!NS_IsMainThread()) return NS_ERROR_UNEXPECTED;
  auto found = mTopics.find(std::string_view(topic));
  if (found == mTopics.end()) return NS_ERROR_FAILURE;
  RegistrationList& list = found->second;
  auto it = std::find_if(list.begin(), list.end(), [observer](const auto& registration) {
    return registration->mObserver.get() == observer;
  });
  if (it == list.end()) return NS_ERROR_FAILURE;
  // Keep the observer alive until the map is consistent again: its release
  // may run code that comes back to this service.
  nsCOMPtr<nsIObserver> dropped = std::move((*it)->mObserver);
  // The move above left the shared Registration null, which a walk in progress checks. `list`
  // refers into the map entry and must not be used once that entry is erased.
  list.erase(it);
  if (list.empty()) mTopics.erase(found);
  return NS_OK;
}

nsresult nsObserverService::NotifyObservers(nsISupports* subject, const char* topic,
                                            const char16_t* data) {
  if (!topic) return NS_ERROR_INVALID_ARG;
  if (!NS_IsMainThread()) return NS_ERROR_UNEXPECTED;
  auto found = mTopics.find(std::string_view(topic));
  if (found == mTopics.end()) return NS_OK;
  // Observers may change the list while they are called; walk a copy and
  // skip the registrations removed meanwhile.
  RegistrationList snapshot = found->second;
  // Example with A, B and C registered: if A removes B while being called, B's entry is null here
  // and C comes next. An observer that A adds is not in the copy and first hears the next
  // notification.
  for (const auto& registration : snapshot) {
    // This reference keeps the observer alive through its own call, during which it may remove
    // itself. The result of Observe is dropped, so a failure does not stop the others.
    nsCOMPtr<nsIObserver> observer = registration->mObserver;
    if (observer) observer->Observe(subject, topic, data);
  }
  return NS_OK;
}

nsresult nsObserverService::EnumerateObservers(const char* topic, nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!topic) return NS_ERROR_INVALID_ARG;
  if (!NS_IsMainThread()) return NS_ERROR_UNEXPECTED;
  std::vector<nsCOMPtr<nsISupports>> observers;
  auto found = mTopics.find(std::string_view(topic));
  if (found != mTopics.end()) {
    for (const auto& registration : found->second) {
      observers.emplace_back(registration->mObserver.get());
    }
  }
  return NS_NewArrayEnumerator(std::move(observers), result);
}

void nsObserverService::Shutdown() {
  mShutDown = true;
  // Take the table out first: observers released here may call back.
  auto topics = std::move(mTopics);
  // A moved-from map is valid but its contents are unspecified; clearing makes it surely empty.
  mTopics.clear();
  for (auto& [topic, list] : topics) {
    // Nulling the pointer, not just dropping the list, also stops a notification that is still
    // walking its copy.
    for (auto& registration : list) registration->mObserver = nullptr;
  }
}

void NS_ShutdownObserverService() {
  // Hold them all first: shutting one down may release another.
  std::vector<nsCOMPtr<nsIObserverService>> services(LiveInstances().begin(),
                                                     LiveInstances().end());
  for (auto& service : services) static_cast<nsObserverService*>(service.get())->Shutdown();
}

nsresult nsObserverServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsObserverService> service = new (std::nothrow) nsObserverService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  return service->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sObserverServiceRegistration{
    "nsObserverService", NS_OBSERVERSERVICE_CID, NS_OBSERVERSERVICE_CONTRACTID,
    nsObserverServiceConstructor};
