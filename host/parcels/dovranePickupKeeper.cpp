#include "host/parcels/dovranePickupKeeper.h"

#include <prlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amParcelFolderNames.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/transfers/amIPersistWriteObserver.h"
#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amITransferInfo.h"
#include "appcore/transfers/amITransferManager.h"
#include "appcore/transfers/amITransferProgressListener.h"
#include "host/output/dovraneDownloadFailure.h"
#include "host/parcels/dovraneArchiveUnpacker.h"
#include "host/session/dovraneCallbacks.h"
#include "host/parcels/dovraneFileDigest.h"
#include "host/parcels/dovraneWrittenDigest.h"
#include "host/output/dovraneMessages.h"
#include "host/daemon/dovraneNotificationHub.h"
#include "host/parcels/dovraneParcelBooks.h"
#include "host/parcels/dovranePickupFailureNote.h"
#include "host/commands/dovraneSlipCommand.h"
#include "host/parcels/dovraneSlipReader.h"
#include "host/parcels/dovraneUnpackInto.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsIWebBrowserPersist.h"
#include "platform/net/nsIWebProgressListener.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/pickup/amIPickupURL.h"

namespace {

PRLogModuleInfo* PickupLog() {
  static PRLogModuleInfo* log = PR_NewLogModule("pickup");
  return log;
}

// In every build, not only with DEBUG (NSPR_LOG_MODULES=pickup:4).
#define PICKUP_LOG(severity, ...)                                                \
  do {                                                                          \
    PRLogModuleInfo* pickupLog = PickupLog();                                   \
    if (pickupLog && pickupLog->level >= (severity)) PR_LogPrint(__VA_ARGS__);  \
  } while (0)

constexpr std::uint32_t kPollMs = 250;
// The back-off after a digest mismatch, as the transfers retry a failure.
constexpr std::uint32_t kFirstRetryMs = 10000;
constexpr std::uint32_t kRetryFactor = 3;
constexpr std::uint32_t kRetryCapMs = 1200000;

nsCOMPtr<amIParcelManager> ParcelManager() {
  return nsCOMPtr<amIParcelManager>(do_GetService(AM_PARCELMANAGER_CONTRACTID));
}
nsCOMPtr<amITransferManager> TransferManager() {
  return nsCOMPtr<amITransferManager>(do_GetService(AM_TRANSFERMANAGER_CONTRACTID));
}

// The stored record of a transfer, or null.
nsCOMPtr<amITransferInfo> StoredRecord(const std::string& transferURI) {
  nsCOMPtr<amITransferManager> manager = TransferManager();
  nsCOMPtr<amIMetaInfo> store;
  if (!manager || NS_FAILED(manager->GetTransferStore(getter_AddRefs(store))) || !store) {
    return nullptr;
  }
  nsCOMPtr<nsISupports> entry;
  if (NS_FAILED(store->GetEntry(nsCString(transferURI), getter_AddRefs(entry))) || !entry) {
    return nullptr;
  }
  return nsCOMPtr<amITransferInfo>(do_QueryInterface(entry));
}

// The archive's size as the slip gives it becomes the download's size, in
// its live transfer (whose restarts read their own fields) and in its stored
// record (which a later run restarts from): a run that stops before any data
// came would otherwise leave no size, or a wrong one, and the next run would
// ask for the wrong range. The record that GetEntry hands out is a detached
// copy, so it is written back.
void StoreSlipSize(const std::string& transferURI, std::uint32_t size) {
  nsCOMPtr<amITransferManager> manager = TransferManager();
  if (!manager || size == 0) return;
  const nsCString uri(transferURI);
  nsCOMPtr<amITransfer> live;
  if (NS_SUCCEEDED(manager->GetTransfer(uri, getter_AddRefs(live))) && live) {
    if (nsCOMPtr<amITransferInfo> info = do_QueryInterface(live)) info->SetFileSize(size);
  }
  nsCOMPtr<amIMetaInfo> store;
  nsCOMPtr<amITransferInfo> record = StoredRecord(transferURI);
  PRUint32 stored = 0;
  if (!record || NS_FAILED(record->GetFileSize(&stored)) || stored == size ||
      NS_FAILED(manager->GetTransferStore(getter_AddRefs(store))) || !store) {
    return;
  }
  record->SetFileSize(size);
  store->PutEntry(record);
}

// Whether `localPath` names a file directly in a dated pickup folder, the
// only kind of folder a pickup is ever written in. The path is read back
// from pickups.rdf and transfers.rdf, which whoever can write those files
// controls: a download, its digest's truncation and its unpacking must not
// reach a file of the user's elsewhere. The folder may lie in an earlier
// download folder (the setting can change while a pickup waits), but it
// must be one of the program's own name, and really so (a link of that
// name to another folder does not count).
bool IsPickupPath(const std::string& localPath) {
  namespace fs = std::filesystem;
  const fs::path path(localPath);
  const std::string leaf = path.filename().string();
  if (!path.is_absolute() || leaf.empty() || leaf == "." || leaf == "..") return false;
  char folder[PATH_MAX];
  if (!::realpath(path.parent_path().c_str(), folder)) return false;
  const fs::path real(folder);
  return real != real.root_path() && amIsDatedPickupFolderName(real.filename().string());
}

// Keeps a stored download from being started again: the transfer manager
// restarts every unfinished download record by itself, and one that ends as
// cancelled is final. Nothing is deleted; the record goes when its pickup
// is ended.
void HoldBack(const std::string& transferURI, amITransferInfo* record) {
  nsCOMPtr<amITransferManager> manager = TransferManager();
  nsCOMPtr<amIMetaInfo> store;
  if (!record || !manager || NS_FAILED(manager->GetTransferStore(getter_AddRefs(store))) ||
      !store) {
    return;
  }
  // One that this run started already is stopped as a cancel stops it.
  if (NS_SUCCEEDED(manager->CancelTransfer(nsCString(transferURI)))) return;
  record->SetStatus(amITransferInfo::STATUS_CANCELED);
  store->PutEntry(record);
}

// The digest a pointer's first entry carries, as a fingerprint; empty when
// it carries none (or one that does not read).
std::string PointerDigest(amIMetaInfoPointer* pointer) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (!pointer || NS_FAILED(pointer->GetEntries(getter_AddRefs(entries))) || !entries) return {};
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
    if (!entry) continue;
    nsCOMPtr<amIByteStreamBuffer> extra;
    entry->GetExtraData(getter_AddRefs(extra));
    amParcelDigest digest{};
    if (amDecodeParcelDigestRecords(extra, digest) != amParcelDigestFound::kDigest) return {};
    return amFormatParcelFingerprint(digest);
  }
  return {};
}

