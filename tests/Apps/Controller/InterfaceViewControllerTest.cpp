#include "Apps/Controller/InterfaceViewController.h"
#include "Apps/Selectors/PluginSelectorView.h"
#include "app/PluginRecords.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/GravAmpWiring.h"
#include "modules/dsp/GravExpressor.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/midi/TransposerModule.h"
#include "tests/Apps/ViewFakes.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// MIDI controllers as modulators, end to end: control changes from a MIDI
// input reach the controller through the engine's blocks and the tick,
// learning hands the controller to the player's modulator of the learned
// number, and a module parameter given that modulator's "MIDI CC" cell, as
// the modules view stores it, follows the controller: the Transposer moves a
// held note up and back as the controller crosses the middle, and the
// player's modulator curve shows the controller's value.
TEST(InterfaceViewControllerTest, MidiControllersModulateAModuleThroughTheViewsCell)
{
    apptest::ScopedUserHome home;
    Tw2AudioProcessor processor(0);
    TonewireInterface& controller = processor.GetController();
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    ASSERT_EQ(controller.LoadPluginIntoSlot(5, 2, "Transposer", {}), "");
    const VSTHostProcessor::Ptr slot = controller.GetPlayer()->slots[5].GetProcessor();
    auto* host = dynamic_cast<ModuleHostProcessor*>(slot.get());
    ASSERT_NE(host, nullptr);
    auto* transposer = dynamic_cast<TransposerModule*>(host->GetModule());
    ASSERT_NE(transposer, nullptr);
    ASSERT_EQ(transposer->GetShift(), 6);
    InterfaceViewController views(controller);

    processor.prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    // One block, then the tick that hands the block's MIDI to the controller.
    const auto run = [&] {
        block.clear();
        midi.clear();
        processor.processBlock(block, midi);
        controller.timerCallback();
    };
    // The same with a message on the MIDI input.
    const auto play = [&](const juce::MidiMessage& message) {
        controller.GetAudioSystem()->GetMidiInputCallback().handleIncomingMidiMessage(nullptr, message);
        run();
    };
    const auto outputNotes = [&] {
        std::vector<int> notes;
        const CadenzFrame& out = transposer->GetOutputFrame();
        for (int i = 0; i < out.voiceCount; ++i)
            notes.push_back(out.voices[i].note);
        return notes;
    };

    views.SetMidiLearnTarget(13);
    play(juce::MidiMessage::controllerEvent(1, 21, 0));
    ASSERT_EQ(views.Modulator(13).source, kModulationMidiController);
    ASSERT_EQ(views.Modulator(13).controller, 21);

    ModulationAssignment record = views.GetSlotValue(5, TransposerModule::kButtonParameter);
    record.source = kModulationMidiController;
    record.controller = views.Modulator(13).controller;
    record.external = views.MidiCcValue(record.controller);
    ASSERT_NE(record.external, nullptr);
    views.SetSlotValue(5, TransposerModule::kButtonParameter, record);

    play(juce::MidiMessage::noteOn(1, 60, juce::uint8 { 100 }));
    run();
    EXPECT_EQ(outputNotes(), std::vector<int> { 60 });

    // Controller 2 in the same block: the player's modulator 14 follows it
    // by its controller number, 15 (controller 3) stays at rest.
    controller.GetAudioSystem()->GetMidiInputCallback().handleIncomingMidiMessage(
        nullptr, juce::MidiMessage::controllerEvent(1, 2, 127));
    play(juce::MidiMessage::controllerEvent(1, 21, 127));
    for (int i = 0; i < 4; ++i)
        run();
    EXPECT_EQ(outputNotes(), std::vector<int> { 66 });
    constexpr int newest = CadenzPlayer::kCurveLength - 1;
    EXPECT_EQ(views.ModulatorCurve(13, newest), 1.0f);
    EXPECT_EQ(views.ModulatorCurve(14, newest), 1.0f);
    EXPECT_EQ(views.ModulatorCurve(15, newest), 0.0f);

    play(juce::MidiMessage::controllerEvent(1, 21, 20));
    run();
    EXPECT_EQ(outputNotes(), std::vector<int> { 60 });
    processor.releaseResources();
}

