/*
 * Builds the names of dated pickup folders and recognises, by form alone, those and package folder
 * names. RemoveParcelFolder deletes a folder only when one of the two checks accepts its name, so
 * stamp format and check must change together.
 */
#include "appcore/parcels/amParcelFolderNames.h"

namespace {

constexpr std::size_t kRandomLength = 16;  // 80 bits of Base32
constexpr std::string_view kStampEnd = "] - ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two digits at `at` as a number, or -1.
int TwoDigits(std::string_view text, std::size_t at) {
  // Nothing here checks the length: the caller ensures that `at` + 1 lies within the text.
  if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

std::string amDatedPickupFolderName(PRTime now, std::string_view base) {
  PRExplodedTime local{};
  PR_ExplodeTime(now, PR_LocalTimeParameters, &local);
  char stamp[32] = {};
  PR_FormatTimeUSEnglish(stamp, sizeof stamp, "%Y%m%d-%I%M%p", &local);
  std::string name = "[" + std::string(stamp) + std::string(kStampEnd);
  name.append(base);
  return name;
}

std::string amNumberedFolderName(std::string_view name, int number) {
  std::string numbered(name);
  if (number >= 2) numbered += " (" + std::to_string(number) + ")";
  return numbered;
}

bool amIsDatedPickupFolderName(std::string_view name) {
  // "[" YYYYMMDD "-" hh mm AM|PM, then "] - " and the name.
  constexpr std::size_t kStampLength = 1 + 8 + 1 + 4 + 2;
  // The name may be empty: a slip's archive named ".parc" has none.
  if (name.size() < kStampLength + kStampEnd.size() || name[0] != '[' || name[9] != '-') {
    return false;
  }
  for (std::size_t i = 1; i <= 8; ++i) {
    if (!IsDigit(name[i])) return false;
  }
  const int hour = TwoDigits(name, 10);
  const int minute = TwoDigits(name, 12);
  // A pair that is not two digits arrives as -1 and fails the lower bounds.
  if (hour < 1 || hour > 12 || minute < 0 || minute > 59) return false;
  const std::string_view marker = name.substr(14, 2);
  if (marker != "AM" && marker != "PM") return false;
  // The rest is not examined, so a numbered "[20240131-0905AM] - box (2)" passes too.
  return name.substr(kStampLength, kStampEnd.size()) == kStampEnd;
}

bool amIsPackageFolderName(std::string_view name) {
  // The 2 covers the dash and at least one character before it; counting from the end lets NAME
  // hold dashes itself.
  if (name.size() < kRandomLength + 2 || name[name.size() - kRandomLength - 1] != '-') {
    return false;
  }
  for (std::size_t i = name.size() - kRandomLength; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}