// The archive's size as a pointer's first entry gives it; 0 when unknown.
std::uint32_t PointerSize(amIMetaInfoPointer* pointer) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (!pointer || NS_FAILED(pointer->GetEntries(getter_AddRefs(entries))) || !entries) return 0;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
    if (!entry) continue;
    PRUint32 size = 0;
    return NS_SUCCEEDED(entry->GetFilesize(&size)) ? size : 0;
  }
  return 0;
}

// Whether the archive's name in a pointer's first entry holds a control
// character that XML cannot hold (C0 but tab, line feed and carriage
// return). No sender of this program writes one, and the profile's RDF
// files would keep another character in its place, so the pending pickup
// would name a folder that is not there.
bool PointerNameHoldsControls(amIMetaInfoPointer* pointer) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (!pointer || NS_FAILED(pointer->GetEntries(getter_AddRefs(entries))) || !entries) return false;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
    if (!entry) continue;
    std::string name;
    if (NS_FAILED(entry->GetFilename(name))) return false;
    return std::any_of(name.begin(), name.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
  }
  return false;
}

std::string LocalPathOf(amIParcelTrackerEntry* entry) {
  nsString path;
  entry->GetLocalPath(path);
  return NS_ConvertUTF16toUTF8(path);
}

// The slip saved beside a pending pickup's stub, read back; null when it
// does not read.
nsCOMPtr<amIMetaInfoPointer> SavedPointer(amIParcelTrackerEntry* entry) {
  nsCString uri;
  entry->GetURI(uri);
  nsCOMPtr<nsIFile> stub;
  nsCString stubPath;
  if (NS_FAILED(NS_GetFileFromURLSpec(uri, getter_AddRefs(stub))) || !stub ||
      NS_FAILED(stub->GetNativePath(stubPath))) {
    return nullptr;
  }
  std::string slipPath = stubPath;
  if (slipPath.size() > 5 && slipPath.ends_with(".stub")) {
    slipPath.replace(slipPath.size() - 5, 5, ".slip");
  } else {
    slipPath += ".slip";
  }
  std::string text;
  nsCOMPtr<amIMetaInfoPointer> pointer;
  std::FILE* file = std::fopen(slipPath.c_str(), "rb");
  if (!file) return nullptr;
  char chunk[16384];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= kDovraneSlipMaxText) {
    text.append(chunk, got);
  }
  std::fclose(file);
  if (!DovraneReadSlip(text, getter_AddRefs(pointer)).ok()) return nullptr;
  return pointer;
}

// The parcel's name for its unpacked folder: the download's name without
// its ".parc" (or ".part...") ending.
std::string ParcelNameOf(const std::string& localPath) {
  std::string leaf = localPath.substr(localPath.rfind('/') + 1);
  std::size_t cut = leaf.find(".part");
  if (cut == std::string::npos) cut = leaf.find(".parc");
  if (cut != std::string::npos && cut > 0) leaf.resize(cut);
  return leaf.empty() ? std::string("parcel") : leaf;
}

std::string FileURLOf(const std::string& path) {
  nsCOMPtr<nsILocalFile> file;
  nsCString spec;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(path), getter_AddRefs(file))) ||
      NS_FAILED(NS_GetURLSpecFromFile(file, spec))) {
    return {};
  }
  return spec;
}

// Why a download's flow was cut, when its folder tells: a piece that cannot
// be written ends the flow as aborted, which by itself names no cause (a
// watchdog's stop ends it so too). Empty when the folder shows nothing wrong.
std::string SaveFailureOf(const std::string& localPath, std::int64_t total) {
  const std::string folder = localPath.substr(0, localPath.rfind('/'));
  struct statvfs disk {};
  struct stat file {};
  if (::statvfs(folder.c_str(), &disk) == 0) {
    const std::int64_t have = ::stat(localPath.c_str(), &file) == 0 ? file.st_size : 0;
    const std::int64_t free = static_cast<std::int64_t>(disk.f_bavail) *
                              static_cast<std::int64_t>(disk.f_frsize);
    // Less room than one piece of the download, or than what is left of it.
    const std::int64_t missing = total > have ? total - have : 0;
    if (free < (1 << 20) || (total > 0 && free < missing)) {
      return "the disk of the download folder " + DovraneShown(folder) + " is full";
    }
  } else if (errno == ENOENT) {
    return "the download folder " + DovraneShown(folder) + " is gone";
  }
  return {};
}

// The endpoints the servant id of a pending pickup's parcel URL names, as
// a recipient reads them ("10.1.0.10 port 4433, 2a0f::10 port 4433"); empty
// when the URL names none.
std::string EndpointsOf(amIParcelTrackerEntry* entry) {
  nsCOMPtr<nsIURL> target;
  nsCString host;
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
  nsCOMPtr<amIServantInfo> servant;
  PRUint32 count = 0;
  if (!entry || !locator || NS_FAILED(entry->GetActivityTarget(getter_AddRefs(target))) ||
      !target || NS_FAILED(target->GetHost(host)) ||
      NS_FAILED(locator->ResolveServantId(host, getter_AddRefs(servant))) || !servant ||
      NS_FAILED(servant->GetEndpointCount(&count))) {
    return {};
  }
  std::string endpoints;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString address;
    PRUint16 port = 0;
    if (NS_FAILED(servant->GetEndpointAt(i, address, &port))) continue;
    if (!endpoints.empty()) endpoints += ", ";
    endpoints += std::string(address) + " port " + std::to_string(port);
  }
  return endpoints;
}

// The warning for endpoints of the slip that answered with another key than
// it pins, in this pickup's lookups and connections; empty when none did.
// Asked once, as the pickup ends: the locator forgets what it told.
std::string OtherKeyWarningOf(amIParcelTrackerEntry* entry, bool delivered) {
  nsCOMPtr<nsIURL> target;
  nsCString host;
  nsCString endpoints;
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
  if (!entry || !locator || NS_FAILED(entry->GetActivityTarget(getter_AddRefs(target))) ||
      !target || NS_FAILED(target->GetHost(host)) ||
      NS_FAILED(locator->GetOtherKeyEndpoints(host, endpoints)) || endpoints.empty()) {
    return {};
  }
  const bool several = endpoints.find(", ") != std::string::npos;
  std::string warning = "warning: " + DovraneShown(endpoints) +
                        " answered with another key than the slip names: someone may be intercepting " +
                        (several ? "those addresses" : "that address");
  if (delivered) warning += "; the parcel came from the sender's servant, whose key the slip names";
  return warning;
}

}  // namespace

