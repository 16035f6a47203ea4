#ifndef AM_PARCEL_FOLDER_NAMES_H
#define AM_PARCEL_FOLDER_NAMES_H

#include <prtime.h>

#include <string>
#include <string_view>

// The names of the two kinds of folder the program makes for a parcel, and
// nothing else it may ever delete: the packer's package folder in the
// archive folder ("NAME-" and 16 characters of lower-case Base32) and a
// pickup's dated folder in the download folder ("[YYYYMMDD-hhmmAM] - NAME",
// perhaps numbered " (N)"). Any thread; no state.

// "[YYYYMMDD-hhmmAM] - BASE" for `now` in local time (the 12-hour clock,
// "AM" or "PM").
std::string amDatedPickupFolderName(PRTime now, std::string_view base);

// The name tried when `name` is taken: a `number` of 2 or more adds
// " (number)"; 1 (the first try) gives `name` itself.
std::string amNumberedFolderName(std::string_view name, int number);

// Whether `name` has the form amDatedPickupFolderName gives: "[", eight
// digits, "-", the hour 01 to 12, the minutes 00 to 59, "AM" or "PM", "] - "
// and the rest (perhaps empty: the base name of an archive named ".parc").
bool amIsDatedPickupFolderName(std::string_view name);

// Whether `name` has the form of a package folder's name: a name that is
// not empty, "-" and 16 characters of "a"-"z" and "2"-"7".
bool amIsPackageFolderName(std::string_view name);

#endif
