#include "modules/midi/BasslineMidiProcessor.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "modules/host/ScriptedEffect.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using miditest::NoteScript;
using miditest::ScriptNote;
using miditest::VoiceList;
using miditest::Voices;

struct Bassline
{
    explicit Bassline(int instrument = ScriptedEffect::kGuitarInstrument) : machine(instrument) {}

    const CadenzFrame& Run(const std::vector<ScriptNote>& notes, std::vector<juce::MidiMessage> events = {})
    {
        input = script.Next(notes);
        for (const auto& e : events)
            input->AddEvent(e);
        return *machine.Process(block, input.get());
    }

    // Auto bass and only bass off: the pedal decides.
    void PedalMode()
    {
        machine.SetParameter(BasslineMidiProcessor::kAutoBass, 0.0);
        machine.SetParameter(BasslineMidiProcessor::kOnlyBass, 0.0);
    }

    BasslineMidiProcessor machine;
    NoteScript script;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
};

juce::MidiMessage Pedal(int value)
{
    return juce::MidiMessage::controllerEvent(1, 64, value);
}

TEST(Bassline, PlaysTheLowestNewNoteOnItsChannelAndWithholdsTheOthers)
{
    Bassline b;
    const CadenzFrame& out = b.Run({ { 1, 55, 80.0f }, { 3, 40, 80.0f } });
    EXPECT_EQ(Voices(out), (VoiceList { { 1, 40 } })); // G3 does not pass: auto and only bass
    EXPECT_EQ(out.voices[0].age, 1);
    EXPECT_EQ(out.voices[0].CurrentLevel(), 80.0f);
    EXPECT_EQ(out.styleLow, 38);
    EXPECT_EQ(out.styleHigh, 48);
    EXPECT_EQ(out.flags & 16u, 16u);
    EXPECT_EQ(b.machine.GetBassNote(), 40);
    EXPECT_EQ(b.machine.GetBassChannel(), 3);

    EXPECT_EQ(Bassline(ScriptedEffect::kBassInstrument).machine.GetLowestNote(), 28);
    EXPECT_DOUBLE_EQ(Bassline(ScriptedEffect::kBassInstrument).machine.GetParameter(0),
                     static_cast<double>(38.0f * (1.0f / 127.0f)));
}

TEST(Bassline, ShiftsByOctavesAndHoldsTheBassUntilTheNextCandidate)
{
    Bassline b;
    b.machine.SetParameter(BasslineMidiProcessor::kOctave, 0.2); // -2 octaves
    EXPECT_EQ(Voices(b.Run({ { 1, 40 } })), (VoiceList { { 1, 16 } }));
    // The guitar note ends: the bass note sounds on, at its own pitch.
    for (int i = 0; i < 3; ++i)
    {
        const CadenzFrame& out = b.Run({});
        ASSERT_EQ(Voices(out), (VoiceList { { 1, 16 } })) << i;
        EXPECT_EQ(out.voices[0].CurrentPitch(), 16.0f);
        EXPECT_EQ(out.voices[0].age, 2 + i);
    }
    // The next candidate replaces it.
    EXPECT_EQ(Voices(b.Run({ { 1, 43 } })), (VoiceList { { 1, 19 } }));
    // One whose bass note would lie below MIDI note 0 ends it and plays nothing.
    EXPECT_EQ(b.Run({ { 1, 20 } }).voiceCount, 0);
}

TEST(Bassline, CandidatesBelowTheThresholdOrAboveTheHighestPitchAreIgnored)
{
    struct Case
    {
        float level;
        int note;
        double threshold; // parameter value
        bool bass;
    };
    const Case cases[] = {
        { 39.9f, 40, 40.0 / 127.0, false }, { 40.0f, 40, 40.0 / 127.0, true }, { 80.0f, 49, 40.0 / 127.0, false },
        { 80.0f, 48, 40.0 / 127.0, true },  { 0.2f, 40, 1.0 / 127.0, true }, // a level below 1 counts as 1
        { 0.2f, 40, 2.0 / 127.0, false },
    };
    for (const Case& c : cases)
    {
        Bassline b;
        b.machine.SetParameter(BasslineMidiProcessor::kVelocityThreshold, c.threshold);
        const CadenzFrame& out = b.Run({ { 1, c.note, c.level } });
        EXPECT_EQ(out.voiceCount, c.bass ? 1 : 0) << c.level << " " << c.note;
    }
}

