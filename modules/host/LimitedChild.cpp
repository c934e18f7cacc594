#include "modules/host/LimitedChild.h"

#include "platform/ProcessTime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

extern char** environ;

namespace
{
constexpr int kProgressCheckMs = 100;
constexpr std::int64_t kGiB = std::int64_t { 1 } << 30;
// The most processor time that a GiB of new memory excuses: four times
// what touching it first costs on a busy machine (up to 14 s; 2.6 s when
// quiet), a small part of the cost of a process that spins.
constexpr std::int64_t kGrowthMsPerGiB = 64000;

// The process groups of the children that run now, for EndRunningChildren:
// a slot holds a group's number while its child is watched (0: free).
std::atomic<pid_t> running[kMaxRunningChildren];

// Holds `group` in a free slot while it lives (none when all are taken: the
// group then only goes by its own limits).
class RunningGroup
{
public:
    explicit RunningGroup(pid_t group)
    {
        for (auto& slot : running)
        {
            pid_t free = 0;
            if (slot.compare_exchange_strong(free, group))
            {
                held = &slot;
                return;
            }
        }
    }
    ~RunningGroup()
    {
        if (held != nullptr)
            held->store(0);
    }
    RunningGroup(const RunningGroup&) = delete;
    RunningGroup& operator=(const RunningGroup&) = delete;

private:
    std::atomic<pid_t>* held = nullptr;
};

// The limits of RLIMIT_AS and RLIMIT_DATA for a child bounded to `bytes`,
// within what this process may set: a lower hard limit of its own stays.
struct rlimit BoundedLimit(int resource, std::int64_t bytes)
{
    struct rlimit limit {};
    getrlimit(resource, &limit);
    const auto wanted = static_cast<rlim_t>(bytes);
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max)
        limit.rlim_max = wanted;
    limit.rlim_cur = limit.rlim_max;
    return limit;
}

// In a new child: a group of its own, so that what it starts goes with it;
// every signal back at its default and none blocked (a caller may ignore
// some, and this process's handlers are for this process: a crash report
// or a clean-up must not run in the child); standard input from
// /dev/null, standard output and error to `output`. Only calls that are
// safe in the child of a threaded process. False when that failed.
bool SetUpChild(int input, int output)
{
    setpgid(0, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            sigaction(number, &byDefault, nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    return input >= 0 && dup2(input, 0) == 0 && dup2(output, 1) == 1 && dup2(output, 2) == 2;
}

// The signal that tells a keeper (KeepProgram) that its starter has gone:
// its parent-death signal, which the kernel sends when the thread that
// forked it ends, however that thread's process ended.
constexpr int kStarterGone = SIGHUP;

// The keeper's handler of kStarterGone: the group it leads goes, the
// keeper with it. Its group is the one its number names, so that a keeper
// that leads none ends nothing else.
void EndKeptGroup(int)
{
    kill(-getpid(), SIGKILL);
    _exit(128 + SIGKILL);
}

// Closes every descriptor of this process. Async-signal-safe.
void CloseEveryDescriptor(int most)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 0U, ~0U, 0U) == 0)
        return;
#endif
    for (int descriptor = 0; descriptor < most; ++descriptor)
        close(descriptor);
}

// What a keeper needs to start its program, all made before the fork.
struct KeptProgram
{
    pid_t caller = -1;           // the process that forked the keeper
    int startEnd = -1;           // the start pipe: why the program did not start
    int program = -1;            // the program file, opened; -1: argv's path
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    bool bounded = false;        // whether the memory bound applies
    struct rlimit addressSpace {};
    struct rlimit data {};
    int mostDescriptors = 1024;  // where descriptors cannot be closed at once, how many to close
};

// Tells the caller through the start pipe why the program did not start,
// and ends.
[[noreturn]] void FailStart(const KeptProgram& kept)
{
    const int failure = errno;
    [[maybe_unused]] const ssize_t told = write(kept.startEnd, &failure, sizeof(failure));
    _exit(127);
}

