/*
 * Picks up a parcel from its slip, in two halves joined by a JSON request. MakeRequest reads and
 * decodes the slip on the client's side, asks the user where it can, and sends the slip's text
 * with the options. PickupOperation reads that text again, refuses slips that cannot work, hands
 * the pickup to the keeper and follows it by callbacks. It passes the keeper's events on and
 * counts failed downloads until the keeper's outcome comes or the attempts run out; mEnded keeps
 * either end from being told twice. PrintText then words the result.
 */
#include "host/commands/dovranePickupCommand.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <ostream>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneDownloadFailure.h"
#include "host/output/dovraneLocalTime.h"
#include "host/output/dovraneMessages.h"
#include "host/output/dovraneQuestion.h"
#include "host/parcels/dovranePickupKeeper.h"
#include "host/output/dovraneProgressBar.h"
#include "host/commands/dovraneSlipCommand.h"
#include "host/parcels/dovraneSlipPreview.h"
#include "host/parcels/dovraneSlipReader.h"
#include "host/parcels/dovraneUnpackInto.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetUtil.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "siblings/directory/amIServantDirectory.h"
#include "siblings/locator/amIServantLocator.h"

namespace {

// What is wrong with a slip that reads but cannot lead to a pickup; empty
// when nothing is. Told before anything is tracked, so such a slip leaves
// nothing behind.
std::string UnusableSlip(amIMetaInfoPointer* pointer) {
  PRUint32 count = 0;
  if (NS_FAILED(pointer->GetEntryCount(&count)) || count == 0) {
    return "the slip names no parcel file (it has no entries), so there is nothing to pick up; "
           "ask its sender for the slip again";
  }
  nsCOMPtr<nsIURI> location;
  nsCString scheme;
  nsCString spec;
  if (NS_FAILED(pointer->GetLocation(getter_AddRefs(location))) || !location ||
      NS_FAILED(location->GetScheme(scheme))) {
    return "the slip has no location to pick its parcel up from; ask its sender for the slip "
           "again";
  }
  // Only the scheme decides here; the address is read just to show it, cut by DovraneShown since
  // it comes from the slip.
  if (scheme != "pickup") {
    location->GetSpec(spec);
    return "the slip's location " + DovraneShown(spec, 100) + " is no pickup:// address of a " +
           "sender's servant, so nothing can be fetched from it; ask its sender for the slip " +
           "that dovrane send wrote";
  }
  nsCString host;
  location->GetHost(host);
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
  nsCOMPtr<amIServantInfo> servant;
  // The host is tried as written and then with its percent escapes undone ("a%2Db" as "a-b"). The
  // slip is refused only when both answer NS_ERROR_UNKNOWN_HOST; any other failure, or no locator
  // at all, lets the pickup go on and fail later with its own reason.
  if (locator &&
      locator->ResolveServantId(host, getter_AddRefs(servant)) == NS_ERROR_UNKNOWN_HOST &&
      locator->ResolveServantId(nsCString(NS_UnescapeURL(host)), getter_AddRefs(servant)) ==
          NS_ERROR_UNKNOWN_HOST) {
    return "the slip's location names no sender's servant (" + DovraneShown(host, 100) +
           " is no servant id: the slip is damaged, or dovrane send did not write it); ask its "
           "sender for the slip again";
  }
  return {};
}

// Whether the slip's servant is on a loopback address (which works without
// any network): any of its endpoints is.
bool ServantIsLoopback(amIMetaInfoPointer* pointer) {
  nsCOMPtr<nsIURI> location;
  nsCString host;
  if (NS_FAILED(pointer->GetLocation(getter_AddRefs(location))) || !location ||
      NS_FAILED(location->GetHost(host))) {
    // Each failure in here answers false, which only means that loopback is not asked for; the
    // pickup itself goes on.
    return false;
  }
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
  nsCOMPtr<amIServantInfo> servant;
  PRUint32 count = 0;
  if (!locator || NS_FAILED(locator->ResolveServantId(host, getter_AddRefs(servant))) || !servant ||
      NS_FAILED(servant->GetEndpointCount(&count))) {
    return false;
  }
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString address;
    PRUint16 port = 0;
    if (NS_SUCCEEDED(servant->GetEndpointAt(i, address, &port)) &&
        (address.rfind("127.", 0) == 0 || address == "::1")) {
      return true;
    }
  }
  return false;
}

class PickupOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext& context, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    // All arguments are read and checked before any member is set or anything is tracked, so a
    // DovraneBadArgument thrown here leaves nothing to undo.
    const std::string text = DovraneArgRequired(args, "slip");
    const std::string source = DovraneArgString(args, "source", "the slip");
    const bool extract = DovraneArgBool(args, "extract", true);
    const std::string into = DovraneArgString(args, "into");
    const bool keep = DovraneArgBool(args, "keep", true);
    // The operation may run inside dovrane serve, whose working directory is not the user's, so a
    // relative folder would land in the wrong place.
    if (!into.empty() && into.front() != '/') {
      throw DovraneBadArgument{"the folder to unpack into must be an absolute path"};
    }
    const long long attempts = DovraneArgInteger(args, "attempts", 3);
    if (attempts < 0) throw DovraneBadArgument{"the attempts must be 0 or more"};
    mSink = sink;
    mAttempts = attempts;
    mDaemon = context.daemon;

    nsCOMPtr<amIMetaInfoPointer> pointer;
    // The slip is decoded again although the command has done so: a request can also come from
    // another client, and the operation needs the pointer object, not the text.
    const DovraneSlipResult read = DovraneReadSlip(text, getter_AddRefs(pointer));
    if (!read.ok()) return sink->Finish(DovraneError(source + ": " + read.message));
    const std::string unusable = UnusableSlip(pointer);
    if (!unusable.empty()) return sink->Finish(DovraneError(source + ": " + unusable));
    nsCOMPtr<amIParcelManager> parcels = do_GetService(AM_PARCELMANAGER_CONTRACTID);
    if (!parcels || !context.pickups) {
      return sink->Finish(DovraneError("pickups need the parcel manager and the transfers"));
    }
    // Starts as true, so that only an explicit answer from the manager lets the pickup through.
    bool expired = true;
    nsresult rv = parcels->IsParcelExpired(pointer, &expired);
    if (NS_FAILED(rv)) {
      return sink->Finish(DovraneError(std::string("the slip's expiry cannot be read: ") +
                                       NS_ErrorName(rv)));
    }
    if (expired) {
      // An expiry of 0 stands for no date to show, and the message then leaves out its "(on ...)"
      // part.
      const PRTime expiry = DovraneSlipExpiry(pointer);
      const std::string when = expiry == 0 ? std::string() : DovraneLocalTime(expiry, false);
      return sink->Finish(DovraneError(
          "the parcel has expired" + (when.empty() ? std::string() : " (on " + when + ")") +
          "; its sender no longer offers it, and nothing was picked up"));
    }
    // Must come before StartPickup, so that loopback is enabled by the time the keeper begins to
    // fetch.
    if (ServantIsLoopback(pointer) && context.useLoopback) context.useLoopback();

    DovranePickupKeeper::Options options;
    options.extract = extract;
    options.into = into;
    options.keep = keep;
    std::string uri;
    std::string message;
    mKeeper = context.pickups;
    // Alone, a pickup runs a directory node of its own for its lookups (a
    // running serve has one already); it is gone when the pickup ends.
    if (!mDaemon) StartDirectory();
    // A pickup that was not accepted sends no callbacks, so the directory node started just above
    // has to be stopped here.
    if (!mKeeper->StartPickup(pointer, options, &uri, &message)) {
      StopDirectory();
      return sink->Finish(DovraneError(message));
    }
    // Stored before Follow, because OnEvent names the parcel by it.
    mURI = uri;
    // Both callbacks hold a strong reference, which keeps the operation and its sink alive after
    // Start returns, for as long as the keeper holds the callbacks.
    auto self = std::static_pointer_cast<PickupOperation>(shared_from_this());
    mTicket = mKeeper->Follow(
        uri, [self](const DovraneJson& event) { self->OnEvent(event); },
        [self](const DovraneJson& outcome) { self->OnEnd(outcome); });
    // Tells the client the parcel's uri before the download has anything to report.
    mSink->Event({{"event", "status"}, {"uri", uri}, {"status", "following"}});
  }

 private:
  // Every event goes to the client first; only the three failure statuses go on to be counted.
  // With 3 attempts, failures one and two each add a warning, and the third ends the operation
  // with "the download failed 3 times".
  void OnEvent(const DovraneJson& event) {
    if (mEnded) return;
    mSink->Event(event);
    const std::string status = event.value("status", "");
    if (status != "failed" && status != "notfound" && status != "mismatch") return;
    ++mFailures;
    std::string reason = event.value("message", "");
    // The client always gets some reason: an event without a message is worded from its status.
    if (reason.empty()) {
      reason = status == "notfound" ? DovraneDescribeUnreachableSender({}).reason
                                    : "the sender's servant could not be reached";
    }
    mLastReason = reason;
    // An event that does not say counts as worth another try.
    if (!event.value("retryHelps", true)) {
      // The servant answered, and would answer the same again: waiting for
      // the next attempt, or telling the user to run the pickup again,
      // helps nobody.
      mEnded = true;
      mKeeper->Unfollow(mTicket);
      // The pickup stays pending (a dovrane serve would go on trying it):
      // how to forget it is the one step left to the user.
      mSink->Finish(DovraneError("the download failed " + std::to_string(mFailures) +
                                 (mFailures == 1 ? " time" : " times") +
                                 ", and trying again cannot help: " +
                                 DovraneShown(reason, 500) + "; `dovrane remove " +
                                 DovraneShown(mURI, 500) + "` forgets this pickup"));
      return;
    }
    // With 0 attempts the first test is never true, so the operation follows the pickup until the
    // keeper ends it.
    if (mAttempts > 0 && mFailures >= mAttempts) {
      // Set before the calls below, so that an event or outcome arriving during them is dropped.
      // Unfollow ends only this operation's interest: the pickup stays with the keeper, which is
      // why the message can say that a running serve keeps trying.
      mEnded = true;
      mKeeper->Unfollow(mTicket);
      StopDirectory();
      mSink->Finish(DovraneError(
          "the download failed " + std::to_string(mFailures) +
          (mFailures == 1 ? " time" : " times") + " (last: " + DovraneShown(reason, 500) + "); " +
          (mDaemon ? "the running dovrane serve keeps trying"
                   : "run the same pickup again to go on, or keep dovrane serve running")));
      return;
    }
    std::string next;
    // The event keeps ISO 8601 in UTC for JSON; the words are for a person.
    const std::string retry = DovraneLocalTimeOf(event.value("retryAt", DovraneJson()));
    // Without a retry time the warning ends after the reason.
    if (!retry.empty()) next = "; trying again at " + retry;
    mSink->Event({{"event", "warning"},
                  {"message", "the download failed: " + DovraneShown(reason, 500) + next}});
  }

  // The keeper's outcome is passed on unchanged, whether result or error. One that arrives after
  // the operation gave up is dropped, since the client has its answer.
  void OnEnd(const DovraneJson& outcome) {
    if (mEnded) return;
    mEnded = true;
    StopDirectory();
    mSink->Finish(outcome);
  }

  // Only when a bootstrap list is set does a node start; a directory that
  // cannot start leaves the pickup to the slip's own endpoints.
  void StartDirectory() {
    nsCOMPtr<amIServantDirectory> directory = do_GetService(AM_SERVANTDIRECTORY_CONTRACTID);
    bool running = false;
    // A node that already runs belongs to someone else: mDirectory stays null, and StopDirectory
    // will leave that node alone.
    if (!directory || NS_FAILED(directory->GetRunning(&running)) || running) return;
    const nsresult rv = directory->Start(false);
    if (NS_FAILED(rv)) {
      mSink->Event({{"event", "warning"},
                    {"message", std::string("the servant directory cannot be used: ") +
                                    NS_ErrorName(rv)}});
      return;
    }
    // Start can succeed without a node running, so this asks again and takes ownership only of a
    // node that really runs.
    if (NS_SUCCEEDED(directory->GetRunning(&running)) && running) mDirectory = directory;
  }
  // Clearing the pointer makes a second call do nothing, so each ending may call it without
  // knowing whether a node was started.
  void StopDirectory() {
    if (mDirectory) mDirectory->Stop();
    mDirectory = nullptr;
  }

  std::shared_ptr<DovraneOperationSink> mSink;
  // Borrowed from the context, not owned; it has to outlive the operation.
  DovranePickupKeeper* mKeeper = nullptr;
  // What Follow returned, needed to Unfollow.
  int mTicket = 0;
  long long mAttempts = 3;   // failures before giving up; 0: never
  long long mFailures = 0;
  std::string mLastReason;
  std::string mURI;  // the parcel's
  // Running inside dovrane serve: no directory node of its own, and another hint when the attempts
  // run out.
  bool mDaemon = false;
  bool mEnded = false;
  nsCOMPtr<amIServantDirectory> mDirectory;  // the node this pickup started, until it ends
};

