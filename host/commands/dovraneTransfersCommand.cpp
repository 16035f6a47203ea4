/*
 * Lists the stored transfers or acts on one of them. Add gives each action its own subcommand,
 * whose callback records the action's name; MakeRequest sends "transfers" when no action was
 * recorded and "transfer" otherwise. TransferOperation first settles which stored transfer is
 * meant, then calls the transfer manager and reports the record as it stands afterwards. PrintText
 * tells the two results apart by the key "transfers".
 */
#include "host/commands/dovraneTransfersCommand.h"

#include <CLI/CLI.hpp>

#include <array>
#include <ostream>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/transfers/amITransferManager.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneLocalTime.h"
#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneParcelBooks.h"
#include "host/parcels/dovraneParcelChoice.h"
#include "host/output/dovraneProgressBar.h"
#include "host/output/dovraneSizes.h"
#include "platform/components/nsComponentManagerUtils.h"

namespace {

// A time of the transfer's in local time, as the other commands tell them;
// "-" when it has none.
std::string When(const DovraneJson& transfer, const char* name) {
  // A missing field and a time without a local form both come back as an empty string, and so both
  // print as "-".
  const std::string local =
      transfer.contains(name) ? DovraneLocalTimeOf(transfer[name]) : std::string();
  return local.empty() ? "-" : local;
}

// The order matters: Add pairs these names by index with the help texts in kSaid. A new action
// also needs its own branch in TransferOperation::Start, where whatever is not matched by name is
// removed.
constexpr std::array<const char*, 5> kActions = {"cancel", "pause", "resume", "retry", "remove"};

bool IsAction(const std::string& action) {
  for (const char* known : kActions) {
    if (action == known) return true;
  }
  return false;
}

class TransfersOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext&, const DovraneJson&,
             std::shared_ptr<DovraneOperationSink> sink) override {
    DovraneJson transfers;
    nsresult rv = DovraneListTransfers(transfers);
    if (NS_FAILED(rv)) {
      sink->Finish(DovraneError(std::string("the transfers cannot be listed: ") +
                                NS_ErrorName(rv)));
      return;
    }
    sink->Finish(DovraneResult({{"transfers", std::move(transfers)}}));
  }
};

// The stored record of a transfer under exactly this URI, or null. A store that cannot be had
// looks the same as a missing record, so callers report both as "not stored".
DovraneJson RecordOf(amITransferManager* manager, const std::string& uri) {
  nsCOMPtr<amIMetaInfo> store;
  nsCOMPtr<nsISupports> record;
  if (NS_FAILED(manager->GetTransferStore(getter_AddRefs(store))) || !store ||
      NS_FAILED(store->GetEntry(nsCString(uri), getter_AddRefs(record))) || !record) {
    return nullptr;
  }
  return DovraneDescribeTransfer(record);
}

