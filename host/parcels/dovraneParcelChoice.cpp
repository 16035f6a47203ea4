/*
 * Gives listed parcels the numbers and names that users see, and finds the one parcel a text from
 * the user means. DovraneChooseListedParcel makes the named list and hands it to
 * DovraneChooseParcel, which tries the exact URI, then numbers and full names, then the starts of
 * names, and leaves it to OneOf to settle one fit or several. The choice holds either a parcel or
 * a message, which DovraneChoiceError turns into an outcome with its exit code. Choosing reads the
 * fields DovraneNameParcel adds, so a list straight from the books must be named first.
 */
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
  // A missing key and a value that is no string both read as empty, since getting a string from
  // another type would throw.
  if (!parcel.is_object() || !parcel.contains(name) || !parcel[name].is_string()) return {};
  return parcel[name].get<std::string>();
}

std::string NameOf(const DovraneJson& parcel) {
  std::string name = TextOf(parcel, "filename");
  // More than five characters are required, so a file called just ".parc" keeps its name instead
  // of ending up empty. "photos.parc" becomes "photos".
  if (name.size() > 5 && name.ends_with(".parc")) name.resize(name.size() - 5);
  return name.empty() ? TextOf(parcel, "uri") : name;
}

const char* StatusNameOf(long long status) {
  switch (status) {
    case amIParcelTrackerEntry::STATUS_ACTIVE: return "active";
    case amIParcelTrackerEntry::STATUS_LAST_DAY: return "last day";
    case amIParcelTrackerEntry::STATUS_EXPIRED: return "expired";
    // Null tells DovraneNameParcel to leave "statusName" out.
    default: return nullptr;
  }
}

bool AllDigits(const std::string& text) {
  // Nine digits at most, so that the number fits a long of 32 bits and std::stol cannot throw;
  // longer runs of digits are treated as names. The lambda takes an unsigned char because
  // std::isdigit is undefined for negative values.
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
  // Callers pass at least one parcel. A single fit is copied, because the pointers lead into the
  // caller's list, and the one DovraneChooseListedParcel makes is gone when it returns.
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

// The index must be below the count: of 5 parcels, index 0 gets number 5 and index 4 gets number
// 1.
void DovraneNameParcel(DovraneJson& parcel, std::size_t index, std::size_t count) {
  // Numbered from the oldest, which is listed last: a parcel that comes
  // later takes the next number and leaves those a user has seen alone.
  parcel["number"] = count - index;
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
  // An empty text begins every name and would fit the whole list, so it is turned down before the
  // search.
  if (!parcels.is_array() || named.empty()) {
    choice.message = "no parcel is named ''";
    return choice;
  }
  // An exact URI wins before names and numbers are looked at, so it still settles a choice that
  // those leave ambiguous.
  for (const DovraneJson& parcel : parcels) {
    if (TextOf(parcel, "uri") == named) {
      choice.parcel = parcel;
      return choice;
    }
  }
  // A full name is also a start and lands in both lists, but the starts count only when no full
  // name fits: "tax" picks the parcel "tax" even beside "tax-copy".
  std::vector<const DovraneJson*> whole;
  std::vector<const DovraneJson*> starting;
  for (const DovraneJson& parcel : parcels) {
    const std::string name = TextOf(parcel, "name");
    if (name == named) whole.push_back(&parcel);
    if (name.compare(0, named.size(), named) == 0) starting.push_back(&parcel);
  }
  if (AllDigits(named)) {
    // Leading zeros do not matter: "007" means number 7.
    const long number = std::stol(named);
    const DovraneJson* numbered = nullptr;
    for (const DovraneJson& parcel : parcels) {
      if (parcel.value("number", 0L) == number) numbered = &parcel;
    }
    if (numbered) {
      // A parcel named "2" beside a parcel #2: removing either on a guess
      // may delete what the user meant to keep.
      std::vector<const DovraneJson*> fitting = {numbered};
      for (const DovraneJson* parcel : whole) {
        // A parcel that has the text as both its number and its name fits once, and so is still
        // chosen.
        if (parcel != numbered) fitting.push_back(parcel);
      }
      DovraneParcelChoice numberOrName = OneOf(fitting, named, "is the number or the name of");
      // Only the message is replaced, as the number that OneOf suggests is the very thing in doubt
      // here; the candidates stay.
      if (numberOrName.parcel.is_null()) {
        numberOrName.message = "'" + named + "' is the number of one parcel and the name of " +
                               (fitting.size() == 2 ? "another" : "others") +
                               ": give its URI (see dovrane list --json)";
      }
      return numberOrName;
    }
    // Digits that are no number of the list can still be a full name. They are not tried as a
    // start: in a list of five, "20" does not pick "20-photos" but is reported as a missing
    // number.
    if (!whole.empty()) return OneOf(whole, named, "is the name of");
    choice.message = "there is no parcel number " + named + " (the list has " +
                     std::to_string(parcels.size()) + "; see dovrane list)";
    return choice;
  }
  if (!whole.empty()) return OneOf(whole, named, "is the name of");
  if (!starting.empty()) return OneOf(starting, named, "begins the names of");
  // The "://" only selects the wording for a text that looks like a URI; the search is over by
  // now.
  choice.message = named.find("://") != std::string::npos
                       ? "no parcel is tracked under " + DovraneShown(named)
                       : "no parcel is named or numbered '" + DovraneShown(named) +
                             "' (see dovrane list)";
  return choice;
}

DovraneParcelChoice DovraneChooseListedParcel(const std::string& named) {
  DovraneJson parcels;
  const nsresult rv = DovraneListNamedParcels(parcels);
  if (NS_FAILED(rv)) {
    DovraneParcelChoice choice;
    // No candidates are set, so DovraneChoiceError treats this as a plain failure and not as an
    // ambiguous name.
    choice.message = std::string("the parcels cannot be listed: ") + NS_ErrorName(rv);
    return choice;
  }
  return DovraneChooseParcel(parcels, named);
}

DovraneJson DovraneChoiceError(const DovraneParcelChoice& choice) {
  const bool ambiguous = choice.candidates.is_array() && !choice.candidates.empty();
  DovraneJson error = DovraneError(choice.message, ambiguous ? kDovraneExitUsage
                                                             : kDovraneExitFailure);
  if (ambiguous) error["error"]["candidates"] = choice.candidates;
  return error;
}
