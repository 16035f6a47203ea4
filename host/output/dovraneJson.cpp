#include "host/output/dovraneJson.h"

#include <ctime>

#include "platform/xpcom/nsStringTypes.h"

std::string DovraneDump(const DovraneJson& document) {
  return document.dump(-1, ' ', false, DovraneJson::error_handler_t::replace);
}

DovraneJson DovraneJsonTime(PRTime time) {
  if (time == 0) return nullptr;
  // Whole seconds, rounded down also before 1970.
  PRTime seconds = time / PR_USEC_PER_SEC;
  if (time % PR_USEC_PER_SEC < 0) --seconds;
  const auto asTimeT = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (!gmtime_r(&asTimeT, &utc)) return nullptr;
  char text[64];
  if (utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999 ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    return nullptr;
  }
  return std::string(text);
}

DovraneJson DovraneJsonText(std::u16string_view text) {
  return std::string(NS_ConvertUTF16toUTF8(text));
}

namespace {

// Where the nesting of `text` first goes deeper than `limit` (outside
// strings), or npos. Only brackets count: a text that is not JSON at all is
// the parser's to judge.
std::size_t TooDeepAt(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return at;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool DovraneParse(std::string_view text, DovraneJson& document, std::string& error) {
  const std::size_t deep = TooDeepAt(text, kDovraneMaxJsonDepth);
  if (deep != std::string_view::npos) {
    error = "nested deeper than " + std::to_string(kDovraneMaxJsonDepth) + " levels (at byte " +
            std::to_string(deep) + ")";
    return false;
  }
  try {
    document = DovraneJson::parse(text.begin(), text.end());
    return true;
  } catch (const DovraneJson::parse_error& failure) {
    error = "not JSON (at byte " + std::to_string(failure.byte) + ")";
    return false;
  } catch (const DovraneJson::exception&) {
    // A number too large for any type the parser holds is not a
    // syntax error but an out_of_range of its own; escaping here, it
    // would end the daemon whose socket read the line.
    error = "a number in it is out of range";
    return false;
  }
}
