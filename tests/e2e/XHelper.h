// What the small X tools of the end-to-end tests share: opening the display with a clear error, reading a window
// id the way xdotool prints it, and turning X protocol errors into a message and exit status 1 instead of
// Xlib's default abort.
#pragma once

#include <X11/Xlib.h>

namespace xhelper {

// The display named by $DISPLAY; exits with status 1 and a message when it cannot be opened.
Display *openDisplay(const char *program);

// A window id in decimal (as xdotool prints it) or 0x-hex; exits with status 2 on anything else.
Window parseWindow(const char *program, const char *text);

// From now on an X protocol error (a window that has gone, ...) prints `program: …` and exits with status 1.
void exitOnXError(const char *program);

} // namespace xhelper
