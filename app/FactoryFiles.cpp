#include "app/FactoryFiles.h"

#include "engine/BoundedXml.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace
{
constexpr const char* kRecordName = ".factory";
constexpr const char* kPendingName = ".factory-pending";
// The list is a line per file; one larger than this is none of ours.
constexpr juce::int64 kMaxRecordBytes = 64 << 10;
constexpr const char* kTemporarySuffix = ".tonewire-tmp";

FactoryFileWriter& Writer()
{
    static FactoryFileWriter writer;
    return writer;
}

WholeFileStreamWrite& StreamWrite()
{
    static WholeFileStreamWrite write;
    return write;
}

bool Write(const juce::File& file, const void* data, size_t size)
{
    return Writer() ? Writer()(file, data, size) : WriteFileWholeAtName(file, data, size);
}

// The text of the link `path`, a relative one joined to the folder the
// link stands in; empty when it cannot be read.
std::string LinkText(const std::string& path)
{
    char linked[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), linked, sizeof(linked));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(linked))
        return {};
    const std::string text(linked, static_cast<std::size_t>(length));
    return text.front() == '/' ? text : path.substr(0, path.rfind('/') + 1) + text;
}

// The real path of what the link `path` leads to, for a line that names it;
// the link's own text when that cannot be had.
juce::String LinkedPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return juce::String::fromUTF8(resolved != nullptr ? resolved.get() : LinkText(path).c_str());
}

// What the symbolic link `path` leads to, said of it ("is a link to
// /home/me/dotfiles/Harmonizer.lua"): a file, a folder, something that is
// no regular file (a device, a FIFO), or nothing at all (a name that does
// not exist, a loop, a folder this user may not enter). Only looked at:
// nothing is opened through the link.
juce::String DescribeLink(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
    {
        if (S_ISREG(status.st_mode))
            return "is a link to " + LinkedPath(path);
        if (S_ISDIR(status.st_mode))
            return "is a link to the folder " + LinkedPath(path);
        return "is not a regular file";
    }
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
        return "is a link that leads nowhere";
    if (error == ELOOP)
        return "is a link that leads round in a loop";
    return "is a link that cannot be followed: " + juce::String(std::strerror(error));
}

// Why the place of the factory file `name` + `extension` in `folder` is the
// user's, to be neither read nor written: a link there, wherever it leads
// (a file kept elsewhere and linked in is written by its owner alone), a
// folder, or a link in the place of one of the folders on the way to it
// ("Helpers" of "Helpers/Chords"), whose files lie wherever it leads. Empty
// when nothing stands there, or something that is no link and no folder
// (which the reader then judges). Decided by what the names are, links not
// followed.
juce::String KeptUnread(const juce::File& folder, const juce::String& name, const juce::String& extension)
{
    const juce::StringArray parts = juce::StringArray::fromTokens(name + extension, "/", "");
    juce::File at = folder;
    for (int index = 0; index < parts.size(); ++index)
    {
        at = at.getChildFile(parts[index]);
        const std::string path = at.getFullPathName().toStdString();
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return {}; // nothing there: the install makes it
        const bool last = index == parts.size() - 1;
        if (S_ISLNK(status.st_mode))
            return last ? DescribeLink(path) : "is below " + at.getFullPathName() + ", which " + DescribeLink(path);
        if (last && S_ISDIR(status.st_mode))
            return "is a folder";
        if (!S_ISDIR(status.st_mode))
            return {};
    }
    return {};
}

// Why no file can be written into `folder`, said of it: "it is a link to
// /media/x/MIDIMachines, which does not exist" (a drive not mounted), "it
// is a file, not a folder", "it cannot be written: Permission denied".
// Empty when it is a folder this process may write into, or a link to one.
// `notMade`: why a missing folder could not be made, when that was tried.
// Nothing is made or opened through a link.
juce::String FolderTakesNoFiles(const juce::File& folder, const juce::String& notMade = {})
{
    const std::string path = folder.getFullPathName().toStdString();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
    {
        const int error = errno;
        if (notMade.isNotEmpty())
            return "it cannot be made: " + notMade;
        return error == ENOENT ? juce::String("it does not exist")
                               : "it cannot be reached: " + juce::String(std::strerror(error));
    }
    juce::String link;
    if (S_ISLNK(status.st_mode))
    {
        // Named as its text leads, from the folder it stands in.
        const std::string to = LinkText(path);
        link = to.empty() ? juce::String("it is a link") : "it is a link to " + juce::String::fromUTF8(to.c_str());
        if (::stat(path.c_str(), &status) != 0)
        {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                return link + ", which does not exist";
            if (error == ELOOP)
                return "it is a link that leads round in a loop";
            return link + ", which cannot be reached: " + juce::String(std::strerror(error));
        }
        if (!S_ISDIR(status.st_mode))
            return link + ", which is not a folder";
    }
    else if (!S_ISDIR(status.st_mode))
        return S_ISREG(status.st_mode) ? "it is a file, not a folder" : "it is not a folder";
    if (::access(path.c_str(), W_OK | X_OK) != 0)
    {
        const int error = errno;
        return (link.isEmpty() ? juce::String("it") : link + ", which") + " cannot be written: "
               + juce::String(std::strerror(error));
    }
    return {};
}

