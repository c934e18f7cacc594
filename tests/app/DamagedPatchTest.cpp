// Patches that are not what they claim: a file that is no patch (damaged,
// crafted to stall or exhaust a parser, or XML that is not well-formed) is
// refused with a line that names it, and nothing changes
// (neither the slots nor the file); a module state that is not a state text,
// or holds XML the bounded reader refuses, is refused for its slot alone,
// and the rest of the patch loads.

#include "AppTestSupport.h"

#include "app/PatchFormat.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace
{
using apptest::ScopedUserHome;

struct DamagedPatchTest : ::testing::Test
{
    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    TonewireInterface& controller = processor.GetController();
    CadenzPlayer& player = *controller.GetPlayer();

    DamagedPatchTest() { EXPECT_TRUE(apptest::RunQueuedCommands(controller)); }

    juce::File Folder() { return controller.GetUserFolder("Patches"); }

    juce::String NameInSlot(int slot)
    {
        auto p = player.slots[slot].GetProcessor();
        return p != nullptr ? p->GetName() : juce::String();
    }

    juce::StringArray Slots()
    {
        juce::StringArray names;
        for (int slot = 3; slot <= 27; ++slot)
            names.add(NameInSlot(slot));
        return names;
    }

    bool LogHas(const juce::String& text)
    {
        for (const auto& line : apptest::ReadLogLines(home.GetLogFile()))
            if (line.contains(text))
                return true;
        return false;
    }
};
} // namespace

TEST_F(DamagedPatchTest, AFileThatIsNoPatchIsRefusedNamingItAndChangesNothing)
{
    ASSERT_TRUE(Folder().getChildFile("Known.opatch").replaceWithText(
        "<patch><midimachine2 value='Sustain'/><reverb value='Reverb'/></patch>"));
    ASSERT_TRUE(controller.LoadPatchByName("Known"));
    const juce::StringArray slotsBefore = Slots();
    ASSERT_EQ(NameInSlot(4), "Sustain");

    struct Case
    {
        const char* name;
        juce::String text; // written as the file, unless it is made below
        juce::String reason;
    };
    const auto repeated = [](const char* open, const char* piece, int count, const char* close) {
        std::string text(open);
        for (int i = 0; i < count; ++i)
            text += piece;
        return juce::String(text + close);
    };
    // 2 million empty elements took the framework's parser 50 s and 874 MB.
    const juce::String empties = repeated("<patch>", "<a/>", 2000000, "</patch>");
    const Case cases[] = {
        // The framework's parser overflowed the stack on this one.
        { "Deep", "<patch>" + apptest::NestedElements(50000) + "</patch>", "nests deeper than 256 elements" },
        { "Laughs", "<!DOCTYPE patch [<!ENTITY a \"&a;&a;\">]><patch><x value='&a;'/></patch>",
          "holds a document type declaration" },
        // Applied as a patch, it used to empty every slot.
        { "Settings", "<PROPERTIES><VALUE name='patch' val='Known'/></PROPERTIES>",
          "is not a patch file: its root element is <PROPERTIES>, not <patch>" },
        { "Capitals", "<PATCH><reverb value='Reverb'/></PATCH>",
          "is not a patch file: its root element is <PATCH>, not <patch>" },
        // Four megabytes of a name make a line of 64 characters.
        { "Long root", "<" + juce::String::repeatedString("r", 4 << 20) + "/>",
          "is not a patch file: its root element is <" + juce::String::repeatedString("r", 64)
              + juce::String::fromUTF8("\xe2\x80\xa6") + ">, not <patch>" },
        { "Text", "just some text", "is not well-formed XML: syntax error at line 1" },
        { "Huge", {}, "is 129 MiB, more than the 128 MiB allowed" },
        { "Fifo", {}, "is not a regular file" },
        // Only a byte-order mark: its decoder read the byte after it.
        { "Mark", {}, "holds no element" },
        // The framework's parser never ended on these.
        { "Fuzzed", {}, "is not well-formed XML" },
        { "Endless", "<patch><?>x<?>y</patch>", "is not well-formed XML" },
        // Within the size limit the bounds stop the work.
        { "Empties", empties, "holds more than 65536 elements at line 1" },
        { "Attributes", repeated("<patch>", "<a b='' c='' d=''/>", 22000, "</patch>"), "holds more than 65536 attributes" },
        { "Names", [] {
              juce::String text = "<patch>";
              for (int i = 0; i < 17000; ++i)
                  text << "<e" << i << "/>";
              return text + "</patch>";
          }(),
          "holds more than 16384 distinct names" },
        // Each raw control character is eight bytes on the way to the
        // parser: a file of them is refused as its growth is counted, before
        // anything of that size is made.
        { "Controls", "<patch><description value='" + repeated("", "\x01", 1 << 20, "'/></patch>"),
          "holds too many raw control characters and tabs in attribute values to be read" },
        // What XML refuses, which the framework took.
        { "Twice", "<patch><reverb value='' value='Reverb'/></patch>", "is not well-formed XML: duplicate attribute" },
        { "Comment", "<patch><!-- a -- b --></patch>", "is not well-formed XML" },
    };
    for (const Case& c : cases)
    {
        const juce::File file = Folder().getChildFile(juce::String(c.name) + ".opatch");
        if (juce::String(c.name) == "Huge")
        {
            ASSERT_TRUE(apptest::MakeSparseFile(file, juce::int64 { 129 } << 20));
        }
        else if (juce::String(c.name) == "Fifo")
        {
            ASSERT_TRUE(apptest::MakeFifo(file));
        }
        else if (juce::String(c.name) == "Fuzzed")
        {
            ASSERT_TRUE(file.replaceWithData(apptest::kEndlessSettings, sizeof(apptest::kEndlessSettings) - 1));
        }
        else if (juce::String(c.name) == "Mark")
        {
            ASSERT_TRUE(file.replaceWithData("\xef\xbb\xbf", 3));
        }
        else
        {
            ASSERT_TRUE(file.replaceWithText(c.text));
        }
        const juce::int64 size = file.getSize();
        const juce::Time changed = file.getLastModificationTime();

        juce::StringArray failures;
        EXPECT_FALSE(controller.LoadPatchByName(c.name, &failures)) << c.name;
        const juce::String expected = file.getFullPathName() + " " + c.reason;
        EXPECT_TRUE(failures.joinIntoString("\n").contains(expected)) << failures.joinIntoString("\n");
        EXPECT_TRUE(LogHas("Error: Patch not loaded: " + expected)) << c.name;

        EXPECT_EQ(Slots(), slotsBefore) << c.name;
        EXPECT_EQ(controller.GetCurrentPatchName(), "Known") << c.name;
        EXPECT_EQ(file.getSize(), size) << c.name;
        EXPECT_EQ(file.getLastModificationTime(), changed) << c.name;
    }
}

