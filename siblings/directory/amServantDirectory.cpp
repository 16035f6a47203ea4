#include "siblings/directory/amServantDirectory.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <prinrval.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amDirectoryLog.h"
#include "siblings/directory/amServantRecordChooser.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantLocator.h"

namespace {

nsCOMPtr<nsITimer> ArmTimer(nsITimerCallback* callback, std::uint32_t delayMs, std::uint32_t type) {
  nsCOMPtr<nsITimer> timer = do_CreateInstance(NS_TIMER_CONTRACTID);
  if (!timer || NS_FAILED(timer->InitWithCallback(callback, delayMs, type))) return nullptr;
  return timer;
}

// Runs one of the directory's periodic steps; dropped when the timer is
// cancelled.
class DirectoryTimerCallback final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  DirectoryTimerCallback(amServantDirectory* directory, void (*step)(amServantDirectory*))
      : mDirectory(directory), mStep(step) {}
  nsresult Notify(nsITimer*) override {
    mStep(mDirectory);
    return NS_OK;
  }

 private:
  ~DirectoryTimerCallback() = default;
  amServantDirectory* mDirectory;      // cancels this timer before it goes
  void (*mStep)(amServantDirectory*);  // what each firing runs
};
NS_IMPL_ISUPPORTS(DirectoryTimerCallback, nsITimerCallback)

nsCOMPtr<nsITimer> RepeatEvery(amServantDirectory* directory, std::uint32_t periodMs,
                               void (*step)(amServantDirectory*)) {
  nsCOMPtr<nsITimerCallback> callback = new (std::nothrow) DirectoryTimerCallback(directory, step);
  if (!callback) return nullptr;
  return ArmTimer(callback, periodMs, nsITimer::TYPE_REPEATING_SLACK);
}

// The servant's announced endpoints, as the locator puts them in new ids
// (the mapped one first), at most as many as a record carries.
bool ServantEndpoints(std::vector<amRecordEndpoint>& endpoints) {
  amLocalServant servant;
  if (NS_FAILED(amReadLocalServant(servant)) || servant.mAnnounced.empty()) return false;
  endpoints.clear();
  for (const amServantEndpoint& announced : servant.mAnnounced) {
    if (endpoints.size() == kMaxRecordEndpoints) break;
    amRecordEndpoint endpoint;
    endpoint.mFamily = static_cast<std::uint8_t>(announced.mFamily);
    endpoint.mAddress = announced.mAddress;
    endpoint.mPort = announced.mPort;
    endpoints.push_back(endpoint);
  }
  return true;
}

std::uint64_t NowSeconds() { return static_cast<std::uint64_t>(NS_Now() / PR_USEC_PER_SEC); }

bool ValidEndpoints(const std::vector<amRecordEndpoint>& endpoints) {
  if (endpoints.empty() || endpoints.size() > kMaxRecordEndpoints) return false;
  return std::all_of(endpoints.begin(), endpoints.end(), [](const amRecordEndpoint& endpoint) {
    return (endpoint.mFamily == 4 || endpoint.mFamily == 6) && endpoint.mPort != 0;
  });
}

nsresult RootBranch(nsCOMPtr<nsIPrefService>& service, nsCOMPtr<nsIPrefBranch>& branch) {
  nsresult rv = NS_OK;
  service = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (!service) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  rv = service->GetBranch("", getter_AddRefs(branch));
  if (NS_FAILED(rv)) return rv;
  return branch ? NS_OK : NS_ERROR_FAILURE;
}

// The node listens where the servant does: a servant kept on one address
// (loopback in tests and the demo) keeps its node there too.
void BindLikeServant(nsIPrefBranch* prefs, amDirectoryNodeOptions& options) {
  nsCString text;
  if (NS_FAILED(prefs->GetCharPref(kServantAddressPref, text)) || text.empty()) return;
  amServantEndpoint address;
  if (!amParseServantAddress(text, address)) return;
  const std::size_t size = address.mFamily == 6 ? 16 : 4;
  const bool wildcard = std::all_of(address.mAddress.begin(), address.mAddress.begin() + size,
                                    [](std::uint8_t byte) { return byte == 0; });
  if (wildcard) return;
  const std::string shown = amServantAddressText(address);
  options.mBind4 = address.mFamily == 4 ? shown : std::string();
  options.mBind6 = address.mFamily == 6 ? shown : std::string();
}

}  // namespace

