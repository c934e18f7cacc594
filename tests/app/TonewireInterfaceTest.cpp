// The controller's start-up and shut-down as the log file and the settings
// file show them, its user folders, its log file, and its command queue with
// the 100 ms tick.

#include "tests/app/AppTestSupport.h"
#include "tests/support/WorkWatch.h"

#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/BoundedXml.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>
#include <regex>
#include <thread>
#include <vector>

namespace
{
using apptest::ReadLogLines;
using apptest::SavedSettings;
using apptest::ScopedUserHome;

// The defaults give a guitar controller named "Tonewire" at version 2.8.0, the version that the
// log header and the "eula-standalone" setting are checked against. Passing an empty product, as
// the instrument-code test does, leaves the name to be chosen from the code.
std::unique_ptr<TonewireInterface> MakeController(int code = TonewireInterface::kGuitar,
                                                  const juce::String& product = "Tonewire")
{
    return std::make_unique<TonewireInterface>(code, product, "2.8.0", "Standalone",
                                               juce::AudioProcessor::wrapperType_LV2, 0, "");
}

// Index of the first line at or after `from` that equals `text` (or starts
// with it when `prefix`); -1 when there is none.
int Find(const juce::StringArray& lines, const juce::String& text, int from = 0, bool prefix = false)
{
    // A negative `from` counts as zero. The scan returns the earliest match, so a line that
    // appears twice is found at its first place.
    for (int i = std::max(from, 0); i < lines.size(); ++i)
        if (prefix ? lines[i].startsWith(text) : lines[i] == text)
            return i;
    // The tests use -1 to assert that a line is absent, for example no "Scan for plugins" and no
    // first-run "Creating Preset Patches".
    return -1;
}

// The lines appear in this order (other lines may come between them).
void ExpectInOrder(const juce::StringArray& lines, const juce::StringArray& expected)
{
    // `at` moves to just past each match, so every expected line must come strictly after the one
    // before it. Two equal expected lines therefore need two separate lines in the log.
    int at = 0;
    for (const auto& line : expected)
    {
        // A trailing "*" turns the entry into a prefix match, and the star is dropped before the
        // search.
        const bool prefix = line.endsWith("*");
        const int found = Find(lines, prefix ? line.dropLastCharacters(1) : line, at, prefix);
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // after a miss. The whole log is printed to show where the order broke.
        ASSERT_GE(found, 0) << "missing after line " << at << ": " << line << "\n" << lines.joinIntoString("\n");
        at = found + 1;
    }
}

// Building and destroying the processor in a scope runs one whole start and shut-down, and the log
// is read only after both have finished.
TEST(ControllerLifeTest, StartsAndShutsDownInItsFixedOrder)
{
    ScopedUserHome home;
    {
        Tw2AudioProcessor processor(0);
    }
    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    const juce::String folder = home.GetDataFolder().getFullPathName();

    // The header takes five lines: a blank line, 58 stars, the product line, the start time, and
    // another blank line. The ordered lines are searched for after it.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], juce::String::repeatedString("*", 58));
    // The tag goes between "- " and " 64-bit". With no tag this leaves two spaces; the standalone
    // test below passes "beta" and gets "- beta 64-bit".
    EXPECT_EQ(lines[2], "Tonewire 2.8.0 -  64-bit");
    EXPECT_TRUE(lines[3].startsWith("Log started: ")) << lines[3];
    // Day, month, year, then a 12-hour clock directly followed by am or pm.
    EXPECT_TRUE(std::regex_match(lines[3].fromFirstOccurrenceOf(": ", false, false).toStdString(),
                                 std::regex(R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2}[ap]m)")))
        << lines[3];
    EXPECT_EQ(lines[4], "");

    // Start-up runs log and settings paths, factory patches, the fallback settings save, engine
    // creation, platform and user folder, setup and discovery. Shut-down then saves and tears down
    // engine, audio and interface in that sequence.
    ExpectInOrder(lines, {
                             "Log file: " + home.GetLogFile().getFullPathName(),
                             "Settings file: " + home.GetSettingsFile().getFullPathName(),
                             "Creating Preset Patches",
                             "Creating MIDI Machines",
                             "Saving settings (fallback)",
                             "Creating Cadenz Engine",
                             "Initializing platform",
                             "User Directory: " + folder,
                             "Setup Cadenz Engine",
                             "Discover available MIDI Machines",
                             "Saving Settings",
                             "Stopping Cadenz Engine",
                             "Destroying audio system",
                             "Destroying Cadenz Engine",
                             "Info: Shutting down CADENZ Engine",
                             "Set Instrument: 0",
                             "Info: Engine stopped",
                             "Destroying interface",
                         });
    // Nothing is logged after the interface is destroyed.
    EXPECT_EQ(lines[lines.size() - 1], "Destroying interface");
    // This start does not scan for plugins, unlike the standalone application below.
    EXPECT_EQ(Find(lines, "Scan for plugins"), -1);

    // A second start of the same version appends its own header and writes
    // no factory files.
    {
        // This is a second run in the same home, so the log and settings from the first run are
        // already present.
        Tw2AudioProcessor processor(1);
    }
    const juce::StringArray again = ReadLogLines(home.GetLogFile());
    // The search starts at index 2 to skip the first header's star line at index 1. The next star
    // line must then lie past every line of the first run, which shows the second run appended to
    // the log rather than rewriting it.
    const int secondHeader = Find(again, juce::String::repeatedString("*", 58), 2);
    ASSERT_GT(secondHeader, lines.size() - 1);
    // Factory patches are made only on the first start. The fallback settings save still happens
    // on every start.
    EXPECT_EQ(Find(again, "Creating Preset Patches", secondHeader), -1);
    EXPECT_GE(Find(again, "Saving settings (fallback)", secondHeader), 0);
    EXPECT_EQ(again[again.size() - 1], "Destroying interface");
}

// The standalone wrapper type and the "beta" tag are the two differences from MakeController.
TEST(ControllerLifeTest, TheStandaloneApplicationLoadsTheDefaultModulesAndScans)
{
    ScopedUserHome home;
    {
        TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                     juce::AudioProcessor::wrapperType_Standalone, 0, "beta");
        // The audio system is marked as standalone only because of the wrapper type passed above.
        EXPECT_TRUE(controller.GetAudioSystem()->standalone);
        // What the slots hold once the queued commands have run, whatever
        // the scan does meanwhile.
        ASSERT_TRUE(apptest::RunQueuedCommands(controller));
        // The default modules are queued as commands at start, so the slots are checked only after
        // the queue has run.
        apptest::ExpectDefaultModules(controller);
    }
    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    EXPECT_EQ(lines[2], "Tonewire 2.8.0 - beta 64-bit");
    // In the standalone application the plugin scan comes between MIDI discovery and the settings
    // save.
    ExpectInOrder(lines, { "Discover available MIDI Machines", "Scan for plugins", "Saving Settings" });
}

TEST(ControllerLifeTest, PluginWindowsStartClosedAtTheirDefaultPlace)
{
    ScopedUserHome home;
    auto controller = MakeController();
    const PluginWindows& windows = controller->GetPluginWindows();
    // Every window slot starts with no editor at (100, 100).
    for (int i = 0; i < PluginWindows::kSlotCount; ++i)
    {
        EXPECT_EQ(windows[i].editorWindow, nullptr);
        EXPECT_EQ(windows[i].windowX, 100);
        EXPECT_EQ(windows[i].windowY, 100);
    }
}

TEST(ControllerSettingsTest, TheFileHoldsNoPatchOrDeviceWhileRunningAndAllOfThemAfterShutDown)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    file.getParentDirectory().createDirectory();
    // The seeded file holds a patch, an audio system, both MIDI devices, an accepted licence
    // version and an input gain, so each kind of key can be followed through start and shut-down.
    file.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="patch" val="Blues Lead"/>
  <VALUE name="audiosystem" val="carried"/>
  <VALUE name="midiinput" val="Keys In"/>
  <VALUE name="midioutput" val="Synth Out"/>
  <VALUE name="eula-standalone" val="2.8.0"/>
  <VALUE name="inputgain" val="0.5"/>
</PROPERTIES>
)");

    // Start-up writes the fallback settings file immediately, which is why the file can be read
    // while the controller is still alive.
    auto controller = MakeController();
    {
        const SavedSettings onDisk(file);
        // While running, these four keys stay in the file but with empty values, so a crash would
        // start the next run with no patch and no devices.
        for (const char* key : { "patch", "audiosystem", "midiinput", "midioutput" })
        {
            EXPECT_TRUE(onDisk.Has(key)) << key;
            EXPECT_EQ(onDisk[key], "") << key;
        }
        EXPECT_EQ(onDisk["eula-standalone"], "2.8.0");
        // Start-up records the standalone path even though the seeded file had none.
        EXPECT_TRUE(onDisk["standalonepath64"].isNotEmpty());
    }
    // In memory nothing is lost.
    EXPECT_EQ(controller->GetSettings()->getValue("patch"), "Blues Lead");
    EXPECT_EQ(controller->GetSettings()->getValue("midiinput"), "Keys In");
    // The gain is read from the settings into the player at start.
    EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 0.5f);
    // Same version: no first-run files.
    EXPECT_EQ(Find(ReadLogLines(home.GetLogFile()), "Creating Preset Patches"), -1);

    // The clean shut-down writes back every value that was kept in memory.
    controller.reset();
    const SavedSettings after(file);
    EXPECT_EQ(after["patch"], "Blues Lead");
    EXPECT_EQ(after["audiosystem"], "carried");
    EXPECT_EQ(after["midiinput"], "Keys In");
    EXPECT_EQ(after["midioutput"], "Synth Out");
    // The gain is compared as a number because its written text form may differ from the seeded
    // "0.5".
    EXPECT_EQ(after["inputgain"].getDoubleValue(), 0.5);
}

