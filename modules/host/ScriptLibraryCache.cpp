#include "modules/host/ScriptLibraryCache.h"

#include "engine/BoundedXml.h"
#include "platform/FileKind.h"
#include "platform/OwnerLock.h"
#include "platform/ProcessLife.h"
#include "platform/ProcessTime.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace script_cache
{
namespace
{
constexpr const char* kRecordHeading = "tonewire script library 1";
constexpr const char* kFailureHeading = "tonewire script failure 1";
constexpr const char* kReasonLine = "reason";
constexpr const char* kDriverHeading = "tonewire trial driver 1";
constexpr const char* kDriverName = "TrialDriver";
constexpr const char* kPassHeading = "tonewire script pass 1";
constexpr const char* kMarkHeading = "tonewire script mark 1";
constexpr const char* kStrikeHeading = "tonewire script strike 1";
constexpr const char* kLibraryFailureHeading = "tonewire script library failure 1";

// Bounds of what is read: a file a script was compiled from (digested as
// it is read, so a large generated table costs no memory), a compiled
// library, a record or a dependency list. Far above what a script needs; a
// larger file is no script's (a link to a disk image).
constexpr juce::int64 kMaxWatchedFileBytes = juce::int64 { 1 } << 30;
constexpr juce::int64 kMaxLibraryBytes = juce::int64 { 256 } << 20;
constexpr juce::int64 kMaxRecordBytes = juce::int64 { 4 } << 20;
// How many entries of the "Modules" folder a failure watches: beyond this
// the folder is too large to read at every start, and failures are not
// remembered.
constexpr int kMaxFolderEntries = 4096;

// Set as a signal ends this process (EndingNow).
std::atomic<bool> processEnding { false };

// The shells that pass the terminal's hang-up on to this process
// (NoteTheTerminal): its ancestors within its session, up to the session's
// leader; 0 in the slots beyond them. Read by signal handlers, so each is a
// lock-free atomic.
constexpr int kMaxTerminalsShells = 32;
std::atomic<pid_t> terminalsShells[kMaxTerminalsShells] {};
static_assert(std::atomic<pid_t>::is_always_lock_free);

juce::File KeptFile(const juce::File& temp, const juce::String& stem)
{
    return InFolder(temp, stem + ".kept");
}

juce::File RecordFile(const juce::File& temp, const juce::String& stem)
{
    return InFolder(temp, stem + ".record");
}

juce::File FailureFile(const juce::File& temp, const juce::String& stem)
{
    return InFolder(temp, stem + ".failed");
}

std::string Digest(const void* data, std::size_t size)
{
    return platform::Sha256::Hex(platform::Sha256::Of(data, size));
}

juce::File DriverFile(const juce::File& build)
{
    return build.getChildFile(kDriverName);
}

juce::File DriverRecordFile(const juce::File& build)
{
    return build.getChildFile(juce::String(kDriverName) + ".record");
}

// A regular file (not a link) of the user's own that nobody else may write.
bool Trusted(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool Trusted(const juce::File& file)
{
    struct stat info {};
    return lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && Trusted(info);
}

bool ReadBounded(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    return boundedxml::ReadFileBytes(file, maxBytes, bytes).isEmpty();
}

bool ReadBoundedText(const juce::File& file, juce::String& text)
{
    juce::MemoryBlock bytes;
    if (!ReadBounded(file, kMaxRecordBytes, bytes))
        return false;
    text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
    return true;
}

// A record as bytes. Records, which may list a thousand files, are read
// with the standard library's text, which is much the faster here.
bool ReadRecord(const juce::File& file, std::string& text)
{
    juce::MemoryBlock bytes;
    if (!ReadBounded(file, kMaxRecordBytes, bytes))
        return false;
    text.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
    return true;
}

// The lines of `text`, without their line feeds; a last empty line is none.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty())
    {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

std::string ToStd(const juce::String& text)
{
    return text.toStdString();
}

juce::String FromStd(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::atomic<std::int64_t> filesDigested { 0 };
thread_local SharedReading::Cache* sharedCache = nullptr;
} // namespace

struct SharedReading::Cache
{
    struct Held
    {
        std::string digest;
        bool read = false;
    };
    std::unordered_map<std::string, Held> digests; // by path
    // The folder whose listing is held, and the listing.
    juce::File listed;
    bool whole = false;
    std::vector<std::string> beside;
};

SharedReading::SharedReading() : cache(std::make_unique<Cache>())
{
    jassert(sharedCache == nullptr);
    sharedCache = cache.get();
}

SharedReading::~SharedReading()
{
    sharedCache = nullptr;
}

std::int64_t FilesDigested()
{
    return filesDigested.load(std::memory_order_relaxed);
}

namespace
{
// Reads the open file `descriptor` to its end, at most `maxBytes` bytes,
// and digests it in pieces (a large file costs no memory). What went wrong,
// as boundedxml::ReadFileBytes says it, or the empty text.
juce::String DigestOpenFile(int descriptor, juce::int64 maxBytes, std::string& digest)
{
    platform::Sha256 hash;
    juce::int64 got = 0;
    std::vector<char> buffer(1 << 16);
    for (;;)
    {
        const ssize_t n = read(descriptor, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "cannot be read: " + juce::String(std::strerror(errno));
        if (n == 0)
            break;
        if ((got += n) > maxBytes)
            return "grew beyond the " + boundedxml::DescribeSize(maxBytes) + " allowed while it was read";
        hash.Add(buffer.data(), static_cast<std::size_t>(n));
    }
    digest = platform::Sha256::Hex(hash.Finish());
    return {};
}

// The digest of a regular file of at most `maxBytes` bytes, opened as user
// files are (boundedxml::OpenFileToRead); what is wrong, or the empty text.
juce::String DigestFile(const std::string& path, juce::int64 maxBytes, std::string& digest)
{
    int descriptor = -1;
    if (const juce::String wrong = boundedxml::OpenFileToRead(juce::File(FromStd(path)), maxBytes, descriptor);
        wrong.isNotEmpty())
        return wrong;
    const juce::String wrong = DigestOpenFile(descriptor, maxBytes, digest);
    close(descriptor);
    return wrong;
}

// What a file holds, as a digest: of its bytes, or of why it was not read
// (missing, no regular file, too large), so that it is never opened when it
// is no regular file and any change of what it is counts. `read` tells
// which. Once for a SharedReading.
std::string FileDigest(const std::string& path, bool* read = nullptr)
{
    if (sharedCache != nullptr)
        if (const auto held = sharedCache->digests.find(path); held != sharedCache->digests.end())
        {
            if (read != nullptr)
                *read = held->second.read;
            return held->second.digest;
        }
    std::string digest;
    const juce::String unread = DigestFile(path, kMaxWatchedFileBytes, digest);
    filesDigested.fetch_add(1, std::memory_order_relaxed);
    if (unread.isNotEmpty())
    {
        const juce::String text = "unread: " + unread;
        digest = Digest(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    if (read != nullptr)
        *read = unread.isEmpty();
    if (sharedCache != nullptr)
        sharedCache->digests[path] = { digest, unread.isEmpty() };
    return digest;
}

// The files of a dependency list as the compiler writes one ("target: a b",
// long lines continued with a backslash), with its escapes undone; false
// when it is not such a list.
bool ReadDependencyList(const juce::File& list, juce::StringArray& files)
{
    juce::String text;
    if (!ReadBoundedText(list, text))
        return false;
    text = text.replace("\\\n", " ");
    bool afterTarget = false;
    juce::String word;
    const auto endWord = [&] {
        if (afterTarget && word.isNotEmpty())
            files.add(word);
        word.clear();
    };
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c == '\\' && !p.isEmpty() && (*p == ' ' || *p == '#' || *p == '\\'))
            word << juce::String::charToString(p.getAndAdvance());
        else if (c == '$' && *p == '$')
            word << juce::String::charToString(p.getAndAdvance());
        else if (!afterTarget && c == ':' && (p.isEmpty() || *p == ' ' || *p == '\n'))
        {
            afterTarget = true;
            word.clear();
        }
        else if (c == ' ' || c == '\t' || c == '\n')
        {
            endWord();
            if (c == '\n' && afterTarget)
                break; // the first rule is the library's
        }
        else
            word << juce::String::charToString(c);
    }
    endWord();
    return afterTarget && !files.isEmpty();
}

// The files directly in `modules` that a script may include: every entry
// but folders, hidden files, sources, libraries and the header scripts
// compile against (which they take from the loader's own copy), and names
// that are no UTF-8 text (a script's include cannot name them here either).
// False when the folder cannot be read or holds more than kMaxFolderEntries
// entries. Nothing is opened but the folder; once for a SharedReading.
bool ListFilesBeside(const juce::File& modules, std::vector<std::string>& files);

// The paths of those files, in order.
bool FilesBeside(const juce::File& modules, std::vector<std::string>& files)
{
    if (sharedCache == nullptr)
        return ListFilesBeside(modules, files);
    if (sharedCache->listed != modules)
    {
        sharedCache->beside.clear();
        sharedCache->whole = ListFilesBeside(modules, sharedCache->beside);
        sharedCache->listed = modules;
    }
    files.insert(files.end(), sharedCache->beside.begin(), sharedCache->beside.end());
    return sharedCache->whole;
}

bool ListFilesBeside(const juce::File& modules, std::vector<std::string>& paths)
{
    DIR* folder = opendir(modules.getFullPathName().toRawUTF8());
    if (folder == nullptr)
        return false;
    juce::Array<juce::File> files;
    int entries = 0;
    bool whole = true;
    while (const dirent* entry = readdir(folder))
    {
        if (++entries > kMaxFolderEntries)
        {
            whole = false;
            break;
        }
        // Text built from bytes that are no UTF-8 would be read past its
        // end by the text operations below.
        const int length = static_cast<int>(std::strlen(entry->d_name));
        if (!juce::CharPointer_UTF8::isValidString(entry->d_name, length))
            continue;
        const juce::String name = juce::String::fromUTF8(entry->d_name, length);
        if (name.startsWithChar('.') || name == "TonewireScript.h" || name == "Temp")
            continue;
        const juce::String extension = name.fromLastOccurrenceOf(".", true, false);
        if (extension == ".cpp" || extension == ".dylib" || extension == ".so" || extension == ".dll")
            continue;
        const juce::File file = InFolder(modules, name);
        struct stat info {};
        if (stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        files.add(file);
    }
    closedir(folder);
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        paths.push_back(ToStd(file.getFullPathName()));
    return whole;
}

// A path on one line of a record: a backslash, a line feed and a carriage
// return escaped (a file name may hold any of them).
std::string PathOnALine(std::string_view path)
{
    std::string line;
    line.reserve(path.size());
    for (const char c : path)
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    return line;
}

// The path PathOnALine wrote.
std::string PathFromALine(std::string_view line)
{
    std::string path;
    path.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size())
        {
            const char escaped = line[++i];
            c = escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
        }
        path += c;
    }
    return path;
}

bool IsAbsolute(std::string_view path)
{
    return !path.empty() && path[0] == '/';
}

// "file <digest> <path>" lines for `files`; false when a path is not
// absolute or, with `readable`, a file cannot be read.
bool FileLines(const std::vector<std::string>& files, bool readable, std::string& lines)
{
    for (const auto& path : files)
    {
        bool read = false;
        const std::string digest = FileDigest(path, &read);
        if (!IsAbsolute(path) || (readable && !read))
            return false;
        lines += "file " + digest + " " + PathOnALine(path) + "\n";
    }
    return true;
}

using PathSet = std::unordered_set<std::string>;

// The paths of a record's "file" lines from `first` on, each checked
// against what its file holds now; false when a line is no such line or a
// file changed. Stops at the line `end` (not included).
bool FilesUnchanged(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end, PathSet& paths)
{
    constexpr std::size_t kDigestLength = 64;
    for (std::size_t i = first; i < end; ++i)
    {
        // "file <digest> <path>"
        const std::string_view line = lines[i];
        if (!StartsWith(line, "file ") || line.size() <= 5 + kDigestLength + 1)
            return false;
        const std::string_view fileDigest = line.substr(5, kDigestLength);
        std::string path = PathFromALine(line.substr(5 + kDigestLength + 1));
        if (!IsAbsolute(path) || FileDigest(path) != fileDigest)
            return false;
        paths.insert(std::move(path));
    }
    return true;
}

// The files of the compiler's dependency list, the copy it compiled named
// as the source; false when there is no list or it does not name the
// source.
bool CompiledFiles(const juce::File& dependencies, const juce::File& source, const juce::File& compiledAs,
                   juce::StringArray& files)
{
    juce::StringArray listed;
    if (!ReadDependencyList(dependencies, listed))
        return false;
    bool namesSource = false;
    for (const auto& path : listed)
    {
        const juce::File file(path);
        const bool isSource = file == source || file == compiledAs;
        namesSource = namesSource || isSource;
        files.addIfNotAlreadyThere(isSource ? source.getFullPathName() : path);
    }
    return namesSource;
}

// "folder <modification time>" of the "Modules" folder: what a failure
// watches of a folder too large to list at every start. Any file that comes,
// goes or is renamed there changes it. Empty when it cannot be read.
std::string FolderLine(const juce::File& modules)
{
    struct stat info {};
    if (stat(modules.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return "folder " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

bool WriteFailure(const juce::File& temp, const juce::String& stem, const std::string& keyLine,
                  const std::vector<std::string>& files, const juce::String& reason)
{
    std::vector<std::string> watched(files);
    PathSet listed(files.begin(), files.end());
    std::vector<std::string> beside;
    std::string record = std::string(kFailureHeading) + "\n" + keyLine + "\n";
    if (FilesBeside(temp.getParentDirectory(), beside))
    {
        for (const auto& path : beside)
            if (listed.insert(path).second)
                watched.push_back(path);
    }
    else
    {
        // Too large to list: the files it was compiled from, and the folder
        // as a whole.
        const std::string folder = FolderLine(temp.getParentDirectory());
        if (folder.empty())
            return false;
        record += folder + "\n";
    }
    if (!FileLines(watched, false, record))
        return false;
    record += std::string(kReasonLine) + "\n" + ToStd(reason);
    if (!WritePrivately(FailureFile(temp, stem), record.data(), record.size()))
        return false;
    DropStrike({ temp, stem }); // the failure stands for it
    return true;
}

std::vector<std::string> ToPaths(const juce::StringArray& files)
{
    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(ToStd(file));
    return paths;
}
} // namespace

juce::File InFolder(const juce::File& folder, const juce::String& name)
{
    return juce::File(juce::File::addTrailingSeparator(folder.getFullPathName()) + name);
}

std::string CompilationDigest(const juce::String& compiler, const juce::StringArray& flags, const juce::String& text)
{
    juce::String key = juce::String(kRecordHeading) + "\n" + compiler + "\n";
    struct stat info {};
    if (stat(compiler.toRawUTF8(), &info) == 0)
        key << juce::String(static_cast<juce::int64>(info.st_size)) << " "
            << juce::String(static_cast<juce::int64>(info.st_mtim.tv_sec)) << "."
            << juce::String(static_cast<juce::int64>(info.st_mtim.tv_nsec)) << "\n";
    for (const auto& flag : flags)
        key << flag << "\n";
    key << "header " << juce::String(Digest(text.toRawUTF8(), text.getNumBytesAsUTF8())) << "\n";
    return Digest(key.toRawUTF8(), key.getNumBytesAsUTF8());
}

void Forget(const juce::File& temp, const juce::String& stem)
{
    RecordFile(temp, stem).deleteFile();
    KeptFile(temp, stem).deleteFile();
    ForgetVerdicts({ temp, stem });
}

namespace
{
// Defined with the lives, below.
juce::File LivesFolderFor(const juce::File& folder);
juce::String NewToken();

// Makes `path` (it must not exist) held by this process, as CreateHeld
// does; where locks cannot be had there, makes it all the same, unheld.
// Its descriptor, `held` telling which, or -1 with errno set.
int CreateHeldWhereLocksAre(const std::string& path, int mode, bool& held)
{
    held = true;
    int descriptor = platform::CreateHeld(path.c_str(), mode);
    if (descriptor < 0 && platform::LocksUnavailable(errno))
    {
        held = false;
        do
            descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                              static_cast<mode_t>(mode));
        while (descriptor < 0 && errno == EINTR);
    }
    return descriptor;
}
} // namespace

bool WritePrivately(const juce::File& file, const void* data, std::size_t size, int mode)
{
    const juce::File folder = file.getParentDirectory();
    // Named by this process's life (an older build named it by its
    // process number); where none can be had, by a token of its own that a
    // sweep judges by its age.
    const juce::File livesFolder = LivesFolderFor(folder);
    juce::String token = livesFolder != juce::File() ? OwnToken(livesFolder) : juce::String();
    if (token.isEmpty())
        token = NewToken();
    static std::atomic<unsigned> sequence { 0 };
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const juce::File part = InFolder(folder, file.getFileName() + "." + token + "-"
                                                     + juce::String(sequence.fetch_add(1) + 1) + ".part");
        const std::string partPath = part.getFullPathName().toStdString();
        // Held where locks can be had, as an older build's sweep expects.
        bool held = false;
        const int descriptor = CreateHeldWhereLocksAre(partPath, mode, held);
        if (descriptor < 0)
        {
            if (errno == EEXIST || errno == EAGAIN)
                continue;
            return false;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::size_t left = size;
        int error = 0;
        while (left > 0 && error == 0)
        {
            const ssize_t wrote = write(descriptor, bytes, left);
            if (wrote > 0)
            {
                bytes += wrote;
                left -= static_cast<std::size_t>(wrote);
            }
            else if (wrote == 0)
                error = EIO;
            else if (errno != EINTR)
                error = errno;
        }
        // A failed write that a file system reports only as the file
        // closes is heard before the rename; the hold stays until after.
        if (error == 0 && !platform::CloseACopy(descriptor))
            error = errno;
        if (error == 0 && rename(partPath.c_str(), file.getFullPathName().toRawUTF8()) != 0)
            error = errno;
        if (error != 0 && platform::StillNamed(descriptor, partPath.c_str()))
            unlink(partPath.c_str());
        close(descriptor);
        if (error == 0)
            return true;
        errno = error;
        return false;
    }
    errno = EEXIST;
    return false;
}

int OpenKeptDriver(const juce::File& build, const std::string& digest)
{
    const juce::File record = DriverRecordFile(build);
    juce::String text;
    if (!Trusted(record) || !ReadBoundedText(record, text))
        return -1;
    juce::StringArray lines;
    lines.addLines(text.trimEnd());
    if (lines.size() != 3 || lines[0] != kDriverHeading || lines[1] != "key " + juce::String(digest)
        || !lines[2].startsWith("program "))
        return -1;

    // The program as it will run: what is read here is what is executed,
    // whatever takes its name afterwards. Without waiting, should a FIFO
    // stand there.
    const int descriptor =
        open(DriverFile(build).getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat info {};
    // One its owner may not run would be refused by the exec: made again.
    std::string digestRead;
    const bool whole = fstat(descriptor, &info) == 0 && Trusted(info) && (info.st_mode & S_IXUSR) != 0
                       && info.st_size <= kMaxDriverBytes
                       && DigestOpenFile(descriptor, kMaxDriverBytes, digestRead).isEmpty();
    if (!whole || juce::String(digestRead) != lines[2].substring(8))
    {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool KeepDriver(const juce::File& build, const std::string& digest, const void* program, std::size_t size)
{
    const juce::String record = juce::String(kDriverHeading) + "\nkey " + juce::String(digest) + "\nprogram "
                                + juce::String(Digest(program, size)) + "\n";
    // The program first: a record never names a program not yet in place.
    return WritePrivately(DriverFile(build), program, size, 0700)
           && WritePrivately(DriverRecordFile(build), record.toRawUTF8(), record.getNumBytesAsUTF8(), 0600);
}

bool TakeKeptLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                     const std::string& digest, juce::MemoryBlock& library, std::string* libraryDigest)
{
    const juce::File record = RecordFile(temp, stem);
    const juce::File kept = KeptFile(temp, stem);
    std::string text;
    if (!Trusted(record) || !Trusted(kept) || !ReadRecord(record, text))
        return false;

    const std::vector<std::string_view> lines = Lines(text);
    PathSet files;
    if (lines.size() < 4 || lines[0] != kRecordHeading || lines[1] != "key " + digest
        || !StartsWith(lines[2], "library ") || !FilesUnchanged(lines, 3, lines.size(), files)
        || files.count(ToStd(source.getFullPathName())) == 0 || !ReadBounded(kept, kMaxLibraryBytes, library))
        return false;
    const std::string held = Digest(library.getData(), library.getSize());
    if (held != lines[2].substr(8))
        return false;
    if (libraryDigest != nullptr)
        *libraryDigest = held;
    return true;
}

void KeepLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                 const juce::File& compiledAs, const std::string& digest, const juce::File& library,
                 const juce::File& dependencies)
{
    FailureFile(temp, stem).deleteFile();
    juce::StringArray files;
    std::string fileLines;
    juce::MemoryBlock bytes;
    if (!CompiledFiles(dependencies, source, compiledAs, files) || !FileLines(ToPaths(files), true, fileLines)
        || !ReadBounded(library, kMaxLibraryBytes, bytes))
        return;
    const std::string record = std::string(kRecordHeading) + "\nkey " + digest + "\nlibrary "
                               + Digest(bytes.getData(), bytes.getSize()) + "\n" + fileLines;
    // The library first: a record never names a library not yet in place.
    if (!WritePrivately(KeptFile(temp, stem), bytes.getData(), bytes.getSize()))
        return;
    WritePrivately(RecordFile(temp, stem), record.data(), record.size());
}

bool RememberFailure(const juce::File& temp, const juce::String& stem, const juce::File& source,
                     const juce::File& compiledAs, const std::string& digest, const juce::File& dependencies,
                     const juce::String& reason)
{
    if (processEnding.load())
        return false;
    Forget(temp, stem);
    juce::StringArray files;
    if (!CompiledFiles(dependencies, source, compiledAs, files))
        files = juce::StringArray(source.getFullPathName());
    return WriteFailure(temp, stem, "key " + digest, ToPaths(files), reason);
}

bool RefuseLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                   const std::string& digest, const juce::String& reason)
{
    if (processEnding.load())
        return false;
    const juce::File record = RecordFile(temp, stem);
    std::string text;
    if (!Trusted(record) || !ReadRecord(record, text))
        text.clear();
    Forget(temp, stem);
    // The files the kept library was compiled from; without a record that
    // names them (a library that could not be kept), the source.
    const std::vector<std::string_view> lines = Lines(text);
    std::vector<std::string> files;
    bool fromRecord = lines.size() >= 4 && lines[0] == kRecordHeading && lines[1] == "key " + digest;
    for (std::size_t i = 3; fromRecord && i < lines.size(); ++i)
    {
        fromRecord = StartsWith(lines[i], "file ") && lines[i].size() > 5 + 64 + 1;
        if (fromRecord)
            files.push_back(PathFromALine(lines[i].substr(5 + 64 + 1)));
    }
    if (!fromRecord)
        files = { ToStd(source.getFullPathName()) };
    return WriteFailure(temp, stem, "key " + digest, files, reason);
}

bool TakeRememberedFailure(const juce::File& temp, const juce::String& stem, const juce::File& source,
                           const std::string& digest, juce::String& reason)
{
    const juce::File failure = FailureFile(temp, stem);
    std::string text;
    if (!Trusted(failure) || !ReadRecord(failure, text))
        return false;
    std::string reasonLine = "\n";
    reasonLine.append(kReasonLine).append("\n");
    const std::size_t reasonAt = text.find(reasonLine);
    if (reasonAt == std::string::npos)
        return false;
    const std::vector<std::string_view> lines = Lines(std::string_view(text).substr(0, reasonAt));
    // A folder too large to list is watched as a whole.
    const bool wholeFolder = lines.size() >= 3 && StartsWith(lines[2], "folder ");
    PathSet files;
    if (lines.size() < 3 || lines[0] != kFailureHeading || lines[1] != "key " + digest
        || (wholeFolder && lines[2] != FolderLine(temp.getParentDirectory()))
        || !FilesUnchanged(lines, wholeFolder ? 3 : 2, lines.size(), files)
        || files.count(ToStd(source.getFullPathName())) == 0)
        return false;
    // A file that came beside the source since (the header it lacked) is a
    // change too.
    std::vector<std::string> beside;
    if (!wholeFolder && !FilesBeside(temp.getParentDirectory(), beside))
        return false;
    for (const auto& path : beside)
        if (files.count(path) == 0)
            return false;
    reason = FromStd(std::string_view(text).substr(reasonAt + reasonLine.size()));
    return true;
}

// ----- Verdicts -----

namespace
{
juce::File PlaceFile(const LibraryPlace& place, const char* ending)
{
    return InFolder(place.folder, place.name + ending);
}

// The lines of a verdict file of ours, when it is trusted and whole, headed
// `heading`; empty otherwise.
juce::StringArray VerdictLines(const juce::File& file, const char* heading)
{
    juce::String text;
    juce::StringArray lines;
    if (Trusted(file) && ReadBoundedText(file, text))
        lines.addLines(text);
    if (lines.isEmpty() || lines[0] != heading)
        return {};
    return lines;
}

// Why `file` could not be written, for a message: what stands in its place,
// or the system's reason (`error`, an errno value).
juce::String WhyNotWritten(const juce::File& file, int error)
{
    const platform::FileKind kind = platform::KindOfFile(file.getFullPathName().toRawUTF8());
    if (kind == platform::FileKind::folder)
        return file.getFullPathName() + " is a folder";
    if (kind == platform::FileKind::special)
        return file.getFullPathName() + " is not a regular file";
    return file.getFullPathName() + " cannot be written ("
           + juce::String(std::strerror(error != 0 ? error : EIO)) + ")";
}

// Makes sure of `folder`; false with why in `why` (when given) otherwise.
// Other loads make the same folder, and remove it once empty, at the same
// time: what stands there after each try is what counts, so that a folder
// another process made just now is no failure.
bool MakeFolder(const juce::File& folder, juce::String* why)
{
    const std::string path = folder.getFullPathName().toStdString();
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const platform::FileKind kind = platform::KindOfFile(path.c_str());
        if (kind == platform::FileKind::folder)
            return true;
        if (kind != platform::FileKind::missing)
        {
            if (why != nullptr)
                *why = folder.getFullPathName()
                       + (kind == platform::FileKind::unknown ? " cannot be examined" : " is not a folder");
            return false;
        }
        if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
            continue;
        error = errno;
        if (error != ENOENT)
            break;
        folder.getParentDirectory().createDirectory(); // looked at again above
    }
    // Without an error, something kept standing there that is no folder
    // (a link that leads nowhere).
    if (why != nullptr)
        *why = folder.getFullPathName()
               + (error == 0 ? juce::String(" is not a folder")
                             : " cannot be made (" + juce::String(std::strerror(error)) + ")");
    return false;
}

// Writes a verdict file into the place's folder, made when missing; false
// with why in `why` (when given) otherwise.
bool WriteVerdict(const LibraryPlace& place, const char* ending, const juce::String& text, juce::String* why = nullptr)
{
    if (!MakeFolder(place.folder, why))
        return false;
    const juce::File file = PlaceFile(place, ending);
    errno = 0;
    if (WritePrivately(file, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0600))
        return true;
    if (why != nullptr)
        *why = WhyNotWritten(file, errno);
    return false;
}

// ----- Lives -----

constexpr int kTokenLength = 16;
constexpr const char* kLivesFolder = "Owners";

juce::File LifeFile(const juce::File& folder, const juce::String& token)
{
    return InFolder(folder.getChildFile(kLivesFolder), token);
}

// A token no process has had: letters only, so that it is never taken for
// the process number that older builds put in the same places.
juce::String NewToken()
{
    unsigned char bytes[kTokenLength];
    std::size_t got = 0;
    while (got < sizeof bytes)
    {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    juce::Random fallback; // seeded from the clock, should the kernel not answer
    juce::String token;
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        token += static_cast<char>('a' + (i < got ? bytes[i] : fallback.nextInt(256)) % 26);
    return token;
}

// This process's lives, by folder. A copy made by fork finds its parent's
// here (and shares the hold on them): it makes lives of its own.
struct Life
{
    std::string folder;
    juce::String token;
    int descriptor = -1;
};
std::mutex livesLock;
std::vector<Life> lives;
pid_t livesOf = 0;

// What a life holds: who holds it, so that a reader can tell whether its
// process still runs (LifeHasEnded), and the files this process made
// outside the loader's folders that are to go should it end without
// removing them (ListOwnFile):
//   tonewire life 1
//   machine <boot id>      the kernel's boot id, which names one boot of one machine
//   host <name>            for people to read
//   device <number>        the life's file system as its owner sees it (fstat)
//   held yes|no            whether its owner holds it (locks may fail here)
//   process <number>       in its process-number namespace
//   namespace <inode>      of that namespace
//   started <ticks>        its start, after the boot
//   end
//   folder <device> <inode> <path> the folder of the listing that follows,
//                                  the very folder that was at <path>
//   name <device> <path>           a file about to be made at <path>, in a
//                                  folder on <device> (ListOwnName)
//   file <device> <inode> <path>   a file made (ListOwnFile)
// Each "name" and "file" comes with its "folder" before it, in the same
// write; an older build's lists them without (and skips the "folder" lines
// of a newer one's).
// A life without its "end" is being written (or is an older build's,
// which holds nothing): it counts as living while it is held, or young;
// an older build's that nobody holds has ended.
constexpr const char* kLifeHeading = "tonewire life 1";
// The most a life holds that a reader reads; a few listed files at most.
constexpr juce::int64 kMaxLifeBytes = juce::int64 { 1 } << 20;
// What nobody can judge (an owner on another machine, in another namespace
// that shares the folder through a mount of its own, a life gone) is left
// until it is far older than any run: a compile, a load, a write.
constexpr std::time_t kFarOlderThanAnyRunSeconds = 24 * 60 * 60;
// How often a life in use is made young again (OwnToken).
constexpr std::time_t kLifeRefreshSeconds = 60 * 60;

std::string LifeText(int descriptor, bool held)
{
    const platform::ProcessOwner owner = platform::ThisProcessOwner();
    struct stat info {};
    if (fstat(descriptor, &info) != 0)
        return {};
    return std::string(kLifeHeading) + "\nmachine " + owner.boot + "\nhost " + owner.host + "\ndevice "
           + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "\nheld " + (held ? "yes" : "no")
           + "\nprocess " + std::to_string(owner.pid) + "\nnamespace " + std::to_string(owner.namespaceId)
           + "\nstarted " + std::to_string(owner.started) + "\nend\n";
}

bool WriteAll(int descriptor, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t wrote = write(descriptor, text.data() + done, text.size() - done);
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else if (wrote == 0)
        {
            errno = EIO;
            return false;
        }
        else if (errno != EINTR)
            return false;
    }
    return true;
}

// Makes the life `path`: held where locks can be had, and in any case with
// who holds it written in; its descriptor, or -1 with errno set (EEXIST,
// EAGAIN: try another token).
int MakeLife(const std::string& path)
{
    // Unheld where locks fail: judged by its process alone (LifeHasEnded).
    bool held = true;
    const int descriptor = CreateHeldWhereLocksAre(path, 0600, held);
    if (descriptor < 0)
        return -1;
    const std::string text = LifeText(descriptor, held);
    int error = text.empty() ? errno : 0;
    if (error == 0 && !WriteAll(descriptor, text))
        error = errno;
    // A reader that took it, empty and unheld, for an older build's life
    // that ended, removed it: another.
    if (error == 0 && !platform::StillNamed(descriptor, path.c_str()))
        error = EAGAIN;
    if (error != 0)
    {
        if (platform::StillNamed(descriptor, path.c_str()))
            unlink(path.c_str());
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// What the life open as `descriptor` lists after its own lines
// (ListOwnName, ListOwnFile); empty when there is nothing or it cannot be
// read.
std::string ListedPart(int descriptor)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;)
    {
        const ssize_t got = pread(descriptor, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
        if (static_cast<juce::int64>(text.size()) > kMaxLifeBytes)
            return {};
    }
    const std::size_t end = text.find("\nend\n");
    return end == std::string::npos ? std::string() : text.substr(end + 5);
}

// Makes this process's life `life` in `folder` again at `file`, a path
// that no longer names the file it holds: removed by hand (or by a tool
// that empties folders), or replaced by a copy that nobody holds (cp and
// mv, sed -i, a restore of the folder). What it listed goes into the new
// one. Made whole under a token of its own and then renamed into place, so
// that a copy there is replaced in one step, and an end on the way leaves
// a life that a sweep judges as any other, with the same list. Where it
// cannot be made, the next step tries again.
void RemakeLife(const juce::File& folder, Life& life, const std::string& file)
{
    if (!MakeFolder(folder.getChildFile(kLivesFolder), nullptr))
        return;
    const std::string listed = ListedPart(life.descriptor);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::string made = LifeFile(folder, NewToken()).getFullPathName().toStdString();
        const int descriptor = MakeLife(made);
        if (descriptor < 0)
        {
            if (errno == EEXIST || errno == EAGAIN)
                continue;
            return;
        }
        if (WriteAll(descriptor, listed) && rename(made.c_str(), file.c_str()) == 0)
        {
            close(life.descriptor);
            life.descriptor = descriptor;
            return;
        }
        if (platform::StillNamed(descriptor, made.c_str()))
            unlink(made.c_str());
        close(descriptor);
        return;
    }
}

bool OlderThanAnyRun(std::time_t made)
{
    return std::time(nullptr) - made > kFarOlderThanAnyRunSeconds;
}

// The value of the line "<key> <value>" of `lines`, or empty.
std::string_view LifeValue(const std::vector<std::string_view>& lines, std::string_view key)
{
    for (const std::string_view line : lines)
        if (line.size() > key.size() && StartsWith(line, key) && line[key.size()] == ' ')
            return line.substr(key.size() + 1);
    return {};
}

unsigned long long NumberOf(std::string_view text)
{
    return text.empty() ? 0 : std::strtoull(std::string(text).c_str(), nullptr, 10);
}

// What a life file says of its owner.
enum class LifeIs
{
    living,
    ended,
    missing, // no life there (nothing, or no regular file)
};

// Whether the owner of the life `path` has ended, its lines in `text`
// (when given) when it has. The lock says it only where the life names
// this boot and holds the file as this process sees it on the same file
// system (its device number): only then does the kernel share the lock,
// and a lock held says the owner lives; one that nobody holds says it has
// ended unless its process, seen running, says otherwise (the life is then
// a copy put in the place of the held one). Otherwise, or where locks
// fail, the process says it, where it ran on this boot in this
// process-number namespace; where neither can tell, the owner counts as
// living until its life is far older than any run.
LifeIs LifeHasEnded(const std::string& path, std::string* text = nullptr)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? LifeIs::missing : LifeIs::living;
    struct stat info {};
    std::string read;
    bool whole = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    const bool regular = whole;
    if (whole)
    {
        std::vector<char> buffer(static_cast<std::size_t>(std::min<juce::int64>(
            kMaxLifeBytes, std::max<juce::int64>(info.st_size, 0) + 1)));
        for (;;)
        {
            const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                whole = got == 0;
                break;
            }
            read.append(buffer.data(), static_cast<std::size_t>(got));
            if (static_cast<juce::int64>(read.size()) > kMaxLifeBytes)
            {
                whole = false;
                break;
            }
        }
    }
    close(descriptor);
    if (!regular)
        return LifeIs::missing;
    const std::vector<std::string_view> lines = Lines(read);
    const bool complete = whole && !lines.empty() && lines[0] == kLifeHeading
                          && std::find(lines.begin(), lines.end(), std::string_view("end")) != lines.end();
    LifeIs is = LifeIs::living;
    if (!complete)
    {
        // An older build's life holds nothing and is held; a life still
        // being written is held, or where locks fail, unheld and young.
        const platform::FileHolder holder = platform::HolderOf(path.c_str());
        if (read.empty() && holder == platform::FileHolder::none)
            is = LifeIs::ended;
        else if (holder != platform::FileHolder::living && OlderThanAnyRun(info.st_mtim.tv_sec))
            is = LifeIs::ended;
    }
    else
    {
        platform::ProcessOwner owner;
        owner.boot = std::string(LifeValue(lines, "machine"));
        owner.pid = static_cast<long long>(NumberOf(LifeValue(lines, "process")));
        owner.namespaceId = NumberOf(LifeValue(lines, "namespace"));
        owner.started = NumberOf(LifeValue(lines, "started"));
        platform::FileHolder holder = platform::FileHolder::unknown;
        if (LifeValue(lines, "held") == "yes" && NumberOf(LifeValue(lines, "device")) == info.st_dev
            && !owner.boot.empty() && owner.boot == platform::ThisBoot())
            holder = platform::HolderOf(path.c_str());
        if (holder == platform::FileHolder::living)
            is = LifeIs::living;
        else if (holder == platform::FileHolder::none || holder == platform::FileHolder::missing)
            // Nobody holds this very file. A copy of a running program's
            // life put in its place (cp and mv, sed -i, a restore of the
            // folder) is held by nobody either: where its process can be
            // seen, that process says, by its number and start.
            is = platform::StateOfOwner(owner) == platform::OwnerState::running ? LifeIs::living : LifeIs::ended;
        else if (const platform::OwnerState state = platform::StateOfOwner(owner); state != platform::OwnerState::unknown)
            is = state == platform::OwnerState::ended ? LifeIs::ended : LifeIs::living;
        else if (OlderThanAnyRun(info.st_mtim.tv_sec))
            is = LifeIs::ended;
    }
    if (is == LifeIs::ended && text != nullptr)
        *text = std::move(read);
    return is;
}

// The loader's folder whose lives name what is written into `folder`: its
// "Temp" for "Temp", "Temp/Build", the folders of its compiles and its
// marks, and for the "Modules" folder itself; "Temp/Prebuilt" for that
// folder and its marks. None for any other folder.
juce::File LivesFolderFor(const juce::File& folder)
{
    const auto named = [](const juce::File& file, const char* name) { return file.getFileName() == name; };
    juce::File at = folder;
    if (at.getFileName().endsWith(".marks")
        || (at.getFileName().startsWith("Tmp.") && named(at.getParentDirectory(), "Build")))
        at = at.getParentDirectory();
    if (named(at, "Temp") || (named(at, "Prebuilt") && named(at.getParentDirectory(), "Temp")))
        return at;
    if (named(at, "Build") && named(at.getParentDirectory(), "Temp"))
        return at.getParentDirectory();
    // The "Modules" folder's own files (its header): its "Temp", when that
    // is a folder and no link.
    const juce::File temp = folder.getChildFile("Temp");
    struct stat info {};
    if (lstat(temp.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode))
        return temp;
    return {};
}

// The folder of the absolute `path`, and the name in it.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The line that says which very folder the folder of `path` is, as `info`
// (its stat) tells: its device and inode, for the listing that follows it.
std::string ListedFolderLine(const std::string& path, const struct stat& info)
{
    return "folder " + std::to_string(static_cast<unsigned long long>(info.st_dev)) + " "
           + std::to_string(static_cast<unsigned long long>(info.st_ino)) + " " + PathOnALine(FolderOf(path)) + "\n";
}

// Removes the files that the life of `token`, ended, listed (its `text`):
// a file made (ListOwnFile) where it is still that very file, its device
// and inode; a name listed before its file was made (ListOwnName), that
// never got that far, where a regular file of that very name, which holds
// the life's token, is there on the folder's device: the token is the
// life's alone and the name was free when it was listed, so a file there is
// the one its owner made. A listing is judged only where its folder is
// there, the very folder it was in (the device and inode of the "folder"
// line before it for that path; for an older build's list, the device):
// a drive or a mount that is not there now may be again, and the empty
// mount point in its place, or another folder made at that path, says
// nothing of the files in the one that is away. True when every one was
// judged.
bool RemoveListedFiles(std::string_view text, const std::string& token)
{
    struct Folder
    {
        unsigned long long device, inode;
    };
    struct Entry
    {
        bool made;
        unsigned long long device, inode;
        std::string path;
        std::optional<Folder> folder; // none in an older build's list
    };
    std::vector<Entry> entries;
    std::unordered_set<std::string> made;
    std::unordered_map<std::string, Folder> folders; // the last "folder" line for each path
    std::vector<std::string_view> lines = Lines(text);
    if (!text.empty() && text.back() != '\n')
        lines.pop_back(); // cut short as it was written
    for (const std::string_view line : lines)
    {
        const bool file = StartsWith(line, "file ");
        const bool folder = StartsWith(line, "folder ");
        if (!file && !folder && !StartsWith(line, "name "))
            continue;
        const std::string rest(line.substr(folder ? 7 : 5));
        char* end = nullptr;
        Entry entry { file, std::strtoull(rest.c_str(), &end, 10), 0, {}, {} };
        if (end == nullptr || *end != ' ')
            continue;
        if (file || folder)
        {
            entry.inode = std::strtoull(end + 1, &end, 10);
            if (end == nullptr || *end != ' ')
                continue;
        }
        entry.path = PathFromALine(std::string_view(end + 1));
        if (!IsAbsolute(entry.path))
            continue;
        if (folder)
        {
            folders[entry.path] = { entry.device, entry.inode };
            continue;
        }
        if (const auto known = folders.find(FolderOf(entry.path)); known != folders.end())
            entry.folder = known->second;
        if (file)
            made.insert(entry.path);
        entries.push_back(std::move(entry));
    }
    bool judged = true;
    for (const Entry& entry : entries)
    {
        if (!entry.made && made.count(entry.path) != 0)
            continue; // known by what was made
        struct stat folder {};
        struct stat info {};
        if (stat(FolderOf(entry.path).c_str(), &folder) != 0 || folder.st_dev != entry.device
            || (entry.folder.has_value()
                && (folder.st_dev != entry.folder->device || folder.st_ino != entry.folder->inode)))
            judged = false;
        else if (lstat(entry.path.c_str(), &info) != 0)
            judged = judged && errno == ENOENT;
        else if (S_ISREG(info.st_mode) && info.st_dev == entry.device
                 && (entry.made ? info.st_ino == entry.inode : NameOf(entry.path).find(token) != std::string::npos))
            unlink(entry.path.c_str());
    }
    return judged;
}

// This process and thread, as a mark names them.
juce::String MarkOwner(const juce::String& token)
{
    return "process " + token + "\nthread " + juce::String(static_cast<juce::int64>(syscall(SYS_gettid)));
}

// The marks of a library: one file for each load under way, so that loads
// at once never write or remove one another's, in <name>.marks.
juce::File MarksFolder(const LibraryPlace& place)
{
    return PlaceFile(place, ".marks");
}

// This process's and thread's own mark file: the process's token and the
// thread's number.
juce::File OwnMark(const LibraryPlace& place, const juce::String& token)
{
    return InFolder(MarksFolder(place), token + "." + juce::String(static_cast<juce::int64>(syscall(SYS_gettid))));
}

// Every mark file of `place`, with an older build's single <name>.mark.
juce::Array<juce::File> MarkFiles(const LibraryPlace& place)
{
    juce::Array<juce::File> marks;
    const juce::File folder = MarksFolder(place);
    if (folder.isDirectory())
        marks = folder.findChildFiles(juce::File::findFiles, false);
    if (const juce::File older = PlaceFile(place, ".mark"); older.existsAsFile())
        marks.add(older);
    return marks;
}

// Whether `mark` (or a write of one) belongs to a load under way: its
// token's process still holds its life. When not, its lines in `lines`:
// its process has gone, so they can no longer change. What an older build
// left (named by a process number) has no lines: it is no verdict, and
// goes.
bool LoadUnderWay(const LibraryPlace& place, const juce::File& mark, juce::StringArray& lines)
{
    const juce::String token = mark.getFileName().upToFirstOccurrenceOf(".", false, false);
    if (IsToken(token) && !OwnerHasEnded(place.folder, token))
        return true;
    lines = IsToken(token) ? VerdictLines(mark, kMarkHeading) : juce::StringArray();
    return false;
}

// The paths of this process's marks while they stand, for ForgetOwnMarks
// in a signal handler: fixed slots, nothing allocated. A slot's path is
// written by the thread that takes it, while the slot is `taking`, and read
// by the handler only while it is `forgetting`, which the handler sets from
// `standing` and sets back; the owner frees it from `standing` alone, so
// that a path is never written while it is read. A mark that finds no free
// slot stands all the same (a stop of the user's then counts as before).
enum StandingState : int
{
    kFree,
    kTaking,
    kStanding,
    kForgetting,
};

struct StandingMark
{
    std::atomic<int> state { kFree };
    std::atomic<pid_t> thread { 0 };
    char path[4096] {};
};

constexpr int kStandingMarks = 32;
StandingMark standingMarks[kStandingMarks];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

pid_t ThisThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Holds `mark` in a free slot for this thread, when one is free and the
// path fits.
void HoldStanding(const juce::File& mark)
{
    const juce::String path = mark.getFullPathName();
    if (static_cast<size_t>(path.getNumBytesAsUTF8()) >= sizeof standingMarks[0].path)
        return;
    for (StandingMark& slot : standingMarks)
    {
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kTaking))
            continue;
        std::memcpy(slot.path, path.toRawUTF8(), static_cast<size_t>(path.getNumBytesAsUTF8()) + 1);
        slot.thread.store(ThisThread());
        slot.state.store(kStanding);
        return;
    }
}

// Frees the slots of this thread that hold `mark`.
void DropStanding(const juce::File& mark)
{
    const pid_t thread = ThisThread();
    const juce::String path = mark.getFullPathName();
    for (StandingMark& slot : standingMarks)
    {
        // Only this thread writes its slots' paths.
        if (slot.thread.load() != thread || slot.state.load() == kFree
            || std::strcmp(path.toRawUTF8(), slot.path) != 0)
            continue;
        slot.thread.store(0);
        // A handler on another thread that reads the path now gives it back
        // at once.
        for (int expected = kStanding; !slot.state.compare_exchange_weak(expected, kFree); expected = kStanding)
            sched_yield();
    }
}
} // namespace

std::string LibraryDigest(const juce::File& library)
{
    juce::MemoryBlock bytes;
    if (!ReadBounded(library, kMaxLibraryBytes, bytes))
        return {};
    return Digest(bytes.getData(), bytes.getSize());
}

bool TakePass(const LibraryPlace& place, const std::string& library, const std::string& trial)
{
    const juce::StringArray lines = VerdictLines(PlaceFile(place, ".passed"), kPassHeading);
    return !library.empty() && lines.size() >= 3 && lines[1] == "library " + juce::String(library)
           && lines[2] == "trial " + juce::String(trial);
}

bool RememberPass(const LibraryPlace& place, const std::string& library, const std::string& trial, juce::String* why)
{
    if (library.empty())
        return false;
    return WriteVerdict(place, ".passed",
                        juce::String(kPassHeading) + "\nlibrary " + juce::String(library) + "\ntrial "
                            + juce::String(trial) + "\n",
                        why);
}

juce::String OwnToken(const juce::File& folder, juce::String* why)
{
    const std::lock_guard<std::mutex> lock(livesLock);
    if (livesOf != getpid())
    {
        // A copy of the process that made these: they are its parent's.
        for (const Life& life : lives)
            close(life.descriptor);
        lives.clear();
        livesOf = getpid();
    }
    const std::string path = folder.getFullPathName().toStdString();
    for (Life& life : lives)
        if (life.folder == path)
        {
            // Removed by hand (or a tool that empties folders), or replaced
            // by a copy: made again under its token, so that others see this
            // process run. (Until then, what it makes is left while it is
            // young, or while its process is seen running: OwnerHasEnded.)
            const std::string file = LifeFile(folder, life.token).getFullPathName().toStdString();
            if (!platform::StillNamed(life.descriptor, file.c_str()))
                RemakeLife(folder, life, file);
            else if (struct stat info {}; fstat(life.descriptor, &info) == 0
                                           && std::time(nullptr) - info.st_mtim.tv_sec > kLifeRefreshSeconds)
            {
                // A program that runs for days and goes on loading keeps its
                // life young, so that where nobody can judge it (another
                // machine's) it is not taken for one that ended long ago.
                futimens(life.descriptor, nullptr);
            }
            return life.token;
        }
    if (!MakeFolder(folder.getChildFile(kLivesFolder), why))
        return {};
    // A token that another life has, or a reader that removed the file
    // just as it was made: another.
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const juce::String token = NewToken();
        const int descriptor = MakeLife(LifeFile(folder, token).getFullPathName().toStdString());
        if (descriptor >= 0)
        {
            lives.push_back({ path, token, descriptor });
            return token;
        }
        error = errno;
        if (error != EEXIST && error != EAGAIN)
            break;
    }
    if (why != nullptr)
        *why = folder.getChildFile(kLivesFolder).getFullPathName() + " cannot be written ("
               + juce::String(std::strerror(error != 0 ? error : EIO)) + ")";
    return {};
}

