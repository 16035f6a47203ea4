#ifndef DOVRANE_SLIP_PREVIEW_H
#define DOVRANE_SLIP_PREVIEW_H

#include <prtime.h>

#include <cstdint>
#include <string>

#include "host/parcels/dovraneSlipReader.h"

// What a slip's parcel is, read from its checked binary form without the
// runtime: what `pickup` shows before it asks whether to fetch it, before
// the profile is touched. The same fields `slip show` shows from the
// pointer component.
struct DovraneSlipPreview {
  std::string name;             // the parcel's (its archive's name without ".parc")
  std::uint32_t size = 0;       // the archive's bytes
  std::uint32_t fileCount = 0;  // the files packed in it
  PRTime expires = 0;           // 0: the slip tells none
  // The sender's servant key as `slip show` shows it ("sha256:HEX"); empty
  // when the location names no servant id.
  std::string keyFingerprint;
};

// The preview of a form that DovraneDecodeSlip answered; false for a form
// with no entry.
bool DovranePreviewSlip(const DovraneSlipForm& form, DovraneSlipPreview& preview);

#endif