TEST(ControllerSettingsTest, AFirstStartSavesTheDefaultsAtShutDown)
{
    ScopedUserHome home;
    auto controller = MakeController();
    // With no settings file, the input gain starts at 1.
    EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 1.0f);
    EXPECT_EQ(SavedSettings(home.GetSettingsFile())["patch"], "");
    controller.reset();
    const SavedSettings after(home.GetSettingsFile());
    // The guitar's initial patch is saved only at shut-down, together with the licence version and
    // the default gain written as "1.0".
    EXPECT_EQ(after["patch"], "Test Piano");
    EXPECT_EQ(after["eula-standalone"], "2.8.0");
    EXPECT_EQ(after["inputgain"], "1.0");
}

// Between the start-up fallback and the shut-down nothing reaches the file:
// a run that ends without its shut-down (a crash) leaves the fallback, with
// no patch, audio system or MIDI device, however much the run changed and
// ticked; a clean shut-down writes every value.
TEST(ControllerSettingsTest, ChangesReachTheFileOnlyAtShutDown)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    auto controller = MakeController();
    // The default module loads are run first so that saving and loading the patch below is not
    // interleaved with them.
    ASSERT_TRUE(apptest::RunQueuedCommands(*controller));
    // The patch is saved and then loaded by name, so that "Saved" becomes the current patch that
    // shut-down must write.
    ASSERT_TRUE(controller->SavePatch("Saved", false));
    ASSERT_TRUE(controller->LoadPatchByName("Saved"));
    controller->SetInputGain(0.75f);
    controller->GetSettings()->setValue("midiinput", "Keys In");
    // The three ticks show that the timer's work does not write the settings file either.
    for (int tick = 0; tick < 3; ++tick)
        controller->timerCallback();

    {
        const SavedSettings onDisk(file); // what a crash now would leave
        for (const char* key : { "patch", "audiosystem", "midiinput", "midioutput" })
            EXPECT_EQ(onDisk[key], "") << key;
        // The new gain of 0.75 has not reached the disk yet.
        EXPECT_NE(onDisk["inputgain"], "0.75");
    }

    controller.reset();
    const SavedSettings after(file);
    EXPECT_EQ(after["patch"], "Saved");
    EXPECT_EQ(after["midiinput"], "Keys In");
    EXPECT_EQ(after["inputgain"].getDoubleValue(), 0.75);
}

