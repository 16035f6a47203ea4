#ifndef AM_PARCEL_PACKER_H
#define AM_PARCEL_PACKER_H

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/packer/amIParcelPacker.h"

class amPackControl;
struct amPackRequest;

// The packer (see amIParcelPacker.h), a service. It owns the worker
// threads of the runs it started: releasing it (the service manager does at
// shut-down) cancels them and waits until they have ended, so no worker
// outlives the runtime.
class amParcelPacker final : public amIParcelPacker {
 public:
  NS_DECL_ISUPPORTS

  amParcelPacker() = default;
  amParcelPacker(const amParcelPacker&) = delete;
  amParcelPacker& operator=(const amParcelPacker&) = delete;

  nsresult Pack(const nsACString& parcelName, nsIFile* archiveDirectory, PRUint32 count,
                nsIFile* const* sources, PRInt64 sizeLimit, amIParcelPackListener* listener,
                amIParcelPackage** package) override;
  nsresult PackNow(const nsACString& parcelName, nsIFile* archiveDirectory, PRUint32 count,
                   nsIFile* const* sources, PRInt64 sizeLimit, amIParcelPackListener* listener,
                   amIParcelPackage** package) override;

 private:
  struct Worker {
    std::thread mThread;
    std::shared_ptr<amPackControl> mControl;     // cancels the run
    std::shared_ptr<std::atomic<bool>> mEnded;   // the thread has nothing left to do
  };

  ~amParcelPacker() override;

  // Joins the workers whose runs have ended.
  void ReapWorkers();

  std::vector<Worker> mWorkers;  // runs started by Pack, main thread only
};

// Constructor of the component (class ID AM_PARCELPACKER_CID).
// NS_ERROR_NULL_POINTER for a null result, NS_ERROR_NO_AGGREGATION with an
// outer object, NS_ERROR_OUT_OF_MEMORY, NS_NOINTERFACE.
nsresult amParcelPacker_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
