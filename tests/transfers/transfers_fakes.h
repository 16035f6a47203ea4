#ifndef TESTS_TRANSFERS_FAKES_H
#define TESTS_TRANSFERS_FAKES_H

// Stand-ins for the collaborators the transfer code calls but does not
// contain: the servant locator and its lookups, and the parcel manager with
// its tracker store and entries.

#include <map>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/locator/amIServantLocator.h"

namespace transfers_test {

// A lookup handle that notes being ended.
class FakeLookup final : public amIServantLookup {
 public:
  NS_DECL_ISUPPORTS
  nsresult Cancel() override {
    // Counts repeated calls too, so a test can tell one Cancel from two. Dropping the listener
    // makes a later Answer on this lookup return NS_ERROR_FAILURE, and it breaks the reference
    // cycle that arises when the listener itself keeps the handle.
    ++mCancels;
    mListener = nullptr;
    return NS_OK;
  }
  int mCancels = 0;
  nsCOMPtr<amIServantLookupListener> mListener;  // held until answered or ended
  std::string mHost;

 private:
  // The destructor is private, so the object has to live on the heap and goes away through its
  // last Release; the other fakes follow the same rule.
  ~FakeLookup() override = default;
};
NS_IMPL_ISUPPORTS(FakeLookup, amIServantLookup)

class FakeServantInfo final : public amIServantInfo {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetAddress(nsACString& address) override {
    address = "127.0.0.1";
    return NS_OK;
  }
  nsresult GetPort(PRUint16* port) override {
    *port = 4242;
    return NS_OK;
  }
  nsresult GetKeyPin(nsACString& pin) override {
    pin = "sha256//AAAA";
    return NS_OK;
  }
  nsresult GetKeyFingerprint(nsACString& fingerprint) override {
    fingerprint = "sha256:00";
    return NS_OK;
  }
  nsresult GetIdVersion(PRUint32* version) override {
    *version = 2;
    return NS_OK;
  }
  nsresult GetEndpointCount(PRUint32* count) override {
    *count = 1;
    return NS_OK;
  }
  nsresult GetEndpointAt(PRUint32 index, nsACString& address, PRUint16* port) override {
    if (index != 0) return NS_ERROR_INVALID_ARG;
    GetAddress(address);
    return GetPort(port);
  }

 private:
  ~FakeServantInfo() override = default;
};
NS_IMPL_ISUPPORTS(FakeServantInfo, amIServantInfo)

// Records every lookup; the test answers them (Answer) or lets them time out.
class FakeServantLocator final : public amIServantLocator {
 public:
  NS_DECL_ISUPPORTS

  struct Call {
    std::string mHost;
    PRUint32 mFlags;
    PRUint32 mReserved;
    // True in each stored call, because LookupServant returns early on a null queue and stores
    // nothing then.
    bool mHadQueue;
    nsCOMPtr<FakeLookup> mLookup;
  };

