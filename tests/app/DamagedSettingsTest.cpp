// A settings file that is not what it claims: the system starts all the
// same (the framework's parser overflowed the stack on a deep one and never
// ended on a stray "<?" at every start; 10 MB of values stalled it), keeps
// the file aside as "<name>.bad" and says so in the log;
// numeric values it cannot use fall back to their defaults with a line; the
// temporary files of saves that a kill ended are removed at the next start.

#include "AppTestSupport.h"

#include "app/FactoryFiles.h"
#include "app/SettingsStore.h"
#include "app/StandaloneSettings.h"
#include "app/TonewireInterface.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using apptest::ScopedUserHome;

std::unique_ptr<TonewireInterface> MakeController()
{
    return std::make_unique<TonewireInterface>(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                               juce::AudioProcessor::wrapperType_LV2, 0, "");
}

bool LogHas(const ScopedUserHome& home, const juce::String& line)
{
    return apptest::ReadLogLines(home.GetLogFile()).contains(line);
}
} // namespace

TEST(DamagedSettingsTest, AnUnreadableFileIsKeptAsideAndTheSystemStarts)
{
    struct Case
    {
        const char* what;
        juce::String text; // the file, unless it is made below
        juce::String reason;
    };
    // Values as the framework writes them, `count` of them.
    const auto values = [](int count) {
        std::string text = "<PROPERTIES>";
        for (int i = 0; i < count; ++i)
            text += "<VALUE name=\"key" + std::to_string(i) + "\" val=\"1\"/>";
        return juce::String(text + "</PROPERTIES>");
    };
    const Case cases[] = {
        // Within the size limit; the framework's parser overflowed the stack
        // on a deeper one.
        { "deep", "<PROPERTIES><VALUE name='x'>" + apptest::NestedElements(9000) + "</VALUE></PROPERTIES>",
          "nests deeper than 256 elements at line 1" },
        { "another root", "<settings><VALUE name='inputgain' val='0.5'/></settings>",
          "has the root element <settings>, not <PROPERTIES>" },
        { "root in lower case", "<properties><VALUE name='inputgain' val='0.5'/></properties>",
          "has the root element <properties>, not <PROPERTIES>" },
        { "empty", "", "holds nothing" },
        { "huge", {}, "is 17 MiB, more than the 16 MiB allowed" },
        { "fifo", {}, "is not a regular file" },
        // A cut-off UTF-8 sequence: the framework's parser read past its end.
        { "not utf-8", {}, "is not UTF-8 text (byte 20)" },
        // Only a byte-order mark: its decoder read the byte after it.
        { "mark", {}, "holds nothing" },
        // The framework's parser stepped over "<?" up to the next "?>" and
        // then never ended: every start hung.
        { "fuzzed", {}, "is not well-formed XML: XML or text declaration not at start of entity at line 4" },
        { "endless", "<PROPERTIES><?>x<?>y</PROPERTIES>", "is not well-formed XML: not well-formed (invalid token) at line 1" },
        // 300,000 values: the framework's store looked each one up among
        // those before it, and the start stalled.
        { "ten megabytes", values(300000), "holds more than 100000 elements at line 1" },
        // Files that read but could not be saved again with the values a
        // start adds: every save was refused, for ever. 99,999 values (the
        // element bound with the root), and 12 MiB of values with a raw
        // control character in eight, which the writer writes as references
        // of four bytes (each value alone could be saved).
        { "at the element bound", values(99999),
          "could not be saved again with room for the values the system sets (as saved it would not read "
          "back: it holds more than 95904 elements at line 95907)" },
        { "raw control characters", [] {
              const juce::String eighth = juce::String::charToString(1) + "abcdefg";
              juce::String text = "<PROPERTIES>";
              for (int i = 0; i < 4; ++i)
                  text << "<VALUE name='raw" << i << "' val='" << juce::String::repeatedString(eighth, 3 << 17)
                       << "'/>";
              return text + "</PROPERTIES>";
          }(),
          "could not be saved again with room for the values the system sets (as saved it would be 17301699 "
          "bytes, more than the 15 MiB a file read may be)" },
        // What XML refuses, which the framework took.
        { "twice", "<PROPERTIES><VALUE name='inputgain' val='0.5' val='2'/></PROPERTIES>",
          "is not well-formed XML: duplicate attribute at line 1" },
        { "comment", "<PROPERTIES><!-- a -- b --></PROPERTIES>",
          "is not well-formed XML: not well-formed (invalid token) at line 1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        if (juce::String(c.what) == "huge")
        {
            ASSERT_TRUE(apptest::MakeSparseFile(file, juce::int64 { 17 } << 20));
        }
        else if (juce::String(c.what) == "fifo")
        {
            ASSERT_TRUE(apptest::MakeFifo(file));
        }
        else if (juce::String(c.what) == "not utf-8")
        {
            const char bytes[] = "<PROPERTIES>\n <VALUE\xd8\xd8\xd8 name=\"x\" val=\"1\"/>\n</PROPERTIES>\n";
            ASSERT_TRUE(file.replaceWithData(bytes, sizeof(bytes) - 1));
        }
        else if (juce::String(c.what) == "fuzzed")
        {
            ASSERT_TRUE(file.replaceWithData(apptest::kEndlessSettings, sizeof(apptest::kEndlessSettings) - 1));
        }
        else if (juce::String(c.what) == "mark")
        {
            ASSERT_TRUE(file.replaceWithData("\xef\xbb\xbf", 3));
        }
        else if (c.text.isEmpty())
        {
            ASSERT_TRUE(file.create());
        }
        else
        {
            ASSERT_TRUE(file.replaceWithText(c.text));
        }
        juce::MemoryBlock bytes;
        if (juce::String(c.what) != "fifo" && file.getSize() < (16 << 20))
        {
            file.loadFileAsData(bytes);
        }
        const juce::int64 size = file.getSize();
        // An earlier file kept aside stays as it is.
        const juce::File earlier = file.getSiblingFile("Tonewire.settings.bad");
        ASSERT_TRUE(earlier.replaceWithText("earlier"));

        {
            auto controller = MakeController();
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 1.0f);
        }

        const juce::File kept = file.getSiblingFile("Tonewire.settings.bad2");
        EXPECT_TRUE(LogHas(home, "Warning: The settings file " + file.getFullPathName() + " " + c.reason
                                     + ": it is kept as " + kept.getFullPathName() + " and the settings start empty"))
            << apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n");
        EXPECT_EQ(kept.getSize(), size);
        if (bytes.getSize() > 0)
        {
            juce::MemoryBlock keptBytes;
            ASSERT_TRUE(kept.loadFileAsData(keptBytes));
            EXPECT_EQ(keptBytes, bytes);
        }
        EXPECT_EQ(earlier.loadFileAsString(), "earlier");
        // The start saved a readable file in its place.
        EXPECT_EQ(apptest::SavedSettings(file)["eula-standalone"], "2.8.0");
    }
}

