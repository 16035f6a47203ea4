/*
 * Turns the text of a Range header and a file size into a start and a length that can be read
 * without further checks. Malformed text falls back to the whole file before the size is looked
 * at, so "5-2" is ignored even for an empty file.
 */
#include "siblings/servant/amByteRange.h"

#include <limits>
#include <optional>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number without sign; nothing for junk or overflow.
std::optional<std::int64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, so value never overflows: after 922337203685477580 a digit 7 still
    // fits the 64-bit maximum, and an 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

amByteRange amParseByteRange(std::string_view header, std::int64_t size) {
  amByteRange whole;
  header = Trim(header);
  if (!StartsWithNoCase(header, "bytes")) return whole;
  std::string_view spec = Trim(header.substr(5));
  if (spec.empty() || spec.front() != '=') return whole;
  spec = Trim(spec.substr(1));
  if (spec.find(',') != std::string_view::npos) return whole;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view firstText = Trim(spec.substr(0, dash));
  std::string_view lastText = Trim(spec.substr(dash + 1));

  amByteRange unsatisfiable;
  unsatisfiable.mKind = amByteRange::kUnsatisfiable;
  amByteRange part;
  part.mKind = amByteRange::kPart;
  if (firstText.empty()) {
    std::optional<std::int64_t> suffix = Number(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // Of 1000 bytes, "-300" gives start 700 and length 300; "-2000" is cut to all 1000 bytes from
    // 0.
    part.mLength = *suffix < size ? *suffix : size;
    part.mStart = size - part.mLength;
    return part;
  }
  std::optional<std::int64_t> first = Number(firstText);
  if (!first) return whole;
  std::int64_t last = size - 1;
  if (!lastText.empty()) {
    std::optional<std::int64_t> given = Number(lastText);
    if (!given || *given < *first) return whole;
    if (*given < last) last = *given;
  }
  // Must come before the length is computed, since last may lie below first here. Of 1000 bytes,
  // "500-1999" passes with last cut to 999, so the length is 500.
  if (*first >= size) return unsatisfiable;
  part.mStart = *first;
  part.mLength = last - *first + 1;
  return part;
}
