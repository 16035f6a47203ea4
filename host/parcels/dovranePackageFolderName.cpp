/*
 * Tells by shape alone whether a folder name ends in a hyphen and sixteen characters from a-z and
 * 2-7.
 */
#include "host/parcels/dovranePackageFolderName.h"

bool DovraneIsPackageFolderName(const std::string& name) {
  constexpr std::size_t kRandomLength = 16;
  // At least 18 characters, so something must stand before the hyphen.
  if (name.size() < kRandomLength + 2 || name[name.size() - kRandomLength - 1] != '-') {
    return false;
  }
  for (std::size_t i = name.size() - kRandomLength; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}
