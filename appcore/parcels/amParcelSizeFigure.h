#ifndef AM_PARCEL_SIZE_FIGURE_H
#define AM_PARCEL_SIZE_FIGURE_H

#include <cstdint>
#include <string>

// The one rule by which sizes are shown, in the parcel list's texts and in
// every output of the program: whole kilobytes below 1024 KB (a non-empty
// file of a few bytes is 1, not 0), megabytes with one decimal below
// 1024 MB, then gigabytes with two decimals, made from whole megabytes (as
// the gigabyte figure has always been made). A kilobyte is 1024 bytes; the
// decimal separator is a point whatever the process's locale. Any thread; no
// state.

enum class amSizeUnit { kKilobytes, kMegabytes, kGigabytes };

struct amSizeFigure {
  amSizeUnit unit = amSizeUnit::kKilobytes;
  std::string number;  // "12", "2.9", "1.00"
};

amSizeFigure amFigureSize(std::uint64_t bytes);

#endif
