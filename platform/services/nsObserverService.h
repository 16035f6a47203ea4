#ifndef NS_OBSERVER_SERVICE_H
#define NS_OBSERVER_SERVICE_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The observer service (see nsIObserverService.h for the contract).
class nsObserverService final : public nsIObserverService {
 public:
  NS_DECL_ISUPPORTS

  nsObserverService();

  nsresult AddObserver(nsIObserver* observer, const char* topic, bool ownsWeak) override;
  nsresult RemoveObserver(nsIObserver* observer, const char* topic) override;
  nsresult NotifyObservers(nsISupports* subject, const char* topic, const char16_t* data) override;
  nsresult EnumerateObservers(const char* topic, nsISimpleEnumerator** result) override;

  // Drops every registration and refuses new ones.
  void Shutdown();

 private:
  ~nsObserverService() override;

  // One registration. A notification walks a copy of the topic's list; a
  // removal clears `mObserver` so a walk in progress skips it.
  struct Registration {
    nsCOMPtr<nsIObserver> mObserver;  // null once removed
  };
  using RegistrationList = std::vector<std::shared_ptr<Registration>>;

  // Lets a topic given as const char* be looked up without copying it.
  struct TopicHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view topic) const noexcept {
      return std::hash<std::string_view>{}(topic);
    }
  };
  using TopicTable = std::unordered_map<std::string, RegistrationList, TopicHash, std::equal_to<>>;

  TopicTable mTopics;       // topic -> registrations, in order
  bool mShutDown = false;  // set by Shutdown; AddObserver refuses from then on
};

nsresult nsObserverServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
