#include "Apps/Choosers/PluginBrowserView.h"
#include "Apps/Controller/InterfaceChoiceController.h"
#include "app/TonewireInterface.h"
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
    const Sprite v = browser.visibleCell;
    MouseState click;
    click.x = int(v.x + v.w / 2);
    click.y = int(v.y + v.h / 2);
    click.clicked = 1;
    browser.CollectTextures(area, click, toBake);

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