// Resolves the target, checks that it has a record, acts, then reads the record again. A bad
// action throws DovraneBadArgument, while failures met after that point go to the sink as error
// outcomes.
class TransferOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext& context, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    const std::string action = DovraneArgRequired(args, "action");
    // With "parcel" the value may be a transfer's URI or anything that names a parcel. With "uri"
    // the parcel lookup below is skipped, so only an exact transfer URI will do.
    const bool named = args.contains("parcel");
    std::string uri = DovraneArgRequired(args, named ? "parcel" : "uri");
    if (!IsAction(action)) {
      throw DovraneBadArgument{"the action must be cancel, pause, resume, retry or remove"};
    }
    nsresult rv = NS_OK;
    nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CONTRACTID, &rv);
    if (!manager) {
      sink->Finish(DovraneError(std::string("the transfer manager is missing: ") +
                                NS_ErrorName(rv)));
      return;
    }
    // A transfer's own URI is tried first and wins over a parcel of the same name or URI.
    if (named && RecordOf(manager, uri).is_null()) {
      // Not a transfer's own URI: the transfer of the parcel it names.
      const DovraneParcelChoice choice = DovraneChooseListedParcel(uri);
      if (choice.parcel.is_null()) {
        DovraneJson failed = DovraneChoiceError(choice);
        // When a URI matches nothing, the general choice error is replaced by one that says
        // neither a transfer nor a parcel is stored there. If there are candidates, the choice
        // error stays, because it lists them.
        if (uri.find("://") != std::string::npos && choice.candidates.is_null()) {
          failed = DovraneError("no transfer or parcel is stored under " + DovraneShown(uri));
        }
        sink->Finish(failed);
        return;
      }
      const DovraneJson transfer = choice.parcel.value("transfer", DovraneJson());
      // A parcel without a transfer gives null here, which is no object; the later tests keep
      // get<std::string> from throwing on an incomplete record.
      if (!transfer.is_object() || !transfer.contains("uri") || !transfer["uri"].is_string()) {
        sink->Finish(DovraneError("the parcel #" + std::to_string(choice.parcel.value("number", 0)) +
                                  " " + DovraneShown(choice.parcel.value("name", "")) +
                                  " has no transfer stored here"));
        return;
      }
      uri = transfer["uri"].get<std::string>();
    }
    // Needed for both ways in: a "uri" argument has not been looked up yet, and the URI found
    // through a parcel may no longer have a record.
    if (RecordOf(manager, uri).is_null()) {
      sink->Finish(DovraneError("no transfer is stored under " + DovraneShown(uri)));
      return;
    }
    const nsCString key(uri);
    if (action == "cancel") {
      rv = manager->CancelTransfer(key);
    } else if (action == "pause") {
      rv = manager->PauseTransfer(key);
    } else if (action == "resume") {
      rv = manager->ResumeTransfer(key);
    } else if (action == "retry") {
      // The hook is optional and may be empty, and calling an empty std::function would throw. It
      // runs before the retry, so that its effect is in place when the download starts.
      if (context.useLoopback) context.useLoopback();
      rv = manager->RetryTransfer(key);
    } else {
      // Reached only for "remove", because IsAction has turned away other names.
      rv = manager->RemoveTransfer(key);
    }
    if (NS_FAILED(rv)) {
      // The manager's code says little to a user, so each action but "remove" replaces it with the
      // usual cause; "remove" keeps the error's name.
      std::string why = NS_ErrorName(rv);
      if (action == "cancel") why = "it is not running or waiting here";
      if (action == "pause" || action == "resume") {
        // Outside the daemon the text points to `dovrane serve`, whose running downloads this
        // process cannot pause or resume.
        why = context.daemon ? "it is not running"
                             : "it is not running here (a running dovrane serve's downloads can "
                               "be paused and resumed)";
      }
      if (action == "retry") why = "it is running already, finished or cancelled";
      sink->Finish(DovraneError("cannot " + action + " " + DovraneShown(uri) + ": " + why));
      return;
    }
    sink->Finish(DovraneResult(
        {{"uri", uri}, {"action", action}, {"transfer", RecordOf(manager, uri)}}));
  }
};

std::shared_ptr<DovraneOperation> MakeTransfers() { return std::make_shared<TransfersOperation>(); }
std::shared_ptr<DovraneOperation> MakeTransfer() { return std::make_shared<TransferOperation>(); }

// One field for the text output. Strings go through DovraneShown, numbers are dumped as JSON, and
// a missing field or another type gives "-", so an odd record still prints.
std::string Text(const DovraneJson& object, const char* name) {
  if (!object.contains(name)) return "-";
  const DovraneJson& value = object[name];
  if (value.is_string()) return DovraneShown(value.get<std::string>(), 1024);
  if (value.is_number()) return DovraneDump(value);
  return "-";
}

}  // namespace

const DovraneOperationType kDovraneTransfersOperation = {"transfers", DovraneStartup::kReadOnly,
                                                         &MakeTransfers};
const DovraneOperationType kDovraneTransferOperation = {"transfer", DovraneStartup::kFull,
                                                        &MakeTransfer, true};

