/*
 * Lists the parcels in two halves: an operation that walks them inside the session, and a command
 * that prints what arrives. When streaming, the operation sends an event with the counts, one
 * event per parcel in small batches, and a result whose list is empty; the command prints the
 * events as they come and takes the closing part of a JSON document from the result. Without
 * streaming, which --complete asks for, the whole list travels in the result. The two halves
 * depend on the order of the events and on "parcels" opening the result.
 */
#include "host/commands/dovraneListCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneLocalTime.h"
#include "host/output/dovraneMessages.h"
#include "host/output/dovraneSizes.h"
#include "host/parcels/dovraneParcelBooks.h"
#include "host/parcels/dovraneParcelChoice.h"
#include "host/session/dovraneCallbacks.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/components/nsComponentManagerUtils.h"

namespace {

// The managers count the parcels they rate, which pending pickups are not
// yet: those the walk counts.
DovraneJson Counts(DovraneJson parcels, std::size_t pending) {
  // These zeros are what is reported when there is no manager to ask.
  PRUint32 active = 0;
  PRUint32 expired = 0;
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID);
  if (manager) {
    manager->GetActiveParcelCount(&active);
    manager->GetExpiredParcelCount(&expired);
  }
  // "parcels" has to stay the first key: CloseJson recognises a streamed result by its opening
  // characters.
  return {{"parcels", std::move(parcels)},
          {"active", active},
          {"expired", expired},
          {"pending", pending}};
}

// Parcels described per turn of the main loop while the list streams, and
// the backlog of unsent answer past which it waits for the client: a few
// hundred KiB in flight, whatever the list's length.
constexpr int kParcelsPerTurn = 64;
// 262144 bytes. The backlog is looked at before a batch and not within it, so it can pass this
// mark by up to 64 parcels.
constexpr std::size_t kMaxBacklog = 256u * 1024;
constexpr std::uint32_t kBacklogWaitMs = 2;

// A streaming list lives across turns of the main loop: every turn of Walk ends in Finish or in
// scheduling one further turn, whose callback keeps the object alive.
class ListOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext&, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    const bool stream = DovraneArgBool(args, "stream");
    // Started before anything is sent, so that a failure is the whole answer and no half-begun
    // list precedes it.
    nsresult rv = mWalk.Start();
    if (NS_FAILED(rv)) {
      sink->Finish(DovraneError(std::string("the parcels cannot be listed: ") + NS_ErrorName(rv)));
      return;
    }
    if (!stream) {
      DovraneJson parcels = DovraneJson::array();
      DovraneJson parcel;
      while (mWalk.Next(parcel)) {
        // The size is taken before the push, so the first parcel gets position 0, the same
        // counting as mShown has in the stream.
        DovraneNameParcel(parcel, parcels.size(), mWalk.Count());
        parcels.push_back(std::move(parcel));
      }
      sink->Finish(DovraneResult(Counts(std::move(parcels), mWalk.Pending())));
      return;
    }
    DovraneJson head = Counts(DovraneJson::array(), mWalk.Pending());
    // What remains are the three counts. This event must go out before the first parcel, since
    // TakeStreamEvent refuses parcels until it has seen it.
    head.erase("parcels");
    head["event"] = "parcels";
    head["count"] = mWalk.Count();
    sink->Event(head);
    // Later turns need the sink after Start has returned. The first batch is sent within Start
    // itself.
    mSink = std::move(sink);
    Walk();
  }

 private:
  // Describes the next parcels, then lets the loop turn; waits while the
  // client has not taken what it was sent.
  void Walk() {
    if (mSink->Gone()) {
      mSink->Finish(DovraneError("the client has gone"));
      return;
    }
    // shared_from_this needs an object already owned by a shared_ptr, which MakeList sees to. The
    // captured copy keeps the operation, its walk and its sink alive until the next turn.
    auto self = std::static_pointer_cast<ListOperation>(shared_from_this());
    if (mSink->Backlog() > kMaxBacklog) {
      // The armed timer holds the callback, which holds this, until it fires.
      if (!DovraneStartTimer(kBacklogWaitMs, false, [self] { self->Walk(); })) {
        mSink->Finish(DovraneError("the list was cut short by the end of the loop"));
      }
      return;
    }
    DovraneJson parcel;
    for (int i = 0; i < kParcelsPerTurn; ++i) {
      if (!mWalk.Next(parcel)) {
        // The counts are asked for again, so those in the result are from the end of the walk and
        // can differ from the first event's if parcels changed meanwhile.
        mSink->Finish(DovraneResult(Counts(DovraneJson::array(), mWalk.Pending())));
        return;
      }
      DovraneNameParcel(parcel, mShown++, mWalk.Count());
      mSink->Event({{"event", "parcel"}, {"parcel", std::move(parcel)}});
    }
    if (NS_FAILED(NS_DispatchToMainThread(NS_NewRunnableFunction([self] { self->Walk(); })))) {
      // With no further turn coming, nobody else would finish the operation and the client would
      // be left waiting.
      mSink->Finish(DovraneError("the list was cut short by the end of the loop"));
    }
  }

  DovraneParcelWalk mWalk;
  std::size_t mShown = 0;  // parcels described so far
  std::shared_ptr<DovraneOperationSink> mSink;  // while the list streams
};

