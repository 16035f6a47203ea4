#ifndef DOVRANE_WINDOW_TEXTS_H
#define DOVRANE_WINDOW_TEXTS_H

#include <string>

#include "host/output/dovraneJson.h"

// The page's texts, from the locale files beside the program
// (locale/<tag>/window.properties) through the string-bundle service, so
// that the window speaks the locale the program chose for its status texts,
// with the same fallbacks. The keys are those of the en-US file.
struct DovraneWindowTexts {
  DovraneJson texts = DovraneJson::object();  // key to text
  std::string lang = "en";                    // the language tag of the texts
};

// Main thread, in a booted session.
DovraneWindowTexts DovraneLoadWindowTexts(const std::string& programDir);

inline constexpr const char* kDovraneWindowBundle = "chrome://dovrane/locale/window.properties";

#endif