// One lookup: the values of the fingerprint's location go through a
// chooser until the search ends or the deadline passes.
class amDirectoryLookup final : public amIServantLookup, public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS

  amDirectoryLookup(amServantDirectory* directory, const amKeyFingerprint& fingerprint,
                    amIDirectoryLookupListener* listener)
      : mDirectory(directory),
        mChooser(fingerprint, NowSeconds()),
        mListener(listener),
        mLocation(amDeriveDirectoryKeys(fingerprint).mLocation) {}

  nsresult Begin(amDirectoryNode& node, nsIEventQueue* queue, std::uint32_t timeoutMs) {
    // The DHT's thread holds these until its search ends, so they hold no
    // reference (which could then be dropped there); they run only on the
    // queue and only until End cancels the deliveries, and the directory's
    // reference keeps this lookup alive until then.
    nsresult rv = node.Find(
        mLocation, [this](std::vector<std::string> values) { Offer(values); }, [this] { Finish(); },
        queue, kMaxSealedRecordSize, kMaxOfferedBytes, mGet);
    if (NS_FAILED(rv)) return rv;
    mDeadline = ArmTimer(this, timeoutMs, nsITimer::TYPE_ONE_SHOT);
    if (!mDeadline) {
      End();
      return NS_ERROR_FAILURE;
    }
    mDeadlineMs = timeoutMs;
    mStarted = PR_IntervalNow();
    return NS_OK;
  }

  nsresult Cancel() override {
    nsCOMPtr<amDirectoryLookup> self(this);
    mListener = nullptr;
    End();
    return NS_OK;
  }

  nsresult Notify(nsITimer*) override {
    Finish();
    return NS_OK;
  }

  // The directory stops: nothing more is heard.
  void Abandon() {
    mListener = nullptr;
    mDirectory = nullptr;
    End();
  }

 private:
  ~amDirectoryLookup() override = default;

  void Offer(const std::vector<std::string>& values) {
    if (!mListener) return;
    const bool hadOne = mChooser.Best().has_value();
    for (const std::string& value : values) mChooser.Offer(value);
    if (!hadOne && mChooser.Best() && mDeadline) {
      // A newer record is most likely stored beside this one, so it gets
      // only a short while to show up.
      const std::uint32_t spent = PR_IntervalToMilliseconds(PR_IntervalNow() - mStarted);
      if (spent + kLookupGraceMs < mDeadlineMs) mDeadline->SetDelay(kLookupGraceMs);
    }
  }

  void Finish() {
    nsCOMPtr<amDirectoryLookup> self(this);
    nsCOMPtr<amIDirectoryLookupListener> listener = std::move(mListener);
    End();
    if (!listener) return;
    const std::optional<amServantRecord>& best = mChooser.Best();
    PR_LOG(amDirectoryLog(), PR_LOG_DEBUG,
           ("directory lookup ended: %zu values, %zu opened, %s", mChooser.Offered(),
            mChooser.Opened(), best ? "a valid record" : "nothing valid"));
    listener->OnDirectoryLookup(this, best ? NS_OK : NS_ERROR_UNKNOWN_HOST,
                                best ? &*best : nullptr);
  }

  void End() {
    if (mGet) mGet->Cancel();
    mGet = nullptr;
    if (mDeadline) mDeadline->Cancel();
    mDeadline = nullptr;
    if (amServantDirectory* directory = mDirectory) {
      mDirectory = nullptr;
      directory->LookupEnded(this);
    }
  }

  amServantDirectory* mDirectory;                  // until ended; it holds a reference to this
  amServantRecordChooser mChooser;                 // the best record so far
  nsCOMPtr<amIDirectoryLookupListener> mListener;  // until answered or cancelled
  amDirectoryLocation mLocation;                   // where the record lies
  std::shared_ptr<amDirectoryNode::Get> mGet;      // the DHT search's deliveries
  nsCOMPtr<nsITimer> mDeadline;                    // ends the lookup
  std::uint32_t mDeadlineMs = 0;                   // the whole lookup's time
  PRIntervalTime mStarted = 0;                     // when it began
};

NS_IMPL_ISUPPORTS(amDirectoryLookup, amIServantLookup, nsITimerCallback)

NS_IMPL_ISUPPORTS(amServantDirectory, amIServantDirectory)

amServantDirectory::~amServantDirectory() { Stop(); }

