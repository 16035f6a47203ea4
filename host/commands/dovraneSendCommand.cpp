#include "host/commands/dovraneSendCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <new>
#include <ostream>
#include <set>
#include <system_error>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "host/commands/dovraneAnnounceSetting.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneLocalTime.h"
#include "host/output/dovraneMessages.h"
#include "host/output/dovraneSizes.h"
#include "host/parcels/dovraneParcelSharing.h"
#include "host/parcels/dovraneSendJournal.h"
#include "host/parcels/dovraneSlipReader.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetUtil.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"
#include "siblings/packer/amIParcelPacker.h"

namespace {

constexpr long long kMaxLifetimeDays = 36500;

std::string PathOf(nsIFile* file) {
  nsCString path;
  if (file) file->GetNativePath(path);
  return path;
}

class SendOperation;

// The sends of this process whose packing run is under way. Main thread.
std::set<SendOperation*>& SendsUnderWay() {
  static std::set<SendOperation*> sends;
  return sends;
}

// Hears the packer on the main loop and hands on to the operation.
class PackListener final : public amIParcelPackListener {
 public:
  NS_DECL_ISUPPORTS
  explicit PackListener(std::shared_ptr<SendOperation> operation)
      : mOperation(std::move(operation)) {}
  nsresult OnPackProgress(amIParcelPackage* package, PRInt64 done, PRInt64 total) override;
  nsresult OnPackStop(amIParcelPackage* package, nsresult status) override;
  nsresult OnPackFolderNamed(amIParcelPackage* package) override;

 private:
  ~PackListener() = default;
  std::shared_ptr<SendOperation> mOperation;  // dropped at the stop
};
NS_IMPL_ISUPPORTS(PackListener, amIParcelPackListener)

class SendOperation final : public DovraneOperation {
 public:
  ~SendOperation() override { SendsUnderWay().erase(this); }

  // The session ends: the packing run stops, and its package folder goes
  // with it, rather than a worker packing on while the process exits.
  void Abandon() {
    SendsUnderWay().erase(this);
    // Letting go of the packer cancels its run and waits for its worker.
    mPacker = nullptr;
  }

  void Start(DovraneContext& context, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    mSink = std::move(sink);
    mContext = &context;
    if (!args.contains("paths") || !args["paths"].is_array() || args["paths"].empty()) {
      throw DovraneBadArgument{"the argument \"paths\" must be an array of at least one path"};
    }
    for (const DovraneJson& path : args["paths"]) {
      if (!path.is_string() || path.get<std::string>().empty() ||
          path.get<std::string>().front() != '/') {
        throw DovraneBadArgument{"every path must be an absolute path"};
      }
    }
    const std::string name = DovraneArgRequired(args, "name");
    const long long lifetime = DovraneArgInteger(args, "lifetime", 7);
    // A parcel of no days expires as it is made, and the run's own shut-down
    // deletes it: its slip would be mailed for nothing.
    if (lifetime < 1 || lifetime > kMaxLifetimeDays) {
      throw DovraneBadArgument{"the lifetime must be 1 to " + std::to_string(kMaxLifetimeDays) +
                               " days"};
    }
    mLifetime = static_cast<PRUint32>(lifetime);

    nsresult rv = NS_OK;
    mManager = do_GetService(AM_PARCELMANAGER_CONTRACTID, &rv);
    mPacker = do_CreateInstance(AM_PARCELPACKER_CONTRACTID, &rv);
    if (!mManager || !mPacker) {
      Fail(std::string("the parcel components are missing: ") +
           NS_ErrorName(NS_FAILED(rv) ? rv : NS_ERROR_FAILURE));
      return;
    }
    nsCOMPtr<nsILocalFile> archiveFolder;
    rv = mManager->GetArchiveDirectory(getter_AddRefs(archiveFolder));
    if (NS_FAILED(rv) || !archiveFolder) {
      Fail(std::string("there is no archive folder: ") + NS_ErrorName(rv));
      return;
    }
    std::vector<nsCOMPtr<nsIFile>> sources;
    std::vector<nsIFile*> raw;
    for (const DovraneJson& path : args["paths"]) {
      nsCOMPtr<nsILocalFile> source;
      rv = NS_NewNativeLocalFile(nsCString(path.get<std::string>()), getter_AddRefs(source));
      if (NS_FAILED(rv)) {
        Fail("'" + DovraneShown(path.get<std::string>()) + "' is not a path: " + NS_ErrorName(rv));
        return;
      }
      sources.push_back(source);
      raw.push_back(source);
    }
    nsCOMPtr<amIParcelPackListener> listener = new (std::nothrow)
        PackListener(std::static_pointer_cast<SendOperation>(shared_from_this()));
    rv = mPacker->Pack(nsCString(name), archiveFolder, static_cast<PRUint32>(raw.size()),
                      raw.data(), kDovraneMaxParcelSize, listener, getter_AddRefs(mPackage));
    if (NS_FAILED(rv)) {
      Settle();  // no run, so no folder
      Fail(PackFailure(rv));
      return;
    }
    SendsUnderWay().insert(this);
  }

