#include "modules/host/ScriptLibraryCache.h"

#include "platform/Sha256.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace script_cache
{
namespace
{
constexpr const char* kRecordHeading = "tonewire script library 1";

juce::File KeptFile(const juce::File& temp, const juce::String& stem)
{
    return temp.getChildFile(stem + ".kept");
}

juce::File RecordFile(const juce::File& temp, const juce::String& stem)
{
    return temp.getChildFile(stem + ".record");
}

std::string Digest(const void* data, std::size_t size)
{
    return platform::Sha256::Hex(platform::Sha256::Of(data, size));
}

// A regular file (not a link) of the user's own that nobody else may write.
bool Trusted(const juce::File& file)
{
    struct stat info {};
    return lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode)
           && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file's digest; false when it cannot be read.
bool DigestOfFile(const juce::File& file, std::string& digest)
{
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data))
        return false;
    digest = Digest(data.getData(), data.getSize());
    return true;
}

// The files of a dependency list as the compiler writes one ("target: a b",
// long lines continued with a backslash), with its escapes undone; false
// when it is not such a list.
bool ReadDependencyList(const juce::File& list, juce::StringArray& files)
{
    if (!list.existsAsFile())
        return false;
    const juce::String text = list.loadFileAsString().replace("\\\n", " ");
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
} // namespace

std::string CompilationDigest(const juce::String& compiler, const juce::StringArray& flags)
{
    juce::String text = juce::String(kRecordHeading) + "\n" + compiler + "\n";
    struct stat info {};
    if (stat(compiler.toRawUTF8(), &info) == 0)
        text << juce::String(static_cast<juce::int64>(info.st_size)) << " "
             << juce::String(static_cast<juce::int64>(info.st_mtim.tv_sec)) << "."
             << juce::String(static_cast<juce::int64>(info.st_mtim.tv_nsec)) << "\n";
    for (const auto& flag : flags)
        text << flag << "\n";
    const char* utf8 = text.toRawUTF8();
    return Digest(utf8, std::strlen(utf8));
}

void Forget(const juce::File& temp, const juce::String& stem)
{
    RecordFile(temp, stem).deleteFile();
    KeptFile(temp, stem).deleteFile();
}

bool WritePrivately(const juce::File& file, const void* data, std::size_t size)
{
    const juce::File folder = file.getParentDirectory();
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const juce::File part =
            folder.getChildFile(file.getFileName() + "." + juce::String(random.nextInt(1 << 30)) + ".part");
        const int descriptor =
            open(part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::size_t left = size;
        bool written = true;
        while (left > 0 && written)
        {
            const ssize_t wrote = write(descriptor, bytes, left);
            if (wrote > 0)
            {
                bytes += wrote;
                left -= static_cast<std::size_t>(wrote);
            }
            else
                written = wrote < 0 && errno == EINTR;
        }
        written = close(descriptor) == 0 && written;
        if (written && rename(part.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0)
            return true;
        part.deleteFile();
        return false;
    }
    return false;
}

bool TakeKeptLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                     const std::string& digest, juce::MemoryBlock& library)
{
    const juce::File record = RecordFile(temp, stem);
    const juce::File kept = KeptFile(temp, stem);
    if (!Trusted(record) || !Trusted(kept))
        return false;

    juce::StringArray lines;
    lines.addLines(record.loadFileAsString().trimEnd());
    if (lines.size() < 4 || lines[0] != kRecordHeading || lines[1] != "key " + juce::String(digest)
        || !lines[2].startsWith("library "))
        return false;
    bool namesSource = false;
    for (int i = 3; i < lines.size(); ++i)
    {
        // "file <digest> <path>"
        const juce::String& line = lines[i];
        if (!line.startsWith("file "))
            return false;
        const juce::String fileDigest = line.substring(5, 5 + 64);
        const juce::File file(line.substring(5 + 64 + 1));
        std::string now;
        if (line.length() <= 5 + 64 + 1 || !juce::File::isAbsolutePath(file.getFullPathName())
            || !DigestOfFile(file, now) || juce::String(now) != fileDigest)
            return false;
        namesSource = namesSource || file == source;
    }
    if (!namesSource || !kept.loadFileAsData(library))
        return false;
    return juce::String(Digest(library.getData(), library.getSize())) == lines[2].substring(8);
}

void KeepLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                 const std::string& digest, const juce::File& library, const juce::File& dependencies)
{
    juce::StringArray files;
    if (!ReadDependencyList(dependencies, files))
        return;
    juce::String fileLines;
    bool namesSource = false;
    for (const auto& path : files)
    {
        const juce::File file(path);
        std::string fileDigest;
        if (!juce::File::isAbsolutePath(path) || path.containsAnyOf("\r\n") || !DigestOfFile(file, fileDigest))
            return;
        namesSource = namesSource || file == source;
        fileLines << "file " << juce::String(fileDigest) << " " << path << "\n";
    }
    juce::MemoryBlock bytes;
    if (!namesSource || !library.loadFileAsData(bytes))
        return;
    const juce::String record = juce::String(kRecordHeading) + "\nkey " + juce::String(digest) + "\nlibrary "
                                + juce::String(Digest(bytes.getData(), bytes.getSize())) + "\n" + fileLines;
    // The library first: a record never names a library not yet in place.
    if (!WritePrivately(KeptFile(temp, stem), bytes.getData(), bytes.getSize()))
        return;
    const char* text = record.toRawUTF8();
    WritePrivately(RecordFile(temp, stem), text, std::strlen(text));
}
} // namespace script_cache