namespace
{
// Adds `line` to this process's life in `folder`, which OwnToken has made.
bool AddToLife(const juce::File& folder, const std::string& line)
{
    const std::lock_guard<std::mutex> lock(livesLock);
    const std::string path = folder.getFullPathName().toStdString();
    for (const Life& life : lives)
        if (life.folder == path)
            return lseek(life.descriptor, 0, SEEK_END) >= 0 && WriteAll(life.descriptor, line);
    return false;
}
} // namespace

bool ListOwnName(const juce::File& folder, const juce::File& file)
{
    const std::string token = ToStd(OwnToken(folder));
    const std::string path = ToStd(file.getFullPathName());
    struct stat info {};
    if (token.empty() || !IsAbsolute(path) || NameOf(path).find(token) == std::string::npos
        || stat(FolderOf(path).c_str(), &info) != 0)
        return false;
    // Which very folder it is goes in the same write: a sweep then judges
    // the name only where that folder is at its path.
    return AddToLife(folder, ListedFolderLine(path, info) + "name "
                                 + std::to_string(static_cast<unsigned long long>(info.st_dev)) + " "
                                 + PathOnALine(path) + "\n");
}

bool ListOwnFile(const juce::File& folder, int descriptor, const juce::File& file)
{
    struct stat info {};
    if (OwnToken(folder).isEmpty() || fstat(descriptor, &info) != 0)
        return false;
    const std::string path = ToStd(file.getFullPathName());
    struct stat in {};
    const std::string folderLine = IsAbsolute(path) && stat(FolderOf(path).c_str(), &in) == 0
                                       ? ListedFolderLine(path, in)
                                       : std::string();
    return AddToLife(folder, folderLine + "file " + std::to_string(static_cast<unsigned long long>(info.st_dev)) + " "
                                 + std::to_string(static_cast<unsigned long long>(info.st_ino)) + " "
                                 + PathOnALine(path) + "\n");
}

