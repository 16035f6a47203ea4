#ifndef DOVRANE_PARCEL_CHOICE_H
#define DOVRANE_PARCEL_CHOICE_H

#include <string>

#include "host/output/dovraneJson.h"
#include "platform/xpcom/nsError.h"

// How a user names a parcel on the command line, and the list that the
// names and numbers refer to. Main thread, in a session past its start-up.

// Every parcel as DovraneListParcels gives them, in its order (most recent
// first), each with what users see of it added: "number" (1 for the oldest,
// the last one listed, so the most recent has the highest: a parcel that
// comes later leaves the numbers alone, and only one removed or finished
// before it shifts a parcel's number), "name" (its archive's name without
// ".parc", else its URI), "direction" ("sent" or "received") and
// "statusName" ("active", "last day", "expired"; absent without a status).
// Gives the parcel at `index` of a list of `count` (in the order shown) the
// fields the list adds to what the books say: "number", "name",
// "direction" and "statusName".
void DovraneNameParcel(DovraneJson& parcel, std::size_t index, std::size_t count);
nsresult DovraneListNamedParcels(DovraneJson& parcels);

// The parcel that `named` names among `parcels` (as DovraneListNamedParcels
// gives them), tried in this order: a parcel's URI; for digits only, a
// number of the list or else a name in full (digits that are one parcel's
// number and another's name name none); a name in full; the start of one
// name. A name or start that fits several parcels names none.
struct DovraneParcelChoice {
  DovraneJson parcel;      // the parcel named; null when none is
  DovraneJson candidates;  // when several fit: [{"number", "name", "uri"}]
  std::string message;     // why none is, for a one-line error
};
DovraneParcelChoice DovraneChooseParcel(const DovraneJson& parcels, const std::string& named);

// DovraneChooseParcel among the parcels listed now (DovraneListNamedParcels);
// a list that cannot be made names none, saying why.
DovraneParcelChoice DovraneChooseListedParcel(const std::string& named);

// The error outcome of a choice that named no parcel: exit 2 with the
// candidates in the error ({"error": {"message", "exit", "candidates"}}) when
// the name was ambiguous, else exit 1.
DovraneJson DovraneChoiceError(const DovraneParcelChoice& choice);

#endif
