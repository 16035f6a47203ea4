#include "host/parcels/dovraneSlipText.h"

#include <cctype>
#include <string>
#include <utility>

#include "appcore/metainf/amPickupSlip.h"

namespace {

// The UTF-8 forms of what the cursor takes away beyond ASCII blanks.
constexpr std::string_view kNonBreakingSpaces[] = {"\xC2\xA0", "\xE2\x80\xAF"};
constexpr std::string_view kInvisibles[] = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D",
                                            "\xE2\x81\xA0", "\xEF\xBB\xBF"};

std::size_t MatchAt(std::string_view text, std::size_t at, std::size_t to,
                    std::string_view candidate) {
  if (to - at < candidate.size()) return 0;
  return text.compare(at, candidate.size(), candidate) == 0 ? candidate.size() : 0;
}

std::size_t InvisibleAt(std::string_view text, std::size_t at, std::size_t to) {
  for (std::string_view invisible : kInvisibles) {
    if (const std::size_t length = MatchAt(text, at, to, invisible)) return length;
  }
  return 0;
}

std::size_t TakenAwayAt(std::string_view text, std::size_t at, std::size_t to) {
  for (std::string_view space : kNonBreakingSpaces) {
    if (const std::size_t length = MatchAt(text, at, to, space)) return length;
  }
  return InvisibleAt(text, at, to);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A UTF-8 sequence's length from its lead byte, as far as its continuation
// bytes go; 1 for a byte that leads none.
std::size_t SequenceAt(std::string_view text, std::size_t at, std::size_t to) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t wanted = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t length = 1;
  while (length < wanted && at + length < to &&
         IsContinuation(static_cast<unsigned char>(text[at + length]))) {
    ++length;
  }
  return length;
}

// The markers as the cursor leaves them: no blanks, upper case.
std::string Squeezed(std::string_view marker) {
  std::string squeezed;
  for (char c : marker) {
    if (c != ' ') squeezed += c;
  }
  return squeezed;
}

// Follows one marker through the characters; '[' stands only at its start,
// so a failed match can only begin again at the character that failed.
class MarkerMatch {
 public:
  explicit MarkerMatch(std::string pattern) : mPattern(std::move(pattern)) {}

  // True when `glyph` completes the marker; `found` then tells where.
  bool Feed(const DovraneSlipGlyph& glyph, DovraneSlipMarker& found) {
    const char c = glyph.length == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(glyph.c))) : '\0';
    if (c != mPattern[mMatched]) mMatched = 0;
    if (c != mPattern[mMatched]) return false;
    if (mMatched == 0) {
      mStart = glyph.offset;
      mLine = glyph.line;
    }
    if (++mMatched < mPattern.size()) return false;
    mMatched = 0;
    found = {mStart, glyph.offset + glyph.length, mLine, glyph.line};
    return true;
  }

 private:
  std::string mPattern;
  std::size_t mMatched = 0;  // characters of the pattern matched so far
  std::size_t mStart = 0;    // offset of the match's "["
  std::size_t mLine = 0;     // its line
};

}  // namespace

bool DovraneSlipTextCursor::Next(DovraneSlipGlyph& glyph) {
  while (mAt < mTo) {
    const char c = mText[mAt];
    if (c == '\n') {
      ++mLine;
      mLineStart = true;
      ++mAt;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++mAt;
      continue;
    }
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    if (const std::size_t skipped = ascii ? 0 : TakenAwayAt(mText, mAt, mTo)) {
      mAt += skipped;
      continue;
    }
    // A reply's quoting: only before the first character of a line, so a
    // '>' anywhere else is still a character no slip holds.
    if (mLineStart && c == '>') {
      ++mAt;
      continue;
    }
    mLineStart = false;
    glyph.c = c;
    glyph.offset = mAt;
    glyph.length = ascii ? 1 : SequenceAt(mText, mAt, mTo);
    glyph.line = mLine;
    mAt += glyph.length;
    return true;
  }
  return false;
}

DovraneSlipMarkers DovraneFindSlipMarkers(std::string_view text) {
  DovraneSlipMarkers markers;
  MarkerMatch begin(Squeezed(kPickupSlipBegin));
  MarkerMatch end(Squeezed(kPickupSlipEnd));
  DovraneSlipTextCursor cursor(text, 0, text.size());
  DovraneSlipGlyph glyph;
  DovraneSlipMarker found;
  while (cursor.Next(glyph)) {
    if (begin.Feed(glyph, found)) {
      if (markers.beginCount == 0) markers.begin = found;
      if (markers.beginCount < kListedMarkers) markers.beginLines[markers.beginCount] = found.line;
      ++markers.beginCount;
    }
    if (end.Feed(glyph, found)) {
      if (markers.endCount == 0) markers.end = found;
      if (markers.endCount < kListedMarkers) markers.endLines[markers.endCount] = found.line;
      ++markers.endCount;
    }
  }
  return markers;
}

std::size_t DovraneSlipColumn(std::string_view text, std::size_t offset) {
  const std::size_t lineFeed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  std::size_t at = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
  std::size_t column = 1;
  while (at < offset) {
    if (const std::size_t invisible = InvisibleAt(text, at, offset)) {
      at += invisible;
      continue;
    }
    if (!IsContinuation(static_cast<unsigned char>(text[at]))) ++column;
    ++at;
  }
  return column;
}
