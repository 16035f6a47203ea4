/*
 * Turns a byte count into a printed number and its unit, rounding to whole kilobytes first and
 * deriving the larger units from that, so the unit is chosen after rounding.
 */
#include "appcore/parcels/amParcelSizeFigure.h"

#include <prprf.h>

namespace {

std::string Print(const char* format, double value) {
  char* text = PR_smprintf(format, value);
  if (!text) return {};
  std::string printed(text);
  PR_smprintf_free(text);
  return printed;
}

}  // namespace

amSizeFigure amFigureSize(std::uint64_t bytes) {
  // Half a kilobyte rounds up: 1048064 bytes is 1023.5 KB, becomes 1024, and prints as 1.0
  // megabytes instead of 1024 kilobytes.
  const auto kilobytes = static_cast<std::uint64_t>(static_cast<double>(bytes) / 1024.0 + 0.5);
  const double megabytes = static_cast<double>(kilobytes) / 1024.0;
  const auto wholeMegabytes = static_cast<std::uint64_t>(megabytes);
  amSizeFigure figure;
  if (wholeMegabytes >= 1024) {
    figure.unit = amSizeUnit::kGigabytes;
    figure.number = Print("%.2f", static_cast<double>(wholeMegabytes) / 1024.0);
  } else if (kilobytes >= 1024) {
    figure.unit = amSizeUnit::kMegabytes;
    figure.number = Print("%.1f", megabytes);
  } else {
    figure.unit = amSizeUnit::kKilobytes;
    figure.number = std::to_string(kilobytes == 0 && bytes != 0 ? 1 : kilobytes);
  }
  return figure;
}