// In a forked child, set up (SetUpChild), the leader of the group: the
// keeper of the program, which runs in a child of it, so that the group
// ends with the thread that started it however its process ends (a kill,
// a crash), which it would not by itself: what a compiler starts goes on
// alone. The keeper ends the group as soon as that thread has gone, or has
// gone already; otherwise it waits for the program and ends as it ended,
// its exit code or its signal, without a core of its own. It holds no
// descriptor of the caller's meanwhile (the program's output, another
// child's pipes, which would keep that child's watcher waiting). Only
// calls that are safe in the child of a threaded process; the program is
// started without a copy of this one (vfork), and only the program is
// held to the memory bound: the keeper's address space is its caller's.
[[noreturn]] void KeepProgram(const KeptProgram& kept)
{
    struct sigaction ending {};
    ending.sa_handler = &EndKeptGroup;
    sigfillset(&ending.sa_mask);
    if (sigaction(kStarterGone, &ending, nullptr) != 0 || prctl(PR_SET_PDEATHSIG, kStarterGone) != 0)
        FailStart(kept);
    if (getppid() != kept.caller)
        EndKeptGroup(0);

    const pid_t program = vfork();
    if (program == 0)
    {
        // The memory bound is inherited by everything the program starts.
        if (kept.bounded
            && (setrlimit(RLIMIT_AS, &kept.addressSpace) != 0 || setrlimit(RLIMIT_DATA, &kept.data) != 0))
            FailStart(kept);
        if (kept.program >= 0)
            fexecve(kept.program, kept.argv, kept.envp);
        else
            execve(kept.argv[0], kept.argv, kept.envp);
        FailStart(kept);
    }
    if (program < 0)
        FailStart(kept);
    CloseEveryDescriptor(kept.mostDescriptors);

    int status = 0;
    while (waitpid(program, &status, 0) < 0)
        if (errno != EINTR)
            _exit(127);
    if (!WIFSIGNALED(status))
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
    const int signal = WTERMSIG(status);
    prctl(PR_SET_DUMPABLE, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal);
}

// The number that /proc gives `child` (a child of this process, not yet
// waited for): its own where /proc is of this process's process-number
// namespace; otherwise the number the kernel tells through a descriptor of
// the process itself (in a namespace that sees the system's /proc, the
// child's own number there is another process's, or none). -1 when
// neither tells: the child cannot be watched through /proc.
pid_t NumberInProc(pid_t child)
{
    char self[32] = {};
    if (readlink("/proc/self", self, sizeof self - 1) > 0 && std::to_string(getpid()) == self)
        return child;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (process < 0)
        return -1;
    const std::string path = "/proc/self/fdinfo/" + std::to_string(process);
    const int info = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char text[1024];
    const ssize_t got = info >= 0 ? read(info, text, sizeof text - 1) : -1;
    if (info >= 0)
        close(info);
    close(process);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char* line = std::strstr(text, "\nPid:");
    // 0 when the child is not to be seen in that /proc's namespace at all.
    const long number = line != nullptr ? std::strtol(line + 5, nullptr, 10) : 0;
    return number > 0 ? static_cast<pid_t>(number) : -1;
}

// Whether a child's output waits to be read: its pipe more than half full,
// as when this thread was kept from reading it (a stop of this process, a
// busy machine). A child that writes is then held by its watcher, not
// hung, nor waiting of its own accord.
bool OutputWaits(int outputEnd)
{
    int queued = 0;
    const int size = fcntl(outputEnd, F_GETPIPE_SZ);
    return size > 0 && ioctl(outputEnd, FIONREAD, &queued) == 0 && queued >= size / 2;
}

