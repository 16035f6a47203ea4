#include "host/commands/dovraneListCommand.h"

#include <CLI/CLI.hpp>

#include <ctime>
#include <ostream>

#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneParcelBooks.h"
#include "platform/components/nsComponentManagerUtils.h"

namespace {

class ListOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext&, const DovraneJson&,
             std::shared_ptr<DovraneOperationSink> sink) override {
    DovraneJson parcels;
    nsresult rv = DovraneListParcels(parcels);
    if (NS_FAILED(rv)) {
      sink->Finish(DovraneError(std::string("the parcels cannot be listed: ") + NS_ErrorName(rv)));
      return;
    }
    PRUint32 active = 0;
    PRUint32 expired = 0;
    nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID);
    if (manager) {
      manager->GetActiveParcelCount(&active);
      manager->GetExpiredParcelCount(&expired);
    }
    sink->Finish(DovraneResult(
        {{"parcels", std::move(parcels)}, {"active", active}, {"expired", expired}}));
  }
};

std::shared_ptr<DovraneOperation> MakeList() { return std::make_shared<ListOperation>(); }

std::string Text(const DovraneJson& parcel, const char* name) {
  if (!parcel.contains(name)) return {};
  const DovraneJson& value = parcel[name];
  if (value.is_string()) return DovraneShown(value.get<std::string>(), 1024);
  if (value.is_number()) return DovraneDump(value);
  return {};
}

const char* TypeName(long long type) {
  switch (type) {
    case amIParcelTrackerEntry::TYPE_SENT: return "sent";
    case amIParcelTrackerEntry::TYPE_PICKED_UP: return "picked up";
    case amIParcelTrackerEntry::TYPE_FILE: return "file";
    case amIParcelTrackerEntry::TYPE_HTTP: return "http";
    default: return "tracked";
  }
}

const char* StatusName(long long status) {
  switch (status) {
    case amIParcelTrackerEntry::STATUS_ACTIVE: return "active";
    case amIParcelTrackerEntry::STATUS_LAST_DAY: return "last day";
    case amIParcelTrackerEntry::STATUS_EXPIRED: return "expired";
    default: return "";
  }
}

// An ISO 8601 time of the JSON document in local time, "2026-12-31 21:11";
// the text as it came when it does not read.
std::string LocalTime(const std::string& iso) {
  std::tm parts{};
  const char* end = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (!end || *end != '\0') return iso;
  const std::time_t when = ::timegm(&parts);
  std::tm local{};
  char text[32];
  if (!localtime_r(&when, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return iso;
  }
  return text;
}

// How often a sent parcel was picked up whole, and when last.
std::string PickupsText(const DovraneJson& parcel) {
  const long long count = parcel.value("pickupCount", 0LL);
  if (count <= 0) return "not picked up yet";
  std::string text = count == 1 ? std::string("picked up once")
                                : "picked up " + std::to_string(count) + " times";
  if (parcel.contains("lastPickedUp") && parcel["lastPickedUp"].is_string()) {
    text += ", last " + LocalTime(parcel["lastPickedUp"].get<std::string>());
  }
  return text;
}

// " · "-joined, leaving out the empty ones.
std::string Joined(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += " - ";
    joined += part;
  }
  return joined;
}

}  // namespace

const DovraneOperationType kDovraneListOperation = {"list", DovraneStartup::kReadOnly, &MakeList};

CLI::App* DovraneListCommand::Add(CLI::App& app) {
  CLI::App* list = app.add_subcommand("list", "List every parcel sent and picked up");
  list->allow_extras(false);
  list->fallthrough();
  list->footer("");
  list->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  return list;
}

bool DovraneListCommand::MakeRequest(std::istream&, DovraneJson& request, DovraneJson&) {
  request = {{"op", "list"}, {"args", DovraneJson::object()}};
  return true;
}

void DovraneListCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  const DovraneJson parcels = result.value("parcels", DovraneJson::array());
  out << parcels.size() << (parcels.size() == 1 ? " parcel" : " parcels") << ": "
      << result.value("active", 0LL) << " active, " << result.value("expired", 0LL)
      << " expired\n";
  for (const DovraneJson& parcel : parcels) {
    std::string name = Text(parcel, "filename");
    if (name.size() > 5 && name.ends_with(".parc")) name.resize(name.size() - 5);
    if (name.empty()) name = Text(parcel, "uri");
    std::string kind = TypeName(parcel.value("entryType", 0LL));
    const std::string status = StatusName(parcel.value("entryStatus", 0LL));
    if (parcel.value("pending", false)) kind += ", pending";
    if (!status.empty()) kind += ", " + status;
    out << "\n" << name << " (" << kind << ")\n";
    const std::string activity =
        Joined({Joined({Text(parcel, "activityDay"), Text(parcel, "activityTime")}),
                Text(parcel, "activitySummary")});
    if (!activity.empty()) out << "  " << activity << "\n";
    const std::string content = Joined({Text(parcel, "contentSummary"),
                                        Text(parcel, "progressSummary"),
                                        Text(parcel, "expirySummary")});
    if (!content.empty()) out << "  " << content << "\n";
    if (parcel.value("entryType", 0LL) == amIParcelTrackerEntry::TYPE_SENT) {
      out << "  " << PickupsText(parcel) << "\n";
    }
    if (parcel.contains("transfer") && parcel["transfer"].is_object()) {
      const DovraneJson& transfer = parcel["transfer"];
      out << "  transfer: " << Text(transfer, "statusName") << ", " << Text(transfer, "transferred")
          << " of " << Text(transfer, "size") << " bytes\n";
      if (transfer.contains("failure")) out << "  failed: " << Text(transfer, "failure") << "\n";
    }
    out << "  uri: " << Text(parcel, "uri") << "\n";
  }
}