  // Noted before the worker may make the folder, so that a crash from here
  // until the parcel is tracked leaves nothing that nobody removes.
  void OnFolderNamed(amIParcelPackage* package) {
    nsCOMPtr<amIParcelPackageFolder> planned = do_QueryInterface(package);
    nsCOMPtr<nsIFile> folder;
    if (planned && NS_SUCCEEDED(planned->GetPackageFolder(getter_AddRefs(folder))) && folder) {
      mPackageFolder = PathOf(folder);
      DovraneNoteSend(mContext->profileDir, mPackageFolder);
    }
  }

  void OnProgress(PRInt64 done, PRInt64 total) {
    mSink->Event({{"event", "progress"}, {"phase", "pack"}, {"done", done}, {"total", total}});
  }

  void OnStop(amIParcelPackage* package, nsresult status) {
    SendsUnderWay().erase(this);
    if (NS_FAILED(status)) {
      // A failed run leaves no folder behind.
      Settle();
      Fail(PackFailure(status, package));
      return;
    }
    PRUint32 packed = 0;
    if (NS_SUCCEEDED(package->GetFileCount(&packed)) && packed == 0) {
      // Empty folders, or only what the packer leaves out (/dev/null, say):
      // a slip of such a parcel would bring its recipient nothing.
      Discard(package);
      return Fail("nothing to send: the paths hold no file (only empty folders, or devices, "
                  "FIFOs and sockets, which are left out)");
    }
    Warn(package);
    nsCOMPtr<amIStubMetaInfo> stub;
    nsresult rv = mManager->CreateParcelStub(package, mLifetime, getter_AddRefs(stub));
    if (NS_FAILED(rv)) {
      Discard(package);
      // The stub names the servant, which refuses a broken announce list.
      const std::string why = rv == NS_ERROR_INVALID_ARG ? DovraneAnnounceSettingFailure() : "";
      return Fail("the stub cannot be written: " + (why.empty() ? NS_ErrorName(rv) : why));
    }
    nsCOMPtr<amIMetaInfoPointer> pointer;
    rv = mManager->CreatePickupSlip(package, getter_AddRefs(pointer));
    if (NS_FAILED(rv) || !pointer) {
      Discard(package);
      return Fail(std::string("the pickup slip cannot be made: ") + NS_ErrorName(rv));
    }
    nsCString uri;
    rv = mManager->TrackSentParcel(package, uri);
    if (NS_FAILED(rv)) {
      Discard(package);
      return Fail(std::string("the parcel cannot be tracked: ") + NS_ErrorName(rv));
    }
    Settle();

    nsCString name;
    package->GetParcelName(name);
    nsCOMPtr<nsIFile> archive;
    package->GetArchiveFile(getter_AddRefs(archive));
    nsCOMPtr<nsIFile> folder;
    if (archive) archive->GetParent(getter_AddRefs(folder));
    const std::string folderPath = PathOf(folder);
    PRUint32 fileCount = 0;
    PRInt64 size = 0;
    nsCString digest;
    package->GetFileCount(&fileCount);
    package->GetTotalSize(&size);
    package->GetArchiveDigest(digest);
    nsCOMPtr<nsIURL> location;
    stub->GetLocation(getter_AddRefs(location));
    nsCString locationSpec;
    if (location) location->GetSpec(locationSpec);
    char* slipText = nullptr;
    std::string slip;
    if (NS_SUCCEEDED(pointer->GetPickupSlip(&slipText)) && slipText) slip = slipText;
    NS_Free(slipText);

    bool shared = false;
    if (mContext->sharing) {
      shared = NS_SUCCEEDED(mContext->sharing->Share(std::string(uri), PathOf(archive)));
      if (!shared) Warning("the new parcel cannot be served now; it is served from the next start");
    }
    const std::string base = folderPath + "/" + std::string(name);
    mSink->Finish(DovraneResult({
        {"uri", std::string(uri)},
        {"name", std::string(name)},
        {"location", std::string(locationSpec)},
        {"archive", PathOf(archive)},
        {"stub", base + ".stub"},
        {"slip", base + ".slip"},
        {"size", size},
        {"fileCount", fileCount},
        {"expires", DovraneJsonTime(DovraneSlipExpiry(pointer))},
        {"digest", std::string(digest)},
        {"shared", shared},
        {"serving", mContext->sharing != nullptr},
        {"slipText", slip},
    }));
  }