std::shared_ptr<DovraneOperation> MakeList() { return std::make_shared<ListOperation>(); }

// Other kinds of value, null among them, give an empty string, which Joined then leaves out
// together with its separator.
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
    // Types without a word of their own are still listed, under this general one.
    default: return "tracked";
  }
}

// A byte count of the list's; 0 when it is none.
std::uint64_t Count(const DovraneJson& object, const char* name) {
  if (!object.contains(name) || !object[name].is_number_integer()) return 0;
  const long long value = object[name].get<long long>();
  // A negative number counts as none: -1 becomes 0 instead of a huge unsigned size.
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// How often a sent parcel was picked up whole, and when last.
std::string PickupsText(const DovraneJson& parcel) {
  const long long count = parcel.value("pickupCount", 0LL);
  if (count <= 0) return "not picked up yet";
  std::string text = count == 1 ? std::string("picked up once")
                                : "picked up " + std::to_string(count) + " times";
  if (parcel.contains("lastPickedUp") && parcel["lastPickedUp"].is_string()) {
    text += ", last " + DovraneLocalTimeOf(parcel["lastPickedUp"]);
  }
  return text;
}

// " - "-joined, leaving out the empty ones.
std::string Joined(std::initializer_list<std::string> parts) {
  // "a", "" and "b" give "a - b". If all parts are empty the result is too, and PrintParcel then
  // drops the line.
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += " - ";
    joined += part;
  }
  return joined;
}

}  // namespace

// The name here has to match the "op" that MakeRequest sends.
const DovraneOperationType kDovraneListOperation = {"list", DovraneStartup::kReadOnly, &MakeList};

CLI::App* DovraneListCommand::Add(CLI::App& app) {
  CLI::App* list = app.add_subcommand("list", "List every parcel sent and picked up");
  list->allow_extras(false);
  list->fallthrough();
  list->footer(
      "The most recent parcel is listed first. Each parcel has a number, which remove and the "
      "transfer actions take as well as its name: the oldest is #1 and each new parcel takes the "
      "next number, so a number stays with its parcel while others are sent or picked up; only "
      "removing or purging an older parcel shifts it.");
  list->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  list->add_flag("--complete", mComplete, "The parcels' names, one a line, for completions")
      ->group("");
  return list;
}

bool DovraneListCommand::MakeRequest(std::istream&, DovraneJson& request, DovraneJson&) {
  // Streamed: the parcels come as events, each printed as it comes; the
  // names for a completion come whole.
  request = {{"op", "list"}, {"args", {{"stream", !mComplete}}}};
  return true;
}

