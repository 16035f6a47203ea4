/*
 * Converts between microsecond timestamps counted from the start of 1970 UTC and XML Schema
 * date-time text, and reads 32-bit integers from text. Writing splits the timestamp into a day
 * number and a second of that day, then turns the day number into a calendar date; parsing checks
 * each field and runs the same path backwards. Internally year 0 is the year before year 1, and
 * only the two date-time functions shift to and from the written form. Both parsers trim blanks,
 * insist on consuming the remaining text, and leave the output untouched on failure.
 */
#include "platform/rdf/internal/nsRDFXSD.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the previous year and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
  // and yoe 399, never a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01, era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so far, leaving plain 365-day years. The last term matters only for
  // doe 146096, the leap day that ends an era, which would otherwise come out as year 400 instead
  // of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be known to be 1 to 12, as it indexes the table unchecked.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Exactly `count` digits at `pos`.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, unsigned* value) {
  if (pos + count > text.size()) return false;
  unsigned result = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char ch = text[pos + i];
    if (ch < '0' || ch > '9') return false;
    result = result * 10 + static_cast<unsigned>(ch - '0');
  }
  *value = result;
  return true;
}

std::string_view Trim(std::string_view text) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

void RDF_AppendDateTime(PRTime value, std::string* out) {
  std::int64_t seconds = value / kMicrosPerSecond;
  std::int64_t micros = value % kMicrosPerSecond;
  // Rounds down instead of toward zero, so times before 1970 keep a positive fraction: -1 becomes
  // second -1 with 999999 microseconds, printed as 1969-12-31T23:59:59.999999Z.
  if (micros < 0) {
    micros += kMicrosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t secondOfDay = seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  // XML Schema 1.0 has no year 0: year 0 is written "-0001" and so on.
  bool negative = year <= 0;
  std::int64_t shownYear = negative ? 1 - year : year;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02u:%02u:%02u.%06uZ",
                             negative ? "-" : "", static_cast<long long>(shownYear), month, day,
                             static_cast<unsigned>(secondOfDay / 3600),
                             static_cast<unsigned>(secondOfDay / 60 % 60),
                             static_cast<unsigned>(secondOfDay % 60),
                             static_cast<unsigned>(micros));
  out->append(buffer, static_cast<std::size_t>(length));
}

bool RDF_ParseDateTime(std::string_view text, PRTime* value) {
  text = Trim(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && text[pos] == '-') {
    negative = true;
    ++pos;
  }
  std::size_t yearStart = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  std::size_t yearDigits = pos - yearStart;
  // Six digits at most also means that the unchecked from_chars below cannot overflow.
  if (yearDigits < 4 || yearDigits > 6) return false;
  if (yearDigits > 4 && text[yearStart] == '0') return false;
  std::int64_t year = 0;
  std::from_chars(text.data() + yearStart, text.data() + pos, year);
  if (year == 0) return false;  // no year 0 in XML Schema 1.0
  // Undoes the writer's shift, "-0001" becoming 0. It must come before the day check, which needs
  // this numbering to find leap years.
  if (negative) year = 1 - year;

  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!(pos < text.size() && text[pos] == '-' && Digits(text, pos + 1, 2, &month))) return false;
  pos += 3;
  if (!(pos < text.size() && text[pos] == '-' && Digits(text, pos + 1, 2, &day))) return false;
  pos += 3;
  if (!(pos < text.size() && text[pos] == 'T' && Digits(text, pos + 1, 2, &hour))) return false;
  pos += 3;
  if (!(pos < text.size() && text[pos] == ':' && Digits(text, pos + 1, 2, &minute))) return false;
  pos += 3;
  if (!(pos < text.size() && text[pos] == ':' && Digits(text, pos + 1, 2, &second))) return false;
  pos += 3;
  // The month is tested before DaysInMonth uses it; the order of these conditions matters.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    std::int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the sixth are accepted but dropped, not rounded: ".5" gives 500000 and
      // ".1234567" gives 123456.
      if (digits < 6) {
        micros += (text[pos] - '0') * scale;
        scale /= 10;
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
  }
  // Text without a zone is read as UTC.
  std::int64_t offsetMinutes = 0;
  if (pos < text.size()) {
    if (text[pos] == 'Z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      unsigned zoneHours = 0, zoneMinutes = 0;
      if (!Digits(text, pos + 1, 2, &zoneHours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
          !Digits(text, pos + 4, 2, &zoneMinutes) || zoneHours > 14 || zoneMinutes > 59) {
        return false;
      }
      // The offset is how far local time is ahead of UTC, so it is subtracted later:
      // 12:00:00+02:00 is 10:00:00Z.
      offsetMinutes = (text[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(zoneHours * 60 + zoneMinutes);
      pos += 6;
    } else {
      return false;
    }
  }
  if (pos != text.size()) return false;

  std::int64_t days = DaysFromCivil(year, month, day);
  // 6 digits of years keep this far inside 64 bits of microseconds.
  std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second -
                         offsetMinutes * 60;
  *value = seconds * kMicrosPerSecond + micros;
  return true;
}

bool RDF_ParseInt32(std::string_view text, std::int32_t* value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::int32_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // A number out of range sets ec, and trailing characters leave end short of the text's end, so
  // "12a" fails instead of giving 12.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}
