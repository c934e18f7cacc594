#pragma once

// A test process that opens the framework's windows on a fresh X server
// without a window manager must first make the server know the window
// manager's atoms (the framework looks them up and dies on a BadAtom error
// otherwise) and switch Xlib to threads. This file and its source include
// no framework header: Xlib's macros clash with it.

namespace apptest
{
// Before the framework's first window: Xlib in thread mode, X errors not
// fatal (as in an application), the display of $DISPLAY opened (and kept
// open) and the atoms made. False without a display.
bool PrepareXDisplayForWindows();
} // namespace apptest
