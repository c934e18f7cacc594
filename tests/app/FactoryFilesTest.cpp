// The factory files of a first start: the example MIDI-machine scripts, how
// they are written, which existing files they never replace, and what a
// full disk leaves (no file half-written, and a later start finishes).

#include "AppTestSupport.h"

#include "app/FactoryFiles.h"
#include "app/PatchFormat.h"
#include "app/PatchLibrary.h"
#include "app/PluginCatalogue.h"
#include "app/PluginRecords.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

struct TempFolder
{
    testsupport::ScratchFolder scratch { "factory", apptest::TestRoot() };
    const juce::File folder = scratch.Get();
};

// The files (and folders, with `what`) below `folder` that match `pattern`,
// by their paths from it.
juce::StringArray FilesIn(const juce::File& folder, const juce::String& pattern = "*",
                          int what = juce::File::findFilesAndDirectories)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(what, true, pattern))
        names.add(file.getRelativePathFrom(folder));
    names.sort(false);
    return names;
}

juce::StringArray LuaFiles(const juce::File& folder)
{
    return FilesIn(folder, "*.lua", juce::File::findFiles);
}
} // namespace

TEST(FactoryFiles, FirstStartWritesTheFourteenScriptsWithoutATrailingZero)
{
    ScopedUserHome home;
    {
        Tw2AudioProcessor processor { 0 };
        EXPECT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
    }
    const juce::File machines = home.GetDataFolder().getChildFile("MIDIMachines");
    const juce::StringArray expected { "Add Bass Note.lua", "Auto Mod Wheel.lua", "Auto Vibrato.lua",
                                       "Channel Select.lua", "Channel Split.lua", "Dynamics.lua",
                                       "Fixed Velocity.lua", "Harmonizer.lua", "Helpers/Chords.lua",
                                       "Helpers/Scales.lua", "Lowest note in bassrange.lua", "Machine Gun.lua",
                                       "Palm Mute Dynamics.lua", "Scale Filter.lua" };
    EXPECT_EQ(LuaFiles(machines), expected);

    ASSERT_EQ(GetFactoryScripts().size(), 14u);
    for (const FactoryFile& script : GetFactoryScripts())
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(machines.getChildFile(juce::String(script.name) + ".lua").loadFileAsData(bytes)) << script.name;
        ASSERT_EQ(bytes.getSize(), std::strlen(script.text)) << script.name;
        EXPECT_EQ(std::memcmp(bytes.getData(), script.text, bytes.getSize()), 0) << script.name;
        EXPECT_NE(bytes[bytes.getSize() - 1], 0) << script.name;
    }

    // A user's edit survives a new version and a lost settings file; a
    // deleted script comes back.
    const juce::File edited = machines.getChildFile("Fixed Velocity.lua");
    ASSERT_TRUE(edited.replaceWithText("velocity = 100\n", false, false, nullptr));
    ASSERT_TRUE(machines.getChildFile("Helpers/Chords.lua").deleteFile());
    ASSERT_TRUE(home.GetSettingsFile().deleteFile());
    {
        Tw2AudioProcessor processor { 0 };
        EXPECT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
    }
    EXPECT_EQ(edited.loadFileAsString(), "velocity = 100\n");
    EXPECT_EQ(LuaFiles(machines), expected);
}