TEST(Bassline, WithoutAutoBassThePedalStartsAndReleasesTheBassAndIsNeverPassedOn)
{
    Bassline b;
    b.PedalMode();
    // Meanwhile new notes pass through.
    const CadenzFrame& first = b.Run({ { 1, 45 }, { 1, 57 } }, { juce::MidiMessage::controllerEvent(1, 1, 5) });
    EXPECT_EQ(Voices(first), (VoiceList { { 1, 45 }, { 1, 57 } }));
    EXPECT_EQ(miditest::Controllers(first), std::vector<int> { 1 });

    // Pedal down: the lowest sounding note becomes the bass; the pedal's
    // message stays behind, the others pass.
    const CadenzFrame& pressed
        = b.Run({ { 1, 45 }, { 1, 57 } }, { Pedal(64), juce::MidiMessage::controllerEvent(1, 7, 90) });
    EXPECT_TRUE(b.machine.IsPedalDown());
    EXPECT_EQ(b.machine.GetBassNote(), 45);
    EXPECT_EQ(miditest::Controllers(pressed), std::vector<int> { 7 });

    // Its guitar note ends, the bass sounds on; the other note ends.
    EXPECT_EQ(Voices(b.Run({})), (VoiceList { { 1, 45 } }));
    // 63 releases it.
    const CadenzFrame& released = b.Run({}, { Pedal(63) });
    EXPECT_EQ(released.voiceCount, 0);
    EXPECT_EQ(released.eventCount, 0);
    EXPECT_EQ(b.machine.GetBassNote(), 0);
}

// The pedal can make a bass of a note that sounds at its own pitch while the
// octave shift is on; the pedal's release must end that note, not one an
// octave below it.
TEST(Bassline, APedalBassPlayedAtItsOwnPitchEndsWithThePedal)
{
    Bassline b;
    b.PedalMode();
    b.machine.SetParameter(BasslineMidiProcessor::kOctave, 0.5); // -1
    b.Run({ { 1, 35 } });                                         // passes through as (1, 35)
    b.Run({ { 1, 35 } }, { Pedal(127) });
    EXPECT_EQ(b.machine.GetBassNote(), 35);
    EXPECT_EQ(Voices(b.Run({})), (VoiceList { { 1, 35 } })); // held as the bass
    EXPECT_EQ(b.Run({}, { Pedal(0) }).voiceCount, 0);
}

// A note that passed through before it became the bass source on another
// channel ends with its guitar note; only the bass voice sounds on.
TEST(Bassline, OnlyTheBassVoiceOutlivesItsSource)
{
    Bassline b;
    b.PedalMode();
    b.machine.SetParameter(BasslineMidiProcessor::kBassMidiChannel, 2.0 / 16.0);
    b.Run({ { 1, 45 } });                  // passes through
    b.Run({ { 1, 45 } }, { Pedal(100) });  // pedal down, no bass on channel 2 yet
    EXPECT_EQ(Voices(b.Run({ { 1, 45 } })), (VoiceList { { 1, 45 }, { 2, 45 } }));
    EXPECT_EQ(Voices(b.Run({})), (VoiceList { { 2, 45 } }));
    EXPECT_EQ(b.Run({}, { Pedal(0) }).voiceCount, 0);
}

TEST(Bassline, AnyParameterChangeEmptiesTheVoicesAndTheStateRoundTrips)
{
    Bassline b;
    b.Run({ { 1, 40 } });
    const double pedalController = b.machine.GetParameter(BasslineMidiProcessor::kPedalMidiCC);
    b.machine.SetParameter(BasslineMidiProcessor::kPedalMidiCC, pedalController); // the same value
    EXPECT_EQ(b.Run({ { 1, 40 } }).voiceCount, 0);
    b.machine.SetParameter(99, 0.3);
    b.Run({});
    EXPECT_EQ(Voices(b.Run({ { 1, 41 } })), (VoiceList { { 1, 41 } }));

    b.machine.SetParameter(BasslineMidiProcessor::kOctave, 0.6);
    b.machine.SetParameter(BasslineMidiProcessor::kBassMidiChannel, 0.5);
    b.machine.SetParameter(BasslineMidiProcessor::kHighestBassPitch, 5.0); // held to the range
    juce::MemoryBlock state;
    b.machine.GetState(state);
    ASSERT_EQ(state.getSize(), 28u);
    BasslineMidiProcessor other(ScriptedEffect::kGuitarInstrument);
    other.SetState(state.getData(), static_cast<int>(state.getSize()));
    for (int i = 0; i < BasslineMidiProcessor::kParameterCount; ++i)
        EXPECT_EQ(other.GetParameter(i), b.machine.GetParameter(i)) << other.GetParameterName(i);
    EXPECT_EQ(other.GetParameter(BasslineMidiProcessor::kOctave), 0.5);
    EXPECT_NEAR(other.GetParameter(BasslineMidiProcessor::kHighestBassPitch), 1.0, 1e-6);
}
} // namespace