// The time a child's processes spend waiting, where its waits add up
// (ChildLimits::waitsAddUp): the time of the watch's checks in which none
// of its threads ran, was ready to run (on a busy machine, ready time is
// work that the machine holds up) or was held by the system in an
// uninterruptible sleep (a disk, a page that memory pressure gives
// slowly), summed over the waits that it came back from: a child that
// looks for something once a second with a little work each time. A wait
// that it does not come back from is a stall, judged as such. What the
// scheduler tells of each thread (its time run and ready, to the
// nanosecond) is read at each check; where it tells nothing, no wait is
// counted.
class WaitTally
{
public:
    // At a check, `sinceMs` after the one before: the group's threads now,
    // its processor time used since (with that of its processes that ended
    // meanwhile, which the scheduler no longer tells), and whether it was
    // held by its watcher.
    void Check(std::int64_t sinceMs, const std::vector<platform::GroupThread>& threads, std::int64_t usedMs,
               bool heldByWatcher)
    {
        std::map<int, std::int64_t> now;
        std::int64_t scheduledNs = 0;
        bool told = false;
        bool going = heldByWatcher;
        for (const platform::GroupThread& thread : threads)
        {
            if (thread.state == 'Z' || thread.state == 'X')
                continue;
            going = going || thread.state == 'R' || thread.state == 'D';
            if (thread.scheduledNs < 0)
                continue;
            told = true;
            const auto before = scheduled.find(thread.id);
            scheduledNs += std::max<std::int64_t>(
                0, thread.scheduledNs - (before != scheduled.end() ? before->second : std::int64_t { 0 }));
            now[thread.id] = thread.scheduledNs;
        }
        scheduled.swap(now);
        if (!told)
            return;
        const std::int64_t workedNs = std::max(scheduledNs, std::max<std::int64_t>(usedMs, 0) * 1000000);
        const std::int64_t waitedNs = going ? 0 : std::max<std::int64_t>(0, sinceMs * 1000000 - workedNs);
        if (going || workedNs > 0)
        {
            endedNs += stretchNs + waitedNs;
            stretchNs = 0;
        }
        else
            stretchNs += waitedNs;
    }

    // The waits it came back from, in all.
    std::int64_t WaitedMs() const { return endedNs / 1000000; }

private:
    std::map<int, std::int64_t> scheduled; // each thread's time run and ready, at the last check
    std::int64_t stretchNs = 0;            // the wait since it last worked
    std::int64_t endedNs = 0;              // the waits it came back from
};

