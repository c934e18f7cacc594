// The folders a start reads and writes, as a hostile user may leave them:
// links that lead back up or out of a folder, folders nested too deep,
// FIFOs, devices and huge sparse files in the place of factory files and
// models, temporary files that a killed save left, and a first start killed
// at any of its writes. Every case goes through a real controller on real
// folders in a scratch folder; a walk that never ended is shown ended by the
// bound that stops it.

#include "AppTestSupport.h"
#include "ChildProcesses.h"

#include "app/FactoryFiles.h"
#include "app/PluginRecords.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/BoundedXml.h"
#include "modules/harmonic/RawModelStream.h"
#include "modules/harmonic/TapotronSoundSet.h"
#include "tools/SlotLoads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

bool LogHas(const ScopedUserHome& home, const juce::String& line)
{
    return apptest::ReadLogLines(home.GetLogFile()).contains(line);
}

int LogCount(const ScopedUserHome& home, const juce::String& line)
{
    int n = 0;
    for (const juce::String& each : apptest::ReadLogLines(home.GetLogFile()))
        n += each == line ? 1 : 0;
    return n;
}

bool MakeLink(const juce::File& link, const juce::String& target)
{
    link.getParentDirectory().createDirectory();
    return ::symlink(target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

juce::File Make(const juce::File& file, const juce::String& text = "x")
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE(file.replaceWithText(text)) << file.getFullPathName();
    return file;
}

// What a path is, without following it: the target of a link, the kind
// and size of anything else.
juce::String Describe(const juce::File& file)
{
    struct stat status {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &status) != 0)
        return "missing";
    if (S_ISLNK(status.st_mode))
        return "link to " + file.getLinkedTarget().getFullPathName();
    if (S_ISFIFO(status.st_mode))
        return "fifo";
    return "file of " + juce::String(static_cast<juce::int64>(status.st_size)) + " bytes";
}

// The relative paths and bytes of the files below `folder` (hidden ones
// included), for comparing two folders.
std::map<juce::String, juce::String> Contents(const juce::File& folder)
{
    std::map<juce::String, juce::String> contents;
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, true, "*"))
        contents[file.getRelativePathFrom(folder)] = file.loadFileAsString();
    return contents;
}

void Start()
{
    Tw2AudioProcessor processor { 0 };
    EXPECT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
}
} // namespace

