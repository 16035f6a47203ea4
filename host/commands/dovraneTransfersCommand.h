#ifndef DOVRANE_TRANSFERS_COMMAND_H
#define DOVRANE_TRANSFERS_COMMAND_H

#include <string>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane transfers [--json]` lists transfers.rdf: operation "transfers",
// no args, start-up without the shut-down purges; result {"transfers":
// [see DovraneDescribeTransfer]}.
//
// `dovrane transfers [--json] cancel|pause|resume|retry|remove PARCEL` acts
// on one transfer: its URI as the list shows it, or the download of the
// parcel PARCEL names (DovraneChooseParcel: a number of `dovrane list`, a
// name, the start of one, a parcel's URI): operation "transfer", args
// {"action", "parcel"} (or {"action", "uri"}: that transfer only), whole
// start-up; result {"uri", "action", "transfer":
// the record afterwards or null}. Pause and resume act on a download that
// runs, which is one a running `dovrane serve` does; retry starts a
// download now (in a command's own process it goes on with the next serve
// or pickup).
class DovraneTransfersCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;

 private:
  std::string mAction;
  std::string mURI;
};

extern const DovraneOperationType kDovraneTransfersOperation;
extern const DovraneOperationType kDovraneTransferOperation;

#endif
