#ifndef DOVRANE_PICKUP_FAILURE_NOTE_H
#define DOVRANE_PICKUP_FAILURE_NOTE_H

#include <cstddef>
#include <string>

// Why a pickup's download last failed, for `list` and `transfers` of a later
// run: the transfer record keeps only the status "failed". The reason is
// kept in a small file beside the archive in its dated pickup folder (the
// archive's name + ".failure", owner only), written atomically by the
// pickup keeper when a try fails and removed when the pickup completes; the
// folder takes it along when the pickup is removed.
//
// The archive's path comes from the books, so a note is written and read
// only in a folder of the program's dated pickup-folder name, and read no
// further than kDovraneFailureNoteMax bytes.

inline constexpr std::size_t kDovraneFailureNoteMax = 2048;

// Keeps `reason` (one line; cut to the bound) for the archive at
// `archivePath`. Best effort: a note that cannot be written is no failure.
void DovraneNotePickupFailure(const std::string& archivePath, const std::string& reason);
// Forgets it.
void DovraneForgetPickupFailure(const std::string& archivePath);
// The reason kept for the archive; empty when there is none.
std::string DovranePickupFailure(const std::string& archivePath);

#endif