TEST_F(DamagedPatchTest, AStateTextThatIsNoStateIsRefusedForItsSlotAndTheRestLoads)
{
    // It used to end the process with an uncaught std::bad_alloc.
    ASSERT_TRUE(Folder().getChildFile("Damaged.opatch").replaceWithText(
        "<patch><midimachine1 value='Transposer'/><midimachine1-state value='-5.AAAA'/>"
        "<midimachine2 value='Sustain'/><reverb value='Reverb'/></patch>"));
    juce::StringArray failures;
    controller.LoadPatchByName("Damaged", &failures);
    const juce::String refusal = "Transposer (slot 3): the state text's size \"-5\" is not a count of bytes";
    EXPECT_EQ(failures, juce::StringArray { refusal });
    EXPECT_TRUE(LogHas("Error: Patch module state refused: " + refusal));
    // The module comes with its own defaults, and the other slots load.
    EXPECT_EQ(NameInSlot(3), "Transposer");
    EXPECT_EQ(NameInSlot(4), "Sustain");
    EXPECT_EQ(NameInSlot(27), "Reverb");
    EXPECT_EQ(controller.GetCurrentPatchName(), "Damaged");
}

TEST_F(DamagedPatchTest, AStateOfXmlTheReaderRefusesIsRefusedForItsSlotAndTheRestLoads)
{
    // States in the framework's binary form of XML (DudarErar's, a hosted
    // VST3 plug-in's) are parsed by the framework when they are set: this
    // one would never have ended there.
    const char text[] = "<Dudarerar><?p?>x</Dudarerar>";
    juce::MemoryOutputStream bytes;
    bytes.writeInt(0x21324356);
    bytes.writeInt(static_cast<int>(sizeof(text)));
    bytes.write(text, sizeof(text));
    ASSERT_TRUE(Folder().getChildFile("Looping.opatch").replaceWithText(
        "<patch><stomp-effect-64 value='DudarErar'/><stomp-effect-state-64 value='"
        + patchformat::StateToText(bytes.getMemoryBlock()) + "'/><reverb value='Reverb'/></patch>"));
    juce::StringArray failures;
    controller.LoadPatchByName("Looping", &failures);
    const juce::String refusal = "DudarErar (slot 20): the state text holds XML that holds a processing instruction "
                                 "inside an element, which the framework's parser never gets past";
    EXPECT_EQ(failures, juce::StringArray { refusal });
    EXPECT_TRUE(LogHas("Error: Patch module state refused: " + refusal));
    EXPECT_EQ(NameInSlot(20), "DudarErar");
    EXPECT_EQ(NameInSlot(27), "Reverb");
    EXPECT_EQ(controller.GetCurrentPatchName(), "Looping");
}