// Every value the system stores comes back after a save and a restart, as
// it was: the framework's save parsed each value that begins with "<" (a
// patch named "<r><?p?>x</r>" hung it at every shut-down, and one with a
// blank before its "<" too), and any value the framework writes as
// references was refused at the next start, with the whole file.
TEST(DamagedSettingsTest, EveryValueTheSystemStoresComesBackAfterARestart)
{
    const auto repeated = [](const juce::String& piece, int count) { return juce::String::repeatedString(piece, count); };
    struct Case
    {
        const char* what;
        juce::String patch; // the current patch's name, set while running
    };
    const Case cases[] = {
        { "a heart", "<3 Love" },
        { "a tag", "<Intro>" },
        { "an element", "<a/>" },
        { "an element written otherwise", "<a  b='1' />" },
        // The framework's single-line writer ended the shut-down save.
        { "an element after text", "<a>x<b><c/></b></a>" },
        { "an instruction", "<r><?p?>x</r>" },
        { "a blank before", " <r><?p?>x</r>" },
        { "a long value", repeated("abcdefg", 10000) },
        { "line breaks", repeated("line\n", 20000) },
        { "ampersands", repeated("&", 13000) },
        { "not a character", "Lead" + juce::String::charToString(0xfffe) },
        { "a control character", juce::String::charToString(1) + "Lead" + juce::String::charToString(0x1f) },
        { "characters by reference", juce::String::fromUTF8("\xe4\xb8\xad") + repeated("\t^`\"'", 3000) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name='eula-standalone' val='2.8.0'/>"
                                         "<VALUE name='inputgain' val='0.06'/></PROPERTIES>"));
        MakeController()->GetSettings()->setValue("patch", c.patch);
        {
            auto controller = MakeController();
            EXPECT_EQ(controller->GetSettings()->getValue("patch"), c.patch);
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 0.06f);
        }
        EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad").exists());
        // The user's number comes back as it was written.
        EXPECT_EQ(apptest::SavedSettings(file)["inputgain"], "0.06");
    }
}