TEST(ControllerSettingsTest, AnInputGainThatIsNoNumberFallsBackToOne)
{
    ScopedUserHome home;
    // The data folder is created first so that the seeded settings file can be written into it.
    home.GetDataFolder().createDirectory();
    home.GetSettingsFile().replaceWithText(
        R"(<PROPERTIES><VALUE name="inputgain" val="loud"/></PROPERTIES>)");
    auto controller = MakeController();
    // A gain that is not a number falls back to exactly 1.
    EXPECT_EQ(controller->GetPlayer()->inputGain.load(), 1.0f);
    controller->SetInputGain(0.75f);
    EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 0.75f);
    // SetInputGain updates both the player and the in-memory settings.
    EXPECT_EQ(controller->GetSettings()->getDoubleValue("inputgain"), 0.75);
}

TEST(ControllerSettingsTest, TheInstrumentCodeChoosesNamesAndDefaults)
{
    // Each row gives one instrument code and what it chooses: the product name, the initial patch,
    // the noise-gate default, and the polyphony that follows a patch naming 3 voices or 0 voices.
    struct Case
    {
        int code;
        const char* product;
        const char* patch;
        float gate;
        int voicesOfThree; // the polyphony after a patch that names 3 voices
        int voicesOfNone;  // and after one that names 0 (the tracking off)
    };
    const Case cases[] = {
        { TonewireInterface::kGuitar, "Tonewire", "Test Piano", 0.15f, 3, 0 },
        // The bass plays one voice whatever a patch names.
        { TonewireInterface::kBass, "Lowwire", "Rhodes", 0.4f, 1, 1 },
        { TonewireInterface::kViolin, "Bowwire", "Test Piano", 0.15f, 3, 0 },
    };
    for (const auto& c : cases)
    {
        ScopedUserHome home;
        {
            // The empty product makes the code choose the name, and that name decides which
            // settings and log files are used.
            auto controller = MakeController(c.code, {});
            EXPECT_EQ(controller->GetProductName(), c.product);
            EXPECT_EQ(controller->GetInitialPatchName(), c.patch);
            EXPECT_FLOAT_EQ(controller->GetNoiseGateDefault(), c.gate);
            EXPECT_TRUE(home.GetSettingsFile(c.product).existsAsFile()) << c.product;
            EXPECT_TRUE(home.GetLogFile(c.product).existsAsFile()) << c.product;
        }
        // Each instrument's own initial patch is written to its own settings file at shut-down.
        EXPECT_EQ(SavedSettings(home.GetSettingsFile(c.product))["patch"], c.patch);

        // A patch's polyphony, in the player and in the patch it keeps.
        auto controller = MakeController(c.code, {});
        // The two patches name 3 voices and then 0 voices. The guitar and violin keep the number
        // they are given, while the bass reads 1 for both.
        for (const auto& [named, voices] : { std::pair { 3, c.voicesOfThree }, std::pair { 0, c.voicesOfNone } })
        {
            // This minimal patch holds only a polyphony element.
            const auto patch = juce::parseXML("<patch><polyphony value='" + juce::String(named) + "'/></patch>");
            ASSERT_TRUE(controller->LoadPatch(patch.get()));
            EXPECT_EQ(controller->GetPlayer()->polyphonyMode, voices) << c.product << " " << named;
            // The kept patch reports the same polyphony as the player, the bass's 1 included.
            EXPECT_EQ(controller->GetPatchPolyphony(), voices) << c.product << " " << named;
        }
    }
}

