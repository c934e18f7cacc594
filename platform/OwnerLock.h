#pragma once

// Files held by the process that made them, for as long as it lives: an
// open file description lock (a write lock on the whole file) taken by the
// owner and never let go, which the kernel drops when the owner ends,
// whatever ended it and whatever process-number namespace it ran in. A
// reader asks whether anyone still holds the lock (never taking it), so
// that what a running process uses is never judged or removed, and what a
// process that has ended left can be, even when its number is now another
// process's. (A reader that removes such a file holds it for that moment,
// so that an owner that made it just then finds it taken.) The lock goes with every copy of the descriptor: a child made
// by fork shares it until both have ended; a program started by exec does
// not inherit it (the descriptor closes on exec). On a network file system
// the lock works where that file system supports locks, and only between
// programs that see the file through the same mount (two machines on a
// network home, or two containers each mounting it through a file system of
// their own, do not share their locks): what a lock says is trusted only
// where the caller knows both sides see the file alike.
//
// Threads: any; no call allocates.

namespace platform
{
// Whether somebody holds the file at `path`.
enum class FileHolder
{
    living,  // a process holds it: its owner, or a copy of its owner
    none,    // nobody does: its owner has ended (or never took it)
    missing, // there is no regular file there to hold (nothing, or a link)
    unknown, // the lock cannot be asked here (LocksUnavailable)
};

FileHolder HolderOf(const char* path);

// Creates `path` (it must not exist), held by this process through the
// descriptor returned (read and write, closed on exec), which the caller
// keeps open for as long as the file is to be held. -1 with errno set when
// it cannot be made or held, and then nothing is left at `path`: EAGAIN
// when a reader removed it in the moment before it was held (the caller
// tries again, under another name), the lock's own error when locks cannot
// be had there (LocksUnavailable).
int CreateHeld(const char* path, int mode);

// Whether `error`, of a lock that failed, says that locks cannot be had
// at all (ENOLCK from a network file system whose lock manager does not
// answer, EINVAL or EOPNOTSUPP from a file system without them, ENOSYS),
// rather than that another process holds the file.
bool LocksUnavailable(int error);

// Holds the open file `descriptor` (opened for writing) as CreateHeld does;
// false with errno set when somebody else holds it.
bool Hold(int descriptor);

// Removes the file at `path` when nobody holds it (and it is a regular
// file, not a link); true when it was removed.
bool RemoveUnheld(const char* path);

// Whether `path` (not followed, should it be a link) still names the file
// open as `descriptor`: one removed, or replaced, by another program is no
// longer there.
bool StillNamed(int descriptor, const char* path);

// Closes a copy of `descriptor`, so that what a file system reports only
// as a file closes (a network disk's write-back) is heard, while the
// descriptor, and its hold, stay; false with errno set when it reports a
// failure.
bool CloseACopy(int descriptor);
} // namespace platform
