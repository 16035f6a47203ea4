#ifndef DOVRANE_SEND_COMMAND_H
#define DOVRANE_SEND_COMMAND_H

#include <string>
#include <vector>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane send [--name NAME] [--lifetime DAYS] [--json] [--serve] PATH...`:
// packs the files and folders into one parcel, writes its stub and its
// pickup slip and tracks it; with a servant running in the same process the
// parcel is shared at once. `--serve` goes on serving afterwards (see
// dovraneServeCommand.h).
//
// Operation "send", args {"paths": [absolute paths], "name": NAME,
// "lifetime": DAYS}, whole start-up. Events: {"event": "progress",
// "phase": "pack", "done", "total"} (bytes of file data); a "warning" for
// each device, FIFO or socket left out. Result: {"uri", "name",
// "location", "archive", "stub", "slip", "size", "fileCount", "expires",
// "digest", "shared", "serving", "slipText"}: "shared" whether the parcel is
// served now, "serving" whether a servant runs for the profile (a `dovrane
// serve`, or `send --serve`). A parcel of 4 GiB or more is refused:
// stubs and slips carry 32-bit sizes.
//
// A send that the profile's `dovrane serve` took and did not answer
// because it stopped exits kDovraneExitOutcomeUnknown (3) with "the daemon
// stopped; the parcel may have been sent: see `dovrane list`": the parcel
// may be tracked and offered already.
class DovraneSendCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;
  DovraneJson AnswerLost(const DovraneJson& fallback) override;

  // --serve was given.
  bool Serve() const { return mServe; }

 private:
  std::vector<std::string> mPaths;
  std::string mName;
  long long mLifetime = 7;
  bool mServe = false;
};

extern const DovraneOperationType kDovraneSendOperation;

// Stops the packing runs of the sends under way in this process; their
// package folders go with them, and each send ends as a failure once the
// main loop runs its stop. For a session that is closing. Main thread.
void DovraneEndSendsUnderWay();

// The most bytes a parcel's archive may take.
inline constexpr long long kDovraneMaxParcelSize = (1LL << 32) - 1;

#endif