nsresult amServantDirectory::Start(bool publish) {
  if (mNode.Running()) return NS_ERROR_ALREADY_INITIALIZED;
  nsCOMPtr<nsIPrefService> service;
  nsCOMPtr<nsIPrefBranch> prefs;
  nsresult rv = RootBranch(service, prefs);
  if (NS_FAILED(rv)) return rv;

  amDirectoryNodeOptions options;
  nsCString bootstrapText;
  if (NS_FAILED(prefs->GetCharPref(kDirectoryBootstrapPref, bootstrapText))) bootstrapText.clear();
  if (!amParseDirectoryBootstrap(bootstrapText, options.mBootstrap)) {
    PR_LOG(
        amDirectoryLog(), PR_LOG_ERROR,
        ("%s is not a list of HOST:PORT: \"%s\"", kDirectoryBootstrapPref, bootstrapText.c_str()));
    return NS_ERROR_INVALID_ARG;
  }
  if (options.mBootstrap.empty()) return NS_OK;
  std::int32_t port = 0;
  if (NS_FAILED(prefs->GetIntPref(kDirectoryPortPref, &port))) port = 0;
  if (port < 0 || port > 65535) return NS_ERROR_INVALID_ARG;
  options.mPort = static_cast<std::uint16_t>(port);
  BindLikeServant(prefs, options);

  std::string profile;
  if (publish && NS_FAILED(amGetProfileFolder(profile))) return NS_ERROR_FAILURE;
  rv = StartWith(options, publish, profile);
  if (NS_FAILED(rv)) return rv;
  if (port == 0) {
    // Stored at once, like the servant's port: the node's place in the
    // others' routing tables stays valid across restarts.
    if (NS_SUCCEEDED(prefs->SetIntPref(kDirectoryPortPref, mNode.Port()))) {
      service->SavePrefFile(nullptr);
    }
  }
  return NS_OK;
}

nsresult amServantDirectory::StartWith(const amDirectoryNodeOptions& options, bool publish,
                                       const std::string& profileDir) {
  if (mNode.Running()) return NS_ERROR_ALREADY_INITIALIZED;
  if (publish) {
    if (NS_FAILED(amLoadServantKeyPair(profileDir, mKeyPair))) return NS_ERROR_FAILURE;
    if (mEndpoints.empty() || mEndpointsFromServant) {
      if (!ServantEndpoints(mEndpoints)) return NS_ERROR_FAILURE;
      mEndpointsFromServant = true;
    }
  }
  nsresult rv = mNode.Start(options);
  if (NS_FAILED(rv)) return rv;
  mPublishing = publish;
  if (!publish) return NS_OK;
  rv = Publish();
  if (NS_FAILED(rv)) {
    Stop();
    return rv;
  }
  mRepublish = RepeatEvery(this, kRepublishIntervalMs,
                           [](amServantDirectory* directory) { directory->Publish(); });
  if (mEndpointsFromServant) {
    mEndpointCheck = RepeatEvery(this, kEndpointCheckIntervalMs,
                                 [](amServantDirectory* directory) { directory->FollowServant(); });
  }
  return NS_OK;
}

nsresult amServantDirectory::FollowServant() {
  std::vector<amRecordEndpoint> endpoints;
  if (!mPublishing || !mEndpointsFromServant || !ServantEndpoints(endpoints)) return NS_OK;
  if (endpoints == mEndpoints) return NS_OK;
  PR_LOG(amDirectoryLog(), PR_LOG_DEBUG, ("the servant's endpoints moved"));
  mEndpoints = std::move(endpoints);
  return Publish();
}

