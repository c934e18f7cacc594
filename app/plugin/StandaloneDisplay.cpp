/*
 * Opens the display $DISPLAY names, closes it at once, and reports success.
 */
#include "app/plugin/StandaloneDisplay.h"

#include <X11/Xlib.h>

bool CanOpenDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}
