#include "siblings/packer/amParcelPacker.h"

#include <limits.h>

#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/io/nsIFile.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/packer/amParcelPackage.h"
#include "siblings/packer/internal/amPackRun.h"
#include "siblings/packer/internal/amParcelNames.h"

namespace {

// The longest leaf name the file systems take.
constexpr std::size_t kMaxLeafName = NAME_MAX;

// Checks what Pack and PackNow are given and turns it into a run's request.
nsresult MakeRequest(const nsACString& parcelName, nsIFile* archiveDirectory, PRUint32 count,
                     nsIFile* const* sources, PRInt64 sizeLimit, amIParcelPackage** package,
                     amPackRequest& request) {
  if (!package) return NS_ERROR_NULL_POINTER;
  *package = nullptr;
  if (!archiveDirectory) return NS_ERROR_NULL_POINTER;
  if (count == 0) return NS_ERROR_INVALID_ARG;
  if (!sources) return NS_ERROR_NULL_POINTER;
  if (sizeLimit < 0) return NS_ERROR_INVALID_ARG;

  request.mParcelName = amMapParcelName(parcelName);
  // Dots pass the mapping unchanged, so ".." still has to be refused here, while "a/b" has become
  // "a_b" and is accepted.
  if (!amIsUsableParcelName(request.mParcelName)) return NS_ERROR_INVALID_ARG;
  // The folder is named by the mapped name, a separator and the random symbols. With 16 symbols
  // and a NAME_MAX of 255, a name of 238 bytes just fits (238 + 1 + 16 = 255) and one of 239 is
  // refused.
  if (request.mParcelName.size() + 1 + kPackageFolderRandomLength > kMaxLeafName) {
    return NS_ERROR_FILE_NAME_TOO_LONG;
  }
  nsresult rv = archiveDirectory->GetNativePath(request.mArchiveDirectory);
  if (NS_FAILED(rv)) return rv;
  if (request.mArchiveDirectory.empty() || request.mArchiveDirectory[0] != '/') {
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  while (request.mArchiveDirectory.size() > 1 && request.mArchiveDirectory.back() == '/') {
    request.mArchiveDirectory.pop_back();
  }
  request.mSources.reserve(count);
  for (PRUint32 i = 0; i < count; ++i) {
    if (!sources[i]) return NS_ERROR_NULL_POINTER;
    nsCString path;
    rv = sources[i]->GetNativePath(path);
    if (NS_FAILED(rv)) return rv;
    if (path.empty() || path[0] != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
    request.mSources.push_back(std::move(path));
  }
  request.mSizeLimit = sizeLimit;
  return amMakePackageFolderName(request.mParcelName, request.mFolderName);
}

// Unique within the process; the folder's random part stays out of it,
// since request names may be shown or logged.
nsCString NextRequestName(const nsCString& parcelName) {
  static std::atomic<std::uint64_t> sRuns{0};
  return "pack:" + std::to_string(++sRuns) + ":" + parcelName;
}

nsresult NewPackage(const amPackRequest& request, nsCOMPtr<amParcelPackage>& package) {
  try {
    package = new amParcelPackage(NextRequestName(request.mParcelName), request.mParcelName,
                                  request.mArchiveDirectory + "/" + request.mFolderName);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// The worker's end of a run: everything it tells the package and the
// listener is posted to the main loop, in order.
void RunOnWorker(amPackRequest request, std::shared_ptr<amPackControl> control,
                 nsCOMPtr<amParcelPackage> package, nsCOMPtr<amIParcelPackListener> listener) {
  const amPackProgress progress = [&](PRInt64 done, PRInt64 total) {
    if (!listener) return;
    // Copies, since the runnable may run after this function and its parameters are gone.
    nsCOMPtr<amParcelPackage> target = package;
    nsCOMPtr<amIParcelPackListener> hearer = listener;
    NS_DispatchToMainThread(NS_NewRunnableFunction([target, hearer, done, total] {
      // A Cancel may have ended the request while this was on its way.
      if (target->Pending()) hearer->OnPackProgress(target, done, total);
    }));
  };
  amPackOutcome outcome = amRunPack(request, *control, progress, true);
  // The posted lambda's captures are const, so the outcome is held through a pointer, from which
  // it can still be moved.
  auto shared = std::make_shared<amPackOutcome>(std::move(outcome));
  NS_DispatchToMainThread(NS_NewRunnableFunction([package, listener, shared] {
    // Finish comes first so that the listener finds the package ended and its getters ready.
    const nsresult status = package->Finish(std::move(*shared));
    if (listener) listener->OnPackStop(package, status);
  }));
  // The worker gives up its references on the main thread, so that a last release does not destroy
  // the package or the listener here.
  NS_ReleaseOnMainThread(static_cast<amIParcelPackage*>(package.forget()));
  if (listener) NS_ReleaseOnMainThread(listener.forget());
}

}  // namespace

NS_IMPL_ISUPPORTS(amParcelPacker, amIParcelPacker)

amParcelPacker::~amParcelPacker() {
  for (Worker& worker : mWorkers) worker.mControl->Cancel(NS_BINDING_ABORTED);
  for (Worker& worker : mWorkers) {
    if (!worker.mThread.joinable()) continue;
    // Once the main loop has shut down, a worker drops its listener itself,
    // and a listener may hold the last reference to the packer: the worker
    // is then in its last steps, touching nothing of the packer's, and
    // cannot wait for itself.
    if (worker.mThread.get_id() == std::this_thread::get_id()) {
      worker.mThread.detach();
    } else {
      worker.mThread.join();
    }
  }
}

void amParcelPacker::ReapWorkers() {
  for (auto it = mWorkers.begin(); it != mWorkers.end();) {
    // Only threads that have set their flag are joined, so Pack does not wait for a run still at
    // work.
    if (it->mEnded->load()) {
      if (it->mThread.joinable()) it->mThread.join();
      it = mWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

nsresult amParcelPacker::Pack(const nsACString& parcelName, nsIFile* archiveDirectory,
                              PRUint32 count, nsIFile* const* sources, PRInt64 sizeLimit,
                              amIParcelPackListener* listener, amIParcelPackage** package) {
  amPackRequest request;
  nsCOMPtr<amParcelPackage> made;
  try {
    nsresult rv = MakeRequest(parcelName, archiveDirectory, count, sources, sizeLimit, package,
                              request);
    if (NS_FAILED(rv)) return rv;
    rv = NewPackage(request, made);
    if (NS_FAILED(rv)) return rv;
    if (listener) listener->OnPackFolderNamed(made);
    ReapWorkers();
    Worker worker;
    worker.mControl = made->Control();
    worker.mEnded = std::make_shared<std::atomic<bool>>(false);
    mWorkers.reserve(mWorkers.size() + 1);
    worker.mThread = std::thread(
        [request = std::move(request), control = made->Control(), ended = worker.mEnded,
         target = made, hearer = nsCOMPtr<amIParcelPackListener>(listener)]() mutable {
          RunOnWorker(std::move(request), std::move(control), std::move(target),
                      std::move(hearer));
          ended->store(true);
        });
    mWorkers.push_back(std::move(worker));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  } catch (const std::system_error&) {
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<amIParcelPackage> face = made.get();
  face.forget(package);
  return NS_OK;
}

nsresult amParcelPacker::PackNow(const nsACString& parcelName, nsIFile* archiveDirectory,
                                 PRUint32 count, nsIFile* const* sources, PRInt64 sizeLimit,
                                 amIParcelPackListener* listener, amIParcelPackage** package) {
  amPackRequest request;
  nsCOMPtr<amParcelPackage> made;
  amPackOutcome outcome;
  try {
    nsresult rv = MakeRequest(parcelName, archiveDirectory, count, sources, sizeLimit, package,
                              request);
    if (NS_FAILED(rv)) return rv;
    rv = NewPackage(request, made);
    if (NS_FAILED(rv)) return rv;
    if (listener) listener->OnPackFolderNamed(made);
    const amPackProgress progress = [&](PRInt64 done, PRInt64 total) {
      if (listener && made->Pending()) listener->OnPackProgress(made, done, total);
    };
    // The caller's own thread cannot be held: nobody would be left to resume it.
    outcome = amRunPack(request, *made->Control(), progress, false);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  const nsresult status = made->Finish(std::move(outcome));
  if (listener) listener->OnPackStop(made, status);
  nsCOMPtr<amIParcelPackage> face = made.get();
  face.forget(package);
  return status;
}

nsresult amParcelPacker_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // QueryInterface takes the caller's reference; this one goes at return, which destroys the
  // packer if the interface is not supported.
  nsCOMPtr<amParcelPacker> packer = new (std::nothrow) amParcelPacker();
  if (!packer) return NS_ERROR_OUT_OF_MEMORY;
  return packer->QueryInterface(iid, result);
}
