/*
 * Turns the servant's delivery announcements into recorded uploads and pickup counts. An observer
 * queues each announcement and a one-shot timer drains the queue into Heard, inside one update
 * batch where the store offers it. Heard opens an upload through Start once enough bytes have gone
 * out, passes progress on to its transfer, and closes it on completion or interruption. The maps
 * are keyed by delivery id: mUploads and mParcels hold an upload only while it runs, while mURIs
 * keeps its address until Ended pushes it out of the bounded list. A completed upload is also
 * counted on its tracker entry and told as one line.
 */
#include "host/parcels/dovraneDeliveries.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelPickupRecord.h"
#include "appcore/parcels/amIParcelTextFormatter.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amITransferManager.h"
#include "host/parcels/dovraneParcelSharing.h"
#include "host/session/dovraneCallbacks.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsIWebProgressListener.h"
#include "platform/net/nsNetCID.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsClock.h"
#include "siblings/files/amIFileService.h"
#include "siblings/servant/amIServantDelivery.h"

namespace {

// Null when there is no store, no entry for `uri`, or an entry that is not a parcel's; Start then
// records nothing.
nsCOMPtr<amIParcelTrackerEntry> SentEntry(const std::string& uri) {
  nsCOMPtr<amIMetaInfo> store = DovraneTrackerStore();
  nsCOMPtr<nsISupports> found;
  if (!store || NS_FAILED(store->GetEntry(nsCString(uri), getter_AddRefs(found)))) return nullptr;
  return do_QueryInterface(found);
}

nsCOMPtr<nsIURI> NewURL(const std::string& spec) {
  nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
  if (!url || NS_FAILED(url->SetSpec(nsCString(spec)))) return nullptr;
  return nsCOMPtr<nsIURI>(url.get());
}

// The size as the status texts show it; in bytes where they cannot.
std::string SizeText(std::int64_t bytes) {
  nsCOMPtr<amIParcelTextFormatter> formatter = do_GetService(AM_PARCELMANAGER_CONTRACTID);
  nsString text;
  // FormatSize takes 32 bits, so a size of 4 GiB or more would be cut short by the cast; such
  // sizes, like negative ones, are told in plain bytes.
  if (bytes >= 0 && bytes <= UINT32_MAX && formatter &&
      NS_SUCCEEDED(formatter->FormatSize(static_cast<PRUint32>(bytes), text)) && !text.empty()) {
    return NS_ConvertUTF16toUTF8(text);
  }
  return std::to_string(bytes) + " bytes";
}

// The archive's name without its ".parc", as `list` names the parcel.
std::string ParcelName(amISharedFile* shared) {
  nsCString name;
  if (shared) shared->GetFileName(name);
  std::string shown(name);
  // Longer than five characters, so that a file called just ".parc" keeps its name instead of
  // becoming empty.
  if (shown.size() > 5 && shown.ends_with(".parc")) shown.resize(shown.size() - 5);
  return shown;
}

}  // namespace

std::string DovraneUploadURL(const std::string& parcelURL, const std::string& recipient,
                             PRTime began) {
  const std::size_t scheme = parcelURL.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t path = parcelURL.find('/', scheme + 3);
  const std::string rest = path == std::string::npos ? "/" : parcelURL.substr(path);
  // A colon means an IPv6 address, which a URL needs in brackets to tell it from a port.
  const std::string host =
      recipient.find(':') != std::string::npos ? "[" + recipient + "]" : recipient;
  // Microseconds, so that two pickups by one machine in one second differ.
  PRTime seconds = began / PR_USEC_PER_SEC;
  PRTime micros = began % PR_USEC_PER_SEC;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder: -1 gives 0 s
  // and -1 µs, put right here as -1 s and 999999 µs.
  if (micros < 0) {
    micros += PR_USEC_PER_SEC;
    --seconds;
  }
  const auto asTimeT = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Stays "0" when gmtime_r cannot express the year.
  char stamp[64] = "0";
  if (gmtime_r(&asTimeT, &utc)) {
    char day[32];
    std::strftime(day, sizeof day, "%Y%m%dT%H%M%S", &utc);
    std::snprintf(stamp, sizeof stamp, "%s.%06" PRId64 "Z", day, static_cast<std::int64_t>(micros));
  }
  return "pickup://" + host + rest + (rest.find('?') == std::string::npos ? "?" : "&") + "at=" +
         stamp;
}

