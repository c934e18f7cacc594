// Folder walks: a tree the input describes (folders, files, links to places
// inside and outside it, to "/", "/proc" and devices, FIFOs, huge sparse
// files, temporaries of unfinished saves and user files named like them)
// walked by every reader of a user folder: the bounded search itself, the
// patch list, the scanned plug-in records, the sound sets, and the start's
// sweep for stale temporaries. Beyond the sanitizers it checks what the
// walks promise: they end, they find only regular files below the tree's
// own paths (links are followed wherever they lead, but never into the
// kernel's file systems), in order of path and within the bounds, and the
// sweep removes only the temporaries of our own writer.
//
// The tree is made with plain system calls relative to open folders, never
// through a link the input made and never retrying: the set-up costs the
// same whatever the input, so a slow input means a slow walk.

#include "app/PatchLibrary.h"
#include "app/PluginRecords.h"
#include "app/SettingsStore.h"
#include "engine/BoundedFolderSearch.h"
#include "fuzz/FuzzScratch.h"
#include "modules/harmonic/TapotronSoundSet.h"
#include "platform/FileKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool Empty() const { return position >= size; }
    int Byte() { return position < size ? data[position++] : 0; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "folder walk: %s\n", what);
        std::abort();
    }
}

// Every regular file below `folder` by its own path, links not followed.
void ListRegular(const std::string& folder, std::set<std::string>& files)
{
    fuzz::VisitBelow(folder, [&files](const std::string& path, const struct stat& status) {
        if (S_ISREG(status.st_mode))
            files.insert(path);
    });
}

bool Inside(const std::string& path, const std::string& root)
{
    return path == root || path.rfind(root + "/", 0) == 0;
}

bool InKernelFileSystem(const std::string& path)
{
    const std::string real = platform::RealPath(path.c_str());
    return Inside(real, "/proc") || Inside(real, "/sys") || Inside(real, "/dev");
}

