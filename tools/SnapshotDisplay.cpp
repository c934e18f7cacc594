#include "tools/SnapshotDisplay.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace snapshot
{
namespace
{
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

bool Exists(const std::string& path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

// The process number the X lock file of display `number` holds; 0 when
// there is none (yet).
pid_t LockHolder(int number)
{
    const int file = ::open(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[16] = { 0 };
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    return length > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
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
    // A display that looked free may be taken by another server started at
    // the same moment: ours then ends at once, and the next one is tried.
    // Ours serves once its display's lock holds its number and its socket is
    // there.
    int number = 2600 + static_cast<int>(::getpid() % 1000);
    for (int tries = 0;; ++tries, ++number)
    {
        while (Exists("/tmp/.X11-unix/X" + std::to_string(number)) || Exists("/tmp/.X" + std::to_string(number) + "-lock"))
            ++number;
        const std::string display = std::string(":").append(std::to_string(number));
        const char* args[] = { xvfb.c_str(), display.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                               "2560x1600x24", nullptr };
        // The server ends with this process, however it ends (its work done,
        // a failure, a signal, a kill): the kernel sends it SIGTERM as the
        // thread that started it goes, the main thread, which lives as long
        // as the process. The child makes only calls that are safe after a
        // fork.
        const pid_t parent = ::getpid();
        const pid_t server = ::fork();
        if (server == 0)
        {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0
                || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
                ::_exit(127);
            ::execve(xvfb.c_str(), const_cast<char* const*>(args), environ);
            ::_exit(127);
        }
        if (server < 0)
        {
            error = "Xvfb did not start";
            return false;
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        bool ended = false;
        bool serves = false;
        for (int i = 0; i < 1000 && !ended && !serves; ++i)
        {
            serves = LockHolder(number) == server && Exists(socket);
            ended = !serves && ::waitpid(server, nullptr, WNOHANG) == server;
            if (!serves && !ended)
                ::usleep(10000);
        }
        if (serves)
        {
            ::setenv("DISPLAY", display.c_str(), 1);
            return true;
        }
        if (!ended || tries == 20)
        {
            error = "Xvfb did not open " + display;
            return false;
        }
    }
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