// "Plugins64/a -> ." with "b -> .", or "root -> /", made every start walk
// for minutes; the patches and recordings lists and the sound sets took the
// same walk. Each is now the bounded search: it enters each folder once and
// stops below 16 levels, saying so. A linked folder or file that lies
// elsewhere (a shared patch folder, a recording kept on another disk) is
// listed under the link's name. (A link to "/" is bounded by the entries
// read: CatalogueFilesTest.)
TEST(UserFoldersTest, EveryWalkOfAUserFolderFollowsItsLinksWithinItsBounds)
{
    ScopedUserHome home;
    const juce::File data = home.GetDataFolder();
    const juce::File outside = home.GetConfigHome().getChildFile("elsewhere");

    // What each walk found, as the names it shows (path or plug-in name).
    using Lister = std::function<juce::StringArray(TonewireInterface&)>;
    const auto lastParts = [](const juce::Array<juce::File>& files) {
        juce::StringArray names;
        for (const juce::File& file : files)
            names.add(file.getFileNameWithoutExtension());
        return names;
    };
    struct Walk
    {
        const char* folder;
        const char* extension;
        Lister list;
        bool logged; // whether a search that stopped early has a log line
    };
    const Walk walks[] = {
        { "Patches", ".opatch",
          [](TonewireInterface& c) {
              juce::StringArray names;
              for (const juce::String& entry : c.ListPatches(true))
                  names.add(entry.fromLastOccurrenceOf("/", false, false));
              return names;
          },
          true },
        { "Recordings", ".wav", [&](TonewireInterface& c) { return lastParts(c.ListRecordings()); }, true },
        { "Plugins64", ".txt",
          [](TonewireInterface& c) {
              juce::StringArray names;
              for (const auto& d : c.GetPluginCatalogue().GetTypes(PluginCatalogue::kEffects))
                  if (d.pluginFormatName == "LV2")
                      names.add(d.name);
              return names;
          },
          true },
        { "Samplebanks", ".tapotron", [&](TonewireInterface&) { return lastParts(FindSoundSetFiles(data)); }, false },
    };
    // The names a walk may find, and those it finds: "Mine" once (no link
    // leads it round again), "Shallow", 16 levels down, "Outside" in the
    // linked folder and the linked file "Linked".
    const juce::StringArray ours { "Mine", "Shallow", "Deep", "Outside", "Linked", "Fifo", "Gone" };
    const juce::StringArray expected { "Linked", "Mine", "Outside", "Shallow" };

    juce::String deep;
    for (int level = 1; level <= 17; ++level)
        deep << "d" << level << "/";
    const juce::String shallow = deep.upToLastOccurrenceOf("d17/", false, false);
    for (const Walk& walk : walks)
    {
        const juce::File folder = data.getChildFile(walk.folder);
        const auto file = [&](const juce::String& path, const juce::String& name) {
            const juce::String stem = juce::String(walk.folder) == "Plugins64" ? "LV2_" + name : name;
            juce::String text = "x";
            if (juce::String(walk.folder) == "Plugins64")
            {
                juce::PluginDescription d;
                d.name = name;
                d.pluginFormatName = "LV2";
                d.fileOrIdentifier = "urn:test:" + name;
                text = MakePluginRecordText(d);
            }
            return Make(folder.getChildFile(path + stem + walk.extension), text);
        };
        file("", "Mine");
        file(shallow, "Shallow");
        file(deep, "Deep");
        file(juce::String("../../elsewhere/") + walk.folder + "/", "Outside");
        // Loops through links inside and outside, a second link to the
        // linked folder, a linked file and a link that leads nowhere.
        const juce::File linked = file(juce::String("../../elsewhere/") + walk.folder + "-files/", "Linked");
        ASSERT_TRUE(MakeLink(folder.getChildFile("a"), "."));
        ASSERT_TRUE(MakeLink(folder.getChildFile("b"), "."));
        ASSERT_TRUE(MakeLink(folder.getChildFile("up"), "../" + juce::String(walk.folder)));
        ASSERT_TRUE(MakeLink(folder.getChildFile("out"), outside.getChildFile(walk.folder).getFullPathName()));
        ASSERT_TRUE(MakeLink(folder.getChildFile("out2"), outside.getChildFile(walk.folder).getFullPathName()));
        ASSERT_TRUE(MakeLink(outside.getChildFile(walk.folder).getChildFile("back"), folder.getFullPathName()));
        ASSERT_TRUE(MakeLink(folder.getChildFile(linked.getFileName()), linked.getFullPathName()));
        ASSERT_TRUE(MakeLink(folder.getChildFile("Gone" + juce::String(walk.extension)), "../nowhere"));
        ASSERT_TRUE(apptest::MakeFifo(folder.getChildFile(juce::String("Fifo") + walk.extension)));
    }

    Tw2AudioProcessor processor { 0 };
    TonewireInterface& controller = processor.GetController();
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    for (const Walk& walk : walks)
    {
        SCOPED_TRACE(walk.folder);
        juce::StringArray found;
        for (const juce::String& name : walk.list(controller))
            if (ours.contains(name))
                found.add(name);
        found.sort(false);
        EXPECT_EQ(found, expected) << found.joinIntoString(", ");
        if (walk.logged)
        {
            EXPECT_TRUE(LogHas(home, "The search of " + data.getChildFile(walk.folder).getFullPathName()
                                         + " stopped early: it has folders more than 16 levels deep"));
        }
    }
    // The linked patch folder reaches the patch selector's list by the
    // link's path, and with it the program changes.
    Make(outside.getChildFile("Patches/077 _Shared.opatch"));
    EXPECT_TRUE(controller.ListPatches(true).contains("out/077 _Shared"));
    EXPECT_EQ(controller.PatchNameForProgram(77), "out/077 _Shared");
}