TEST(ControllerFoldersTest, UserFoldersAreMadeOnRequestAndPatchesMayLiveElsewhere)
{
    ScopedUserHome home;
    auto controller = MakeController();
    // An empty name returns the data folder itself.
    EXPECT_EQ(controller->GetUserFolder({}), home.GetDataFolder());
    const juce::File recordings = home.GetDataFolder().getChildFile("Recordings");
    EXPECT_FALSE(recordings.exists());
    // Asking for a named subfolder creates it, so the folder exists only after the first request.
    EXPECT_EQ(controller->GetUserFolder("Recordings"), recordings);
    EXPECT_TRUE(recordings.isDirectory());

    const juce::File chosen = home.GetConfigHome().getChildFile("MyPatches");
    chosen.createDirectory();
    controller->GetSettings()->setValue("patchesFolder", chosen.getFullPathName());
    // A "patchesFolder" setting that names an existing directory replaces the default patches
    // folder.
    EXPECT_EQ(controller->GetUserFolder("Patches"), chosen);

    const juce::File notAFolder = home.GetConfigHome().getChildFile("patches.txt");
    notAFolder.replaceWithText("x");
    controller->GetSettings()->setValue("patchesFolder", notAFolder.getFullPathName());
    // A setting that names a plain file is passed over in favour of "Patches" under the data
    // folder.
    EXPECT_EQ(controller->GetUserFolder("Patches"), home.GetDataFolder().getChildFile("Patches"));

    // The module host services see the same folders and settings.
    EXPECT_EQ(controller->GetModuleAPI().GetDataFolder(), home.GetDataFolder().getFullPathName());
    // The module API returns the setting as it is stored, even though GetUserFolder has just
    // refused it.
    EXPECT_EQ(controller->GetModuleAPI().GetSetting("patchesFolder"), notAFolder.getFullPathName());
}

TEST(ControllerFoldersTest, TheBassKeepsItsPatchesApartUnlessAFolderIsChosen)
{
    ScopedUserHome home;
    auto controller = MakeController(TonewireInterface::kBass);
    // The bass's default patches folder is "BassPatches", and a chosen folder overrides it just as
    // it does for the guitar.
    EXPECT_EQ(controller->GetUserFolder("Patches"), home.GetDataFolder().getChildFile("BassPatches"));
    const juce::File chosen = home.GetConfigHome().getChildFile("Shared");
    chosen.createDirectory();
    controller->GetSettings()->setValue("patchesFolder", chosen.getFullPathName());
    EXPECT_EQ(controller->GetUserFolder("Patches"), chosen);
}

