/*
 * Drives two MIDI processors with NoteScript frames. ChordWheelProcessor holds a root on the
 * circle of fifths and a mode as parameters, and saves them in eight bytes. It passes a frame's
 * flags, envelope and events on but no voices. PolyTuneProcessor's Process returns null, and
 * GetOutputFrame reports each sounding note's pitch, level and age, keeping at most 32 notes.
 */
#include "modules/midi/ChordWheelProcessor.h"
#include "modules/midi/PolyTuneProcessor.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using miditest::NoteScript;
using miditest::ScriptNote;
using miditest::VoiceList;
using miditest::Voices;

TEST(ChordWheel, HoldsARootOnTheCircleOfFifthsAndAMode)
{
    ChordWheelProcessor wheel;
    // 0.5 picks index 6 of the twelve roots, which run in circle-of-fifths order, so its name is
    // F#.
    wheel.SetParameter(ChordWheelProcessor::kRoot, 0.5);
    wheel.SetParameter(ChordWheelProcessor::kMode, 0.5);
    EXPECT_EQ(wheel.GetRoot(), 6);
    EXPECT_EQ(wheel.GetKeyMode(), 1); // minor
    juce::StringArray roots;
    ASSERT_EQ(wheel.GetParameterValueNames(ChordWheelProcessor::kRoot, roots), 12);
    EXPECT_EQ(roots[wheel.GetRoot()], "F#");
    EXPECT_EQ(roots.joinIntoString(" "), "C G D A E B F# C# G# D# A# F");

    // 1.0 picks the last index, 11 (F), and reads back as exactly 1.0. A wheel built from the
    // saved eight bytes gets the same root and mode.
    wheel.SetParameter(ChordWheelProcessor::kRoot, 1.0);
    EXPECT_EQ(wheel.GetParameter(ChordWheelProcessor::kRoot), 1.0);

    juce::MemoryBlock state;
    wheel.GetState(state);
    ASSERT_EQ(state.getSize(), 8u);
    ChordWheelProcessor other;
    other.SetState(state.getData(), 8);
    EXPECT_EQ(other.GetRoot(), 11);
    EXPECT_EQ(other.GetKeyMode(), 1);
}

TEST(ChordWheel, PassesTheEventsButNoVoices)
{
    ChordWheelProcessor wheel;
    AudioBlock block;
    NoteScript script;
    auto in = script.Next({ { 1, 60 }, { 1, 64 } });
    // Non-default flags and envelope, so the output shows both are carried over unchanged.
    in->flags = 1;
    in->inputEnvelope = 0.25f;
    in->AddEvent(juce::MidiMessage::controllerEvent(1, 1, 9));
    const CadenzFrame* out = wheel.Process(block, in.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->voiceCount, 0);
    EXPECT_EQ(out->flags, 1u);
    EXPECT_EQ(out->inputEnvelope, 0.25f);
    EXPECT_EQ(miditest::Controllers(*out), std::vector<int> { 1 });
}

struct Tuner
{
    // The tuner's own notes after a block of `notes`; Process itself returns null.
    const CadenzFrame& Run(const std::vector<ScriptNote>& notes)
    {
        input = script.Next(notes);
        EXPECT_EQ(machine.Process(block, input.get()), nullptr);
        return machine.GetOutputFrame();
    }

    PolyTuneProcessor machine;
    NoteScript script;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
};

TEST(PolyTuner, FollowsThePitchAndLevelOfEveryNoteWithoutChangingTheChain)
{
    Tuner t;
    // The fourth value is the played pitch, which the tuner reports as the voice's current pitch
    // separately from its note number.
    const CadenzFrame& first = t.Run({ { 1, 40, 70.0f, 39.8f }, { 2, 45, 60.0f } });
    EXPECT_EQ(Voices(first), (VoiceList { { 1, 40 }, { 2, 45 } }));
    EXPECT_EQ(first.voices[0].age, 1);
    EXPECT_EQ(first.voices[0].CurrentPitch(), 39.8f);
    EXPECT_EQ(first.voices[0].CurrentLevel(), 70.0f);

    // The same notes one block later: age rises to 2, and pitch and level take the new block's
    // values.
    const CadenzFrame& second = t.Run({ { 1, 40, 50.0f, 40.1f }, { 2, 45, 60.0f } });
    EXPECT_EQ(second.voices[0].age, 2);
    EXPECT_EQ(second.voices[0].CurrentPitch(), 40.1f);
    EXPECT_EQ(second.voices[0].CurrentLevel(), 50.0f);

    // Note 40 ends, note 45 moves to channel 3: a new note there.
    const CadenzFrame& third = t.Run({ { 3, 45, 60.0f, 45.2f } });
    EXPECT_EQ(Voices(third), (VoiceList { { 3, 45 } }));
    EXPECT_EQ(third.voices[0].CurrentPitch(), 45.2f);
}

TEST(PolyTuner, KeepsAtMost32NotesAndIgnoresARepeatedStart)
{
    Tuner t;
    std::vector<ScriptNote> notes;
    // 33 notes, 40 to 72, spread over channels 1 to 16: one more than the limit.
    for (int n = 0; n < 33; ++n)
        notes.push_back({ 1 + n % 16, 40 + n });
    EXPECT_EQ(t.Run(notes).voiceCount, 32);
    // One ends: the 33rd, struck again, gets its place.
    notes.erase(notes.begin());
    // With note 40 gone, 72, which found no place before, is struck again and takes the last slot.
    notes.back().restart = true;
    const CadenzFrame& out = t.Run(notes);
    EXPECT_EQ(out.voiceCount, 32);
    EXPECT_EQ(out.voices[31].note, 72);

    // A second start of a held note is ignored.
    PolyTuneProcessor tuner;
    AudioBlock block;
    // Two starts of note 50 on channel 1 in one frame give a single voice.
    auto in = miditest::MakeFrame();
    miditest::AddVoice(*in, 1, 50, 40.0f);
    miditest::AddVoice(*in, 1, 50, 90.0f);
    tuner.Process(block, in.get());
    EXPECT_EQ(Voices(tuner.GetOutputFrame()), (VoiceList { { 1, 50 } }));
}
} // namespace
