/*
 * Reads Linux /proc stat files to give a process's identity text and its parent, and to total what
 * a whole process group uses. Each reader takes a small file in one read, finds the fields after
 * the last ')' of the command name, and parses them with sscanf, skipping unwanted fields with %*.
 * ProcessGroupUsage scans every numeric folder of /proc, keeps the processes whose group field
 * matches, sums their ticks and pages, and converts them at the end with sysconf values.
 */
#include "platform/ProcessTime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{
namespace
{
// The whole of a small /proc file, or the empty text.
std::string ReadSmallFile(const char* path)
{
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    char text[1024];
    // A single read of at most 1024 bytes; a read that fails or returns nothing gives the empty
    // text.
    const ssize_t got = read(descriptor, text, sizeof text);
    close(descriptor);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// The fields of a /proc stat text that follow the command name, from its
// state on; null where there are none. The name, in parentheses, may hold
// anything: the fields are counted from the last parenthesis.
const char* FieldsAfterName(const char* stat)
{
    // The last ')' is used, so a command name such as "a) b" cannot shift the fields that follow
    // it.
    const char* after = std::strrchr(stat, ')');
    return after != nullptr ? after + 1 : nullptr;
}

// Adds the threads of process `pid` (a folder name of /proc) to `threads`.
void AddThreads(const char* pid, std::vector<GroupThread>& threads)
{
    const std::string tasks = std::string("/proc/") + pid + "/task/";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = readdir(folder))
    {
        // Only names starting with 1 to 9 are thread ids; "." and ".." are skipped this way.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        GroupThread thread;
        thread.id = std::atoi(entry->d_name);
        const std::string task = tasks + entry->d_name;
        const std::string stat = ReadSmallFile((task + "/stat").c_str());
        const char* fields = FieldsAfterName(stat.c_str());
        // A thread whose stat is unreadable, for example one that ended after the listing, is left
        // out of the list.
        if (fields == nullptr || std::sscanf(fields, " %c", &thread.state) != 1)
            continue;
        unsigned long long ran = 0, waited = 0;
        // Both numbers are added into scheduledNs; when schedstat cannot be parsed, the field
        // keeps its default of -1.
        if (std::sscanf(ReadSmallFile((task + "/schedstat").c_str()).c_str(), "%llu %llu", &ran, &waited) == 2)
            thread.scheduledNs = static_cast<std::int64_t>(ran + waited);
        threads.push_back(thread);
    }
    closedir(folder);
}
} // namespace

std::string ProcessIdentity(int pid)
{
    if (pid <= 0)
        return {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const std::string stat = ReadSmallFile(path);
    const char* fields = FieldsAfterName(stat.c_str());
    char state = 0;
    unsigned long long started = 0;
    // After the state, eighteen fields are skipped to reach the start time, which is the 22nd
    // field of the stat line. A zombie ('Z') or dead ('X') process gives the empty text.
    if (fields == nullptr
        || std::sscanf(fields, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                       &state, &started)
               != 2
        || state == 'Z' || state == 'X')
        return {};
    // The boot id is read again on each call and trimmed the same way as in ThisBoot, so that both
    // texts compare equal.
    std::string boot = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
        boot.pop_back();
    return std::to_string(pid) + " " + std::to_string(started) + " " + boot;
}

int ParentOf(int pid)
{
    if (pid <= 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const std::string stat = ReadSmallFile(path);
    const char* fields = FieldsAfterName(stat.c_str());
    char state = 0;
    int parent = -1;
    // The field after the state is the parent's number.
    if (fields == nullptr || std::sscanf(fields, " %c %d", &state, &parent) != 2)
        return -1;
    return parent;
}

std::int64_t ProcessGroupProcessorMs(int group)
{
    // Asks for totals only, without the per-thread list.
    return ProcessGroupUsage(group).processorMs;
}

GroupUsage ProcessGroupUsage(int group, bool threads)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return {};
    // Either sysconf value may be -1 or 0; the matching output is then -1.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    std::int64_t ticks = 0;
    std::int64_t pages = 0;
    int ready = 0;
    GroupUsage usage;
    while (const dirent* entry = readdir(proc))
    {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        char text[1024];
        // One byte is kept free for the terminator, because FieldsAfterName and sscanf need a C
        // string.
        const ssize_t got = read(descriptor, text, sizeof text - 1);
        close(descriptor);
        if (got <= 0)
            continue;
        text[got] = '\0';
        const char* fields = FieldsAfterName(text);
        char state = 0;
        int processGroup = 0;
        unsigned long long user = 0, system = 0;
        long long childUser = 0, childSystem = 0, resident = 0;
        // The fields read are the group (5th), user and system ticks (14th and 15th), the
        // children's ticks (16th and 17th), and the resident pages (24th).
        if (fields == nullptr
            || std::sscanf(fields,
                           " %c %*d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld %*d %*d %*d %*d %*u %*u %lld",
                           &state, &processGroup, &user, &system, &childUser, &childSystem, &resident)
                   != 7)
            continue;
        if (processGroup != group)
            continue;
        // The ticks of waited-for children are included, so the total covers them too.
        ticks += static_cast<std::int64_t>(user + system) + childUser + childSystem;
        pages += resident;
        ready += state == 'R' ? 1 : 0;
        if (threads)
            AddThreads(entry->d_name, usage.threads);
    }
    closedir(proc);
    // For example, 250 ticks at 100 ticks per second give 2500 ms.
    usage.processorMs = ticksPerSecond > 0 ? ticks * 1000 / ticksPerSecond : -1;
    usage.readyToRun = ready;
    // For example, 1000 pages of 4096 bytes give 4096000 bytes.
    usage.residentBytes = pageBytes > 0 ? pages * pageBytes : -1;
    return usage;
}
} // namespace platform
