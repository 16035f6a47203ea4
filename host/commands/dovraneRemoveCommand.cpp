/*
 * Carries out the removal of one parcel and the purge of all expired ones, and holds the two
 * commands that ask for them. A command's MakeRequest turns its arguments into a JSON request with
 * an "op" and "args"; the operation of that name does the work against the parcel manager and its
 * tracker store, and PrintText later words the result. Both operations do their whole work inside
 * Start and answer the sink there. Pending pickups are listed by the manager and other parcels by
 * the tracker store, so both places are searched.
 */
#include "host/commands/dovraneRemoveCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/parcels/amParcelPickupDownload.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneParcelChoice.h"
#include "host/parcels/dovraneParcelSharing.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"

namespace {

// The pending pickups, each with its parcel URI.
std::vector<std::pair<std::string, nsCOMPtr<amIParcelTrackerEntry>>> PendingPickups(
    amIParcelManager* manager) {
  // A failing enumerator yields an empty list, so callers cannot tell "no pickups" from "could not
  // ask". The pairs hold references, which keeps each entry usable after the enumerator is gone.
  std::vector<std::pair<std::string, nsCOMPtr<amIParcelTrackerEntry>>> found;
  nsCOMPtr<nsISimpleEnumerator> pending;
  if (NS_FAILED(manager->GetPendingPickups(getter_AddRefs(pending))) || !pending) return found;
  bool more = false;
  while (NS_SUCCEEDED(pending->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(pending->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    nsCString entryURI;
    // An element that is no tracker entry, or whose URI cannot be read, is skipped; the walk goes
    // on.
    if (entry && NS_SUCCEEDED(entry->GetURI(entryURI))) found.emplace_back(entryURI, entry);
  }
  return found;
}

// The pending pickup of a parcel URI, if there is one.
nsCOMPtr<amIParcelTrackerEntry> PendingPickup(amIParcelManager* manager, const std::string& uri) {
  // The match is exact and the list is fetched anew on each call, so the answer reflects the
  // manager's state now. A null result means the URI is not pending.
  for (auto& [entryURI, entry] : PendingPickups(manager)) {
    if (entryURI == uri) return entry;
  }
  return nullptr;
}

// Removes one parcel in three steps: settle on a URI, end the pickup or remove the tracked parcel,
// then sort out what a failure code means. Each path that returns has finished the sink exactly
// once, so a new early exit must do so too.
class RemoveOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext& context, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    // "parcel" wins when both arguments are present. The empty URI then marks that the parcel
    // still has to be looked up by number, name or URI below.
    std::string uri = args.contains("parcel") ? std::string() : DovraneArgRequired(args, "uri");
    nsresult rv = NS_OK;
    nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID, &rv);
    nsCOMPtr<amIMetaInfo> tracker;
    if (manager) manager->GetTrackerStore(getter_AddRefs(tracker));
    if (!manager || !tracker) {
      sink->Finish(DovraneError(std::string("the parcel manager is missing: ") + NS_ErrorName(rv)));
      return;
    }
    // What the user knows the parcel by, for the one line that says it went.
    DovraneJson known = DovraneJson::object();
    if (uri.empty()) {
      const DovraneParcelChoice choice =
          DovraneChooseListedParcel(DovraneArgRequired(args, "parcel"));
      if (choice.parcel.is_null()) {
        sink->Finish(DovraneChoiceError(choice));
        return;
      }
      uri = choice.parcel.value("uri", "");
      // Taken before the removal, while the parcel still has its number. With a "uri" argument
      // this object stays empty, and the result carries no number or name.
      known = {{"number", choice.parcel.value("number", 0)},
               {"name", choice.parcel.value("name", "")}};
    }
    // Asked before the tracker store: a URI found among the pending pickups is cancelled and never
    // reaches RemoveParcel.
    if (nsCOMPtr<amIParcelTrackerEntry> pending = PendingPickup(manager, uri)) {
      // Stopped first: the pickup's folder goes, and its download writes there.
      amForgetPickupDownload(manager, pending);
      rv = manager->CancelPickup(pending);
    } else {
      nsCOMPtr<nsISupports> found;
      if (NS_FAILED(tracker->GetEntry(nsCString(uri), getter_AddRefs(found))) || !found) {
        sink->Finish(DovraneError("no parcel is tracked under " + DovraneShown(uri)));
        return;
      }
      // Held across RemoveParcel, because the entry's type and its download record are still
      // needed once the store no longer lists it.
      nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
      rv = manager->RemoveParcel(nsCString(uri));
      // A received parcel's download record goes only with the parcel: one
      // that stays listed because its list cannot be written keeps it, and
      // with it what the list shows of the download.
      PRUint16 type = 0;
      // A failed lookup and a null entry both count as gone.
      nsCOMPtr<nsISupports> still;
      if (entry && NS_SUCCEEDED(entry->GetEntryType(&type)) &&
          type == amIParcelTrackerEntry::TYPE_PICKED_UP &&
          (NS_FAILED(tracker->GetEntry(nsCString(uri), getter_AddRefs(still))) || !still)) {
        amForgetPickupDownload(manager, entry);
      }
    }
    // Runs whether or not the removal worked, ahead of the early returns below, since a failing rv
    // can still mean that the parcel is forgotten. The pointer is null when this run has no
    // sharing.
    if (context.sharing) context.sharing->Review();
    // A failure is sorted by what is left. Still in the store: nothing was removed. Otherwise the
    // parcel is forgotten and rv tells about its folder, where NS_ERROR_FILE_NOT_FOUND counts as
    // success. The store must be asked first, or a parcel that stays listed would be reported as
    // forgotten.
    if (NS_FAILED(rv)) {
      nsCOMPtr<nsISupports> still;
      if (NS_SUCCEEDED(tracker->GetEntry(nsCString(uri), getter_AddRefs(still))) && still) {
        sink->Finish(DovraneError("the parcel " + DovraneShown(uri) +
                                  " cannot be removed: the parcel list cannot be written (" +
                                  NS_ErrorName(rv) + "); it stays listed and its folder is kept"));
        return;
      }
      if (rv == NS_ERROR_FILE_ACCESS_DENIED) {
        sink->Finish(DovraneError("the parcel " + DovraneShown(uri) +
                                  " is forgotten, but its folder is left alone: it is no parcel "
                                  "folder of the download or archive folder, or it may not be "
                                  "deleted (NS_ERROR_FILE_ACCESS_DENIED)"));
        return;
      }
      if (rv != NS_ERROR_FILE_NOT_FOUND) {
        sink->Finish(DovraneError("the parcel " + DovraneShown(uri) +
                                  " is forgotten, but its folder could not be deleted: " +
                                  NS_ErrorName(rv)));
        return;
      }
      // Its folder was deleted by hand already: what the user asked for.
      DovraneJson result = {{"uri", uri}, {"removed", true}, {"folderGone", true}};
      result.update(known);
      sink->Finish(DovraneResult(std::move(result)));
      return;
    }
    DovraneJson result = {{"uri", uri}, {"removed", true}};
    result.update(known);
    sink->Finish(DovraneResult(std::move(result)));
  }
};

