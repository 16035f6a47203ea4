#ifndef DOVRANE_PICKUP_KEEPER_H
#define DOVRANE_PICKUP_KEEPER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/output/dovraneJson.h"
#include "platform/threads/nsITimer.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsError.h"

class DovraneNotificationHub;
class DovranePickupStopListener;
class amIMetaInfoPointer;
class amIParcelTrackerEntry;

// Drives pickups to their end, whoever started them: a `dovrane pickup` of
// this process or of a client, or a download the transfer manager resumed
// by itself after a restart. For each pending pickup it follows the
// download's notifications; when the download completes it checks the
// archive against the digest the slip carries (on a thread of its own),
// completes the pickup with the parcel manager and unpacks the archive into
// a new folder of the extract folder (on a thread of its own).
//
// A digest that does not match fails the download: the partial file is cut
// to nothing and the transfer record forgotten, so the next try starts at
// byte 0; the keeper tries again itself after a back-off (30 s, then three
// times longer each time, at most 20 minutes). Main thread.
//
// Followers hear, for one parcel:
//   {"event": "status", "uri", "status": WORD, "message"?, "retryAt"?, "retryHelps"?}
//       WORD: a transfer notification's word ("resolving", "started",
//       "transferring", "failed", "notfound", "interrupted", ...), or
//       "verifying", "verified", "mismatch", "completed", "unpacking"; a
//       failure's "retryHelps" is false where trying again cannot change
//       its outcome (the servant answered, and would answer the same)
//   {"event": "progress", "uri", "phase": "download"|"verify"|"unpack",
//    "done", "total"}
//   {"event": "warning", "message"}
// and at the end one outcome: a result {"uri", "name", "archive", "size",
// "digest", "verified", "unpackedTo", "files", "kept", "expires",
// "transfer", "seconds": {"download", "check", "unpack"}} or an error;
// "kept" says whether the archive stays in its pickup folder, "expires"
// (ISO 8601, null when the slip tells none) until when.
class DovranePickupKeeper {
 public:
  struct Options {
    bool extract = true;  // unpack once checked
    // Where to unpack (absolute): the files land directly in this folder
    // (see dovraneUnpackInto.h); empty: a new folder of the extract folder.
    std::string into;
    // Keep the received archive in its pickup folder until the parcel
    // expires; false: remove it once unpacked from a checked archive.
    bool keep = true;
  };
  using EventFunction = std::function<void(const DovraneJson& event)>;
  using EndFunction = std::function<void(const DovraneJson& outcome)>;

  explicit DovranePickupKeeper(DovraneNotificationHub& notifications);
  ~DovranePickupKeeper();  // Close
  DovranePickupKeeper(const DovranePickupKeeper&) = delete;
  DovranePickupKeeper& operator=(const DovranePickupKeeper&) = delete;

  // Takes on every pending pickup of the parcel manager (also those kept
  // from an earlier run): one whose download completed is finished now, one
  // without a download gets one; the others the transfer manager resumes.
  void Resume();
  // Stops the checks and unpacking under way (their pickups stay pending
  // and are finished by the next run), forgets the followers.
  void Close();

  // Starts the pickup of a slip's parcel, or joins the one under way for it
  // (the parcel manager answers the pending entry again): its download is
  // added, or resumed at once when it waits for a retry. On success *uri is
  // the parcel's URI; false with a one-line message.
  bool StartPickup(amIMetaInfoPointer* pointer, const Options& options, std::string* uri,
                   std::string* message);

  // Follows one parcel's pickup; answers a ticket for Unfollow. A parcel
  // that is no pickup of this keeper hears nothing.
  int Follow(const std::string& uri, EventFunction onEvent, EndFunction onEnd);
  void Unfollow(int ticket);

  // Whether the keeper holds a pickup for the parcel URI.
  bool Holds(const std::string& uri) const { return mPickups.count(uri) > 0; }

  struct Pickup;

 private:
  struct Follower {
    std::string uri;
    EventFunction onEvent;
    EndFunction onEnd;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as it ends
  };

  std::shared_ptr<Pickup> Adopt(amIParcelTrackerEntry* entry, const std::string& digest);
  bool StartDownload(Pickup& pickup, std::string* message);
  void OnNotification(const std::string& topic, nsISupports* subject, const char16_t* data);
  void Finish(const std::shared_ptr<Pickup>& pickup);
  void Checked(const std::shared_ptr<Pickup>& pickup, bool read, const std::string& fingerprint,
               const std::string& error);
  void Complete(const std::shared_ptr<Pickup>& pickup, bool verified);
  void Mismatch(const std::shared_ptr<Pickup>& pickup, const std::string& message);
  void End(const std::string& uri, const DovraneJson& outcome);
  void Tell(const std::string& uri, const DovraneJson& event);
  // From a worker: a progress event of `phase` for the pickup `uri`, told on
  // the main thread while the keeper still lives (`alive`).
  void PostProgress(const std::weak_ptr<bool>& alive, const std::string& uri, const char* phase,
                    std::uint64_t done, std::uint64_t total);
  void Poll();
  void Failed(const std::string& transferURI, const std::string& word, DovraneJson event);

 public:
  // Hears how each download's data flow stopped (the transfer manager's
  // listener), for the reason a failure gives; internal.
  void HeardStop(const std::string& transferURI, nsresult status);
  // Sees a download's run begin and its writes (the persists' write
  // observer), so that its digest is computed as its bytes are written;
  // internal.
  void SaveStarted(const std::string& path, std::uint64_t offset);
  void Wrote(const std::string& path, std::uint64_t offset, const char* data, std::size_t size);

 private:
  void RunWorker(std::function<void(const std::atomic<bool>& stop)> work);

  DovraneNotificationHub& mNotifications;
  int mTicket = 0;                                          // the hub's ticket
  std::map<std::string, std::shared_ptr<Pickup>> mPickups;  // by parcel URI
  std::map<int, Follower> mFollowers;                       // by ticket
  int mNextTicket = 1;
  nsCOMPtr<nsITimer> mPoll;                                 // progress, while following
  nsCOMPtr<DovranePickupStopListener> mListener;            // set as the transfers' listener
  std::map<std::string, nsresult> mLastStops;               // by transfer URI: how its last run ended
  std::shared_ptr<std::atomic<bool>> mStop;                 // tells the workers to stop
  std::shared_ptr<bool> mAlive;                             // results posted after Close are dropped
  std::vector<Worker> mWorkers;                             // checks and unpacking
};

#endif
