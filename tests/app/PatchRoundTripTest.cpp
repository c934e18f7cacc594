// What the system saves, it opens again: a patch holding any text a user, a
// plug-in state or an earlier build can put into it is loaded by name, saved
// by the controller and loaded again, with every text as it was. (The
// framework's writer writes every line break, tab, "&", ">" and character
// beyond ASCII as a reference; the reader before refused files with many
// of them, and any reference to a character XML does not allow.)

#include "AppTestSupport.h"

#include "app/PatchFormat.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using apptest::ScopedUserHome;
using namespace patchformat;

struct PatchRoundTripTest : ::testing::Test
{
    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    TonewireInterface& controller = processor.GetController();

    PatchRoundTripTest() { EXPECT_TRUE(apptest::RunQueuedCommands(controller)); }

    juce::File Folder() { return controller.GetUserFolder("Patches"); }

    juce::String Entry(const juce::String& key) { return ReadPatchValue(controller.CopyPatchState(), key, "<none>"); }

    // Loads the patch, saves it and loads it again, expecting `key` to hold
    // `expected` each time; the file as saved.
    juce::String RoundTrip(const juce::String& name, const juce::String& key, const juce::String& expected)
    {
        juce::StringArray failures;
        EXPECT_TRUE(controller.LoadPatchByName(name, &failures)) << failures.joinIntoString("\n");
        EXPECT_TRUE(Entry(key) == expected) << "as read";
        EXPECT_TRUE(controller.WritePatchFile(name));
        const juce::File file = Folder().getChildFile(name + ".opatch");
        const juce::String saved = file.loadFileAsString();
        EXPECT_TRUE(controller.LoadPatchByName(name, &failures)) << failures.joinIntoString("\n");
        EXPECT_TRUE(Entry(key) == expected) << "as saved";
        return saved;
    }
};

juce::String Repeated(const juce::String& piece, int count)
{
    return juce::String::repeatedString(piece, count);
}
} // namespace

TEST_F(PatchRoundTripTest, EveryTextASavedPatchHoldsOpensAgain)
{
    struct Case
    {
        juce::String what;
        juce::String description;
        bool byHand; // written raw into the file, as a user may, not by the framework's writer
    };
    std::vector<Case> cases {
        { "1,500 lines", Repeated(Repeated("x", 59) + "\n", 1500), false },
        { "12,000 CJK characters", Repeated(juce::String::fromUTF8("\xe4\xb8\xad"), 12000), false },
        { "3,000 tabs", Repeated("\t", 3000), false },
        { "1 MB of >", Repeated(">", 1 << 20), false },
        { "8 MB of &", Repeated("&", 8 << 20), false },
        { "1,500 raw lines", Repeated(Repeated("x", 59) + "\n", 1500), true },
        { "3,000 raw tabs", Repeated("\t", 3000), true },
        { "1 MB of raw >", Repeated(">", 1 << 20), true },
        { "not characters", "a" + juce::String::charToString(0xfffe) + juce::String::charToString(0xffff), false },
        { "a heart", "<3 Love", false },
    };
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r')
            cases.push_back({ "U+" + juce::String::toHexString(static_cast<int>(c)),
                              "Built-in" + juce::String::charToString(c) + "Piano.", false });

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File file = Folder().getChildFile("Round.opatch");
        if (c.byHand)
        {
            ASSERT_TRUE(file.replaceWithText("<patch><reverb value='Reverb'/><description value='" + c.description
                                             + "'/></patch>", false, false, "\n"));
        }
        else
        {
            juce::ValueTree state("patch");
            WritePatchValue(state, "reverb", "Reverb");
            WritePatchValue(state, "description", c.description);
            ASSERT_EQ(WritePatchFile(state, file), "");
        }
        RoundTrip("Round", "description", c.description);
    }
}

TEST_F(PatchRoundTripTest, ManyEntriesAPatchNamedAsXmlAndALargePluginStateOpenAgain)
{
    // 4,095 entries the system does not read, carried through the save,
    // which adds its own.
    juce::ValueTree many("patch");
    for (int i = 0; i < 4095; ++i)
        WritePatchValue(many, "entry" + juce::String(i), juce::String(i));
    ASSERT_EQ(WritePatchFile(many, Folder().getChildFile("Many.opatch")), "");
    RoundTrip("Many", "entry4094", "4094");
    EXPECT_GE(controller.CopyPatchState().getNumChildren(), 4095 + 40);

    // A name the framework's settings store took for XML.
    juce::ValueTree named("patch");
    WritePatchValue(named, "reverb", "Reverb");
    ASSERT_EQ(WritePatchFile(named, Folder().getChildFile("<3 Love.opatch")), "");
    RoundTrip("<3 Love", "reverb", "Reverb");
    EXPECT_EQ(controller.GetCurrentPatchName(), "<3 Love");

    // A hosted plug-in's state of 30 MB (40 MB in the file), kept for a
    // module that is not here.
    juce::MemoryBlock state(30 << 20);
    juce::Random random(57);
    for (size_t i = 0; i < state.getSize(); i += 4)
    {
        const int word = random.nextInt();
        std::memcpy(static_cast<char*>(state.getData()) + i, &word, 4);
    }
    const juce::String stateText = StateToText(state);
    juce::ValueTree large("patch");
    WritePatchValue(large, "instrument-64", "Big Sampler (VST3)");
    WritePatchValue(large, "instrument-state-64", stateText);
    ASSERT_EQ(WritePatchFile(large, Folder().getChildFile("Large.opatch")), "");
    RoundTrip("Large", "instrument-state-64", stateText);
}

// A save that would not read back is refused with the reason, and the old
// file stays.
TEST_F(PatchRoundTripTest, ASaveThatWouldNotReadBackIsRefusedAndTheOldFileStays)
{
    const juce::File file = Folder().getChildFile("Kept.opatch");
    juce::ValueTree old("patch");
    WritePatchValue(old, "description", "old");
    ASSERT_EQ(WritePatchFile(old, file), "");
    const juce::String before = file.loadFileAsString();

    juce::ValueTree deep("patch");
    juce::ValueTree inner = deep;
    for (int i = 0; i < 300; ++i)
    {
        juce::ValueTree child("group");
        inner.appendChild(child, nullptr);
        inner = child;
    }
    EXPECT_EQ(WritePatchFile(deep, file), "would not read back: it nests deeper than 256 elements at line 259");
    juce::ValueTree crowded("patch");
    for (int i = 0; i < 70000; ++i)
        crowded.appendChild(juce::ValueTree("entry"), nullptr);
    EXPECT_EQ(WritePatchFile(crowded, file), "would not read back: it holds more than 65536 elements at line 65539");
    EXPECT_EQ(file.loadFileAsString(), before);
}