TEST(FactoryFiles, OnlyFilesTheFactoryWroteAndNobodyChangedAreReplaced)
{
    TempFolder temp;
    const juce::File folder = temp.folder;
    const auto text = [&](const char* name) { return folder.getChildFile(juce::String(name) + ".txt").loadFileAsString(); };

    const std::vector<FactoryFile> first { { "kept", "one" },   { "edited", "one" }, { "Sub/deleted", "one" },
                                           { "theirs", "one" }, { "blocked", "one" }, { "empty", "one" },
                                           { "cut", "one" } };
    ASSERT_TRUE(folder.getChildFile("theirs.txt").replaceWithText("the user's own"));
    // What a write cut short by a full disk left in an older version.
    ASSERT_TRUE(folder.getChildFile("empty.txt").create());
    ASSERT_TRUE(folder.getChildFile("cut.txt").replaceWithText("on"));
    ASSERT_TRUE(folder.getChildFile("blocked.txt").createDirectory());
    ASSERT_TRUE(folder.getChildFile("blocked.txt/inside").replaceWithText("x"));
    EXPECT_EQ(InstallFactoryFiles(folder, first, ".txt").written, 5);
    EXPECT_EQ(text("Sub/deleted"), "one");
    EXPECT_EQ(text("empty"), "one");
    EXPECT_EQ(text("cut"), "one");
    EXPECT_EQ(InstallFactoryFiles(folder, first, ".txt").written, 0); // a second start changes nothing

    ASSERT_TRUE(folder.getChildFile("edited.txt").replaceWithText("mine"));
    ASSERT_TRUE(folder.getChildFile("Sub/deleted.txt").deleteFile());
    const std::vector<FactoryFile> next { { "kept", "two" }, { "edited", "two" }, { "Sub/deleted", "two" },
                                          { "theirs", "two" }, { "blocked", "two" }, { "new", "two" } };
    EXPECT_EQ(InstallFactoryFiles(folder, next, ".txt").written, 3);
    EXPECT_EQ(text("kept"), "two");
    EXPECT_EQ(text("edited"), "mine");
    EXPECT_EQ(text("Sub/deleted"), "two");
    EXPECT_EQ(text("theirs"), "the user's own");
    EXPECT_EQ(text("new"), "two");
    EXPECT_TRUE(folder.getChildFile("blocked.txt").isDirectory());

    // An unwritable folder writes nothing and does not fail.
    EXPECT_EQ(InstallFactoryFiles(folder.getChildFile("kept.txt"), next, ".txt").written, 0);
}

// The list and the marker are the install's own: a link in their place that
// leads nowhere is replaced. Followed, it made them where it pointed,
// outside the folder.
TEST(FactoryFiles, TheListAndTheMarkerReplaceALinkThatLeadsNowhere)
{
    TempFolder temp;
    const juce::File folder = temp.folder.getChildFile("Patches");
    const juce::File outside = temp.folder.getChildFile("elsewhere");
    ASSERT_TRUE(folder.createDirectory() && outside.createDirectory());
    for (const char* name : { ".factory", ".factory-pending" })
        ASSERT_EQ(::symlink(outside.getChildFile(name).getFullPathName().toRawUTF8(),
                            folder.getChildFile(name).getFullPathName().toRawUTF8()),
                  0);

    const FactoryInstall install = InstallFactoryFiles(folder, { { "one", "1" } }, ".txt");
    EXPECT_EQ(install.written, 1);
    EXPECT_TRUE(install.failed.isEmpty()) << install.failed.joinIntoString(", ");
    EXPECT_TRUE(FilesIn(outside).isEmpty()) << FilesIn(outside).joinIntoString(", ");
    EXPECT_FALSE(folder.getChildFile(".factory").isSymbolicLink());
    EXPECT_TRUE(folder.getChildFile(".factory").loadFileAsString().endsWith(" one\n"));
    EXPECT_FALSE(IsFactoryInstallPending(folder));
}

