/*
 * Starts /bin/sh in a process group of its own and polls it with waitpid, bounded by a WorkWatch
 * on that group alone rather than on this process.
 */
#include "tests/support/Shell.h"

#include "tests/support/WorkWatch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
int RunShell(const char* command, const std::string& argument)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the new group the shell's pid as its id, so kill(-shell) below reaches the
    // shell and everything it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = { "/bin/sh", "-c", command, "sh", argument.c_str(), nullptr };
    pid_t shell = 0;
    const int failed = posix_spawn(&shell, argv[0], nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return -1;
    int status = 0;
    if (!WaitUntil([&] { return waitpid(shell, &status, WNOHANG) == shell; }, WorkWatch({ shell }, false)))
    {
        kill(-shell, SIGKILL);
        waitpid(shell, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace testsupport
