// The factory files of a first start: the example MIDI-machine scripts, how
// they are written, and which existing files they never replace.

#include "AppTestSupport.h"

#include "app/FactoryFiles.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using apptest::ScopedUserHome;

struct TempFolder
{
    testsupport::ScratchFolder scratch { "factory", apptest::TestRoot() };
    const juce::File folder = scratch.Get();
};

juce::StringArray LuaFiles(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*.lua"))
        names.add(file.getRelativePathFrom(folder));
    names.sort(false);
    return names;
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

    const std::vector<FactoryFile> first { { "kept", "one" }, { "edited", "one" }, { "Sub/deleted", "one" },
                                           { "theirs", "one" }, { "blocked", "one" } };
    ASSERT_TRUE(folder.getChildFile("theirs.txt").replaceWithText("the user's own"));
    ASSERT_TRUE(folder.getChildFile("blocked.txt").createDirectory());
    ASSERT_TRUE(folder.getChildFile("blocked.txt/inside").replaceWithText("x"));
    EXPECT_EQ(InstallFactoryFiles(folder, first, ".txt"), 3);
    EXPECT_EQ(text("Sub/deleted"), "one");
    EXPECT_EQ(InstallFactoryFiles(folder, first, ".txt"), 0); // a second start changes nothing

    ASSERT_TRUE(folder.getChildFile("edited.txt").replaceWithText("mine"));
    ASSERT_TRUE(folder.getChildFile("Sub/deleted.txt").deleteFile());
    const std::vector<FactoryFile> next { { "kept", "two" }, { "edited", "two" }, { "Sub/deleted", "two" },
                                          { "theirs", "two" }, { "blocked", "two" }, { "new", "two" } };
    EXPECT_EQ(InstallFactoryFiles(folder, next, ".txt"), 3);
    EXPECT_EQ(text("kept"), "two");
    EXPECT_EQ(text("edited"), "mine");
    EXPECT_EQ(text("Sub/deleted"), "two");
    EXPECT_EQ(text("theirs"), "the user's own");
    EXPECT_EQ(text("new"), "two");
    EXPECT_TRUE(folder.getChildFile("blocked.txt").isDirectory());

    // An unwritable folder writes nothing and does not fail.
    EXPECT_EQ(InstallFactoryFiles(folder.getChildFile("kept.txt"), next, ".txt"), 0);
}
