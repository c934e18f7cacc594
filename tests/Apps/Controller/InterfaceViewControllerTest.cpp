#include "Apps/Controller/InterfaceViewController.h"
#include "app/TonewireInterface.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

// The rack's patch button shows the controller's current patch, and its MIDI
// input chooser reaches the controller as a command.
TEST(InterfaceViewControllerTest, PatchNameAndMidiInputReachTheController)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    InterfaceViewController views(controller);

    ASSERT_TRUE(controller.SavePatch("Evening Set", false));
    ASSERT_TRUE(controller.LoadPatchByName("Evening Set"));
    EXPECT_EQ(views.CurrentPatchName(), "Evening Set");

    views.PostSetMidiInput("Some Keyboard");
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    ASSERT_NE(controller.GetSettings(), nullptr);
    EXPECT_EQ(controller.GetSettings()->getValue("midiinput"), "Some Keyboard");
}
