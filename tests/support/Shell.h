#pragma once

// A command of the shell, as a user types it, run by a test.

#include <string>

namespace testsupport
{
// The exit status of `command`, run by /bin/sh with `argument` as $1 in a
// process group of its own, waited for while it works (WorkWatch.h); -1
// when it could not start, stalled (then killed) or ended by a signal.
int RunShell(const char* command, const std::string& argument);

// The ways a user's tools put a copy of a file in its place, a new file
// with the same text: commands on the file $1.
struct CopyInItsPlace
{
    const char* what;
    const char* command;
};
inline constexpr CopyInItsPlace kCopiesInItsPlace[] = {
    { "a copy moved into its place", "cp -p \"$1\" \"$1.copy\" && mv \"$1.copy\" \"$1\"" },
    { "edited in place by sed -i", "sed -i -e 's/^end$/end/' \"$1\"" },
    { "its folder restored from a copy", "d=$(dirname \"$1\") && cp -a \"$d\" \"$d.saved\" && rm -r \"$d\" && "
                                         "cp -a \"$d.saved\" \"$d\" && rm -r \"$d.saved\"" },
};
} // namespace testsupport
