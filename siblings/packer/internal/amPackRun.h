#ifndef AM_PACK_RUN_H
#define AM_PACK_RUN_H

#include <prtypes.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xpcom/nsError.h"

// One packing run, without the component around it: the sources are walked
// (nothing is written yet, so a parcel over the limit costs nothing), then
// the package folder is made and the archive written into it. Plain
// threads: it runs on whichever thread calls it.

// What a run is asked to do; the names are already mapped and checked.
struct amPackRequest {
  std::string mParcelName;                // mapped: the archive is this + ".parc"
  std::string mFolderName;                // the new package folder's leaf name
  std::string mArchiveDirectory;          // absolute native path
  std::vector<std::string> mSources;      // absolute native paths
  PRInt64 mSizeLimit = 0;                 // most bytes of archive, 0 for none
};

// What it came to.
struct amPackOutcome {
  nsresult mStatus = NS_OK;
  std::string mFailedPath;                // the file that made it fail, if one did
  std::string mFailureText;               // one line, empty on success
  std::string mFolderPath;                // the package folder (gone after a failure)
  std::string mArchivePath;               // the archive in it
  PRUint32 mFileCount = 0;                // regular files packed
  PRInt64 mArchiveSize = 0;               // bytes
  std::string mDigest;                    // "sha256:" + 64 lower-case hex digits
  std::vector<std::string> mSkipped;      // devices, FIFOs and sockets left out
};

// Stops and holds a run from another thread. The run looks at it between
// blocks of data.
class amPackControl {
 public:
  // Ends the run with `status` (a failure code) at its next look.
  void Cancel(nsresult status);
  bool IsCanceled() const { return mCanceled.load(); }
  nsresult CancelStatus() const { return mCancelStatus.load(); }

  // Nesting holds; Resume without a hold is NS_ERROR_UNEXPECTED.
  void Suspend();
  nsresult Resume();

  // The run's look: waits while held (if `mayWait`), then answers whether
  // it may go on.
  bool MayContinue(bool mayWait);

 private:
  std::atomic<bool> mCanceled{false};
  std::atomic<nsresult> mCancelStatus{NS_OK};
  std::mutex mLock;               // guards mHolds
  std::condition_variable mChanged;
  unsigned mHolds = 0;            // Suspend calls not yet resumed
};

// Progress: bytes of file data done of the total. Called once the archive
// is open (done 0), then at most every kPackProgressIntervalMs, then with
// done == total before a successful end.
using amPackProgress = std::function<void(PRInt64 done, PRInt64 total)>;
inline constexpr int kPackProgressIntervalMs = 250;

// Runs the request to its end. `mayWait` says whether Suspend may hold the
// run (not when the caller's own thread would have to resume it).
amPackOutcome amRunPack(const amPackRequest& request, amPackControl& control,
                        const amPackProgress& progress, bool mayWait);

#endif
