/*
 * Listens to the observer service through one observer and passes each notification to the
 * listeners registered here. Open and Close subscribe and unsubscribe the same topic list, built
 * by Topics, and Deliver runs over the listeners in ticket order.
 */
#include "host/daemon/dovraneNotificationHub.h"

#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIObserverService.h"
#include "host/session/dovraneCallbacks.h"

namespace {

constexpr const char* kTransferWords[] = {
    "resolving", "restarting", "started",  "restarted", "transferring", "progresschange",
    "complete",  "failed",     "notfound", "canceled",  "interrupted",
};

// The tracker topic plus one per word, 12 in all; "started" becomes
// "urn:network:transfer:status:started".
std::vector<std::string> Topics() {
  std::vector<std::string> topics{kDovraneTrackerUpdatedTopic};
  for (const char* word : kTransferWords) {
    topics.push_back(std::string(kDovraneTransferTopicPrefix) + word);
  }
  return topics;
}

}  // namespace

DovraneNotificationHub::~DovraneNotificationHub() { Close(); }

// The array has no null at its end, so callers need the count, and `count` must not be null.
const char* const* DovraneNotificationHub::TransferWords(std::size_t* count) {
  *count = std::size(kTransferWords);
  return kTransferWords;
}

bool DovraneNotificationHub::Open() {
  if (mObserver) return true;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (!observers) return false;
  // The callback holds a bare `this`, so the observer has to be unregistered before the hub dies;
  // the destructor sees to that through Close.
  mObserver = DovraneNewObserver(
      [this](nsISupports* subject, const char* topic, const char16_t* data) {
        Deliver(topic, subject, data);
      });
  if (!mObserver) return false;
  for (const std::string& topic : Topics()) {
    observers->AddObserver(mObserver, topic.c_str(), false);
  }
  return true;
}

void DovraneNotificationHub::Close() {
  if (!mObserver) return;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) {
    for (const std::string& topic : Topics()) {
      observers->RemoveObserver(mObserver, topic.c_str());
    }
  }
  mObserver = nullptr;
  // Listeners do not survive a Close and must be added again after reopening.
  mListeners.clear();
}

int DovraneNotificationHub::Listen(Listener listener) {
  // Numbers are not reused, even across Close, so an old ticket cannot remove a newer listener.
  const int ticket = mNextTicket++;
  mListeners.emplace(ticket, std::move(listener));
  return ticket;
}

void DovraneNotificationHub::Unlisten(int ticket) { mListeners.erase(ticket); }

void DovraneNotificationHub::Deliver(const char* topic, nsISupports* subject,
                                     const char16_t* data) {
  if (!topic || !mObserver) return;
  // A listener may add or remove listeners (its own included): hand out to
  // the ones there now, skipping those removed on the way.
  std::vector<int> tickets;
  tickets.reserve(mListeners.size());
  for (const auto& [ticket, listener] : mListeners) tickets.push_back(ticket);
  const std::string name(topic);
  // Holds the subject until the last listener has run, even if one of them releases it.
  nsCOMPtr<nsISupports> keep(subject);
  for (int ticket : tickets) {
    // With tickets 1, 2 and 3, if listener 1 removes 2 and adds 4, only 3 is still called this
    // time. A Close from a listener ends the round the same way.
    auto found = mListeners.find(ticket);
    if (found == mListeners.end()) continue;
    Listener listener = found->second;  // a copy: the listener may remove itself
    listener(name, subject, data);
  }
}
