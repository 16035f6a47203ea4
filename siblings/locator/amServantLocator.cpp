#include "siblings/locator/amServantLocator.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantAnnounce.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantLog.h"
#include "siblings/locator/amServantReach.h"

namespace {

class amServantLookup;

// What a lookup's race worker shares with the lookup. The worker holds no
// reference to the lookup, so the lookup (and the listener it holds) is
// always released on the queue's thread, also when the answer cannot be
// posted any more at shut-down.
struct amLookupRace {
  std::atomic<bool> mStop{false};     // the lookup ended: the race may stop
  amServantLookup* mOwner = nullptr;  // the lookup while it lives; the queue's thread only
};

// One lookup: answered once through its queue, unless cancelled first. A
// lookup that races endpoints owns the worker thread that races them.
class amServantLookup final : public amIServantLookup {
 public:
  NS_DECL_ISUPPORTS

  amServantLookup(amIServantLookupListener* listener, amServantInfo* servant)
      : mListener(listener), mServant(servant) {}

  nsresult Cancel() override {
    mListener = nullptr;
    mServant = nullptr;
    mRace->mStop.store(true);
    Join();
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

  // The race ended (the queue's thread): the winner answers; a key
  // mismatch is told, anything else is left to the caller's watchdog.
  void RaceEnded(const amServantIdContents& contents, const amReachOutcome& outcome) {
    Join();
    if (!mListener) return;
    if (NS_SUCCEEDED(outcome.mStatus)) {
      mServant = new (std::nothrow) amServantInfo(contents, outcome.mWinner);
      Answer();
      return;
    }
    nsCOMPtr<amIServantLookupListener> listener = std::move(mListener);
    if (outcome.mStatus == AM_ERROR_SERVANT_KEY_MISMATCH) {
      listener->OnServantLookup(this, nullptr, 0, AM_ERROR_SERVANT_KEY_MISMATCH);
    }
  }

  // Starts the race on a worker; false when no thread can be had.
  bool StartRace(const amServantIdContents& contents, nsIEventQueue* queue) {
    nsCOMPtr<nsIEventQueue> target = queue;
    std::shared_ptr<amLookupRace> race = mRace;
    race->mOwner = this;
    try {
      mWorker = std::thread([race, target, contents] {
        amReachOutcome outcome = amReachServant(contents, [race] { return race->mStop.load(); });
        nsresult rv = target->Dispatch(NS_NewRunnableFunction([race, contents, outcome] {
                                         nsCOMPtr<amServantLookup> owner = race->mOwner;
                                         if (owner) owner->RaceEnded(contents, outcome);
                                       }),
                                       nsIEventTarget::DISPATCH_NORMAL);
        if (NS_FAILED(rv)) {
          PR_LOG(amServantLog(), PR_LOG_WARNING, ("a servant lookup's answer was lost"));
        }
      });
    } catch (const std::system_error&) {
      race->mOwner = nullptr;
      return false;
    }
    return true;
  }

 private:
  ~amServantLookup() override {
    mRace->mOwner = nullptr;
    mRace->mStop.store(true);
    if (mWorker.joinable()) mWorker.join();
  }
  void Join() {
    if (mWorker.joinable()) mWorker.join();
  }

  nsCOMPtr<amIServantLookupListener> mListener;  // until answered or cancelled
  nsCOMPtr<amServantInfo> mServant;              // the answer
  std::shared_ptr<amLookupRace> mRace = std::make_shared<amLookupRace>();
  std::thread mWorker;  // the race, while it runs
};

NS_IMPL_ISUPPORTS(amServantLookup, amIServantLookup)

}  // namespace

NS_IMPL_ISUPPORTS(amServantInfo, amIServantInfo)

nsresult amServantInfo::GetAddress(nsACString& address) {
  address = amServantAddressText(mChosen);
  return NS_OK;
}

nsresult amServantInfo::GetPort(PRUint16* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = mChosen.mPort;
  return NS_OK;
}

nsresult amServantInfo::GetKeyPin(nsACString& pin) {
  pin = amServantKeyPin(mContents.mKeyDigest);
  return NS_OK;
}

nsresult amServantInfo::GetKeyFingerprint(nsACString& fingerprint) {
  fingerprint = amServantKeyFingerprint(mContents.mKeyDigest);
  return NS_OK;
}

nsresult amServantInfo::GetIdVersion(PRUint32* version) {
  if (!version) return NS_ERROR_NULL_POINTER;
  *version = mContents.mVersion;
  return NS_OK;
}

nsresult amServantInfo::GetEndpointCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = static_cast<PRUint32>(mContents.mEndpoints.size());
  return NS_OK;
}

