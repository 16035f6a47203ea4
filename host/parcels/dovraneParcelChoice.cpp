#include "host/parcels/dovraneParcelChoice.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "host/commands/dovraneOperation.h"
#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneParcelBooks.h"

namespace {

std::string TextOf(const DovraneJson& parcel, const char* name) {
  if (!parcel.is_object() || !parcel.contains(name) || !parcel[name].is_string()) return {};
  return parcel[name].get<std::string>();
}

std::string NameOf(const DovraneJson& parcel) {
  std::string name = TextOf(parcel, "filename");
  if (name.size() > 5 && name.ends_with(".parc")) name.resize(name.size() - 5);
  return name.empty() ? TextOf(parcel, "uri") : name;
}

const char* StatusNameOf(long long status) {
  switch (status) {
    case amIParcelTrackerEntry::STATUS_ACTIVE: return "active";
    case amIParcelTrackerEntry::STATUS_LAST_DAY: return "last day";
    case amIParcelTrackerEntry::STATUS_EXPIRED: return "expired";
    default: return nullptr;
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

DovraneJson Candidate(const DovraneJson& parcel) {
  return {{"number", parcel.value("number", 0)}, {"name", parcel.value("name", "")},
          {"uri", parcel.value("uri", "")}};
}

// The one parcel of `fitting`, or the ambiguity.
DovraneParcelChoice OneOf(const std::vector<const DovraneJson*>& fitting,
                          const std::string& named, const char* how) {
  DovraneParcelChoice choice;
  if (fitting.size() == 1) {
    choice.parcel = *fitting.front();
    return choice;
  }
  choice.candidates = DovraneJson::array();
  for (const DovraneJson* parcel : fitting) choice.candidates.push_back(Candidate(*parcel));
  choice.message = "'" + DovraneShown(named) + "' " + how + " " +
                   std::to_string(fitting.size()) +
                   " parcels: give its number (see dovrane list), more of its name or its URI";
  return choice;
}

}  // namespace

void DovraneNameParcel(DovraneJson& parcel, std::size_t index, std::size_t count) {
  (void)count;
  parcel["number"] = index + 1;
  parcel["name"] = NameOf(parcel);
  parcel["direction"] =
      parcel.value("entryType", 0LL) == amIParcelTrackerEntry::TYPE_SENT ? "sent" : "received";
  if (const char* status = StatusNameOf(parcel.value("entryStatus", 0LL))) {
    parcel["statusName"] = status;
  }
}

nsresult DovraneListNamedParcels(DovraneJson& parcels) {
  nsresult rv = DovraneListParcels(parcels);
  if (NS_FAILED(rv)) return rv;
  std::size_t index = 0;
  for (DovraneJson& parcel : parcels) DovraneNameParcel(parcel, index++, parcels.size());
  return NS_OK;
}

DovraneParcelChoice DovraneChooseParcel(const DovraneJson& parcels, const std::string& named) {
  DovraneParcelChoice choice;
  if (!parcels.is_array() || named.empty()) {
    choice.message = "no parcel is named ''";
    return choice;
  }
  for (const DovraneJson& parcel : parcels) {
    if (TextOf(parcel, "uri") == named) {
      choice.parcel = parcel;
      return choice;
    }
  }
  if (AllDigits(named)) {
    // Digits are a name too ("2024"): the parcel of that number and a parcel
    // of that name, where they are two, is a choice the user has to make,
    // not one to guess before removing it.
    const long number = std::stol(named);
    std::vector<const DovraneJson*> fitting;
    if (number >= 1 && static_cast<std::size_t>(number) <= parcels.size()) {
      fitting.push_back(&parcels[static_cast<std::size_t>(number - 1)]);
    }
    for (const DovraneJson& parcel : parcels) {
      if (TextOf(parcel, "name") == named &&
          (fitting.empty() || &parcel != fitting.front())) {
        fitting.push_back(&parcel);
      }
    }
    if (!fitting.empty()) return OneOf(fitting, named, "is the number or the name of");
    choice.message = "there is no parcel number " + named + " (the list has " +
                     std::to_string(parcels.size()) + "; see dovrane list)";
    return choice;
  }
  std::vector<const DovraneJson*> whole;
  std::vector<const DovraneJson*> starting;
  for (const DovraneJson& parcel : parcels) {
    const std::string name = TextOf(parcel, "name");
    if (name == named) whole.push_back(&parcel);
    if (name.compare(0, named.size(), named) == 0) starting.push_back(&parcel);
  }
  if (!whole.empty()) return OneOf(whole, named, "is the name of");
  if (!starting.empty()) return OneOf(starting, named, "begins the names of");
  choice.message = named.find("://") != std::string::npos
                       ? "no parcel is tracked under " + DovraneShown(named)
                       : "no parcel is named or numbered '" + DovraneShown(named) +
                             "' (see dovrane list)";
  return choice;
}

DovraneJson DovraneChoiceError(const DovraneParcelChoice& choice) {
  const bool ambiguous = choice.candidates.is_array() && !choice.candidates.empty();
  DovraneJson error = DovraneError(choice.message, ambiguous ? kDovraneExitUsage
                                                             : kDovraneExitFailure);
  if (ambiguous) error["error"]["candidates"] = choice.candidates;
  return error;
}
