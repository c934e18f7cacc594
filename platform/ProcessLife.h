#pragma once

#include <string>

// Who a process is, in words that another process, perhaps on another
// machine or in another container sharing the same files, can write down
// and later check: the machine's boot, the host's name (for people), the
// process-number namespace, the number there and the moment the process
// started. Whether such a process still runs can be asked only where the
// asker sees the same processes: the same boot, the same process-number
// namespace, and a /proc of that namespace; elsewhere nobody can tell.
//
// Threads: any but the audio thread (reads /proc).

namespace platform
{
struct ProcessOwner
{
    std::string boot;                  // the kernel's boot id; empty when unknown
    std::string host;                  // the host's name, for people to read
    unsigned long long namespaceId = 0; // the inode of its process-number namespace
    long long pid = 0;                 // its number in that namespace
    unsigned long long started = 0;    // its start, in clock ticks after the boot
};

// This process (after a fork, the copy); its boot is empty when /proc
// cannot tell.
ProcessOwner ThisProcessOwner();

// This machine's boot id, as ThisProcessOwner names it (read once).
const std::string& ThisBoot();

enum class OwnerState
{
    running,
    ended,   // no process of that number runs, or another one does
    unknown, // it ran on another boot or in another namespace, or /proc cannot say
};

OwnerState StateOfOwner(const ProcessOwner& owner);
} // namespace platform