namespace {

// The pending part appears only when there is something to tell: one active parcel reads "1
// parcel: 1 active, 0 expired".
void PrintHeader(std::size_t count, long long active, long long pending, long long expired,
                 std::ostream& out) {
  out << count << (count == 1 ? " parcel" : " parcels") << ": " << active << " active, ";
  if (pending > 0) out << pending << " being picked up, ";
  out << expired << " expired\n";
}

void PrintParcel(const DovraneJson& parcel, std::ostream& out) {
  std::string kind = TypeName(parcel.value("entryType", 0LL));
  const std::string status = Text(parcel, "statusName");
  if (parcel.value("pending", false)) kind += ", pending";
  if (!status.empty()) kind += ", " + status;
  out << "\n#" << parcel.value("number", 0LL) << " " << Text(parcel, "name") << " (" << kind
      << ")\n";
  const std::string activity =
      Joined({Joined({Text(parcel, "activityDay"), Text(parcel, "activityTime")}),
              Text(parcel, "activitySummary")});
  if (!activity.empty()) out << "  " << activity << "\n";
  // A finished transfer's progress is the content itself: shown once.
  std::string progress = Text(parcel, "progressSummary");
  // Compared as shown text, so equal wording is enough to leave the progress out.
  if (progress == Text(parcel, "contentSummary")) progress.clear();
  const std::string content =
      Joined({Text(parcel, "contentSummary"), progress, Text(parcel, "expirySummary")});
  if (!content.empty()) out << "  " << content << "\n";
  if (parcel.value("entryType", 0LL) == amIParcelTrackerEntry::TYPE_SENT) {
    out << "  " << PickupsText(parcel) << "\n";
  }
  if (parcel.contains("transfer") && parcel["transfer"].is_object()) {
    const DovraneJson& transfer = parcel["transfer"];
    out << "  transfer: " << Text(transfer, "statusName") << ", "
        << DovraneSizeText(Count(transfer, "transferred")) << " of "
        << DovraneSizeText(Count(transfer, "size")) << "\n";
    if (transfer.contains("failure")) out << "  failed: " << Text(transfer, "failure") << "\n";
  }
  out << "  uri: " << Text(parcel, "uri") << "\n";
}
// How the result's document begins, its parcels left to the events.
constexpr std::string_view kStreamedResult = "{\"parcels\":[]";

}  // namespace

bool DovraneListCommand::TakeStreamEvent(const DovraneJson& event, std::ostream& out) {
  const std::string name = event.value("event", "");
  if (name == "parcels") {
    mStreamed = true;
    if (Json()) {
      // Prints the opening without its last character, the closing bracket, so that the list stays
      // open for the parcels.
      out << kStreamedResult.substr(0, kStreamedResult.size() - 1);
    } else {
      PrintHeader(event.value("count", std::size_t{0}), event.value("active", 0LL),
                  event.value("pending", 0LL), event.value("expired", 0LL), out);
    }
    return true;
  }
  // False leaves the event unhandled: another kind, or a parcel that came before the counts opened
  // the output.
  if (name != "parcel" || !mStreamed) return false;
  const DovraneJson parcel = event.contains("parcel") ? event["parcel"] : DovraneJson::object();
  if (Json()) {
    // The comma goes before each parcel but the first, because it is not known here whether
    // another will follow.
    if (mParcelsShown > 0) out << ",";
    out << DovraneDump(parcel);
  } else {
    PrintParcel(parcel, out);
  }
  ++mParcelsShown;
  return true;
}

std::string DovraneListCommand::CloseJson(const std::string& result) {
  // The events printed the document up to its last parcel; the result,
  // whose list is empty, gives the rest.
  if (!mStreamed || result.compare(0, kStreamedResult.size(), kStreamedResult) != 0) return result;
  // Resumes at the bracket that was held back: from {"parcels":[],"active":2} it returns
  // ],"active":2}. Joined to what the events printed, this makes one document.
  return result.substr(kStreamedResult.size() - 1);
}

void DovraneListCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  // The header and the parcels were printed from the events, and the result's own list is empty.
  if (mStreamed) return;
  const DovraneJson parcels = result.value("parcels", DovraneJson::array());
  if (mComplete) {
    for (const DovraneJson& parcel : parcels) {
      const std::string name = Text(parcel, "name");
      // A name with a line break or other control character would spoil the one-name-a-line form
      // and is left out. The unsigned type keeps the bytes of UTF-8 letters, 0x80 and up, from
      // counting as negative and so as control characters.
      const bool oneLine = std::none_of(name.begin(), name.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7f;
      });
      if (!name.empty() && oneLine) out << name << "\n";
    }
    return;
  }
  PrintHeader(parcels.size(), result.value("active", 0LL), result.value("pending", 0LL),
              result.value("expired", 0LL), out);
  for (const DovraneJson& parcel : parcels) PrintParcel(parcel, out);
}
