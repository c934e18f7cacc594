// The plug-in metadata: the three tables of the browser's preferences, their
// 6-byte files in "PluginsMetaData" and the reload that reads them back.

#include "tests/app/AppTestSupport.h"

#include "app/PluginCatalogue.h"
#include "app/TonewireInterface.h"
#include "engine/MessageText.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
juce::File FreshFolder(const juce::String& name)
{
    const juce::File folder = apptest::TestRoot().getChildFile(name + "-" + juce::String(::getpid()));
    folder.deleteRecursively();
    return folder; // the catalogue creates it
}

juce::MemoryBlock Bytes(std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int v : values)
    {
        const auto byte = static_cast<char>(v);
        block.append(&byte, 1);
    }
    return block;
}

TEST(PluginMetadataTest, PreferencesRoundTripThroughTheirFiles)
{
    const juce::File folder = FreshFolder("metadata");
    PluginCatalogue catalogue;
    catalogue.ReloadMetadata(folder);
    ASSERT_TRUE(folder.isDirectory()) << "the folder is made when missing";

    // A hidden plug-in whose aspect was never chosen: the caller's default.
    const juce::String echo = "Echo 2.1 (LV2)";
    catalogue.SetHidden(echo, true);
    catalogue.SaveMetadata(folder, echo, 7);
    juce::MemoryBlock saved;
    ASSERT_TRUE(folder.getChildFile("Echo 2.1 (LV2).txt").loadFileAsData(saved)) << "the whole name, dots and all";
    juce::MemoryBlock expected = Bytes({ 1, 7, 0, 0, 0, 0 });
    expected.append(echo.toRawUTF8(), echo.getNumBytesAsUTF8());
    EXPECT_EQ(saved, expected);

    // An aspect and a big window; then shown again.
    const juce::String organ = "Organ (VST3)";
    catalogue.SetWindowAspect(organ, 0x01020304);
    catalogue.SetBigWindow(organ, true);
    catalogue.SaveMetadata(folder, organ, 4);
    juce::MemoryBlock organBytes;
    ASSERT_TRUE(folder.getChildFile("Organ (VST3).txt").loadFileAsData(organBytes));
    EXPECT_EQ(juce::MemoryBlock(organBytes.getData(), 6), Bytes({ 0, 4, 3, 2, 1, 1 }));

    catalogue.SetHidden(echo, false);
    catalogue.SaveMetadata(folder, echo, 7);

    PluginCatalogue reloaded;
    reloaded.SetBigWindow("Stale (LV2)", true);
    reloaded.SetHidden("Stale (LV2)", true);
    reloaded.ReloadMetadata(folder);
    EXPECT_FALSE(reloaded.IsHidden(echo));
    EXPECT_EQ(reloaded.GetWindowAspect(echo, 99), 7);
    EXPECT_EQ(reloaded.GetWindowAspect(organ, 99), 0x01020304);
    EXPECT_TRUE(reloaded.IsBigWindow(organ));
    EXPECT_FALSE(reloaded.IsBigWindow(echo));
    // Entries without a file are gone, the big-window table's too.
    EXPECT_FALSE(reloaded.IsBigWindow("Stale (LV2)"));
    EXPECT_FALSE(reloaded.IsHidden("Stale (LV2)"));
}