TEST(ControllerLogTest, LevelsNameTheirLines)
{
    ScopedUserHome home;
    auto controller = MakeController();
    const char* const words[] = { "Info", "Warning", "Error", "Notification", "Comment" };
    // Levels 0 to 4 put the matching word from `words` before each message.
    for (int level = 0; level < 5; ++level)
        controller->LogMessage(level, "x" + juce::String(level));
    // The module's Print text is matched as a whole line, so it carries no level word.
    controller->GetModuleAPI().Print("as the module wrote it");
    // One message, one line: a line break that it quotes is shown as an
    // escape, and a text of a megabyte is cut.
    controller->LogMessage(2, "Refused file /tmp/a\nError: not a message of its own\r\n");
    controller->LogMessage(2, "name " + juce::String::repeatedString("n", 1 << 20));
    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    EXPECT_GE(Find(lines, "Error: Refused file /tmp/a\\nError: not a message of its own"), 0);
    EXPECT_EQ(Find(lines, "Error: not a message of its own"), -1);
    const int cut = Find(lines, "Error: name nnnn", 0, true);
    ASSERT_GE(cut, 0);
    // Each line is capped at 4096 characters: "Error: name " is 12 of them, followed by 4096 - 12
    // = 4084 "n", and then an ellipsis marks the cut.
    EXPECT_EQ(lines[cut], "Error: name " + juce::String::repeatedString("n", 4096 - 12) + juce::String::fromUTF8("\xe2\x80\xa6"));
    for (int level = 0; level < 5; ++level)
        EXPECT_GE(Find(lines, juce::String(words[level]) + ": x" + juce::String(level)), 0) << level;
    EXPECT_GE(Find(lines, "as the module wrote it"), 0);
    // Every message ends with CR LF.
    const juce::String text = home.GetLogFile().loadFileAsString();
    // The log file on disk ends each message with CR LF, which ReadLogLines does not show.
    EXPECT_TRUE(text.contains("Error: x2\r\n"));
}

TEST(ControllerLogTest, AnOversizedLogKeepsItsLast128KiBFromALineBreak)
{
    // 200000 bytes of numbered lines; byte 68928 falls inside a line, so
    // the kept part starts at the line break after it.
    juce::String old;
    // Each numbered line ends in CR LF, so the text is made only of whole lines until it is
    // trimmed to length.
    for (int i = 0; old.length() < 200000; ++i)
        old << "old line " << juce::String(i).paddedLeft('0', 6) << " ........................\r\n";
    // Trimming to exactly 200000 characters may leave the last line without its ending.
    old = old.substring(0, 200000);
    // The kept 128 KiB is 131072 bytes, so the cut starts looking at 200000 - 131072 = 68928.
    const int cut = old.indexOfAnyOf("\r\n", 200000 - 131072);
    // Position 68928 is not itself a line break, so the kept text must begin at the later break
    // found at `cut`.
    ASSERT_GT(cut, 68928);

    struct Case
    {
        juce::String content;
        juce::String kept;
    };
    // A log of exactly 131072 bytes is already within the limit and must be kept whole.
    const juce::String exact = old.substring(200000 - 131072);
    for (const Case& c : { Case { old, old.substring(cut) }, Case { exact, exact } })
    {
        ScopedUserHome home;
        home.GetDataFolder().createDirectory();
        // A nullptr line-ending argument keeps the text's own CR LF endings.
        ASSERT_TRUE(home.GetLogFile().replaceWithText(c.content, false, false, nullptr));
        MakeController().reset();
        const juce::String text = home.GetLogFile().loadFileAsString();
        EXPECT_TRUE(text.startsWith(c.kept)) << c.content.length();
        // The new run's header follows the kept text directly, starting with its blank line.
        EXPECT_TRUE(text.substring(c.kept.length()).startsWith("\r\n" + juce::String::repeatedString("*", 58)));
    }
}

// A log above its generation limit at start, or a link to a huge sparse
// file, was appended to for ever. Now it is kept whole as the earlier
// generation beside the new log, and never appended to again.
TEST(ControllerLogTest, AHugeLogIsKeptAsTheEarlierGenerationAndANewOneBegun)
{
    struct Case
    {
        const char* name;
        juce::int64 size;
        bool link; // the log is a link to the file
    };
    // The 3 GiB size is built as a 64-bit value because it does not fit in an int.
    for (const Case& c : { Case { "5 MiB of lines", 5 << 20, false }, Case { "link to 3 GiB", juce::int64 { 3 } << 30, true } })
    {
        SCOPED_TRACE(c.name);
        ScopedUserHome home;
        const juce::File log = home.GetLogFile();
        // EarlierGeneration gives the path where an oversized log is set aside.
        const juce::File earlier = ControllerLog::EarlierGeneration(log);
        const juce::File target = c.link ? home.GetConfigHome().getChildFile("huge.txt") : log;
        home.GetDataFolder().createDirectory();
        if (c.link)
        {
            // A sparse file gives the link a 3 GiB target without using that much disk space.
            ASSERT_TRUE(apptest::MakeSparseFile(target, c.size));
            ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), log.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            const juce::String line = "an old line of the log ....................................\r\n";
            juce::MemoryOutputStream text;
            while (text.getDataSize() < static_cast<size_t>(c.size))
                text << line;
            ASSERT_TRUE(log.replaceWithData(text.getData(), text.getDataSize()));
        }
        // The size is taken before the start, when the link still leads to the target.
        const juce::int64 before = target.getSize();

        MakeController().reset();
        // The earlier generation keeps the old size, so the moved log received none of the new
        // run's lines.
        EXPECT_EQ(earlier.getSize(), before) << "the old log is not written to";
        // For the link case, the link itself is what moves aside, and it still points at the huge
        // file.
        EXPECT_EQ(earlier.isSymbolicLink(), c.link);
        // In the link case the huge target is left untouched. In the plain case the target is the
        // log path, which now holds the new, small log.
        EXPECT_EQ(target.getSize(), c.link ? before : log.getSize());
        // The new log is a regular file even where the old one was a link.
        EXPECT_FALSE(log.isSymbolicLink());
        const juce::StringArray lines = ReadLogLines(log);
        ASSERT_GE(lines.size(), 6);
        EXPECT_EQ(lines[1], juce::String::repeatedString("*", 58));
        // Right after the five header lines, one line names the earlier log's size and its new
        // place.
        EXPECT_EQ(lines[5], "The earlier log (" + boundedxml::DescribeSize(before) + ") is kept as "
                                + earlier.getFullPathName());
        EXPECT_LT(log.getSize(), ControllerLog::kSizeLimit);

        // The next start appends to the new log and keeps the earlier one.
        MakeController().reset();
        EXPECT_EQ(earlier.getSize(), before);
        // The first run's lines sit unchanged at the start of the log, so the second start
        // appended and did not set the log aside again.
        EXPECT_EQ(Find(ReadLogLines(log), "Destroying interface"), Find(lines, "Destroying interface"));
    }
}

