// A settings file that is not what it claims: the system starts all the
// same (the framework's parser overflowed the stack on a deep one and never
// ended on a stray "<?" at every start; 10 MB of values stalled it), keeps
// the file aside as "<name>.bad" and says so in the log; values that leave
// no room for those a run sets are left out alone, the file kept whole
// beside it; numeric values it cannot use fall back to their defaults with
// a line; the temporary files of saves that a kill ended are removed at the
// next start.

#include "AppTestSupport.h"

#include "app/FactoryFiles.h"
#include "app/SettingsStore.h"
#include "app/StandaloneSettings.h"
#include "app/TonewireInterface.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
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

// Values as the framework writes them, `count` of them.
juce::String Values(int count)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < count; ++i)
        text += "<VALUE name=\"key" + std::to_string(i) + "\" val=\"1\"/>";
    return juce::String(text + "</PROPERTIES>");
}

// "inputgain" 0.5 and values held as elements: value "k<i>" holds
// counts[i] elements of names that no other value holds.
juce::String ValuesOfNames(std::initializer_list<int> counts)
{
    std::string text = "<PROPERTIES><VALUE name='inputgain' val='0.5'/>";
    int i = 0;
    for (const int count : counts)
    {
        text += "<VALUE name='k" + std::to_string(i) + "'><n>";
        for (int j = 0; j < count; ++j)
            text += "<a" + std::to_string(i) + "_" + std::to_string(j) + "/>";
        text += "</n></VALUE>";
        ++i;
    }
    return juce::String(text + "</PROPERTIES>");
}

// The value "key" of `bytes` letters, as the framework writes it.
juce::String Long(const char* key, int bytes)
{
    return "<VALUE name='" + juce::String(key) + "' val='" + juce::String::repeatedString("x", bytes) + "'/>";
}

// Past the room for names a file read leaves (3,072), within the 4,096 a
// save writes: "k0" is left out, and the others leave that room again.
const juce::String kTooManyNames = ValuesOfNames({ 1500, 600, 600, 600 });

// UTF-16 big-endian bytes of `units`, without a byte-order mark.
std::string Utf16BigEndian(const std::u16string& units)
{
    std::string bytes;
    for (const char16_t unit : units)
        bytes += { static_cast<char>(unit >> 8), static_cast<char>(unit & 0xff) };
    return bytes;
}

juce::MemoryBlock BytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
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
        // A NUL in UTF-16 text (without its mark) cuts the document short:
        // it was said as the XML error of a text that ends there.
        { "utf-16 with a nul", {}, "holds a NUL character (byte 24) before the end of its document" },
        // The framework's parser stepped over "<?" up to the next "?>" and
        // then never ended: every start hung.
        { "fuzzed", {}, "is not well-formed XML: XML or text declaration not at start of entity at line 4" },
        { "endless", "<PROPERTIES><?>x<?>y</PROPERTIES>", "is not well-formed XML: not well-formed (invalid token) at line 1" },
        // 300,000 values: the framework's store looked each one up among
        // those before it, and the start stalled.
        { "ten megabytes", Values(300000), "holds more than 100000 elements at line 1" },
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
        else if (juce::String(c.what) == "utf-16 with a nul")
        {
            const std::string bytes = Utf16BigEndian(std::u16string(u"<PROPERTIES>\0</PROPERTIES>", 26));
            ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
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

// A settings file in UTF-16 without its byte-order mark (as some editors
// save it) is read: it "held nothing" and was kept aside whole.
TEST(DamagedSettingsTest, AUtf16FileWithoutItsByteOrderMarkIsRead)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const std::string bytes = Utf16BigEndian(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<PROPERTIES>"
                                             u"<VALUE name=\"inputgain\" val=\"0.5\"/></PROPERTIES>\n");
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    EXPECT_FLOAT_EQ(MakeController()->GetPlayer()->inputGain.load(), 0.5f);
    EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad").exists());
    EXPECT_EQ(apptest::SavedSettings(file)["inputgain"], "0.5");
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

// Keys are told apart by their case, as the framework's properties file
// tells them apart: a hand-written "Patch" or "Inputgain" beside the
// "patch" and "inputgain" a run sets is a setting of its own, read as
// neither, and kept with its value through every start; a file that holds
// both is read whole, with nothing passed over.
TEST(DamagedSettingsTest, KeysThatDifferInCaseAloneAreSettingsOfTheirOwn)
{
    const struct
    {
        const char* key;
        const char* value;
    } cases[] = { { "Patch", "Mine" }, { "patcH", "Mine" }, { "Inputgain", "0.5" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\""
                                         + juce::String(c.key) + "\" val=\"" + c.value + "\"/>\n</PROPERTIES>\n"));
        for (int start = 0; start < 3; ++start) // each reads what the one before saved
        {
            SCOPED_TRACE("start " + juce::String(start + 1));
            {
                auto controller = MakeController();
                SettingsFile& settings = *controller->GetSettings();
                EXPECT_EQ(settings.getValue(c.key), c.value);
                EXPECT_NE(settings.getValue("patch"), c.value);
                EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), 1.0f);
                EXPECT_EQ(settings.GetDifferences().count, 0) << settings.GetDifferences().first;
            }
            const apptest::SavedSettings saved(file);
            EXPECT_EQ(saved[c.key], c.value);
            EXPECT_TRUE(saved.Has("patch"));
            EXPECT_NE(saved["patch"], c.value);
            EXPECT_EQ(saved["inputgain"], "1.0");
        }
        EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad").exists());
    }
}

