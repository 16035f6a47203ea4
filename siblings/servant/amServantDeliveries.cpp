#include "siblings/servant/amServantDeliveries.h"

#include <arpa/inet.h>

#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/files/amIFileService.h"
#include "platform/threads/nsClock.h"
#include "siblings/servant/amIServantDelivery.h"

namespace {

// One announcement's snapshot.
class amServantDelivery final : public amIServantDelivery {
 public:
  NS_DECL_ISUPPORTS

  amServantDelivery(PRUint32 state, amDeliveryJoin::Event&& event)
      : mState(state), mEvent(std::move(event)) {}

  nsresult GetState(PRUint32* state) override {
    if (!state) return NS_ERROR_NULL_POINTER;
    *state = mState;
    return NS_OK;
  }
  nsresult GetId(PRUint64* id) override {
    if (!id) return NS_ERROR_NULL_POINTER;
    *id = mEvent.mId;
    return NS_OK;
  }
  nsresult GetRecipient(nsACString& address) override {
    address = mEvent.mRecipient;
    return NS_OK;
  }
  nsresult GetSharedFile(amISharedFile** shared) override {
    if (!shared) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<amISharedFile>(mEvent.mShared).forget(shared);
    return NS_OK;
  }
  nsresult GetSize(PRInt64* size) override {
    if (!size) return NS_ERROR_NULL_POINTER;
    *size = static_cast<PRInt64>(mEvent.mSize);
    return NS_OK;
  }
  nsresult GetDelivered(PRInt64* bytes) override {
    if (!bytes) return NS_ERROR_NULL_POINTER;
    *bytes = static_cast<PRInt64>(mEvent.mDelivered);
    return NS_OK;
  }
  nsresult GetBegan(PRTime* began) override {
    if (!began) return NS_ERROR_NULL_POINTER;
    *began = mEvent.mBegan;
    return NS_OK;
  }
  nsresult GetElapsed(PRInt64* microseconds) override {
    if (!microseconds) return NS_ERROR_NULL_POINTER;
    *microseconds = std::chrono::duration_cast<std::chrono::microseconds>(mEvent.mElapsed).count();
    return NS_OK;
  }

 private:
  ~amServantDelivery() = default;

  const PRUint32 mState;
  const amDeliveryJoin::Event mEvent;
};

NS_IMPL_ISUPPORTS(amServantDelivery, amIServantDelivery)

PRUint32 StateOf(amDeliveryJoin::Kind kind) {
  switch (kind) {
    case amDeliveryJoin::Kind::kStarted: return amIServantDelivery::STATE_STARTED;
    case amDeliveryJoin::Kind::kProgress: return amIServantDelivery::STATE_PROGRESS;
    case amDeliveryJoin::Kind::kComplete: return amIServantDelivery::STATE_COMPLETE;
    case amDeliveryJoin::Kind::kInterrupted: return amIServantDelivery::STATE_INTERRUPTED;
  }
  return 0;
}

std::uint64_t Unsigned(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

std::string amPrintableClientAddress(const std::string& key) {
  char text[INET6_ADDRSTRLEN] = {};
  if (key.size() == 4 && ::inet_ntop(AF_INET, key.data(), text, sizeof text)) return text;
  if (key.size() == 16 && ::inet_ntop(AF_INET6, key.data(), text, sizeof text)) return text;
  return {};
}

std::uint64_t amServantDeliveries::Admitted(std::uint64_t connection, const std::string& address,
                                            const std::string& file, amISharedFile* shared,
                                            std::int64_t size, std::int64_t start,
                                            std::int64_t length) {
  if (address.empty() || !shared) return 0;
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  const std::uint64_t ticket =
      mJoin.Admit(connection, address, file, shared, Unsigned(size), Unsigned(start),
                  Unsigned(length), amDeliveryJoin::Clock::now(), NS_Now(), events);
  Announce(events);
  return ticket;
}

void amServantDeliveries::Sent(std::uint64_t ticket, std::int64_t sent) {
  if (ticket == 0) return;
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  mJoin.Sent(ticket, Unsigned(sent), amDeliveryJoin::Clock::now(), events);
  Announce(events);
}

void amServantDeliveries::Ended(std::uint64_t ticket, bool whole) {
  if (ticket == 0) return;
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  mJoin.Ended(ticket, whole, amDeliveryJoin::Clock::now(), events);
  Announce(events);
}

void amServantDeliveries::ConnectionClosed(std::uint64_t connection) {
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  mJoin.Closed(connection, amDeliveryJoin::Clock::now(), events);
  Announce(events);
}

// Under mMutex, so that the main thread hears a delivery's events in the
// order they happened, whichever request thread saw each.
void amServantDeliveries::Announce(std::vector<amDeliveryJoin::Event>& events) {
  for (amDeliveryJoin::Event& event : events) {
    const PRUint32 state = StateOf(event.mKind);
    nsCOMPtr<amIServantDelivery> delivery =
        new (std::nothrow) amServantDelivery(state, std::move(event));
    if (!delivery) continue;
    // Dropped, not announced, once the main loop has shut down.
    NS_DispatchToMainThread(NS_NewRunnableFunction([delivery] {
      nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
      if (observers) observers->NotifyObservers(delivery, kServantDeliveryTopic, nullptr);
    }));
  }
}