// Watches a started child (the leader of its group, held in a RunningGroup
// by the caller from its start) whose standard output and error come
// through `outputEnd`, until it has exited and closed its output, or
// breaks `limits`, or `stop` is set and the child has not ended within
// `stopGraceMs` of it: then the group is killed.
//
// Where the group's memory is watched, processor time that the group used
// while its memory grew to a height it had not reached before is not
// counted against the processor bound: a child that is given memory (on a
// busy machine a page touched first costs far more than the work done in
// it) is judged by the memory it reaches, not held to have held the
// process. Only new heights count, and at most kGrowthMsPerGiB for each
// GiB of them, so that what is excused stays below what it takes to reach
// the memory bound: a child that takes and frees the same memory, or
// takes a page now and then as it spins, is not excused.
//
// Where its waits add up, they are tallied (WaitTally) and held to the
// stall limit. A child whose output waits for this thread to read it
// waits for its watcher, which is neither a stall nor a wait of its own.
//
// Once the child has ended, its outcome stands, however long this thread
// was kept from seeing it (a stop of this process, a busy machine): what
// is left of its group (a process that holds its output open) is still
// ended by the limits, but that is no verdict on the child.
void WatchChild(pid_t child, int outputEnd, const ChildLimits& limits, const std::atomic<bool>* stop,
                int stopGraceMs, ChildRun& run)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto lastProgress = started;
    auto nextCheck = started;
    std::int64_t mostUsedMs = 0; // the group's processor time, the most read so far
    std::int64_t excusedMs = 0;  // of it, what the memory's growth excuses
    std::int64_t mostHeld = 0;   // the group's held memory, the most read so far
    auto clockStart = started;   // whence the time that passes counts, when /proc cannot tell
    std::int64_t lastUsedMs = 0; // the group's processor time at the last check
    auto lastCheck = started;
    WaitTally waits;
    bool stopSeen = false;
    Clock::time_point stopAt;
    const pid_t group = NumberInProc(child);

    std::string output;
    bool open = true;
    bool exited = false;
    int status = 0;
    // Whether the child has ended by now. It is waited for only at the end,
    // so that its number stays its group's meanwhile: what is left of the
    // group, which is then watched anew, is never another's.
    const auto hasEnded = [&] {
        if (exited)
            return true;
        siginfo_t ended {};
        const int done = waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
        exited = (done == 0 && ended.si_pid == child) || (done < 0 && errno != EINTR);
        if (exited)
        {
            lastProgress = clockStart = Clock::now();
            mostUsedMs = excusedMs = lastUsedMs = 0;
            waits = {};
        }
        return exited;
    };
    bool endGroup = false;
    while (open || !exited)
    {
        if (open)
        {
            pollfd readable { outputEnd, POLLIN, 0 };
            const int ready = poll(&readable, 1, kProgressCheckMs);
            if (ready > 0)
            {
                char buffer[4096];
                const ssize_t got = read(outputEnd, buffer, sizeof(buffer));
                if (got > 0)
                {
                    const std::size_t most = kMaxChildOutputBytes;
                    const std::size_t room = most - std::min(output.size(), most);
                    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
                    run.outputCut = run.outputCut || static_cast<std::size_t>(got) > room;
                }
                else if (got == 0 || errno != EINTR)
                    open = false;
            }
            else if (ready < 0 && errno != EINTR)
                open = false;
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        hasEnded();
        const auto now = Clock::now();
        // A child that has ended is not stopped: its outcome stands.
        if (!exited && stop != nullptr && stop->load(std::memory_order_acquire))
        {
            if (!stopSeen)
            {
                stopSeen = true;
                stopAt = now;
            }
            if (now - stopAt >= std::chrono::milliseconds(stopGraceMs))
            {
                run.stopped = true;
                endGroup = true;
                break;
            }
        }

        if (now < nextCheck)
            continue;
        nextCheck = now + std::chrono::milliseconds(kProgressCheckMs);
        const platform::GroupUsage usage =
            group > 0 ? platform::ProcessGroupUsage(group, limits.waitsAddUp) : platform::GroupUsage {};
        std::int64_t usedMs = usage.processorMs;
        if (usedMs < 0) // unreadable: the time that passed stands for it
            usedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - clockStart).count();
        const bool heldByWatcher = open && OutputWaits(outputEnd);
        if (limits.waitsAddUp)
            waits.Check(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastCheck).count(), usage.threads,
                        usedMs - lastUsedMs, heldByWatcher);
        lastCheck = now;
        lastUsedMs = usedMs;
        if (!exited)
            run.mostHeldBytes = std::max(run.mostHeldBytes, usage.residentBytes);
        if (usage.residentBytes > mostHeld)
        {
            if (limits.heldBytes > 0 && usage.processorMs > mostUsedMs)
                excusedMs += std::min(usage.processorMs - mostUsedMs,
                                      (usage.residentBytes - mostHeld) * kGrowthMsPerGiB / kGiB);
            mostHeld = usage.residentBytes;
        }
        if (usedMs > mostUsedMs)
        {
            mostUsedMs = usedMs;
            lastProgress = now;
        }
        // A process that waits for a processor on a busy machine is not
        // hung either: it would run if it could; nor one that waits for
        // this thread to read what it wrote.
        if (usage.readyToRun > 0 || heldByWatcher)
            lastProgress = now;

        const bool overMemory = limits.heldBytes > 0 && usage.residentBytes > limits.heldBytes;
        const bool overBudget = mostUsedMs - excusedMs > limits.processorMs;
        const bool stalled = now - lastProgress >= std::chrono::milliseconds(limits.stallMs);
        const bool waited = limits.waitsAddUp && waits.WaitedMs() > limits.stallMs;
        if (!overMemory && !overBudget && !stalled && !waited)
            continue;
        // What is left of an ended child's group goes, and the child's
        // outcome stands; so it does for a child seen to have ended only
        // now.
        const bool endedBefore = exited;
        if (hasEnded() && !endedBefore)
            continue;
        if (!exited)
        {
            run.overMemory = overMemory;
            run.overBudget = !overMemory && overBudget;
            run.stalled = !overMemory && !overBudget && stalled;
            run.waited = !overMemory && !overBudget && !stalled;
        }
        endGroup = true;
        break;
    }

    if (endGroup)
    {
        kill(-child, SIGKILL);
        if (exited && open)
        {
            // The child ended by itself: what it wrote before is still read,
            // as far as nothing outside its group holds the output open.
            fcntl(outputEnd, F_SETFL, fcntl(outputEnd, F_GETFL) | O_NONBLOCK);
            char buffer[4096];
            for (ssize_t got; (got = read(outputEnd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR);)
                if (got > 0)
                {
                    const std::size_t most = kMaxChildOutputBytes;
                    const std::size_t room = most - std::min(output.size(), most);
                    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
                    run.outputCut = run.outputCut || static_cast<std::size_t>(got) > room;
                }
        }
    }
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (!run.stalled && !run.waited && !run.overBudget && !run.stopped && !run.overMemory)
    {
        if (WIFEXITED(status))
            run.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
    }
    run.output = juce::String::fromUTF8(output.data(), static_cast<int>(output.size()));
}