// A value held as elements is read as the text of its elements on one
// line, as the framework's properties file reads it: the framework's
// single-line writer ended every start on an element after text (the
// plug-in's and the converter's with "Tonewire.settings", the standalone
// application's with its own file), escaped or not. A value written by hand
// as the text of its VALUE is that text, as in a val: it was read with its
// references kept ("R&amp;B cabs", a folder not found), and the first save
// wrote them so for good. Saved and read again, the value stays.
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
        // Every child, where the framework's reader keeps the first.
        { "text and an element", "<VALUE name=\"k\">hello<a/></VALUE>", "hello<a/>" },
        { "an element and text", "<VALUE name=\"k\"><a/>hello</VALUE>", "<a/>hello" },
        // Beside elements, in either order, text is XML: its references
        // as written.
        { "text and an element, a reference in the text", "<VALUE name=\"k\">R&amp;B<a/></VALUE>", "R&amp;B<a/>" },
        { "an element and text, a reference in the text", "<VALUE name=\"k\"><a/>R&amp;B</VALUE>", "<a/>R&amp;B" },
        { "two elements", "<VALUE name=\"k\"><a/>\n  <b>&amp;</b></VALUE>", "<a/><b>&amp;</b>" },
        // Text alone: its references resolved, a CDATA section as it is.
        { "text", "<VALUE name=\"k\">/home/me/R&amp;B cabs</VALUE>", "/home/me/R&B cabs" },
        { "text and CDATA", "<VALUE name=\"k\">a &lt; b<![CDATA[ &amp; <c>]]></VALUE>", "a < b &amp; <c>" },
        // Saved as the element it reads as.
        { "text that reads as an element", "<VALUE name=\"k\">&lt;a/&gt;</VALUE>", "<a/>" },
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

