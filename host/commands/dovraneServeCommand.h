#ifndef DOVRANE_SERVE_COMMAND_H
#define DOVRANE_SERVE_COMMAND_H

#include <iosfwd>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane serve`: the profile's owner until SIGINT or SIGTERM. It runs the
// servant on the servant preferences and shares every sent, unexpired
// parcel (and each one sent while it runs; one that expires or is removed
// stops being served), the managers' timers (expiry, the transfers' scan)
// with the network-state monitor, the pickups that are pending, and the
// control socket through which every other command on the profile becomes
// its client. Then a clean shut-down, with the purges. A second serve on
// the same profile fails at once.
//
// Besides the operations of the commands, the control socket takes
// {"op": "subscribe"}: every notification of the managers as an event
// {"event": "notification", "topic", "uri", "data"} until the client goes.
class DovraneServeCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;
};

// Runs the daemon. `first` (may be null) is a command run in it once it
// serves, `send --serve`'s send: its output is printed as the command would
// print it, and a failure ends the serve with the command's exit status.
// Answers the exit status.
int DovraneRunServe(const DovraneInvocation& invocation, DovraneCommand* first,
                    std::istream& input, std::ostream& out, std::ostream& errors);

extern const DovraneOperationType kDovraneSubscribeOperation;

#endif
