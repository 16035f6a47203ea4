#include "host/parcels/dovraneSlipReader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "appcore/buffers/plCodec.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "appcore/metainf/amPickupSlip.h"
#include "appcore/metainf/amPointerChecksum.h"
#include "appcore/module/amVendor.h"
#include "host/parcels/dovraneSlipText.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsMemory.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

namespace {

constexpr std::uint8_t kRawTag = 11;
constexpr std::uint8_t kDeflatedTag = 8;
constexpr std::size_t kPrefixLength = 5;
constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSlipAlphabet = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
constexpr std::string_view kDamaged = "this slip is damaged or mistyped";
constexpr char kPointerCategory[] = "urn:category:metainf:pointer";
constexpr char kPointerTypeEntryPrefix[] = AM_VOCABULARY_URI("/metainf/pointer?type=");

DovraneSlipResult Fail(DovraneSlipStatus status, std::string message, nsresult rv = NS_OK) {
  DovraneSlipResult result;
  result.status = status;
  result.message = std::move(message);
  result.rv = rv;
  return result;
}

// The slip alphabet, either case: no L, O, 0 or 1, which a person could
// mistake for other symbols. The decoder skips what is not in it, so the
// reader must refuse such characters itself.
constexpr std::array<bool, 256> kSlipSymbols = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("ABCDEFGHIJKMNPQRSTUVWXYZ23456789")) {
    table[static_cast<unsigned char>(c)] = true;
    if (c >= 'A' && c <= 'Z') table[static_cast<unsigned char>(c - 'A' + 'a')] = true;
  }
  return table;
}();

bool IsSlipSymbol(char c) { return kSlipSymbols[static_cast<unsigned char>(c)]; }


// A character as a message may show it: printable ASCII as itself, anything
// else as \xNN.
std::string Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// A text from the slip, fit for a one-line message.
std::string ShownText(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 64)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  if (text.size() > 64) shown += "...";
  return shown;
}

// Reads the payload's big-endian fields, never past its end.
class FormCursor {
 public:
  FormCursor(const std::uint8_t* bytes, std::size_t length) : mBytes(bytes), mLength(length) {}

  std::size_t Left() const { return mLength - mOffset; }
  bool Take(std::size_t count, const std::uint8_t** start) {
    if (Left() < count) return false;
    *start = mBytes + mOffset;
    mOffset += count;
    return true;
  }
  bool Skip(std::size_t count) {
    const std::uint8_t* ignored = nullptr;
    return Take(count, &ignored);
  }
  template <typename T>
  bool Read(T& value) {
    const std::uint8_t* start = nullptr;
    if (!Take(sizeof(T), &start)) return false;
    std::uint64_t accumulated = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) accumulated = (accumulated << 8) | start[i];
    value = static_cast<T>(accumulated);
    return true;
  }

 private:
  const std::uint8_t* mBytes;  // the payload
  std::size_t mLength;         // its size
  std::size_t mOffset = 0;     // first byte not yet read
};

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// A text as the pointer reads it: up to its first zero byte.
std::string FormText(const std::uint8_t* bytes, std::size_t length) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  return std::string(chars, strnlen(chars, length));
}