// Opens the folder `name` in `folder`, making it first; never through a link.
// -1 when it is no folder.
int EnterFolder(int folder, const char* name)
{
    (void)::mkdirat(folder, name, 0755);
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Puts a regular file of `text` in the place of `name` (a link, FIFO or file
// there is replaced, a folder stays); -1 or the open file.
int MakeFile(int folder, const char* name, const std::string& text)
{
    (void)::unlinkat(folder, name, 0);
    const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0 && !text.empty())
        (void)!::write(file, text.data(), text.size());
    return file;
}

// Our writer's temporary: hidden, the written file's name, a process id,
// 16 hex digits; for a name the sweep is given.
const std::regex ours(R"(\..*(\.opatch|\.factory)\.[0-9]{1,10}-[0-9a-f]{16}\.tonewire-tmp)");
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The tree is built in a folder named as the sound sets' folder, so that
    // every walk takes the same tree.
    const juce::File parent = fuzz::ScratchFolder().getChildFile("walk");
    const juce::File root = parent.getChildFile(soundset::kFolderName);
    parent.deleteRecursively(); // never follows a link
    root.createDirectory();
    const juce::File outside = parent.getChildFile("outside");
    outside.getChildFile("sub").createDirectory();
    outside.getChildFile("Outside.opatch").create();

    static const char* const names[] = {
        "a", "b", "sub", ".hidden", "x.opatch", "Y.OPATCH", "LV2_r.txt", "VST3_s.txt", "s.tapotron",
        "t.tapotronraw", ".p.opatch.12-0123456789abcdef.tonewire-tmp", "..factory.7-00000000000000ff.tonewire-tmp",
        ".p.opatch.12-0123456789abcdeg.tonewire-tmp", "p.opatch.12-0123456789abcdef.tonewire-tmp",
        ".p.txt.12-0123456789abcdef.tonewire-tmp", ".Solo_temp1.opatch", "My_temp1 riff.opatch",
        ".r_temp1a_2.opatch", "Default.opatch", "é.opatch",
    };
    const std::string rootPath = platform::RealPath(root.getFullPathName().toRawUTF8());
    static const std::string targets[] = { ".", "..", "../..", "/", "/proc", "/sys", "/dev/zero", "/dev", "a",
                                           "a/b", "sub/..", "missing", "x.opatch", "../outside", "../outside/sub" };
    Input in(data, size);
    for (int op = 0; op < 48 && !in.Empty(); ++op)
    {
        const int kind = in.Byte() % 7;
        const int depth = 1 + in.Byte() % 20;
        int folder = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const char* leaf = nullptr;
        for (int level = 0; level < depth && folder >= 0; ++level)
        {
            const char* name = names[in.Byte() % (sizeof(names) / sizeof(names[0]))];
            if (level + 1 == depth)
            {
                leaf = name;
                break;
            }
            const int inner = EnterFolder(folder, name);
            ::close(folder);
            folder = inner;
        }
        if (folder < 0)
            continue;
        switch (kind)
        {
        case 0: (void)::mkdirat(folder, leaf, 0755); break;
        case 1:
        {
            const int file = MakeFile(folder, leaf, std::to_string(in.Byte()));
            if (file >= 0)
                ::close(file);
            break;
        }
        case 2:
        {
            const int which = in.Byte();
            const std::string target = which == 255 ? rootPath : targets[which % (sizeof(targets) / sizeof(targets[0]))];
            (void)::symlinkat(target.c_str(), folder, leaf);
            break;
        }
        case 3: (void)::mkfifoat(folder, leaf, 0600); break;
        case 4:
        {
            const int file = MakeFile(folder, leaf, {});
            if (file >= 0)
            {
                (void)::ftruncate(file, static_cast<off_t>(in.Byte()) << 24); // up to 4 GiB, no room taken
                ::close(file);
            }
            break;
        }
        case 5:
        {
            // Changed long ago.
            const int file = MakeFile(folder, leaf, "t");
            if (file >= 0)
            {
                const timespec times[2] = { { 0, 0 }, { 0, 0 } };
                (void)::futimens(file, times);
                ::close(file);
            }
            break;
        }
        default:
            (void)::symlinkat(root.getChildFile(names[in.Byte() % 4]).getFullPathName().toRawUTF8(), folder, leaf);
        }
        ::close(folder);
    }

    // The search: ends, stays in the tree and in its bounds, finds regular
    // files in order of path.
    BoundedFolderSearch search;
    search.maxEntries = 1 + in.Byte() * 4;
    search.maxDepth = in.Byte() % 24;
    search.maxFiles = 1 + in.Byte();
    const BoundedFolderSearch::Result found = search.Find(root, "*");
    Check(found.entriesRead <= search.maxEntries + 1, "read more entries than allowed");
    Check(found.deepestLevel <= search.maxDepth, "went deeper than allowed");
    Check(found.files.size() <= search.maxFiles, "found more files than allowed");
    const std::string rootName = root.getFullPathName().toStdString();
    for (int i = 0; i < found.files.size(); ++i)
    {
        const std::string path = found.files[i].getFullPathName().toStdString();
        Check(platform::KindOfFile(path.c_str()) == platform::FileKind::regular, "found no regular file");
        Check(Inside(path, rootName), "named a file by a path outside the tree");
        Check(!InKernelFileSystem(path), "found a file of the kernel's file systems");
        if (i > 0)
            Check(found.files[i - 1].getFullPathName() < found.files[i].getFullPathName(), "not in order of path");
    }

    // The readers that walk a user folder, over the same tree.
    PatchLibrary library(false);
    (void)library.ListPatches(root, true, [](const juce::String&) {});
    PluginEntries instruments, effects, machines, cabinets, reverbs;
    (void)ReadScannedPluginRecords(root, { instruments, effects, machines, cabinets, reverbs },
                                   [](const juce::String&) {});
    for (const juce::File& set : FindSoundSetFiles(parent))
    {
        const std::string path = set.getFullPathName().toStdString();
        Check(Inside(path, rootName), "a sound set by a path outside the tree");
        Check(!InKernelFileSystem(path), "a sound set of the kernel's file systems");
    }

    // The sweep, with every file old enough: only our own temporaries go.
    std::set<std::string> before;
    ListRegular(root.getFullPathName().toStdString(), before);
    const juce::Array<juce::File> removed =
        RemoveStaleSaveTemporariesBelow(root, { ".opatch", ".factory" }, juce::Time::getCurrentTime() + juce::RelativeTime::days(1));
    for (const juce::File& file : removed)
        Check(std::regex_match(file.getFileName().toStdString(), ours), "removed a file that is not our temporary");
    std::set<std::string> after;
    ListRegular(root.getFullPathName().toStdString(), after);
    for (const std::string& path : before)
        if (after.count(path) == 0)
        {
            const std::string name = path.substr(path.rfind('/') + 1);
            Check(std::regex_match(name, ours), "a file that is not our temporary is gone");
        }
    return 0;
}