juce::String UnownedToken()
{
    return NewToken();
}

bool IsToken(const juce::String& text)
{
    return text.length() == kTokenLength && text.containsOnly("abcdefghijklmnopqrstuvwxyz");
}

bool OwnerHasEnded(const juce::File& folder, const juce::String& token, std::optional<std::time_t> made)
{
    {
        const std::lock_guard<std::mutex> lock(livesLock);
        if (livesOf == getpid())
            for (const Life& life : lives)
                if (life.token == token)
                    return false;
    }
    switch (LifeHasEnded(LifeFile(folder, token).getFullPathName().toStdString()))
    {
    case LifeIs::living:
        return false;
    case LifeIs::ended:
        return true;
    case LifeIs::missing:
        break;
    }
    // No life: swept once its owner ended, or removed by hand while it
    // runs (it makes it again at its next step). A thing made within a run
    // from now may still be in use.
    return !made.has_value() || OlderThanAnyRun(*made);
}

void SweepParts(const juce::File& folder, const juce::File& livesFolder, const juce::String& pattern)
{
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false, pattern))
    {
        // <name>.<token>-<n>.part; an older build's <name>.<process>-<n>.part
        // was held while it was written.
        const juce::String number =
            file.getFileNameWithoutExtension().fromLastOccurrenceOf(".", false, false);
        const juce::String token = number.upToFirstOccurrenceOf("-", false, false);
        const juce::String count = number.fromFirstOccurrenceOf("-", false, false);
        struct stat info {};
        if (IsToken(token) && count.isNotEmpty() && count.containsOnly("0123456789"))
        {
            if (lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode)
                && OwnerHasEnded(livesFolder, token, info.st_mtim.tv_sec))
                unlink(file.getFullPathName().toRawUTF8());
        }
        else if (number.isNotEmpty() && number.containsOnly("0123456789-"))
            platform::RemoveUnheld(file.getFullPathName().toRawUTF8());
    }
}

