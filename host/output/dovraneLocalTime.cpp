/*
 * Shows times in the local zone and reads the UTC text of a JSON time back into microseconds, with
 * 0 or an empty string standing for no usable time.
 */
#include "host/output/dovraneLocalTime.h"

#include <cstdio>
#include <ctime>

std::string DovraneLocalTime(PRTime time, bool iso) {
  // Whole seconds, rounded down also before 1970.
  PRTime seconds = time / PR_USEC_PER_SEC;
  if (time % PR_USEC_PER_SEC < 0) --seconds;
  const auto asTimeT = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&asTimeT, &local)) return {};
  char text[64];
  if (std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M:%S %z",
                    &local) == 0) {
    return {};
  }
  std::string shown = text;
  // ISO 8601 writes the offset as +01:00.
  if (iso && shown.size() >= 5) shown.insert(shown.size() - 2, ":");
  return shown;
}

PRTime DovraneJsonTimeValue(const DovraneJson& time) {
  if (!time.is_string()) return 0;
  const std::string text = time.get<std::string>();
  std::tm utc{};
  char zone = 0;
  int used = 0;
  // 2026-03-01T14:05:09Z fills exactly 20 characters. %n is not counted among the seven
  // conversions; `used` shows that they took up the whole text.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone, &used) != 7 ||
      zone != 'Z' || used != 20) {
    return 0;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would take them as local time and shift the result by
  // the zone's offset.
  const std::time_t seconds = ::timegm(&utc);
  return static_cast<PRTime>(seconds) * PR_USEC_PER_SEC;
}

std::string DovraneLocalTimeOf(const DovraneJson& time) {
  const PRTime value = DovraneJsonTimeValue(time);
  return value == 0 ? std::string() : DovraneLocalTime(value, false);
}
