#pragma once

// The X display of tonewire-snapshot: when no display is set, an Xvfb of
// the tool's own (software OpenGL through Mesa), and the window manager's
// atoms made on a server that has none, so that the framework's windows open
// on it. No framework header here: Xlib's macros clash with it.

#include <string>

namespace snapshot
{
// Starts Xvfb on a free display number and sets DISPLAY to it; the server
// ends with the process, whatever ends it. Main thread. False when there
// is no Xvfb or it does not start.
bool StartPrivateServer(std::string& error);

// Xlib in thread mode, X errors not fatal, the display opened (and kept
// open) and the window manager's atoms made. False without a display.
bool PrepareDisplay();
} // namespace snapshot
