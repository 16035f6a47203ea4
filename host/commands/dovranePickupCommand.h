#ifndef DOVRANE_PICKUP_COMMAND_H
#define DOVRANE_PICKUP_COMMAND_H

#include <string>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane pickup [--json] [--yes] [--no-extract] [--into DIR] [--no-keep]
// [--attempts N] SLIP|-`: fetches the parcel a slip points to from its
// sender's servant, checks it against the digest the slip carries,
// completes the pickup and unpacks it into a new folder of the extract
// folder, or with --into right into DIR (see dovraneUnpackInto.h). On a
// terminal (standard input and output), and without --yes or --json, it
// first shows what the slip names (name, size, files, expiry, the sender's
// key) and asks; a "no" exits kDovraneExitDeclined (4) before the profile is
// touched. An expired parcel is refused. A pickup of a
// slip whose parcel is already pending goes on where it stopped. Failed
// downloads are tried again with the transfers' back-off; after N failures
// (default 3; 0: no limit) the command gives up with the last reason, and
// the download goes on by itself in a running `dovrane serve` or at the next
// pickup of the same slip.
//
// Operation "pickup", args {"slip": TEXT, "source": NAME, "extract": BOOL,
// "into": DIR (absolute; absent: the extract folder), "keep": BOOL (false:
// the received archive goes once unpacked from a checked archive),
// "attempts": N}; whole start-up, following the network. Events: those of
// DovranePickupKeeper. With --json every event is one line on standard
// output, then the result. Result: see DovranePickupKeeper.
class DovranePickupCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;
  bool PrintsEvents() const override { return true; }
  DovraneJson AnswerInterrupted(const DovraneJson& fallback) override;

 private:
  std::string mSlip;
  std::string mInto;
  bool mYes = false;
  bool mNoKeep = false;
  bool mNoExtract = false;
  long long mAttempts = 3;
};

extern const DovraneOperationType kDovranePickupOperation;

#endif