// A shared_ptr must own the object from the start, because Start calls shared_from_this, which
// throws on an object without one.
std::shared_ptr<DovraneOperation> MakePickup() { return std::make_shared<PickupOperation>(); }

}  // namespace

// kFull because a pickup writes to the parcel books; the last value sets `network`, since it moves
// data.
const DovraneOperationType kDovranePickupOperation = {"pickup", DovraneStartup::kFull,
                                                      &MakePickup, true};

namespace {

// What the slip names, as `slip show` shows it, before the question.
std::string PreviewText(const DovraneSlipPreview& preview) {
  // An expiry of 0 and an empty fingerprint are both shown as "-", so the user sees that the slip
  // lacks them.
  const std::string expires = preview.expires == 0 ? "" : DovraneLocalTime(preview.expires, false);
  return "Parcel \"" + DovraneShown(preview.name) + "\": " +
         DovraneProgressBar::Bytes(preview.size) + " (" + std::to_string(preview.size) +
         " bytes), " + std::to_string(preview.fileCount) +
         (preview.fileCount == 1 ? " file" : " files") + "\n" +
         "  expires: " + (expires.empty() ? "-" : expires) + "\n" +
         "  sender's key: " + (preview.keyFingerprint.empty() ? "-" : preview.keyFingerprint) +
         "\n";
}

}  // namespace