// A save through a linked patch file or a linked settings file replaced the
// link with a file of its own: the shared original stopped receiving
// changes. A save now writes the file the link leads to (through a chain of
// links too; a link to a name not yet taken makes that file), with its
// temporary beside that file, and the link stays as it was.
TEST(UserFoldersTest, ASaveThroughALinkWritesTheFileItLeadsToAndKeepsTheLink)
{
    ScopedUserHome home;
    const juce::File data = home.GetDataFolder();
    const juce::File patches = data.getChildFile("Patches");
    const juce::File shared = home.GetConfigHome().getChildFile("Shared");
    const juce::String old = "<patch><description value='old'/></patch>";
    struct Case
    {
        const char* what;
        juce::File link;
        juce::String leadsTo; // as the link holds it
        juce::File target;    // the file the save must write
        bool exists;          // whether the target is there before the save
        juce::String written; // what the target holds after the save
    };
    const Case cases[] = {
        { "patch", patches.getChildFile("Lead.opatch"), shared.getChildFile("Lead.opatch").getFullPathName(),
          shared.getChildFile("Lead.opatch"), true, "<midimachine1 value=" },
        { "patch by a relative link", patches.getChildFile("Near.opatch"), "../../Shared/Near.opatch",
          shared.getChildFile("Near.opatch"), true, "<midimachine1 value=" },
        { "patch through a chain of links", patches.getChildFile("Chain.opatch"), "Lead.opatch",
          shared.getChildFile("Lead.opatch"), true, "<midimachine1 value=" },
        { "new patch", patches.getChildFile("New.opatch"), shared.getChildFile("New.opatch").getFullPathName(),
          shared.getChildFile("New.opatch"), false, "<patch/>" },
        { "settings", home.GetSettingsFile(), shared.getChildFile("Tonewire.settings").getFullPathName(),
          shared.getChildFile("Tonewire.settings"), true, "<VALUE name=\"eula-standalone\"" },
    };
    for (const Case& c : cases)
    {
        if (c.exists)
            Make(c.target, c.target.hasFileExtension("settings") ? "<PROPERTIES/>" : old);
        ASSERT_TRUE(MakeLink(c.link, c.leadsTo));
    }
    // What a save through the settings link that a kill ended left beside
    // the file it leads to.
    const juce::File stale = Make(WholeFileTemporaryFor(shared.getChildFile("Tonewire.settings")));
    ASSERT_TRUE(stale.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5)));
    {
        Tw2AudioProcessor processor { 0 };
        TonewireInterface& controller = processor.GetController();
        ASSERT_TRUE(apptest::RunQueuedCommands(controller));
        for (const char* name : { "Lead", "Near", "Chain" })
        {
            ASSERT_TRUE(controller.LoadPatchByName(name)) << name;
            EXPECT_TRUE(controller.WritePatchFile(name)) << name;
        }
        EXPECT_TRUE(controller.SavePatch("New", false));
    } // the settings are saved at the start and at the end
    EXPECT_FALSE(stale.exists());

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Describe(c.link), "link to " + c.link.getSiblingFile(c.leadsTo).getFullPathName());
        EXPECT_TRUE(c.target.loadFileAsString().contains(c.written)) << c.target.loadFileAsString();
    }
    // No temporary is left, beside the links or the files.
    for (const juce::File& folder : { data, patches, shared })
        EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.tonewire-tmp").size(), 0) << folder.getFullPathName();
}