CLI::App* DovraneTransfersCommand::Add(CLI::App& app) {
  CLI::App* transfers = app.add_subcommand(
      "transfers", "List the downloads and uploads, or cancel, pause, resume, retry or remove one");
  transfers->allow_extras(false);
  transfers->fallthrough();
  transfers->footer("");
  transfers->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  // Each action a subcommand of its own, so that "remove" is this one's and
  // not the parcels' remove.
  static const char* const kSaid[] = {
      "Cancel a transfer for good", "Pause a running download", "Resume a paused download",
      "Start a waiting or stopped download now", "Forget a transfer's record"};
  // All five subcommands write to the same mURI and mJson, which works because they share one
  // command object and differ only in the name they record.
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    CLI::App* action = transfers->add_subcommand(kActions[i], kSaid[i]);
    action->allow_extras(false);
    action->fallthrough();
    action->footer(
        "PARCEL is the transfer's URI as `dovrane transfers` shows it, or the parcel whose "
        "download it is: its number in `dovrane list` (the oldest parcel is #1 and each new one "
        "takes the next number, so a number stays with its parcel until an older one is removed "
        "or purged), its name, the start of its name, or its URI. A name or start that fits "
        "several parcels, or digits that are one parcel's number and another's name, act on "
        "none: the candidates are listed.");
    action->add_option("PARCEL", mURI,
                       "The transfer's URI, or its parcel's number, name, start of name or URI")
        ->required();
    action->add_flag("--json", mJson,
                     "Print one JSON document on standard output instead of text");
    // The callback runs during parsing, after this loop has ended, so it keeps its own copy of the
    // name. `this` is held too: the command object must outlive the parse.
    action->callback([this, name = std::string(kActions[i])] { mAction = name; });
  }
  return transfers;
}

bool DovraneTransfersCommand::MakeRequest(std::istream&, DovraneJson& request,
                                          DovraneJson& failure) {
  // No action subcommand was used, so this is the plain list.
  if (mAction.empty()) {
    request = {{"op", "transfers"}, {"args", DovraneJson::object()}};
    return true;
  }
  // The parser demands PARCEL, but an empty argument still counts as given; it is refused here as
  // a usage error before a request is made.
  if (mURI.empty()) {
    failure = DovraneError(mAction + " needs the transfer's URI or its parcel's number or name",
                           kDovraneExitUsage);
    return false;
  }
  request = {{"op", "transfer"}, {"args", {{"action", mAction}, {"parcel", mURI}}}};
  return true;
}

void DovraneTransfersCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  if (result.contains("transfers")) {
    const DovraneJson& transfers = result["transfers"];
    out << transfers.size() << (transfers.size() == 1 ? " transfer" : " transfers") << "\n";
    for (const DovraneJson& transfer : transfers) {
      // Missing counts read as 0. The unsigned values serve both DovraneSizeText and the exact
      // byte count printed after it.
      const auto done = static_cast<std::uint64_t>(transfer.value("transferred", 0LL));
      const auto size = static_cast<std::uint64_t>(transfer.value("size", 0LL));
      out << "\n" << Text(transfer, "uri") << "\n"
          << "  " << Text(transfer, "type") << ", " << Text(transfer, "statusName") << ", "
          << DovraneSizeText(done) << " of " << DovraneSizeText(size) << " ("
          << done << " of " << size << " bytes)\n"
          << (transfer.contains("failure") ? "  failed: " + Text(transfer, "failure") + "\n"
                                            : std::string())
          << (transfer.value("type", "") == "upload" ? "  to " : "  from ")
          << Text(transfer, "remoteURL") << "\n"
          << "  started " << When(transfer, "started") << ", last stopped "
          << When(transfer, "completed") << "\n";
    }
    return;
  }
  // TransferOperation puts "transfer" into each successful result, null when no record is left, so
  // the key can be indexed. With null the "(now ...)" part is left out, as after a removal.
  const DovraneJson& transfer = result["transfer"];
  out << result.value("action", "") << ": " << Text(result, "uri");
  if (transfer.is_object()) out << " (now " << Text(transfer, "statusName") << ")";
  out << "\n";
}
