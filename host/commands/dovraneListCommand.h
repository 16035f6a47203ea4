#ifndef DOVRANE_LIST_COMMAND_H
#define DOVRANE_LIST_COMMAND_H

#include <cstddef>
#include <string>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane list [--json]`: every parcel of "rdf:parctrack", most recent
// first, with its tracker, stub and summary properties, and the active and
// expired counts. Only reads: the start-up without the shut-down purges.
//
// Operation "list". Result: {"parcels": [objects, see
// DovraneListNamedParcels], "active": N, "expired": N, "pending": N} (the
// managers' counts of the parcels they rate, and the pickups not finished,
// which they do not rate yet). With the argument "stream" true (what the
// command asks), the parcels come as events instead, so that neither side
// holds a long list whole: first {"event": "parcels", "count": N,
// "active": N, "expired": N, "pending": N}, then {"event": "parcel",
// "parcel": {...}} for each one in order, then the result with "parcels"
// empty. `--json` prints the same one document either way.
//
// `dovrane list --complete`, left out of the help: the parcels' names, one
// a line in the list's order, for the shell completions (a name that holds
// a control character, which no line can carry, is left out).
class DovraneListCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;
  bool TakeStreamEvent(const DovraneJson& event, std::ostream& out) override;
  std::string CloseJson(const std::string& result) override;

 private:
  bool mStreamed = false;          // the parcels came as events
  std::size_t mParcelsShown = 0;   // of them, printed so far
  bool mComplete = false;          // names only, for the completions
};

extern const DovraneOperationType kDovraneListOperation;

#endif
