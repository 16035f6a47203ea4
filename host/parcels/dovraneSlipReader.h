#ifndef DOVRANE_SLIP_READER_H
#define DOVRANE_SLIP_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <prtime.h>

#include "platform/xpcom/nsError.h"

class amIMetaInfoPointer;

// Reading a pickup slip back into a meta-info pointer: the user's side of
// the armor the application library writes.
//
// Slips come from other people, so everything in them is checked before the
// pointer component sees a byte: the markers, every character between them,
// the prefix's length against the data, the deflated form (inflated to at
// most kDovraneSlipMaxPayload bytes) and the whole layout of the payload
// down to the last entry. Memory stays proportional to the slip (or to the
// inflation bound), whatever the slip claims.

// The longest slip text read (a slip of the largest payload the inflation
// bound allows, raw, fits well inside).
inline constexpr std::size_t kDovraneSlipMaxText = 8u * 1024 * 1024;
// The most bytes a deflated form may inflate to.
inline constexpr std::size_t kDovraneSlipMaxPayload = 4u * 1024 * 1024;
// The most entries a slip may list. A parcel's slip names its one archive;
// every entry read becomes a member of the stub written on pickup and a
// line of `slip show`, so a slip of the form's 65 535 entries would cost
// a stub file of some 30 MB before anything is fetched.
inline constexpr std::size_t kDovraneSlipMaxEntries = 1024;

// What went wrong, one code per kind of fault.
enum class DovraneSlipStatus {
  kOk = 0,
  kTooLarge,            // the text is longer than kDovraneSlipMaxText
  kNoBeginMarker,       // no "[BEGIN AMBREL DOVRANE PICKUP SLIP]" line
  kNoEndMarker,         // no "[END AMBREL DOVRANE PICKUP SLIP]" line
  kDoubledMarker,       // a marker line appears more than once
  kMarkersOutOfOrder,   // the end marker comes before the begin marker
  kJunk,                // a character between the markers that no slip holds
  kEmptyBody,           // nothing between the markers
  kTruncated,           // the data ends inside a field, or the symbols stop short
  kLengthMismatch,      // the prefix's payload length disagrees with the data
  kUnknownFormat,       // a format tag other than 11 (raw) or 8 (deflated)
  kInflateFailed,       // the deflated payload is no complete raw deflate stream
  kInflateTooLarge,     // it would inflate beyond kDovraneSlipMaxPayload
  kMalformed,           // a field holds a value the form does not allow
  kEntryCountTooLarge,  // more entries announced than the data holds
  kTooManyEntries,      // more entries than kDovraneSlipMaxEntries
  kTrailingData,        // bytes after the last entry
  kUnknownType,         // no pointer class for the slip's pointer type
  kLoadFailed,          // the pointer component failed or refused the form
};

// The outcome of a step: a code, and for a failure a one-line message for
// the user (no line break, no trailing period).
struct DovraneSlipResult {
  DovraneSlipStatus status = DovraneSlipStatus::kOk;
  std::string message;
  nsresult rv = NS_OK;  // the component's code for kLoadFailed and kUnknownType

  bool ok() const { return status == DovraneSlipStatus::kOk; }
};

// What a valid binary form holds, as the reader checked it.
struct DovraneSlipForm {
  std::vector<std::uint8_t> raw;  // the raw form: tag 11, payload length, payload
  bool wasDeflated = false;       // whether the slip carried the deflated form
  std::string type;               // the pointer type text ("stub")
  std::uint16_t entryCount = 0;
};

// Takes the text of a slip (surrounding text before the begin marker and
// after the end marker is allowed, as in a pasted message; a UTF-8
// byte-order mark at its start is skipped) to its raw binary form. Needs no running platform; any thread.
DovraneSlipResult DovraneDecodeSlip(std::string_view text, DovraneSlipForm& form);

// Checks a raw binary form's payload layout (tag 11 prefix included) and
// fills form.type and form.entryCount; DovraneDecodeSlip runs it too.
DovraneSlipResult DovraneCheckRawForm(const std::uint8_t* bytes, std::size_t length,
                                      DovraneSlipForm& form);

// Hands a checked form to a new pointer of the class the category
// "urn:category:metainf:pointer" names for its type, through its Load.
// Needs the running platform with the application library; main thread.
// On success *pointer holds a new reference.
DovraneSlipResult DovraneLoadSlipForm(const DovraneSlipForm& form, amIMetaInfoPointer** pointer);

// Both steps.
DovraneSlipResult DovraneReadSlip(std::string_view text, amIMetaInfoPointer** pointer);

// When a slip's parcel expires: its first entry's time that reads; 0 when
// no entry tells one.
PRTime DovraneSlipExpiry(amIMetaInfoPointer* pointer);

#endif
