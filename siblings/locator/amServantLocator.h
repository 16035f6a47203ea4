#ifndef AM_SERVANT_LOCATOR_H
#define AM_SERVANT_LOCATOR_H

#include <array>
#include <cstdint>
#include <optional>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/locator/amServantId.h"

// What a decoded servant id says, as the locator hands it out.
class amServantInfo final : public amIServantInfo {
 public:
  NS_DECL_ISUPPORTS

  explicit amServantInfo(const amServantEndpoint& endpoint) : mEndpoint(endpoint) {}

  nsresult GetAddress(nsACString& address) override;
  nsresult GetPort(PRUint16* port) override;
  nsresult GetKeyPin(nsACString& pin) override;

  const amServantEndpoint& Endpoint() const { return mEndpoint; }

 private:
  ~amServantInfo() override = default;
  const amServantEndpoint mEndpoint;  // address, port and key digest
};

// The servant locator service (see amIServantLocator.h). Servant ids carry
// everything needed to reach the servant, so a lookup only decodes; its
// answer still goes through the caller's event queue, as a directory's
// would. The profile's key digest is read once and kept.
class amServantLocator final : public amIServantLocator {
 public:
  NS_DECL_ISUPPORTS

  amServantLocator() = default;

  nsresult LookupServant(const nsACString& host, PRUint32 flags, PRUint32 reserved,
                         amIServantLookupListener* listener, nsIEventQueue* queue,
                         amIServantLookup** lookup) override;
  nsresult GetLocalServantId(nsACString& id) override;
  nsresult ResolveServantId(const nsACString& id, amIServantInfo** servant) override;

 private:
  ~amServantLocator() override = default;
  nsresult KeyDigest(std::array<std::uint8_t, 32>& digest);

  std::optional<std::array<std::uint8_t, 32>> mKeyDigest;  // of the profile's key, once read
};

// Constructor of the service (class ID AM_SERVANTLOCATOR_CID).
nsresult amServantLocator_Create(nsISupports* outer, const nsIID& iid, void** result);

// The profile folder of the running platform, from the directory service.
nsresult amGetProfileFolder(std::string& path);

#endif
