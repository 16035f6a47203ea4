/*
 * Turns servant ids into address, port and key pin by decoding alone, and composes the id of the
 * profile's own servant. LookupServant and ResolveServantId share the decoding; the first delivers
 * its result to a listener through the caller's event queue, the second returns it directly. The
 * local id joins the endpoint from amReadLocalServant with a key digest that is loaded on first
 * need and then kept in the service.
 */
#include "siblings/locator/amServantLocator.h"

#include <new>
#include <utility>

#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantKeyPair.h"

namespace {

// One lookup: answered once through its queue, unless cancelled first.
class amServantLookup final : public amIServantLookup {
 public:
  NS_DECL_ISUPPORTS

  amServantLookup(amIServantLookupListener* listener, amServantInfo* servant)
      : mListener(listener), mServant(servant) {}

  // Dropping both references is the whole cancellation: the queued event still runs, but Answer()
  // then finds nothing to deliver. Calling this again, or after the answer, does nothing.
  nsresult Cancel() override {
    mListener = nullptr;
    mServant = nullptr;
    return NS_OK;
  }

  void Answer() {
    // Taken first, so a listener that cancels or looks up again from inside
    // its callback finds this lookup ended.
    nsCOMPtr<amIServantLookupListener> listener = std::move(mListener);
    nsCOMPtr<amServantInfo> servant = std::move(mServant);
    if (listener && servant) {
      listener->OnServantLookup(this, static_cast<amIServantInfo*>(servant.get()), 0, NS_OK);
    }
  }

 private:
  ~amServantLookup() override = default;

  nsCOMPtr<amIServantLookupListener> mListener;  // until answered or cancelled
  nsCOMPtr<amServantInfo> mServant;              // the answer
};

NS_IMPL_ISUPPORTS(amServantLookup, amIServantLookup)

}  // namespace

NS_IMPL_ISUPPORTS(amServantInfo, amIServantInfo)

nsresult amServantInfo::GetAddress(nsACString& address) {
  address = amServantAddressText(mEndpoint);
  return NS_OK;
}

nsresult amServantInfo::GetPort(PRUint16* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = mEndpoint.mPort;
  return NS_OK;
}

nsresult amServantInfo::GetKeyPin(nsACString& pin) {
  pin = amServantKeyPin(mEndpoint.mKeyDigest);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(amServantLocator, amIServantLocator)

nsresult amServantLocator::LookupServant(const nsACString& host, PRUint32 /*flags*/,
                                         PRUint32 /*reserved*/, amIServantLookupListener* listener,
                                         nsIEventQueue* queue, amIServantLookup** lookup) {
  if (!listener || !queue || !lookup) return NS_ERROR_NULL_POINTER;
  *lookup = nullptr;
  // A host that is no servant id still yields NS_OK, with a lookup that stays silent;
  // ResolveServantId reports the same case as NS_ERROR_UNKNOWN_HOST.
  std::optional<amServantEndpoint> endpoint = amDecodeServantId(host);
  if (!endpoint) {
    // Never answered; it holds nothing, so a caller that forgets to cancel
    // it loses nothing either.
    nsCOMPtr<amServantLookup> silent = new (std::nothrow) amServantLookup(nullptr, nullptr);
    if (!silent) return NS_ERROR_OUT_OF_MEMORY;
    *lookup = silent.forget();
    return NS_OK;
  }
  nsCOMPtr<amServantInfo> servant = new (std::nothrow) amServantInfo(*endpoint);
  nsCOMPtr<amServantLookup> pending = new (std::nothrow) amServantLookup(listener, servant);
  // One check serves both allocations, because the lookup's constructor merely stores the servant
  // pointer, null or not.
  if (!servant || !pending) return NS_ERROR_OUT_OF_MEMORY;
  // The event holds its own reference, so the lookup lives until it has run even if the caller
  // releases it at once. If the dispatch fails, *lookup stays null.
  nsresult rv = queue->Dispatch(NS_NewRunnableFunction([pending] { pending->Answer(); }),
                                nsIEventTarget::DISPATCH_NORMAL);
  if (NS_FAILED(rv)) return rv;
  *lookup = pending.forget();
  return NS_OK;
}

// The first call may create the key file through amLoadServantKeyPair. Only the digest is kept;
// the private key's text is wiped when `keyPair` goes out of scope. A failure is not remembered,
// so the next call tries again, and its cause is reduced to NS_ERROR_FAILURE.
nsresult amServantLocator::KeyDigest(std::array<std::uint8_t, 32>& digest) {
  if (!mKeyDigest) {
    std::string profile;
    nsresult rv = amGetProfileFolder(profile);
    if (NS_FAILED(rv)) return NS_ERROR_FAILURE;
    amServantKeyPair keyPair;
    if (NS_FAILED(amLoadServantKeyPair(profile, keyPair))) return NS_ERROR_FAILURE;
    mKeyDigest = keyPair.mKeyDigest;
  }
  digest = *mKeyDigest;
  return NS_OK;
}

// The endpoint is read first, so when that fails no key is loaded or made.
nsresult amServantLocator::GetLocalServantId(nsACString& id) {
  amLocalServant servant;
  nsresult rv = amReadLocalServant(servant);
  if (NS_FAILED(rv)) return rv;
  // Fills in the digest part of the announced endpoint just before it is encoded.
  rv = KeyDigest(servant.mAnnounced.mKeyDigest);
  if (NS_FAILED(rv)) return rv;
  id = amEncodeServantId(servant.mAnnounced);
  // The encoder signals an address family other than 4 or 6 by an empty id.
  return id.empty() ? NS_ERROR_FAILURE : NS_OK;
}

nsresult amServantLocator::ResolveServantId(const nsACString& id, amIServantInfo** servant) {
  if (!servant) return NS_ERROR_NULL_POINTER;
  *servant = nullptr;
  std::optional<amServantEndpoint> endpoint = amDecodeServantId(id);
  if (!endpoint) return NS_ERROR_UNKNOWN_HOST;
  nsCOMPtr<amServantInfo> info = new (std::nothrow) amServantInfo(*endpoint);
  if (!info) return NS_ERROR_OUT_OF_MEMORY;
  *servant = info.forget();
  return NS_OK;
}

nsresult amServantLocator_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  auto* locator = new (std::nothrow) amServantLocator();
  if (!locator) return NS_ERROR_OUT_OF_MEMORY;
  // Holding a reference across QueryInterface lets the Release below settle both outcomes: on
  // success the caller's reference remains, and for an unsupported interface the locator is
  // destroyed.
  locator->AddRef();
  nsresult rv = locator->QueryInterface(iid, result);
  locator->Release();
  return rv;
}

nsresult amGetProfileFolder(std::string& path) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  // A null service or folder that comes with a success code is turned into a failure, so success
  // means that the path was really asked for.
  if (!directories) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> profile;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  if (NS_FAILED(rv)) return rv;
  if (!profile) return NS_ERROR_FAILURE;
  return profile->GetNativePath(path);
}
