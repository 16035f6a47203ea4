#include "siblings/locator/amServantLocator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amIServantDirectory.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantAnnounce.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantLog.h"
#include "siblings/locator/amServantReach.h"

namespace {

class amServantLookup;

// What a lookup's race workers share with the lookup. A worker holds no
// reference to the lookup, so the lookup (and the listener it holds) is
// always released on the queue's thread, also when the answer cannot be
// posted any more at shut-down.
struct amLookupRace {
  std::atomic<bool> mStop{false};     // the lookup ended: the races may stop
  amServantLookup* mOwner = nullptr;  // the lookup while it lives; the queue's thread only
};

// The endpoints of `record` that the id does not name already, with the
// id's key digest (the directory's chooser took the record only when its
// key hashes to that digest).
std::vector<amServantEndpoint> NewEndpoints(const amServantIdContents& id,
                                            const amServantRecord& record) {
  std::vector<amServantEndpoint> endpoints;
  for (const amRecordEndpoint& announced : record.mEndpoints) {
    if (endpoints.size() == kMaxRecordEndpoints) break;
    amServantEndpoint endpoint;
    endpoint.mFamily = announced.mFamily;
    endpoint.mAddress = announced.mAddress;
    endpoint.mPort = announced.mPort;
    endpoint.mKeyDigest = id.mKeyDigest;
    if (endpoint.mFamily != 4 && endpoint.mFamily != 6) continue;
    if (std::find(id.mEndpoints.begin(), id.mEndpoints.end(), endpoint) != id.mEndpoints.end() ||
        std::find(endpoints.begin(), endpoints.end(), endpoint) != endpoints.end()) {
      continue;
    }
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

// One lookup: answered once through its queue, unless cancelled first. A
// lookup that races endpoints owns the worker threads that race them: one
// for the id's own endpoints, one for those of the directory's record, so
// a servant that moved is found while the id's old endpoints still time
// out, and one that did not is answered without waiting for the directory.
class amServantLookup final : public amIServantLookup, public amIDirectoryLookupListener {
 public:
  NS_DECL_ISUPPORTS

  amServantLookup(amIServantLookupListener* listener, amServantInfo* servant)
      : mListener(listener), mServant(servant) {}

  nsresult Cancel() override {
    mListener = nullptr;
    mServant = nullptr;
    EndEverything();
    JoinAll();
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

  // Races the id's endpoints and, when `directory` runs, asks it for the
  // servant's record. `claim` is this lookup's share of the process's race
  // of the id (amServantReach.h), or null when another's is under way or
  // its winner is kept. False when no thread can be had.
  bool Begin(const amServantIdContents& contents, nsIEventQueue* queue,
             amIServantDirectory* directory, std::shared_ptr<amSharedReachClaim> claim) {
    mContents = contents;
    mQueue = queue;
    mClaim = std::move(claim);
    mRace->mOwner = this;
    const std::shared_ptr<amSharedReachClaim> claimed = mClaim;
    const bool started = StartRace(kIdRace, [contents, claimed](const std::function<bool()>& stop) {
      // With a claim this race is the shared one; without, it is another's.
      return claimed ? amRaceServantEndpoints(contents.mEndpoints, contents.mKeyDigest, stop)
                     : amReachServant(contents, stop);
    });
    if (!started) {
      EndEverything();
      return false;
    }
    if (directory) {
      nsCOMPtr<amIServantLookup> asked;
      if (NS_SUCCEEDED(directory->Lookup(contents.mKeyDigest, 0, this, queue,
                                         getter_AddRefs(asked)))) {
        mDirectoryLookup = asked;
      }
    }
    return true;
  }

  // A race ended (the queue's thread).
  void RaceEnded(std::size_t which, const amReachOutcome& outcome) {
    Join(which);
    mRacing[which] = false;
    if (mDone) return;
    if (NS_SUCCEEDED(outcome.mStatus)) {
      Win(outcome);
      return;
    }
    if (outcome.mStatus == AM_ERROR_SERVANT_KEY_MISMATCH) mKeyMismatch = true;
    if (which == kIdRace) mIdStatus = outcome.mStatus;
    SettleIfOver();
  }

  void OnDirectoryLookup(amIServantLookup* /*lookup*/, nsresult status,
                         const amServantRecord* record) override {
    nsCOMPtr<amIServantLookup> self(this);
    mDirectoryLookup = nullptr;
    if (mDone) return;
    if (NS_SUCCEEDED(status) && record) {
      std::vector<amServantEndpoint> endpoints = NewEndpoints(mContents, *record);
      PR_LOG(amServantLog(), PR_LOG_DEBUG,
             ("lookup: the directory's record %llu names %zu endpoints the id does not",
              static_cast<unsigned long long>(record->mSequence), endpoints.size()));
      if (!endpoints.empty()) {
        const std::array<std::uint8_t, 32> digest = mContents.mKeyDigest;
        StartRace(kRecordRace, [endpoints, digest](const std::function<bool()>& stop) {
          return amRaceServantEndpoints(endpoints, digest, stop);
        });
      }
    } else {
      PR_LOG(amServantLog(), PR_LOG_DEBUG, ("lookup: the directory holds no valid record"));
    }
    SettleIfOver();
  }

 private:
  static constexpr std::size_t kIdRace = 0;
  static constexpr std::size_t kRecordRace = 1;

  ~amServantLookup() override {
    mRace->mOwner = nullptr;
    EndEverything();
    JoinAll();
  }

  bool StartRace(std::size_t which,
                 std::function<amReachOutcome(const std::function<bool()>&)> race) {
    nsCOMPtr<nsIEventQueue> target = mQueue;
    std::shared_ptr<amLookupRace> shared = mRace;
    try {
      mWorkers[which] = std::thread([shared, target, which, race = std::move(race)] {
        amReachOutcome outcome = race([shared] { return shared->mStop.load(); });
        nsresult rv = target->Dispatch(NS_NewRunnableFunction([shared, which, outcome] {
                                         nsCOMPtr<amServantLookup> owner = shared->mOwner;
                                         if (owner) owner->RaceEnded(which, outcome);
                                       }),
                                       nsIEventTarget::DISPATCH_NORMAL);
        if (NS_FAILED(rv)) {
          PR_LOG(amServantLog(), PR_LOG_WARNING, ("a servant lookup's answer was lost"));
        }
      });
    } catch (const std::system_error&) {
      return false;
    }
    mRacing[which] = true;
    return true;
  }

  void Win(const amReachOutcome& outcome) {
    mDone = true;
    amPublishSharedReach(mClaim, outcome);
    mServant = new (std::nothrow) amServantInfo(mContents, outcome.mWinner);
    EndEverything();
    Answer();
  }

  // Nothing found once every race and the directory ended: the caller's
  // watchdog reports it, but a key mismatch is told.
  void SettleIfOver() {
    if (mDone || mRacing[kIdRace] || mRacing[kRecordRace] || mDirectoryLookup) return;
    mDone = true;
    amReachOutcome failed;
    failed.mStatus = mKeyMismatch ? AM_ERROR_SERVANT_KEY_MISMATCH : mIdStatus;
    amPublishSharedReach(mClaim, failed);
    nsCOMPtr<amIServantLookupListener> listener = std::move(mListener);
    if (listener && mKeyMismatch) {
      listener->OnServantLookup(this, nullptr, 0, AM_ERROR_SERVANT_KEY_MISMATCH);
    }
  }

  // Stops the races and the directory's lookup; a shared race not yet
  // decided is left to whoever asks next.
  void EndEverything() {
    mRace->mStop.store(true);
    if (nsCOMPtr<amIServantLookup> asked = std::move(mDirectoryLookup)) asked->Cancel();
    amReachOutcome stopped;
    stopped.mStatus = NS_BINDING_ABORTED;
    amPublishSharedReach(mClaim, stopped);
  }

  void Join(std::size_t which) {
    if (mWorkers[which].joinable()) mWorkers[which].join();
  }
  void JoinAll() {
    Join(kIdRace);
    Join(kRecordRace);
  }

  nsCOMPtr<amIServantLookupListener> mListener;  // until answered or cancelled
  nsCOMPtr<amServantInfo> mServant;              // the answer
  amServantIdContents mContents;                 // the id looked up
  nsCOMPtr<nsIEventQueue> mQueue;                // where the answer goes
  std::shared_ptr<amSharedReachClaim> mClaim;    // the process's race of the id, when ours
  nsCOMPtr<amIServantLookup> mDirectoryLookup;   // while the directory is asked
  std::shared_ptr<amLookupRace> mRace = std::make_shared<amLookupRace>();
  std::array<std::thread, 2> mWorkers;           // the id's race, the record's race
  std::array<bool, 2> mRacing{};                 // which of them runs
  bool mDone = false;                            // found, or nothing left to try
  bool mKeyMismatch = false;                     // an endpoint presented another key
  nsresult mIdStatus = NS_ERROR_NET_TIMEOUT;     // how the id's race failed
};

NS_IMPL_ISUPPORTS(amServantLookup, amIServantLookup, amIDirectoryLookupListener)

// The directory node of this process, when one runs.
nsCOMPtr<amIServantDirectory> RunningDirectory() {
  nsCOMPtr<amIServantDirectory> directory = do_GetService(AM_SERVANTDIRECTORY_CONTRACTID);
  bool running = false;
  if (!directory || NS_FAILED(directory->GetRunning(&running)) || !running) return nullptr;
  return directory;
}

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
  // An id of one endpoint, with no directory to ask, is answered from the
  // id alone; anything else is raced, the directory's record with it.
  nsCOMPtr<amIServantDirectory> directory = RunningDirectory();
  if (contents->mEndpoints.size() > 1 || directory) {
    nsCOMPtr<amServantLookup> racing = new (std::nothrow) amServantLookup(listener, nullptr);
    if (!racing) return NS_ERROR_OUT_OF_MEMORY;
    if (!racing->Begin(*contents, queue, directory, amClaimSharedReach(*contents))) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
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

nsresult amServantLocator::GetOtherKeyEndpoints(const nsACString& host, nsACString& endpoints) {
  endpoints.clear();
  std::optional<amServantIdContents> contents = amDecodeServantIdContents(host);
  if (!contents) return NS_ERROR_UNKNOWN_HOST;
  std::string told;
  for (const amServantEndpoint& endpoint : amTakeOtherKeyEndpoints(contents->mKeyDigest)) {
    if (!told.empty()) told += ", ";
    told += amServantAddressText(endpoint) + " port " + std::to_string(endpoint.mPort);
  }
  endpoints = told;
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
