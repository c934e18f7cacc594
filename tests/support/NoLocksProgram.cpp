// tonewire-no-locks ERROR PROGRAM ARGS...: runs PROGRAM with open file
// description locks failing with ERROR (a number: 37 is ENOLCK, 22 EINVAL),
// as tests/support/NoLocks.h says.

#include "tests/support/NoLocks.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: tonewire-no-locks ERROR PROGRAM ARGS...\n");
        return 2;
    }
    if (!testsupport::RefuseLocks(std::atoi(argv[1])))
    {
        std::perror("seccomp");
        return 1;
    }
    execv(argv[2], argv + 2);
    std::perror("exec");
    return 127;
}