// What a save writes the next start reads. A file within the bounds a save
// writes within is never set aside whole (one that a save wrote one byte
// over 15 MiB was, and "inputgain" 0.25 came back as 1.0); values that
// leave no room for those a run sets are left out, the largest first (the
// user's settings last), with a line each, and the file as it was is kept
// beside it, so that nothing of it is lost. The start's save then reads
// back whole.
TEST(DamagedSettingsTest, ValuesThatLeaveNoRoomAreLeftOutLargestFirstAndTheFileIsKept)
{
    struct Case
    {
        const char* what;
        std::function<void(const juce::File&)> make;
        juce::StringArray named; // the values left out with a line of their own, in order
        int more;                // the values left out in the last line
        juce::String why;        // what the values read would be, saved together
        juce::StringArray kept;
        float gain;
    };
    const Case cases[] = {
        // Without "inputgain", which the room holds.
        { "a save one byte over 15 MiB",
          [](const juce::File& file) {
              const auto save = [&file](int length, bool gain) {
                  file.deleteFile();
                  auto settings = OpenSettingsStore("Tonewire");
                  if (gain)
                      settings->setValue("inputgain", "0.25");
                  else
                      settings->removeValue("inputgain");
                  settings->setValue("notes", juce::String::repeatedString("x", 1000));
                  settings->setValue("pluginFolders64", juce::String::repeatedString("x", length));
                  EXPECT_EQ(settings->Save(), "");
              };
              save(1000, false);
              const int length = static_cast<int>(1000 + (15 << 20) + 1 - file.getSize());
              save(length, false);
              EXPECT_EQ(file.getSize(), (15 << 20) + 1);
              save(length, true);
          },
          { "notes" }, 0, "would be 15728641 bytes, more than the 15 MiB a file read may be",
          { "pluginFolders64", "inputgain" }, 0.25f },
        // 99,999 values (the element bound with the root): all alike, the
        // longer keys go first, until the others leave the room.
        { "at the element bound", [](const juce::File& file) { EXPECT_TRUE(file.replaceWithText(Values(99999))); },
          { "key10000", "key10001", "key10002", "key10003", "key10004", "key10005", "key10006", "key10007", "key10008",
            "key10009" },
          4086, "would hold more than 95904 elements, more than a file read may hold",
          { "key0", "key9999", "key18192" }, 1.0f },
        // 12 MiB of values with a raw control character in eight, which the
        // writer writes as references of four bytes (each value alone could
        // be saved).
        { "raw control characters",
          [](const juce::File& file) {
              const juce::String eighth = juce::String::charToString(1) + "abcdefg";
              juce::String text = "<PROPERTIES>";
              for (int i = 0; i < 4; ++i)
                  text << "<VALUE name='raw" << i << "' val='" << juce::String::repeatedString(eighth, 3 << 17)
                       << "'/>";
              EXPECT_TRUE(file.replaceWithText(text + "</PROPERTIES>"));
          },
          { "raw0" }, 0, "would be 17301699 bytes, more than the 15 MiB a file read may be", { "raw1", "raw2", "raw3" },
          1.0f },
        // The user's own setting, the largest, stays while others can go.
        { "the user's settings last",
          [](const juce::File& file) {
              EXPECT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name='inputgain' val='0.5'/>"
                                               + Long("pluginFolders64", 7 << 20) + Long("notes1", 4 << 20)
                                               + Long("notes2", 4 << 20) + "</PROPERTIES>"));
          },
          { "notes1" }, 0, "would be 15728819 bytes, more than the 15 MiB a file read may be",
          { "pluginFolders64", "notes2", "inputgain" }, 0.5f },
        // They go when they alone leave no room, and the others stay.
        { "the user's settings alone",
          [](const juce::File& file) {
              EXPECT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name='inputgain' val='0.5'/>"
                                               + Long("pluginFolders64", 8 << 20) + Long("cabinets", 15 << 19)
                                               + Long("notes", 1 << 16) + "</PROPERTIES>"));
          },
          { "pluginFolders64" }, 0, "would be 16318644 bytes, more than the 15 MiB a file read may be",
          { "cabinets", "notes", "inputgain" }, 0.5f },
        { "names between the bounds", [](const juce::File& file) { EXPECT_TRUE(file.replaceWithText(kTooManyNames)); },
          // They would read back: they pass the room.
          { "k0" }, 0, "would hold more than 3072 distinct names of elements and attributes, more than a file read may hold",
          { "k1", "k2", "k3", "inputgain" }, 0.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        c.make(file);
        const juce::MemoryBlock original = BytesOf(file);

        {
            auto controller = MakeController();
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
            for (const juce::String& key : c.named)
                EXPECT_FALSE(controller->GetSettings()->containsKey(key)) << key;
            for (const juce::String& key : c.kept)
                EXPECT_TRUE(controller->GetSettings()->containsKey(key)) << key;
        }
        const juce::StringArray log = apptest::ReadLogLines(home.GetLogFile());
        // Those the system does not read first, the largest first; its own
        // the same way.
        const int users = static_cast<int>(std::count_if(c.named.begin(), c.named.end(), IsUserSetting));
        const int others = c.named.size() - users + c.more;
        const auto which = [&](const juce::String& key) {
            if (IsUserSetting(key))
                return users == 1 ? juce::String("the largest of the settings the system reads,")
                                  : "one of the " + juce::String(users) + " largest settings the system reads,";
            return others == 1 ? juce::String("the largest value the system does not read,")
                               : "one of the " + juce::String(others) + " largest values the system does not read,";
        };
        const juce::String why = " to keep room for the values the system sets: the others, saved together, " + c.why;
        // Whole lines: a line of the text a save would write, which is in
        // no file, is not named.
        const auto logged = [&](const juce::String& line) { return log.contains(line); };
        for (const juce::String& key : c.named)
            EXPECT_TRUE(logged("Warning: The setting \"" + key + "\" is left out, " + which(key) + why))
                << key << "\n" << log.joinIntoString("\n").substring(0, 2000);
        EXPECT_EQ(logged("Warning: " + juce::String(c.more) + " more settings are left out," + why), c.more > 0);
        const juce::File kept = file.getSiblingFile("Tonewire.settings.bad");
        EXPECT_TRUE(log.contains("Warning: The settings file " + file.getFullPathName()
                                 + " is kept as it was, with the values left out, as " + kept.getFullPathName()))
            << log.joinIntoString("\n").substring(0, 4000);
        EXPECT_TRUE(BytesOf(kept) == original);

        // The next start leaves out nothing.
        ASSERT_TRUE(home.GetLogFile().deleteFile());
        {
            auto controller = MakeController();
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
            for (const juce::String& key : c.kept)
                EXPECT_TRUE(controller->GetSettings()->containsKey(key)) << key;
        }
        EXPECT_FALSE(apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n").contains("left out"));
        EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad2").exists());
    }
}