std::string DovraneDeliveryLine(const std::string& name, const std::string& recipient,
                                const std::string& size, std::int64_t elapsedMicroseconds) {
  char seconds[32];
  // A negative time, as after a clock set back, is shown as 0.0.
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(elapsedMicroseconds > 0 ? elapsedMicroseconds : 0) / 1e6);
  return name + ": picked up from " + recipient + ", " + size + " in " + seconds + " s";
}

// `pickups` and `found` are two interfaces of one entry, so what is set through the first is what
// PutEntry stores through the second.
nsresult DovraneRecordPickup(const std::string& uri, PRTime when) {
  nsCOMPtr<amIMetaInfo> store = DovraneTrackerStore();
  if (!store) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> found;
  nsresult rv = store->GetEntry(nsCString(uri), getter_AddRefs(found));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIParcelPickupRecord> pickups = do_QueryInterface(found);
  if (!pickups) return NS_ERROR_FAILURE;
  PRUint32 count = 0;
  pickups->GetPickupCount(&count);
  // Stops at the largest value rather than wrapping round to zero.
  if (count < UINT32_MAX) ++count;
  pickups->SetPickupCount(count);
  pickups->SetLastPickedUp(when);
  return store->PutEntry(found);
}

DovraneDeliveries::DovraneDeliveries(DovraneParcelSharing& sharing, std::ostream& out)
    : mSharing(sharing), mOut(out) {}

// The observer and the timer callback both hold `this`, so they must be released before the
// members go.
DovraneDeliveries::~DovraneDeliveries() { Close(); }

bool DovraneDeliveries::Open() {
  if (mObserver) return true;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (!observers) return false;
  mObserver = DovraneNewObserver([this](nsISupports* subject, const char*, const char16_t*) {
    nsCOMPtr<amIServantDelivery> delivery = do_QueryInterface(subject);
    if (delivery) Queue(delivery);
  });
  // mObserver stands for "open": clearing it on failure lets a later Open try again and keeps
  // Close from removing what was never added.
  if (!mObserver || NS_FAILED(observers->AddObserver(mObserver, kServantDeliveryTopic, false))) {
    mObserver = nullptr;
    return false;
  }
  return true;
}

void DovraneDeliveries::Close() {
  if (mObserver) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->RemoveObserver(mObserver, kServantDeliveryTopic);
    mObserver = nullptr;
    // What was heard is told as it would have been: a pickup that ended
    // just before is counted.
    Write();
  }
  // Only after the last Write, which still needs the maps cleared below. The timer's callback
  // would otherwise run on a closed object.
  if (mWriteTimer) mWriteTimer->Cancel();
  mWriteTimer = nullptr;
  mQueued.clear();
  mUploads.clear();
  mParcels.clear();
  mURIs.clear();
  mEnded.clear();
}

// With a bound of 64, the 65th ended upload pushes out the first. Start takes a resumed id off the
// list, so the one dropped here is not under way.
void DovraneDeliveries::Ended(std::uint64_t id) {
  mEnded.push_back(id);
  if (mEnded.size() <= kDovraneEndedUploadsKept) return;
  const std::uint64_t oldest = mEnded.front();
  mEnded.pop_front();
  auto uri = mURIs.find(oldest);
  if (uri == mURIs.end()) return;
  // Copied, because erasing the map's entry destroys the string it points to.
  const nsCString spec(uri->second);
  mURIs.erase(uri);
  nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CONTRACTID);
  if (!manager) return;
  // A failed one waits in the manager for a retry that never comes to an
  // upload: cancelling takes it out of the waiting table, which forgetting
  // alone leaves it in.
  nsCOMPtr<amITransfer> live;
  if (NS_SUCCEEDED(manager->GetTransfer(spec, getter_AddRefs(live))) && live) {
    manager->CancelTransfer(spec);
  }
  manager->RemoveTransfer(spec);
}