// Whether a regular file stands at `file`, links not followed: the
// install's own files (the list, the marker) are only ever that.
bool IsOwnFile(const juce::File& file)
{
    struct stat status {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG(status.st_mode);
}

juce::String Digest(const juce::MemoryBlock& bytes)
{
    // 64-bit FNV-1a: enough to tell the factory's bytes from any edit.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ data[i]) * 1099511628211ULL;
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16);
}

std::map<juce::String, juce::String> ReadRecord(const juce::File& record)
{
    std::map<juce::String, juce::String> digests;
    juce::String text;
    // A link in the list's place is none of the install's: what it leads
    // to is not read as the list (and is replaced when the list is written).
    if (!IsOwnFile(record) || boundedxml::ReadTextFile(record, kMaxRecordBytes, text).isNotEmpty())
        return digests; // no list: every present file counts as the user's
    juce::StringArray lines;
    lines.addLines(text);
    for (const auto& line : lines)
    {
        const juce::String digest = line.upToFirstOccurrenceOf(" ", false, false);
        const juce::String name = line.fromFirstOccurrenceOf(" ", false, false);
        if (digest.length() == 16 && name.isNotEmpty())
            digests[name] = digest;
    }
    return digests;
}

// Whether `present` is the beginning of `wanted` and shorter: what a write
// that stopped half-way leaves.
bool IsCutShort(const juce::MemoryBlock& present, const juce::MemoryBlock& wanted)
{
    // An empty block may hold no storage at all: it is not compared.
    return present.getSize() < wanted.getSize()
           && (present.getSize() == 0 || std::memcmp(present.getData(), wanted.getData(), present.getSize()) == 0);
}
} // namespace

namespace
{
// The part of a temporary's name that names the file written: its name, or
// as much of its end as keeps the temporary's name within the longest file
// name the file systems take, less the dot in front, the process id (at
// most ten digits), the random part and the suffix.
juce::String NamePart(const juce::File& file)
{
    constexpr int kMaxNameBytes = 255;
    constexpr int kAddedBytes = 1 + 1 + 10 + 1 + 16 + 13;
    constexpr std::size_t kMaxPartBytes = kMaxNameBytes - kAddedBytes;
    const juce::String name = file.getFileName();
    const std::size_t bytes = name.getNumBytesAsUTF8();
    if (bytes <= kMaxPartBytes)
        return name;
    // Whole characters are passed over from the front, in one walk.
    juce::CharPointer_UTF8 from = name.getCharPointer();
    const char* const end = from.getAddress() + bytes;
    while (static_cast<std::size_t>(end - from.getAddress()) > kMaxPartBytes)
        ++from;
    return juce::String(from);
}
} // namespace

juce::File WholeFileTemporaryFor(const juce::File& file)
{
    const juce::String name = NamePart(file);
    std::random_device random;
    for (;;)
    {
        const std::uint64_t suffix = (std::uint64_t { random() } << 32) ^ random();
        char tail[64];
        std::snprintf(tail, sizeof(tail), ".%ld-%016llx%s", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(suffix), kTemporarySuffix);
        const juce::File temporary = file.getSiblingFile("." + name + juce::String(tail));
        if (!temporary.exists() && !temporary.isSymbolicLink())
            return temporary;
    }
}

bool IsWholeFileTemporaryName(const juce::String& name, juce::String& written)
{
    if (!name.startsWithChar('.') || !name.endsWith(kTemporarySuffix))
        return false;
    const juce::String rest = name.substring(1, name.length() - static_cast<int>(std::strlen(kTemporarySuffix)));
    const int dot = rest.lastIndexOfChar('.');
    if (dot < 1)
        return false;
    const juce::String pid = rest.substring(dot + 1).upToFirstOccurrenceOf("-", false, false);
    const juce::String random = rest.substring(dot + 1).fromFirstOccurrenceOf("-", false, false);
    if (pid.isEmpty() || pid.length() > 10 || !pid.containsOnly("0123456789") || random.length() != 16
        || !random.containsOnly("0123456789abcdef"))
        return false;
    written = rest.substring(0, dot);
    return true;
}

