#pragma once

// Child processes that the script loader runs (the compiler, the trial of a
// script) within limits of time and memory, each in a process group of its
// own that goes whole when the child breaks its limits or its caller asks
// it to stop.
//
// Threads: any thread but the audio thread; the caller is blocked until the
// child has ended. EndRunningChildren from a signal handler.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

// When a child process counts as stuck, and the memory it may take.
struct ChildLimits
{
    static constexpr int kDefaultStallMs = 10000;
    static constexpr int kDefaultProcessorMs = 120000;
    // The address space of each process of the child: eight times what a
    // script using the standard library's heaviest headers takes to compile
    // optimised (about 256 MiB), twenty times the example script's.
    static constexpr std::int64_t kDefaultMemoryBytes = std::int64_t { 2 } << 30;

    int stallMs = kDefaultStallMs;         // no processor time used, nor waited for, this long: hung
    int processorMs = kDefaultProcessorMs; // processor time used in all: runaway
    std::int64_t memoryBytes = kDefaultMemoryBytes; // 0: unbounded
    // The memory that the child's processes may hold (resident) at once,
    // watched rather than bounded (every 100 ms), so that the child runs as
    // it would without a bound and is stopped (overMemory) when it takes
    // more: 0, not watched. Where it is watched, the processor time used
    // while that memory grew to new heights (at most 64 s a GiB of them)
    // does not count toward processorMs: a child that is given memory
    // slowly (a busy machine) is judged by the memory it reaches.
    std::int64_t heldBytes = 0;
    // Whether the child's waits add up: the time in which none of its
    // processes ran, was ready to run or was held by the system (a disk, a
    // page that memory pressure gives slowly), summed over the waits it
    // came back from, may not pass stallMs either (waited): for code that
    // has nothing to wait for, such as a script's load, which would
    // otherwise hold its caller for good by looking for something once a
    // second with a little work each time. Where /proc cannot tell, no
    // wait is counted.
    bool waitsAddUp = false;
};

// The result of running a child process within its limits.
struct ChildRun
{
    bool started = false;
    int startError = 0;       // when it did not start: why (an errno value), where known
    bool stalled = false;     // killed: no processor time used for the stall limit
    bool waited = false;      // killed: its waits added up to more than the stall limit
    bool overBudget = false;  // killed: more processor time than its limit
    bool stopped = false;     // killed: the caller's stop request
    bool overMemory = false;  // killed: it held more memory than its limit
    std::int64_t mostHeldBytes = 0; // the most memory it was seen to hold, where watched
    int exitStatus = -1;      // the exit code when it exited normally
    int signal = 0;           // the signal that ended it otherwise
    juce::String output;      // standard output and standard error together
    bool outputCut = false;   // the output passed kMaxChildOutputBytes: only its start is kept
};

// The most of a child's output that is kept.
inline constexpr int kMaxChildOutputBytes = 64 * 1024;

// How a program is started, beside what RunChildWithinLimits says.
struct ChildStart
{
    // The program file, opened: it runs in place of the first argument's
    // path (which is then only the program's name), so that what runs is
    // what the caller checked. -1: the path.
    int program = -1;
    // When given: the program inherits the writing end of a pipe, whose
    // number is added as its last argument but one, and what it wrote there
    // comes back here (at most 4096 bytes, read once it has ended).
    std::string* report = nullptr;
    // The program is started without a copy of this process being made
    // (posix_spawn): for a program that ties itself to its caller (it is
    // given this process's number as the last argument, after the
    // report's), as the trial driver does. The memory bound (memoryBytes)
    // is then not applied; what it holds is watched all the same
    // (heldBytes).
    bool spawn = false;
    // The folder given to the program as TMPDIR; none: this process's.
    juce::File temporaryFolder;
    // After the stop request, how long a child that is still running may go
    // on to finish by itself before its group is killed.
    int stopGraceMs = 0;
};

// Runs `arguments` (the program's absolute path first) without a shell in a
// process group of its own, capturing its output, until it has exited and
// closed its output, or until it breaks `limits`: then the group is killed.
// The group ends with the thread that started it, whatever ends that
// thread's process (a kill, a crash): the program runs under a small keeper
// of the group, a copy of this process that does nothing but wait for it
// and end as it ended (its exit code, its signal), and that ends the group
// when that thread goes (with posix_spawn, the program ties itself to its
// caller instead). The keeper holds this process's pages, which count
// among the group's held memory where that is watched.
// Its address space, and that of every process it starts, is bounded by
// `limits.memoryBytes` from before it runs (a compiler told to include
// /dev/zero fails with "out of memory" instead of taking the machine's).
// The processor time counted is that of every process of the group, with
// the children they have waited for (Linux: /proc), read every 100 ms, so a
// child that its own children keep busy makes progress; so does one that
// waits, ready to run, for a processor that a busy machine does not give
// it, or for this thread to read its output: only a child that sleeps all
// the while (a hang) stalls; where its waits add up (limits.waitsAddUp),
// also one whose sleeps add up to the stall limit. The group is
// found in /proc by what the kernel says the child is there, also where
// /proc is of another process-number namespace than this process's; where
// it cannot be found, the time that passes counts as its processor time,
// and its memory is not seen. A set `stop` kills the group too (read every
// 100 ms; may be null). Once the child has ended, however long after this
// thread sees it (this process stopped, a busy machine), its outcome
// stands: what is left of its group (a process that holds its output
// open) is still ended by the limits, but that is no verdict on the child.
ChildRun RunChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits,
                              const std::atomic<bool>* stop = nullptr);

// The same, started as `start` says.
ChildRun StartChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits,
                                const std::atomic<bool>* stop, const ChildStart& start);

// The same for `body`, run in a copy of this process (fork, no program
// started) with the signals back at their defaults and stdin, stdout and
// stderr as above; it ends when the body returns. What the body writes to
// the descriptor it is given comes back in `report` (at most 4096 bytes,
// read once the child has ended). It is meant for code that cannot be
// trusted with this process, where no program of its own can run it: in
// the copy of a threaded process only what is safe after fork is sound. The
// body may call anything, but a lock that another thread of this process
// held at the fork stays taken in the child (the limits end a body that
// waits on one): it makes anew what it needs rather than use this
// process's objects.
ChildRun RunInChildWithinLimits(const std::function<void(int reportDescriptor)>& body, const ChildLimits& limits,
                                const std::atomic<bool>* stop, std::string& report, int stopGraceMs = 0);

// Kills the process group of every child that runs now under the functions
// above: for a program that ends at once on a signal, so that a compiler it
// started does not go on alone. Async-signal-safe.
void EndRunningChildren();

// Whether `group` is the process group of a child that runs now under the
// functions above. Async-signal-safe.
bool IsRunningChildGroup(pid_t group);

// How many children running at once EndRunningChildren reaches (a child's
// place is free again once it has ended); one started while that many run
// goes only by its own limits and its caller's stop.
inline constexpr int kMaxRunningChildren = 64;
