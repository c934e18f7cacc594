#include "modules/midi/SustainModule.h"

#include "MidiTestHelpers.h"
#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "modules/host/SecretModuleAPI.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using miditest::NoteScript;
using miditest::ScriptNote;
using miditest::VoiceList;
using miditest::Voices;

juce::MidiMessage Pedal(int value)
{
    return juce::MidiMessage::controllerEvent(1, 64, value);
}

struct Sustain
{
    Sustain()
        : processor(new SustainProcessor(nullptr, 4)), module(static_cast<SustainModule*>(processor->GetModule()))
    {
    }

    const CadenzFrame& Run(const std::vector<ScriptNote>& notes, std::vector<juce::MidiMessage> events = {})
    {
        input = script.Next(notes);
        for (const auto& e : events)
            input->AddEvent(e);
        return *module->Process(block, input.get());
    }

    juce::ReferenceCountedObjectPtr<SustainProcessor> processor;
    SustainModule* module;
    NoteScript script;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
};

TEST(Sustain, HoldsEndedNotesWhileThePedalIsDownAndEndsThemWhenItLifts)
{
    Sustain s;
    s.Run({}, { Pedal(100) });
    EXPECT_TRUE(s.module->IsPedalDown());
    s.Run({ { 1, 60, 70.0f, 60.2f }, { 1, 64, 60.0f }, { 1, 67, 50.0f } });
    s.Run({ { 1, 60, 70.0f, 60.2f }, { 1, 67, 50.0f } }); // 64 ends first
    EXPECT_EQ(s.module->GetHeldCount(), 1);
    const CadenzFrame& held = s.Run({});
    EXPECT_EQ(s.module->GetHeldCount(), 3);
    ASSERT_EQ(Voices(held), (VoiceList { { 1, 60 }, { 1, 64 }, { 1, 67 } }));
    // Each keeps its last pitch (whole notes while several sound) and level.
    EXPECT_EQ(held.voices[0].CurrentPitch(), 60.0f);
    EXPECT_EQ(held.voices[0].CurrentLevel(), 70.0f);
    EXPECT_EQ(held.voices[2].CurrentLevel(), 50.0f);
    EXPECT_EQ(held.voices[0].age, 3);

    // Lifting the pedal ends them all in one block; the pedal is never passed on.
    const CadenzFrame& lifted = s.Run({}, { Pedal(0), juce::MidiMessage::controllerEvent(1, 1, 3) });
    EXPECT_EQ(lifted.voiceCount, 0);
    EXPECT_EQ(s.module->GetHeldCount(), 0);
    EXPECT_EQ(miditest::Controllers(lifted), std::vector<int> { 1 });
}

TEST(Sustain, ANoteStruckAgainWhileHeldStartsAnewAndIsNoLongerHeld)
{
    Sustain s;
    s.Run({}, { Pedal(127) });
    s.Run({ { 1, 60 }, { 1, 62 } });
    s.Run({});
    EXPECT_EQ(s.module->GetHeldCount(), 2);
    const CadenzFrame& again = s.Run({ { 1, 60, 90.0f } });
    EXPECT_EQ(Voices(again, true), (VoiceList { { 1, 60 } })); // a new note, replacing the held one
    EXPECT_EQ(s.module->GetHeldCount(), 1);
    // The pedal's lift ends only the note still held.
    EXPECT_EQ(Voices(s.Run({ { 1, 60, 90.0f } }, { Pedal(0) })), (VoiceList { { 1, 60 } }));

    // Held again when it ends again under the pedal.
    s.Run({ { 1, 60, 90.0f } }, { Pedal(127), Pedal(127) }); // the second press changes nothing
    s.Run({});
    EXPECT_EQ(s.module->GetHeldCount(), 1);
}

