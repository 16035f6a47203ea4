#ifndef DOVRANE_PROFILE_H
#define DOVRANE_PROFILE_H

#include <iosfwd>
#include <string>

class DovraneProfileLock;

// The profile folder to use: the --profile option when given, else
// $DOVRANE_PROFILE, else "dovrane" under the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share). Empty when none can be found
// (no option, no variable, no home folder).
std::string DovraneResolveProfile(const std::string& option);

// The folder holding the running program (from /proc/self/exe); empty when
// it cannot be told.
std::string DovraneProgramFolder();

// Opens the profile for one run, before the platform reads any file of it:
// takes its lock (waiting up to the lock's default wait for another
// dovrane to finish) and then removes the temporary files that writers
// killed mid-write left in it. The caller keeps `lock` until it has
// written its last profile file. False after a one-line message on
// `errors` when the lock cannot be had.
bool DovraneOpenProfile(const std::string& profileDir, const std::string& commandLine,
                        DovraneProfileLock& lock, std::ostream& errors);

#endif