// A value held as elements is read as the text of its elements on one
// line, as the framework's properties file reads it: the framework's
// single-line writer ended every start on an element after text (the
// plug-in's and the converter's with "Tonewire.settings", the standalone
// application's with its own file), escaped or not. Saved and read again,
// the value stays.
TEST(DamagedSettingsTest, AValueHeldAsElementsIsReadAsTheirTextOnOneLine)
{
    const juce::String afterText = "<a>x<b><c/></b></a>";
    struct Case
    {
        const char* what;
        juce::String stored; // the value's element in the file
        juce::String value;
    };
    const Case cases[] = {
        { "as elements", "<VALUE name=\"k\">" + afterText + "</VALUE>", afterText },
        { "escaped", "<VALUE name=\"k\" val=\"&lt;a&gt;x&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;\"/>", afterText },
        // As a save writes it.
        { "indented", "<VALUE name=\"k\">\n    <a>x<b>\n  <c/>\n</b>\n    </a>\n  </VALUE>", afterText },
        { "attributes and text", "<VALUE name=\"k\"><a p='1'>x<b q='&lt;'/>y</a></VALUE>",
          "<a p=\"1\">x<b q=\"&lt;\"/>y</a>" },
    };
    for (const Case& c : cases)
        for (const char* product : { "Tonewire", "Tonewire Standalone" })
        {
            SCOPED_TRACE(juce::String(c.what) + " in " + product);
            ScopedUserHome home;
            const juce::File file = home.GetSettingsFile(product);
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                             "  <VALUE name=\"inputgain\" val=\"0.5\"/>\n  "
                                             + c.stored + "\n</PROPERTIES>\n"));
            for (int start = 0; start < 2; ++start) // the second reads what the first saved
            {
                if (juce::String(product) == "Tonewire")
                {
                    auto controller = MakeController();
                    EXPECT_TRUE(controller->GetSettings()->getValue("k") == c.value)
                        << controller->GetSettings()->getValue("k");
                    EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 0.5f);
                }
                else
                {
                    const auto settings = OpenStandaloneSettings("Tonewire");
                    EXPECT_TRUE(settings->getValue("k") == c.value) << settings->getValue("k");
                    EXPECT_EQ(settings->getValue("inputgain"), "0.5");
                }
            }
            EXPECT_FALSE(file.getSiblingFile(file.getFileName() + ".bad").exists());
        }
}

// One value that cannot be saved kept every other value from the file (the
// whole save was refused, the start's crash-safe save too): now it alone is
// left out, with a line, and the others are saved. A save keeps to the
// file's size, and a file of exactly that size is saved.
TEST(DamagedSettingsTest, AValueThatCannotBeSavedIsLeftOutAloneAndASaveKeepsToTheSize)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    const auto save = [&](const juce::String& patch, juce::StringArray& notes) {
        file.deleteFile();
        auto settings = OpenSettingsStore("Tonewire");
        settings->setValue("inputgain", "0.5");
        settings->setValue("patch", patch);
        settings->setValue("midiinput", "Keys");
        EXPECT_EQ(settings->Save(&notes), "");
        EXPECT_EQ(settings->containsKey("patch"), notes.isEmpty());
    };
    // The patch name that makes the file exactly as large as it may be.
    juce::StringArray none;
    save(juce::String::repeatedString("x", 1000), none);
    const juce::String exact =
        juce::String::repeatedString("x", static_cast<int>(1000 + kMaxSettingsFileBytes - file.getSize()));

    struct Case
    {
        const char* what;
        juce::String patch;
        juce::String leftOut; // after "saved alone it "; empty: saved
    };
    const Case cases[] = {
        { "a lone surrogate", "Lead" + juce::String::charToString(0xd800), "would not read back as it was written" },
        { "past the size as written", juce::String::repeatedString(juce::String::fromUTF8("\xe4\xb8\xad"), 2100000),
          "would be 16800103 bytes, more than the 15 MiB one value may be" },
        { "exactly the size", exact, {} },
        { "a byte more", exact + "x", "would be 16777138 bytes, more than the 15 MiB one value may be" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::StringArray notes;
        save(c.patch, notes);
        // (A larger file would be read by the framework's parser below for
        // hours.)
        ASSERT_LE(file.getSize(), kMaxSettingsFileBytes);
        const apptest::SavedSettings saved(file);
        EXPECT_EQ(saved["inputgain"], "0.5");
        EXPECT_EQ(saved["midiinput"], "Keys");
        if (c.leftOut.isEmpty())
        {
            EXPECT_EQ(file.getSize(), kMaxSettingsFileBytes);
            EXPECT_TRUE(saved["patch"] == c.patch);
            EXPECT_TRUE(notes.isEmpty()) << notes.joinIntoString("\n");
        }
        else
        {
            EXPECT_FALSE(saved.Has("patch"));
            EXPECT_EQ(notes.joinIntoString("\n"), "The setting \"patch\" is left out: saved alone it " + c.leftOut);
        }
    }
}