bool IsWholeFileTemporaryOf(const juce::File& candidate, const juce::File& file)
{
    juce::String written;
    return candidate.getParentDirectory() == file.getParentDirectory()
           && IsWholeFileTemporaryName(candidate.getFileName(), written) && written == NamePart(file);
}

bool WholeFileWriteTarget(const juce::File& file, juce::File& target)
{
    target = file;
    const std::string path = file.getFullPathName().toStdString();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return true;
    if (::stat(path.c_str(), &status) == 0)
    {
        if (!S_ISREG(status.st_mode))
            return true; // the link itself is replaced
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (resolved == nullptr)
            return false;
        target = juce::File::createFileWithoutCheckingPath(juce::String::fromUTF8(resolved.get()));
        return true;
    }
    if (errno != ENOENT)
        return true; // a loop of links: replaced too
    // A link to a name that does not exist (yet): followed to that name,
    // which the write then makes, in a folder that must exist.
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop)
    {
        const std::string next = LinkText(at);
        if (next.empty())
            break;
        at = next;
    }
    const std::string::size_type slash = at.rfind('/');
    const std::string folder = slash == 0 ? "/" : at.substr(0, slash);
    const std::string name = at.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false; // it names a folder
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (resolved == nullptr)
        return false;
    // Put together as bytes: the framework would read a name that begins
    // with "~" as a home folder.
    std::string full = resolved.get();
    if (full.back() != '/')
        full += '/';
    target = juce::File::createFileWithoutCheckingPath(juce::String::fromUTF8((full + name).c_str()));
    return true;
}

namespace
{
// What stood at a name when a write of it began, links not followed, so
// that the write replaces that and nothing that took its place meanwhile.
// Its kind and the time of its last change are kept with its number: a
// file system gives the number of a file just removed to the next one made.
struct Standing
{
    bool exists = false;
    struct stat status {};

    bool IsStill(const struct stat& now) const
    {
        return now.st_dev == status.st_dev && now.st_ino == status.st_ino
               && (now.st_mode & S_IFMT) == (status.st_mode & S_IFMT) && now.st_ctim.tv_sec == status.st_ctim.tv_sec
               && now.st_ctim.tv_nsec == status.st_ctim.tv_nsec;
    }
};

// Puts the finished temporary in `path`'s place in one step: over whatever
// is there (`standing` null), or only over what stood there when the write
// began (nothing, or the same file or link). A rename never follows a link
// at its new name: the link itself is replaced.
bool PutInPlace(const char* temporary, const char* path, const Standing* standing)
{
    if (standing == nullptr)
        return ::rename(temporary, path) == 0;
    if (!standing->exists)
    {
        if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
            return true;
        // A file system that cannot refuse to replace is asked below.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return false; // something was put there meanwhile: it stays
    }
    struct stat now {};
    const bool exists = ::lstat(path, &now) == 0;
    if (exists != standing->exists || (exists && !standing->IsStill(now)))
        return false;
    return ::rename(temporary, path) == 0;
}

// The whole-file write of `file` itself (see WriteFileWhole), put in its
// place as PutInPlace puts it.
bool WriteWhole(const juce::File& file, const void* data, size_t size, const Standing* standing)
{
    const juce::File temporary = WholeFileTemporaryFor(file);
    // Removed on every way out but the rename.
    struct Removal
    {
        const juce::File& file;
        bool keep = false;
        ~Removal()
        {
            if (!keep)
                (void)file.deleteFile();
        }
    } removal { temporary };
    {
        // Made here and now, so that no other file of the name is written
        // into (or through a link).
        const int made = ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made < 0)
        {
            removal.keep = true; // not ours
            return false;
        }
        ::close(made);
        juce::FileOutputStream out(temporary);
        if (!out.openedOk())
            return false;
        if (size > 0 && !(StreamWrite() ? StreamWrite()(out, data, size) : out.write(data, size)))
            return false;
        out.flush(); // and to the disk
        if (out.getStatus().failed())
            return false;
    }
    // A short write is not always an error of the stream.
    if (temporary.getSize() != static_cast<juce::int64>(size))
        return false;
    // Replaces `file` in one step: a reader sees the old bytes or the new.
    if (!PutInPlace(temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8(), standing))
        return false;
    removal.keep = true;
    return true;
}
} // namespace

bool WriteFileWhole(const juce::File& linked, const void* data, size_t size)
{
    juce::File file;
    return WholeFileWriteTarget(linked, file) && WriteWhole(file, data, size, nullptr);
}

