/*
 * Classifies a path through stat, which follows links, and resolves a path with realpath, giving
 * an empty string on null or failure.
 */
#include "platform/FileKind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace platform
{
FileKind KindOfFile(const char* path)
{
    struct stat status {};
    if (path == nullptr || ::stat(path, &status) != 0)
        return path == nullptr || errno == ENOENT || errno == ENOTDIR ? FileKind::missing : FileKind::unknown;
    if (S_ISREG(status.st_mode))
        return FileKind::regular;
    return S_ISDIR(status.st_mode) ? FileKind::folder : FileKind::special;
}

std::string RealPath(const char* path)
{
    char* real = path != nullptr ? ::realpath(path, nullptr) : nullptr;
    if (real == nullptr)
        return {};
    std::string resolved(real);
    std::free(real);
    return resolved;
}
} // namespace platform