// The URIs of the tracked parcels that are expired.
std::vector<std::string> ExpiredParcels(amIMetaInfo* tracker) {
  // Goes by the status each entry reports and compares no dates itself. Entries whose status or
  // URI cannot be read are left out.
  std::vector<std::string> expired;
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (NS_FAILED(tracker->GetEntries(getter_AddRefs(entries))) || !entries) return expired;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) continue;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    PRUint16 status = 0;
    nsCString uri;
    if (entry && NS_SUCCEEDED(entry->GetEntryStatus(&status)) &&
        status == amIParcelTrackerEntry::STATUS_EXPIRED && NS_SUCCEEDED(entry->GetURI(uri))) {
      // Strings are kept rather than entries, so the URIs can be looked up again after the purge.
      expired.push_back(uri);
    }
  }
  return expired;
}

// Works out what a purge removed by comparing lists from before and after, as PurgeExpiredParcels
// returns only a status.
class PurgeOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext& context, const DovraneJson&,
             std::shared_ptr<DovraneOperationSink> sink) override {
    nsresult rv = NS_OK;
    nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID, &rv);
    nsCOMPtr<amIMetaInfo> tracker;
    if (manager) manager->GetTrackerStore(getter_AddRefs(tracker));
    if (!manager || !tracker) {
      sink->Finish(DovraneError(std::string("the parcel manager is missing: ") + NS_ErrorName(rv)));
      return;
    }
    // Both snapshots must be taken before the purge; afterwards nothing would name what went.
    // Example: expired A and B, pending C and D; if the store then still has B and the manager
    // still has D, the result is [A, C].
    const std::vector<std::string> before = ExpiredParcels(tracker);
    const auto pendingBefore = PendingPickups(manager);
    rv = manager->PurgeExpiredParcels();
    if (context.sharing) context.sharing->Review();
    // A failed purge answers with the error alone, without a list of what may have gone.
    if (NS_FAILED(rv)) {
      sink->Finish(DovraneError(std::string("the expired parcels cannot be purged: ") +
                                NS_ErrorName(rv)));
      return;
    }
    DovraneJson removed = DovraneJson::array();
    for (const std::string& uri : before) {
      nsCOMPtr<nsISupports> still;
      if (NS_FAILED(tracker->GetEntry(nsCString(uri), getter_AddRefs(still))) || !still) {
        removed.push_back(uri);
      }
    }
    // A pickup that had not finished when its parcel expired is ended too.
    const auto pendingAfter = PendingPickups(manager);
    for (const auto& pending : pendingBefore) {
      const std::string& uri = pending.first;
      const bool still = std::any_of(pendingAfter.begin(), pendingAfter.end(),
                                     [&uri](const auto& after) { return after.first == uri; });
      if (!still) removed.push_back(uri);
    }
    sink->Finish(DovraneResult({{"removed", std::move(removed)}}));
  }
};

