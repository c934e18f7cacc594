#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
// The processor time, in ms, that the processes of process group `group`
// have used, with that of the children they have waited for; -1 when /proc
// cannot be read. A process that ends moves its time to the parent that
// waits for it, so the sum may drop for a moment when the leader itself
// ends. Used to tell a child process that works slowly on a busy machine
// from one that hangs.
std::int64_t ProcessGroupProcessorMs(int group);

// A thread of a process group as the scheduler tells it: its state as /proc
// shows it ('R' running or ready to run, 'S' asleep, 'D' held by the
// system, as by a disk or a page it waits for, 'T' stopped...) and the time
// it has run on a processor and waited, ready, for one, in ns (-1 where the
// system does not tell).
struct GroupThread
{
    int id = 0;
    char state = 0;
    std::int64_t scheduledNs = -1;
};

// What the processes of process group `group` use now: their processor
// time as above; how many of them are ready to run (running, or waiting
// for a processor that a busy machine does not give them: on such a
// machine a process may wait long before it runs at all); and the memory
// they hold (resident), in bytes. -1 for each when /proc cannot be read.
// With `threads`, every thread of them too.
struct GroupUsage
{
    std::int64_t processorMs = -1;
    int readyToRun = -1;
    std::int64_t residentBytes = -1;
    std::vector<GroupThread> threads;
};
GroupUsage ProcessGroupUsage(int group, bool threads = false);

// What tells process `pid` from every other process that has had or will
// have its number: "<pid> <start time> <boot id>"; the empty text when no
// such process runs (a zombie counts as gone). Two texts are equal only for
// the same process of the same boot.
std::string ProcessIdentity(int pid);

// The parent of process `pid`, as /proc tells it; -1 when no such process
// runs or /proc cannot be read. Not async-signal-safe (it allocates).
int ParentOf(int pid);
} // namespace platform