void SweepLives(const juce::File& folder)
{
    SweepParts(folder, folder);
    for (const juce::File& file : folder.getChildFile(kLivesFolder).findChildFiles(juce::File::findFiles, false))
    {
        if (!IsToken(file.getFileName()))
            continue;
        const std::string path = file.getFullPathName().toStdString();
        std::string text;
        if (LifeHasEnded(path, &text) != LifeIs::ended)
            continue;
        // What it listed goes with it; while a listing cannot be judged (its
        // folder is not there), the life stays, ended, for the next sweep.
        if (RemoveListedFiles(text, ToStd(file.getFileName())))
            unlink(path.c_str());
    }
}

bool Mark(const LibraryPlace& place, const std::string& library, juce::String* why)
{
    if (library.empty())
    {
        if (why != nullptr)
            *why = "its library cannot be read";
        return false;
    }
    if (!MakeFolder(place.folder, why))
        return false;
    const juce::String token = OwnToken(place.folder, why);
    if (token.isEmpty())
        return false;
    const juce::String text =
        juce::String(kMarkHeading) + "\nlibrary " + juce::String(library) + "\n" + MarkOwner(token) + "\n";
    const juce::File own = OwnMark(place, token);
    const LibraryPlace marks { MarksFolder(place), own.getFileName() };
    // Held before it is written, so that a stop of the user's that comes
    // while it is written finds it.
    HoldStanding(own);
    // Again while it fails: a load that ends elsewhere may remove the
    // folder, then empty, just as this one writes into it.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        if (why != nullptr)
            why->clear();
        if (MakeFolder(place.folder, why) && WriteVerdict(marks, "", text, why)
            && VerdictLines(own, kMarkHeading).size() >= 4)
            return true;
    }
    DropStanding(own);
    if (why != nullptr && why->isEmpty())
        *why = own.getFullPathName() + " does not read back as written";
    return false;
}

