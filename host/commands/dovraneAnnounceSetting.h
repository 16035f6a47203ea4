#ifndef DOVRANE_ANNOUNCE_SETTING_H
#define DOVRANE_ANNOUNCE_SETTING_H

#include <string>

// "dovrane.servant.announce" as `dovrane config` accepts it and as the
// servant reads it: ADDRESS, IPV4:PORT or [IPV6]:PORT, no wildcard,
// separated by commas or blanks; empty is none.
bool DovraneIsEndpointList(const std::string& text);

// What is wrong with the announce list in the preferences, and what to do,
// for a servant that refuses to start over it (prefs.js may be edited by
// hand); empty when the list reads.
std::string DovraneAnnounceSettingFailure();

#endif