// "Patches/Space Blues.opatch" as a link to /dev/zero took 3.9 GB and ended
// the start with std::bad_alloc, as a FIFO it hung it, as a sparse 3 GB file
// it took 3 GB; the install never completed, so every start did it again.
// As a link to a name that does not exist, the install wrote the patch
// where the link pointed, outside the user folder.
TEST(UserFoldersTest, AFactoryFilesPlaceHeldByASpecialOrHugeFileIsTheUsersAndTheInstallCompletes)
{
    // Beside the user folder, a name no start writes.
    const auto outside = [](const juce::File& f) {
        return f.getParentDirectory().getParentDirectory().getSiblingFile(f.getFileName());
    };
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        const char* reason;
    };
    const Case cases[] = {
        { "link to /dev/zero", [](const juce::File& f) { return MakeLink(f, "/dev/zero"); }, "is not a regular file" },
        { "fifo", [](const juce::File& f) { return apptest::MakeFifo(f); }, "is not a regular file" },
        { "sparse 3 GiB", [](const juce::File& f) { return apptest::MakeSparseFile(f, juce::int64 { 3 } << 30); },
          "is 3072 MiB, more than the 1 MiB allowed" },
        { "link to nowhere outside the user folder",
          [&](const juce::File& f) { return MakeLink(f, outside(f).getFullPathName()); }, "is a link that leads nowhere" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedUserHome home;
        const juce::File patches = home.GetDataFolder().getChildFile("Patches");
        const juce::File held = patches.getChildFile("Space Blues.opatch");
        ASSERT_TRUE(patches.createDirectory() && c.make(held));
        const juce::String before = Describe(held);

        Start();
        EXPECT_TRUE(LogHas(home, "Warning: Factory file not written: " + held.getFullPathName() + " " + c.reason
                                     + "; it is kept as the user's"))
            << apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n");
        EXPECT_EQ(Describe(held), before);
        EXPECT_EQ(Describe(outside(held)), "missing");
        // The 22 others and the one held.
        EXPECT_EQ(patches.findChildFiles(juce::File::findFiles, false, "*.opatch").size(), 23);
        EXPECT_FALSE(IsFactoryInstallPending(patches));

        Start(); // complete: the next start installs nothing
        EXPECT_EQ(LogCount(home, "Creating Preset Patches"), 1);
        EXPECT_EQ(Describe(held), before);
    }
}

// The child of the table below: one start on the folders its parent made.
TEST(UserFoldersChild, DISABLED_Start)
{
    Start();
}

// Every file a start opens or writes in the user folder, as a FIFO and as a
// link to /dev/zero. The log's open waited for a reader of a FIFO for ever
// (and so did a host that loaded the plug-in); each file now is opened only
// as a regular file and without waiting, and what is no regular file is
// named and left alone (or, for the settings, kept aside; for the factory
// lists, replaced by the list the install writes). Each start runs in a
// child process, waited for while it works, so a start that hangs fails
// the row instead of holding the test.
TEST(UserFoldersTest, NoFileThatAStartOpensCanHoldItAsAFifoOrADevice)
{
    enum class After
    {
        kept,     // left as it was
        replaced, // a regular file written in its place
        keptAside // moved to "<name>.bad", a new file in its place
    };
    struct Row
    {
        const char* path; // in the user data folder
        After after;
        // The line that names the file ("{}" its path, "{kind}" "a FIFO" or
        // "a device"), in the log or, for the log itself, on the standard
        // error stream; empty for none.
        const char* line;
        // The folder's search follows no link out of it: a link is never
        // opened, and no line names it.
        bool linkUnseen = false;
    };
    const Row rows[] = {
        { "Tonewire.settings", After::keptAside,
          "Warning: The settings file {} is not a regular file: it is kept as {}.bad and the settings start empty" },
        { "Tonewire Log Standalone.txt", After::kept, "Log file {} is {kind}, not a regular file: this run keeps no log" },
        { "Patches/.factory", After::replaced, "" },
        { "Patches/Space Blues.opatch", After::kept,
          "Warning: Factory file not written: {} is not a regular file; it is kept as the user's" },
        { "MIDIMachines/.factory", After::replaced, "" },
        { "MIDIMachines/Helpers/Chords.lua", After::kept,
          "Warning: Factory file not written: {} is not a regular file; it is kept as the user's" },
        { "Plugins64/LV2_Echo.txt", After::kept, "Plug-in record skipped: {} is not a regular file", true },
        { "PluginsMetaData/Echo (LV2).txt", After::kept, "Plug-in metadata file skipped: {} is not a regular file" },
    };
    struct Kind
    {
        const char* name;
        const char* described;
        std::function<bool(const juce::File&)> make;
    };
    const Kind kinds[] = {
        { "fifo", "a FIFO", [](const juce::File& f) { return apptest::MakeFifo(f); } },
        { "link to /dev/zero", "a device", [](const juce::File& f) { return MakeLink(f, "/dev/zero"); } },
    };
    const std::string exe =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    for (const Row& row : rows)
        for (const Kind& kind : kinds)
        {
            SCOPED_TRACE(juce::String(row.path) + " as " + kind.name);
            ScopedUserHome home;
            const juce::File file = home.GetDataFolder().getChildFile(row.path);
            ASSERT_TRUE(file.getParentDirectory().createDirectory() && kind.make(file));
            const juce::String before = Describe(file);

            const juce::File output = home.GetConfigHome().getSiblingFile(home.GetConfigHome().getFileName() + ".out");
            {
                apptest::ChildProgram child({ exe, "--gtest_filter=UserFoldersChild.DISABLED_Start",
                                              "--gtest_also_run_disabled_tests" },
                                            output);
                ASSERT_EQ(child.WaitWhileWorking(), 0) << output.loadFileAsString();
            }
            const juce::String printed = output.loadFileAsString();
            output.deleteFile();
            EXPECT_TRUE(printed.contains("[  PASSED  ] 1 test")) << printed;

            switch (row.after)
            {
            case After::kept: EXPECT_EQ(Describe(file), before); break;
            case After::replaced: EXPECT_TRUE(Describe(file).startsWith("file of ")) << Describe(file); break;
            case After::keptAside:
                EXPECT_EQ(Describe(file.getSiblingFile(file.getFileName() + ".bad")), before);
                EXPECT_TRUE(Describe(file).startsWith("file of ")) << Describe(file);
                break;
            }
            const juce::String line =
                juce::String(row.line).replace("{kind}", kind.described).replace("{}", file.getFullPathName());
            if (line.isEmpty() || (row.linkUnseen && juce::String(kind.name) != "fifo"))
                continue;
            if (juce::String(row.path) == "Tonewire Log Standalone.txt")
            {
                EXPECT_TRUE(printed.contains(line + "\n")) << printed;
            }
            else
            {
                EXPECT_TRUE(LogHas(home, line)) << apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n");
            }
        }
}

