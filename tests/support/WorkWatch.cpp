#include "tests/support/WorkWatch.h"

#include "platform/ProcessTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
// Below this share of one core over the stall limit, work counts as none:
// a loop that only looks now and then uses less.
constexpr double kProgressShare = 0.02;
constexpr std::int64_t kCheckMs = 100;

// The fields of the stat file `path` that follow the name (" S 1 2 ...");
// empty when it cannot be read. The name, in parentheses, may hold
// anything: the fields follow the last one.
std::string StatAfterName(const std::string& path)
{
    char text[512];
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    const char* after = std::strrchr(text, ')');
    return after != nullptr ? std::string(after + 1) : std::string();
}

// The state letter of the thread whose stat file is `path` ('R' while it
// runs or waits for a processor); 0 when it cannot be read.
char ThreadState(const std::string& path)
{
    const std::string fields = StatAfterName(path);
    return fields.size() > 1 && fields[0] == ' ' ? fields[1] : 0;
}

// Whether a thread of process `pid` other than `except` is ready to run.
bool ThreadReady(const std::string& pid, long except)
{
    const std::string tasks = "/proc/" + pid + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return false;
    bool ready = false;
    while (const dirent* entry = readdir(folder))
    {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || std::atol(entry->d_name) == except)
            continue;
        if (ThreadState(tasks + "/" + entry->d_name + "/stat") == 'R')
        {
            ready = true;
            break;
        }
    }
    closedir(folder);
    return ready;
}

// The process group of process `pid`; 0 when it cannot be read.
int GroupOf(const char* pid)
{
    const std::string fields = StatAfterName(std::string("/proc/") + pid + "/stat");
    int group = 0;
    return std::sscanf(fields.c_str(), " %*c %*d %d", &group) == 1 ? group : 0;
}

std::int64_t ClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

WorkWatch::WorkWatch(std::vector<int> groups, bool thisProcess, WorkLimits limits)
    : groups(std::move(groups)), thisProcess(thisProcess), limits(limits)
{
    firstMs = anchorMs = ProcessorMs();
    anchorClockMs = lastClockMs = ClockMs();
}

std::int64_t WorkWatch::ProcessorMs() const
{
    std::int64_t used = 0;
    if (thisProcess)
    {
        timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        used += static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    for (const int group : groups)
    {
        const std::int64_t groupMs = group > 0 ? platform::ProcessGroupProcessorMs(group) : 0;
        // Unreadable: the time that passes stands for it.
        used += groupMs >= 0 ? groupMs : ClockMs();
    }
    return used;
}

bool WorkWatch::ReadyToRun() const
{
    // The thread that asks is running, of course: only the others count.
    if (thisProcess && ThreadReady(std::to_string(::getpid()), static_cast<long>(::syscall(SYS_gettid))))
        return true;
    if (groups.empty())
        return false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool ready = false;
    while (const dirent* entry = readdir(proc))
    {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const int group = GroupOf(entry->d_name);
        for (const int watched : groups)
            if (watched > 0 && group == watched && ThreadReady(entry->d_name, 0))
            {
                ready = true;
                break;
            }
        if (ready)
            break;
    }
    closedir(proc);
    return ready;
}

bool WorkWatch::Going()
{
    if (!why.empty())
        return false;
    const std::int64_t clock = ClockMs();
    if (clock - lastClockMs < kCheckMs)
        return true;
    lastClockMs = clock;
    const std::int64_t used = ProcessorMs();
    if (used - firstMs > static_cast<std::int64_t>(limits.processorSeconds * 1000.0))
    {
        why = "more than " + std::to_string(static_cast<int>(limits.processorSeconds)) + " s of processor time";
        return false;
    }
    // Work that would run if the machine gave it a processor is slow, not
    // stalled.
    if (used - anchorMs >= static_cast<std::int64_t>(kProgressShare * limits.stallSeconds * 1000.0) || ReadyToRun())
    {
        anchorMs = used;
        anchorClockMs = clock;
    }
    else if (clock - anchorClockMs >= static_cast<std::int64_t>(limits.stallSeconds * 1000.0))
    {
        why = "no progress for " + std::to_string(static_cast<int>(limits.stallSeconds)) + " s";
        return false;
    }
    return true;
}

std::string ReadProcFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(descriptor);
    return got == 0 ? text : std::string();
}

std::string WorkWatch::Why() const
{
    return why;
}

bool WaitUntil(const std::function<bool()>& done, WorkWatch watch, const std::function<void()>& step, int pollMs)
{
    while (!done())
    {
        if (!watch.Going())
            return done();
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
} // namespace testsupport
