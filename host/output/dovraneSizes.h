#ifndef DOVRANE_SIZES_H
#define DOVRANE_SIZES_H

#include <cstdint>
#include <string>

// A size as every output of the program shows it: the parcel list's rule
// (amParcelSizeFigure.h) with its English units, "512 bytes" -> "1 KB",
// "3003392 bytes" -> "2.9 MB", "1 GiB" -> "1.00 GB". Any thread.
std::string DovraneSizeText(std::uint64_t bytes);

#endif