// Tells the keeper how each data flow stopped, and what each download
// writes.
class DovranePickupStopListener final : public amITransferProgressListener,
                                        public amIPersistWriteObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit DovranePickupStopListener(DovranePickupKeeper* keeper) : mKeeper(keeper) {}
  void Forget() { mKeeper = nullptr; }
  nsresult OnStateChange(nsIWebProgress*, nsIRequest*, PRUint32 stateFlags, nsresult status,
                         amITransfer* transfer) override {
    if (!mKeeper || !transfer || !(stateFlags & nsIWebProgressListener::STATE_STOP)) return NS_OK;
    nsCOMPtr<amITransferInfo> info = do_QueryInterface(transfer);
    nsCString uri;
    if (info && NS_SUCCEEDED(info->GetURI(uri))) mKeeper->HeardStop(uri, status);
    return NS_OK;
  }
  nsresult OnProgressChange(nsIWebProgress*, nsIRequest*, PRInt64, PRInt64, PRInt64, PRInt64,
                            amITransfer*) override {
    return NS_OK;
  }
  nsresult OnStatusChange(nsIWebProgress*, nsIRequest*, nsresult, const char16_t*,
                          amITransfer*) override {
    return NS_OK;
  }
  nsresult OnLocationChange(nsIWebProgress*, nsIRequest*, nsIURI*, amITransfer*) override {
    return NS_OK;
  }
  nsresult OnSecurityChange(nsIWebProgress*, nsIRequest*, PRUint32, amITransfer*) override {
    return NS_OK;
  }
  nsresult OnSaveStart(nsIFile* file, PRUint64 offset) override {
    nsCString path;
    if (mKeeper && file && NS_SUCCEEDED(file->GetNativePath(path))) {
      mKeeper->SaveStarted(path, offset);
    }
    return NS_OK;
  }
  nsresult OnWrite(nsIFile* file, PRUint64 offset, const char* data, PRUint32 count) override {
    nsCString path;
    if (mKeeper && file && NS_SUCCEEDED(file->GetNativePath(path))) {
      mKeeper->Wrote(path, offset, data, count);
    }
    return NS_OK;
  }

 private:
  ~DovranePickupStopListener() = default;
  DovranePickupKeeper* mKeeper;  // cleared when the keeper closes
};
NS_IMPL_ISUPPORTS(DovranePickupStopListener, amITransferProgressListener, amIPersistWriteObserver)

struct DovranePickupKeeper::Pickup {
  enum class Phase { kDownloading, kWaiting, kChecking, kUnpacking };

  std::string uri;                        // the parcel's URI (its stub's file URL)
  nsCOMPtr<amIParcelTrackerEntry> entry;  // the pending entry
  std::string transferURI;                // the download's URI (the archive's file URL)
  std::string localPath;                  // the archive being received
  std::string name;                       // the parcel's name
  std::string digest;                     // the slip's fingerprint; empty: none
  std::uint32_t size = 0;                 // the archive's size as the slip gives it; 0: unknown
  nsCOMPtr<amIMetaInfoPointer> slip;     // the slip, for its expiry; null: it did not read
  bool extract = true;                    // unpack once checked
  std::string into;                       // unpack right there; empty: the extract folder
  bool keep = true;                       // keep the archive once unpacked
  Phase phase = Phase::kDownloading;
  std::uint32_t retryDelay = kFirstRetryMs;  // the back-off after a mismatch
  nsCOMPtr<nsITimer> retry;                  // armed while waiting after a mismatch
  std::int64_t shownDone = -1;               // the progress last told
  std::int64_t shownTotal = -1;
  // The phase and time of the last progress told from a worker (checking,
  // unpacking), which reports every chunk: told at most every kPollMs.
  std::string pacedPhase;
  std::chrono::steady_clock::time_point pacedAt{};
  // When this process started its download, saw it complete, and had it
  // checked; what the result reports as the phases' times.
  std::chrono::steady_clock::time_point downloadStart{};
  std::chrono::steady_clock::time_point downloadEnd{};
  std::chrono::steady_clock::time_point checkEnd{};
  // Hashes the archive from the bytes its download writes, from the start
  // of the run this keeper saw begin, so that only what is still queued is
  // left to hash at the end; none before such a run.
  std::unique_ptr<DovraneWrittenDigest> follower;
};

