#include "tests/app/XDisplaySetup.h"

#include <X11/Xlib.h>

#include <initializer_list>

namespace apptest
{
namespace
{
// As an application's: an X error (a hosted editor's window that is already
// gone, for example) is not fatal.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

bool PrepareXDisplayForWindows()
{
    static Display* display = nullptr;
    if (display != nullptr)
        return true;
    XInitThreads();
    XSetErrorHandler(IgnoreXError);
    display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                              "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE", "_NET_WM_NAME", "UTF8_STRING",
                              "_NET_WM_WINDOW_TYPE_DIALOG", "_MOTIF_WM_HINTS" })
        XInternAtom(display, name, False);
    XSync(display, False);
    return true;
}
} // namespace apptest
