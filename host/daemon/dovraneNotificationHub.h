#ifndef DOVRANE_NOTIFICATION_HUB_H
#define DOVRANE_NOTIFICATION_HUB_H

#include <functional>
#include <map>
#include <string>

#include "platform/services/nsIObserver.h"
#include "platform/xpcom/nsCOMPtr.h"

class nsISupports;

// The notifications of the parcel and transfer managers that the program's
// own parts follow, heard once from the observer service and handed to
// every listener. Main thread.
inline constexpr const char* kDovraneTrackerUpdatedTopic = "urn:parcel:tracker:status:updated";
inline constexpr const char* kDovraneTransferTopicPrefix = "urn:network:transfer:status:";

class DovraneNotificationHub {
 public:
  // The subject and data are borrowed for the call.
  using Listener =
      std::function<void(const std::string& topic, nsISupports* subject, const char16_t* data)>;

  DovraneNotificationHub() = default;
  ~DovraneNotificationHub();
  DovraneNotificationHub(const DovraneNotificationHub&) = delete;
  DovraneNotificationHub& operator=(const DovraneNotificationHub&) = delete;

  // Registers with the observer service for the tracker's topic and every
  // transfer topic. False when there is no observer service.
  bool Open();
  // Unregisters; no listener is called after this.
  void Close();

  // Adds a listener; the answer is its ticket for Unlisten. A listener
  // added or removed while a notification is handed out takes effect from
  // the next one.
  int Listen(Listener listener);
  void Unlisten(int ticket);

  // The words after the transfer prefix, in the managers' order.
  static const char* const* TransferWords(std::size_t* count);

 private:
  void Deliver(const char* topic, nsISupports* subject, const char16_t* data);

  nsCOMPtr<nsIObserver> mObserver;     // registered for every topic while open
  std::map<int, Listener> mListeners;  // by ticket
  int mNextTicket = 1;
};

#endif
