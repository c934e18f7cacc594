// The editor windows of hosted plug-ins: the fitted window's geometry, and,
// on an X server of the test's own, a Debian LV2 plug-in's editor opened,
// brought forward, closed and opened again through the controller's
// commands.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"
#include "tools/SnapshotDisplay.h"
#include "tests/support/StubEffect.h"

#include "app/TonewireInterface.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace
{
using apptest::ScopedUserHome;

constexpr const char* kEditorPluginUri = "urn:dragonfly:room";

TEST(PluginWindowGeometryTest, TheFittedWindowSitsCentredAtTheBottom)
{
    struct Case
    {
        int width, height;
        float scale;
        bool tall, taller;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { 1000, 800, 2.0f, true, false, { 0, 300, 1000, 500 } }, // too wide: the whole width
        { 1000, 800, 1.0f, false, false, { 300, 400, 400, 400 } },
        { 1000, 800, 1.0f, true, true, { 152, 104, 696, 696 } }, // taller wins
        { 1001, 801, 1.5f, true, false, { 0, 134, 1001, 667 } },
        { 1920, 1080, 0.5f, false, true, { 725, 141, 469, 939 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitPluginWindow(c.width, c.height, c.scale, c.tall, c.taller), c.expected)
            << c.width << "x" << c.height << " scale " << c.scale;
}

// A slot processor holding a hosted plug-in instance, whose editor is the
// plug-in's own.
class HostedPlugin : public testsupport::StubEffect
{
public:
    explicit HostedPlugin(std::unique_ptr<juce::AudioPluginInstance> plugin)
        : StubEffect("hosted", "hosted"), plugin(std::move(plugin))
    {
    }
    bool HasNativeEditor() override { return true; }
    juce::Component* CreateNativeEditor() override { return plugin->createEditorIfNeeded(); }

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

void Tick(TonewireInterface& controller)
{
    controller.timerCallback();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}

void Show(TonewireInterface& controller, int slot, float scale, bool tall = true)
{
    controller.PostCommand(new TonewireInterface::ShowExternalPluginWindowCommand(slot, scale, tall, false));
    Tick(controller);
}

int Windows()
{
    return juce::Desktop::getInstance().getNumComponents();
}

// Run by PluginWindowTest.AHostedPlugInsEditorOpensInAWindowAndClosesCleanly
// with DISPLAY set to its X server.
TEST(PluginWindowChild, DISABLED_HostedEditorWindows)
{
    ASSERT_TRUE(snapshot::PrepareDisplay());
    ScopedUserHome home;

    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::LV2PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat(0)->findAllTypesForFile(types, kEditorPluginUri);
    ASSERT_FALSE(types.isEmpty());
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance = formats.createPluginInstance(*types[0], 48000.0, 256, error);
    ASSERT_NE(instance, nullptr) << error;
    ASSERT_TRUE(instance->hasEditor());
    juce::AudioPluginInstance* plugin = instance.get();

    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    ASSERT_TRUE(apptest::RunQueuedCommands(controller)); // the default modules
    InstallProcessor(controller.GetPlayer()->slots[12], new HostedPlugin(std::move(instance)));
    InstallProcessor(controller.GetPlayer()->slots[13], new testsupport::StubEffect("plain", "plain"));
    PluginWindows& windows = controller.GetPluginWindows();
    const int before = Windows();

    // The titled window: the editor's size, at the slot's place.
    Show(controller, 12, 0.0f);
    ASSERT_TRUE(windows.IsOpen(12));
    auto* window = dynamic_cast<juce::DocumentWindow*>(windows[12].editorWindow.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isShowing());
    EXPECT_NE(plugin->getActiveEditor(), nullptr);
    EXPECT_EQ(window->getContentComponent(), plugin->getActiveEditor());
    EXPECT_EQ(window->getPosition(), juce::Point<int>(100, 100));
    EXPECT_GT(window->getWidth(), 0);
    const int open = Windows(); // the window, and what the editor puts on the desktop
    EXPECT_GT(open, before);
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    EXPECT_EQ(windows[12].screenArea[2], display.getWidth());

    // Asked again: the same window, brought forward.
    Show(controller, 12, 0.0f);
    EXPECT_EQ(windows[12].editorWindow.get(), window);
    EXPECT_EQ(Windows(), open);

    // Its close button deletes it with the editor; it opens again where it
    // was.
    window->setTopLeftPosition(150, 120);
    window->closeButtonPressed();
    EXPECT_FALSE(windows.IsOpen(12));
    EXPECT_EQ(plugin->getActiveEditor(), nullptr);
    EXPECT_EQ(Windows(), before);
    Show(controller, 12, 0.0f);
    ASSERT_TRUE(windows.IsOpen(12));
    EXPECT_EQ(windows[12].editorWindow->getPosition(), juce::Point<int>(150, 120));

    // A load into any slot closes every window first.
    controller.PostCommand(new TonewireInterface::LoadPluginCommand(4, 2, "Dynamics", false));
    Tick(controller);
    EXPECT_FALSE(windows.IsOpen(12));
    EXPECT_EQ(plugin->getActiveEditor(), nullptr);
    EXPECT_EQ(Windows(), before);

    // The fitted window: no title bar, on top, at the bottom of the display.
    Show(controller, 12, 2.0f);
    ASSERT_TRUE(windows.IsOpen(12));
    const auto usable = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ(windows[12].editorWindow->getBounds(),
              FitPluginWindow(usable.getWidth(), usable.getHeight(), 2.0f, true, false));
    EXPECT_TRUE(windows[12].editorWindow->isAlwaysOnTop());
    EXPECT_EQ(windows[12].editorScale, 2.0f);
    controller.PostCommand(new TonewireInterface::CloseAllExternalVSTWindowsCommand());
    Tick(controller);
    EXPECT_FALSE(windows.IsOpen(12));

    // A window that is no longer on screen does not keep the slot from
    // showing one; a processor without an editor gets no window at all.
    Show(controller, 12, 0.0f);
    ASSERT_TRUE(windows.IsOpen(12));
    windows[12].editorWindow->setVisible(false);
    Show(controller, 12, 0.0f);
    ASSERT_TRUE(windows.IsOpen(12));
    EXPECT_TRUE(windows[12].editorWindow->isShowing());
    EXPECT_EQ(Windows(), open);
    Show(controller, 13, 0.0f);
    EXPECT_FALSE(windows.IsOpen(13));
    Show(controller, 14, 0.0f); // an empty slot
    EXPECT_FALSE(windows.IsOpen(14));

    controller.ShutDownOutputs();
    EXPECT_EQ(Windows(), before);
    EXPECT_EQ(plugin->getActiveEditor(), nullptr);
}

TEST(PluginWindowTest, AHostedPlugInsEditorOpensInAWindowAndClosesCleanly)
{
    if (!apptest::FindOnPath("Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh --tests installs it)";
    if (!juce::File("/usr/lib/lv2/DragonflyRoomReverb.lv2").isDirectory())
        GTEST_SKIP() << "dragonfly-reverb-lv2 is not installed (scripts/setup.sh --tests installs it)";

    apptest::RunTestOnOwnXServer("PluginWindowChild.DISABLED_HostedEditorWindows",
                                 apptest::TestRoot().getChildFile("windows-" + juce::String(::getpid())));
}
} // namespace