// A file the system reads it can save again: a value that cannot be saved
// alone (2.1 million CJK characters, six MB as read, 16 MB as the writer
// writes them) is left out at the start with a line, and the others stay
// and are saved. A key given twice keeps its last value, as the
// framework's store keeps it. A reference to a code point no text can hold
// is read as U+FFFD, with a line, and saved so.
TEST(DamagedSettingsTest, AValueReadThatCannotBeSavedAgainIsLeftOutAtTheStart)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(
        "<PROPERTIES><VALUE name='eula-standalone' val='2.8.0'/><VALUE name='inputgain' val='0.25'/>"
        "<VALUE name='notes' val='" + juce::String::repeatedString(juce::String::fromUTF8("\xe4\xb8\xad"), 2100000)
        + "'/><VALUE name='inputgain' val='0.5'/><VALUE name='midiinput' val='Keys&#xd800;'/></PROPERTIES>"));
    {
        auto controller = MakeController();
        EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 0.5f);
        EXPECT_FALSE(controller->GetSettings()->containsKey("notes"));
    }
    EXPECT_TRUE(LogHas(home, "Warning: The setting \"notes\" is left out: saved alone it would be 16800103 bytes, "
                             "more than the 15 MiB one value may be"));
    EXPECT_TRUE(LogHas(home, "Warning: The settings file " + file.getFullPathName()
                                 + " holds 1 reference to code points no text can hold (the first to U+D800 at line 1), "
                                   "read as U+FFFD"));
    EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad").exists());
    const apptest::SavedSettings saved(file);
    EXPECT_EQ(saved["inputgain"], "0.5");
    EXPECT_FALSE(saved.Has("notes"));
    EXPECT_TRUE(saved["midiinput"] == "Keys" + juce::String::charToString(0xfffd));
}

// An unreadable file that cannot be kept aside (every name for it taken) is
// never written over: not by the start's save, not at the shut-down.
TEST(DamagedSettingsTest, AnUnreadableFileThatCannotBeKeptAsideIsNeverWrittenOver)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<settings/>"));
    for (int n = 1; n <= 1000; ++n)
        ASSERT_TRUE(file.getSiblingFile("Tonewire.settings.bad" + (n > 1 ? juce::String(n) : "")).create());
    {
        auto controller = MakeController();
        controller->SetInputGain(0.5f);
    }
    EXPECT_EQ(file.loadFileAsString(), "<settings/>");
    EXPECT_TRUE(LogHas(home, "Warning: The settings file " + file.getFullPathName()
                                 + " has the root element <settings>, not <PROPERTIES> and cannot be kept aside: the "
                                   "settings start empty and are not saved"));
}

// The standalone window's device set-up is read by the framework's own
// parser: a value that parser may not be handed is dropped alone when the
// file is read, and the other settings stay.
TEST(DamagedSettingsTest, ADeviceSetUpTheFrameworksParserMustNotSeeIsDroppedAlone)
{
    struct Case
    {
        const char* what;
        juce::String stored; // the value of "audioSetup" in the file
        bool kept;
    };
    const Case cases[] = {
        { "set-up", "&lt;DEVICESETUP deviceType=&quot;ALSA&quot;/&gt;", true },
        { "deep value", juce::String::repeatedString("&lt;a&gt;", 2000), false },
        { "looping value", "&lt;r&gt;&lt;?p?&gt;x&lt;/r&gt;", false },
        { "a blank before", " &lt;r&gt;&lt;?p?&gt;x&lt;/r&gt;", false },
        { "a heart", "&lt;3 Love", true },
        // The framework's single-line writer, which the window's save of
        // its set-up goes through, ended the process on these.
        { "an element after text", "&lt;DEVICESETUP&gt;x&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/DEVICESETUP&gt;", false },
        { "wrapped attributes after text",
          "&lt;DEVICESETUP&gt;x&lt;b p=&quot;" + juce::String::repeatedString("y", 60)
              + "&quot; q=&quot;1&quot;/&gt;z&lt;/DEVICESETUP&gt;",
          false },
        { "an empty element after text", "&lt;DEVICESETUP&gt;x&lt;b/&gt;y&lt;/DEVICESETUP&gt;", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile("Tonewire Standalone");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name='windowX' val='20'/><VALUE name='audioSetup' val='"
                                         + c.stored + "'/></PROPERTIES>"));
        const auto settings = OpenStandaloneSettings("Tonewire");
        EXPECT_EQ(settings->containsKey(kAudioSetupKey), c.kept);
        EXPECT_EQ(settings->getValue("windowX"), "20");
        if (c.kept)
        {
            const auto xml = settings->getXmlValue(kAudioSetupKey); // ends
            if (xml != nullptr)
                settings->setValue(kAudioSetupKey, xml.get()); // as the window saves it: ends too
        }
    }
}