void Unmark(const LibraryPlace& place)
{
    if (processEnding.load())
        return; // the mark stays for what ended the process
    if (const juce::String token = OwnToken(place.folder); token.isNotEmpty())
    {
        const juce::File own = OwnMark(place, token);
        own.deleteFile();
        DropStanding(own); // after: a stop in between finds no mark
    }
    // The folder goes once no load is under way (it stays while one is).
    rmdir(MarksFolder(place).getFullPathName().toRawUTF8());
}

void EndingNow()
{
    processEnding.store(true);
}

void NoteTheTerminal()
{
    const int saved = errno;
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal >= 0)
    {
        const pid_t leader = tcgetsid(terminal);
        close(terminal);
        if (leader > 0 && leader != getpid() && leader == getsid(0))
        {
            // From the parent up while the processes are of this session: a
            // shell typed in the terminal's shell (a project's sub-shell)
            // passes the hang-up on to its jobs as the leader does. The
            // walk ends at the leader, or where a parent has left the session
            // or cannot be read.
            int noted = 0;
            for (pid_t shell = getppid(); shell > 0 && shell != getpid() && noted < kMaxTerminalsShells
                                          && getsid(shell) == leader;
                 shell = platform::ParentOf(shell))
            {
                terminalsShells[noted++].store(shell);
                if (shell == leader)
                    break;
            }
        }
    }
    errno = saved;
}

