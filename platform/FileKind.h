#pragma once

#include <string>

namespace platform
{
// What a path names, after following symbolic links. Readers of user files
// read only regular files: opening a FIFO blocks until another process
// writes to it, and a device may never end, so either could stall a reader
// for ever; they are told apart here, before anything opens the path.
enum class FileKind
{
    regular,
    missing,
    folder,
    special, // a FIFO, a device or a socket
    unknown, // the path cannot be examined (no permission, a loop of links...)
};

FileKind KindOfFile(const char* path);

// The path with every symbolic link, "." and ".." resolved; empty when the
// path does not exist or cannot be examined.
std::string RealPath(const char* path);
} // namespace platform
