#ifndef DOVRANE_PARCEL_BOOKS_H
#define DOVRANE_PARCEL_BOOKS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/output/dovraneJson.h"
#include "platform/xpcom/nsError.h"

class nsISupports;

// Reading the parcel and transfer books for the commands: every tracked
// parcel as "rdf:parctrack" shows it, and transfers.rdf's records. Main
// thread, in a session past its start-up.

// Every parcel, most recent first: the pending pickups, then the tracker's
// members in their order. Each one an object of the properties the data
// source gives it, under the vocabularies' own names (the tracker's, the
// summary's and, on the parcel URL, the stub member's), plus "uri",
// "pending" and, for a picked-up parcel, "transfer" (its download, see
// DovraneDescribeTransfer). A sent parcel has "pickupCount", the times a
// recipient had it whole (0 till then), and, once one did,
// "lastPickedUp". Integers stay integers, dates become ISO 8601
// in UTC, texts stay texts, resources become their URIs. Where two
// vocabularies use one name (the summary's expiry text and the stub's
// expiry date) the stub's value keeps the name and the other one takes the
// name with "Text" added.
nsresult DovraneListParcels(DovraneJson& parcels);

// The same list one parcel at a time, so that a long one is written out as
// it is walked instead of built whole: Start takes the parcels to show
// (their entries, not their properties), Next describes the next one.
// Main thread; the walk may span turns of the main loop (a parcel removed
// meanwhile is shown with what is left of it).
class DovraneParcelWalk {
 public:
  DovraneParcelWalk();
  ~DovraneParcelWalk();
  // The managers' failure, or NS_OK with Count parcels to walk.
  nsresult Start();
  std::size_t Count() const;
  // How many of them are pickups not finished yet.
  std::size_t Pending() const;
  // The next parcel's object; false past the last.
  bool Next(DovraneJson& parcel);

 private:
  struct State;
  std::unique_ptr<State> mState;
};

// Has the tracker store append each write to parctrack.journal from now on,
// for the daemon: a send or a removal then costs its own change, not a
// rewrite of parctrack.rdf, and the store is written whole now and then and
// when the session shuts down. The store's failure (it then goes on writing
// whole).
nsresult DovraneJournalParcelList();

// One transfer record as an object: {"uri", "type", "status",
// "statusName", "transferred", "size", "percent", "started", "completed",
// "remoteURL", "localURL", "parcel"}, and for a download that failed the
// reason its last try gave, "failure", when it is known (see
// dovranePickupFailureNote.h).
DovraneJson DovraneDescribeTransfer(nsISupports* record);

// Every record of transfers.rdf, in the store's order (most recent first).
nsresult DovraneListTransfers(DovraneJson& transfers);

// The name of a transfer status number ("downloading", "complete", ...).
const char* DovraneTransferStatusName(int status);

#endif
