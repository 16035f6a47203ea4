#ifndef DOVRANE_UNPACK_INTO_H
#define DOVRANE_UNPACK_INTO_H

#include <string>

#include "host/parcels/dovraneArchiveUnpacker.h"

// `pickup --into DIR`: a parcel's files land directly in a folder the user
// names, beside what it holds already.
// Nothing the user has is replaced: the archive is unpacked into a new
// hidden folder inside DIR first (with every check of DovraneUnpackArchive)
// and its top-level members are then renamed into DIR, each one only where
// DIR holds nothing of that name; when one cannot move, those moved already
// go back and nothing of the parcel is left in DIR. So nothing is written
// outside DIR. Blocking; any thread.

// Why `folder` (absolute) cannot take a parcel, empty when it can: it
// exists and is no folder (links followed), or it is another user's.
std::string DovraneIntoFolderProblem(const std::string& folder);

// Unpacks `archive` into `folder`, made (with its parents) when missing.
// files counts the regular files unpacked.
DovraneUnpacked DovraneUnpackInto(const std::string& archive, const std::string& folder,
                                  const DovraneUnpackProgress& progress = {});

#endif
