#ifndef DOVRANE_WINDOW_STAGING_H
#define DOVRANE_WINDOW_STAGING_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Where files dropped on the window wait to be packed: <profile>/staging,
// owner only, one folder per send (a batch, named by 64 random bits). The
// browser uploads each file into its batch; the send then packs the
// batch's top entries, and the batch goes once the send has an outcome,
// packed or failed. Nothing else is ever kept there: whatever a stopped or
// killed run left is removed when the next one starts. A batch that sees
// no upload for a while (a failed upload, a closed tab, a page that never
// sends) goes too, unless a send holds it or a file of it is on its way.
//
// Uploads are bounded before a byte is written: a file must fit in the
// free space together with the archive that packing the batch will write,
// with a reserve left over, and a batch must stay below a parcel's size.
// Any thread.
class DovraneWindowStaging {
 public:
  // Free space the uploads leave for everything else.
  static constexpr std::uint64_t kReserve = 64u * 1024 * 1024;
  static constexpr std::size_t kMaxBatches = 64;      // batches at once
  static constexpr std::size_t kMaxFiles = 65536;     // files in one batch
  static constexpr std::size_t kMaxDepth = 64;        // folders in a relative path
  static constexpr std::size_t kMaxRelative = 3072;   // bytes of a relative path
  // How long a batch may sit without an upload before it is abandoned.
  static constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(10);
  using Clock = std::chrono::steady_clock;

  explicit DovraneWindowStaging(std::string folder);
  ~DovraneWindowStaging();  // RemoveAll
  DovraneWindowStaging(const DovraneWindowStaging&) = delete;
  DovraneWindowStaging& operator=(const DovraneWindowStaging&) = delete;

  // Makes the folder (0700; never through a link) and empties it of what
  // an earlier run left. False with the reason.
  bool Open(std::string* error);
  const std::string& Folder() const { return mFolder; }

  // A new, empty batch; its id, or empty with the reason.
  std::string NewBatch(std::string* error);
  // The batch's folder (absolute); empty for an id that is no live batch.
  std::string BatchFolder(const std::string& batch) const;
  // Opens a new file of `size` bytes at `relative` in the batch (folders
  // made on the way) for writing; the descriptor, or -1 with the reason and
  // with *tooBig set when it is the free space or a bound that refuses.
  // A path with an empty, "." or ".." part, a NUL, or over the bounds is
  // refused, and so is one that is there already.
  int BeginFile(const std::string& batch, const std::string& relative, std::uint64_t size,
                std::string* error, bool* tooBig);
  // A file whose upload broke off: it goes, and its bytes leave the count.
  void AbandonFile(const std::string& batch, const std::string& relative, std::uint64_t size);
  // A file whose upload is whole.
  void EndFile(const std::string& batch);
  // A send packs the batch: it is not abandoned, however long that takes.
  void Hold(const std::string& batch);
  // Removes the batches idle for the idle limit at `now`, none held or
  // being uploaded to; how many went. NewBatch does it too.
  std::size_t ExpireIdle(Clock::time_point now);
  void SetIdleLimit(std::chrono::milliseconds limit);
  // The batch whose folder holds `path`; empty when none does.
  std::string BatchOf(const std::string& path) const;
  // Removes a batch and its files; harmless for one that is gone.
  void Remove(const std::string& batch);
  // The page gives up a batch whose upload failed: it goes unless a send
  // holds it. Whether it went.
  bool GiveUp(const std::string& batch);
  // Removes every batch.
  void RemoveAll();

  // The bytes free on the folder's file system (statvfs); 0 when unknown.
  std::uint64_t FreeBytes() const;

 private:
  struct Batch {
    std::uint64_t bytes = 0;  // announced sizes of the files taken
    std::size_t files = 0;    // files taken
    Clock::time_point touched = Clock::now();  // its last upload began or ended
    std::size_t uploading = 0;                 // its files on their way
    bool held = false;                         // a send packs it
  };
  std::size_t ExpireLocked(Clock::time_point now);  // mMutex held
  std::string mFolder;                   // <profile>/staging
  mutable std::mutex mMutex;             // guards mBatches
  std::map<std::string, Batch> mBatches; // live batches, by id
  std::chrono::milliseconds mIdleLimit = kIdleLimit;  // guarded by mMutex
};

// Whether `relative` is a path the staging takes ("a/b/c.txt"): parts that
// are not empty, ".", ".." and hold no NUL, within the bounds above.
bool DovraneStagingPathIsSafe(const std::string& relative);

#endif