TEST(PluginMetadataTest, AThirdPartyNameNeverLeavesTheFolderAndComesBackWhole)
{
    const juce::File root = FreshFolder("metadata-hostile");
    const juce::File folder = root.getChildFile("PluginsMetaData");
    PluginCatalogue catalogue;
    catalogue.ReloadMetadata(folder);

    const juce::String names[] = {
        "../../evil (LV2)",
        "..",
        "a/b\\c (VST3)",
        "bell\x07 and 100% (LV2)",
        ".hidden (LV2)",
        "a%2Fb (LV2)", // must not meet "a/b"
        "a/b (LV2)",
        "Version 2.",
        // The framework's getChildFile read these as home folders' paths.
        "~Echo (LV2)",
        "~ (LV2)",
        "~root/x (LV2)",
    };
    for (const auto& name : names)
    {
        catalogue.SetHidden(name, true);
        catalogue.SaveMetadata(folder, name, 4);
    }

    // Every file lies directly in the folder, one per name, and none holds
    // a separator, a control character or "..".
    const juce::Array<juce::File> everything = root.findChildFiles(juce::File::findFilesAndDirectories, true);
    EXPECT_EQ(everything.size(), static_cast<int>(std::size(names)) + 1); // and the folder
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
    {
        const juce::String fileName = file.getFileName();
        EXPECT_FALSE(fileName.containsAnyOf("/\\\x07")) << fileName;
        EXPECT_FALSE(fileName.contains("..")) << fileName;
        EXPECT_FALSE(fileName.startsWith(".")) << fileName;
    }
    EXPECT_EQ(MetadataFileName("../../evil (LV2)"), "%2E%2E%2F%2E%2E%2Fevil (LV2).txt");
    EXPECT_EQ(MetadataFileName("Version 2."), "Version 2%2E.txt");

    PluginCatalogue reloaded;
    reloaded.ReloadMetadata(folder);
    for (const auto& name : names)
        EXPECT_TRUE(reloaded.IsHidden(name)) << name;
}

TEST(PluginMetadataTest, ShortAndOldFilesReadAsFarAsTheyGo)
{
    const juce::File folder = FreshFolder("metadata-short");
    folder.createDirectory();
    // Three bytes: hidden, and the rest zero.
    folder.getChildFile("Short (LV2).txt").replaceWithData(Bytes({ 1, 9, 9 }).getData(), 3);
    // Six bytes without a name: the file names the plug-in.
    folder.getChildFile("Old 1.0 (VST3).txt").replaceWithData(Bytes({ 0, 5, 0, 0, 0, 1 }).getData(), 6);
    folder.getChildFile("notes.md").replaceWithText("not metadata");

    PluginCatalogue catalogue;
    catalogue.ReloadMetadata(folder);
    EXPECT_TRUE(catalogue.IsHidden("Short (LV2)"));
    EXPECT_TRUE(catalogue.HasWindowAspect("Short (LV2)"));
    EXPECT_EQ(catalogue.GetWindowAspect("Short (LV2)", 4), 0);
    EXPECT_FALSE(catalogue.IsBigWindow("Short (LV2)"));
    EXPECT_EQ(catalogue.GetWindowAspect("Old 1.0 (VST3)", 4), 5);
    EXPECT_TRUE(catalogue.IsBigWindow("Old 1.0 (VST3)"));
    EXPECT_FALSE(catalogue.HasWindowAspect("notes"));

    // An empty folder leaves the tables empty.
    const juce::File empty = FreshFolder("metadata-empty");
    catalogue.ReloadMetadata(empty);
    EXPECT_FALSE(catalogue.IsHidden("Short (LV2)"));
    EXPECT_FALSE(catalogue.HasWindowAspect("Old 1.0 (VST3)"));
}

TEST(PluginMetadataTest, TheControllerKeepsTheFilesInTheUserFolder)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    controller.GetPluginCatalogue().SetBigWindow("Echo (LV2)", true);
    controller.SavePluginMetadata("Echo (LV2)", 4);
    EXPECT_EQ(home.GetDataFolder().getChildFile("PluginsMetaData/Echo (LV2).txt").getSize(), 6 + 10);
    controller.GetPluginCatalogue().SetBigWindow("Echo (LV2)", false);
    controller.ReloadPluginMetadata();
    EXPECT_TRUE(controller.GetPluginCatalogue().IsBigWindow("Echo (LV2)"));

    // A name whose file name would pass 255 bytes was never written, and
    // nothing said so.
    const juce::String wide = juce::String::repeatedString(juce::String::fromUTF8("\xe4\xb8\xad"), 84) + " (LV2)";
    controller.GetPluginCatalogue().SetHidden(wide, true);
    controller.SavePluginMetadata(wide, 4);
    EXPECT_EQ(home.GetDataFolder().getChildFile("PluginsMetaData").getNumberOfChildFiles(juce::File::findFiles), 1);
    EXPECT_TRUE(apptest::ReadLogLines(home.GetLogFile())
                    .contains("Warning: Plug-in metadata not saved for \"" + messagetext::Name(wide)
                              + "\": its file name would be 262 bytes, more than the 255 a file name may hold"));
}
} // namespace
