/*
 * Checks TransposerModule, which shifts notes by an interval set on two knobs when its button
 * parameter is on, with a mode chosen from a selector list. The Transposer fixture builds the
 * module through a TransposerProcessor, sets both knobs to 0.5, and runs one NoteScript frame per
 * call. Consecutive Run calls are therefore consecutive blocks, and the module's per-note state
 * carries over. FollowModulator ties the button parameter to the fixture's modulator float, which
 * tests change between blocks to switch the shift or glide it. The last test repaints the panel
 * and checks that the selector list's text follows the chosen mode.
 */
#include "modules/midi/TransposerModule.h"

#include "MidiTestHelpers.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "platform/RandomSeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using miditest::NoteScript;
using miditest::ScriptNote;
using miditest::VoiceList;
using miditest::Voices;

struct Transposer
{
    Transposer()
        : processor(new TransposerProcessor(nullptr, 5))
        , module(static_cast<TransposerModule*>(processor->GetModule()))
    {
        Knobs(0.5f, 0.5f); // +6
    }

    void Knobs(float octave, float semitone)
    {
        // Writes slot 0 of each knob; GetShift follows it at once, as the interval test shows.
        module->controlValues[TransposerModule::kOctaveControl][0].store(octave);
        module->controlValues[TransposerModule::kSemitoneControl][0].store(semitone);
    }

    // The button's modulator reads `modulator` (a controller source with an
    // external value), so the test moves it block by block.
    void FollowModulator()
    {
        ModulationAssignment a;
        a.source = kModulationMidiController;
        a.external = &modulator;
        processor->SetModulation(TransposerModule::kButtonParameter, a);
    }

    const CadenzFrame& Run(const std::vector<ScriptNote>& notes)
    {
        // Each call takes the script's next frame, so a note repeated across calls continues as
        // the same note (its age rises).
        input = script.Next(notes);
        return *module->Process(block, input.get());
    }

    juce::ReferenceCountedObjectPtr<TransposerProcessor> processor;
    TransposerModule* module;
    NoteScript script;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
    // Read through the assignment's external pointer; at 0 the retrigger test's notes keep their
    // own pitch.
    float modulator = 0.0f;
};

TEST(Transposer, TheKnobsSetTheIntervalInOctavesAndSemitones)
{
    struct Case
    {
        float octave, semitone;
        int shift;
    };
    // 0.5/0.5 → +6, 0/0 → -36, 1/1 → +36 and 0.29/0.5 → -18.
    const Case cases[] = { { 0.5f, 0.5f, 6 }, { 0.0f, 0.0f, -36 }, { 1.0f, 1.0f, 36 }, { 0.29f, 0.5f, -18 } };
    for (const Case& c : cases)
    {
        Transposer t;
        t.Knobs(c.octave, c.semitone);
        EXPECT_EQ(t.module->GetShift(), c.shift) << c.octave << " " << c.semitone;
    }
}

TEST(Transposer, WithoutASourceNotesPassAtTheirOwnPitch)
{
    Transposer t;
    const CadenzFrame& out = t.Run({ { 1, 60, 80.0f, 60.3f } });
    EXPECT_EQ(Voices(out), (VoiceList { { 1, 60 } }));
    EXPECT_EQ(out.voices[0].age, 1);
    // The output pitch is the whole note 60, not the input's 60.3.
    EXPECT_EQ(out.voices[0].CurrentPitch(), 60.0f);
    EXPECT_FALSE(t.module->IsShifted());
}

// A note transposed at its start ends as that voice, whatever the knobs say
// by then; the interval never takes a note out of the MIDI range.
TEST(Transposer, ANoteEndsAsTheVoiceItStartedAsAndNeverLeavesTheMidiRange)
{
    Transposer t;
    ModulationAssignment on; // no source, inverted: always 1
    on.amount = -0.5f;
    t.processor->SetModulation(TransposerModule::kButtonParameter, on);
    t.Knobs(1.0f, 1.0f); // +36
    // +36 takes 60 to 96; 100 + 36 would pass the MIDI range, so that note gives no voice.
    EXPECT_EQ(Voices(t.Run({ { 1, 60 }, { 2, 100 } })), (VoiceList { { 1, 96 } }));
    EXPECT_TRUE(t.module->IsShifted());
    t.Knobs(0.0f, 0.0f); // -36
    // The new -36 reaches only new notes: 60 keeps its 96 voice, and 20 - 36 falls below 0, so
    // that note is dropped too.
    EXPECT_EQ(Voices(t.Run({ { 1, 60 }, { 2, 100 }, { 3, 20 } })), (VoiceList { { 1, 96 } }));
    // When input 60 ends, its 96 voice ends with it.
    EXPECT_EQ(t.Run({ { 2, 100 }, { 3, 20 } }).voiceCount, 0);
}