nsresult amServantDirectory::Publish(std::function<void(bool)> done) {
  if (!mNode.Running() || !mPublishing) return NS_ERROR_NOT_INITIALIZED;
  amServantRecord record;
  const PRTime now = NS_Now();
  // Milliseconds of the clock, so a restarted servant outbids its last run
  // without keeping a counter anywhere.
  record.mSequence =
      std::max<std::uint64_t>(mSequence + 1, static_cast<std::uint64_t>(now / PR_USEC_PER_MSEC));
  record.mValidUntil = static_cast<std::uint64_t>(now / PR_USEC_PER_SEC) + kRecordLifetimeSeconds;
  record.mEndpoints = mEndpoints;
  nsresult rv = amSignServantRecord(mKeyPair.mKeyPem, record);
  if (NS_FAILED(rv)) return rv;
  const std::string encoded = amEncodeServantRecord(record);
  if (encoded.empty()) return NS_ERROR_FAILURE;
  const amDirectoryKeys keys = amDeriveDirectoryKeys(mKeyPair.mKeyDigest);
  const std::string sealed = amSealServantRecord(encoded, keys);
  if (sealed.empty()) return NS_ERROR_FAILURE;

  // OpenDHT lets nobody edit an unsigned value in place, so each record
  // goes out as a new value and the last one is withdrawn; readers take the
  // highest sequence meanwhile.
  std::uint64_t id = 0;
  if (gnutls_rnd(GNUTLS_RND_NONCE, &id, sizeof id) < 0) return NS_ERROR_FAILURE;
  if (mValueId) mNode.CancelPut(keys.mLocation, *mValueId);
  nsCOMPtr<nsIEventTarget> main = NS_GetMainThreadEventTarget();
  rv = mNode.Put(keys.mLocation, sealed, id, std::move(done), main);
  if (NS_FAILED(rv)) return rv;
  mValueId = id;
  mSequence = record.mSequence;
  PR_LOG(amDirectoryLog(), PR_LOG_DEBUG,
         ("published servant record %llu with %zu endpoints (%zu bytes sealed)",
          static_cast<unsigned long long>(mSequence), mEndpoints.size(), sealed.size()));
  return NS_OK;
}

nsresult amServantDirectory::Stop() {
  std::set<amDirectoryLookup*> lookups;
  lookups.swap(mLookups);
  for (amDirectoryLookup* lookup : lookups) {
    lookup->Abandon();
    lookup->Release();
  }
  for (nsCOMPtr<nsITimer>* timer : {&mRepublish, &mEndpointCheck}) {
    if (*timer) (*timer)->Cancel();
    *timer = nullptr;
  }
  if (mValueId && mNode.Running()) {
    mNode.CancelPut(amDeriveDirectoryKeys(mKeyPair.mKeyDigest).mLocation, *mValueId);
  }
  mValueId.reset();
  mNode.Stop();
  mPublishing = false;
  return NS_OK;
}

nsresult amServantDirectory::GetRunning(bool* running) {
  if (!running) return NS_ERROR_NULL_POINTER;
  *running = mNode.Running();
  return NS_OK;
}

nsresult amServantDirectory::GetPort(PRUint16* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = mNode.Port();
  return NS_OK;
}

nsresult amServantDirectory::SetEndpoints(const std::vector<amRecordEndpoint>& endpoints) {
  if (!ValidEndpoints(endpoints)) return NS_ERROR_INVALID_ARG;
  // Whoever sets the list knows better than the servant's one address.
  mEndpointsFromServant = false;
  if (mEndpointCheck) mEndpointCheck->Cancel();
  mEndpointCheck = nullptr;
  if (endpoints == mEndpoints) return NS_OK;
  mEndpoints = endpoints;
  return mPublishing ? Publish() : NS_OK;
}

nsresult amServantDirectory::Lookup(const amKeyFingerprint& fingerprint, PRUint32 timeoutMs,
                                    amIDirectoryLookupListener* listener, nsIEventQueue* queue,
                                    amIServantLookup** lookup) {
  if (!listener || !queue || !lookup) return NS_ERROR_NULL_POINTER;
  *lookup = nullptr;
  if (!mNode.Running()) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<amDirectoryLookup> pending =
      new (std::nothrow) amDirectoryLookup(this, fingerprint, listener);
  if (!pending) return NS_ERROR_OUT_OF_MEMORY;
  pending->AddRef();
  mLookups.insert(pending.get());
  nsresult rv = pending->Begin(mNode, queue, timeoutMs ? timeoutMs : kDefaultLookupTimeoutMs);
  if (NS_FAILED(rv)) {
    pending->Cancel();
    return rv;
  }
  *lookup = static_cast<amIServantLookup*>(pending.forget());
  return NS_OK;
}

void amServantDirectory::LookupEnded(amDirectoryLookup* lookup) {
  if (mLookups.erase(lookup) != 0) lookup->Release();
}

nsresult amServantDirectory_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  auto* directory = new (std::nothrow) amServantDirectory();
  if (!directory) return NS_ERROR_OUT_OF_MEMORY;
  directory->AddRef();
  nsresult rv = directory->QueryInterface(iid, result);
  directory->Release();
  return rv;
}
