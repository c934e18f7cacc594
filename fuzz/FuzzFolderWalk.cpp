// Folder walks: a tree the input describes (folders, files, links to places
// inside and outside it, to "/", "/proc" and devices, FIFOs, huge sparse
// files, temporaries of unfinished saves) walked by every reader of a user
// folder: the bounded search itself, the patch list, the scanned plug-in
// records, the sound sets, and the start's sweep for stale temporaries.
// Beyond the sanitizers it checks what the walks promise: they end, they
// find only regular files inside the tree, in order of path and within the
// bounds, and the sweep removes only the temporaries of our own names.

#include "app/PatchLibrary.h"
#include "app/PluginRecords.h"
#include "app/SettingsStore.h"
#include "engine/BoundedFolderSearch.h"
#include "fuzz/FuzzScratch.h"
#include "modules/harmonic/TapotronSoundSet.h"
#include "platform/FileKind.h"

#include <dirent.h>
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
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* item = ::readdir(listing))
    {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            ListRegular(path, files);
        else if (S_ISREG(status.st_mode))
            files.insert(path);
    }
    ::closedir(listing);
}

bool Inside(const std::string& path, const std::string& root)
{
    return path == root || path.rfind(root + "/", 0) == 0;
}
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
    outside.getChildFile("Outside.opatch").replaceWithText("x");

    static const char* const names[] = {
        "a", "b", "sub", ".hidden", "x.opatch", "Y.OPATCH", "LV2_r.txt", "VST3_s.txt", "s.tapotron",
        "t.tapotronraw", ".p_temp1a.opatch", "..factory_temp9.factory", ".q_tempzz.opatch", "q_temp1.opatch",
        ".r_temp1a_2.opatch", ".r_temp1a (3).opatch", "Default.opatch", "é.opatch",
    };
    const std::string rootPath = platform::RealPath(root.getFullPathName().toRawUTF8());
    static const std::string targets[] = { ".", "..", "../..", "/", "/proc", "/sys", "/dev/zero", "/dev", "a",
                                           "a/b", "sub/..", "missing", "x.opatch", "../outside", "../outside/sub" };
    Input in(data, size);
    for (int op = 0; op < 48 && !in.Empty(); ++op)
    {
        const int kind = in.Byte() % 7;
        juce::String path;
        const int depth = 1 + in.Byte() % 20;
        for (int level = 0; level < depth; ++level)
            path << (level > 0 ? "/" : "") << names[in.Byte() % (sizeof(names) / sizeof(names[0]))];
        const juce::File file = root.getChildFile(path);
        file.getParentDirectory().createDirectory();
        const std::string at = file.getFullPathName().toStdString();
        switch (kind)
        {
        case 0: file.createDirectory(); break;
        case 1: file.replaceWithText(juce::String(in.Byte())); break;
        case 2:
        {
            const int which = in.Byte();
            const std::string target = which == 255 ? rootPath : targets[which % (sizeof(targets) / sizeof(targets[0]))];
            (void)::symlink(target.c_str(), at.c_str());
            break;
        }
        case 3: (void)::mkfifo(at.c_str(), 0600); break;
        case 4:
            if (file.replaceWithText({}))
                (void)::truncate(at.c_str(), static_cast<off_t>(in.Byte()) << 24); // up to 4 GiB, no room taken
            break;
        case 5:
            if (file.replaceWithText("t"))
                file.setLastModificationTime(juce::Time(0));
            break;
        default: (void)::symlink(root.getChildFile(names[in.Byte() % 4]).getFullPathName().toRawUTF8(), at.c_str());
        }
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
    for (int i = 0; i < found.files.size(); ++i)
    {
        const std::string path = found.files[i].getFullPathName().toStdString();
        Check(platform::KindOfFile(path.c_str()) == platform::FileKind::regular, "found no regular file");
        Check(Inside(platform::RealPath(path.c_str()), rootPath), "left the tree");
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
        Check(Inside(platform::RealPath(set.getFullPathName().toRawUTF8()), rootPath), "a sound set outside the tree");

    // The sweep, with every file old enough: only our own temporaries go.
    std::set<std::string> before;
    ListRegular(root.getFullPathName().toStdString(), before);
    const juce::Array<juce::File> removed =
        RemoveStaleSaveTemporariesBelow(root, { ".opatch", ".factory" }, juce::Time::getCurrentTime() + juce::RelativeTime::days(1));
    static const std::regex ours(R"(\..*_temp[0-9a-f]+(_[0-9]+| \([0-9]+\))?\.(opatch|factory))");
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