nsresult amServantInfo::GetEndpointAt(PRUint32 index, nsACString& address, PRUint16* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  if (index >= mContents.mEndpoints.size()) return NS_ERROR_INVALID_ARG;
  address = amServantAddressText(mContents.mEndpoints[index]);
  *port = mContents.mEndpoints[index].mPort;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(amServantLocator, amIServantLocator)

nsresult amServantLocator::LookupServant(const nsACString& host, PRUint32 /*flags*/,
                                         PRUint32 /*reserved*/, amIServantLookupListener* listener,
                                         nsIEventQueue* queue, amIServantLookup** lookup) {
  if (!listener || !queue || !lookup) return NS_ERROR_NULL_POINTER;
  *lookup = nullptr;
  std::optional<amServantIdContents> contents = amDecodeServantIdContents(host);
  if (!contents) {
    // Never answered; it holds nothing, so a caller that forgets to cancel
    // it loses nothing either.
    nsCOMPtr<amServantLookup> silent = new (std::nothrow) amServantLookup(nullptr, nullptr);
    if (!silent) return NS_ERROR_OUT_OF_MEMORY;
    *lookup = silent.forget();
    return NS_OK;
  }
  if (contents->mEndpoints.size() > 1) {
    nsCOMPtr<amServantLookup> racing = new (std::nothrow) amServantLookup(listener, nullptr);
    if (!racing) return NS_ERROR_OUT_OF_MEMORY;
    if (!racing->StartRace(*contents, queue)) return NS_ERROR_OUT_OF_MEMORY;
    *lookup = racing.forget();
    return NS_OK;
  }
  nsCOMPtr<amServantInfo> servant =
      new (std::nothrow) amServantInfo(*contents, contents->mEndpoints.front());
  nsCOMPtr<amServantLookup> pending = new (std::nothrow) amServantLookup(listener, servant);
  if (!servant || !pending) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = queue->Dispatch(NS_NewRunnableFunction([pending] { pending->Answer(); }),
                                nsIEventTarget::DISPATCH_NORMAL);
  if (NS_FAILED(rv)) return rv;
  *lookup = pending.forget();
  return NS_OK;
}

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

nsresult amServantLocator::GetLocalServantId(nsACString& id) {
  amLocalServant servant;
  nsresult rv = amReadLocalServant(servant);
  if (NS_FAILED(rv)) return rv;
  std::array<std::uint8_t, 32> digest{};
  rv = KeyDigest(digest);
  if (NS_FAILED(rv)) return rv;
  id = amEncodeServantIdV2(digest, servant.mAnnounced);
  return id.empty() ? NS_ERROR_FAILURE : NS_OK;
}

nsresult amServantLocator::ResolveServantId(const nsACString& id, amIServantInfo** servant) {
  if (!servant) return NS_ERROR_NULL_POINTER;
  *servant = nullptr;
  std::optional<amServantIdContents> contents = amDecodeServantIdContents(id);
  if (!contents) return NS_ERROR_UNKNOWN_HOST;
  nsCOMPtr<amServantInfo> info =
      new (std::nothrow) amServantInfo(*contents, contents->mEndpoints.front());
  if (!info) return NS_ERROR_OUT_OF_MEMORY;
  *servant = info.forget();
  return NS_OK;
}

nsresult amServantLocator::SetMappedEndpoint(const nsACString& address, PRUint16 port) {
  amServantEndpoint external;
  if (port == 0 || !amParseServantAddress(address, external)) return NS_ERROR_INVALID_ARG;
  amAddressReach reach = amClassifyAddress(external);
  if (reach == amAddressReach::kUnusable || reach == amAddressReach::kLoopback) {
    return NS_ERROR_INVALID_ARG;
  }
  external.mPort = port;
  amSetMappedServantEndpoint(external);
  PR_LOG(amServantLog(), PR_LOG_DEBUG,
         ("mapped as %s port %u", amServantAddressText(external).c_str(), port));
  return NS_OK;
}

nsresult amServantLocator::ClearMappedEndpoint() {
  amSetMappedServantEndpoint(std::nullopt);
  return NS_OK;
}

nsresult amServantLocator_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  auto* locator = new (std::nothrow) amServantLocator();
  if (!locator) return NS_ERROR_OUT_OF_MEMORY;
  locator->AddRef();
  nsresult rv = locator->QueryInterface(iid, result);
  locator->Release();
  return rv;
}

nsresult amGetProfileFolder(std::string& path) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (!directories) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> profile;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  if (NS_FAILED(rv)) return rv;
  if (!profile) return NS_ERROR_FAILURE;
  return profile->GetNativePath(path);
}
