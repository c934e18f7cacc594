#include "engine/BoundedFolderSearch.h"

#include "engine/BoundedXml.h"
#include "engine/ThreadContracts.h"
#include "platform/FileKind.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Paths are handled as the bytes the system calls take: a walk joins and
// compares thousands of them, and a framework path is parsed again at
// every step.

// The path with every link, "." and ".." resolved; empty when it does not
// exist.
std::string RealPath(const std::string& path)
{
    return platform::RealPath(path.c_str());
}

bool IsInside(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

std::string Join(const std::string& folder, const char* name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The kernel's virtual file systems, whose trees describe the running
// system (and some never end). /dev is an ordinary memory file system by
// type, so it goes by its place.
bool IsSpecialFileSystem(const std::string& resolvedPath)
{
    for (const char* place : { "/proc", "/sys", "/dev" })
        if (IsInside(resolvedPath, place))
            return true;
    struct statfs info {};
    if (::statfs(resolvedPath.c_str(), &info) != 0)
        return true; // what cannot be told is not entered
    switch (static_cast<unsigned long>(info.f_type))
    {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

struct Entry
{
    std::string name;
    bool folder = false;
    // Folders sort by their name and "/", so that going through them in
    // this order visits the files in the order of their full paths (UTF-8
    // bytes sort as the characters they encode).
    std::string SortKey() const { return folder ? name + "/" : name; }
};

struct Level
{
    std::string folder;
    int depth = 0;
    std::vector<Entry> entries;
    size_t next = 0;
};

juce::File ToFile(const std::string& path)
{
    return juce::File(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
}
} // namespace

BoundedFolderSearch::Result BoundedFolderSearch::Find(const juce::File& root, const juce::String& pattern) const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    Result result;
    const std::string rootPath = RealPath(root.getFullPathName().toStdString());
    if (rootPath.empty() || !juce::File(juce::String::fromUTF8(rootPath.c_str())).isDirectory())
        return result;
    if (IsSpecialFileSystem(rootPath))
    {
        result.stopped = "it lies in a special file system";
        return result;
    }

    std::set<std::pair<dev_t, ino_t>> entered;
    bool full = false; // the entry bound was reached: nothing more is read
    // The folder's entries that belong to the search, sorted by name. Past
    // the entry bound, those read so far: the walk lists what it has read
    // and reads no more.
    const auto read = [&](const std::string& folder, std::vector<Entry>& entries) {
        if (full)
            return;
        DIR* listing = ::opendir(folder.c_str());
        if (listing == nullptr)
            return; // an unreadable folder holds nothing for us
        while (const dirent* item = ::readdir(listing))
        {
            const char* raw = item->d_name;
            if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
                continue;
            if (++result.entriesRead > maxEntries)
            {
                result.stopped = "it holds more than " + juce::String(maxEntries) + " entries";
                full = true;
                break;
            }
            // A name that is no UTF-8 text cannot be named again. The
            // framework decodes a surrogate's or an overlong form all the
            // same, into a text that no patch or settings file can hold.
            const auto length = std::strlen(raw);
            if (boundedxml::FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(raw), length) != length)
                continue;
            const std::string path = Join(folder, raw);
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0)
                continue;
            // A link is followed wherever it leads, as long as that is no
            // special file system; one that leads nowhere is passed over.
            if (S_ISLNK(status.st_mode))
            {
                const std::string target = RealPath(path);
                if (target.empty() || IsSpecialFileSystem(target) || ::stat(path.c_str(), &status) != 0)
                    continue;
            }
            const bool matches = juce::String::fromUTF8(raw).matchesWildcard(pattern, false);
            if (S_ISDIR(status.st_mode))
            {
                entries.push_back({ raw, true });
                if (matches)
                    result.matchingFolders.add(ToFile(path));
            }
            else if (matches)
            {
                if (S_ISREG(status.st_mode))
                    entries.push_back({ raw, false });
                else
                    result.notRegular.add(ToFile(path));
            }
        }
        ::closedir(listing);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.SortKey() < b.SortKey(); });
    };
    // Enters a folder once, outside the special file systems.
    const auto enter = [&](const std::string& folder) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !entered.insert({ status.st_dev, status.st_ino }).second)
            return false;
        return !IsSpecialFileSystem(RealPath(folder));
    };

    std::vector<Level> stack;
    stack.push_back({ root.getFullPathName().toStdString(), 0, {}, 0 });
    enter(stack.back().folder);
    read(stack.back().folder, stack.back().entries);
    while (!stack.empty())
    {
        Level& level = stack.back();
        if (level.next == level.entries.size())
        {
            stack.pop_back();
            continue;
        }
        const Entry entry = level.entries[level.next++];
        const std::string path = Join(level.folder, entry.name.c_str());
        if (!entry.folder)
        {
            result.files.add(ToFile(path));
            if (result.files.size() >= maxFiles)
                return result;
            continue;
        }
        const int depth = level.depth + 1;
        if (depth > maxDepth)
        {
            result.stopped = "it has folders more than " + juce::String(maxDepth) + " levels deep";
            continue;
        }
        if (!enter(path))
            continue;
        if (full)
            continue; // a folder past the bound is not read
        Level inner { path, depth, {}, 0 };
        read(path, inner.entries);
        result.deepestLevel = std::max(result.deepestLevel, depth);
        stack.push_back(std::move(inner)); // `level` is not used after this
    }
    return result;
}

juce::String BoundedFolderSearch::DescribeStop(const juce::File& root, const Result& result)
{
    return result.stopped.isEmpty() ? juce::String()
                                    : "The search of " + root.getFullPathName() + " stopped early: " + result.stopped;
}
