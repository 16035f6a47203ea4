/*
 * Turns the parcel tracker's RDF stores and the transfer store into JSON. A walk first collects
 * tracker entries in Start, pending pickups ahead of stored parcels, and Next then describes them
 * one at a time from the entry, the tracker and summary stores, the parcel's stub and, for a
 * picked-up parcel, its download. DovraneListParcels runs such a walk to its end into one array.
 * Transfers have their own listing, and both paths meet in DovraneDescribeTransfer. Start has to
 * succeed before Next gives anything, because the walk's state exists only from then on.
 */
#include "host/parcels/dovraneParcelBooks.h"

#include <algorithm>

#include "host/parcels/dovranePickupFailureNote.h"

#include "appcore/parcels/amIParcelTrackerMetaInfo.h"

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/parcels/amIParcelTrackerMetaInfo.h"
#include "appcore/transfers/amITransferInfo.h"
#include "appcore/transfers/amITransferManager.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"

#include <utility>
#include <vector>

namespace {

// A null URL gives an empty text, so the optional URLs of a record can be passed in untested.
std::string SpecOf(nsIURL* url) {
  nsCString spec;
  if (url) url->GetSpec(spec);
  return spec;
}

// An RDF node's value as JSON; null for a node of no known kind.
DovraneJson ValueOf(nsIRDFNode* node) {
  // The node is asked for one interface after another, and the first it answers to decides the
  // JSON type. A null node answers to none and ends as null.
  if (nsCOMPtr<nsIRDFDate> date = do_QueryInterface(node)) {
    PRTime value = 0;
    date->GetValue(&value);
    return DovraneJsonTime(value);
  }
  if (nsCOMPtr<nsIRDFInt> number = do_QueryInterface(node)) {
    std::int32_t value = 0;
    number->GetValue(&value);
    return value;
  }
  if (nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(node)) {
    const char16_t* value = nullptr;
    literal->GetValueConst(&value);
    // A string view cannot be built from a null pointer, so a literal without a value becomes an
    // empty text.
    return DovraneJsonText(value ? std::u16string_view(value) : std::u16string_view());
  }
  if (nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(node)) {
    nsCString uri;
    resource->GetValueUTF8(uri);
    return std::string(uri);
  }
  return nullptr;
}

// The properties of `source` in `dataSource`, by the name after "#" of
// each property URI, into `parcel` (see DovraneListParcels for names that
// meet twice).
void AddProperties(nsIRDFDataSource* dataSource, nsIRDFResource* source, DovraneJson& parcel) {
  nsCOMPtr<nsISimpleEnumerator> labels;
  // Without an enumerator the parcel stays as it is; the other stores can still add to it.
  if (NS_FAILED(dataSource->ArcLabelsOut(source, getter_AddRefs(labels))) || !labels) return;
  bool more = false;
  while (NS_SUCCEEDED(labels->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(labels->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<nsIRDFResource> property = do_QueryInterface(next);
    if (!property) continue;
    nsCString uri;
    property->GetValueUTF8(uri);
    const std::size_t hash = uri.rfind('#');
    // The key is what follows the last "#": a URI ending in "#expires" gives "expires". One
    // without "#", or with nothing after it, has no usable name and is skipped rather than filed
    // under an empty key.
    if (hash == std::string::npos || hash + 1 == uri.size()) continue;
    const std::string name = uri.substr(hash + 1);
    nsCOMPtr<nsIRDFNode> target;
    // The node is tested as well as the result, since ValueOf would turn a missing one into a null
    // stored under the name.
    if (NS_FAILED(dataSource->GetTarget(source, property, true, getter_AddRefs(target))) ||
        !target) {
      continue;
    }
    DovraneJson value = ValueOf(target);
    if (parcel.contains(name)) {
      // Equal values share one key. Otherwise the earlier value moves to the name with "Text" and
      // the later one takes the plain name: an "expires" text followed by an "expires" date ends
      // as "expiresText" and "expires". The order in which Describe calls this for the stores
      // therefore decides which value keeps the name.
      if (parcel[name] == value) continue;
      parcel[name + "Text"] = parcel[name];
    }
    parcel[name] = std::move(value);
  }
}

nsresult ResourceOf(nsIRDFService* rdf, const std::string& uri, nsCOMPtr<nsIRDFResource>& out) {
  return rdf->GetResource(nsCString(uri), getter_AddRefs(out));
}

// The transfer of a picked-up parcel: the download into its local file.
DovraneJson TransferOf(amIMetaInfo* transfers, const std::string& localPath) {
  if (!transfers || localPath.empty()) return nullptr;
  // The transfer store is asked by the URL of the local file, so the path has to become a file and
  // then a file URL first. A failure on the way gives null, just like a download without a record.
  nsCOMPtr<nsILocalFile> file;
  nsCString fileURL;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(localPath), getter_AddRefs(file))) ||
      NS_FAILED(NS_GetURLSpecFromFile(file, fileURL))) {
    return nullptr;
  }
  nsCOMPtr<nsISupports> record;
  if (NS_FAILED(transfers->GetEntry(fileURL, getter_AddRefs(record))) || !record) return nullptr;
  return DovraneDescribeTransfer(record);
}