// A run that writes without end: the log passes its limit, is kept as the
// earlier generation and a new one goes on under the same descriptor (the
// crash report's); neither grows past the limit by more than a line. When
// no new log can be begun (a FIFO put in its place meanwhile), one line
// says so and nothing more is written, without waiting on the FIFO.
// A log removed during a run is begun again by its next message, under
// the crash report's descriptor.
TEST(ControllerLogTest, ALogRemovedDuringTheRunIsBegunAgain)
{
    ScopedUserHome home;
    const juce::File file = home.GetLogFile();
    ControllerLog log;
    // "welcome" goes into the file that is about to be deleted, so it does not appear in the log
    // that is begun again.
    log.Open(file, "welcome");
    const int descriptor = log.GetDescriptor();
    log.WriteLine("before");
    ASSERT_TRUE(file.deleteFile());
    log.WriteLine("after");
    // Only the notice and "after" remain. "before" and "welcome" went away with the deleted file.
    EXPECT_EQ(ReadLogLines(file), (juce::StringArray { "Log begun again: the log file was removed during this run", "after" }));
    // The new file takes over the same descriptor number that the crash report holds.
    EXPECT_EQ(log.GetDescriptor(), descriptor);
    // A raw write of all 8 bytes of "Crash:\r\n" through that number lands in the new file.
    ASSERT_EQ(::write(descriptor, "Crash:\r\n", 8), 8);
    EXPECT_EQ(ReadLogLines(file).strings.getLast(), "Crash:");
}

TEST(ControllerLogTest, ARunThatWritesWithoutEndKeepsTwoBoundedGenerations)
{
    ScopedUserHome home;
    const juce::File file = home.GetLogFile();
    const juce::File earlier = ControllerLog::EarlierGeneration(file);
    ControllerLog log;
    log.Open(file, "welcome");
    const int descriptor = log.GetDescriptor();
    ASSERT_GE(descriptor, 0);

    const juce::String line = juce::String::repeatedString("x", 1000);
    // Three generations' worth of lines of just over 1000 bytes each forces at least two
    // rollovers.
    const int lines = static_cast<int>(ControllerLog::kGenerationLimit / 1000) * 3;
    for (int i = 0; i < lines; ++i)
        log.WriteLine(juce::String(i) + " " + line);
    EXPECT_LE(file.getSize(), ControllerLog::kGenerationLimit);
    EXPECT_LE(earlier.getSize(), ControllerLog::kGenerationLimit);
    // The earlier generation is full to within about two lines, so a rollover happens only when
    // the next line would pass the limit.
    EXPECT_GT(earlier.getSize(), ControllerLog::kGenerationLimit - 2000);
    const juce::StringArray now = ReadLogLines(file);
    ASSERT_FALSE(now.isEmpty());
    // Each new generation opens by naming where this run's earlier lines are.
    EXPECT_EQ(now[0], "Log continued: the earlier lines of this run are in " + earlier.getFullPathName());
    EXPECT_EQ(now[now.size() - 1], juce::String(lines - 1) + " " + line);

    // The crash report's descriptor writes into the newest generation.
    EXPECT_EQ(log.GetDescriptor(), descriptor);
    ASSERT_EQ(::write(descriptor, "Crash:\r\n", 8), 8);
    EXPECT_EQ(ReadLogLines(file).strings.getLast(), "Crash:");

    // A FIFO in the log's place when the next generation is due (the log
    // being written moved elsewhere).
    const juce::File moved = home.GetDataFolder().getChildFile("moved.txt");
    // The open descriptor follows the moved file, so further lines still go to "moved.txt".
    ASSERT_TRUE(file.moveFileTo(moved));
    ASSERT_TRUE(apptest::MakeFifo(file));
    // More than a generation's worth of lines makes a rollover due while the FIFO is at the log's
    // path.
    for (int i = 0; i < lines / 3 + 10; ++i)
        log.WriteLine(line);
    const juce::StringArray last = ReadLogLines(moved);
    EXPECT_EQ(last[last.size() - 1], "The log has reached 4 MiB and no new log file can be begun: nothing more is "
                                     "written in this run");
    // The final notice is allowed to push the size a little past the limit, and nothing is written
    // after it.
    EXPECT_LE(moved.getSize(), ControllerLog::kGenerationLimit + 200);
}