// A first start killed after the settings recorded the new version and
// before the install's marker existed left no factory patch and nothing
// that would bring them: later starts never installed them. Here the start
// is interrupted before each of its factory writes in turn, and also in the
// middle of it (its temporary file left behind), by copying the user's
// folder at that moment; a start on each copy completes the install.
TEST(UserFoldersTest, AFirstStartInterruptedAtAnyWriteIsCompletedByTheNextStart)
{
    ScopedUserHome home;
    const juce::File snapshots = home.GetConfigHome().getSiblingFile(home.GetConfigHome().getFileName() + "-copies");
    struct Interruption
    {
        juce::File copy;
        juce::File writing; // the file being written, in the copy
        juce::File temporary;
    };
    std::vector<Interruption> interruptions;
    const juce::File data = home.GetDataFolder();
    SetFactoryFileWriter([&](const juce::File& file, const void* bytes, size_t size) {
        Interruption at;
        at.copy = snapshots.getChildFile(juce::String(static_cast<int>(interruptions.size())));
        EXPECT_TRUE(home.GetConfigHome().copyDirectoryTo(at.copy));
        at.writing = at.copy.getChildFile(file.getRelativePathFrom(home.GetConfigHome()));
        // What a kill in the middle of the write leaves: its hidden
        // temporary, half written, from a start more than a minute ago.
        at.writing.getParentDirectory().createDirectory();
        at.temporary = WholeFileTemporaryFor(at.writing);
        EXPECT_TRUE(at.temporary.create() && at.temporary.appendData(bytes, size / 2));
        EXPECT_TRUE(at.temporary.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1)));
        interruptions.push_back(at);
        return WriteFileWhole(file, bytes, size);
    });
    Start();
    SetFactoryFileWriter({});

    // Both markers, the fourteen scripts and their list, the 23 patches and
    // their list.
    ASSERT_EQ(interruptions.size(), 2u + 14u + 1u + 23u + 1u);
    const std::map<juce::String, juce::String> patches = Contents(data.getChildFile("Patches"));
    const std::map<juce::String, juce::String> scripts = Contents(data.getChildFile("MIDIMachines"));
    ASSERT_EQ(patches.size(), 23u + 1u);
    for (const Interruption& at : interruptions)
    {
        SCOPED_TRACE(at.writing.getFullPathName());
        {
            const apptest::ScopedEnvironment config("XDG_CONFIG_HOME", at.copy.getFullPathName());
            Start();
        }
        const juce::File copied = at.copy.getChildFile(data.getRelativePathFrom(home.GetConfigHome()));
        EXPECT_EQ(Contents(copied.getChildFile("Patches")), patches);
        EXPECT_EQ(Contents(copied.getChildFile("MIDIMachines")), scripts);
        EXPECT_FALSE(at.temporary.exists());
        EXPECT_TRUE(apptest::ReadLogLines(copied.getChildFile("Tonewire Log Standalone.txt"))
                        .contains("Warning: Removed the temporary file of an unfinished save: "
                                  + at.temporary.getFullPathName()));
        at.copy.deleteRecursively();
    }
    snapshots.deleteRecursively();
}