bool IsTerminalsStop(int signal, const siginfo_t& info)
{
    if (info.si_code == SI_KERNEL)
        return signal == SIGINT || signal == SIGQUIT || signal == SIGHUP;
    if (signal != SIGHUP || info.si_code != SI_USER || info.si_pid <= 0)
        return false;
    for (const std::atomic<pid_t>& shell : terminalsShells)
    {
        const pid_t noted = shell.load();
        if (noted == 0)
            break;
        if (noted == info.si_pid)
            return true;
    }
    return false;
}

void ForgetOwnMarks()
{
    const int saved = errno;
    for (StandingMark& slot : standingMarks)
    {
        int expected = kStanding;
        if (!slot.state.compare_exchange_strong(expected, kForgetting))
            continue;
        unlink(slot.path);
        slot.state.store(kStanding);
    }
    errno = saved;
}

bool TakeLeftMark(const LibraryPlace& place, const std::string& library)
{
    bool left = false;
    for (const juce::File& mark : MarkFiles(place))
    {
        juce::StringArray lines;
        if (LoadUnderWay(place, mark, lines))
            continue;
        // It stays until what it means is remembered (DropLeftMark); a mark
        // of another library, one that is no mark, and a mark that its
        // process was still writing when it ended (its load had not begun),
        // go.
        if (!library.empty() && lines.size() >= 4 && lines[1] == "library " + juce::String(library)
            && !mark.hasFileExtension("part"))
            left = true;
        else
            mark.deleteFile();
    }
    return left;
}