// What a save writes, the next start reads whole, at the edge of the room a
// file read leaves too: a start read a file whole whose values were just
// inside it, its save added the values the system sets (the patch, the
// devices, the paths, the version; in the standalone window's own file its
// place, set-up and state), and the next start found them over the room and
// left out 4,101 values, the system's own and "inputgain" among the first.
// Those values have the room to themselves: no start leaves anything out,
// in the settings of the controller (the plug-in's, the standalone
// application's and the converter's) and in the window's.
TEST(DamagedSettingsTest, WhatASaveWritesAtTheEdgeOfTheRoomTheNextStartReadsWhole)
{
    using Values = std::map<juce::String, juce::String>;
    // The file as the framework writes it.
    const auto text = [](const Values& values) {
        std::string written = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
        for (const auto& [key, value] : values)
            written += "  <VALUE name=\"" + key.toStdString() + "\" val=\"" + value.toStdString() + "\"/>\n";
        return written + "</PROPERTIES>\n";
    };
    Values small { { "inputgain", "0.25" } };
    for (int i = 0; i < 95901; ++i)
        small["key" + juce::String(i)] = "1";
    const juce::int64 largeBytes = (15 << 20) - 40;
    const auto largeValue = static_cast<int>(largeBytes - text({ { "notes", "" } }).size());
    const struct
    {
        const char* what;
        Values values;
        float gain;
    } cases[] = {
        { "95,901 small values and inputgain 0.25", small, 0.25f },
        { "one value in a file of 15 MiB less 40 bytes",
          { { "notes", juce::String::repeatedString("x", largeValue) } }, 1.0f },
    };
    for (const auto& c : cases)
        for (const char* product : { "Tonewire", "Tonewire Standalone" })
        {
            SCOPED_TRACE(juce::String(c.what) + " in " + product);
            ScopedUserHome home;
            const juce::File file = home.GetSettingsFile(product);
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            const std::string written = text(c.values);
            ASSERT_TRUE(file.replaceWithData(written.data(), written.size()));
            // The first start reads every value of the file, and the next
            // one what the first saved.
            const auto differing = [&](const juce::StringPairArray& values) {
                Values read;
                for (int i = 0; i < values.size(); ++i)
                    read[values.getAllKeys()[i]] = values.getAllValues()[i];
                return std::count_if(c.values.begin(), c.values.end(), [&](const auto& value) {
                    const auto found = read.find(value.first);
                    return found == read.end() || found->second != value.second;
                });
            };
            for (int start = 0; start < 2; ++start)
            {
                SCOPED_TRACE("start " + juce::String(start + 1));
                if (juce::String(product) == "Tonewire")
                {
                    auto controller = MakeController();
                    EXPECT_EQ(differing(controller->GetSettings()->getAllProperties()), 0);
                    EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
                }
                else
                {
                    // As the window keeps its own.
                    const auto settings = OpenStandaloneSettings("Tonewire");
                    EXPECT_EQ(differing(settings->getAllProperties()), 0);
                    settings->setValue("filterState", "0.");
                    settings->setValue("windowX", 239);
                    settings->setValue("windowY", 98);
                    settings->setValue(kAudioSetupKey, "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName="
                                                       "\"Built-in Audio\" audioDeviceRate=\"48000.0\"/>");
                }
                // With the system's values.
                EXPECT_GT(file.getSize(), static_cast<juce::int64>(written.size()));
            }
            EXPECT_FALSE(file.getSiblingFile(file.getFileName() + ".bad").exists());
            EXPECT_FALSE(apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n").contains("left out"));
        }
}

// A file kept aside, or kept whole for the values left out of it, takes the
// first of "<name>.bad", ".bad2" ... that nothing holds: what stands there
// stays as it is, a link that leads nowhere too (a rename onto it replaces
// the link). A file kept already, the same to the byte, is kept once.
TEST(DamagedSettingsTest, AFileIsKeptUnderTheFirstNameNothingHolds)
{
    struct Kind
    {
        const char* what;
        juce::String text;
        juce::String line; // "{}": the name it is kept as
    };
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    const juce::String path = file.getFullPathName();
    const Kind kinds[] = {
        { "unreadable", "<settings/>",
          "The settings file " + path + " has the root element <settings>, not <PROPERTIES>: it is kept as {} and "
          "the settings start empty" },
        { "values left out", kTooManyNames,
          "The settings file " + path + " is kept as it was, with the values left out, as {}" },
    };
    struct Row
    {
        const char* what;
        std::function<bool(const juce::File& bad, const juce::String& text)> make;
        const char* keptAs;       // when the file is renamed
        const char* keptCopyAs;   // when it is copied
    };
    const Row rows[] = {
        { "nothing", [](const juce::File&, const juce::String&) { return true; }, ".bad", ".bad" },
        { "an earlier file", [](const juce::File& bad, const juce::String&) { return bad.replaceWithText("earlier"); },
          ".bad2", ".bad2" },
        { "a link that leads nowhere",
          [](const juce::File& bad, const juce::String&) {
              return ::symlink("gone", bad.getFullPathName().toRawUTF8()) == 0;
          },
          ".bad2", ".bad2" },
        { "a link to a file",
          [](const juce::File& bad, const juce::String&) {
              return bad.getSiblingFile("elsewhere").replaceWithText("elsewhere")
                     && ::symlink("elsewhere", bad.getFullPathName().toRawUTF8()) == 0;
          },
          ".bad2", ".bad2" },
        { "a folder", [](const juce::File& bad, const juce::String&) { return bad.createDirectory().wasOk(); },
          ".bad2", ".bad2" },
        { "the same file", [](const juce::File& bad, const juce::String& text) { return bad.replaceWithText(text); },
          ".bad2", ".bad" },
    };
    // What stands at a name, links not followed.
    const auto describe = [](const juce::File& f) -> juce::String {
        char target[256] = {};
        if (::readlink(f.getFullPathName().toRawUTF8(), target, sizeof(target) - 1) >= 0)
            return "link to " + juce::String(target);
        if (f.isDirectory())
            return "folder";
        return f.existsAsFile() ? "file of " + f.loadFileAsString() : juce::String("nothing");
    };
    for (const Kind& kind : kinds)
        for (const Row& row : rows)
        {
            SCOPED_TRACE(juce::String(kind.what) + ", " + row.what + " at .bad");
            ASSERT_TRUE(file.getParentDirectory().deleteRecursively());
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText(kind.text));
            const juce::File bad = file.getSiblingFile("Tonewire.settings.bad");
            ASSERT_TRUE(row.make(bad, kind.text));
            const juce::String before = describe(bad);
            const bool copied = juce::String(kind.what) == "values left out";

            juce::StringArray notes;
            OpenSettingsStore("Tonewire", &notes);
            const juce::File kept = file.getSiblingFile("Tonewire.settings" + juce::String(copied ? row.keptCopyAs
                                                                                                 : row.keptAs));
            EXPECT_TRUE(notes.contains(kind.line.replace("{}", kept.getFullPathName())))
                << notes.joinIntoString("\n");
            EXPECT_EQ(kept.loadFileAsString(), kind.text);
            EXPECT_EQ(describe(bad), kept == bad ? "file of " + kind.text : before);
            if (copied)
            {
                EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad3").exists());
            }
        }
}

