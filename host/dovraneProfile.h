#ifndef DOVRANE_PROFILE_H
#define DOVRANE_PROFILE_H

#include <string>

// The profile folder to use: the --profile option when given, else
// $DOVRANE_PROFILE, else "dovrane" under the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share). Empty when none can be found
// (no option, no variable, no home folder).
std::string DovraneResolveProfile(const std::string& option);

// The folder holding the running program (from /proc/self/exe); empty when
// it cannot be told.
std::string DovraneProgramFolder();

#endif