// Each call makes a fresh operation; the tables below hand out these functions by address.
std::shared_ptr<DovraneOperation> MakeRemove() { return std::make_shared<RemoveOperation>(); }
std::shared_ptr<DovraneOperation> MakePurge() { return std::make_shared<PurgeOperation>(); }

}  // namespace

const DovraneOperationType kDovraneRemoveOperation = {"remove", DovraneStartup::kFull,
                                                      &MakeRemove};
const DovraneOperationType kDovranePurgeOperation = {"purge", DovraneStartup::kFull, &MakePurge};

CLI::App* DovraneRemoveCommand::Add(CLI::App& app) {
  CLI::App* remove = app.add_subcommand(
      "remove", "Forget a parcel, stop serving it and delete its folder");
  remove->allow_extras(false);
  // Lets options the subcommand does not know be matched by the parent app, so global ones may
  // follow the subcommand's name.
  remove->fallthrough();
  remove->footer(
      "PARCEL is the parcel's number in `dovrane list`, its name, the start of its name, or its "
      "URI. The oldest parcel is #1 and each new one takes the next number, so a number stays "
      "with its parcel while others are sent or picked up; only removing or purging an older "
      "parcel shifts it. A name or start that fits several parcels, or digits that are one "
      "parcel's number and another's name, remove none: the candidates are listed.");
  remove->add_option("PARCEL", mURI, "The parcel: its number, name, start of name or URI")
      ->required();
  remove->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  return remove;
}

bool DovraneRemoveCommand::MakeRequest(std::istream&, DovraneJson& request, DovraneJson& failure) {
  // required() asks that PARCEL be given, not that it hold text, so an empty argument is turned
  // away here as a usage mistake.
  if (mURI.empty()) {
    failure = DovraneError("remove needs the parcel's number, name or URI", kDovraneExitUsage);
    return false;
  }
  // Even a URI travels as "parcel", so the operation resolves it like a number or name and the
  // result can include both.
  request = {{"op", "remove"}, {"args", {{"parcel", mURI}}}};
  return true;
}

void DovraneRemoveCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  out << "Removed ";
  // The number is there only if the parcel was chosen through "parcel". Such a result prints as:
  // Removed #3 "photos" (URI).
  if (result.contains("number")) {
    out << "#" << result.value("number", 0LL) << " \"" << DovraneShown(result.value("name", ""))
        << "\" (" << DovraneShown(result.value("uri", ""), 1024) << ")";
  } else {
    out << DovraneShown(result.value("uri", ""), 1024);
  }
  if (result.value("folderGone", false)) out << " (its folder was gone already)";
  out << "\n";
}

CLI::App* DovranePurgeCommand::Add(CLI::App& app) {
  CLI::App* purge = app.add_subcommand("purge", "Remove every expired parcel now");
  purge->allow_extras(false);
  purge->fallthrough();
  purge->footer("");
  purge->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  return purge;
}

bool DovranePurgeCommand::MakeRequest(std::istream&, DovraneJson& request, DovraneJson&) {
  // Purge has nothing to check, so it cannot fail here and leaves the failure argument untouched.
  request = {{"op", "purge"}, {"args", DovraneJson::object()}};
  return true;
}

void DovranePurgeCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  const DovraneJson removed = result.value("removed", DovraneJson::array());
  // Zero takes the plural: "Removed 0 expired parcels". The count covers the whole array,
  // including an element that the loop below would skip for not being a string.
  out << "Removed " << removed.size() << (removed.size() == 1 ? " expired parcel" : " expired parcels")
      << "\n";
  for (const DovraneJson& uri : removed) {
    if (uri.is_string()) out << "  " << DovraneShown(uri.get<std::string>(), 1024) << "\n";
  }
}