bool WriteFileWholeAtName(const juce::File& file, const void* data, size_t size)
{
    Standing standing;
    struct stat status {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &status) == 0)
    {
        if (S_ISDIR(status.st_mode))
            return false; // never replaced
        standing = { true, status };
    }
    else if (errno != ENOENT)
        return false;
    return WriteWhole(file, data, size, &standing);
}

void SetWholeFileStreamWrite(WholeFileStreamWrite write)
{
    StreamWrite() = std::move(write);
}

void SetFactoryFileWriter(FactoryFileWriter writer)
{
    Writer() = std::move(writer);
}

bool IsFactoryInstallPending(const juce::File& folder)
{
    return IsOwnFile(folder.getChildFile(kPendingName));
}

FactoryInstall MarkFactoryInstallPending(const juce::File& folder)
{
    FactoryInstall result;
    if (IsFactoryInstallPending(folder))
        return result;
    if (const juce::String why = FolderTakesNoFiles(folder); why.isNotEmpty())
        result.unwritableFolder = folder.getFullPathName() + " (" + why + ")";
    else if (const juce::File pending = folder.getChildFile(kPendingName); !Write(pending, "", 0))
        result.failed.add(pending.getFullPathName());
    return result;
}

FactoryInstall InstallFactoryFiles(const juce::File& folder, const std::vector<FactoryFile>& files,
                                   const juce::String& extension)
{
    FactoryInstall result;
    // A folder that takes no file is named once, and none is tried in it.
    const juce::Result made = folder.createDirectory();
    if (const juce::String why = FolderTakesNoFiles(folder, made.failed() ? made.getErrorMessage() : juce::String());
        why.isNotEmpty())
    {
        result.unwritableFolder = folder.getFullPathName() + " (" + why + ")";
        return result;
    }
    const juce::File record = folder.getChildFile(kRecordName);
    const juce::File pending = folder.getChildFile(kPendingName);
    (void)MarkFactoryInstallPending(folder); // where a start has not put it already
    std::map<juce::String, juce::String> written = ReadRecord(record);
    const std::map<juce::String, juce::String> before = written;
    for (const FactoryFile& entry : files)
    {
        const juce::String name = juce::String::fromUTF8(entry.name);
        const juce::File file = folder.getChildFile(name + extension);
        juce::MemoryBlock bytes(entry.text, std::strlen(entry.text));
        const juce::String digest = Digest(bytes);

        // A link in the file's place (or in a folder's on the way to it) is
        // the user's wherever it leads, and so is a folder: kept as it is,
        // and named.
        const juce::String unread = KeptUnread(folder, name, extension);
        if (unread.isNotEmpty())
        {
            result.kept.add(file.getFullPathName() + " " + unread);
            continue;
        }
        if (struct stat status {}; ::lstat(file.getFullPathName().toRawUTF8(), &status) == 0)
        {
            // Read as every reader of user files reads: a regular file of
            // bounded size, opened without waiting (engine/BoundedXml.h).
            juce::MemoryBlock present;
            const juce::String refused = boundedxml::ReadFileBytes(
                file, std::max<juce::int64>(kMaxFactoryFileBytes, static_cast<juce::int64>(bytes.getSize())), present);
            if (refused.isNotEmpty())
            {
                result.kept.add(file.getFullPathName() + " " + refused);
                continue;
            }
            const juce::String presentDigest = Digest(present);
            if (presentDigest == digest)
            {
                written[name] = digest; // already the factory text
                continue;
            }
            const auto known = written.find(name);
            const bool unchanged = known != written.end() && known->second == presentDigest;
            if (!unchanged && !IsCutShort(present, bytes))
                continue; // the user's file
        }
        if (!file.getParentDirectory().createDirectory() || !Write(file, bytes.getData(), bytes.getSize()))
        {
            result.failed.add(file.getFullPathName());
            continue;
        }
        written[name] = digest;
        ++result.written;
    }

    if (!folder.isDirectory())
        return result;
    if (written != before)
    {
        juce::String lines;
        for (const auto& [name, digest] : written)
            lines << digest << " " << name << "\n";
        const juce::MemoryBlock text(lines.toRawUTF8(), lines.getNumBytesAsUTF8());
        if (!Write(record, text.getData(), text.getSize()))
            result.failed.add(record.getFullPathName());
    }
    // Only the install's own marker goes: what else stands at its name (a
    // link that could not be replaced) is no marker, and stays.
    if (result.failed.isEmpty() && IsOwnFile(pending))
        pending.deleteFile();
    return result;
}