TEST(FactoryFiles, AWriteThatFailsLeavesTheOldFileAndNoTemporary)
{
    TempFolder temp;
    const juce::File file = temp.folder.getChildFile("Patch.opatch");
    ASSERT_TRUE(file.replaceWithText("old"));

    // The file system refuses to grow a file past 4 KiB, as a full disk
    // does half-way through a write (this holds for root too).
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<char> large(100000, 'x');
    const bool written = WriteFileWhole(file, large.data(), large.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(file.loadFileAsString(), "old");
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1); // no temporary

    EXPECT_TRUE(WriteFileWhole(file, "new", 3));
    EXPECT_EQ(file.loadFileAsString(), "new");
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

namespace
{
// One plug-in, "Echo", whose look-up always succeeds.
class OneEchoRegistry : public PluginRegistry
{
public:
    juce::StringArray FindIdentifiers(const juce::FileSearchPath&) override { return { "LV2:urn:echo" }; }
    PluginRegistration GetRegistration(const juce::String&) override
    {
        PluginRegistration registration;
        registration.found = true;
        registration.name = "Echo";
        return registration;
    }
    bool LookUp(const juce::String&, PluginDetails& details) override
    {
        details.name = "Echo";
        details.manufacturer = "Maker";
        details.version = version;
        return true;
    }
    juce::String version = "1.0.0";
};
} // namespace

// Patches, plug-in records and plug-in metadata are saved whole or not at
// all. A write cut short that the stream does not report (half the bytes
// reach the disk) is found by the file's length: the save fails, the file
// stays as it was (a record's crash marker stays a marker), and no
// temporary is left. While the temporary exists, as it would after a crash
// at that moment, the patch list, the record reader and the metadata reload
// show nothing of it.
TEST(FactoryFiles, ASaveCutShortLeavesTheOldFileAndNothingTheListsShow)
{
    struct Case
    {
        const char* what;
        const char* fileName;
        bool marker; // the save first puts an empty marker in the file's place
        std::function<void(const juce::File& folder, int version)> save;
        std::function<juce::StringArray(const juce::File& folder)> shown;
    };
    OneEchoRegistry registry;
    const Case cases[] = {
        { "patch", "Mine.opatch", false,
          [](const juce::File& folder, int version) {
              juce::ValueTree state("patch");
              patchformat::WritePatchValue(state, "description", "version " + juce::String(version));
              patchformat::WritePatchFile(state, folder.getChildFile("Mine.opatch"));
          },
          [](const juce::File& folder) { return PatchLibrary(false).ListPatches(folder, true); } },
        { "plug-in record", "LV2_Echo.txt", true,
          [&registry](const juce::File& folder, int version) {
              registry.version = juce::String(version) + ".0.0";
              folder.getChildFile("LV2_Echo.txt").deleteFile(); // as a rescan does
              ScanStatusRing status;
              ScanOnePlugin(status, "LV2_Echo", "LV2:urn:echo", folder, registry);
          },
          [](const juce::File& folder) {
              std::array<PluginEntries, 5> lists;
              juce::StringArray shown;
              ReadScannedPluginRecords(folder, { lists[0], lists[1], lists[2], lists[3], lists[4] },
                                       [&](const juce::String& line) { shown.add(line); });
              for (const auto& type : lists[1])
                  shown.add(type.name + " " + type.version);
              return shown;
          } },
        { "plug-in metadata", "Echo (LV2).txt", false,
          [](const juce::File& folder, int version) {
              PluginCatalogue catalogue;
              catalogue.SetWindowAspect("Echo (LV2)", version);
              catalogue.SaveMetadata(folder, "Echo (LV2)", 4);
          },
          [](const juce::File& folder) {
              juce::StringArray shown;
              PluginCatalogue catalogue;
              catalogue.ReloadMetadata(folder, [&](const juce::String& line) { shown.add(line); });
              for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.txt"))
                  if (!file.isHidden())
                      shown.add(file.getFileName() + " "
                                + juce::String(catalogue.GetWindowAspect(file.getFileNameWithoutExtension(), -1)));
              return shown;
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const juce::File file = temp.folder.getChildFile(c.fileName);
        c.save(temp.folder, 1);
        juce::MemoryBlock old;
        ASSERT_TRUE(file.loadFileAsData(old));
        ASSERT_FALSE(c.shown(temp.folder).isEmpty());

        juce::StringArray shownWhileWriting;
        size_t offered = 0;
        juce::File temporary;
        SetWholeFileStreamWrite([&](juce::FileOutputStream& out, const void* data, size_t size) {
            offered = size;
            temporary = out.getFile();
            const bool written = out.write(data, size / 2);
            out.flush();
            shownWhileWriting = c.shown(temp.folder);
            return written;
        });
        c.save(temp.folder, 2);
        SetWholeFileStreamWrite({});

        ASSERT_GT(offered, 1u) << "the save went through the whole-file writer";
        // Beside the file, of the one shape the start's sweep removes.
        juce::String written;
        EXPECT_EQ(temporary.getParentDirectory(), temp.folder);
        EXPECT_TRUE(IsWholeFileTemporaryName(temporary.getFileName(), written) && written == c.fileName)
            << temporary.getFileName();
        juce::MemoryBlock after;
        ASSERT_TRUE(file.loadFileAsData(after));
        // Sizes first: the framework compares two empty blocks with a
        // memcmp of null pointers.
        const juce::MemoryBlock before = c.marker ? juce::MemoryBlock() : old;
        EXPECT_EQ(after.getSize(), before.getSize()) << "the file stays as it was";
        if (after.getSize() == before.getSize() && !before.isEmpty())
        {
            EXPECT_EQ(after, before) << "the file stays as it was";
        }
        EXPECT_EQ(FilesIn(temp.folder), juce::StringArray { c.fileName }) << "no temporary is left";
        EXPECT_EQ(shownWhileWriting, c.shown(temp.folder));

        // Whole, the same save replaces the file.
        c.save(temp.folder, 3);
        ASSERT_TRUE(file.loadFileAsData(after));
        EXPECT_GT(after.getSize(), 0u);
        EXPECT_NE(after, old);
        EXPECT_EQ(FilesIn(temp.folder), juce::StringArray { c.fileName });
    }
}

TEST(FactoryFiles, AFullDiskAtAFirstStartIsFinishedByTheNextStart)
{
    ScopedUserHome home;
    const juce::File patches = home.GetDataFolder().getChildFile("Patches");
    const auto countLines = [&](const juce::String& start) {
        int n = 0;
        for (const auto& line : apptest::ReadLogLines(home.GetLogFile()))
            n += line.startsWith(start) ? 1 : 0;
        return n;
    };
    const auto start = [] {
        Tw2AudioProcessor processor { 0 };
        EXPECT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
    };

    // The disk fills after the sixth patch.
    int room = 6;
    SetFactoryFileWriter([&](const juce::File& file, const void* data, size_t size) {
        if (file.hasFileExtension(".opatch") && room-- <= 0)
            return false;
        return WriteFileWhole(file, data, size);
    });
    start();
    SetFactoryFileWriter({});

    const auto files = patches.findChildFiles(juce::File::findFiles, false, "*");
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getFileName());
    names.sort(false);
    ASSERT_EQ(names.size(), 8) << names.joinIntoString(", "); // six patches, the list and the marker
    EXPECT_TRUE(names.contains(".factory") && names.contains(".factory-pending")) << names.joinIntoString(", ");
    juce::StringArray listed;
    patches.getChildFile(".factory").readLines(listed);
    listed.removeEmptyStrings();
    EXPECT_EQ(listed.size(), 6); // the completed files only
    for (const auto& file : files)
    {
        if (file.hasFileExtension(".opatch"))
        {
            EXPECT_TRUE(patchformat::ReadPatchFile(file) != nullptr) << file.getFileName();
            EXPECT_TRUE(listed.joinIntoString("\n").contains(" " + file.getFileNameWithoutExtension()));
        }
    }
    EXPECT_EQ(countLines("Error: Could not write the factory file " + patches.getFullPathName()), 17);

    // The next start, with room again, writes the other seventeen and keeps
    // what the user changed meanwhile.
    juce::File edited;
    for (const auto& file : files)
        if (file.hasFileExtension(".opatch"))
            edited = file;
    ASSERT_TRUE(edited.replaceWithText("<patch><description value='mine'/></patch>"));
    start();
    EXPECT_EQ(patches.findChildFiles(juce::File::findFiles, false, "*.opatch").size(), 23);
    EXPECT_EQ(edited.loadFileAsString(), "<patch><description value='mine'/></patch>");
    EXPECT_FALSE(patches.getChildFile(".factory-pending").exists());
    EXPECT_EQ(countLines("Creating Preset Patches"), 2);

    // Complete: a third start of the same version writes nothing.
    start();
    EXPECT_EQ(countLines("Creating Preset Patches"), 2);
}
