#ifndef AM_PICKUP_PROTOCOL_HANDLER_H
#define AM_PICKUP_PROTOCOL_HANDLER_H

#include "platform/net/nsIProtocolHandler.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupportsImpl.h"

// {8f1248bb-aa33-42ed-a9b2-06a64285a055}
inline constexpr nsCID AM_PICKUPPROTOCOLHANDLER_CID = {
    0x8f1248bb, 0xaa33, 0x42ed, {0xa9, 0xb2, 0x06, 0xa6, 0x42, 0x85, 0xa0, 0x55}};
#define AM_PICKUPPROTOCOLHANDLER_CONTRACTID NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "pickup"

// The "pickup" scheme: its URIs are pickup URLs (amIPickupURL, range
// 0/0), its channels fetch from the servant the host names (see
// amPickupChannel.h), with the timeouts of the "dovrane.pickup." preferences
// read when the channel is made. No port of its own. Main thread.
class amPickupProtocolHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS

  amPickupProtocolHandler();

  nsresult GetScheme(nsACString& scheme) override;
  nsresult GetDefaultPort(std::int32_t* port) override;
  nsresult GetProtocolFlags(std::uint32_t* flags) override;
  nsresult NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                  nsIURI** result) override;
  // NS_ERROR_INVALID_ARG for a URI that is not a pickup URL.
  nsresult NewChannel(nsIURI* uri, nsIChannel** result) override;
  nsresult AllowPort(std::int32_t port, const char* scheme, bool* result) override;

 private:
  ~amPickupProtocolHandler() override = default;
};

nsresult amPickupProtocolHandler_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
