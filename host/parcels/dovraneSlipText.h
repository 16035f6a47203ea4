#ifndef DOVRANE_SLIP_TEXT_H
#define DOVRANE_SLIP_TEXT_H

#include <cstddef>
#include <string_view>

// A slip's text as mail and chat hand it on: the characters that count,
// with what those programs add taken away. The slip reader's first step.
//
// Taken away: blanks (space, tab, carriage return, line feed, the
// non-breaking spaces U+00A0 and U+202F), the invisible characters U+200B,
// U+200C, U+200D, U+2060 and U+FEFF wherever they stand, and at the start of
// a line the quoting of a reply ("> ", ">>", "> > ", at any depth). What is
// left is the begin marker, the Base32 body and the end marker, whatever
// the lines were cut into: a slip joined onto one line or with its markers
// wrapped to a narrow column reads the same. Nothing that counts is
// changed, so no text reads as another slip than the one that was written.

// One character that counts: an ASCII character, or the first byte of a
// UTF-8 sequence (which no slip holds) with the sequence's length.
struct DovraneSlipGlyph {
  char c = 0;
  std::size_t offset = 0;  // in the text
  std::size_t length = 1;  // its bytes
  std::size_t line = 1;    // from 1
};

// Walks the characters that count in text[from, to).
class DovraneSlipTextCursor {
 public:
  // `line` is the line of text[from]; `lineStart` whether only quoting and
  // blanks stand before it on its line.
  DovraneSlipTextCursor(std::string_view text, std::size_t from, std::size_t to,
                        std::size_t line = 1, bool lineStart = true)
      : mText(text), mAt(from), mTo(to), mLine(line), mLineStart(lineStart) {}

  // The next character; false at the end.
  bool Next(DovraneSlipGlyph& glyph);

 private:
  std::string_view mText;
  std::size_t mAt;         // next byte to look at
  std::size_t mTo;         // one past the last
  std::size_t mLine;       // line of mAt
  bool mLineStart;         // nothing but quoting and blanks before mAt on its line
};

// Where a marker stands.
struct DovraneSlipMarker {
  std::size_t start = 0;      // offset of its "["
  std::size_t stop = 0;       // one past its "]"
  std::size_t line = 0;       // of its "["
  std::size_t stopLine = 0;   // of its "]"
};

// The markers of a text: how many of each, the first of each, and the lines
// of the first few (kListedMarkers), for a message.
inline constexpr std::size_t kListedMarkers = 5;
struct DovraneSlipMarkers {
  std::size_t beginCount = 0;
  std::size_t endCount = 0;
  DovraneSlipMarker begin;
  DovraneSlipMarker end;
  std::size_t beginLines[kListedMarkers] = {};
  std::size_t endLines[kListedMarkers] = {};
};

// Finds "[BEGIN AMBREL DOVRANE PICKUP SLIP]" and "[END AMBREL DOVRANE PICKUP
// SLIP]" in either case and cut anywhere by what the cursor takes away.
// Memory does not grow with the text.
DovraneSlipMarkers DovraneFindSlipMarkers(std::string_view text);

// The column of the character at `offset`, from 1, in characters of its
// line (invisible ones not counted), as an editor shows it.
std::size_t DovraneSlipColumn(std::string_view text, std::size_t offset);

#endif
