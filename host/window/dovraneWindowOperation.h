#ifndef DOVRANE_WINDOW_OPERATION_H
#define DOVRANE_WINDOW_OPERATION_H

#include <string>

#include "host/commands/dovraneOperation.h"

// {"op": "window", "args": {"name": "...", "features": "..."}}: the URL that
// opens the main window of the profile's `dovrane serve`, with this run's
// token: {"url", "port", "title", "width", "height"}. The window's name
// becomes the page's title (a target name such as "_blank" names no
// title: the page keeps its own), the features' width= and height= its
// size. Only the daemon serves the window; anywhere else this is an error.
extern const DovraneOperationType kDovraneWindowOperation;

// The size a window's features ask for ("...,width=800,height=600,...");
// the defaults for what they leave out.
struct DovraneWindowSize {
  int width = 1024;
  int height = 768;
};
DovraneWindowSize DovraneWindowSizeOf(const std::string& features);

#endif
