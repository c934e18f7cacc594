#pragma once

// Open file description locks failing with a chosen error, as a network
// file system whose lock manager does not answer (ENOLCK) or a kernel
// without them (EINVAL) has them fail: a seccomp filter on fcntl's
// F_OFD_GETLK, F_OFD_SETLK and F_OFD_SETLKW, which every thread and process
// the caller then starts inherits, through exec too. For a child process
// made by fork (the filter cannot be taken back).
namespace testsupport
{
// False when the filter could not be installed.
bool RefuseLocks(int error);
} // namespace testsupport
