/* Preloaded into a program (LD_PRELOAD), ends it with SIGKILL as it makes a
 * file whose name ends in ".partial": with TONEWIRE_KILL_AT_PARTIAL=before,
 * just before the open that makes it; with =after, just after. A test ends
 * a run so at that very moment, however busy the machine. Every other open
 * goes through as it is. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);

static int OpenOrEnd(const char* function, const char* path, int flags, mode_t mode)
{
    const OpenFunction real = (OpenFunction) dlsym(RTLD_NEXT, function);
    const char* const when = getenv("TONEWIRE_KILL_AT_PARTIAL");
    const size_t length = path != NULL ? strlen(path) : 0;
    const int making = when != NULL && (flags & O_CREAT) != 0 && length > 8
                       && strcmp(path + length - 8, ".partial") == 0;
    if (making && strcmp(when, "before") == 0)
        kill(getpid(), SIGKILL);
    const int descriptor = real(path, flags, mode);
    if (making && descriptor >= 0 && strcmp(when, "after") == 0)
        kill(getpid(), SIGKILL);
    return descriptor;
}

static mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenOrEnd("open", path, flags, mode);
}

/* The same call on a system of 64-bit file offsets. */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
