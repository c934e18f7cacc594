#include "tools/SnapshotDisplay.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace snapshot
{
namespace
{
pid_t serverPid = -1;

void StopServer()
{
    if (serverPid > 0)
        ::kill(serverPid, SIGTERM);
}

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

bool Exists(const std::string& path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}
} // namespace

bool StartPrivateServer(std::string& error)
{
    std::string xvfb;
    for (const char* folder : { "/usr/bin", "/usr/local/bin", "/bin" })
        if (Exists(std::string(folder) + "/Xvfb"))
        {
            xvfb = std::string(folder) + "/Xvfb";
            break;
        }
    if (xvfb.empty())
    {
        error = "no display and no Xvfb (apt-get install xvfb)";
        return false;
    }
    int number = 2600 + static_cast<int>(::getpid() % 1000);
    while (Exists("/tmp/.X11-unix/X" + std::to_string(number)) || Exists("/tmp/.X" + std::to_string(number) + "-lock"))
        ++number;
    const std::string display = std::string(":").append(std::to_string(number));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* args[] = { xvfb.c_str(), display.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                           "2560x1600x24", nullptr };
    const int spawned = posix_spawn(&serverPid, xvfb.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        error = "Xvfb did not start";
        return false;
    }
    std::atexit(StopServer);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int i = 0; i < 1000 && !Exists(socket); ++i)
        ::usleep(10000);
    if (!Exists(socket))
    {
        error = "Xvfb did not open " + display;
        return false;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    return true;
}

bool PrepareDisplay()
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
} // namespace snapshot
