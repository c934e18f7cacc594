/*
 * Checks InterfaceChoiceController against a real TonewireInterface in a scoped user home. Hiding
 * a plug-in from the browser's visible cell writes a per-plug-in metadata file. The same
 * hidden-name set also turns matching folder and patch rows grey in the patch selector. The views
 * are driven directly through CollectTextures, DrawItem and SelectFolder, and results are read
 * from files, the catalogue and draw-list bytes.
 */
#include "Apps/Choosers/PatchSelectorView.h"
#include "Apps/Choosers/PluginBrowserView.h"
#include "Apps/Controller/InterfaceChoiceController.h"
#include "Apps/Controller/InterfacePatches.h"
#include "app/TonewireInterface.h"
#include "tests/Apps/ChoiceFakes.h"
#include "tests/Apps/ViewFakes.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

using namespace viewtests;

TEST(ChoiceControllerTest, VisibleInTheBrowserWritesThePluginsMetadataFile)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    InterfaceChoiceController choices(controller);
    FakeShell shell;
    PluginBrowserView browser(&shell, &choices);

    juce::PluginDescription echo;
    echo.name = "Echo";
    echo.pluginFormatName = "LV2";
    echo.fileOrIdentifier = "urn:example:echo";
    browser.selected = echo;
    const Sprite area = MakeAreaSprite(0, 0, 1000, 700);
    std::vector<Texture*> toBake;
    MouseState none;
    browser.CollectTextures(area, none, toBake);
    // visibleCell is only set by the layout of the first frame. That is why the click frame comes
    // second and aims at the cell's middle.
    const Sprite v = browser.visibleCell;
    MouseState click;
    click.x = int(v.x + v.w / 2);
    click.y = int(v.y + v.h / 2);
    click.clicked = 1;
    browser.CollectTextures(area, click, toBake);

    // The catalogue keys the entry by its name followed by its format in parentheses. That key is
    // also the metadata file's name.
    EXPECT_TRUE(controller.GetPluginCatalogue().IsHidden("Echo (LV2)"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(home.GetDataFolder().getChildFile("PluginsMetaData/Echo (LV2).txt").loadFileAsData(bytes));
    const juce::String name = "Echo (LV2)";
    juce::MemoryBlock expected;
    const unsigned char head[] = { 1, 7, 0, 0, 0, 0 }; // hidden, default aspect 7, small window
    expected.append(head, sizeof head);
    expected.append(name.toRawUTF8(), name.getNumBytesAsUTF8());
    EXPECT_EQ(bytes, expected);
}

// The names the plug-in browser hides are the patch selector's hidden names:
// a folder or patch row with such a text is drawn grey, in either column.
TEST(ChoiceControllerTest, NamesHiddenInTheBrowserAreGreyInThePatchSelector)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    for (const char* name : { "Live\\Lead", "Live\\Solo", "Lead" })
        ASSERT_TRUE(controller.SavePatch(name, false)) << name;
    InterfaceChoiceController choices(controller);
    // These are plain names, so "Live" matches the folder row and "Lead" matches the top-level
    // patch.
    choices.SetPluginHidden("Lead", true);
    choices.SetPluginHidden("Live", true);

    InterfacePatches patches(controller);
    FakeOwner owner;
    PatchSelectorView selector(&owner, &patches);
    selector.Open();
    ASSERT_EQ(selector.folderNames, juce::StringArray({ "My Patches", "Live" }));
    // Any row whose bytes differ from a grey text list is counted as white. Colours other than
    // grey are therefore not told apart.
    auto colourOf = [&](int row, int column) {
        Texture t;
        EXPECT_TRUE(selector.DrawItem(&t, row, column));
        DrawList grey;
        grey.SetColour(0xFF404040u);
        grey.Text(column == 0 ? selector.folderNames[row].toRawUTF8() : selector.patchNames[row].toRawUTF8(), 1, 0,
                  0, 0, 1, 1);
        return SameBytes(t.brightness, grey) ? "grey" : "white";
    };
    EXPECT_STREQ(colourOf(0, 0), "white");
    EXPECT_STREQ(colourOf(1, 0), "grey");
    // "My Patches" also holds the factory patches.
    EXPECT_STREQ(colourOf(selector.patchNames.indexOf("Default"), 1), "white");
    EXPECT_STREQ(colourOf(selector.patchNames.indexOf("Lead"), 1), "grey");
    selector.SelectFolder("Live");
    ASSERT_EQ(selector.patchNames, juce::StringArray({ "Lead", "Solo" }));
    // The "Lead" inside "Live" is grey by its text alone, even though it is a different patch from
    // the top-level one.
    EXPECT_STREQ(colourOf(0, 1), "grey");
    EXPECT_STREQ(colourOf(1, 1), "white");
}
