#include "platform/OwnerLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
struct flock WholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0; // required of open file description locks
    return lock;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

bool Hold(int descriptor)
{
    struct flock lock = WholeFile(F_WRLCK);
    int result;
    do
        result = fcntl(descriptor, F_OFD_SETLK, &lock);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

FileHolder HolderOf(const char* path)
{
    // Without following a link, and without waiting should a FIFO stand
    // there (it is then no file of an owner's).
    const int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return FileHolder::missing;
    struct stat info {};
    FileHolder holder = FileHolder::missing;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode))
    {
        struct flock lock = WholeFile(F_WRLCK);
        // Unreadable lock state is no answer: nothing is judged on it.
        if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0)
            holder = FileHolder::unknown;
        else
            holder = lock.l_type != F_UNLCK ? FileHolder::living : FileHolder::none;
    }
    close(descriptor);
    return holder;
}

int CreateHeld(const char* path, int mode)
{
    int descriptor;
    do
        descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return -1;
    // Between the making and the holding, a reader may have found it
    // unheld and removed it: held only while the path still names it. A
    // file that cannot be held goes at once (it would be nobody's), and
    // only a reader's removal is worth another try.
    const bool held = Hold(descriptor);
    const int error = held ? 0 : errno;
    if (!held || !StillNamed(descriptor, path))
    {
        if (StillNamed(descriptor, path))
            unlink(path);
        close(descriptor);
        errno = !held && LocksUnavailable(error) ? error : EAGAIN;
        return -1;
    }
    return descriptor;
}

bool LocksUnavailable(int error)
{
    // A lock that another process holds answers EAGAIN (or EACCES); any
    // other failure is the file system's or the kernel's.
    return error != EAGAIN && error != EACCES && error != EINTR && error != 0;
}

bool RemoveUnheld(const char* path)
{
    // Held for a moment by this reader itself (a read lock), so that an
    // owner that made the file just now and holds it only now finds it
    // taken, and makes another.
    const int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return false;
    struct stat opened {};
    struct stat named {};
    struct flock lock = WholeFile(F_RDLCK);
    const bool removed = fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode)
                         && fcntl(descriptor, F_OFD_SETLK, &lock) == 0 && lstat(path, &named) == 0
                         && SameFile(opened, named) && unlink(path) == 0;
    close(descriptor);
    return removed;
}

bool StillNamed(int descriptor, const char* path)
{
    struct stat open {};
    struct stat named {};
    return fstat(descriptor, &open) == 0 && lstat(path, &named) == 0 && SameFile(open, named);
}

bool CloseACopy(int descriptor)
{
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 && close(copy) == 0;
}
} // namespace platform