  nsresult LookupServant(const nsACString& host, PRUint32 flags, PRUint32 reserved,
                         amIServantLookupListener* listener, nsIEventQueue* queue,
                         amIServantLookup** lookup) override {
    if (!listener || !queue || !lookup) return NS_ERROR_NULL_POINTER;
    if (NS_FAILED(mFailWith)) return mFailWith;
    nsCOMPtr<FakeLookup> made = new FakeLookup();
    made->mListener = listener;
    made->mHost = host;
    mCalls.push_back({host, flags, reserved, queue != nullptr, made});
    *lookup = nsCOMPtr<amIServantLookup>(made.get()).forget();
    return NS_OK;
  }
  nsresult GetLocalServantId(nsACString& id) override {
    id = "local";
    return NS_OK;
  }
  nsresult ResolveServantId(const nsACString&, amIServantInfo**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult SetMappedEndpoint(const nsACString&, PRUint16) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult ClearMappedEndpoint() override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetOtherKeyEndpoints(const nsACString&, nsACString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

  // Answers the last lookup as the locator would: found, with its handle.
  nsresult Answer(bool withHandle = true) {
    // Fails when there was no lookup yet, or when the last one was cancelled and so has no
    // listener. Earlier lookups cannot be answered from here, only the newest.
    if (mCalls.empty()) return NS_ERROR_FAILURE;
    // Local references keep lookup and listener alive during the callback. The listener may
    // cancel, which clears mListener, or start another lookup, which can reallocate mCalls;
    // reading through the vector or the field at that point would be unsafe.
    nsCOMPtr<FakeLookup> lookup = mCalls.back().mLookup;
    nsCOMPtr<amIServantLookupListener> listener = lookup->mListener;
    if (!listener) return NS_ERROR_FAILURE;
    nsCOMPtr<amIServantInfo> servant = new FakeServantInfo();
    // With withHandle false the listener gets a null lookup but still a servant and NS_OK, which
    // exercises code that matches answers by handle.
    return listener->OnServantLookup(withHandle ? lookup.get() : nullptr, servant, 0, NS_OK);
  }

  std::vector<Call> mCalls;
  // Tested with NS_FAILED, so only failure codes have an effect; a success code other than NS_OK
  // lets the lookup go ahead.
  nsresult mFailWith = NS_OK;

 private:
  ~FakeServantLocator() override = default;
};
NS_IMPL_ISUPPORTS(FakeServantLocator, amIServantLocator)

class FakeTrackerEntry final : public amIParcelTrackerEntry {
 public:
  // Only the URI and the status are really stored. The other setters accept their value and drop
  // it, and the matching getters return constants, so a test cannot read back a type, date, target
  // or path it set.
  NS_DECL_ISUPPORTS
  explicit FakeTrackerEntry(PRUint16 status) : mStatus(status) {}
  nsresult GetURI(nsACString& uri) override {
    uri = mURI;
    return NS_OK;
  }
  nsresult SetURI(const nsACString& uri) override {
    mURI = uri;
    return NS_OK;
  }
  nsresult GetEntryType(PRUint16* type) override {
    *type = TYPE_PICKED_UP;
    return NS_OK;
  }
  nsresult SetEntryType(PRUint16) override { return NS_OK; }
  nsresult GetEntryStatus(PRUint16* status) override {
    // A failing mStatusResult leaves the caller's status variable untouched, which shows whether
    // the caller checks the result before using the value.
    if (NS_FAILED(mStatusResult)) return mStatusResult;
    *status = mStatus;
    return NS_OK;
  }
  nsresult SetEntryStatus(PRUint16 status) override {
    mStatus = status;
    return NS_OK;
  }
  nsresult GetActivityDate(PRTime* date) override {
    *date = 0;
    return NS_OK;
  }
  nsresult SetActivityDate(PRTime) override { return NS_OK; }
  nsresult GetActivityTarget(nsIURL** target) override {
    *target = nullptr;
    return NS_OK;
  }
  nsresult SetActivityTarget(nsIURL*) override { return NS_OK; }
  nsresult GetLocalPath(nsAString& path) override {
    path.clear();
    return NS_OK;
  }
  nsresult SetLocalPath(const nsAString&) override { return NS_OK; }

  PRUint16 mStatus;
  nsresult mStatusResult = NS_OK;
  nsCString mURI;

 private:
  ~FakeTrackerEntry() override = default;
};
// The base interface is listed as well because QueryInterface answers just for the names given
// here; without it, a query for amIMetaInfoEntry would fail on a tracker entry.
NS_IMPL_ISUPPORTS(FakeTrackerEntry, amIParcelTrackerEntry, amIMetaInfoEntry)

// An entry of some other kind, for the "no tracker entry interface" case.
class PlainEntry final : public amIMetaInfoEntry {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetURI(nsACString& uri) override {
    uri.clear();
    return NS_OK;
  }
  nsresult SetURI(const nsACString&) override { return NS_OK; }

 private:
  ~PlainEntry() override = default;
};
// With amIParcelTrackerEntry left out of this list, querying a PlainEntry for it fails, although
// GetEntry can still return the object.
NS_IMPL_ISUPPORTS(PlainEntry, amIMetaInfoEntry)

// The tracker store as the transfer manager reads it: GetEntry only. An
// unknown URI fails, as the real store's does for a parcel it does not hold.
class FakeTrackerStore final : public amIMetaInfo {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetDescriptor(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetVersion(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetLocation(nsIURL**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetName(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetCreated(PRTime*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetPointer(amIMetaInfoPointer**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetEntry(const nsACString& uri, nsISupports** entry) override {
    // Counted before the search, so lookups of unknown URIs are included.
    ++mLookups;
    *entry = nullptr;
    auto found = mEntries.find(uri);
    // The out parameter was already set to null, so a caller never sees a stale pointer after a
    // failed lookup.
    if (found == mEntries.end()) return NS_ERROR_FAILURE;
    *entry = nsCOMPtr<nsISupports>(found->second).forget();
    return NS_OK;
  }
  nsresult GetEntries(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult PutEntry(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult RemoveEntry(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }

  // Keyed by parcel URI. Values are plain nsISupports, so a test can insert a PlainEntry here by
  // hand, whereas Track adds tracker entries.
  std::map<std::string, nsCOMPtr<nsISupports>> mEntries;
  int mLookups = 0;

 private:
  ~FakeTrackerStore() override = default;
};
NS_IMPL_ISUPPORTS(FakeTrackerStore, amIMetaInfo)

// The parcel manager as the transfer manager calls it: the tracker store and
// whether a parcel is tracked; everything else is not there.
class FakeParcelManager final : public amIParcelManager {
 public:
  NS_DECL_ISUPPORTS
  FakeParcelManager() : mStore(new FakeTrackerStore()) {}

  nsresult GetTrackerStore(amIMetaInfo** store) override {
    // Simulates a tracker store that cannot be had. IsTracked does not look at this result, so a
    // parcel can be reported as tracked while its store is unavailable.
    if (NS_FAILED(mStoreResult)) return mStoreResult;
    *store = nsCOMPtr<amIMetaInfo>(mStore.get()).forget();
    return NS_OK;
  }
  nsresult IsTracked(const nsACString& uri, bool* tracked) override {
    *tracked = mStore->mEntries.count(uri) != 0;
    // Reads the map directly instead of going through GetEntry, so mLookups counts only store
    // lookups made through GetEntry.
    return NS_OK;
  }
  // Tracks `uri` with the status given.
  FakeTrackerEntry* Track(const std::string& uri, PRUint16 status) {
    nsCOMPtr<FakeTrackerEntry> entry = new FakeTrackerEntry(status);
    entry->SetURI(uri);
    // The map takes over ownership, and the raw pointer returned below stays valid only while this
    // entry is in the map or referenced elsewhere. Tracking the same URI twice replaces the first
    // entry and drops the map's reference to it.
    mStore->mEntries[uri] = static_cast<amIParcelTrackerEntry*>(entry.get());
    return entry;
  }

  nsresult GetActiveParcelCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetExpiredParcelCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetSummaryStore(amIMetaInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetTrackerDataSource(nsIRDFDataSource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult IsParcelExpired(amIMetaInfoPointer*, bool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult TrackPickedUpParcel(amIMetaInfoPointer*, amIParcelTrackerEntry**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult CreateTrackerEntry(nsIURI*, amIParcelTrackerEntry**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult GetEntryFile(amIParcelTrackerEntry*, nsIFile**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult GetEntryFileURLSpec(amIParcelTrackerEntry*, nsACString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult CompletePickup(amIParcelTrackerEntry*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult CancelPickup(amIParcelTrackerEntry*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult RemoveParcel(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetArchiveDirectory(nsILocalFile**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetArchiveDirectory(nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetDownloadDirectory(nsILocalFile**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetDownloadDirectory(nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetDefaultDirectory(nsILocalFile**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetDefaultDirectory(nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetExtractDirectory(nsILocalFile**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetExtractDirectory(nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetKeepExpired(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetKeepExpired(bool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult CreatePickupSlip(amIParcelPackage*, amIMetaInfoPointer**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult CreateParcelStub(amIParcelPackage*, PRUint32, amIStubMetaInfo**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult TrackSentParcel(amIParcelPackage*, nsACString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult PurgeExpiredParcels() override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetPendingPickups(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetTrackerInMemory(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  nsCOMPtr<FakeTrackerStore> mStore;
  // Affects GetTrackerStore only; mStore itself stays usable for the test.
  nsresult mStoreResult = NS_OK;

 private:
  ~FakeParcelManager() override = default;
};
NS_IMPL_ISUPPORTS(FakeParcelManager, amIParcelManager)

}  // namespace transfers_test

#endif