// A disk full from the start: not even the markers can be written, so the
// version stays unrecorded and the next start, with room, installs all.
TEST(UserFoldersTest, AFirstStartThatCannotMarkItsInstallsLeavesTheVersionUnrecorded)
{
    ScopedUserHome home;
    SetFactoryFileWriter([](const juce::File&, const void*, size_t) { return false; });
    Start();
    SetFactoryFileWriter({});
    const juce::File data = home.GetDataFolder();
    for (const char* folder : { "Patches", "MIDIMachines" })
    {
        EXPECT_TRUE(LogHas(home, "Error: Could not write the factory file "
                                     + data.getChildFile(folder).getChildFile(".factory-pending").getFullPathName()
                                     + ": the next start tries again"))
            << folder;
    }
    EXPECT_FALSE(apptest::SavedSettings(home.GetSettingsFile()).Has("eula-standalone"));

    Start();
    EXPECT_EQ(data.getChildFile("Patches").findChildFiles(juce::File::findFiles, false, "*.opatch").size(), 23);
    EXPECT_EQ(data.getChildFile("MIDIMachines").findChildFiles(juce::File::findFiles, true, "*.lua").size(), 14);
    EXPECT_TRUE(apptest::SavedSettings(home.GetSettingsFile()).Has("eula-standalone"));
}