// The stores "rdf:parctrack" is made of. Asking the composite for one
// parcel's properties asks every member, one stub store per parcel among
// them, so a list of N parcels would cost N * N questions; each property
// lives in one known store, so the list asks that store alone.
struct Stores {
  // Not owned: Next lends the service that the walk's state holds, so a Stores must not outlive
  // that state.
  nsIRDFService* rdf = nullptr;
  nsCOMPtr<nsIRDFDataSource> tracker;  // parctrack.rdf
  nsCOMPtr<nsIRDFDataSource> summary;  // the summary texts
};

// The data source of a meta-info store.
nsCOMPtr<nsIRDFDataSource> DataSourceOf(amIMetaInfo* store) {
  // A null store, or one without the storage interface, gives a null data source, which Describe
  // skips.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
  nsCOMPtr<nsIRDFDataSource> dataSource;
  if (storage) storage->GetDataSource(getter_AddRefs(dataSource));
  return dataSource;
}

// One parcel's object.
DovraneJson Describe(const Stores& stores, amIMetaInfo* transfers, amIParcelTrackerEntry* entry,
                     bool pending) {
  nsIRDFService* rdf = stores.rdf;
  nsCString uri;
  entry->GetURI(uri);
  DovraneJson parcel = DovraneJson::object();
  parcel["uri"] = std::string(uri);
  parcel["pending"] = pending;
  if (pending) {
    // A pending pickup is not in the tracker store yet: its tracker
    // properties come from its entry.
    PRUint16 type = 0;
    PRUint16 status = 0;
    PRTime date = 0;
    nsCOMPtr<nsIURL> target;
    nsString path;
    entry->GetEntryType(&type);
    entry->GetEntryStatus(&status);
    entry->GetActivityDate(&date);
    entry->GetActivityTarget(getter_AddRefs(target));
    entry->GetLocalPath(path);
    parcel["entryType"] = type;
    // A status of 0 adds no key; DovraneNameParcel reads a missing status as 0 again.
    if (status != 0) parcel["entryStatus"] = status;
    parcel["activityDate"] = DovraneJsonTime(date);
    // The stub lookup further down takes the member's URL from this key, so a pickup without a
    // target gets no stub properties.
    if (target) parcel["activityTarget"] = SpecOf(target);
    parcel["localPath"] = DovraneJsonText(path);
  }
  nsCOMPtr<nsIRDFResource> resource;
  if (NS_SUCCEEDED(ResourceOf(rdf, uri, resource))) {
    // The tracker goes first because a stored parcel gets its "activityTarget" here, and the stub
    // lookup needs it. The summary has to come before the stub so that the stub's value keeps a
    // name they share.
    if (stores.tracker) AddProperties(stores.tracker, resource, parcel);
    if (stores.summary) AddProperties(stores.summary, resource, parcel);
  }
  // The stub's member sits on the parcel URL, in the stub's own store,
  // which the data source's loading filed under the stub's URL.
  nsCOMPtr<nsIRDFDataSource> stub;
  // Reading the target as a string would throw on a value of another type, hence the test for a
  // string before the get further down.
  if (parcel.contains("activityTarget") && parcel["activityTarget"].is_string() &&
      NS_SUCCEEDED(rdf->GetDataSource(uri.c_str(), getter_AddRefs(stub))) && stub) {
    nsCOMPtr<nsIRDFResource> member;
    if (NS_SUCCEEDED(ResourceOf(rdf, parcel["activityTarget"].get<std::string>(), member))) {
      AddProperties(stub, member, parcel);
    }
  }
  PRUint16 type = 0;
  // The kind is read from the entry and not from the JSON, so it is there even when the tracker
  // store gave no "entryType".
  entry->GetEntryType(&type);
  // Stored only once a recipient had it; a sent parcel says 0 till then.
  if (type == amIParcelTrackerEntry::TYPE_SENT && !parcel.contains("pickupCount")) {
    parcel["pickupCount"] = 0;
  }
  if (type == amIParcelTrackerEntry::TYPE_PICKED_UP) {
    nsString path;
    entry->GetLocalPath(path);
    // The key is set for a picked-up parcel even when no record is found; its value is then null.
    parcel["transfer"] = TransferOf(transfers, NS_ConvertUTF16toUTF8(path));
  }
  return parcel;
}

}  // namespace