// Raw-inflates `compressed` into `payload`, stopping with kInflateTooLarge
// as soon as the output would pass the bound.
DovraneSlipResult Inflate(const std::uint8_t* compressed, std::size_t length,
                          std::vector<std::uint8_t>& payload, std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) {
    return Fail(DovraneSlipStatus::kInflateFailed, "the deflated payload cannot be inflated: zlib "
                                                   "does not start");
  }
  stream.next_in = const_cast<Bytef*>(compressed);
  stream.avail_in = static_cast<uInt>(length);
  // Room grows from a guess at the output (deflate rarely gains more than
  // a few times on pointer data), so a small slip zero-fills little.
  std::size_t step = std::clamp<std::size_t>(length * 4, 4096, 64 * 1024);
  DovraneSlipResult result;
  int status = Z_OK;
  while (true) {
    const std::size_t produced = payload.size();
    if (produced > limit) {
      result = Fail(DovraneSlipStatus::kInflateTooLarge,
                    "the deflated payload inflates to more than " +
                        std::to_string(limit) + " bytes; refused");
      break;
    }
    // One byte past the bound tells a payload of exactly the bound from a
    // larger one.
    const std::size_t room = std::min(step, limit + 1 - produced);
    step = std::min<std::size_t>(step * 2, 1024 * 1024);
    payload.resize(produced + room);
    stream.next_out = payload.data() + produced;
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    payload.resize(produced + (room - stream.avail_out));
    if (status == Z_STREAM_END) break;
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && stream.avail_in == 0) {
      result = Fail(DovraneSlipStatus::kInflateFailed,
                    "the deflated payload is cut short: its stream does not end");
    } else if (status == Z_MEM_ERROR) {
      result = Fail(DovraneSlipStatus::kInflateFailed,
                    "the deflated payload cannot be inflated: out of memory");
    } else {
      result = Fail(DovraneSlipStatus::kInflateFailed,
                    std::string("the deflated payload does not inflate: ") +
                        (stream.msg ? stream.msg : "invalid deflate data"));
    }
    break;
  }
  if (result.ok() && payload.size() > limit) {
    result = Fail(DovraneSlipStatus::kInflateTooLarge,
                  "the deflated payload inflates to more than " +
                      std::to_string(limit) + " bytes; refused");
  }
  if (result.ok() && stream.avail_in != 0) {
    result = Fail(DovraneSlipStatus::kTrailingData,
                  std::to_string(stream.avail_in) +
                      " bytes follow the end of the deflated payload");
  }
  inflateEnd(&stream);
  if (!result.ok()) payload.clear();
  return result;
}

}  // namespace

