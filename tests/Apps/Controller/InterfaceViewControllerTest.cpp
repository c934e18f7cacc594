#include "Apps/Controller/InterfaceViewController.h"
#include "app/TonewireInterface.h"
#include "engine/GravAmpWiring.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

// The rack's patch button shows the controller's current patch, its MIDI
// input chooser reaches the controller as a command, and its hover hook the
// controller's MIDI learn.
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

    // A hovered help text in help or MIDI-learn mode arms the controller's learn.
    views.SetMidiLearnTarget(12);
    EXPECT_EQ(controller.GetGlobalParameters().TakeLearnTarget(), 12);
}

// The rack's chain-unit knobs: a drag's value becomes the output stage's
// gain target (the patch entry it also writes is the patch tests'); the
// knobs read the stage's values,
// traces and peaks, and the preview takes the controller's own record.
TEST(InterfaceViewControllerTest, ChainKnobsReachTheOutputStage)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    InterfaceViewController views(controller);
    auto* stage = dynamic_cast<GravAmpWiring*>(controller.GetOutputStage().get());
    ASSERT_NE(stage, nullptr);

    views.SetGlobalParameter(1, 0.25f);
    views.SetGlobalParameter(4, 0.75f);
    EXPECT_FLOAT_EQ(stage->gains[0].target.load(), 0.25f);
    EXPECT_FLOAT_EQ(stage->gains[3].target.load(), 0.75f);

    // Until blocks run, the gains in use and the meters are where they started.
    EXPECT_FLOAT_EQ(views.OutputValue(1), float(stage->GetDefaultParameter(1)));
    EXPECT_FLOAT_EQ(views.OutputPeak(1), 0.0f);
    EXPECT_EQ(views.OutputTrace(1), nullptr); // no rack block has drawn the traces
    EXPECT_FLOAT_EQ(views.OutputValue(7), 0.0f);

    ModulationAssignment own;
    own.rate = 0.2f;
    own.amount = 0.9f;
    views.SetSlotValue(0, 2, own);
    float rate = 0.0f, amount = 0.0f;
    views.OwnModulation(2, rate, amount);
    EXPECT_FLOAT_EQ(rate, 0.2f);
    EXPECT_FLOAT_EQ(amount, 0.9f);
    views.OwnModulation(3, rate, amount); // untouched records hold the defaults
    EXPECT_FLOAT_EQ(rate, 0.5f);
    EXPECT_FLOAT_EQ(amount, 0.5f);
}