// ----- Command queue -----

// Records the order of invocations and deletions in a shared journal.
struct Journal
{
    std::vector<int> invoked;
    std::vector<int> deleted;
};

// Each command records when it is invoked and when it is deleted, so the tests can tell dropped
// commands from run ones.
class RecordingCommand : public TonewireInterface::Command
{
public:
    RecordingCommand(Journal& journal, int id, juce::String error = {}) : journal(journal), id(id), error(error) {}
    ~RecordingCommand() override { journal.deleted.push_back(id); }
    juce::String Invoke() override
    {
        journal.invoked.push_back(id);
        // The controller has to set the command's interface before calling Invoke.
        EXPECT_NE(interface, nullptr);
        // A non-empty result is logged by the controller as an "Error:" line.
        return error;
    }

    Journal& journal;
    int id;
    juce::String error;
};

// Works on its own thread until released (or told to stop).
class BusyCommand : public TonewireInterface::ThreadedCommand
{
public:
    BusyCommand(std::atomic<bool>& release, std::atomic<int>& threadsRunning, juce::String result = {})
        : TonewireInterface::ThreadedCommand("busy command"), release(release), threadsRunning(threadsRunning), result(result)
    {
    }
    // The controller must stop and join the thread before it deletes the command.
    ~BusyCommand() override { EXPECT_EQ(threadsRunning.load(), 0) << "the thread outlived its command"; }

protected:
    juce::String Run() override
    {
        ++threadsRunning;
        // The loop ends on release or when the thread is asked to exit, which is how shut-down
        // stops it.
        while (!release.load() && !threadShouldExit())
            juce::Thread::sleep(1);
        --threadsRunning;
        // The result is returned from the worker thread and logged once the controller collects
        // the finished command.
        return result;
    }

private:
    std::atomic<bool>& release;
    std::atomic<int>& threadsRunning;
    juce::String result;
};

struct QueueTest : ::testing::Test
{
    // Members are built in the order they are declared, so the home exists before the controller
    // writes into it. In reverse order, the controller is destroyed before the home goes away.
    ScopedUserHome home;
    std::unique_ptr<TonewireInterface> controller = MakeController();
    Journal journal;

    // The queue starts with the default modules' loads; let them finish so
    // that each test sees only its own commands.
    QueueTest() { apptest::RunQueuedCommands(*controller); }

    void Post(int id, juce::String error = {}) { controller->PostCommand(new RecordingCommand(journal, id, error)); }

    bool WaitUntilFinished(TonewireInterface::Command& command)
    {
        // This polls IsFinished until the command's thread has ended.
        return testsupport::WaitUntil([&] { return command.IsFinished(); }, {}, {}, 1);
    }
};

TEST_F(QueueTest, NinetyNineCommandsFitAndTheHundredthDropsTheOldest)
{
    EXPECT_TRUE(controller->IsTimerRunning());
    for (int id = 1; id <= 99; ++id)
        Post(id);
    EXPECT_EQ(controller->GetNumQueuedCommands(), 99);
    EXPECT_TRUE(journal.deleted.empty());

    // The hundredth post finds 99 commands queued, so it deletes the oldest (id 1) at once and the
    // count stays at 99.
    Post(100);
    EXPECT_EQ(controller->GetNumQueuedCommands(), 99);
    EXPECT_EQ(journal.deleted, std::vector<int> { 1 }) << "the oldest is dropped and deleted";

    // One tick runs every queued plain command in posting order, here 2 to 100.
    controller->timerCallback();
    std::vector<int> expected;
    for (int id = 2; id <= 100; ++id)
        expected.push_back(id);
    EXPECT_EQ(journal.invoked, expected);
    EXPECT_EQ(controller->GetNumQueuedCommands(), 0);
    // That makes 100 deletions: one for the dropped command and 99 after invocation.
    EXPECT_EQ(journal.deleted.size(), 100u);
}