DovraneSlipResult DovraneCheckRawForm(const std::uint8_t* bytes, std::size_t length,
                                      DovraneSlipForm& form) {
  if (!bytes || length < kPrefixLength) {
    return Fail(DovraneSlipStatus::kTruncated,
                "the slip holds " + std::to_string(length) +
                    " bytes, too few for the 5-byte prefix of a pointer");
  }
  if (bytes[0] != kRawTag) {
    return Fail(DovraneSlipStatus::kUnknownFormat,
                "unknown pointer format " + std::to_string(bytes[0]) + " (a raw form has 11)");
  }
  const std::uint32_t declared = ReadBigEndian32(bytes + 1);
  if (declared != length - kPrefixLength) {
    return Fail(DovraneSlipStatus::kLengthMismatch,
                "the slip says its payload is " + std::to_string(declared) +
                    " bytes long but it holds " + std::to_string(length - kPrefixLength));
  }

  FormCursor cursor(bytes + kPrefixLength, length - kPrefixLength);
  const auto cut = [](const std::string& field) {
    return Fail(DovraneSlipStatus::kTruncated, "the pointer data ends inside its " + field);
  };
  std::uint8_t version = 0;
  std::uint8_t typeLength = 0;
  if (!cursor.Read(version) || !cursor.Read(typeLength)) return cut("header");
  if (version != 1) {
    return Fail(DovraneSlipStatus::kMalformed,
                "the pointer has version " + std::to_string(version) + " (this program reads 1)");
  }
  if (typeLength == 0) return Fail(DovraneSlipStatus::kMalformed, "the pointer names no type");
  const std::uint8_t* type = nullptr;
  if (!cursor.Take(typeLength, &type)) return cut("type");
  if (type[0] == 0) return Fail(DovraneSlipStatus::kMalformed, "the pointer names no type");
  std::uint16_t locationLength = 0;
  if (!cursor.Read(locationLength)) return cut("location length");
  if (locationLength == 0) {
    return Fail(DovraneSlipStatus::kMalformed, "the pointer names no location");
  }
  const std::uint8_t* location = nullptr;
  if (!cursor.Take(locationLength, &location)) return cut("location");
  // Texts end at their first zero byte: one that starts with it is empty.
  if (location[0] == 0) return Fail(DovraneSlipStatus::kMalformed, "the pointer names no location");
  std::uint16_t headerLength = 0;
  if (!cursor.Read(headerLength)) return cut("header-data length");
  if (!cursor.Skip(headerLength)) return cut("header data");
  std::uint16_t entryCount = 0;
  if (!cursor.Read(entryCount)) return cut("entry count");

  // Where the first entry's extra data lies, which may carry the check.
  std::size_t firstExtraAt = 0;
  std::size_t firstExtraLength = 0;
  for (std::uint32_t index = 1; index <= entryCount; ++index) {
    if (cursor.Left() == 0) {
      return Fail(DovraneSlipStatus::kEntryCountTooLarge,
                  "the slip lists " + std::to_string(entryCount) +
                      " entries but its data ends after " + std::to_string(index - 1));
    }
    const auto which = [index, entryCount] {
      return "entry " + std::to_string(index) + " of " + std::to_string(entryCount);
    };
    std::uint8_t entryVersion = 0;
    std::uint16_t nameLength = 0;
    if (!cursor.Read(entryVersion)) return cut(which());
    if (entryVersion != 1) {
      return Fail(DovraneSlipStatus::kMalformed,
                  which() + " has version " + std::to_string(entryVersion) + " (expected 1)");
    }
    // Name, size, count, two times and the extra-data length.
    std::uint8_t extraLength = 0;
    if (!cursor.Read(nameLength) || !cursor.Skip(nameLength) || !cursor.Skip(4 + 4 + 8 + 8) ||
        !cursor.Read(extraLength)) {
      return Fail(DovraneSlipStatus::kTruncated, which() + " is cut short");
    }
    if (index == 1) {
      firstExtraAt = length - cursor.Left();
      firstExtraLength = extraLength;
    }
    if (!cursor.Skip(extraLength)) {
      return Fail(DovraneSlipStatus::kTruncated, which() + " is cut short");
    }
  }
  if (cursor.Left() != 0) {
    return Fail(DovraneSlipStatus::kTrailingData,
                std::to_string(cursor.Left()) + " bytes follow the last entry of the slip");
  }
  // Checked after the walk, which costs no more than the bounded payload,
  // so that a count the data cannot hold is named as such.
  if (entryCount > kDovraneSlipMaxEntries) {
    return Fail(DovraneSlipStatus::kTooManyEntries,
                "the slip lists " + std::to_string(entryCount) + " entries; this program reads " +
                    "slips of at most " + std::to_string(kDovraneSlipMaxEntries));
  }
  form.check = DovraneSlipCheck::kNone;
  if (entryCount > 0) {
    std::size_t valueOffset = 0;
    const amPointerChecksumFound found =
        amFindPointerChecksum(bytes + firstExtraAt, firstExtraLength, valueOffset);
    if (found == amPointerChecksumFound::kDamaged) form.check = DovraneSlipCheck::kUnreadable;
    if (found == amPointerChecksumFound::kFound) {
      const std::size_t at = firstExtraAt + valueOffset;
      amPointerChecksum computed{};
      if (!amComputePointerChecksum(bytes + kPrefixLength, length - kPrefixLength,
                                    at - kPrefixLength, computed)) {
        return Fail(DovraneSlipStatus::kLoadFailed, "the slip's check cannot be computed",
                    NS_ERROR_FAILURE);
      }
      if (!std::equal(computed.begin(), computed.end(), bytes + at)) {
        return Fail(DovraneSlipStatus::kCheckMismatch,
                    "what it says does not match the check it carries");
      }
      form.check = DovraneSlipCheck::kHolds;
    }
  }
  form.type = FormText(type, typeLength);
  form.entryCount = entryCount;
  return {};
}

