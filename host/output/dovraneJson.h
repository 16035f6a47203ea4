#ifndef DOVRANE_JSON_H
#define DOVRANE_JSON_H

#include <prtime.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The JSON of the program: what `--json` prints and what the daemon's
// control socket carries. Objects keep their keys in the order they were
// written, so a document reads the same every time.
using DovraneJson = nlohmann::ordered_json;

// One document on one line, UTF-8; malformed UTF-8 in a text (a name from
// someone else's slip) becomes U+FFFD instead of failing the whole document.
std::string DovraneDump(const DovraneJson& document);

// A time as ISO 8601 in UTC, to the second ("2026-03-01T14:05:09Z"); null for
// 0 (no time) and for a time the calendar cannot hold.
DovraneJson DovraneJsonTime(PRTime time);

// A text from the components (UTF-16 or UTF-8) as a JSON string.
DovraneJson DovraneJsonText(std::u16string_view text);

// The deepest nesting of arrays and objects read. The program's own
// documents go a few levels deep; the parser's results are copied and
// destroyed by recursion, so a text nested ten thousand times deep (a
// control request from anyone who can reach the socket) would overflow the
// stack.
inline constexpr std::size_t kDovraneMaxJsonDepth = 64;

// Parses a document; false (with `error` saying where) for a text that is
// not one JSON document, one holding a number no type can hold, or one
// nested deeper than kDovraneMaxJsonDepth (found before the parser sees it).
// Never throws.
bool DovraneParse(std::string_view text, DovraneJson& document, std::string& error);

#endif
