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

bool DovraneParse(std::string_view text, DovraneJson& document, std::string& error) {
  try {
    document = DovraneJson::parse(text.begin(), text.end());
    return true;
  } catch (const DovraneJson::parse_error& failure) {
    error = "not JSON (at byte " + std::to_string(failure.byte) + ")";
    return false;
  }
}