void DovraneDeliveries::Queue(amIServantDelivery* delivery) {
  mQueued.emplace_back(delivery);
  // Only the first announcement of a batch arms the timer; later ones ride along without pushing
  // it back, which is what bounds the delay.
  if (mQueued.size() > 1) return;  // the timer is armed
  // A pickup's line and count come this much later, at most.
  constexpr std::uint32_t kWriteDelayMs = 250;
  if (!mWriteTimer) mWriteTimer = do_CreateInstance(NS_TIMER_CONTRACTID);
  nsCOMPtr<nsITimerCallback> callback = DovraneNewTimerCallback([this] { Write(); });
  if (!mWriteTimer || !callback ||
      NS_FAILED(mWriteTimer->InitWithCallback(callback, kWriteDelayMs, nsITimer::TYPE_ONE_SHOT))) {
    // This empties the queue, so the next announcement is again the first and tries the timer
    // anew.
    Write();  // unbatched rather than never
  }
}

void DovraneDeliveries::Write() {
  std::vector<nsCOMPtr<amIServantDelivery>> queued;
  // Taken out whole first, so an announcement that arrives during the loop lands in an empty queue
  // and arms the timer for itself instead of changing the vector being walked.
  queued.swap(mQueued);
  if (queued.empty()) return;
  nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CONTRACTID);
  nsCOMPtr<amIMetaInfo> transfers;
  if (manager) manager->GetTransferStore(getter_AddRefs(transfers));
  nsCOMPtr<amIMetaInfoStorage> store = do_QueryInterface(transfers);
  // Without a batch the announcements are still written, each change on its own; the batch is
  // ended only if it was begun.
  const bool batched = store && NS_SUCCEEDED(store->BeginUpdateBatch());
  for (const nsCOMPtr<amIServantDelivery>& delivery : queued) Heard(delivery);
  if (batched) store->EndUpdateBatch();
}

void DovraneDeliveries::Heard(amIServantDelivery* delivery) {
  PRUint32 state = 0;
  PRUint64 id = 0;
  PRInt64 size = 0;
  PRInt64 delivered = 0;
  delivery->GetState(&state);
  delivery->GetId(&id);
  delivery->GetSize(&size);
  delivery->GetDelivered(&delivered);
  // A delivery that never carried a real share of the archive is no upload.
  if (!mUploads.count(id) && delivered >= std::min<PRInt64>(kDovraneUploadRecordAfter, size)) {
    Start(delivery, id);
  }
  auto upload = mUploads.find(id);
  // Too few bytes so far, or Start could not record it: nothing is reported or counted, not even a
  // completion.
  if (upload == mUploads.end()) return;
  // Held across the calls: the entry goes when the upload ends.
  nsCOMPtr<amITransfer> transfer = upload->second;
  // A copy, since the entry is erased below before Completed needs it.
  const std::string parcel = mParcels[id];
  switch (state) {
    case amIServantDelivery::STATE_STARTED:
    case amIServantDelivery::STATE_PROGRESS:
      if (delivered > 0) {
        transfer->OnProgressChange64(nullptr, nullptr, delivered, size, delivered, size);
      }
      break;
    case amIServantDelivery::STATE_COMPLETE:
      // Brings the transfer to its full size before the stop, as a small archive may complete
      // without any progress having been reported.
      transfer->OnProgressChange64(nullptr, nullptr, size, size, size, size);
      mUploads.erase(id);
      mParcels.erase(id);
      transfer->OnStateChange(nullptr, nullptr, nsIWebProgressListener::STATE_STOP, NS_OK);
      Ended(id);
      Completed(delivery, parcel);
      break;
    case amIServantDelivery::STATE_INTERRUPTED:
      mUploads.erase(id);
      mParcels.erase(id);
      // The recipient went away before it had the whole: a failed upload,
      // which its next try from the same address carries on.
      transfer->OnStateChange(nullptr, nullptr, nsIWebProgressListener::STATE_STOP,
                              NS_ERROR_NET_RESET);
      Ended(id);
      break;
    default:
      break;
  }
}