TEST_F(QueueTest, ABusyThreadedCommandHoldsTheQueueUntilItFinishes)
{
    std::atomic<bool> release { false };
    std::atomic<int> threads { 0 };
    auto* busy = new BusyCommand(release, threads, "the load failed on its thread");
    controller->PostCommand(busy);
    Post(1);

    // This tick starts the busy command on its thread. Command 1 stays queued behind it.
    controller->timerCallback();
    EXPECT_TRUE(controller->HasRunningCommand());
    EXPECT_TRUE(journal.invoked.empty());
    EXPECT_EQ(controller->GetNumQueuedCommands(), 1);
    Post(2);
    // While the threaded command is still working, a tick starts nothing, so commands 1 and 2
    // wait.
    controller->timerCallback();
    EXPECT_TRUE(journal.invoked.empty()) << "nothing starts while a command works";

    release = true;
    ASSERT_TRUE(WaitUntilFinished(*busy));
    // The tick after the thread ends collects the busy command, logs its failure text, and then
    // runs 1 and 2 in the same tick.
    controller->timerCallback();
    EXPECT_FALSE(controller->HasRunningCommand());
    EXPECT_EQ(journal.invoked, (std::vector<int> { 1, 2 }));
    EXPECT_GE(Find(ReadLogLines(home.GetLogFile()), "Error: the load failed on its thread"), 0);
}

TEST_F(QueueTest, FailureTextsGoToTheLog)
{
    // Command 2 returns an empty text and so writes no line between the two errors.
    Post(1, "No compatible plug-in format exists for this plug-in");
    Post(2);
    Post(3, "Could not create plugin instance");
    controller->timerCallback();
    EXPECT_EQ(journal.invoked, (std::vector<int> { 1, 2, 3 }));
    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    ExpectInOrder(lines, { "Error: No compatible plug-in format exists for this plug-in",
                           "Error: Could not create plugin instance" });
}

TEST_F(QueueTest, ShutDownStopsTheRunningCommandAndDropsTheQueuedOnes)
{
    std::atomic<bool> release { false };
    std::atomic<int> threads { 0 };
    controller->PostCommand(new BusyCommand(release, threads));
    Post(1);
    controller->timerCallback();
    // The wait makes sure the thread is inside Run, so that shut-down has a running thread to
    // stop.
    testsupport::WaitUntil([&] { return threads.load() != 0; }, {}, {}, 1);
    EXPECT_EQ(threads.load(), 1);

    controller.reset(); // BusyCommand's destructor checks its thread has ended
    EXPECT_EQ(threads.load(), 0);
    EXPECT_TRUE(journal.invoked.empty());
    // The queued command is deleted at shut-down without being invoked.
    EXPECT_EQ(journal.deleted, std::vector<int> { 1 });
}

TEST_F(QueueTest, TwoThreadsPostWhileTheTimerTakes)
{
    constexpr int kPerThread = 5000;
    std::atomic<int> invoked { 0 };
    std::atomic<int> deleted { 0 };
    // Plain counters stand in for a journal because two posting threads would race on a shared
    // vector.
    class Counting : public TonewireInterface::Command
    {
    public:
        Counting(std::atomic<int>& invoked, std::atomic<int>& deleted) : invoked(invoked), deleted(deleted) {}
        ~Counting() override { ++deleted; }
        juce::String Invoke() override
        {
            ++invoked;
            return {};
        }
        std::atomic<int>& invoked;
        std::atomic<int>& deleted;
    };

    std::atomic<bool> go { false };
    std::atomic<int> postersDone { 0 };
    // Both threads spin on `go` so that they post at the same time while the timer takes commands.
    auto post = [&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i)
            controller->PostCommand(new Counting(invoked, deleted));
        ++postersDone;
    };
    std::thread first(post);
    std::thread second(post);
    go = true;
    // Ticking inside the wait lets the timer take commands while both threads are still posting.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return postersDone.load() == 2; }, testsupport::WorkWatch(),
                                       [&] {
                                           controller->timerCallback();
                                           std::this_thread::yield();
                                       },
                                       0))
        << postersDone.load() << " of the 2 posting threads finished";
    first.join();
    second.join();
    // This last tick runs whatever is left in the queue.
    controller->timerCallback();
    // Each of the 10000 commands is deleted exactly once, whether it ran or was dropped at a full
    // queue.
    EXPECT_EQ(deleted.load(), 2 * kPerThread) << "every command is deleted once: invoked or dropped";
    EXPECT_LE(invoked.load(), 2 * kPerThread);
    // A drop needs 99 younger commands queued behind the dropped one, so the last 99 posted are
    // never dropped and are all invoked.
    EXPECT_GE(invoked.load(), 99);
}
} // namespace
