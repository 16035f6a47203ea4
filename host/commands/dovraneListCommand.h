#ifndef DOVRANE_LIST_COMMAND_H
#define DOVRANE_LIST_COMMAND_H

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane list [--json]`: every parcel of "rdf:parctrack", most recent
// first, with its tracker, stub and summary properties, and the active and
// expired counts. Only reads: the start-up without the shut-down purges.
//
// Operation "list", no args. Result: {"parcels": [objects, see
// DovraneListNamedParcels], "active": N, "expired": N, "pending": N} (the
// managers' counts of the parcels they rate, and the pickups not finished,
// which they do not rate yet).
//
// `dovrane list --complete`, left out of the help: the parcels' names, one
// a line in the list's order, for the shell completions (a name that holds
// a control character, which no line can carry, is left out).
class DovraneListCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;

 private:
  bool mComplete = false;  // names only, for the completions
};

extern const DovraneOperationType kDovraneListOperation;

#endif