// One value that cannot be saved kept every other value from the file (the
// whole save was refused, the start's crash-safe save too): now it alone is
// left out, with a line, and the others are saved. A save keeps to the
// file's size, and a file of exactly that size is saved; it keeps the
// values the system sets to their room, so that the next start reads them.
TEST(DamagedSettingsTest, AValueThatCannotBeSavedIsLeftOutAloneAndASaveKeepsToTheSize)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    const auto save = [&](const juce::String& key, const juce::String& value, juce::StringArray& notes) {
        file.deleteFile();
        auto settings = OpenSettingsStore("Tonewire");
        settings->setValue("inputgain", "0.5");
        settings->setValue(key, value);
        settings->setValue("midiinput", "Keys");
        EXPECT_EQ(settings->Save(&notes), "");
        EXPECT_EQ(settings->containsKey(key), notes.isEmpty());
    };
    // The value that makes the file exactly as large as it may be.
    juce::StringArray none;
    save("notes", juce::String::repeatedString("x", 1000), none);
    const juce::String exact =
        juce::String::repeatedString("x", static_cast<int>(1000 + kMaxSettingsFileBytes - file.getSize()));

    struct Case
    {
        const char* what;
        juce::String key;
        juce::String value;
        juce::String leftOut; // after "is left out"; empty: saved
    };
    const Case cases[] = {
        { "a lone surrogate", "notes", "Lead" + juce::String::charToString(0xd800),
          ": saved alone it would not read back as it was written" },
        { "past the size as written", "notes",
          juce::String::repeatedString(juce::String::fromUTF8("\xe4\xb8\xad"), 2100000),
          ": saved alone it would be 16800103 bytes, more than the 15 MiB one value may be" },
        { "exactly the size", "notes", exact, {} },
        { "a byte more", "notes", exact + "x",
          ": saved alone it would be 16777138 bytes, more than the 15 MiB one value may be" },
        // The patch's name, the MIDI input and the input's gain, which the
        // system sets, have a megabyte for themselves.
        { "a patch name past the room of the values the system sets", "patch",
          juce::String::repeatedString("x", 1 << 20),
          ", the largest of the values the system sets: saved together, they would be 1048758 bytes, more than the "
          "1 MiB they may be" },
        { "a patch name within it", "patch", juce::String::repeatedString("x", (1 << 20) - 300), {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::StringArray notes;
        save(c.key, c.value, notes);
        // (A larger file would be read by the framework's parser below for
        // hours.)
        ASSERT_LE(file.getSize(), kMaxSettingsFileBytes);
        const apptest::SavedSettings saved(file);
        EXPECT_EQ(saved["inputgain"], "0.5");
        EXPECT_EQ(saved["midiinput"], "Keys");
        if (c.leftOut.isEmpty())
        {
            EXPECT_EQ(file.getSize() == kMaxSettingsFileBytes, c.key == "notes");
            EXPECT_TRUE(saved[c.key] == c.value);
            EXPECT_TRUE(notes.isEmpty()) << notes.joinIntoString("\n");
        }
        else
        {
            EXPECT_FALSE(saved.Has(c.key));
            EXPECT_EQ(notes.joinIntoString("\n"), "The setting \"" + c.key + "\" is left out" + c.leftOut);
        }

        // The next start reads what the save wrote (a file of the size a
        // save may write was set aside whole): a file without room for the
        // values a run sets has its largest value left out, and is kept.
        juce::StringArray startNotes;
        {
            const auto next = OpenSettingsStore("Tonewire", &startNotes);
            EXPECT_EQ(next->getValue("inputgain"), "0.5");
            EXPECT_EQ(next->getValue("midiinput"), "Keys");
        }
        const juce::String started = startNotes.joinIntoString("\n");
        EXPECT_FALSE(started.contains("start empty")) << started;
        EXPECT_EQ(started.contains("The setting \"notes\" is left out"), c.leftOut.isEmpty() && c.key == "notes")
            << started;
        EXPECT_EQ(started.isEmpty(), !c.leftOut.isEmpty() || c.key == "patch") << started;
    }
}

// A file the system reads it can save again: a value that cannot be saved
// alone (2.1 million CJK characters, six MB as read, 16 MB as the writer
// writes them) is left out at the start with a line, and the others stay
// and are saved; the value stays in the file as it was, kept beside it (it
// was lost with the start's save). A reference to a code point no text can
// hold is read as U+FFFD, with a line, and saved so; the file as it was
// keeps it too.
TEST(DamagedSettingsTest, AValueReadThatCannotBeSavedAgainIsLeftOutAtTheStart)
{
    ScopedUserHome home;
    const juce::File file = home.GetSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(
        "<PROPERTIES><VALUE name='eula-standalone' val='2.8.0'/>"
        "<VALUE name='notes' val='" + juce::String::repeatedString(juce::String::fromUTF8("\xe4\xb8\xad"), 2100000)
        + "'/><VALUE name='inputgain' val='0.5'/><VALUE name='midiinput' val='Keys&#xd800;'/></PROPERTIES>"));
    const juce::MemoryBlock original = BytesOf(file);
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
    const juce::File kept = file.getSiblingFile("Tonewire.settings.bad");
    EXPECT_TRUE(LogHas(home, "Warning: The settings file " + file.getFullPathName()
                                 + " is kept as it was, with the values left out and what was passed over, as "
                                 + kept.getFullPathName()));
    EXPECT_TRUE(BytesOf(kept) == original);
    const apptest::SavedSettings saved(file);
    EXPECT_EQ(saved["inputgain"], "0.5");
    EXPECT_FALSE(saved.Has("notes"));
    EXPECT_TRUE(saved["midiinput"] == "Keys" + juce::String::charToString(0xfffd));
}

