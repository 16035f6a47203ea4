#ifndef DOVRANE_CONFIG_COMMAND_H
#define DOVRANE_CONFIG_COMMAND_H

#include <string>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

namespace CLI {
class Option;
}

// `dovrane config [--json] [KEY [VALUE]]`, `dovrane config --unset KEY`: the
// preferences a user chooses.
//   folders   "dovrane.parcel.archive.directory", "...download.directory",
//             "...extract.directory", "...default.directory": an existing
//             folder (the client makes the path absolute)
//   boolean   "dovrane.parcel.keep.expired": true/false (also yes/no, on/off, 1/0)
//   address   "dovrane.servant.address": an IPv4 or IPv6 address
//   port      "dovrane.servant.port": 0 to 65535, 0 for "choose one" (a free
//             port is taken when one is first needed and stored; where the
//             servant listens already, its port), "dovrane.directory.port":
//             1 to 65535
// Unknown keys and values of the wrong kind are refused (exit 2). A set
// value is saved to prefs.js at once. The text form lists "KEY = VALUE"
// lines ("(default)" after a value the preference does not hold), prints a
// key's value alone (nothing when it has none), and "KEY = VALUE" after
// setting it.
//
// Operation "config", args {"key": KEY?, "value": VALUE?, "unset": true?}
// (unset drops the key's value, so that its default holds). Result: for one
// key {"key", "type", "value", "set"} (value: the folder in effect, also a
// default one; null when unset without default; "set": whether the
// preference holds a value); for none {"settings": [those]}.
class DovraneConfigCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;

 private:
  std::string mKey;
  std::string mValue;
  CLI::Option* mValueOption = nullptr;  // VALUE, to tell "" from no value
  bool mHasValue = false;               // a value was given: the key is set
  bool mUnset = false;                  // --unset: the key's value is dropped
};

extern const DovraneOperationType kDovraneConfigOperation;

#endif
