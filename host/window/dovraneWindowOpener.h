#ifndef DOVRANE_WINDOW_OPENER_H
#define DOVRANE_WINDOW_OPENER_H

#include <iosfwd>
#include <string>

struct DovraneInvocation;

// `dovrane window` and the -dovrane flag: makes sure the profile's
// `dovrane serve` runs (starting it detached when none does, with the
// profile's settings; its output goes to <profile>/daemon/serve.log), asks
// it for the window's URL, and opens it with xdg-open where a display is
// (through <profile>/daemon/window.html, so that the token is in no
// program's arguments), else prints it. `name` and `features` are the window's (its title and
// size hints). Answers the exit status.
int DovraneOpenWindow(const DovraneInvocation& invocation, const std::string& name,
                      const std::string& features, std::ostream& out, std::ostream& errors);

// How long the opener waits for a `dovrane serve` it started to answer.
inline constexpr int kDovraneServeStartSeconds = 30;
// The log of a `dovrane serve` the window started, in the control folder.
inline constexpr const char* kDovraneServeLog = "serve.log";
// The page handed to the desktop's opener, in the control folder: it holds
// the token and sends the browser on to the window.
inline constexpr const char* kDovraneWindowLauncher = "window.html";

#endif