CLI::App* DovranePickupCommand::Add(CLI::App& app) {
  CLI::App* pickup = app.add_subcommand(
      "pickup", "Fetch, check and unpack the parcel a pickup slip points to");
  pickup->allow_extras(false);
  // Lets options of the main command be given after the subcommand's name as well.
  pickup->fallthrough();
  pickup->add_option("SLIP", mSlip, "The slip file, or - for standard input")->required();
  pickup->add_flag("--json", mJson,
                   "Print each event and then the result as one JSON document per line");
  pickup->footer(
      "On a terminal it first shows what the slip names and asks before it fetches anything; "
      "--yes, --json, or a standard input or output that is no terminal skip the question.\n"
      "Exit status: 0 picked up, 1 failed, 2 a mistake in the command line, 4 answered no "
      "(nothing was fetched), 130 interrupted (running the same pickup again goes on where it "
      "stopped).");
  pickup->add_flag("-y,--yes", mYes, "Do not ask before fetching the parcel");
  // The option is kept because --into and --no-keep exclude it: both act on unpacking, and
  // --no-extract with --no-keep would leave the user neither files nor archive.
  CLI::Option* noExtract =
      pickup->add_flag("--no-extract", mNoExtract, "Keep the archive as it is, do not unpack it");
  pickup->add_option("--into", mInto,
                     "Unpack the parcel's files right into this folder (made when missing; "
                     "nothing in it is replaced)")
      ->type_name("DIR")
      ->excludes(noExtract);
  pickup->add_flag("--no-keep", mNoKeep,
                   "Remove the received archive once it is checked and unpacked, instead of "
                   "keeping it until the parcel expires")
      ->excludes(noExtract);
  // The range includes both ends, so -1 is refused while parsing. Start checks for negatives
  // again, for requests that did not pass through here.
  pickup->add_option("--attempts", mAttempts,
                     "Give up after this many failed downloads (default 3; 0: never)")
      ->check(CLI::Range(0LL, 1000000LL));
  return pickup;
}

