#ifndef DOVRANE_DELIVERIES_H
#define DOVRANE_DELIVERIES_H

#include <prtime.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "platform/services/nsIObserver.h"
#include "platform/threads/nsITimer.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsError.h"

class DovraneParcelSharing;
class amIServantDelivery;
class amITransfer;

// Bytes a recipient must have had before its download is recorded as an
// upload: a real pickup passes it within its first request, a probe of a
// few bytes never does, and a record costs a rewrite of transfers.rdf.
inline constexpr std::int64_t kDovraneUploadRecordAfter = 1 << 20;
// Ended (complete or failed) uploads kept recorded in one run: enough for
// the sender to see its recent deliveries; the oldest beyond go.
inline constexpr std::size_t kDovraneEndedUploadsKept = 64;

// What the servant tells of the recipients' downloads, made the sender's
// books: each recipient's download of a shared parcel is an upload of the
// transfer manager (made through the transfer component, so that
// transfers.rdf, `dovrane transfers` and the transfer notifications show
// it), and each one that had the whole archive is counted on the parcel's
// tracker entry and told as one line on `out`. Main thread; follows while
// open.
// Anyone with the slip, from any number of addresses, can ask for a byte
// and go: an upload is recorded only once its recipient had
// kDovraneUploadRecordAfter bytes (or the whole of a smaller archive), and
// only the kDovraneEndedUploadsKept uploads that ended last stay recorded;
// older ones go as the next start's clean-up would remove them.
class DovraneDeliveries {
 public:
  DovraneDeliveries(DovraneParcelSharing& sharing, std::ostream& out);
  ~DovraneDeliveries();  // Close
  DovraneDeliveries(const DovraneDeliveries&) = delete;
  DovraneDeliveries& operator=(const DovraneDeliveries&) = delete;

  // Starts hearing the servant's deliveries. False without an observer
  // service.
  bool Open();
  // Stops; the uploads under way are left as the transfer manager has them.
  void Close();

 private:
  // Keeps what the servant announced for the next Write.
  void Queue(amIServantDelivery* delivery);
  // Makes the queued announcements the books' in one update batch of
  // transfers.rdf, which is written whole at every change otherwise: with a
  // crowd of recipients, each event's rewrite of a file that names them all
  // kept the main loop, and so the commands of the profile, waiting.
  void Write();
  void Heard(amIServantDelivery* delivery);
  void Start(amIServantDelivery* delivery, std::uint64_t id);
  void Completed(amIServantDelivery* delivery, const std::string& parcel);
  // The upload of delivery `id` ended: kept, and the oldest beyond the
  // bound forgotten.
  void Ended(std::uint64_t id);

  DovraneParcelSharing& mSharing;
  std::ostream& mOut;
  nsCOMPtr<nsIObserver> mObserver;                     // registered while open
  std::map<std::uint64_t, nsCOMPtr<amITransfer>> mUploads;  // under way, by delivery id
  std::map<std::uint64_t, std::string> mParcels;            // their parcels' URIs
  std::vector<nsCOMPtr<amIServantDelivery>> mQueued;        // heard, not yet written
  nsCOMPtr<nsITimer> mWriteTimer;                           // armed while some are queued
  std::map<std::uint64_t, std::string> mURIs;  // every recorded upload's URI, by delivery id
  std::deque<std::uint64_t> mEnded;            // recorded uploads that ended, oldest first
};

// The address of an upload to `recipient` of the parcel at `parcelURL`
// (the pickup address the parcel's slip names) for the delivery that began
// at `began`: the parcel URL with the recipient in place of the servant and
// the start as "at=", so that every delivery has its own URI while a
// resumed one keeps its own.
std::string DovraneUploadURL(const std::string& parcelURL, const std::string& recipient,
                             PRTime began);

// The line of a delivery: "NAME: picked up from ADDRESS, SIZE in 0.4 s".
std::string DovraneDeliveryLine(const std::string& name, const std::string& recipient,
                                const std::string& size, std::int64_t elapsedMicroseconds);

// Counts one whole pickup of the sent parcel `uri` at `when` on its
// tracker entry (through the tracker store's PutEntry).
//   NS_ERROR_NOT_AVAILABLE  no parcel manager or tracker store
//   other                   the store's failure (no such entry, a write)
nsresult DovraneRecordPickup(const std::string& uri, PRTime when);

#endif