// The two ends of a pipe that no program started later inherits.
bool MakePipe(int (&ends)[2])
{
    return pipe2(ends, O_CLOEXEC) == 0;
}

void CloseAll(std::initializer_list<int> descriptors)
{
    for (const int descriptor : descriptors)
        if (descriptor >= 0)
            close(descriptor);
}

// What a child that has ended wrote into the pipe whose reading end is
// `end` (at most 4096 bytes); closes it.
std::string ReadReport(int end)
{
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    std::size_t held = 0;
    while (held < sizeof(buffer))
    {
        const ssize_t got = read(end, buffer + held, sizeof(buffer) - held);
        if (got > 0)
            held += static_cast<std::size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(end);
    return std::string(buffer, held);
}

// This process's environment with TMPDIR set to `folder` (when given).
std::vector<std::string> Environment(const juce::File& folder)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (folder == juce::File() || std::strncmp(*entry, "TMPDIR=", 7) != 0)
            entries.emplace_back(*entry);
    if (folder != juce::File())
        entries.push_back("TMPDIR=" + folder.getFullPathName().toStdString());
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program without copying this process: its descriptors are set
// up by the spawn's own actions (moved first above every descriptor in use,
// so that none overwrites another), and the program file, when given, runs
// from its descriptor through /proc, which the kernel resolves before that
// descriptor closes on exec. The child's process number, or -1 with
// `error` set.
pid_t Spawn(const char* path, char* const* argv, char* const* envp, int input, int output, int report,
            int reportNumber, int program, int& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
    {
        error = ENOMEM;
        return -1;
    }
    if (posix_spawnattr_init(&attributes) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        error = ENOMEM;
        return -1;
    }
    const int high = std::max({ input, output, report, reportNumber, program, 2 }) + 1;
    int failed = posix_spawn_file_actions_adddup2(&actions, input, high);
    failed |= posix_spawn_file_actions_adddup2(&actions, output, high + 1);
    if (report >= 0)
        failed |= posix_spawn_file_actions_adddup2(&actions, report, reportNumber);
    failed |= posix_spawn_file_actions_adddup2(&actions, high, 0);
    failed |= posix_spawn_file_actions_adddup2(&actions, high + 1, 1);
    failed |= posix_spawn_file_actions_adddup2(&actions, high + 1, 2);
    failed |= posix_spawn_file_actions_addclose(&actions, high);
    failed |= posix_spawn_file_actions_addclose(&actions, high + 1);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    failed |= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF
                                                        | POSIX_SPAWN_SETSIGMASK);
    failed |= posix_spawnattr_setpgroup(&attributes, 0);
    failed |= posix_spawnattr_setsigdefault(&attributes, &all);
    failed |= posix_spawnattr_setsigmask(&attributes, &none);
    pid_t child = -1;
    error = failed != 0 ? EINVAL : posix_spawn(&child, path, &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? child : -1;
}
} // namespace