// What a start passes over in a hand-edited file (as the framework's store
// passes it over) its first save removed from the file for good, without a
// word: a key given twice (the last value is read, as the framework reads
// it and as a user who adds a line rather than change the old one means
// it), a VALUE with no name or an empty one, another element or text under
// the root, a val beside a value's elements, an attribute other than name
// and val, a comment or a processing instruction. Each shape is named in a line of the log, and the file as it was
// is kept once, beside it, before that save; the next start reads what the
// save wrote and says nothing.
TEST(DamagedSettingsTest, WhatAStartPassesOverInAHandEditedFileIsSaidAndTheFileKept)
{
    juce::String twelveTwice;
    juce::StringArray twelveLines;
    for (int i = 0; i < 12; ++i)
    {
        twelveTwice << "<VALUE name='k" << i << "' val='a'/><VALUE name='k" << i << "' val='b'/>";
        if (i < 10)
            twelveLines.add("The setting \"k" + juce::String(i)
                            + "\" is given 2 times: the last value is read, the one before it is passed over");
    }
    twelveLines.add("2 more settings are given more than once: the last value of each is read, those before it are "
                    "passed over");
    struct Case
    {
        const char* what;
        juce::String values;    // under the root, after "eula-standalone"
        juce::StringArray said; // "{}": the file's path
        std::map<juce::String, juce::String> read;
        float gain;
    };
    const Case cases[] = {
        { "a key given twice", "<VALUE name='inputgain' val='0.25'/>\n<VALUE name='inputgain' val='0.5'/>",
          { "The setting \"inputgain\" is given 2 times: the last value is read, the one before it is passed over" },
          {}, 0.5f },
        { "a key given three times", "<VALUE name='notes' val='a'/><VALUE name='notes' val='b'/>"
                                     "<VALUE name='notes' val='c'/>",
          { "The setting \"notes\" is given 3 times: the last value is read, the 2 before it are passed over" },
          { { "notes", "c" } }, 1.0f },
        { "twelve keys given twice", twelveTwice, twelveLines, { { "k0", "b" }, { "k11", "b" } }, 1.0f },
        { "a value with no name", "<VALUE val='0.5'/>",
          { "The settings file {} holds a VALUE with no name (<VALUE val=\"0.5\"/>), which is passed over" }, {},
          1.0f },
        { "values with an empty name", "<VALUE name='' val='x'/><VALUE name=\"\"><a/></VALUE>",
          { "The settings file {} holds 2 VALUE elements with no name (the first: <VALUE name=\"\" val=\"x\"/>), "
            "which are passed over" },
          {}, 1.0f },
        { "another element", "<VALUES name='inputgain' val='0.5'/>",
          { "The settings file {} holds an element other than VALUE under <PROPERTIES> (<VALUES name=\"inputgain\" "
            "val=\"0.5\"/>), which is passed over" },
          {}, 1.0f },
        { "text under the root", "inputgain = 0.5<VALUE name='notes' val='a'/><![CDATA[b]]>",
          { "The settings file {} holds 2 texts outside a VALUE under <PROPERTIES> (the first: \"inputgain = 0.5\"), "
            "which are passed over" },
          { { "notes", "a" } }, 1.0f },
        { "a val beside elements", "<VALUE name='k' val='x'><a/></VALUE>",
          { "The setting \"k\" holds elements and a val: its elements are read, its val \"x\" is passed over" },
          { { "k", "<a/>" } }, 1.0f },
        { "a val beside text", "<VALUE name='k' val='x'>R&amp;B</VALUE>",
          { "The setting \"k\" holds text and a val: its text is read, its val \"x\" is passed over" },
          { { "k", "R&B" } }, 1.0f },
        { "another attribute", "<VALUE name='notes' value='a'/>",
          { "The settings file {} holds an attribute other than name and val (value=\"a\" of the setting \"notes\"), "
            "which is passed over" },
          { { "notes", "" } }, 1.0f },
        // Which no save writes. One alone is said as two are.
        { "a comment", "<VALUE name='inputgain' val='0.5'/><!-- was 0.25 -->",
          { "The settings file {} holds a comment (<!-- was 0.25 -->), which is passed over" }, {}, 0.5f },
        { "comments", "<!-- inputgain was 0.25 --><VALUE name='inputgain' val='0.5'/><!--\n-->",
          { "The settings file {} holds 2 comments (the first: <!-- inputgain was 0.25 -->), which are passed over" },
          {}, 0.5f },
        { "a processing instruction", "<?editor line='3'?>",
          { "The settings file {} holds a processing instruction (<?editor line='3'?>), which is passed over" }, {},
          1.0f },
        // What the framework reads as it is, nothing passed over: a VALUE in
        // lower case, blanks between values.
        { "nothing passed over", "\n  <value name='inputgain' val='0.5'/>\n  <VALUE name='k'>\n <a/>\n</VALUE>\n", {},
          { { "k", "<a/>" } }, 0.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name='eula-standalone' val='2.8.0'/>" + c.values
                                         + "</PROPERTIES>"));
        const juce::MemoryBlock original = BytesOf(file);
        {
            auto controller = MakeController();
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
            for (const auto& [key, value] : c.read)
                EXPECT_TRUE(controller->GetSettings()->getValue(key) == value) << key;
        }
        const juce::StringArray log = apptest::ReadLogLines(home.GetLogFile());
        for (const juce::String& line : c.said)
            EXPECT_TRUE(log.contains("Warning: " + line.replace("{}", file.getFullPathName())))
                << line << "\n" << log.joinIntoString("\n");
        const juce::File kept = file.getSiblingFile("Tonewire.settings.bad");
        EXPECT_EQ(log.contains("Warning: The settings file " + file.getFullPathName()
                               + " is kept as it was, with what was passed over, as " + kept.getFullPathName()),
                  !c.said.isEmpty());
        EXPECT_EQ(log.joinIntoString("\n").contains("passed over"), !c.said.isEmpty());
        if (c.said.isEmpty())
            EXPECT_FALSE(kept.exists());
        else
            EXPECT_TRUE(BytesOf(kept) == original);

        // What the save wrote the next start reads as it stands.
        ASSERT_TRUE(home.GetLogFile().deleteFile());
        {
            auto controller = MakeController();
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
            for (const auto& [key, value] : c.read)
                EXPECT_TRUE(controller->GetSettings()->getValue(key) == value) << key;
        }
        EXPECT_FALSE(apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n").contains("passed over"));
        EXPECT_FALSE(file.getSiblingFile("Tonewire.settings.bad2").exists());
    }
}