const char* DovraneTransferStatusName(int status) {
  // The status number is the index, so the order of the names must follow the numbers of the
  // transfer statuses: 0 gives "new", 5 "complete" and 13 "interrupted". Numbers outside the
  // table, such as -1 or 14, give "unknown" instead of reading past it. A new status needs its
  // name at its own position.
  static const char* const kNames[] = {
      "new",      "resolving", "started",         "downloading", "uploading",
      "complete", "failed",    "canceled",        "paused",      "notfound",
      "restart pending",       "restarting",      "restarted",   "interrupted",
  };
  if (status < 0 || status >= static_cast<int>(std::size(kNames))) return "unknown";
  return kNames[status];
}

DovraneJson DovraneDescribeTransfer(nsISupports* record) {
  nsCOMPtr<amITransferInfo> info = do_QueryInterface(record);
  // A record that is no transfer gives null. DovraneListTransfers leaves such a record out, while
  // TransferOf passes the null on as the parcel's "transfer".
  if (!info) return nullptr;
  nsCString uri;
  nsCString parcel;
  nsString name;
  nsCOMPtr<nsIURL> local;
  nsCOMPtr<nsIURL> remote;
  PRUint32 size = 0;
  PRUint32 transferred = 0;
  PRInt32 type = 0;
  PRInt32 status = 0;
  PRTime started = 0;
  PRTime completed = 0;
  // The getters' results are not tested: where one fails without writing, the zero, empty text or
  // null set above goes into the object.
  info->GetURI(uri);
  info->GetMetaInfoName(parcel);
  info->GetFileName(name);
  info->GetLocalURL(getter_AddRefs(local));
  info->GetRemoteURL(getter_AddRefs(remote));
  info->GetFileSize(&size);
  info->GetTransferred(&transferred);
  info->GetTransferType(&type);
  info->GetStatus(&status);
  info->GetStarted(&started);
  info->GetCompleted(&completed);
  DovraneJson described = {
      {"uri", std::string(uri)},
      {"type", type == amITransferInfo::TYPE_UPLOAD ? "upload" : "download"},
      {"status", status},
      {"statusName", DovraneTransferStatusName(status)},
      {"transferred", transferred},
      {"size", size},
      {"percent", size > 0 ? static_cast<int>(static_cast<std::uint64_t>(transferred) * 100 / size)
                           : 0},
      {"started", DovraneJsonTime(started)},
      {"completed", DovraneJsonTime(completed)},
      {"remoteURL", SpecOf(remote)},
      {"localURL", SpecOf(local)},
      {"parcel", std::string(parcel)},
  };
  if (!name.empty()) described["name"] = DovraneJsonText(name);
  // The status alone says "failed"; why is in the pickup's note.
  nsCOMPtr<nsIFile> file;
  nsCString path;
  // The note is looked up by the file's native path, so the local URL is turned back into a file
  // first. If a step fails, the object merely goes without "failure".
  if (type == amITransferInfo::TYPE_DOWNLOAD &&
      (status == amITransferInfo::STATUS_FAILED || status == amITransferInfo::STATUS_NOTFOUND) &&
      local && NS_SUCCEEDED(NS_GetFileFromURLSpec(SpecOf(local), getter_AddRefs(file))) && file &&
      NS_SUCCEEDED(file->GetNativePath(path))) {
    const std::string failure = DovranePickupFailure(path);
    if (!failure.empty()) described["failure"] = failure;
  }
  return described;
}

