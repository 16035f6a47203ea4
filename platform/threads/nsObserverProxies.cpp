// Proxies of the observer interfaces, which the transfer code announces
// through from any thread.

#include <optional>
#include <string>

#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsProxyObject.h"

namespace {

// A borrowed C text kept for a posted call; null stays null.
template <typename Char>
class nsHeldText {
 public:
  // Copies the text, because a posted call may run after the caller's buffer is gone. The optional
  // keeps null distinct from "", which becomes an engaged, empty string.
  explicit nsHeldText(const Char* text) {
    if (text) mText.emplace(text);
  }
  const Char* get() const { return mText ? mText->c_str() : nullptr; }

 private:
  std::optional<std::basic_string<Char>> mText;
};

class nsObserverProxy final : public nsProxyObject<nsIObserver> {
 public:
  using nsProxyObject::nsProxyObject;
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override {
    return Call([subject = nsCOMPtr<nsISupports>(subject), topic = nsHeldText<char>(topic),
                 data = nsHeldText<char16_t>(data)](nsIObserver* real) {
      // The pointers are taken only now, from the strings inside the running closure. Taken
      // earlier they could dangle, since moving a short string can change its address.
      return real->Observe(subject, topic.get(), data.get());
    });
  }
};

class nsObserverServiceProxy final : public nsProxyObject<nsIObserverService> {
 public:
  using nsProxyObject::nsProxyObject;
  nsresult AddObserver(nsIObserver* observer, const char* topic, bool ownsWeak) override {
    return Call([observer = nsCOMPtr<nsIObserver>(observer), topic = nsHeldText<char>(topic),
                 ownsWeak](nsIObserverService* real) {
      return real->AddObserver(observer, topic.get(), ownsWeak);
    });
  }
  // The real service's own result reaches the caller only in synchronous mode; an asynchronous
  // proxy reports just whether the post succeeded.
  nsresult RemoveObserver(nsIObserver* observer, const char* topic) override {
    return Call([observer = nsCOMPtr<nsIObserver>(observer),
                 topic = nsHeldText<char>(topic)](nsIObserverService* real) {
      return real->RemoveObserver(observer, topic.get());
    });
  }
  nsresult NotifyObservers(nsISupports* subject, const char* topic, const char16_t* data) override {
    return Call([subject = nsCOMPtr<nsISupports>(subject), topic = nsHeldText<char>(topic),
                 data = nsHeldText<char16_t>(data)](nsIObserverService* real) {
      return real->NotifyObservers(subject, topic.get(), data.get());
    });
  }
  nsresult EnumerateObservers(const char* topic, nsISimpleEnumerator** result) override {
    // Raw `topic` and `result` suffice here because the caller is blocked until the call has run.
    // An asynchronous proxy refuses with NS_ERROR_UNEXPECTED, as `result` could otherwise be
    // written after the caller had returned.
    return CallSync([topic, result](nsIObserverService* real) {
      return real->EnumerateObservers(topic, result);
    });
  }
};

// Nothing refers to these two objects by name: constructing them enters the builders under their
// interface IDs, where NS_FindProxyClass looks them up, and destroying them takes the entries out
// again.
const nsProxyClassRegistration sObserverProxy(NS_GET_IID(nsIObserver),
                                              NS_ProxyBuilder<nsObserverProxy>);
const nsProxyClassRegistration sObserverServiceProxy(NS_GET_IID(nsIObserverService),
                                                     NS_ProxyBuilder<nsObserverServiceProxy>);

}  // namespace