namespace {

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  if (from == std::chrono::steady_clock::time_point{} || to < from) return 0;
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

DovranePickupKeeper::DovranePickupKeeper(DovraneNotificationHub& notifications)
    : mNotifications(notifications),
      mStop(std::make_shared<std::atomic<bool>>(false)),
      mAlive(std::make_shared<bool>(true)) {
  mTicket = mNotifications.Listen(
      [this](const std::string& topic, nsISupports* subject, const char16_t* data) {
        OnNotification(topic, subject, data);
      });
  // The manager has one listener; the program's is this one.
  nsCOMPtr<amITransferManager> transfers = TransferManager();
  nsCOMPtr<DovranePickupStopListener> listener = new (std::nothrow) DovranePickupStopListener(this);
  if (transfers && listener) {
    transfers->SetListener(listener);
    mListener = listener;
  }
}

void DovranePickupKeeper::HeardStop(const std::string& transferURI, nsresult status) {
  mLastStops[transferURI] = status;
}

void DovranePickupKeeper::SaveStarted(const std::string& path, std::uint64_t offset) {
  for (auto& [uri, pickup] : mPickups) {
    if (pickup->localPath != path || pickup->phase != Pickup::Phase::kDownloading ||
        pickup->digest.empty()) {
      continue;
    }
    // A run that goes on where the last one stopped keeps what was hashed;
    // the first run this process sees reads the bytes it keeps, once, while
    // it connects.
    if (pickup->follower) {
      pickup->follower->Resume(offset);
    } else {
      pickup->follower = std::make_unique<DovraneWrittenDigest>(path, offset);
    }
  }
}

void DovranePickupKeeper::Wrote(const std::string& path, std::uint64_t offset, const char* data,
                                std::size_t size) {
  for (auto& [uri, pickup] : mPickups) {
    if (pickup->localPath == path && pickup->follower) pickup->follower->Wrote(offset, data, size);
  }
}

DovranePickupKeeper::~DovranePickupKeeper() { Close(); }

void DovranePickupKeeper::Close() {
  mStop->store(true);
  for (Worker& worker : mWorkers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  mWorkers.clear();
  *mAlive = false;
  if (mTicket != 0) {
    mNotifications.Unlisten(mTicket);
    mTicket = 0;
  }
  if (mListener) {
    mListener->Forget();
    if (nsCOMPtr<amITransferManager> transfers = TransferManager()) transfers->SetListener(nullptr);
    mListener = nullptr;
  }
  if (mPoll) {
    mPoll->Cancel();
    mPoll = nullptr;
  }
  for (auto& [uri, pickup] : mPickups) {
    if (pickup->retry) pickup->retry->Cancel();
    pickup->follower.reset();
  }
  mPickups.clear();
  mFollowers.clear();
}

void DovranePickupKeeper::RunWorker(std::function<void(const std::atomic<bool>& stop)> work) {
  // Workers that are done are let go first.
  for (auto it = mWorkers.begin(); it != mWorkers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = mWorkers.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = mStop;
  Worker worker;
  worker.done = done;
  worker.thread = std::thread([stop, done, work = std::move(work)] {
    work(*stop);
    done->store(true);
  });
  mWorkers.push_back(std::move(worker));
}

std::shared_ptr<DovranePickupKeeper::Pickup> DovranePickupKeeper::Adopt(
    amIParcelTrackerEntry* entry, const std::string& digest) {
  nsCString uri;
  entry->GetURI(uri);
  auto found = mPickups.find(uri);
  if (found != mPickups.end()) {
    if (found->second->digest.empty()) found->second->digest = digest;
    return found->second;
  }
  auto pickup = std::make_shared<Pickup>();
  pickup->uri = uri;
  pickup->entry = entry;
  pickup->localPath = LocalPathOf(entry);
  pickup->transferURI = FileURLOf(pickup->localPath);
  pickup->name = ParcelNameOf(pickup->localPath);
  pickup->digest = digest;
  mPickups[pickup->uri] = pickup;
  return pickup;
}

namespace {

// Cancels every unfinished download whose file transfers.rdf places outside
// a pickup folder, before the transfer manager's first scan would restart
// it there. The record stays, cancelled, for the user to see and forget;
// the file it names is not touched.
void HoldForeignDownloads() {
  nsCOMPtr<amITransferManager> transfers = TransferManager();
  nsCOMPtr<amIMetaInfo> store;
  nsCOMPtr<nsISimpleEnumerator> records;
  if (!transfers || NS_FAILED(transfers->GetTransferStore(getter_AddRefs(store))) || !store ||
      NS_FAILED(store->GetEntries(getter_AddRefs(records))) || !records) {
    return;
  }
  std::vector<nsCOMPtr<amITransferInfo>> foreign;
  bool more = false;
  while (NS_SUCCEEDED(records->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(records->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amITransferInfo> record = do_QueryInterface(next);
    PRInt32 type = 0;
    PRInt32 status = 0;
    if (!record || NS_FAILED(record->GetTransferType(&type)) ||
        type != amITransferInfo::TYPE_DOWNLOAD || NS_FAILED(record->GetStatus(&status)) ||
        status == amITransferInfo::STATUS_COMPLETE || status == amITransferInfo::STATUS_CANCELED) {
      continue;
    }
    nsCOMPtr<nsIURL> local;
    nsCString spec;
    nsCOMPtr<nsIFile> file;
    nsCString path;
    if (NS_FAILED(record->GetLocalURL(getter_AddRefs(local))) || !local ||
        NS_FAILED(local->GetSpec(spec)) ||
        NS_FAILED(NS_GetFileFromURLSpec(spec, getter_AddRefs(file))) || !file ||
        NS_FAILED(file->GetNativePath(path)) || !IsPickupPath(std::string(path))) {
      foreign.push_back(record);
    }
  }
  for (const nsCOMPtr<amITransferInfo>& record : foreign) {
    nsCString uri;
    record->GetURI(uri);
    if (NS_SUCCEEDED(transfers->CancelTransfer(uri))) continue;
    // Not live yet: the stored status alone keeps it from being started.
    record->SetStatus(amITransferInfo::STATUS_CANCELED);
    store->PutEntry(record);
  }
}

}  // namespace

void DovranePickupKeeper::Resume() {
  HoldForeignDownloads();
  nsCOMPtr<amIParcelManager> parcels = ParcelManager();
  nsCOMPtr<nsISimpleEnumerator> pending;
  if (!parcels || NS_FAILED(parcels->GetPendingPickups(getter_AddRefs(pending))) || !pending) {
    return;
  }
  std::vector<nsCOMPtr<amIParcelTrackerEntry>> entries;
  bool more = false;
  while (NS_SUCCEEDED(pending->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(pending->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    if (entry) entries.push_back(entry);
  }
  for (const nsCOMPtr<amIParcelTrackerEntry>& entry : entries) {
    nsCString uri;
    entry->GetURI(uri);
    if (mPickups.count(uri)) continue;
    // One whose file lies elsewhere is neither fetched nor finished; it
    // stays listed for the user to remove.
    if (!IsPickupPath(LocalPathOf(entry))) continue;
    nsCOMPtr<amIMetaInfoPointer> saved = SavedPointer(entry);
    const std::string transferURI = FileURLOf(LocalPathOf(entry));
    nsCOMPtr<amITransferInfo> record = StoredRecord(transferURI);
    PRInt32 status = -1;
    if (record) record->GetStatus(&status);
    bool expired = false;
    if (saved && NS_FAILED(parcels->IsParcelExpired(saved, &expired))) expired = false;
    if (expired && status != amITransferInfo::STATUS_COMPLETE) {
      // Its sender no longer serves it, and what came after the expiry must
      // not become a received parcel: its download does not go on. The
      // parcel manager's next pass (or a purge) ends the pickup, folder and
      // all; a start-up deletes nothing.
      HoldBack(transferURI, record);
      continue;
    }
    std::shared_ptr<Pickup> pickup = Adopt(entry, PointerDigest(saved));
    if (!pickup->size) pickup->size = PointerSize(saved);
    if (!pickup->slip) pickup->slip = saved;
    if (status == amITransferInfo::STATUS_COMPLETE) {
      Finish(pickup);
    } else if (!record) {
      std::string ignored;
      StartDownload(*pickup, &ignored);
    } else {
      // The transfer manager starts the others again by itself, for the
      // range that their records hold.
      StoreSlipSize(pickup->transferURI, pickup->size);
    }
  }
}

bool DovranePickupKeeper::StartDownload(Pickup& pickup, std::string* message) {
  pickup.phase = Pickup::Phase::kDownloading;
  pickup.shownDone = -1;
  pickup.downloadStart = std::chrono::steady_clock::now();
  nsCOMPtr<amITransferManager> transfers = TransferManager();
  if (!transfers) {
    *message = "the transfer manager is missing";
    return false;
  }
  if (!IsPickupPath(pickup.localPath)) {
    *message = "the pickup's file " + DovraneShown(pickup.localPath) +
               " is not in a pickup folder; it is not written";
    return false;
  }
  if (nsCOMPtr<amITransferInfo> record = StoredRecord(pickup.transferURI)) {
    PRInt32 status = 0;
    record->GetStatus(&status);
    if (status == amITransferInfo::STATUS_COMPLETE) {
      // Done already (the last run ended before it could finish the pickup).
      std::shared_ptr<Pickup> held = mPickups[pickup.uri];
      NS_DispatchToMainThread(NS_NewRunnableFunction(
          [this, alive = std::weak_ptr<bool>(mAlive), uri = pickup.uri] {
            auto still = alive.lock();
            if (!still || !*still) return;
            auto found = mPickups.find(uri);
            if (found != mPickups.end()) Finish(found->second);
          }));
      return true;
    }
    if (status != amITransferInfo::STATUS_CANCELED) {
      StoreSlipSize(pickup.transferURI, pickup.size);
      // Running already, or waiting: now, rather than after its back-off.
      transfers->RetryTransfer(nsCString(pickup.transferURI));
      return true;
    }
    // Cancelled for good: a new pickup starts afresh.
    transfers->RemoveTransfer(nsCString(pickup.transferURI));
  }

  nsCOMPtr<nsIURL> target;
  nsCString parcelURL;
  if (NS_FAILED(pickup.entry->GetActivityTarget(getter_AddRefs(target))) || !target ||
      NS_FAILED(target->GetSpec(parcelURL))) {
    *message = "the pickup has no parcel URL";
    return false;
  }
  nsCOMPtr<nsIURI> source;
  nsresult rv = NS_NewURI(getter_AddRefs(source), parcelURL);
  // The slip says how big the archive is: no more is asked for or taken,
  // whatever the servant claims, so a lying servant cannot fill the disk
  // (a wrong archive then fails its digest as any other).
  if (NS_SUCCEEDED(rv) && pickup.size) {
    if (nsCOMPtr<amIPickupURL> ranged = do_QueryInterface(source)) ranged->SetLength(pickup.size);
  }
  nsCOMPtr<nsILocalFile> file;
  nsCOMPtr<nsIURI> destination;
  if (NS_SUCCEEDED(rv)) rv = NS_NewNativeLocalFile(nsCString(pickup.localPath), getter_AddRefs(file));
  if (NS_SUCCEEDED(rv)) rv = NS_NewFileURI(getter_AddRefs(destination), file);
  if (NS_FAILED(rv) || !source || !destination) {
    *message = "the pickup address " + DovraneShown(parcelURL) + " cannot be used: " +
               NS_ErrorName(NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
    return false;
  }
  nsCOMPtr<nsIWebBrowserPersist> persist = do_CreateInstance(AM_TRANSFERPERSIST_CONTRACTID, &rv);
  nsCOMPtr<amITransfer> proxy = do_CreateInstance(AM_TRANSFERPROXY_CONTRACTID, &rv);
  if (!persist || !proxy) {
    *message = std::string("the transfer components are missing: ") + NS_ErrorName(rv);
    return false;
  }
  nsCString fileName;
  file->GetNativeLeafName(fileName);
  rv = proxy->InitTransfer(source, destination, nsCString(pickup.uri),
                           NS_ConvertUTF8toUTF16(fileName), nullptr, persist);
  // A restart of this download asks for the rest of that size, too.
  if (NS_SUCCEEDED(rv)) StoreSlipSize(pickup.transferURI, pickup.size);
  if (NS_SUCCEEDED(rv)) rv = persist->SaveURI(source, nullptr, nullptr, nullptr, nullptr, destination);
  if (NS_FAILED(rv)) {
    *message = std::string("the download cannot start: ") + NS_ErrorName(rv);
    return false;
  }
  return true;
}

bool DovranePickupKeeper::StartPickup(amIMetaInfoPointer* pointer, const Options& options,
                                      std::string* uri, std::string* message) {
  nsCOMPtr<amIParcelManager> parcels = ParcelManager();
  if (!parcels) {
    *message = "the parcel manager is missing";
    return false;
  }
  if (PointerNameHoldsControls(pointer)) {
    *message = "the slip's file name holds control characters, which no sender writes; nothing "
               "was picked up";
    return false;
  }
  nsCOMPtr<amIParcelTrackerEntry> entry;
  nsresult rv = parcels->TrackPickedUpParcel(pointer, getter_AddRefs(entry));
  if (NS_FAILED(rv) || !entry) {
    if (rv == NS_ERROR_FILE_UNRECOGNIZED_PATH) {
      *message = "the slip names a file that would land outside its folder; nothing was picked up";
    } else if (rv == NS_ERROR_FILE_ALREADY_EXISTS) {
      *message = "the parcel's folder for this minute is taken already (it was picked up a "
                 "moment ago); remove that one first or try again in a minute";
    } else if (rv == NS_ERROR_FILE_NAME_TOO_LONG) {
      *message = "the slip's file name is too long for a file on this system; nothing was "
                 "picked up";
    } else if (rv == NS_ERROR_FAILURE && !entry) {
      *message = "the slip's file name is no parcel archive (no .parc in it); nothing was picked up";
    } else {
      *message = std::string("the parcel cannot be picked up: ") + NS_ErrorName(rv);
    }
    return false;
  }
  const bool known = Holds([&] {
    nsCString key;
    entry->GetURI(key);
    return std::string(key);
  }());
  std::shared_ptr<Pickup> pickup = Adopt(entry, PointerDigest(pointer));
  if (!pickup->size) pickup->size = PointerSize(pointer);
  if (!pickup->slip) pickup->slip = pointer;
  pickup->extract = options.extract;
  pickup->into = options.into;
  pickup->keep = options.keep;
  *uri = pickup->uri;
  if (known && pickup->phase != Pickup::Phase::kDownloading &&
      pickup->phase != Pickup::Phase::kWaiting) {
    return true;  // being checked or unpacked: it ends soon
  }
  if (pickup->retry) {
    pickup->retry->Cancel();
    pickup->retry = nullptr;
  }
  if (!StartDownload(*pickup, message)) {
    mPickups.erase(pickup->uri);
    return false;
  }
  return true;
}

int DovranePickupKeeper::Follow(const std::string& uri, EventFunction onEvent, EndFunction onEnd) {
  const int ticket = mNextTicket++;
  mFollowers[ticket] = Follower{uri, std::move(onEvent), std::move(onEnd)};
  if (!mPoll) mPoll = DovraneStartTimer(kPollMs, true, [this] { Poll(); });
  return ticket;
}

void DovranePickupKeeper::Unfollow(int ticket) { mFollowers.erase(ticket); }

void DovranePickupKeeper::PostProgress(const std::weak_ptr<bool>& alive, const std::string& uri,
                                       const char* phase, std::uint64_t done,
                                       std::uint64_t total) {
  NS_DispatchToMainThread(NS_NewRunnableFunction([this, alive, uri, phase, done, total] {
    auto still = alive.lock();
    if (!still || !*still) return;
    Tell(uri, {{"event", "progress"},
               {"uri", uri},
               {"phase", phase},
               {"done", done},
               {"total", total}});
  }));
}

void DovranePickupKeeper::Tell(const std::string& uri, const DovraneJson& event) {
  if (event.value("event", "") == "progress" && event.value("phase", "") != "download") {
    // The first and the last of a phase always; between them a steady rate.
    auto found = mPickups.find(uri);
    if (found != mPickups.end()) {
      Pickup& pickup = *found->second;
      const std::string phase = event.value("phase", "");
      const auto now = std::chrono::steady_clock::now();
      // A phase that cannot tell its total (0) has no last event to keep.
      const long long total = event.value("total", 0LL);
      const bool last = total > 0 && event.value("done", 0LL) >= total;
      if (!last && phase == pickup.pacedPhase &&
          now - pickup.pacedAt < std::chrono::milliseconds(kPollMs)) {
        return;
      }
      pickup.pacedPhase = phase;
      pickup.pacedAt = now;
    }
  }
  std::vector<EventFunction> told;
  for (const auto& [ticket, follower] : mFollowers) {
    if (follower.uri == uri && follower.onEvent) told.push_back(follower.onEvent);
  }
  for (const EventFunction& function : told) function(event);
}

void DovranePickupKeeper::End(const std::string& uri, const DovraneJson& outcome) {
  if (auto pending = mPickups.find(uri); pending != mPickups.end()) {
    const bool delivered = !outcome.contains("error");
    const std::string warning = OtherKeyWarningOf(pending->second->entry, delivered);
    if (!warning.empty()) Tell(uri, {{"event", "warning"}, {"message", warning}});
  }
  std::vector<EndFunction> ended;
  for (auto it = mFollowers.begin(); it != mFollowers.end();) {
    if (it->second.uri == uri) {
      if (it->second.onEnd) ended.push_back(it->second.onEnd);
      it = mFollowers.erase(it);
    } else {
      ++it;
    }
  }
  auto found = mPickups.find(uri);
  if (found != mPickups.end()) {
    if (found->second->retry) found->second->retry->Cancel();
    mPickups.erase(found);
  }
  for (const EndFunction& function : ended) function(outcome);
}

void DovranePickupKeeper::Poll() {
  nsCOMPtr<amITransferManager> transfers = TransferManager();
  if (!transfers) return;
  for (auto& [uri, pickup] : mPickups) {
    if (pickup->phase != Pickup::Phase::kDownloading) continue;
    nsCOMPtr<amITransfer> live;
    if (NS_FAILED(transfers->GetTransfer(nsCString(pickup->transferURI), getter_AddRefs(live))) ||
        !live) {
      continue;
    }
    PRInt64 done = 0;
    PRInt64 total = 0;
    live->GetAmountTransferred(&done);
    live->GetSize(&total);
    if (done == pickup->shownDone && total == pickup->shownTotal) continue;
    pickup->shownDone = done;
    pickup->shownTotal = total;
    Tell(uri, {{"event", "progress"},
               {"uri", uri},
               {"phase", "download"},
               {"done", done},
               {"total", total}});
  }
}

void DovranePickupKeeper::OnNotification(const std::string& topic, nsISupports* subject,
                                         const char16_t* data) {
  const std::string prefix = kDovraneTransferTopicPrefix;
  if (topic.compare(0, prefix.size(), prefix) != 0) return;
  const std::string word = topic.substr(prefix.size());
  if (word == "progresschange") return;  // polled, more often
  nsCOMPtr<amITransferInfo> info = do_QueryInterface(subject);
  if (!info) return;
  nsCString transferURI;
  info->GetURI(transferURI);
  std::shared_ptr<Pickup> pickup;
  for (const auto& [uri, held] : mPickups) {
    if (held->transferURI == transferURI) pickup = held;
  }
  if (!pickup || pickup->phase != Pickup::Phase::kDownloading) return;
  DovraneJson event = {{"event", "status"}, {"uri", pickup->uri}, {"status", word}};
  if (word == "failed" || word == "notfound") {
    nsCOMPtr<amITransfer> live = do_QueryInterface(subject);
    PRTime retry = 0;
    if (live && NS_SUCCEEDED(live->GetRetryTime(&retry)) && retry > 0) {
      event["retryAt"] = DovraneJsonTime(retry);
    }
    // The listener's word on how the flow stopped was posted right after
    // this notification: the reason is told once that has come.
    std::weak_ptr<bool> alive = mAlive;
    const std::string uri = transferURI;
    NS_DispatchToMainThread(NS_NewRunnableFunction([this, alive, uri, word, event] {
      auto still = alive.lock();
      if (still && *still) Failed(uri, word, event);
    }));
    return;
  }
  if (data && *data) event["message"] = DovraneJsonText(data);
  Tell(pickup->uri, event);
  if (word == "complete") {
    // The last bytes: the finished transfer has left the manager's tables,
    // where the poll looks.
    nsCOMPtr<amITransfer> live = do_QueryInterface(subject);
    PRInt64 done = 0;
    PRInt64 total = 0;
    if (live && NS_SUCCEEDED(live->GetAmountTransferred(&done)) &&
        NS_SUCCEEDED(live->GetSize(&total)) &&
        (done != pickup->shownDone || total != pickup->shownTotal)) {
      pickup->shownDone = done;
      pickup->shownTotal = total;
      Tell(pickup->uri, {{"event", "progress"},
                         {"uri", pickup->uri},
                         {"phase", "download"},
                         {"done", done},
                         {"total", total}});
    }
    pickup->downloadEnd = std::chrono::steady_clock::now();
    Finish(pickup);
  } else if (word == "canceled") {
    // The parcel manager cancels the download of a parcel whose slip has
    // expired: that is no cancel of the user's, and no retry can cure it.
    nsCOMPtr<amIParcelManager> parcels = ParcelManager();
    bool expired = false;
    if (!pickup->slip || !parcels ||
        NS_FAILED(parcels->IsParcelExpired(pickup->slip, &expired))) {
      expired = false;
    }
    End(pickup->uri,
        DovraneError(expired ? "the parcel " + DovraneShown(pickup->name) +
                                   " expired before its download finished; its sender no "
                                   "longer offers it"
                             : "the download of " + DovraneShown(pickup->name) +
                                   " was cancelled"));
  }
}

void DovranePickupKeeper::Failed(const std::string& transferURI, const std::string& word,
                                 DovraneJson event) {
  std::shared_ptr<Pickup> pickup;
  for (const auto& [uri, held] : mPickups) {
    if (held->transferURI == transferURI) pickup = held;
  }
  if (!pickup) return;
  auto stop = mLastStops.find(transferURI);
  const std::string saving = stop != mLastStops.end() && stop->second == NS_BINDING_ABORTED
                                 ? SaveFailureOf(pickup->localPath, pickup->shownTotal)
                                 : std::string();
  if (word == "notfound") {
    // The lookup's race ended with no endpoint answering.
    event["message"] = DovraneDescribeUnreachableSender(EndpointsOf(pickup->entry)).reason;
  } else if (!saving.empty()) {
    event["message"] = saving;
  } else if (stop != mLastStops.end() && NS_FAILED(stop->second)) {
    const DovraneDownloadFailure failure =
        DovraneDescribeDownloadFailure(stop->second, EndpointsOf(pickup->entry));
    event["message"] = failure.reason;
    event["retryHelps"] = failure.retryHelps;
  } else {
    event["message"] = "the download stopped before the whole parcel had arrived";
  }
  if (stop != mLastStops.end()) mLastStops.erase(stop);
  DovraneNotePickupFailure(pickup->localPath, event.value("message", ""));
  Tell(pickup->uri, event);
}

void DovranePickupKeeper::Finish(const std::shared_ptr<Pickup>& pickup) {
  if (pickup->phase == Pickup::Phase::kChecking || pickup->phase == Pickup::Phase::kUnpacking) {
    return;
  }
  pickup->phase = Pickup::Phase::kChecking;
  Tell(pickup->uri, {{"event", "status"}, {"uri", pickup->uri}, {"status", "verifying"}});
  if (pickup->digest.empty()) {
    Tell(pickup->uri, {{"event", "warning"},
                       {"message", "the slip carries no digest: the archive cannot be checked"}});
    Complete(pickup, false);
    return;
  }
  const std::string path = pickup->localPath;
  const std::string uri = pickup->uri;
  std::weak_ptr<bool> alive = mAlive;
  if (pickup->follower) {
    struct stat info {};
    const std::uint64_t size =
        ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    pickup->follower->Finish(size, [this, alive, uri](bool ok, const std::string& fingerprint,
                                                      const std::string&) {
      NS_DispatchToMainThread(NS_NewRunnableFunction([this, alive, uri, ok, fingerprint] {
        auto still = alive.lock();
        if (!still || !*still) return;
        auto found = mPickups.find(uri);
        if (found == mPickups.end()) return;
        if (ok) {
          const DovraneWrittenDigest::Share share = found->second->follower->Counts();
          PICKUP_LOG(PR_LOG_DEBUG,
                     "pickup: digest of %s: %llu bytes hashed as written, %llu read back, "
                     "%u restarts",
                     found->second->localPath.c_str(),
                     static_cast<unsigned long long>(share.copied),
                     static_cast<unsigned long long>(share.readBack), share.restarts);
          Checked(found->second, true, fingerprint, {});
          return;
        }
        // The follower lost track: the whole file once more.
        found->second->follower.reset();
        found->second->phase = Pickup::Phase::kDownloading;
        Finish(found->second);
      }));
    });
    return;
  }
  RunWorker([this, alive, path, uri](const std::atomic<bool>& stop) {
    std::string fingerprint;
    std::string error;
    const bool read = DovraneHashFile(path, fingerprint, error,
                                      [&](std::uint64_t done, std::uint64_t total) {
                                        PostProgress(alive, uri, "verify", done, total);
                                        return !stop.load();
                                      });
    NS_DispatchToMainThread(
        NS_NewRunnableFunction([this, alive, uri, read, fingerprint, error] {
          auto still = alive.lock();
          if (!still || !*still) return;
          auto found = mPickups.find(uri);
          if (found != mPickups.end()) Checked(found->second, read, fingerprint, error);
        }));
  });
}

void DovranePickupKeeper::Checked(const std::shared_ptr<Pickup>& pickup, bool read,
                                  const std::string& fingerprint, const std::string& error) {
  pickup->follower.reset();
  if (!read) {
    pickup->phase = Pickup::Phase::kDownloading;
    End(pickup->uri, DovraneError("the received archive cannot be checked: " + error));
    return;
  }
  if (!DovraneSameFingerprint(fingerprint, pickup->digest)) {
    Mismatch(pickup, "the received archive of " + DovraneShown(pickup->name) +
                         " does not match the digest its slip carries (" + pickup->digest +
                         ", received " + fingerprint + "); it is fetched again from the start");
    return;
  }
  Tell(pickup->uri, {{"event", "status"}, {"uri", pickup->uri}, {"status", "verified"}});
  Complete(pickup, true);
}

void DovranePickupKeeper::Mismatch(const std::shared_ptr<Pickup>& pickup,
                                   const std::string& message) {
  // What arrived is of no use: the next try starts at byte 0.
  pickup->follower.reset();
  if (::truncate(pickup->localPath.c_str(), 0) != 0) {
    // A file that cannot be cut is removed; the download makes it again.
    std::remove(pickup->localPath.c_str());
  }
  if (nsCOMPtr<amITransferManager> transfers = TransferManager()) {
    transfers->RemoveTransfer(nsCString(pickup->transferURI));
  }
  DovraneNotePickupFailure(pickup->localPath, message);
  pickup->phase = Pickup::Phase::kWaiting;
  pickup->retryDelay = std::min(pickup->retryDelay * kRetryFactor, kRetryCapMs);
  const std::string uri = pickup->uri;
  pickup->retry = DovraneStartTimer(pickup->retryDelay, false, [this, uri] {
    auto found = mPickups.find(uri);
    if (found == mPickups.end()) return;
    found->second->retry = nullptr;
    std::string failure;
    if (!StartDownload(*found->second, &failure)) End(uri, DovraneError(failure));
  });
  Tell(uri, {{"event", "status"},
             {"uri", uri},
             {"status", "mismatch"},
             {"message", message},
             {"retryAt", DovraneJsonTime(NS_Now() + static_cast<PRTime>(pickup->retryDelay) *
                                                        PR_USEC_PER_MSEC)}});
}

void DovranePickupKeeper::Complete(const std::shared_ptr<Pickup>& pickup, bool verified) {
  pickup->checkEnd = std::chrono::steady_clock::now();
  nsCOMPtr<amIParcelManager> parcels = ParcelManager();
  nsresult rv = parcels ? parcels->CompletePickup(pickup->entry) : NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) {
    End(pickup->uri, DovraneError(std::string("the pickup cannot be completed: ") +
                                  NS_ErrorName(rv)));
    return;
  }
  DovraneForgetPickupFailure(pickup->localPath);
  Tell(pickup->uri, {{"event", "status"}, {"uri", pickup->uri}, {"status", "completed"}});
  struct stat info {};
  const std::int64_t size = ::stat(pickup->localPath.c_str(), &info) == 0 ? info.st_size : 0;
  DovraneJson result = {
      {"uri", pickup->uri},
      {"name", pickup->name},
      {"archive", pickup->localPath},
      {"size", size},
      {"digest", pickup->digest.empty() ? DovraneJson(nullptr) : DovraneJson(pickup->digest)},
      {"verified", verified},
      {"unpackedTo", nullptr},
      {"files", nullptr},
      {"kept", true},
      {"expires", pickup->slip ? DovraneJsonTime(DovraneSlipExpiry(pickup->slip))
                               : DovraneJson(nullptr)},
  };
  nsCOMPtr<amITransferInfo> record = StoredRecord(pickup->transferURI);
  result["transfer"] = record ? DovraneDescribeTransfer(record) : DovraneJson(nullptr);
  // What this run took (0 for a phase it did not see, such as a download
  // an earlier run finished).
  result["seconds"] = {{"download", SecondsBetween(pickup->downloadStart, pickup->downloadEnd)},
                       {"check", SecondsBetween(pickup->downloadEnd, pickup->checkEnd)},
                       {"unpack", 0.0}};
  if (!pickup->extract) {
    End(pickup->uri, DovraneResult(std::move(result)));
    return;
  }
  nsCOMPtr<nsILocalFile> extractFolder;
  nsCString extractPath;
  std::string error;
  std::string folder;
  if (!pickup->into.empty()) {
    // Made, and checked again, by the worker.
    error = DovraneIntoFolderProblem(pickup->into);
    if (error.empty()) folder = pickup->into;
  } else {
    rv = parcels->GetExtractDirectory(getter_AddRefs(extractFolder));
    if (NS_SUCCEEDED(rv) && extractFolder) rv = extractFolder->GetNativePath(extractPath);
    if (NS_SUCCEEDED(rv) && extractFolder) {
      std::error_code ignored;
      std::filesystem::create_directories(std::string(extractPath), ignored);
      folder = DovraneNewFolder(extractPath, pickup->name, error);
    } else {
      error = std::string("there is no extract folder (") + NS_ErrorName(rv) + ")";
    }
  }
  if (folder.empty()) {
    End(pickup->uri, DovraneError("the parcel arrived in " + DovraneShown(pickup->localPath) +
                                  ", but it cannot be unpacked: " + error));
    return;
  }
  pickup->phase = Pickup::Phase::kUnpacking;
  Tell(pickup->uri, {{"event", "status"}, {"uri", pickup->uri}, {"status", "unpacking"}});
  const std::string uri = pickup->uri;
  const std::string archive = pickup->localPath;
  const bool into = !pickup->into.empty();
  // Only an archive that matched its digest goes: one that was not checked
  // may be all the user has to look into.
  const bool drop = !pickup->keep && verified;
  if (!pickup->keep && !verified) {
    Tell(uri, {{"event", "warning"},
               {"message", "the archive is kept: the slip carries no digest to check it by"}});
  }
  std::weak_ptr<bool> alive = mAlive;
  const auto unpackStart = std::chrono::steady_clock::now();
  RunWorker([this, alive, uri, archive, folder, into, drop, result,
             unpackStart](const std::atomic<bool>&) {
    const DovraneUnpackProgress progress = [this, alive, uri](std::uint64_t done,
                                                              std::uint64_t total) {
      PostProgress(alive, uri, "unpack", done, total);
    };
    const DovraneUnpacked unpacked = into ? DovraneUnpackInto(archive, folder, progress)
                                          : DovraneUnpackArchive(archive, folder, progress);
    DovraneJson outcome;
    if (unpacked.ok) {
      DovraneJson done = result;
      done["unpackedTo"] = folder;
      done["files"] = unpacked.files;
      // Its tracker entry and stub stay: the parcel is listed until it
      // expires, its archive gone.
      if (drop && IsPickupPath(archive) && std::remove(archive.c_str()) == 0) {
        done["kept"] = false;
      }
      done["seconds"]["unpack"] = SecondsBetween(unpackStart, std::chrono::steady_clock::now());
      outcome = DovraneResult(std::move(done));
    } else {
      outcome = DovraneError("the parcel arrived in " + DovraneShown(archive) +
                             ", but it cannot be unpacked: " + unpacked.message);
    }
    NS_DispatchToMainThread(NS_NewRunnableFunction([this, alive, uri, outcome] {
      auto still = alive.lock();
      if (!still || !*still) return;
      End(uri, outcome);
    }));
  });
}
