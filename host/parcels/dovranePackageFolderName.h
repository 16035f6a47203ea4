#ifndef DOVRANE_PACKAGE_FOLDER_NAME_H
#define DOVRANE_PACKAGE_FOLDER_NAME_H

#include <string>

// Whether a folder's name is one the packer gives a package folder: the
// parcel's name, "-" and 16 letters and digits of lower-case Base32 (80
// random bits, so that nobody can guess the pickup address). Only such a
// folder, directly in the archive folder, is ever served or deleted as a
// parcel's.
bool DovraneIsPackageFolderName(const std::string& name);

#endif
