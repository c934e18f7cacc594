#pragma once

// Whether the X display that $DISPLAY names can be opened (the connection is
// closed again at once). Kept apart from the framework's headers, with
// which Xlib's macros clash.
bool CanOpenDisplay();