// A value the system sets that fits its room as it is read, but not once
// the run adds its own (the program's path, the version, the gain, the
// empty devices; the window's place, state and device set-up), was left out
// at the shut-down's save, named in the log alone and kept nowhere. The
// run's own values count from the start: it leaves then, with its line (the
// window's on the terminal), and the file as it was is kept; no save after
// leaves anything out, and the next start reads what the last one saved.
TEST(DamagedSettingsTest, AValueTheSystemSetsLeavesAtTheStartWhenTheRunsOwnLeaveItNoRoom)
{
    // As the framework writes the file: with the values the system sets
    // alone, within their megabyte by `spare` bytes.
    const auto text = [](const juce::String& key, int spare, bool version) {
        const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
        const juce::String versionLine = version ? "  <VALUE name=\"eula-standalone\" val=\"2.8.0\"/>\n" : "";
        const juce::String start = "  <VALUE name=\"" + key + "\" val=\"", end = "\"/>\n</PROPERTIES>\n";
        const int length = (1 << 20) - spare
                           - (head + versionLine + start + end).getNumBytesAsUTF8();
        return head + versionLine + start + juce::String::repeatedString("x", static_cast<int>(length)) + end;
    };
    for (const char* product : { "Tonewire", "Tonewire Standalone" })
    {
        SCOPED_TRACE(product);
        const bool controller = juce::String(product) == "Tonewire";
        const juce::String key = controller ? "midiinput" : "lastStateFile";
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile(product);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        // Some 200 bytes to spare: the run's own take more.
        ASSERT_TRUE(file.replaceWithText(text(key, 200, controller)));
        const juce::MemoryBlock original = BytesOf(file);
        const juce::String leftOut =
            "The setting \"" + key + "\" is left out, the largest of the values the system sets: saved together with "
            "those this run sets, they would be ";
        const juce::File kept = file.getSiblingFile(file.getFileName() + ".bad");
        const juce::String keptLine = "The settings file " + file.getFullPathName()
                                      + " is kept as it was, with the values left out, as " + kept.getFullPathName();
        for (int start = 0; start < 2; ++start)
        {
            SCOPED_TRACE("start " + juce::String(start + 1));
            juce::StringArray said, savesSaid;
            if (controller)
            {
                ASSERT_TRUE(!home.GetLogFile().exists() || home.GetLogFile().deleteFile());
                {
                    auto run = MakeController();
                    EXPECT_LT(run->GetSettings()->getValue(key).length(), 100);
                    // Set in the run, as a user's choice of a device does.
                    run->GetSettings()->setValue(key, "Keys");
                }
                const juce::StringArray log = apptest::ReadLogLines(home.GetLogFile());
                const int startsAt = log.indexOf("Saving settings (fallback)");
                for (int i = 0; i < log.size(); ++i)
                    if (log[i].startsWith("Warning: "))
                        (i < startsAt ? said : savesSaid).add(log[i].substring(9));
            }
            else
            {
                // The window's terminal.
                std::ostringstream terminal;
                std::streambuf* const before = std::cerr.rdbuf(terminal.rdbuf());
                {
                    const auto settings = OpenStandaloneSettings("Tonewire");
                    said.addLines(terminal.str());
                    said.removeEmptyStrings();
                    terminal.str({});
                    EXPECT_LT(settings->getValue(key).length(), 100);
                    // As the window keeps its own, and its chosen state file.
                    settings->setValue("filterState", "0.");
                    settings->setValue("windowX", 239);
                    settings->setValue("windowY", 98);
                    settings->setValue(kAudioSetupKey, "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName="
                                                       "\"Built-in Audio\" audioDeviceRate=\"48000.0\"/>");
                    settings->setValue(key, "/home/user/state.tonewire");
                    savesSaid = settings->SaveAndTell(true);
                }
                std::cerr.rdbuf(before);
            }
            if (start == 0)
            {
                ASSERT_EQ(said.size(), 2) << said.joinIntoString("\n");
                EXPECT_TRUE(said[0].startsWith(leftOut)) << said[0];
                EXPECT_TRUE(said[0].endsWith(" bytes, more than the 1 MiB they may be")) << said[0];
                EXPECT_EQ(said[1], keptLine);
            }
            else
                EXPECT_TRUE(said.isEmpty()) << said.joinIntoString("\n");
            EXPECT_TRUE(savesSaid.isEmpty()) << savesSaid.joinIntoString("\n");
            EXPECT_TRUE(BytesOf(kept) == original);
            EXPECT_FALSE(file.getSiblingFile(file.getFileName() + ".bad2").exists());
        }
    }
}

