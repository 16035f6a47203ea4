#ifndef NS_IOSERVICE_H
#define NS_IOSERVICE_H

#include "platform/net/nsIIOService.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The IO service (see nsIIOService.h). Protocol handlers are asked of the
// service manager by contract ID each time, so a handler registered by a
// component library after start-up ("pickup") is found as soon as it is
// there; the service manager keeps the instances.
class nsIOService final : public nsIIOService {
 public:
  NS_DECL_ISUPPORTS

  nsresult GetProtocolHandler(const char* scheme, nsIProtocolHandler** result) override;
  nsresult GetProtocolFlags(const char* scheme, std::uint32_t* flags) override;
  nsresult NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                  nsIURI** result) override;
  nsresult NewFileURI(nsIFile* file, nsIURI** result) override;
  nsresult NewChannelFromURI(nsIURI* uri, nsIChannel** result) override;
  nsresult NewChannel(const nsACString& spec, const char* charset, nsIURI* baseURI,
                      nsIChannel** result) override;
  nsresult GetOffline(bool* offline) override;
  nsresult SetOffline(bool offline) override;
  nsresult AllowPort(std::int32_t port, const char* scheme, bool* result) override;
  nsresult ExtractScheme(const nsACString& url, nsACString& scheme) override;

 private:
  ~nsIOService() = default;

  bool mOffline = false;  // what SetOffline last set
};

// Announced through the observer service when the offline state changes;
// the data is "offline" or "online".
#define NS_IOSERVICE_OFFLINE_STATUS_TOPIC "network:offline-status-changed"

#endif
