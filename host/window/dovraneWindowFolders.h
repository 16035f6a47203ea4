#ifndef DOVRANE_WINDOW_FOLDERS_H
#define DOVRANE_WINDOW_FOLDERS_H

#include <string>

// The folder the window may open for `path`: the path with its links
// resolved, when it is a folder inside (or one of) the profile's parcel
// folders: the archive, download and extract folders of the parcel
// manager. Empty with the reason for any other path, so that a page can
// never make the desktop open something else. Main thread.
std::string DovraneParcelFolderToOpen(const std::string& path, std::string* why);

#endif