TEST(DamagedSettingsTest, NumbersTheSystemCannotUseFallBackToTheirDefaults)
{
    struct Case
    {
        const char* inputGain;
        float gain; // what the player gets
        const char* searchTime;
        bool searchTimeKept;
    };
    const Case cases[] = {
        { "nan", 1.0f, "-3", false },  { "inf", 1.0f, "abc", false }, { "-inf", 1.0f, "31", false },
        { "1e400", 1.0f, "1e2", false }, { "-1", 1.0f, "", false },   { "0", 1.0f, "0", true },
        { "101", 1.0f, "30", true },     { "", 1.0f, "5", true },     { "0.5", 0.5f, "7", true },
        { " 100 ", 100.0f, "1", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(juce::String(c.inputGain) + " / " + c.searchTime);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name='eula-standalone' val='2.8.0'/>"
                                         "<VALUE name='inputgain' val='"
                                         + juce::String(c.inputGain) + "'/><VALUE name='cabinetSearchTime' val='"
                                         + c.searchTime + "'/></PROPERTIES>"));
        auto controller = MakeController();
        EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
        const bool gainReset = c.gain == 1.0f;
        EXPECT_EQ(LogHas(home, "Warning: The setting \"inputgain\" holds \"" + juce::String(c.inputGain)
                                   + "\", not a number above 0 and at most 100: the default 1.0 is used"),
                  gainReset);
        EXPECT_EQ(controller->GetSettings()->containsKey("cabinetSearchTime"), c.searchTimeKept);
        EXPECT_EQ(LogHas(home, "Warning: The setting \"cabinetSearchTime\" holds \"" + juce::String(c.searchTime)
                                   + "\", not a whole number of seconds from 0 to 30: the default 1 is used"),
                  !c.searchTimeKept);
    }
}

// The sweep before the settings open removes only the temporary of a
// whole-file write of the settings file that a kill ended. The framework's
// own temporaries ("<name>_temp<hex>.settings") cannot be told from a
// user's file of such a name, so they are kept, as is every other name.
TEST(DamagedSettingsTest, TheTemporariesOfSavesThatAKillEndedAreRemovedAtTheNextStartAndNothingElse)
{
    ScopedUserHome home;
    const juce::File folder = home.GetDataFolder();
    ASSERT_TRUE(folder.createDirectory());
    const juce::Time old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5);
    const auto make = [&](const juce::File& file, bool stale) {
        EXPECT_TRUE(file.replaceWithData(juce::MemoryBlock(50000, true).getData(), 50000));
        if (stale)
        {
            EXPECT_TRUE(file.setLastModificationTime(old));
        }
        return file;
    };
    const auto named = [&](const char* name, bool stale) { return make(folder.getChildFile(name), stale); };
    const juce::File settings = home.GetSettingsFile();
    const juce::File removed = make(WholeFileTemporaryFor(settings), true);
    // A save under way (another instance), and names that are not ours.
    const juce::File kept[] = {
        make(WholeFileTemporaryFor(settings), false),
        make(WholeFileTemporaryFor(folder.getChildFile("Other.settings")), true),
        named("Tonewire_temp1.settings", true),
        named("Tonewire_temp1a2b3c4d.settings", true),
        named("Tonewire_tempdeadbeef_2.settings", true),
        named(".Tonewire_temp1.settings", true),
        named("Tonewire_templates.settings", true),
    };

    MakeController();
    EXPECT_FALSE(removed.exists());
    EXPECT_TRUE(LogHas(home, "Warning: Removed the temporary file of an unfinished settings save: "
                                 + removed.getFullPathName()));
    for (const juce::File& file : kept)
        EXPECT_TRUE(file.existsAsFile()) << file.getFileName();
}
