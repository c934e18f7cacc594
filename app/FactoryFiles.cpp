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
    return Writer() ? Writer()(file, data, size) : WriteFileWhole(file, data, size);
}

// Why `file` is a symbolic link that leads to no file: to a name that does
// not exist, round in a loop, or through a folder this user may not enter.
// Empty when it is no such link.
juce::String LinkToNothing(const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) || ::stat(path.c_str(), &status) == 0)
        return {};
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
        return "is a link that leads nowhere";
    if (error == ELOOP)
        return "is a link that leads round in a loop";
    return "is a link that cannot be followed: " + juce::String(std::strerror(error));
}

// Writes one of the install's own files (the list, the marker). A link in
// its place that leads to no file is removed first, so that the file
// replaces it as it replaces a link to a device: the whole-file writer
// would follow it and make the file where it points, maybe outside the
// folder.
bool WriteOwn(const juce::File& file, const void* data, size_t size)
{
    if (LinkToNothing(file).isNotEmpty())
        (void)::unlink(file.getFullPathName().toRawUTF8());
    return Write(file, data, size);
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
    if (boundedxml::ReadTextFile(record, kMaxRecordBytes, text).isNotEmpty())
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
        char linked[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), linked, sizeof(linked));
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(linked))
            break;
        const std::string next(linked, static_cast<size_t>(length));
        at = next.front() == '/' ? next : at.substr(0, at.rfind('/') + 1) + next;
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

bool WriteFileWhole(const juce::File& linked, const void* data, size_t size)
{
    juce::File file;
    if (!WholeFileWriteTarget(linked, file))
        return false;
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
    if (::rename(temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        return false;
    removal.keep = true;
    return true;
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
    return folder.getChildFile(kPendingName).existsAsFile();
}

FactoryInstall MarkFactoryInstallPending(const juce::File& folder)
{
    FactoryInstall result;
    const juce::File pending = folder.getChildFile(kPendingName);
    if (!IsFactoryInstallPending(folder) && !(folder.isDirectory() && WriteOwn(pending, "", 0)))
        result.failed.add(pending.getFullPathName());
    return result;
}

FactoryInstall InstallFactoryFiles(const juce::File& folder, const std::vector<FactoryFile>& files,
                                   const juce::String& extension)
{
    FactoryInstall result;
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

        // A link that leads to no file is the user's, as one to a device
        // is: it stays, and nothing is written where it leads.
        const juce::String nowhere = LinkToNothing(file);
        if (nowhere.isNotEmpty())
        {
            result.kept.add(file.getFullPathName() + " " + nowhere);
            continue;
        }
        if (file.isDirectory())
            continue;
        if (file.existsAsFile())
        {
            // Read as every reader of user files reads: a regular file of
            // bounded size, opened without waiting (engine/BoundedXml.h).
            juce::MemoryBlock present;
            const juce::String unread = boundedxml::ReadFileBytes(
                file, std::max<juce::int64>(kMaxFactoryFileBytes, static_cast<juce::int64>(bytes.getSize())), present);
            if (unread.isNotEmpty())
            {
                result.kept.add(file.getFullPathName() + " " + unread);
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
        if (!WriteOwn(record, text.getData(), text.getSize()))
            result.failed.add(record.getFullPathName());
    }
    if (result.failed.isEmpty())
        pending.deleteFile();
    return result;
}