// Records nothing unless the file belongs to a shared parcel whose tracker entry names its pickup
// address. The maps are filled only after InitTransfer succeeds, so an early return leaves no
// trace.
void DovraneDeliveries::Start(amIServantDelivery* delivery, std::uint64_t id) {
  if (mUploads.count(id)) return;
  nsCOMPtr<amISharedFile> shared;
  delivery->GetSharedFile(getter_AddRefs(shared));
  const std::string parcel = mSharing.ParcelOf(shared);
  nsCOMPtr<amIParcelTrackerEntry> entry = parcel.empty() ? nullptr : SentEntry(parcel);
  nsCOMPtr<nsIURL> parcelURL;
  if (!entry || NS_FAILED(entry->GetActivityTarget(getter_AddRefs(parcelURL))) || !parcelURL) {
    return;
  }
  nsCString parcelSpec;
  nsCString archiveSpec;
  nsCString recipient;
  PRTime began = 0;
  parcelURL->GetSpec(parcelSpec);
  shared->GetFileURL(archiveSpec);
  delivery->GetRecipient(recipient);
  delivery->GetBegan(&began);
  nsCOMPtr<nsIURI> source = NewURL(archiveSpec);
  // The start time is part of the address, so a delivery that resumes with the same start comes
  // back to the same URI.
  nsCOMPtr<nsIURI> target = NewURL(DovraneUploadURL(parcelSpec, recipient, began));
  nsCOMPtr<amITransfer> transfer = do_CreateInstance(AM_TRANSFERPROXY_CONTRACTID);
  if (!source || !target || !transfer ||
      NS_FAILED(transfer->InitTransfer(source, target, nsCString(parcel),
                                       NS_ConvertUTF8toUTF16(ParcelName(shared)), nullptr,
                                       nullptr))) {
    return;
  }
  mUploads[id] = transfer;
  mParcels[id] = parcel;
  nsCString uri;
  target->GetSpec(uri);
  // Read back from the URL object, which may respell what it parsed, because Ended asks the
  // manager for the transfer by this text. The id must also leave mEnded below: left there, it
  // would in time have the running upload cancelled as the oldest ended one.
  mURIs[id] = std::string(uri);
  // A resumed delivery is under way again, no longer among the ended.
  mEnded.erase(std::remove(mEnded.begin(), mEnded.end(), id), mEnded.end());
  transfer->OnStateChange(nullptr, nullptr, nsIWebProgressListener::STATE_START, NS_OK);
}

// Runs once the transfer has been stopped. The line is written whether or not the pickup could be
// counted, for instance when the tracker entry has gone meanwhile.
void DovraneDeliveries::Completed(amIServantDelivery* delivery, const std::string& parcel) {
  nsCOMPtr<amISharedFile> shared;
  nsCString recipient;
  PRInt64 size = 0;
  PRInt64 elapsed = 0;
  delivery->GetSharedFile(getter_AddRefs(shared));
  delivery->GetRecipient(recipient);
  delivery->GetSize(&size);
  delivery->GetElapsed(&elapsed);
  DovraneRecordPickup(parcel, NS_Now());
  mOut << DovraneDeliveryLine(ParcelName(shared), std::string(recipient), SizeText(size), elapsed)
       << std::endl;
}