// A file that cannot be kept (every name for it taken) is never written
// over: not by the start's save, not at the shut-down. An unreadable one
// starts the settings empty; of one with values left out, which a save
// would lose, the other values are used. The start's line says that the
// settings are not saved: the saves say nothing more (each said it again).
TEST(DamagedSettingsTest, AFileThatCannotBeKeptIsNeverWrittenOver)
{
    struct Case
    {
        const char* what;
        juce::String text;
        float gain;
        juce::String line; // after the file's name
    };
    const Case cases[] = {
        { "unreadable", "<settings/>", 1.0f,
          " has the root element <settings>, not <PROPERTIES> and cannot be kept aside: the settings start empty and "
          "are not saved" },
        { "values left out", kTooManyNames, 0.5f,
          " cannot be kept with the values left out (its copy cannot be written: every name for it is taken): the "
          "settings are not saved" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(c.text));
        for (int n = 1; n <= 1000; ++n)
            ASSERT_TRUE(file.getSiblingFile("Tonewire.settings.bad" + (n > 1 ? juce::String(n) : "")).create());
        {
            auto controller = MakeController();
            EXPECT_FLOAT_EQ(controller->GetPlayer()->inputGain.load(), c.gain);
            controller->SetInputGain(0.25f);
        }
        EXPECT_EQ(file.loadFileAsString(), c.text);
        // In the start's line alone: no save says it again.
        juce::StringArray said;
        for (const juce::String& line : apptest::ReadLogLines(home.GetLogFile()))
            if (line.contains("The settings file " + file.getFullPathName()))
                said.add(line);
        EXPECT_EQ(said, juce::StringArray { "Warning: The settings file " + file.getFullPathName() + c.line })
            << said.joinIntoString("\n");
    }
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