nsresult DovraneListTransfers(DovraneJson& transfers) {
  // Set before anything can fail, so that a caller gets an empty array along with an error and not
  // an earlier list.
  transfers = DovraneJson::array();
  nsresult rv = NS_OK;
  nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CONTRACTID, &rv);
  // A missing manager must not be reported as success, so NS_ERROR_NOT_AVAILABLE stands in when
  // the lookup gave no failure code of its own.
  if (!manager) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<amIMetaInfo> store;
  rv = manager->GetTransferStore(getter_AddRefs(store));
  if (NS_FAILED(rv)) return rv;
  if (!store) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISimpleEnumerator> records;
  rv = store->GetEntries(getter_AddRefs(records));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (records && NS_SUCCEEDED(records->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // A record that cannot be read (one of its URLs missing) is left out.
    if (NS_FAILED(records->GetNext(getter_AddRefs(next))) || !next) continue;
    DovraneJson described = DovraneDescribeTransfer(next);
    if (!described.is_null()) transfers.push_back(std::move(described));
  }
  return NS_OK;
}

nsresult DovraneJournalParcelList() {
  nsresult rv = NS_OK;
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID, &rv);
  if (!manager) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  bool inMemory = false;
  // A tracker kept in memory is turned down before its store is asked for a journal. If the
  // question itself fails, the flag stays false and the journal is still tried.
  if (NS_SUCCEEDED(manager->GetTrackerInMemory(&inMemory)) && inMemory) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<amIMetaInfo> store;
  rv = manager->GetTrackerStore(getter_AddRefs(store));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIParcelTrackerMetaInfo> tracker = do_QueryInterface(store);
  if (!tracker) return NS_ERROR_NOT_AVAILABLE;
  return tracker->UseJournal(true);
}

// What a walk keeps between calls. The references hold the stores and entries alive while the main
// loop turns between two Next calls; a parcel's properties are read only when its turn comes.
struct DovraneParcelWalk::State {
  nsCOMPtr<nsIRDFService> rdf;
  nsCOMPtr<nsIRDFDataSource> tracker;  // parctrack.rdf
  nsCOMPtr<nsIRDFDataSource> summary;  // the summary texts
  nsCOMPtr<amIMetaInfo> transfers;
  // The parcels to describe, in the order shown, each with whether it is
  // a pending pickup.
  std::vector<std::pair<nsCOMPtr<amIParcelTrackerEntry>, bool>> parcels;
  std::size_t next = 0;  // the first not described yet
};

// Both are defined here because the unique_ptr needs the complete State to destroy it, and the
// header only declares that type.
DovraneParcelWalk::DovraneParcelWalk() = default;
DovraneParcelWalk::~DovraneParcelWalk() = default;

// Counts the whole walk, including parcels already described: Next clears their entries but leaves
// their places in the list, so this number and Pending stay the same as the walk advances. Both
// are 0 without a successful Start.
std::size_t DovraneParcelWalk::Count() const { return mState ? mState->parcels.size() : 0; }

std::size_t DovraneParcelWalk::Pending() const {
  if (!mState) return 0;
  return static_cast<std::size_t>(std::count_if(mState->parcels.begin(), mState->parcels.end(),
                                                [](const auto& parcel) { return parcel.second; }));
}

