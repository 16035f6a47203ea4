/*
 * Writes a byte count as text by joining the number that amFigureSize picks to the name of its
 * unit.
 */
#include "host/output/dovraneSizes.h"

#include "appcore/parcels/amParcelSizeFigure.h"

std::string DovraneSizeText(std::uint64_t bytes) {
  const amSizeFigure figure = amFigureSize(bytes);
  switch (figure.unit) {
    case amSizeUnit::kGigabytes: return figure.number + " GB";
    case amSizeUnit::kMegabytes: return figure.number + " MB";
    case amSizeUnit::kKilobytes: break;
  }
  return figure.number + " KB";
}