TEST(PatchStateTextTest, OnlyATextThatHoldsItsClaimedSizeIsDecoded)
{
    struct Case
    {
        const char* text;
        const char* bytes;  // decoded, or null
        const char* reason; // refused, or null
    };
    const Case cases[] = {
        { "3.gI1X", "abc", nullptr },
        { "", "", nullptr },
        { "0.", "", nullptr },
        { "-5.AAAA", nullptr, "the state text's size \"-5\" is not a count of bytes" },
        { ".AAAA", nullptr, "the state text's size \"\" is not a count of bytes" },
        { "99999999999.AAAA", nullptr, "is not a count of bytes" },
        { "AAAA", nullptr, "the state text holds no size" },
        { "4294967295.AAAA", nullptr, "the state text claims 4294967295 bytes but holds 4 characters" },
        { "3.gI1", nullptr, "claims 3 bytes but holds 3 characters" },
        { "3.gI1XA", nullptr, "claims 3 bytes but holds 5 characters" },
        { "3.gI1*", nullptr, "the state text holds a character that encodes nothing" },
    };
    for (const Case& c : cases)
    {
        juce::MemoryBlock bytes("x", 1);
        const juce::String error = patchformat::TextToState(c.text, bytes);
        if (c.reason == nullptr)
        {
            EXPECT_TRUE(error.isEmpty()) << c.text << ": " << error;
            EXPECT_EQ(bytes.toString(), c.bytes) << c.text;
        }
        else
        {
            EXPECT_TRUE(error.contains(c.reason)) << c.text << ": " << error;
            EXPECT_EQ(bytes.getSize(), 0u) << c.text;
        }
    }
}

namespace
{
// A figure of this process's memory in bytes: "VmRSS" the memory it holds
// now (its resident set), "VmSize" the address space it has reserved.
std::int64_t MemoryBytes(const char* field = "VmRSS")
{
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith(juce::String(field) + ":"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue() * 1024;
    return -1;
}
} // namespace

// A patch of a few hundred bytes naming the sample-bank creator in all its
// module keys: the patch loader takes any built-in module by name in any
// slot, so all fourteen load, but a creator takes memory only for what it
// records, and one records at a time: loading and playing the patch takes
// a few megabytes, where each creator used to take 512 MiB at once (7.4 GB
// for the patch). Only the recording one reserves its store: each used to
// reserve 512 MiB of address space, so that under a memory limit the
// others had none, and a sanitizer took the patch for a leak of 7 GiB.
TEST_F(DamagedPatchTest, ASmallPatchCannotTakeGigabytes)
{
    juce::String text = "<patch>";
    for (const char* key : { "midimachine1", "midimachine2", "midimachine3", "midimachine4", "tool", "instrument-64",
                             "instrument-effect-64", "stomp-effect-64", "amp-64", "amp-effect-64", "amp-cabinet",
                             "master-effect-64", "reverb-cabinet", "reverb" })
        text << "<" << key << " value='SampleBankCreator'/>";
    text << "</patch>";
    ASSERT_LT(text.length(), 700);
    ASSERT_TRUE(Folder().getChildFile("Creators.opatch").replaceWithText(text));

    processor.prepareToPlay(44100.0, 256);
    const std::int64_t before = MemoryBytes();
    const std::int64_t reservedBefore = MemoryBytes("VmSize");
    ASSERT_GT(before, 0);
    juce::StringArray failures;
    ASSERT_TRUE(controller.LoadPatchByName("Creators", &failures));
    EXPECT_TRUE(failures.isEmpty()) << failures.joinIntoString("\n");
    int loaded = 0;
    for (const int slot : { 3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24, 26, 27 })
        loaded += NameInSlot(slot) == "SampleBankCreator" ? 1 : 0;
    EXPECT_EQ(loaded, 14);

    player.rackRoute.store(1);
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 100; ++b)
    {
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 2; ++c)
                block.setSample(c, i, static_cast<float>(0.2 * std::sin(0.05 * (b * 256 + i))));
        processor.processBlock(block, midi);
    }
#if !defined(__SANITIZE_THREAD__) // whose allocator writes every byte of a zeroed allocation
    EXPECT_LT(MemoryBytes() - before, std::int64_t { 64 } << 20);
#endif
    // One store of 512 MiB, and the address space of a few threads.
    EXPECT_LT(MemoryBytes("VmSize") - reservedBefore, std::int64_t { 2 } << 30);
}