namespace {

// The value of a body symbol (upper case), or -1.
int SymbolValue(char c) {
  const std::size_t at = kSlipAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Statuses that no sender's slip has: the text was changed on its way.
bool IsDamage(DovraneSlipStatus status) {
  switch (status) {
    case DovraneSlipStatus::kTruncated:
    case DovraneSlipStatus::kLengthMismatch:
    case DovraneSlipStatus::kUnknownFormat:
    case DovraneSlipStatus::kInflateFailed:
    case DovraneSlipStatus::kMalformed:
    case DovraneSlipStatus::kEntryCountTooLarge:
    case DovraneSlipStatus::kTrailingData:
    case DovraneSlipStatus::kCheckMismatch:
      return true;
    default:
      return false;
  }
}

DovraneSlipResult Damaged(DovraneSlipResult result) {
  result.message = std::string(kDamaged) + ": " + result.message;
  return result;
}

// The decoded bytes (prefix and raw or deflated payload) to a checked raw
// form; a deflated payload inflates to at most `limit` bytes.
DovraneSlipResult DecodeBytes(std::vector<std::uint8_t> bytes, DovraneSlipForm& form,
                              std::size_t limit) {
  form = DovraneSlipForm{};
  if (bytes.size() < kPrefixLength) {
    return Fail(DovraneSlipStatus::kTruncated,
                "the slip holds " + std::to_string(bytes.size()) +
                    " bytes, too few for the 5-byte prefix of a pointer");
  }
  const std::uint8_t tag = bytes[0];
  const std::uint32_t declared = ReadBigEndian32(bytes.data() + 1);
  const std::size_t held = bytes.size() - kPrefixLength;
  if (tag != kRawTag && tag != kDeflatedTag) {
    return Fail(DovraneSlipStatus::kUnknownFormat,
                "unknown pointer format " + std::to_string(tag) +
                    " (11 is the raw form, 8 the deflated one)");
  }
  if (declared != held) {
    return Fail(DovraneSlipStatus::kLengthMismatch,
                "the slip says its payload is " + std::to_string(declared) +
                    " bytes long but it holds " + std::to_string(held));
  }
  std::vector<std::uint8_t> raw;
  if (tag == kRawTag) {
    raw = std::move(bytes);
  } else {
    std::vector<std::uint8_t> payload;
    DovraneSlipResult inflated = Inflate(bytes.data() + kPrefixLength, held, payload, limit);
    if (!inflated.ok()) return inflated;
    // The pointer reads raw forms only: give the payload the prefix of one.
    raw.reserve(kPrefixLength + payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    raw = {kRawTag, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    raw.insert(raw.end(), payload.begin(), payload.end());
  }
  DovraneSlipResult checked = DovraneCheckRawForm(raw.data(), raw.size(), form);
  if (!checked.ok()) {
    form = DovraneSlipForm{};
    return checked;
  }
  form.raw = std::move(raw);
  form.wasDeflated = tag == kDeflatedTag;
  return {};
}

// The bytes of a body's symbols; the count must end on a whole byte.
std::vector<std::uint8_t> SymbolBytes(const std::string& symbols) {
  const std::size_t byteCount = symbols.size() * 5 / 8;
  std::vector<std::uint8_t> bytes(byteCount + 2);
  PL_Base32Decode(symbols.data(), static_cast<PRUint32>(symbols.size()), bytes.data());
  bytes.resize(byteCount);
  return bytes;
}

// Puts `value` as the symbol at `index` into the decoded bytes (bits past
// the last byte are the encoding's padding and go nowhere).
void PutSymbol(std::vector<std::uint8_t>& bytes, std::size_t index, int value) {
  for (std::size_t bit = 0; bit < 5; ++bit) {
    const std::size_t at = index * 5 + bit;
    if (at / 8 >= bytes.size()) return;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
    if ((value >> (4 - bit)) & 1) {
      bytes[at / 8] = static_cast<std::uint8_t>(bytes[at / 8] | mask);
    } else {
      bytes[at / 8] = static_cast<std::uint8_t>(bytes[at / 8] & ~mask);
    }
  }
}

// The one symbol that makes the slip's check hold, if there is exactly one.
struct Mend {
  std::size_t index = 0;  // of the symbol in the body
  int value = 0;          // what it must be
  DovraneSlipForm form;   // the slip so mended
};

enum class MendFound { kNone, kOne, kSeveral };

// Tries every symbol at each place of [first, last) of the body. Two
// symbols at one place may give the same pointer (bits that the encoding or
// the deflate stream leave unused); the lower one is what a sender writes
// there, zeros. Another pointer, or another place, makes it ambiguous.
MendFound FindMend(const std::string& symbols, std::size_t first, std::size_t last, Mend& mend) {
  const std::vector<std::uint8_t> bytes = SymbolBytes(symbols);
  std::vector<std::uint8_t> candidate;
  bool found = false;
  for (std::size_t index = first; index < last; ++index) {
    const int standing = SymbolValue(symbols[index]);
    for (int value = 0; value < static_cast<int>(kSlipAlphabet.size()); ++value) {
      // A place that held junk is tried with every symbol.
      if (value == standing && last - first > 1) continue;
      candidate = bytes;
      PutSymbol(candidate, index, value);
      DovraneSlipForm form;
      if (!DecodeBytes(candidate, form, kDovraneSlipMaxMendedPayload).ok() ||
          form.check != DovraneSlipCheck::kHolds) {
        continue;
      }
      if (!found) {
        mend.index = index;
        mend.value = value;
        mend.form = std::move(form);
        found = true;
      } else if (index != mend.index || form.raw != mend.form.raw) {
        return MendFound::kSeveral;
      }
    }
  }
  return found ? MendFound::kOne : MendFound::kNone;
}

// Where the body's symbol `index` stands in the text.
DovraneSlipGlyph GlyphOfSymbol(std::string_view text, const DovraneSlipMarkers& markers,
                               std::size_t index) {
  DovraneSlipTextCursor cursor(text, markers.begin.stop, markers.end.start,
                               markers.begin.stopLine, false);
  DovraneSlipGlyph glyph;
  for (std::size_t seen = 0; cursor.Next(glyph); ++seen) {
    if (seen == index) break;
  }
  return glyph;
}

DovraneSlipCorrection Correction(std::string_view text, const DovraneSlipMarkers& markers,
                                 const Mend& mend) {
  const DovraneSlipGlyph glyph = GlyphOfSymbol(text, markers, mend.index);
  DovraneSlipCorrection correction;
  correction.line = glyph.line;
  correction.column = DovraneSlipColumn(text, glyph.offset);
  correction.found = glyph.length == 1 ? Shown(glyph.c) : ShownText(text.substr(glyph.offset, glyph.length));
  correction.expected = kSlipAlphabet[static_cast<std::size_t>(mend.value)];
  correction.message = std::string(kDamaged) + ": on line " + std::to_string(correction.line) +
                       ", column " + std::to_string(correction.column) + ", " + correction.found +
                       " should be '" + correction.expected +
                       "'; it is read with that corrected";
  return correction;
}

}  // namespace

DovraneSlipResult DovraneDecodeSlip(std::string_view text, DovraneSlipForm& form) {
  form = DovraneSlipForm{};
  // Mail programs and editors put a byte-order mark in front of the text.
  if (text.starts_with(kUTF8ByteOrderMark)) text.remove_prefix(kUTF8ByteOrderMark.size());
  if (text.size() > kDovraneSlipMaxText) {
    return Fail(DovraneSlipStatus::kTooLarge, "the text is longer than " +
                                                  std::to_string(kDovraneSlipMaxText) +
                                                  " bytes; no pickup slip is that long");
  }

  const DovraneSlipMarkers markers = DovraneFindSlipMarkers(text);
  // A few of them: a text of nothing but markers must still get one short line.
  const auto numbers = [](const std::size_t* lines, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count && i < kListedMarkers; ++i) {
      list += (i ? ", " : "") + std::to_string(lines[i]);
    }
    if (count > kListedMarkers) list += " and " + std::to_string(count - kListedMarkers) + " more";
    return list;
  };
  if (markers.beginCount == 0) {
    return Fail(DovraneSlipStatus::kNoBeginMarker,
                std::string("not a pickup slip: no \"") + kPickupSlipBegin + "\" line");
  }
  if (markers.beginCount > 1) {
    return Fail(DovraneSlipStatus::kDoubledMarker,
                "the begin marker stands on lines " +
                    numbers(markers.beginLines, markers.beginCount) + "; give one slip at a time");
  }
  if (markers.endCount == 0) {
    return Fail(DovraneSlipStatus::kNoEndMarker,
                std::string("the slip is cut short: no \"") + kPickupSlipEnd + "\" line");
  }
  if (markers.endCount > 1) {
    return Fail(DovraneSlipStatus::kDoubledMarker,
                "the end marker stands on lines " + numbers(markers.endLines, markers.endCount) +
                    "; give one slip at a time");
  }
  if (markers.end.start < markers.begin.stop) {
    return Fail(DovraneSlipStatus::kMarkersOutOfOrder,
                "the end marker (line " + std::to_string(markers.end.line) +
                    ") comes before the begin marker (line " + std::to_string(markers.begin.line) +
                    ")");
  }

  // The body in capitals; a character no slip holds keeps its place as 'A'
  // (value 0), so that the places of the symbols after it stay right.
  std::string symbols;
  std::size_t junkCount = 0;
  std::size_t junkIndex = 0;
  DovraneSlipGlyph junk;
  {
    DovraneSlipTextCursor cursor(text, markers.begin.stop, markers.end.start,
                                 markers.begin.stopLine, false);
    DovraneSlipGlyph glyph;
    while (cursor.Next(glyph)) {
      if (glyph.length == 1 && IsSlipSymbol(glyph.c)) {
        symbols += static_cast<char>(std::toupper(static_cast<unsigned char>(glyph.c)));
        continue;
      }
      if (junkCount++ == 0) {
        junk = glyph;
        junkIndex = symbols.size();
      }
      symbols += 'A';
    }
  }
  const auto junkFailure = [&junk] {
    return Fail(DovraneSlipStatus::kJunk,
                "line " + std::to_string(junk.line) + ": " + Shown(junk.c) +
                    " is not a slip character");
  };
  if (symbols.empty()) {
    return Fail(DovraneSlipStatus::kEmptyBody, "the slip has nothing between its markers");
  }
  // Each byte is 8/5 symbols; only some symbol counts end on a whole byte.
  // No symbol put right mends a count.
  const std::size_t byteCount = symbols.size() * 5 / 8;
  if ((byteCount * 8 + 4) / 5 != symbols.size()) {
    if (junkCount > 0) return junkFailure();
    return Damaged(Fail(DovraneSlipStatus::kTruncated,
                        "the slip's text stops short: " + std::to_string(symbols.size()) +
                            " symbols cannot end a slip (a line is missing or cut)"));
  }
  const bool searchable = symbols.size() <= kDovraneSlipMaxMendedSymbols;
  Mend mend;
  if (junkCount > 0) {
    // One character that no slip holds, where one symbol may belong.
    if (junkCount == 1 && searchable &&
        FindMend(symbols, junkIndex, junkIndex + 1, mend) == MendFound::kOne) {
      form = std::move(mend.form);
      DovraneSlipResult mended;
      mended.correction = Correction(text, markers, mend);
      return mended;
    }
    return junkFailure();
  }

  DovraneSlipResult decoded = DecodeBytes(SymbolBytes(symbols), form, kDovraneSlipMaxPayload);
  // A slip of an older sender has no check. One whose first entry starts
  // with what a changed character makes of a check (its length under
  // another tag, its tag with another length) is searched like a damaged
  // one.
  if (decoded.ok() && form.check != DovraneSlipCheck::kUnreadable) return decoded;
  if (!decoded.ok() && !IsDamage(decoded.status)) return decoded;
  if (searchable && FindMend(symbols, 0, symbols.size(), mend) == MendFound::kOne) {
    DovraneSlipResult mended;
    mended.correction = Correction(text, markers, mend);
    form = std::move(mend.form);
    return mended;
  }
  form = DovraneSlipForm{};
  // No sender of this program writes such a first entry without its check:
  // a changed character took the check's tag, and another one changed what
  // the check would have told.
  if (decoded.ok()) {
    decoded = Fail(DovraneSlipStatus::kCheckMismatch,
                   "its first entry carries a record this program does not know where its check "
                   "belongs");
  }
  if (decoded.status == DovraneSlipStatus::kCheckMismatch) {
    decoded.message += searchable ? ", and no one wrong character accounts for it; ask its sender "
                                    "for the slip again"
                                  : "; ask its sender for the slip again";
  }
  return Damaged(std::move(decoded));
}

DovraneSlipResult DovraneLoadSlipForm(const DovraneSlipForm& form, amIMetaInfoPointer** pointer) {
  if (!pointer) return Fail(DovraneSlipStatus::kLoadFailed, "no place for the pointer",
                            NS_ERROR_NULL_POINTER);
  *pointer = nullptr;
  if (form.raw.size() > std::numeric_limits<PRUint32>::max()) {
    return Fail(DovraneSlipStatus::kTooLarge, "the pointer is too large");
  }

  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
  if (!categories) {
    return Fail(DovraneSlipStatus::kLoadFailed, "the runtime has no category manager", rv);
  }
  const std::string entry = kPointerTypeEntryPrefix + form.type;
  char* contractID = nullptr;
  rv = categories->GetCategoryEntry(kPointerCategory, entry.c_str(), &contractID);
  const std::string contract = NS_SUCCEEDED(rv) && contractID ? contractID : "";
  NS_Free(contractID);
  if (contract.empty()) {
    return Fail(DovraneSlipStatus::kUnknownType,
                "no pointer class reads slips of type \"" + ShownText(form.type) +
                    "\" (is libamappcore.so installed?)",
                NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_REGISTERED);
  }

  nsCOMPtr<amIByteStreamBuffer> buffer =
      do_CreateInstance(AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH), &rv);
  if (!buffer) {
    return Fail(DovraneSlipStatus::kLoadFailed,
                std::string("the byte-stream buffer is not available: ") + NS_ErrorName(rv), rv);
  }
  rv = buffer->WriteBytes(form.raw.data(), static_cast<PRUint32>(form.raw.size()));
  if (NS_FAILED(rv)) {
    return Fail(DovraneSlipStatus::kLoadFailed,
                std::string("the pointer data cannot be held: ") + NS_ErrorName(rv), rv);
  }
  nsCOMPtr<amIMetaInfoPointer> loaded = do_CreateInstance(contract.c_str(), &rv);
  if (!loaded) {
    return Fail(DovraneSlipStatus::kLoadFailed,
                "the pointer class " + contract + " is not available: " + NS_ErrorName(rv),
                NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
  }
  rv = loaded->Load(buffer);
  if (NS_FAILED(rv)) {
    return Fail(DovraneSlipStatus::kLoadFailed,
                std::string("the pointer refused the slip's data: ") + NS_ErrorName(rv), rv);
  }
  PRUint32 count = 0;
  if (NS_FAILED(loaded->GetEntryCount(&count)) || count != form.entryCount) {
    return Fail(DovraneSlipStatus::kLoadFailed,
                "the pointer read " + std::to_string(count) + " entries of the slip's " +
                    std::to_string(form.entryCount),
                NS_ERROR_FAILURE);
  }
  loaded.forget(pointer);
  return {};
}

DovraneSlipResult DovraneReadSlip(std::string_view text, amIMetaInfoPointer** pointer) {
  if (pointer) *pointer = nullptr;
  DovraneSlipForm form;
  DovraneSlipResult decoded = DovraneDecodeSlip(text, form);
  if (!decoded.ok()) return decoded;
  DovraneSlipResult loaded = DovraneLoadSlipForm(form, pointer);
  if (loaded.ok()) loaded.correction = std::move(decoded.correction);
  return loaded;
}

PRTime DovraneSlipExpiry(amIMetaInfoPointer* pointer) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (!pointer || NS_FAILED(pointer->GetEntries(getter_AddRefs(entries))) || !entries) return 0;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
    PRTime expires = 0;
    if (entry && NS_SUCCEEDED(entry->GetExpires(&expires))) return expires;
  }
  return 0;
}