void DropLeftMark(const LibraryPlace& place)
{
    for (const juce::File& mark : MarkFiles(place))
        if (juce::StringArray lines; !LoadUnderWay(place, mark, lines))
            mark.deleteFile();
    rmdir(MarksFolder(place).getFullPathName().toRawUTF8());
}

bool TakeStrike(const LibraryPlace& place, const std::string& library)
{
    const juce::StringArray lines = VerdictLines(PlaceFile(place, ".strike"), kStrikeHeading);
    return !library.empty() && lines.size() >= 2 && lines[1] == "library " + juce::String(library);
}

bool RememberStrike(const LibraryPlace& place, const std::string& library, juce::String* why)
{
    if (!WriteVerdict(place, ".strike", juce::String(kStrikeHeading) + "\nlibrary " + juce::String(library) + "\n",
                      why))
        return false;
    PlaceFile(place, ".passed").deleteFile();
    return true;
}

void DropStrike(const LibraryPlace& place)
{
    PlaceFile(place, ".strike").deleteFile();
}

bool RememberLibraryFailure(const LibraryPlace& place, const std::string& library, const juce::String& reason)
{
    if (processEnding.load())
        return false;
    PlaceFile(place, ".passed").deleteFile();
    if (library.empty()
        || !WriteVerdict(place, ".failed",
                         juce::String(kLibraryFailureHeading) + "\nlibrary " + juce::String(library) + "\n"
                             + kReasonLine + "\n" + reason))
        return false;
    PlaceFile(place, ".strike").deleteFile(); // the verdict stands for it
    return true;
}

bool TakeLibraryFailure(const LibraryPlace& place, const std::string& library, juce::String& reason)
{
    juce::String text;
    const juce::File failure = PlaceFile(place, ".failed");
    if (library.empty() || !Trusted(failure) || !ReadBoundedText(failure, text))
        return false;
    const juce::String head = juce::String(kLibraryFailureHeading) + "\nlibrary " + juce::String(library) + "\n"
                              + kReasonLine + "\n";
    if (!text.startsWith(head))
        return false;
    reason = text.substring(head.length());
    return true;
}

void ForgetVerdicts(const LibraryPlace& place)
{
    for (const char* ending : { ".passed", ".failed" })
        PlaceFile(place, ending).deleteFile();
}
} // namespace script_cache