 private:
  std::string PackFailure(nsresult status, amIParcelPackage* package = nullptr) {
    nsCString text;
    if (package) package->GetFailureText(text);
    std::string said = text.empty() ? std::string(NS_ErrorName(status)) : std::string(text);
    if (status == NS_ERROR_FILE_TOO_BIG) {
      return "cannot send: a parcel must stay below 4 GiB (" + said + ")";
    }
    return "cannot pack the parcel: " + said;
  }

  // A parcel that was packed but not made whole (a full disk, most often)
  // takes its package folder with it: nobody could pick it up, and nothing
  // would ever remove the archive. The packer made that folder new for this
  // run, so it holds nothing else.
  void Discard(amIParcelPackage* package) {
    nsCOMPtr<nsIFile> archive;
    nsCOMPtr<nsIFile> folder;
    nsCString name;
    if (NS_FAILED(package->GetArchiveFile(getter_AddRefs(archive))) || !archive ||
        NS_FAILED(archive->GetParent(getter_AddRefs(folder))) || !folder ||
        NS_FAILED(package->GetParcelName(name))) {
      return;
    }
    // A tracker entry that made it into the store (its file not written)
    // goes with it, so that a later write of the store does not bring it in.
    nsCOMPtr<nsIFile> stubFile;
    nsCString stubURI;
    nsCOMPtr<amIMetaInfo> tracker;
    nsCOMPtr<nsISupports> tracked;
    if (NS_SUCCEEDED(folder->Clone(getter_AddRefs(stubFile))) &&
        NS_SUCCEEDED(stubFile->AppendNative(name + ".stub")) &&
        NS_SUCCEEDED(NS_GetURLSpecFromFile(stubFile, stubURI)) &&
        NS_SUCCEEDED(mManager->GetTrackerStore(getter_AddRefs(tracker))) && tracker &&
        NS_SUCCEEDED(tracker->GetEntry(stubURI, getter_AddRefs(tracked))) && tracked) {
      mManager->RemoveParcel(stubURI);
    }
    std::error_code ec;
    std::filesystem::remove_all(PathOf(folder), ec);
    if (!ec) Settle();
  }

  // The package folder is tracked or gone: a crash from now on leaves
  // nothing to clean up.
  void Settle() {
    if (!mPackageFolder.empty()) DovraneForgetSend(mContext->profileDir, mPackageFolder);
    mPackageFolder.clear();
  }

