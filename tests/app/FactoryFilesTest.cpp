// The factory files of a first start: the example MIDI-machine scripts, how
// they are written, which existing files they never replace (nor write
// through a link), and what a full disk leaves (no file half-written, and a
// later start finishes).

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
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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

namespace
{
bool MakeLink(const juce::File& link, const juce::String& target)
{
    return ::symlink(target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

// The text a link holds; empty for anything else.
juce::String LinkText(const juce::File& file)
{
    char text[4096];
    const ssize_t length = ::readlink(file.getFullPathName().toRawUTF8(), text, sizeof(text));
    return length > 0 ? juce::String::fromUTF8(text, static_cast<int>(length)) : juce::String();
}

// Writes `text` as its UTF-8 bytes, line ends as they are.
bool Put(const juce::File& file, const juce::String& text)
{
    return file.replaceWithText(text, false, false, nullptr);
}

juce::String RealPath(const juce::File& file)
{
    char resolved[PATH_MAX];
    return ::realpath(file.getFullPathName().toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8(resolved)
                                                                               : juce::String();
}

// Everything below `folder`, links not followed: each path from it with
// "folder", "link to <text>" or "file: <bytes>".
std::map<juce::String, juce::String> Snapshot(const juce::File& folder)
{
    std::map<juce::String, juce::String> found;
    for (const juce::DirectoryEntry& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const juce::File file = entry.getFile();
        const juce::String path = file.getRelativePathFrom(folder);
        struct stat status {};
        if (::lstat(file.getFullPathName().toRawUTF8(), &status) != 0)
            found[path] = "gone";
        else if (S_ISLNK(status.st_mode))
            found[path] = "link to " + LinkText(file);
        else if (S_ISDIR(status.st_mode))
        {
            found[path] = "folder";
            for (const auto& [below, what] : Snapshot(file))
                found[path + "/" + below] = what;
        }
        else
            found[path] = "file: " + file.loadFileAsString();
    }
    return found;
}

void Start()
{
    Tw2AudioProcessor processor { 0 };
    EXPECT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
}
} // namespace

// A link in a factory file's place is the user's, wherever it leads. A first
// start wrote the factory text through one that led to an empty file, to a
// part of the text, or to a text the list named (a script kept in a dotfiles
// folder and linked in, at the start of a new version), and said nothing; a
// link to the list's own name had the list written into the user's file.
// Each row, in a factory script's place and in a factory patch's: the link
// stays the same link, what it leads to is unchanged (and nothing new is
// made where it leads), and the start's log names the place in one line.
// Run on a first start into a folder that holds only the link, and on the
// first start of a new version over a complete install.
TEST(FactoryFiles, ALinkInAFactoryFilesPlaceIsKeptAsItIsAndNamedOnce)
{
    // The factory patch's text, as a start writes it.
    juce::String rhodes;
    {
        ScopedUserHome reference;
        Start();
        rhodes = reference.GetDataFolder().getChildFile("Patches/Rhodes.opatch").loadFileAsString();
        ASSERT_TRUE(rhodes.startsWith("<?xml")) << rhodes;
    }
    juce::String harmonizer;
    for (const FactoryFile& script : GetFactoryScripts())
        if (juce::String(script.name) == "Harmonizer")
            harmonizer = juce::String::fromUTF8(script.text);
    ASSERT_TRUE(harmonizer.isNotEmpty());
    const juce::String older = "-- what an older version wrote\n";

    enum class Leads
    {
        emptyFile,
        cutShort, // the factory text's first half
        whole,    // the factory text
        listed,   // a text the install's list names
        usersOwn,
        folder,
        nowhere,
        noLinkFolder,  // no link: a folder in the file's place
        linkOnTheWay,  // "Helpers" of "Helpers/Chords" links to a folder elsewhere
    };
    struct Row
    {
        const char* what;
        Leads leads;
    };
    const Row rows[] = {
        { "an empty file", Leads::emptyFile },
        { "a cut-short factory text", Leads::cutShort },
        { "the whole factory text", Leads::whole },
        { "a text the list names", Leads::listed },
        { "a file of the user's own text", Leads::usersOwn },
        { "a folder", Leads::folder },
        { "nowhere", Leads::nowhere },
        { "(a folder itself in the place)", Leads::noLinkFolder },
        { "(a linked folder on the way)", Leads::linkOnTheWay },
    };
    struct Place
    {
        const char* path; // below the user data folder
        juce::String text;
    };
    const Place scriptPlace { "MIDIMachines/Harmonizer.lua", harmonizer };
    const Place patchPlace { "Patches/Rhodes.opatch", rhodes };
    const Place onTheWay[] = { { "MIDIMachines/Helpers/Chords.lua", older },
                               { "MIDIMachines/Helpers/Scales.lua", older } };

    for (const bool upgrade : { false, true })
        for (const Row& row : rows)
        {
            SCOPED_TRACE(juce::String(upgrade ? "new version over an install, " : "first start, ") + "leading to "
                         + row.what);
            ScopedUserHome home;
            const juce::File data = home.GetDataFolder();
            const juce::File outside = home.GetConfigHome().getChildFile("dotfiles");
            ASSERT_TRUE(outside.createDirectory());
            if (upgrade)
                Start();

            const std::vector<Place> places = row.leads == Leads::linkOnTheWay
                                                  ? std::vector<Place> { onTheWay[0], onTheWay[1] }
                                                  : std::vector<Place> { scriptPlace, patchPlace };
            struct Made
            {
                juce::File file; // the factory file's place
                juce::File link; // the link the user made (none for a folder in the place)
                juce::String leadsTo;
                juce::String reason;
                std::map<juce::String, juce::String> folderBefore; // of a folder in the place
            };
            std::vector<Made> made;
            // A list that names `older` for each place: what an older
            // version's install left (over a complete install, the file it
            // wrote is then the older text, as the list says).
            if (upgrade || row.leads == Leads::listed || row.leads == Leads::linkOnTheWay)
                for (const Place& place : places)
                {
                    const juce::File file = data.getChildFile(place.path);
                    const juce::String path = juce::String(place.path);
                    const juce::String name = path.fromFirstOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false);
                    const std::string olderText = older.toStdString();
                    ASSERT_EQ(InstallFactoryFiles(data.getChildFile(path.upToFirstOccurrenceOf("/", false, false)),
                                                  { { name.toRawUTF8(), olderText.c_str() } }, file.getFileExtension())
                                  .written,
                              1);
                }
            for (const Place& place : places)
            {
                const juce::File file = data.getChildFile(place.path);
                ASSERT_TRUE(file.getParentDirectory().createDirectory());
                Made m { file, file, {}, {}, {} };
                if (row.leads == Leads::linkOnTheWay)
                {
                    // The helpers moved to the dotfiles folder and linked in.
                    m.link = file.getParentDirectory();
                    const juce::File moved = outside.getChildFile("Helpers");
                    if (!moved.isDirectory())
                    {
                        ASSERT_TRUE(m.link.moveFileTo(moved) && MakeLink(m.link, moved.getFullPathName()));
                    }
                    m.leadsTo = moved.getFullPathName();
                    m.reason = "is below " + m.link.getFullPathName() + ", which is a link to the folder " + RealPath(moved);
                    made.push_back(m);
                    continue;
                }
                ASSERT_TRUE(!file.exists() || file.deleteFile());
                const juce::File target = outside.getChildFile(file.getFileName());
                const juce::String& text = place.text;
                m.leadsTo = target.getFullPathName();
                switch (row.leads)
                {
                case Leads::emptyFile: ASSERT_TRUE(target.create()); break;
                case Leads::cutShort: ASSERT_TRUE(Put(target, text.substring(0, text.length() / 2))); break;
                case Leads::whole: ASSERT_TRUE(Put(target, text)); break;
                case Leads::listed: ASSERT_TRUE(Put(target, older)); break;
                case Leads::usersOwn: ASSERT_TRUE(Put(target, "-- mine\n")); break;
                case Leads::folder:
                    ASSERT_TRUE(target.createDirectory() && target.getChildFile("inside").replaceWithText("mine"));
                    break;
                case Leads::nowhere: break;
                case Leads::noLinkFolder:
                    ASSERT_TRUE(file.createDirectory() && file.getChildFile("inside").replaceWithText("mine"));
                    m.link = juce::File();
                    m.folderBefore = Snapshot(file);
                    break;
                case Leads::linkOnTheWay: break;
                }
                if (m.link != juce::File())
                {
                    ASSERT_TRUE(MakeLink(m.link, m.leadsTo));
                }
                m.reason = row.leads == Leads::nowhere        ? juce::String("is a link that leads nowhere")
                           : row.leads == Leads::noLinkFolder ? juce::String("is a folder")
                           : row.leads == Leads::folder       ? "is a link to the folder " + RealPath(target)
                                                              : "is a link to " + RealPath(target);
                made.push_back(m);
            }
            const std::map<juce::String, juce::String> outsideBefore = Snapshot(outside);

            // The first start of a version (none is recorded).
            ASSERT_TRUE(home.GetSettingsFile().deleteFile());
            Start();

            EXPECT_EQ(Snapshot(outside), outsideBefore);
            const juce::StringArray log = apptest::ReadLogLines(home.GetLogFile());
            for (const Made& m : made)
            {
                SCOPED_TRACE(m.file.getFullPathName());
                if (m.link != juce::File())
                    EXPECT_EQ(LinkText(m.link), m.leadsTo);
                else
                    EXPECT_EQ(Snapshot(m.file), m.folderBefore);
                juce::StringArray said;
                for (const juce::String& line : log)
                    if (line.contains(m.file.getFullPathName() + " "))
                        said.add(line);
                EXPECT_EQ(said, juce::StringArray { "Warning: Factory file not written: " + m.file.getFullPathName() + " "
                                                    + m.reason + "; it is kept as the user's" })
                    << said.joinIntoString("\n");
            }
            for (const char* folder : { "MIDIMachines", "Patches" })
                EXPECT_FALSE(IsFactoryInstallPending(data.getChildFile(folder))) << folder;
        }
}

// A MIDIMachines or Patches folder that takes no file wrote a line for each
// factory file and one for its marker at every start (15 and 24), and said
// no reason: a link to a drive that is not mounted, to a path below a file
// or to a file; a file in the folder's place; a folder the user may not
// write into (as root, which may write anywhere, that row is not run: the
// links below a file stand for it). Now one line each, with the reason, at
// every start (the next start tries again), and nothing is made where the
// link leads.
TEST(FactoryFiles, AFolderThatTakesNoFileIsNamedInOneLineWithTheReason)
{
    // Makes `place` so, with `outside` to lead to; the reason said of it.
    using Make = std::function<juce::String(const juce::File& place, const juce::File& outside)>;
    struct Row
    {
        const char* what;
        Make make;
    };
    const Row rows[] = {
        { "a link to a drive that is not mounted",
          [](const juce::File& place, const juce::File& outside) {
              const juce::String target = outside.getFullPathName() + "/media/x/" + place.getFileName();
              EXPECT_TRUE(MakeLink(place, target));
              return "it is a link to " + target + ", which does not exist";
          } },
        { "a link to a path below a file",
          [](const juce::File& place, const juce::File& outside) {
              EXPECT_TRUE(Put(outside.getChildFile("file"), "x"));
              const juce::String target = outside.getFullPathName() + "/file/" + place.getFileName();
              EXPECT_TRUE(MakeLink(place, target));
              return "it is a link to " + target + ", which does not exist";
          } },
        // Written from the folder it stands in.
        { "a relative link to a file",
          [](const juce::File& place, const juce::File& outside) {
              EXPECT_TRUE(Put(outside.getChildFile(place.getFileName() + ".txt"), "x"));
              EXPECT_TRUE(MakeLink(place, "../elsewhere/" + place.getFileName() + ".txt"));
              return "it is a link to " + place.getParentDirectory().getFullPathName() + "/../elsewhere/"
                     + place.getFileName() + ".txt, which is not a folder";
          } },
        { "a file in its place",
          [](const juce::File& place, const juce::File&) {
              EXPECT_TRUE(Put(place, "x"));
              return juce::String("it is a file, not a folder");
          } },
        { "a folder the user may not write into",
          [](const juce::File& place, const juce::File&) {
              EXPECT_TRUE(place.createDirectory());
              EXPECT_EQ(::chmod(place.getFullPathName().toRawUTF8(), 0555), 0);
              return juce::String("it cannot be written: Permission denied");
          } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (juce::String(row.what) == "a folder the user may not write into" && ::geteuid() == 0)
            continue;
        ScopedUserHome home;
        const juce::File data = home.GetDataFolder();
        const juce::File outside = data.getSiblingFile("elsewhere");
        ASSERT_TRUE(data.createDirectory() && outside.createDirectory());
        juce::StringArray expected;
        for (const char* name : { "Patches", "MIDIMachines" })
        {
            const juce::File place = data.getChildFile(name);
            expected.add("Error: Could not write the factory files into " + place.getFullPathName() + " ("
                         + row.make(place, outside) + "): the next start tries again");
        }
        const std::map<juce::String, juce::String> outsideBefore = Snapshot(outside);
        for (int start = 1; start <= 2; ++start)
        {
            SCOPED_TRACE("start " + juce::String(start));
            (void)home.GetLogFile().deleteFile();
            Start();
            juce::StringArray said;
            for (const juce::String& line : apptest::ReadLogLines(home.GetLogFile()))
                if (line.contains("factory"))
                    said.add(line);
            EXPECT_EQ(said, expected) << said.joinIntoString("\n");
        }
        EXPECT_EQ(Snapshot(outside), outsideBefore);
        for (const char* name : { "Patches", "MIDIMachines" })
            if (const juce::File place = data.getChildFile(name); place.isDirectory() && !place.isSymbolicLink())
                (void)::chmod(place.getFullPathName().toRawUTF8(), 0755);
    }
}

// The list and the marker are the install's own, only ever regular files of
// the folder: a link in their place, wherever it leads, is neither read nor
// written through, and the file the install writes replaces it. Followed, a
// link that led nowhere made them where it pointed, outside the folder; one
// to a file of the user's had the list written into that file, and what
// that file said was taken for the list.
TEST(FactoryFiles, TheListAndTheMarkerReplaceALinkInTheirPlace)
{
    // A text of the list's form that names the user's "mine" as the
    // factory's "one" (as a list kept in a dotfiles folder may).
    juce::String namesMine;
    {
        TempFolder other;
        ASSERT_EQ(InstallFactoryFiles(other.folder, { { "one", "mine" } }, ".txt").written, 1);
        namesMine = other.folder.getChildFile(".factory").loadFileAsString();
        ASSERT_TRUE(namesMine.endsWith(" one\n")) << namesMine;
    }
    struct Row
    {
        const char* name;
        bool toUsersFile; // else to a name that does not exist
    };
    const Row rows[] = {
        { ".factory", false }, { ".factory-pending", false }, { ".factory", true }, { ".factory-pending", true }
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(juce::String(row.name) + (row.toUsersFile ? " linked to a file of the user's" : " linked to nowhere"));
        TempFolder temp;
        const juce::File folder = temp.folder.getChildFile("Patches");
        const juce::File outside = temp.folder.getChildFile("elsewhere");
        ASSERT_TRUE(folder.createDirectory() && outside.createDirectory());
        const juce::File own = folder.getChildFile(row.name);
        const juce::File target = outside.getChildFile(row.name);
        if (row.toUsersFile)
        {
            ASSERT_TRUE(Put(target, namesMine));
        }
        ASSERT_TRUE(MakeLink(own, target.getFullPathName()));
        ASSERT_TRUE(Put(folder.getChildFile("one.txt"), "mine"));
        const std::map<juce::String, juce::String> before = Snapshot(outside);

        EXPECT_TRUE(MarkFactoryInstallPending(folder).failed.isEmpty());
        EXPECT_EQ(Snapshot(outside), before);
        const juce::File marker = folder.getChildFile(".factory-pending");
        EXPECT_TRUE(IsFactoryInstallPending(folder));
        EXPECT_EQ(Snapshot(folder)[".factory-pending"], "file: ");

        const FactoryInstall install = InstallFactoryFiles(folder, { { "one", "1" }, { "two", "2" } }, ".txt");
        EXPECT_EQ(install.written, 1);
        EXPECT_TRUE(install.failed.isEmpty()) << install.failed.joinIntoString(", ");
        EXPECT_EQ(Snapshot(outside), before);
        EXPECT_EQ(folder.getChildFile("one.txt").loadFileAsString(), "mine");
        EXPECT_TRUE(Snapshot(folder)[".factory"].startsWith("file: ")) << Snapshot(folder)[".factory"];
        EXPECT_TRUE(folder.getChildFile(".factory").loadFileAsString().endsWith(" two\n"));
        EXPECT_FALSE(marker.exists() || marker.isSymbolicLink());
        EXPECT_FALSE(IsFactoryInstallPending(folder));
    }
}

// A write of a name itself (the install's) replaces what stood there when it
// began, never what the user put there meanwhile: a link made at the name
// while the bytes went to the temporary stays, and is not written through.
TEST(FactoryFiles, AWriteAtANameLeavesWhatWasPutThereMeanwhile)
{
    for (const bool fileThere : { false, true })
    {
        SCOPED_TRACE(fileThere ? "a file at the name" : "nothing at the name");
        TempFolder temp;
        const juce::File file = temp.folder.getChildFile("Harmonizer.lua");
        const juce::File theirs = temp.folder.getChildFile("elsewhere/Harmonizer.lua");
        ASSERT_TRUE(theirs.getParentDirectory().createDirectory() && Put(theirs, "-- mine\n"));
        if (fileThere)
        {
            ASSERT_TRUE(Put(file, "-- the factory's, cut sh"));
        }
        SetWholeFileStreamWrite([&](juce::FileOutputStream& out, const void* data, size_t size) {
            (void)file.deleteFile();
            EXPECT_TRUE(MakeLink(file, theirs.getFullPathName()));
            return out.write(data, size);
        });
        const bool written = WriteFileWholeAtName(file, "-- the factory's\n", 17);
        SetWholeFileStreamWrite({});

        EXPECT_FALSE(written);
        EXPECT_EQ(LinkText(file), theirs.getFullPathName());
        EXPECT_EQ(theirs.loadFileAsString(), "-- mine\n");
        EXPECT_EQ(FilesIn(temp.folder), (juce::StringArray { "Harmonizer.lua", "elsewhere", "elsewhere/Harmonizer.lua" }))
            << "no temporary is left";
    }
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
