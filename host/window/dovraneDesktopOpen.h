#ifndef DOVRANE_DESKTOP_OPEN_H
#define DOVRANE_DESKTOP_OPEN_H

#include <string>

// Whether a desktop session is there to show a window ($DISPLAY or
// $WAYLAND_DISPLAY set and not empty).
bool DovraneHasDisplay();

// Hands a URL or a folder to the desktop's opener (xdg-open), in a session
// of its own so that it outlives this process and no signal of ours reaches
// it. Does not wait for the opener, which may stay as long as the browser
// does; false with the reason when it cannot be started or fails at once
// (within half a second).
bool DovraneDesktopOpen(const std::string& target, std::string* error);

#endif