// A slot selector highlights the entry that is in its slot by the name the
// catalogue shows it under: the default "Dynamics" in slot 3, and a Debian
// LV2 plug-in listed from a scan record and loaded by its name "Simple
// amplifier (LV2)", which its own name ("Simple amplifier") lacks.
TEST(InterfaceViewControllerTest, SlotSelectorsHighlightTheEntryInTheSlot)
{
    if (!juce::File("/usr/lib/lv2/amp-swh.lv2").isDirectory())
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/setup.sh --tests installs it)";
    apptest::ScopedUserHome home;
    juce::File records;
    {
        TonewireInterface first(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                juce::AudioProcessor::wrapperType_LV2, 0, "");
        records = first.GetPluginRecordsFolder();
    }
    juce::PluginDescription amp;
    amp.name = "Simple amplifier";
    amp.pluginFormatName = "LV2";
    amp.category = "Effect";
    amp.fileOrIdentifier = "http://plugin.org.uk/swh-plugins/amp";
    amp.numInputChannels = amp.numOutputChannels = 1;
    ASSERT_TRUE(records.createDirectory().wasOk());
    ASSERT_TRUE(records.getChildFile(MakeRecordKey("LV2:" + amp.fileOrIdentifier, amp.name) + ".txt")
                    .replaceWithText(MakePluginRecordText(amp)));

    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    controller.GetEngine()->PrepareToPlay(48000, 256); // a plug-in is made for the engine's rate
    ASSERT_EQ(controller.LoadPluginIntoSlot(25, 1, "Simple amplifier (LV2)", {}), "");
    InterfaceViewController views(controller);
    viewtests::FakeShell shell;
    for (const auto& [slot, name] : { std::pair { 3, "Dynamics" }, std::pair { 25, "Simple amplifier (LV2)" } })
    {
        std::unique_ptr<PluginSelectorView> selector(MakeSlotSelector(&shell, &views, slot));
        EXPECT_EQ(selector->CurrentEntry(), name);
        DrawList highlighted;
        highlighted.SetColour(0xFFAAAAAAu);
        highlighted.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        highlighted.SetColour(0xFF333333u);
        highlighted.Text(name, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        int shown = 0;
        for (int column = 0; column < 2; ++column)
            for (int row = 0; row < selector->ItemCount(column); ++row)
            {
                if (selector->Entries(column)[size_t(row)].displayName != name)
                    continue;
                Texture t;
                ASSERT_TRUE(selector->DrawItem(&t, row, column));
                EXPECT_TRUE(t.brightness.Used() == highlighted.Used()
                            && std::memcmp(t.brightness.Data(), highlighted.Data(), size_t(highlighted.Used())) == 0)
                    << name;
                ++shown;
            }
        EXPECT_EQ(shown, 1) << name;
    }
}

// The Grav Expressor's harmonic faders follow the panel controls' rules in a
// slot of the controller: holding one for 30 frames without moving gives it
// a modulation source and makes it the controller's parameter under edit;
// its knobs change their parameter by dragging and report nothing.
TEST(InterfaceViewControllerTest, AHeldGravExpressorFaderBecomesTheParameterUnderEdit)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    ASSERT_EQ(controller.LoadPluginIntoSlot(13, 1, "Grav Expressor", {}), "");
    VSTHostProcessor::Ptr expressor = controller.GetPlayer()->slots[13].GetProcessor();
    auto* effect = dynamic_cast<GravExpressorProcessor*>(expressor.get());
    ASSERT_NE(effect, nullptr);
    InterfaceViewController views(controller);
    views.SelectParameter(-1, -1);

    // A 600 x 100 panel: the "Attack" knob is the square in x 0..120,
    // y 40..65 of its left 40 %; the first harmonic's fader fills x 240..277.5,
    // y 20..90.
    Sprite panel;
    panel.w = 600.0f;
    panel.h = 100.0f;
    auto frame = [&](int x, int y, bool down, bool pressed, int dragY = 0) {
        MouseState m;
        m.x = x;
        m.y = y;
        m.down = down ? 1 : 0;
        m.pressed = pressed ? 1 : 0;
        m.dragging = dragY != 0 ? 1 : 0;
        m.dragY = dragY;
        expressor->PaintControls(&panel, nullptr, &m);
    };
    expressor->PaintPanel(&panel, nullptr, nullptr);

    const double attack = effect->GetEffect().GetParameterValue(1);
    frame(60, 52, true, true);
    frame(60, 52, true, false, -12);
    EXPECT_NEAR(effect->GetEffect().GetParameterValue(1), attack + 0.2, 1e-6);
    int slot = 0, index = 0;
    views.GetSelectedParameter(slot, index);
    EXPECT_EQ(slot, -1);
    frame(60, 52, false, false);

    EXPECT_EQ(expressor->GetModulation(5).source, 0);
    for (int held = 1; held <= 29; ++held)
        frame(258, 50, true, held == 1);
    views.GetSelectedParameter(slot, index);
    EXPECT_EQ(slot, -1); // not yet
    frame(258, 50, true, false);
    views.GetSelectedParameter(slot, index);
    EXPECT_EQ(slot, 13);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(expressor->GetModulation(5).source, 5);
}