// Everything tied to the user's own process is settled here: standard input, relative paths and
// the question. On false, `failure` holds the outcome to show and no request is to be sent.
bool DovranePickupCommand::MakeRequest(std::istream& input, DovraneJson& request,
                                       DovraneJson& failure) {
  // Only a name for messages; it travels with the request so that the operation's errors can name
  // the slip as the user gave it.
  const std::string source = mSlip == "-" ? "standard input" : DovraneShown(mSlip);
  std::string text;
  std::string message;
  if (!DovraneReadSlipText(mSlip, input, text, message)) {
    failure = DovraneError(message);
    return false;
  }
  // Decoded before the question, so that a damaged slip is reported at once instead of after a
  // yes; the preview is built from the same form.
  DovraneSlipForm form;
  const DovraneSlipResult checked = DovraneDecodeSlip(text, form);
  if (!checked.ok()) {
    failure = DovraneError(source + ": " + checked.message);
    return false;
  }
  std::string into;
  if (!mInto.empty()) {
    into = DovraneAbsolutePath(mInto);
    // An empty result means that the path could not be resolved; otherwise the folder itself is
    // checked. Either problem exits with 2, as a mistake in the command line.
    const std::string problem = into.empty() ? "cannot resolve the path '" + DovraneShown(mInto) + "'"
                                             : DovraneIntoFolderProblem(into);
    if (!problem.empty()) {
      failure = DovraneError("--into: " + problem, kDovraneExitUsage);
      return false;
    }
  }
  if (!mYes && !mJson && DovraneCanAsk()) {
    DovraneSlipPreview preview;
    // When no preview can be made there is nothing to ask about, and the request goes out without
    // a question.
    if (DovranePreviewSlip(form, preview)) {
      switch (DovraneAsk(STDIN_FILENO, STDOUT_FILENO, PreviewText(preview), "Pick it up? [Y/n] ")) {
        case DovraneAnswer::kYes:
          break;
        case DovraneAnswer::kNo:
          // Declining and interrupting get their own statuses, 4 and 130, so that a script can
          // tell them from a failed pickup.
          failure = DovraneError("you answered no: nothing was picked up", kDovraneExitDeclined);
          return false;
        case DovraneAnswer::kInterrupted:
          failure = DovraneError("interrupted: nothing was picked up", kDovraneExitInterrupted);
          return false;
      }
    }
  }
  // The slip's text is sent, not its path, so a serve process needs no access to the file or to
  // standard input. The flags are turned round: --no-extract becomes "extract": false.
  request = {{"op", "pickup"},
             {"args",
              {{"slip", text},
               {"source", source},
               {"extract", !mNoExtract},
               {"keep", !mNoKeep},
               {"attempts", mAttempts}}}};
  // Left out when not given; the operation reads a missing "into" as an empty string, meaning no
  // folder was chosen.
  if (!into.empty()) request["args"]["into"] = into;
  return true;
}

void DovranePickupCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  out << "Picked up \"" << DovraneShown(result.value("name", "")) << "\": "
      << DovraneProgressBar::Bytes(static_cast<std::uint64_t>(result.value("size", 0LL))) << " ("
      << result.value("size", 0LL) << " bytes), "
      << (result.value("verified", false) ? "matches its digest" : "not checked (no digest)")
      << "\n";
  // Missing and null both mean that nothing was unpacked, as with --no-extract.
  const bool unpacked = result.contains("unpackedTo") && result["unpackedTo"].is_string();
  if (unpacked) {
    const long long files = result.value("files", 0LL);
    out << "Unpacked " << files << (files == 1 ? " file" : " files") << " into "
        << result["unpackedTo"].get<std::string>() << "\n";
  }
  // A result that does not mention "kept" counts as kept, so the archive's path is still printed.
  if (!result.value("kept", true)) {
    out << "The received archive was removed once unpacked (--no-keep).\n";
    return;
  }
  // The download folder keeps a copy beside the unpacked files, which the
  // user may not expect to take the disk twice.
  const std::string until = DovraneLocalTimeOf(result.value("expires", DovraneJson()));
  out << "Archive: " << result.value("archive", "") << "\n"
      << "  kept until the parcel expires" << (until.empty() ? "" : " (" + until + ")");
  if (unpacked) out << "; `dovrane pickup --no-keep` removes it once unpacked";
  out << "\n";
}

// Replaces the message but keeps the fallback's exit status: a fallback error with exit 130 gives
// this text and still exits 130.
DovraneJson DovranePickupCommand::AnswerInterrupted(const DovraneJson& fallback) {
  // The pickup stays pending with what has arrived (see the keeper).
  return DovraneError("interrupted; run the same pickup again to go on where it stopped",
                      DovraneOutcomeExit(fallback));
}