bool DovraneParcelWalk::Next(DovraneJson& parcel) {
  if (!mState || mState->next >= mState->parcels.size()) return false;
  // Bound by reference, so that clearing the entry below releases the list's own hold on it and
  // not that of a copy.
  auto& [entry, pending] = mState->parcels[mState->next];
  Stores stores;
  stores.rdf = mState->rdf;
  stores.tracker = mState->tracker;
  stores.summary = mState->summary;
  parcel = Describe(stores, mState->transfers, entry, pending);
  // Described once: the entry is not needed any more.
  entry = nullptr;
  ++mState->next;
  return true;
}

nsresult DovraneParcelWalk::Start() {
  // The old walk is dropped at once and the new state stays local until the end. A Start that
  // fails part way thus leaves an empty walk, with Count 0 and Next false, and not a partial list.
  mState.reset();
  auto state = std::make_unique<State>();
  nsresult rv = NS_OK;
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID, &rv);
  if (!manager) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIRDFService> rdf = do_GetService(NS_RDF_SERVICE_CONTRACTID, &rv);
  if (!rdf) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  // "rdf:parctrack" made (it loads every stub) before its stores are read.
  nsCOMPtr<nsIRDFDataSource> dataSource;
  rv = manager->GetTrackerDataSource(getter_AddRefs(dataSource));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfo> tracker;
  rv = manager->GetTrackerStore(getter_AddRefs(tracker));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(tracker);
  if (!dataSource || !storage) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<amIMetaInfo> summary;
  // The summary is optional: without its store, DataSourceOf gives null and the parcels lack only
  // those texts. The tracker store, in contrast, ends Start when it is missing.
  manager->GetSummaryStore(getter_AddRefs(summary));
  state->rdf = rdf;
  state->tracker = DataSourceOf(tracker);
  state->summary = DataSourceOf(summary);

  // Optional as well; without the transfer store, picked-up parcels have a null "transfer".
  nsCOMPtr<amITransferManager> transferManager = do_GetService(AM_TRANSFERMANAGER_CONTRACTID);
  if (transferManager) transferManager->GetTransferStore(getter_AddRefs(state->transfers));

  nsCOMPtr<nsISimpleEnumerator> pending;
  if (NS_SUCCEEDED(manager->GetPendingPickups(getter_AddRefs(pending))) && pending) {
    // Collected first because the enumerator only runs forward: pickups placed as A, B, C go into
    // the list as C, B, A.
    std::vector<nsCOMPtr<amIParcelTrackerEntry>> found;
    bool more = false;
    while (NS_SUCCEEDED(pending->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      if (NS_FAILED(pending->GetNext(getter_AddRefs(next)))) break;
      nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
      if (entry) found.push_back(entry);
    }
    // Placed oldest first; shown most recent first.
    for (auto it = found.rbegin(); it != found.rend(); ++it) state->parcels.emplace_back(*it, true);
  }

  nsCOMPtr<nsIRDFContainer> members;
  // The container supplies the order of the stored parcels. Its members are only resources, so
  // each URI is looked up in the tracker for the entry that Describe needs.
  rv = storage->GetContainer(getter_AddRefs(members));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISimpleEnumerator> elements;
  // A null container leaves rv at the success of GetContainer, so the return below has to supply a
  // failure itself.
  if (!members || NS_FAILED(rv = members->GetElements(getter_AddRefs(elements)))) {
    return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  }
  bool more = false;
  while (elements && NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(elements->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    nsCString uri;
    resource->GetValueUTF8(uri);
    nsCOMPtr<nsISupports> found;
    // A member without a readable entry is left out here, so Count covers only parcels that Next
    // can describe.
    if (NS_FAILED(tracker->GetEntry(uri, getter_AddRefs(found))) || !found) continue;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
    if (entry) state->parcels.emplace_back(entry, false);
  }
  mState = std::move(state);
  return NS_OK;
}

nsresult DovraneListParcels(DovraneJson& parcels) {
  parcels = DovraneJson::array();
  DovraneParcelWalk walk;
  const nsresult rv = walk.Start();
  if (NS_FAILED(rv)) return rv;
  // One object serves all rounds: its content is moved into the array, and Next assigns a new
  // value before it is read again.
  DovraneJson parcel;
  while (walk.Next(parcel)) parcels.push_back(std::move(parcel));
  return NS_OK;
}