ChildRun StartChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits,
                                const std::atomic<bool>* stop, const ChildStart& start)
{
    ChildRun run;
    if (arguments.isEmpty())
        return run;
    int pipeEnds[2];
    if (!MakePipe(pipeEnds))
        return run;

    // A pipe that a forked child closes by starting the program, or through
    // which it tells why it could not.
    int startEnds[2] = { -1, -1 };
    if (!start.spawn && !MakePipe(startEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1] });
        return run;
    }
    // A pipe on which a forked child waits until it is held among the
    // running children, so that a signal that ends this process finds it
    // there, however soon it comes.
    int goEnds[2] = { -1, -1 };
    if (!start.spawn && !MakePipe(goEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1], startEnds[0], startEnds[1] });
        return run;
    }
    int reportEnds[2] = { -1, -1 };
    if (start.report != nullptr && !MakePipe(reportEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1], startEnds[0], startEnds[1], goEnds[0], goEnds[1] });
        return run;
    }
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The number the report has in the program: its own for a forked child,
    // one above every descriptor handed over for a spawned one.
    const int reportNumber = reportEnds[1] < 0 ? -1
                             : start.spawn ? std::max({ input, pipeEnds[1], reportEnds[1], start.program, 2 }) + 1
                                           : reportEnds[1];

    // Everything the child needs is made before it exists: between fork and
    // exec it calls only what is safe in the child of a threaded process.
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.emplace_back(argument.toStdString());
    if (start.report != nullptr)
        texts.push_back(std::to_string(reportNumber));
    if (start.spawn)
        texts.push_back(std::to_string(getpid()));
    std::vector<char*> argv = Pointers(texts);
    std::vector<std::string> environment = Environment(start.temporaryFolder);
    std::vector<char*> envp = Pointers(environment);
    const std::string programPath =
        start.program >= 0 ? "/proc/self/fd/" + std::to_string(start.program) : texts.front();

    pid_t child = -1;
    std::optional<RunningGroup> group;
    if (start.spawn)
    {
        child = input < 0 ? -1
                          : Spawn(programPath.c_str(), argv.data(), envp.data(), input, pipeEnds[1], reportEnds[1],
                                  reportNumber, start.program, run.startError);
        CloseAll({ input, pipeEnds[1], reportEnds[1] });
        if (child < 0)
        {
            CloseAll({ pipeEnds[0], reportEnds[0] });
            return run;
        }
        group.emplace(child);
    }
    else
    {
        KeptProgram kept;
        kept.caller = getpid();
        kept.startEnd = startEnds[1];
        kept.program = start.program;
        kept.argv = argv.data();
        kept.envp = envp.data();
        kept.bounded = limits.memoryBytes > 0;
        kept.addressSpace = BoundedLimit(RLIMIT_AS, limits.memoryBytes);
        kept.data = BoundedLimit(RLIMIT_DATA, limits.memoryBytes);
        if (struct rlimit descriptors {}; getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
            kept.mostDescriptors = static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, 1 << 20));
        child = fork();
        if (child == 0)
        {
            char go = 0;
            close(goEnds[1]);
            while (read(goEnds[0], &go, 1) < 0 && errno == EINTR)
            {
            }
            if (!SetUpChild(input, pipeEnds[1])
                || (reportEnds[1] >= 0 && fcntl(reportEnds[1], F_SETFD, 0) != 0)) // kept open across exec
                FailStart(kept);
            KeepProgram(kept);
        }
        if (child > 0)
        {
            group.emplace(child);
            const char go = 1;
            [[maybe_unused]] const ssize_t wrote = write(goEnds[1], &go, 1); // the child goes on
        }
        CloseAll({ input, pipeEnds[1], startEnds[1], reportEnds[1], goEnds[0], goEnds[1] });
        if (child < 0)
        {
            run.startError = errno;
            CloseAll({ pipeEnds[0], startEnds[0], reportEnds[0] });
            return run;
        }
        setpgid(child, child); // as the child does, whichever comes first
        int failure = 0;
        ssize_t told;
        do
            told = read(startEnds[0], &failure, sizeof(failure));
        while (told < 0 && errno == EINTR);
        close(startEnds[0]);
        if (told > 0)
        {
            run.startError = failure;
            CloseAll({ pipeEnds[0], reportEnds[0] });
            waitpid(child, nullptr, 0);
            return run;
        }
    }
    run.started = true;
    WatchChild(child, pipeEnds[0], limits, stop, start.stopGraceMs, run);
    close(pipeEnds[0]);
    // The child has ended: what it reported waits in the pipe.
    if (start.report != nullptr)
        *start.report = ReadReport(reportEnds[0]);
    return run;
}

