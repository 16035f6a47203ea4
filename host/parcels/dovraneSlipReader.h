#ifndef DOVRANE_SLIP_READER_H
#define DOVRANE_SLIP_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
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
// most kDovraneSlipMaxPayload bytes), the whole layout of the payload
// down to the last entry, and the check of the binary form that slips of
// this program carry (amPointerChecksum.h). Memory stays proportional to
// the slip (or to the inflation bound), whatever the slip claims.
//
// What mail and chat do to a text is undone first (dovraneSlipText.h):
// quoting, joined or rewrapped lines, non-breaking and invisible spaces, a
// change of case. The body's Base32 alphabet is one of capitals and digits
// that the decoder reads in either case, so folding its case cannot make
// another slip of it.
//
// A slip that one wrong character spoiled (a symbol mistyped, or a
// character that no slip holds in its place) is mended when exactly one
// symbol at exactly one place makes its check hold; the result then tells
// where and what. Older slips without the check read as before.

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
// The longest body (in symbols) in which one wrong character is looked for:
// every symbol at every place is tried, 31 candidates a place. The slip of
// a sent parcel names its one archive and is some 300 symbols (500 with a
// file name of 255 bytes); 1024 are 640 bytes of pointer.
inline constexpr std::size_t kDovraneSlipMaxMendedSymbols = 1024;
// What a candidate may inflate to while one wrong character is looked for:
// more than 640 bytes of a sender's pointer deflate from, and it keeps the
// cost of a search within about half a second on a slip made to be costly.
inline constexpr std::size_t kDovraneSlipMaxMendedPayload = 16u * 1024;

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
  kCheckMismatch,       // the form is not what its check says: a character was changed
};

// The one wrong character of a slip that was mended.
struct DovraneSlipCorrection {
  std::size_t line = 0;    // from 1, in the text given
  std::size_t column = 0;  // from 1, in characters of that line
  std::string found;       // what stands there, as a message shows it ('Q', \x07)
  char expected = 0;       // the symbol the slip's check calls for
  std::string message;     // one line for the user saying all that
};

// The check of a binary form, as the reader found it.
enum class DovraneSlipCheck {
  kNone,        // no check record: a slip of an older sender
  kHolds,       // the record is there and the form matches it
  kUnreadable,  // no check, and the first entry's extra data starts with
                // a record of the check's length under another tag or the
                // check's tag with another length: a check that a changed
                // character renamed, mended by a search or refused
};

// The outcome of a step: a code, and for a failure a one-line message for
// the user (no line break, no trailing period).
struct DovraneSlipResult {
  DovraneSlipStatus status = DovraneSlipStatus::kOk;
  std::string message;
  nsresult rv = NS_OK;  // the component's code for kLoadFailed and kUnknownType
  // For a success: the character that was mended, if one was.
  std::optional<DovraneSlipCorrection> correction;

  bool ok() const { return status == DovraneSlipStatus::kOk; }
};

// What a valid binary form holds, as the reader checked it.
struct DovraneSlipForm {
  std::vector<std::uint8_t> raw;  // the raw form: tag 11, payload length, payload
  bool wasDeflated = false;       // whether the slip carried the deflated form
  std::string type;               // the pointer type text ("stub")
  std::uint16_t entryCount = 0;
  DovraneSlipCheck check = DovraneSlipCheck::kNone;
};

// Takes the text of a slip (surrounding text before the begin marker and
// after the end marker is allowed, as in a pasted message; a UTF-8
// byte-order mark at its start is skipped) to its raw binary form. Needs no running platform; any thread.
DovraneSlipResult DovraneDecodeSlip(std::string_view text, DovraneSlipForm& form);

// Checks a raw binary form's payload layout (tag 11 prefix included) and
// its check record, if the first entry carries one (kCheckMismatch when
// the form does not match it), and fills form.type, form.entryCount and
// form.check; DovraneDecodeSlip runs it too.
DovraneSlipResult DovraneCheckRawForm(const std::uint8_t* bytes, std::size_t length,
                                      DovraneSlipForm& form);

// Hands a checked form to a new pointer of the class the category
// "urn:category:metainf:pointer" names for its type, through its Load.
// Needs the running platform with the application library; main thread.
// On success *pointer holds a new reference.
DovraneSlipResult DovraneLoadSlipForm(const DovraneSlipForm& form, amIMetaInfoPointer** pointer);

// Both steps; a correction DovraneDecodeSlip made is in the result.
DovraneSlipResult DovraneReadSlip(std::string_view text, amIMetaInfoPointer** pointer);

// When a slip's parcel expires: its first entry's time that reads; 0 when
// no entry tells one.
PRTime DovraneSlipExpiry(amIMetaInfoPointer* pointer);

#endif