TEST(Sustain, RoundsPitchesOnlyWhileSeveralNotesSound)
{
    Sustain s;
    EXPECT_EQ(s.Run({ { 1, 60, 80.0f, 60.25f } }).voices[0].CurrentPitch(), 60.25f); // a bend passes
    const CadenzFrame& two = s.Run({ { 1, 60, 80.0f, 60.5f }, { 1, 64, 80.0f, 63.7f } });
    EXPECT_EQ(two.voices[0].CurrentPitch(), 61.0f);
    EXPECT_EQ(two.voices[1].CurrentPitch(), 64.0f);
}

// The panel's button lifts the pedal as the controller does: the held notes
// end at the next block.
TEST(Sustain, ThePanelButtonLiftsThePedalAndEndsTheHeldNotes)
{
    Sustain s;
    Sprite panel;
    panel.w = 100.0f;
    panel.h = 400.0f;
    Texture texture;
    MouseState click;
    click.x = 50;
    click.y = 350; // inside the button (25, 320, 50, 80)
    click.clicked = 1;

    s.processor->PaintPanel(&panel, &texture, nullptr);
    s.processor->PaintControls(&panel, &texture, &click);
    EXPECT_TRUE(s.module->IsPedalDown());
    s.Run({ { 1, 60 } });
    s.Run({});
    EXPECT_EQ(s.Run({}).voiceCount, 1);

    click.clicked = 1;
    s.processor->PaintControls(&panel, &texture, &click);
    EXPECT_FALSE(s.module->IsPedalDown());
    EXPECT_EQ(s.Run({}).voiceCount, 0);
    EXPECT_EQ(s.module->GetHeldCount(), 0);
    // A controller lift now finds the pedal up and changes nothing.
    EXPECT_EQ(s.Run({}, { Pedal(0) }).voiceCount, 0);
}

TEST(Sustain, TheModeListShowsItsOneWorkingMode)
{
    Sustain s;
    SustainModule::Selector& list = s.module->GetSelector();
    list.SelectItem(2);
    EXPECT_EQ(s.module->GetMode(), 1);
    EXPECT_EQ(list.GetItemValue(1), 0.02);
    EXPECT_EQ(list.GetItemName(3), nullptr);

    Sprite panel;
    panel.w = 100.0f;
    panel.h = 400.0f;
    Texture texture;
    s.processor->PaintPanel(&panel, &texture, nullptr);
    auto& host = s.processor->GetHostAPI();
    const Texture* rows = host.GetTexture(s.module->GetSelectorLayer());
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->brightness.ContainsText("Piano-type sustain"));
    EXPECT_TRUE(rows->brightness.ContainsText("Hold synth, switch to guitar"));
    EXPECT_FALSE(rows->brightness.ContainsText("Forward CC64 to synth")); // two rows below the chosen one
}

// However many notes end under the pedal, the held list stays within the
// 32 notes the machine sounds, and nothing is allocated.
TEST(Sustain, TheHeldListHasAFixedRoomAndProcessAllocatesNothing)
{
    Sustain s;
    std::vector<std::unique_ptr<CadenzFrame>> inputs;
    inputs.push_back(s.script.Next({}));
    inputs[0]->AddEvent(Pedal(127));
    for (int i = 0; i < 300; ++i)
    {
        const int channel = 1 + i % 16;
        const int note = i % 128;
        inputs.push_back(s.script.Next({ { channel, note }, { channel, (note + 5) % 128 } }));
    }
    inputs.push_back(s.script.Next({}));
    inputs.back()->AddEvent(Pedal(0));

    testsupport::AllocationCounter counter;
    int most = 0;
    for (auto& in : inputs)
    {
        s.module->Process(s.block, in.get());
        most = std::max(most, s.module->GetHeldCount());
        EXPECT_LE(s.module->GetOutputFrame().voiceCount, 32);
    }
    EXPECT_EQ(counter.Stop(), 0u);
    EXPECT_LE(most, SustainModule::kHeldCapacity);
    EXPECT_GT(most, 20);
    EXPECT_EQ(s.module->GetOutputFrame().voiceCount, 0);
}
} // namespace