ChildRun RunChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits,
                              const std::atomic<bool>* stop)
{
    return StartChildWithinLimits(arguments, limits, stop, {});
}

ChildRun RunInChildWithinLimits(const std::function<void(int reportDescriptor)>& body, const ChildLimits& limits,
                                const std::atomic<bool>* stop, std::string& report, int stopGraceMs)
{
    ChildRun run;
    report.clear();
    int pipeEnds[2];
    int reportEnds[2];
    if (!MakePipe(pipeEnds))
        return run;
    if (!MakePipe(reportEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1] });
        return run;
    }
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // What this process has buffered would otherwise be written twice, if
    // the child ends through exit.
    std::fflush(nullptr);

    const pid_t caller = getpid();
    const pid_t child = fork();
    std::optional<RunningGroup> group;
    if (child > 0)
        group.emplace(child);
    if (child == 0)
    {
        // Ends with the thread that waits for it, should that thread go
        // (or have gone already, before this was asked).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != caller)
            _exit(0);
#ifdef VALGRIND_DISABLE_ERROR_REPORTING
        // Under a memory checker, the faults of the code on trial are what
        // the trial is for: they are its outcome, not the program's errors.
        VALGRIND_DISABLE_ERROR_REPORTING;
#endif
        if (SetUpChild(input, pipeEnds[1]))
        {
            close(reportEnds[0]);
            body(reportEnds[1]);
        }
#ifdef VALGRIND_ENABLE_ERROR_REPORTING
        VALGRIND_ENABLE_ERROR_REPORTING;
#endif
        _exit(0);
    }
    CloseAll({ input, pipeEnds[1], reportEnds[1] });
    if (child < 0)
    {
        run.startError = errno;
        CloseAll({ pipeEnds[0], reportEnds[0] });
        return run;
    }
    setpgid(child, child);
    run.started = true;
    WatchChild(child, pipeEnds[0], limits, stop, stopGraceMs, run);
    close(pipeEnds[0]);
    // The child has ended: what it reported waits in the pipe.
    report = ReadReport(reportEnds[0]);
    return run;
}

void EndRunningChildren()
{
    for (auto& slot : running)
        if (const pid_t group = slot.load(); group > 0)
            kill(-group, SIGKILL);
}

bool IsRunningChildGroup(pid_t group)
{
    if (group <= 0)
        return false;
    for (const auto& slot : running)
        if (slot.load() == group)
            return true;
    return false;
}