TEST(Transposer, RetriggerEndsTheNoteAndStartsItAgainAtTheOtherPitch)
{
    Transposer t;
    t.FollowModulator();
    t.Run({ { 1, 60 } });
    t.Run({ { 1, 60 } });
    // 0.7 turns the button on, and the held note restarts 6 higher.
    t.modulator = 0.7f;
    const CadenzFrame& up = t.Run({ { 1, 60 } });
    EXPECT_EQ(Voices(up), (VoiceList { { 1, 66 } }));
    EXPECT_EQ(up.voices[0].age, 1); // a new note
    EXPECT_TRUE(t.module->IsShifted());
    // In the next block it is no longer new.
    EXPECT_EQ(t.Run({ { 1, 60 } }).voices[0].age, 2);
    // 0.2 turns the button off, and the note restarts at 60.
    t.modulator = 0.2f;
    const CadenzFrame& down = t.Run({ { 1, 60 } });
    EXPECT_EQ(Voices(down, true), (VoiceList { { 1, 60 } }));
    EXPECT_EQ(t.Run({}).voiceCount, 0);
}

TEST(Transposer, GlideMovesThePitchWithTheModulator)
{
    Transposer t;
    t.FollowModulator();
    t.module->GetSelector().SelectItem(1);
    t.Run({ { 1, 60 } });
    t.modulator = 0.25f;
    const CadenzFrame& out = t.Run({ { 1, 60 } });
    EXPECT_EQ(Voices(out), (VoiceList { { 1, 60 } }));
    // Note 60 keeps its voice (age 2) and its pitch rises by 0.25 × 6 = 1.5.
    EXPECT_FLOAT_EQ(out.voices[0].CurrentPitch(), 61.5f); // note + shift / 4
    EXPECT_EQ(out.voices[0].age, 2);
    // The shown value is the modulator's 0.25.
    EXPECT_EQ(t.module->GetShownValue(), 0.25f);
}

TEST(Transposer, DontRetriggerKeepsThePitchANoteStartedWith)
{
    Transposer t;
    t.FollowModulator();
    // Item 2 is kDontRetrigger, as the mode-list test confirms.
    t.module->GetSelector().SelectItem(2);
    t.Run({ { 1, 60 } });
    t.modulator = 0.9f;
    const CadenzFrame& out = t.Run({ { 1, 60 } });
    EXPECT_EQ(Voices(out), (VoiceList { { 1, 60 } }));
    // The button is on, yet the note keeps the pitch it started with.
    EXPECT_EQ(out.voices[0].CurrentPitch(), 60.0f);
    EXPECT_TRUE(t.module->IsShifted());
}

// Several notes sounding together age their voices by one block per block,
// not by one per note.
TEST(Transposer, VoicesAgeOncePerBlockWhateverTheNumberOfNotes)
{
    // Items 0 and 2 cover both retrigger modes.
    for (int item : { 0, 2 })
    {
        Transposer t;
        t.module->GetSelector().SelectItem(item);
        const std::vector<ScriptNote> chord { { 1, 60 }, { 1, 64 }, { 1, 67 } };
        t.Run(chord);
        t.Run(chord);
        const CadenzFrame& out = t.Run(chord);
        ASSERT_EQ(out.voiceCount, 3);
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(out.voices[v].age, 3) << "mode " << item + 1 << " voice " << v;
        EXPECT_EQ(out.historyBlockMs, miditest::kBlockMs);
    }
}

// The mode list shows the chosen mode whenever the panel is painted.
TEST(Transposer, TheModeListShowsTheChosenMode)
{
    Transposer t;
    Sprite panel;
    panel.w = 100.0f;
    panel.h = 400.0f;
    Texture texture;
    // Repaints the panel and controls, then fetches the texture of the selector layer.
    const auto rows = [&] {
        t.processor->PaintPanel(&panel, &texture, nullptr);
        t.processor->PaintControls(&panel, &texture, nullptr);
        return t.processor->GetHostAPI().GetTexture(t.module->layerIds[TransposerModule::kSelectorControl]);
    };
    ASSERT_NE(rows(), nullptr);
    EXPECT_TRUE(rows()->brightness.ContainsText("Retrigger"));
    EXPECT_FALSE(rows()->brightness.ContainsText("Don't retrigger"));

    t.module->GetSelector().SelectItem(2);
    EXPECT_EQ(t.module->GetMode(), TransposerModule::kDontRetrigger);
    EXPECT_TRUE(rows()->brightness.ContainsText("Don't retrigger"));
    // Together these show that "Don't retrigger" does not count as containing "Retrigger", so the
    // checks tell the two rows apart.
    EXPECT_FALSE(rows()->brightness.ContainsText("Retrigger"));

    // Between repaints the list follows a new choice too.
    t.module->GetSelector().SelectItem(0);
    // Only PaintControls runs here, without PaintPanel, yet the list shows the new choice.
    t.processor->PaintControls(&panel, &texture, nullptr);
    EXPECT_TRUE(t.processor->GetHostAPI()
                    .GetTexture(t.module->layerIds[TransposerModule::kSelectorControl])
                    ->brightness.ContainsText("Retrigger"));
}
} // namespace
