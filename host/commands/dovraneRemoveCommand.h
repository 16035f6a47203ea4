#ifndef DOVRANE_REMOVE_COMMAND_H
#define DOVRANE_REMOVE_COMMAND_H

#include <string>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"

// `dovrane remove [--json] PARCEL`: forgets a parcel, stops serving it and
// deletes its folder. PARCEL is its number in the list, its name, the start
// of its name or its URI (DovraneChooseParcel). Operation "remove", args
// {"parcel"} (or {"uri"}: that URI only); whole start-up; a name that fits
// several parcels is an error with exit 2 and the candidates.
// Result: {"uri", "removed": true, "folderGone"?: true (its folder was
// deleted already)}. A URI that is not tracked is an error, and so is a
// parcel list that cannot be written (the parcel stays listed) and a folder
// that cannot be deleted (the parcel is forgotten).
class DovraneRemoveCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;

 private:
  std::string mURI;
};

// `dovrane purge [--json]`: removes every expired parcel now. Operation
// "purge", no args; whole start-up. Result: {"removed": [URIs]}, the
// expired parcels and the pickups that had not finished by their parcel's
// expiry.
class DovranePurgeCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;
};

extern const DovraneOperationType kDovraneRemoveOperation;
extern const DovraneOperationType kDovranePurgeOperation;

#endif
