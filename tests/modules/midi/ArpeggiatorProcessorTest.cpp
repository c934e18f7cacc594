#include "modules/midi/ArpeggiatorProcessor.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace
{
using miditest::NoteScript;
using miditest::ScriptNote;
using miditest::VoiceList;
using miditest::Voices;

struct Arpeggiator
{
    const CadenzFrame& Run(const std::vector<ScriptNote>& notes, float blockMs = miditest::kBlockMs)
    {
        input = script.Next(notes, blockMs);
        return *machine.Process(block, input.get());
    }

    // Runs `blocks` blocks of the same notes; returns the blocks in which
    // tones started, with the tones.
    std::map<int, std::vector<int>> Starts(const std::vector<ScriptNote>& notes, int blocks)
    {
        std::map<int, std::vector<int>> starts;
        for (int b = 0; b < blocks; ++b)
            for (const auto& [channel, note] : Voices(Run(notes), true))
            {
                EXPECT_EQ(channel, 1);
                starts[b].push_back(note);
            }
        return starts;
    }

    ArpeggiatorProcessor machine;
    NoteScript script;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
};

using Starts = std::map<int, std::vector<int>>;

// 48 kHz, 256 samples: a cycle of 94 blocks with steps at 0, 23, 47 and 70.
// E4 in C Ionian is degree 2, a minor triad: 88, 91, 95, 100.
TEST(Arpeggiator, StepsThroughTheTriadOfTheNotesDegreeOnSixteenths)
{
    Arpeggiator a;
    a.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    EXPECT_EQ(a.Starts({ { 1, 64 } }, 95),
              (Starts { { 0, { 88 } }, { 23, { 91 } }, { 47, { 95 } }, { 70, { 100 } }, { 94, { 88 } } }));
    // Each tone sounds until it starts again: all four sound now.
    EXPECT_EQ(Voices(a.Run({ { 1, 64 } })), (VoiceList { { 1, 91 }, { 1, 95 }, { 1, 100 }, { 1, 88 } }));
    // The note's end ends its tones.
    EXPECT_EQ(a.Run({}).voiceCount, 0);
    EXPECT_EQ(a.Run({}).flags & 16u, 16u);
}

TEST(Arpeggiator, TheMachinesClockCyclesEveryBlockAndSynchronisedNotesJoinIt)
{
    Arpeggiator a;
    for (int b = 0; b < 30; ++b)
        a.Run({});
    EXPECT_EQ(a.machine.GetStepClock(), 30);
    // A note struck at block 30 of the cycle (160 ms in) waits for the step
    // at 47 and goes round with the clock.
    EXPECT_EQ(a.Starts({ { 1, 64 } }, 70), (Starts { { 17, { 95 } }, { 40, { 100 } }, { 64, { 88 } } }));

    // A note struck within the first 50 ms of a cycle starts at once.
    Arpeggiator early;
    for (int b = 0; b < 5; ++b)
        early.Run({});
    EXPECT_EQ(early.Starts({ { 1, 64 } }, 19), (Starts { { 0, { 88 } }, { 18, { 91 } } }));
}

TEST(Arpeggiator, WithoutRepeatEachStepPlaysOnce)
{
    Arpeggiator a;
    a.machine.SetParameter(ArpeggiatorProcessor::kRepeat, 0.0);
    a.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    EXPECT_EQ(a.Starts({ { 1, 60 } }, 200), (Starts { { 0, { 84 } }, { 23, { 88 } }, { 47, { 91 } }, { 70, { 96 } } }));
    EXPECT_EQ(a.Run({ { 1, 60 } }).voiceCount, 4); // the tones sustain while the note does
}

TEST(Arpeggiator, NotesOutsideTheKeyPlayNothingAndEventsPass)
{
    Arpeggiator a;
    auto in = a.script.Next({ { 1, 61 } });
    in->AddEvent(juce::MidiMessage::controllerEvent(2, 11, 40));
    const CadenzFrame& out = *a.machine.Process(a.block, in.get());
    EXPECT_EQ(out.voiceCount, 0);
    EXPECT_EQ(miditest::Controllers(out), std::vector<int> { 11 });
}

// Each degree's triad is built from the mode's own steps: the church modes
// give the rotations of the major scale's qualities; melodic and harmonic
// minor give their own, augmented third degree included.
TEST(Arpeggiator, TriadQualitiesFollowEachModesOwnSteps)
{
    using Q = ArpeggiatorProcessor::Scale;
    const Q ionian { 0, 1, 1, 0, 0, 1, 2 };
    for (int mode = 0; mode < 7; ++mode)
    {
        Q rotated {};
        for (int d = 0; d < 7; ++d)
            rotated[static_cast<std::size_t>(d)] = ionian[static_cast<std::size_t>((mode + d) % 7)];
        EXPECT_EQ(ArpeggiatorProcessor::BuildScale(mode), rotated) << mode;
    }
    EXPECT_EQ(ArpeggiatorProcessor::BuildScale(7), (Q { 1, 1, 3, 0, 0, 2, 2 }));
    EXPECT_EQ(ArpeggiatorProcessor::BuildScale(8), (Q { 1, 2, 3, 1, 0, 0, 2 }));

    // G4 in C harmonic minor is the major fifth degree: 91, 95, 98, 103.
    Arpeggiator a;
    a.machine.SetParameter(ArpeggiatorProcessor::kMode, 1.0);
    a.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    EXPECT_EQ(a.Starts({ { 1, 67 } }, 71), (Starts { { 0, { 91 } }, { 23, { 95 } }, { 47, { 98 } }, { 70, { 103 } } }));
}

// B4 in C Ionian is the diminished seventh degree: minor third and
// diminished fifth, 95, 98, 101, 107; with six steps the second octave's
// third and fifth follow, 110 and 113.
TEST(Arpeggiator, TheDiminishedDegreeStepsThroughItsFlatFifth)
{
    Arpeggiator a;
    a.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    EXPECT_EQ(a.Starts({ { 1, 71 } }, 71), (Starts { { 0, { 95 } }, { 23, { 98 } }, { 47, { 101 } }, { 70, { 107 } } }));

    Arpeggiator six;
    six.machine.SetParameter(ArpeggiatorProcessor::kSteps, 1.0);
    six.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    EXPECT_EQ(six.Starts({ { 1, 71 } }, 141), (Starts { { 0, { 95 } },
                                                         { 23, { 98 } },
                                                         { 47, { 101 } },
                                                         { 70, { 107 } },
                                                         { 94, { 110 } },
                                                         { 117, { 113 } } }));
}

// Tones above 127 are not played; every tone that is, 127 included, ends
// with its note.
TEST(Arpeggiator, TonesStayInTheMidiRangeAndAllEndWithTheirNote)
{
    Arpeggiator a;
    a.machine.SetParameter(ArpeggiatorProcessor::kSteps, 1.0); // 6 steps
    a.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    std::vector<int> tones;
    for (int b = 0; b < 150; ++b)
        for (const auto& [channel, note] : Voices(a.Run({ { 1, 100 } }), true))
            tones.push_back(note);
    // E7 (100), minor: 124 and 127; 131, 136, 139 and 143 are out of range.
    // The cycle of six steps is 141 blocks long.
    EXPECT_EQ(tones, (std::vector<int> { 124, 127, 124 }));
    EXPECT_EQ(a.Run({}).voiceCount, 0);
}

// A tempo of 0 plays at 120 BPM; a block longer than the whole cycle still
// plays its first step every block.
TEST(Arpeggiator, AZeroTempoOrAnOverlongBlockStillSteps)
{
    Arpeggiator a;
    a.machine.SetParameter(ArpeggiatorProcessor::kBpm, 0.0);
    a.machine.SetParameter(ArpeggiatorProcessor::kMasterClock, 0.0);
    EXPECT_EQ(a.Starts({ { 1, 64 } }, 48), (Starts { { 0, { 88 } }, { 23, { 91 } }, { 47, { 95 } } }));

    Arpeggiator slow;
    slow.machine.SetParameter(ArpeggiatorProcessor::kBpm, 1.0);
    slow.machine.SetParameter(ArpeggiatorProcessor::kSteps, 0.0);
    for (int b = 0; b < 3; ++b)
    {
        const CadenzFrame& out = slow.Run({ { 1, 64 } }, 256.0f); // 256 samples at 1 kHz
        EXPECT_EQ(Voices(out, true), (VoiceList { { 1, 88 } })) << b;
    }
    EXPECT_EQ(slow.machine.GetStepClock(), 0);
}

TEST(Arpeggiator, ParametersTextsAndTheOlderFourValueState)
{
    ArpeggiatorProcessor m;
    m.SetParameter(ArpeggiatorProcessor::kTonic, 9.0 / 11.0);
    m.SetParameter(ArpeggiatorProcessor::kMode, 0.5);
    m.SetParameter(ArpeggiatorProcessor::kSteps, 0.4);
    m.SetParameter(ArpeggiatorProcessor::kBpm, 0.45);
    EXPECT_EQ(m.GetParameterText(0), "A");
    EXPECT_EQ(m.GetParameterText(1), "Mixolydian");
    EXPECT_EQ(m.GetParameterText(2), "3");
    EXPECT_EQ(m.GetParameterText(3), "90");
    EXPECT_EQ(m.GetParameterText(4), "Yes");
    EXPECT_EQ(m.GetParameterText(5), "Sync");
    juce::StringArray names;
    EXPECT_EQ(m.GetParameterValueNames(5, names), 2);
    EXPECT_EQ(names.joinIntoString(","), "Don't sync,Sync");
    EXPECT_EQ(m.GetParameterValueNames(3, names), 0);

    juce::MemoryBlock state;
    m.GetState(state);
    ASSERT_EQ(state.getSize(), 24u);
    ArpeggiatorProcessor older;
    older.SetState(state.getData(), 16);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(older.GetParameter(i), m.GetParameter(i)) << i;
    EXPECT_EQ(older.GetParameter(ArpeggiatorProcessor::kRepeat), 0.0);
    EXPECT_EQ(older.GetParameter(ArpeggiatorProcessor::kMasterClock), 0.0);
    older.SetState(state.getData(), 20); // neither form: ignored
    EXPECT_EQ(older.GetParameter(ArpeggiatorProcessor::kRepeat), 0.0);
    older.SetState(state.getData(), 24);
    EXPECT_EQ(older.GetParameter(ArpeggiatorProcessor::kRepeat), 1.0);
}
} // namespace
