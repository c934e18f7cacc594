#include "platform/ProcessLife.h"

#include "platform/ProcessTime.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
// The fields of ProcessIdentity's text: "<pid> <start time> <boot id>".
bool ReadIdentity(const std::string& identity, unsigned long long& started, std::string& boot)
{
    const std::size_t first = identity.find(' ');
    const std::size_t second = first == std::string::npos ? first : identity.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    char* end = nullptr;
    started = std::strtoull(identity.c_str() + first + 1, &end, 10);
    boot = identity.substr(second + 1);
    return end == identity.c_str() + second;
}

// The inode of this process's process-number namespace; 0 when unknown.
unsigned long long OwnNamespace()
{
    struct stat info {};
    return stat("/proc/self/ns/pid", &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
}

// Whether /proc is the one of this process's namespace: a /proc mounted
// for another namespace names this process otherwise, or not at all.
bool OwnProc()
{
    char link[32] = {};
    const ssize_t got = readlink("/proc/self", link, sizeof link - 1);
    return got > 0 && std::strtoll(link, nullptr, 10) == static_cast<long long>(getpid());
}
} // namespace

ProcessOwner ThisProcessOwner()
{
    ProcessOwner owner;
    owner.pid = static_cast<long long>(getpid());
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        for (const char* c = host; *c != 0; ++c)
            owner.host += *c > ' ' && *c != 0x7f ? *c : '?';
    owner.namespaceId = OwnNamespace();
    owner.boot = ThisBoot();
    std::string boot;
    if (!OwnProc() || !ReadIdentity(ProcessIdentity(static_cast<int>(owner.pid)), owner.started, boot))
        owner.started = 0; // nobody can find it in /proc
    return owner;
}

const std::string& ThisBoot()
{
    static const std::string boot = [] {
        std::string text;
        if (const int descriptor = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC); descriptor >= 0)
        {
            char bytes[128];
            const ssize_t got = read(descriptor, bytes, sizeof bytes);
            close(descriptor);
            if (got > 0)
                text.assign(bytes, static_cast<std::size_t>(got));
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }();
    return boot;
}

OwnerState StateOfOwner(const ProcessOwner& owner)
{
    if (owner.boot.empty() || owner.boot != ThisBoot() || owner.pid <= 0 || owner.started == 0 || owner.namespaceId == 0
        || owner.namespaceId != OwnNamespace() || !OwnProc())
        return OwnerState::unknown;
    unsigned long long started = 0;
    std::string theirBoot;
    if (!ReadIdentity(ProcessIdentity(static_cast<int>(owner.pid)), started, theirBoot))
        return OwnerState::ended; // no such process (or one that has ended, a zombie)
    return started == owner.started ? OwnerState::running : OwnerState::ended;
}
} // namespace platform