// kill -9 during patch saves left hidden temporaries that nothing ever
// removed; the sweep that came next went by a loose name and deleted the
// user's own ".Solo_temp1.opatch". A start removes the temporaries of
// whole-file writes in the folders it writes, named as only the writer
// names them, once they are more than a minute old, and nothing else.
TEST(UserFoldersTest, TheTemporariesOfSavesThatAKillEndedAreRemovedAtTheNextStartAndNothingElse)
{
    ScopedUserHome home;
    const juce::File data = home.GetDataFolder();
    struct Case
    {
        juce::String path; // a file, or "<file> (temporary)" for the temporary of a write of it
        bool stale;
        bool removed;
    };
    const juce::String random = ".4242-0123456789abcdef.tonewire-tmp";
    const Case cases[] = {
        { "Patches/My Patch.opatch (temporary)", true, true },
        { "Patches/Live/Set.opatch (temporary)", true, true },
        { "Patches/My_temp1 riff.opatch (temporary)", true, true }, // the patch's own name holds "_temp"
        { "Patches/" + juce::String("L").paddedRight('o', 240) + "ng.opatch (temporary)", true, true },
        { "Patches/.factory (temporary)", true, true },
        { "MIDIMachines/Helpers/Chords.lua (temporary)", true, true },
        { "MIDIMachines/.factory-pending (temporary)", true, true },
        { "Plugins64/LV2_Echo.txt (temporary)", true, true },
        { "PluginsMetaData/Echo (LV2).txt (temporary)", true, true },
        // A save under way in another instance.
        { "Patches/Mine.opatch (temporary)", false, false },
        // The user's files, whatever they look like.
        { "Patches/My_temp1 riff.opatch", true, false },
        { "Patches/.Solo_temp1.opatch", true, false },
        { "Patches/.Riff_tempcafe.opatch", true, false },
        { "Patches/.Set_tempdeadbeef_2.opatch", true, false },
        { "MIDIMachines/.Bass_temp1.lua", true, false },
        { "Patches/.Mine.opatch.4242-0123456789abcdeg.tonewire-tmp", true, false },
        { "Patches/.Mine.opatch.4242-0123456789abcde.tonewire-tmp", true, false },
        { "Patches/.Mine.opatch.-0123456789abcdef.tonewire-tmp", true, false },
        { "Patches/.Mine.opatch.42x-0123456789abcdef.tonewire-tmp", true, false },
        { "Patches/Mine.opatch" + random, true, false }, // not hidden
        { "Patches/." + random.substring(1), true, false },    // no name
        { "Patches/.notes.txt" + random, true, false },        // no patch's
        { "Recordings/.Take.wav" + random, true, false },      // a folder no save writes
    };
    std::vector<juce::File> files;
    for (const Case& c : cases)
    {
        juce::File file = data.getChildFile(c.path.upToFirstOccurrenceOf(" (temporary)", false, false));
        file.getParentDirectory().createDirectory();
        if (c.path.endsWith(" (temporary)"))
            file = WholeFileTemporaryFor(file);
        // Written in place: a temporary's name may be as long as names go.
        EXPECT_TRUE(file.create() && file.appendText("x")) << c.path;
        if (c.stale)
        {
            EXPECT_TRUE(file.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5)));
        }
        files.push_back(file);
    }
    Start();
    for (size_t i = 0; i < files.size(); ++i)
    {
        const juce::File& file = files[i];
        EXPECT_EQ(file.exists(), !cases[i].removed) << cases[i].path;
        EXPECT_EQ(LogHas(home, "Warning: Removed the temporary file of an unfinished save: " + file.getFullPathName()),
                  cases[i].removed)
            << cases[i].path;
    }
}

// A 3 GB sparse "RAWModels/fingerbass" was read whole (1.7 GB and still
// reading after a minute) when "Bass MOD" loaded. A model file is read only
// up to the size of the largest model; the module stays silent and the log
// says why.
TEST(UserFoldersTest, AModelFileLargerThanAnyModelIsRefusedUnread)
{
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        juce::String reason;
    };
    const Case cases[] = {
        { "sparse 3 GiB", [](const juce::File& f) { return apptest::MakeSparseFile(f, juce::int64 { 3 } << 30); },
          "it is 3072 MiB, more than the " + boundedxml::DescribeSize(rawmodel::kMaxModelFileBytes) + " allowed" },
        { "link to /dev/zero", [](const juce::File& f) { return MakeLink(f, "/dev/zero"); },
          "it is not a regular file (a FIFO, device or socket)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedUserHome home;
        const juce::File model = ModelFileFolder(home.GetDataFolder()).getChildFile("fingerbass");
        ASSERT_TRUE(model.getParentDirectory().createDirectory() && c.make(model));
        const juce::String before = Describe(model);

        Tw2AudioProcessor processor { 0 };
        TonewireInterface& controller = processor.GetController();
        processor.setRateAndBufferSizeDetails(44100.0, 256);
        processor.prepareToPlay(44100.0, 256);
        ASSERT_TRUE(apptest::RunQueuedCommands(controller));
        EXPECT_EQ(controller.LoadPluginIntoSlot(12, LoadKind(controller.GetPluginCatalogue(), 12, "Bass MOD"),
                                                "Bass MOD", {}),
                  "");
        EXPECT_TRUE(apptest::RunQueuedCommands(controller));
        processor.releaseResources();
        EXPECT_TRUE(LogHas(home, "Warning: model file refused: " + model.getFullPathName() + ": " + c.reason))
            << apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n");
        EXPECT_EQ(Describe(model), before);
    }
}