  void Warn(amIParcelPackage* package) {
    nsCOMPtr<nsISimpleEnumerator> skipped;
    if (NS_FAILED(package->GetSkippedFiles(getter_AddRefs(skipped))) || !skipped) return;
    bool more = false;
    while (NS_SUCCEEDED(skipped->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      if (NS_FAILED(skipped->GetNext(getter_AddRefs(next)))) break;
      nsCOMPtr<nsIFile> file = do_QueryInterface(next);
      Warning("left out " + DovraneShown(PathOf(file)) +
              ": only files, folders and links go into a parcel");
    }
  }

  void Warning(const std::string& message) {
    mSink->Event({{"event", "warning"}, {"message", message}});
  }

  void Fail(const std::string& message) { mSink->Finish(DovraneError(message)); }

  std::shared_ptr<DovraneOperationSink> mSink;
  DovraneContext* mContext = nullptr;
  nsCOMPtr<amIParcelManager> mManager;
  // The packer and its run; letting go of the packer would stop the run.
  nsCOMPtr<amIParcelPacker> mPacker;
  nsCOMPtr<amIParcelPackage> mPackage;
  PRUint32 mLifetime = 7;               // days
  std::string mPackageFolder;           // noted in the send journal until settled
};

nsresult PackListener::OnPackProgress(amIParcelPackage*, PRInt64 done, PRInt64 total) {
  if (mOperation) mOperation->OnProgress(done, total);
  return NS_OK;
}

nsresult PackListener::OnPackFolderNamed(amIParcelPackage* package) {
  if (mOperation) mOperation->OnFolderNamed(package);
  return NS_OK;
}

nsresult PackListener::OnPackStop(amIParcelPackage* package, nsresult status) {
  std::shared_ptr<SendOperation> operation = std::move(mOperation);
  if (operation) operation->OnStop(package, status);
  return NS_OK;
}

std::shared_ptr<DovraneOperation> MakeSend() { return std::make_shared<SendOperation>(); }

}  // namespace

void DovraneEndSendsUnderWay() {
  const std::set<SendOperation*> sends = SendsUnderWay();
  for (SendOperation* send : sends) send->Abandon();
}

namespace {

// The parcel's name when none is given: the first path's leaf, a file's
// without its extension.
std::string DefaultName(const std::string& path) {
  std::filesystem::path leaf = std::filesystem::path(path).filename();
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec) && leaf.has_stem() && !leaf.stem().empty()) {
    leaf = leaf.stem();
  }
  const std::string name = leaf.string();
  return name.empty() || name == "/" ? "parcel" : name;
}

}  // namespace

const DovraneOperationType kDovraneSendOperation = {"send", DovraneStartup::kFull, &MakeSend};

CLI::App* DovraneSendCommand::Add(CLI::App& app) {
  CLI::App* send = app.add_subcommand(
      "send", "Pack files and folders into a parcel and make its pickup slip");
  send->allow_extras(false);
  send->fallthrough();
  send->footer(
      "Exit status: 0 sent, 1 failed, 2 a mistake in the command line, 3 the profile's dovrane "
      "serve stopped before it told the outcome (the parcel may have been sent: see dovrane "
      "list).");
  send->add_option("PATH", mPaths, "The files and folders to send")->required();
  send->add_option("--name", mName,
                   "The parcel's name (default: the first path's name)");
  send->add_option("--lifetime", mLifetime, "Days until the parcel expires (default: 7)")
      ->check(CLI::Range(1LL, kMaxLifetimeDays));
  send->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  send->add_flag("--serve", mServe, "Serve the parcel (and every other) afterwards, as serve does");
  return send;
}

bool DovraneSendCommand::MakeRequest(std::istream&, DovraneJson& request, DovraneJson& failure) {
  DovraneJson paths = DovraneJson::array();
  for (const std::string& path : mPaths) {
    const std::string absolute = DovraneAbsolutePath(path);
    if (absolute.empty()) {
      failure = DovraneError("cannot resolve the path '" + DovraneShown(path) + "'",
                             kDovraneExitUsage);
      return false;
    }
    paths.push_back(absolute);
  }
  const std::string name = mName.empty() ? DefaultName(paths[0].get<std::string>()) : mName;
  request = {{"op", "send"},
             {"args", {{"paths", std::move(paths)}, {"name", name}, {"lifetime", mLifetime}}}};
  return true;
}

DovraneJson DovraneSendCommand::AnswerLost(const DovraneJson&) {
  return DovraneError("the daemon stopped; the parcel may have been sent: see `dovrane list`",
                      kDovraneExitOutcomeUnknown);
}

void DovraneSendCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  const auto count = result.value("fileCount", 0LL);
  out << "Sent \"" << DovraneShown(result.value("name", "")) << "\": " << count
      << (count == 1 ? " file, " : " files, ")
      << DovraneSizeText(static_cast<std::uint64_t>(std::max(0LL, result.value("size", 0LL))));
  const std::string expires = DovraneLocalTimeOf(result.value("expires", DovraneJson()));
  if (!expires.empty()) out << ", expires " << expires;
  out << "\n"
      << "Pickup slip: " << result.value("slip", "") << "\n";
  // Run alone, the send served nothing: the servant lives in `serve`.
  if (!result.value("serving", result.value("shared", false))) {
    out << "No dovrane serve runs for this profile: keep `dovrane serve` running until it is "
           "picked up (or send with `dovrane send --serve`).\n";
  }
  out << "Mail the slip below (or the file) to the recipient.\n"
      << result.value("slipText", "");
  const std::string slip = result.value("slipText", "");
  if (!slip.empty() && slip.back() != '\n') out << "\n";
}
