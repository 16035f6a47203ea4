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

  // `chosen`: the endpoint to connect to (the id's first, or the one a
  // lookup reached).
  amServantInfo(const amServantIdContents& contents, const amServantEndpoint& chosen)
      : mContents(contents), mChosen(chosen) {}

  nsresult GetAddress(nsACString& address) override;
  nsresult GetPort(PRUint16* port) override;
  nsresult GetKeyPin(nsACString& pin) override;
  nsresult GetKeyFingerprint(nsACString& fingerprint) override;
  nsresult GetIdVersion(PRUint32* version) override;
  nsresult GetEndpointCount(PRUint32* count) override;
  nsresult GetEndpointAt(PRUint32 index, nsACString& address, PRUint16* port) override;

  const amServantEndpoint& Endpoint() const { return mChosen; }

 private:
  ~amServantInfo() override = default;
  const amServantIdContents mContents;  // the whole id
  const amServantEndpoint mChosen;      // address, port and key digest to connect to
};

// The servant locator service (see amIServantLocator.h). Servant ids carry
// everything needed to reach the servant, so a lookup decodes, and races
// the endpoints when there are several; its answer goes through the
// caller's event queue, as a directory's would. The profile's key digest
// is read once and kept.
class amServantLocator final : public amIServantLocator {
 public:
  NS_DECL_ISUPPORTS

  amServantLocator() = default;

  nsresult LookupServant(const nsACString& host, PRUint32 flags, PRUint32 reserved,
                         amIServantLookupListener* listener, nsIEventQueue* queue,
                         amIServantLookup** lookup) override;
  nsresult GetLocalServantId(nsACString& id) override;
  nsresult ResolveServantId(const nsACString& id, amIServantInfo** servant) override;
  nsresult SetMappedEndpoint(const nsACString& address, PRUint16 port) override;
  nsresult ClearMappedEndpoint() override;
  nsresult GetOtherKeyEndpoints(const nsACString& host, nsACString& endpoints) override;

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
