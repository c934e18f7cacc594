// The generated sample tables of the piano and the electric piano: every
// loop joins without a click, and every key of both instruments sounds its
// pitch, both while its tone is struck and once it plays from the loop.

#include "modules/dsp/EPianoEngine.h"
#include "modules/dsp/PianoEngine.h"
#include "modules/dsp/SampleTables.h"
#include "SynthTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using namespace synthtest;

constexpr int kRate = 44100;

// The step from the loop's last sample back to its first (what playback
// plays when it wraps), and from the last to the sample after it (what
// interpolation reads there), are no larger than the largest step inside
// the loop; and the loop is not silent.
void ExpectSeamlessLoop(const std::int16_t* table, const SampleKeyGroup& g, const char* label, int index)
{
    const int loopStart = g.loopEnd - g.loopLength + 1;
    int largest = 0, loudest = 0;
    for (int i = loopStart; i < g.loopEnd; ++i)
    {
        largest = std::max(largest, std::abs(table[i + 1] - table[i]));
        loudest = std::max(loudest, std::abs(static_cast<int>(table[i])));
    }
    EXPECT_LE(std::abs(table[loopStart] - table[g.loopEnd]), largest) << label << " " << index;
    EXPECT_LE(std::abs(table[g.loopEnd + 1] - table[g.loopEnd]), largest) << label << " " << index;
    EXPECT_GT(loudest, 300) << label << " " << index;
}

TEST(SampleTables, EveryLoopJoinsWithoutAClick)
{
    const std::int16_t* piano = PianoSampleTable();
    for (int g = 0; g < kPianoKeyGroups; ++g)
        ExpectSeamlessLoop(piano, PianoKeyGroup(g), "piano group", g);
    EXPECT_EQ(PianoKeyGroup(kPianoKeyGroups - 1).loopEnd + 2, kPianoTableSamples);

    const std::int16_t* epiano = EPianoSampleTable();
    for (int r = 0; r < kEPianoRecords; ++r)
        ExpectSeamlessLoop(epiano, EPianoRecord(r), "electric-piano record", r);
    EXPECT_EQ(EPianoRecord(kEPianoRecords - 1).loopEnd + 2, kEPianoTableSamples);
}

TEST(SampleTables, NewInstancesLeaveTheSharedTablesAsTheyWere)
{
    const std::int16_t* epiano = EPianoSampleTable();
    const std::int16_t* piano = PianoSampleTable();
    const std::vector<std::int16_t> epianoBefore(epiano, epiano + kEPianoTableSamples);
    const std::vector<std::int16_t> pianoBefore(piano, piano + kPianoTableSamples);
    {
        EPianoEngine a, b;
        PianoEngine c, d;
        EXPECT_EQ(EPianoSampleTable(), epiano);
        EXPECT_EQ(PianoSampleTable(), piano);
    }
    EXPECT_TRUE(std::equal(epianoBefore.begin(), epianoBefore.end(), epiano));
    EXPECT_TRUE(std::equal(pianoBefore.begin(), pianoBefore.end(), piano));
}

// Plays `note` alone on a fresh engine with the tuning parameters centred
// and the longest decay, and measures its fundamental in two windows: from
// 50 ms after the key, and once the voice plays from its loop.
struct Pitches
{
    double struck;
    double looped;
};

void PrepareEngine(PianoEngine& e)
{
    e.GetBank().Set(11, 0.5f); // "Stretch Tuning"
    e.Prepare(static_cast<float>(kRate));
}

void PrepareEngine(EPianoEngine& e)
{
    e.SetSampleRate(static_cast<float>(kRate));
}

template <typename Engine, typename Start>
Pitches MeasureNote(int note, int velocity, Start loopStartOf)
{
    Engine engine;
    engine.GetBank().Set(0, 1.0f); // "Envelope Decay"
    engine.GetBank().Set(9, 0.5f); // "Fine Tuning"
    engine.GetBank().Set(10, 0.0f); // "Random Detuning"
    PrepareEngine(engine);

    constexpr int kBlock = 256;
    constexpr std::size_t kWindow = 16384;
    std::vector<float> left, right(kBlock), block(kBlock);
    std::vector<juce::MidiMessage> messages { NoteOn(note, velocity) };
    const int loopStart = loopStartOf(engine);
    std::size_t loopedFrom = 0;
    while (loopedFrom == 0 || left.size() < loopedFrom + kWindow)
    {
        engine.Process(block.data(), right.data(), kBlock, messages);
        messages.clear();
        for (int i = 0; i < kBlock; ++i)
            left.push_back(block[static_cast<std::size_t>(i)] + right[static_cast<std::size_t>(i)]);
        if (loopedFrom == 0 && engine.GetVoice(0).position >= loopStart)
            loopedFrom = std::max<std::size_t>(left.size(), kRate / 20 + kWindow);
    }
    const double hz = NoteHz(note);
    // The struck window: twelve cycles, at least 4096 samples, before the
    // tone starts to settle towards its loop.
    const auto struck = std::max<std::size_t>(4096, static_cast<std::size_t>(12.0 * kRate / hz));
    return { Cents(PeakNear(left, kRate / 20, struck, kRate, hz, 20.0), hz),
             Cents(PeakNear(left, loopedFrom, kWindow, kRate, hz, 20.0), hz) };
}

// A loop holds a whole number of cycles of each partial, so its pitch is
// the nearest that fits the loop length of the layout: at most about 10
// cents off for the loops that fit their root's period worst. The struck
// piano tone is on the pitch while it is struck; the electric piano's tones
// reach their loops within about a tenth of a second, so both its windows
// hear the loop's pitch.
constexpr double kStruckCents = 3.0;
constexpr double kLoopedCents = 11.0;

TEST(SampleTables, EveryPianoKeySoundsItsPitch)
{
    for (int note = 21; note <= 108; ++note)
    {
        const Pitches p = MeasureNote<PianoEngine>(note, 80, [](PianoEngine& e) {
            const SampleKeyGroup& g = PianoKeyGroup(e.GetVoice(0).group);
            return g.loopEnd - g.loopLength + 1;
        });
        EXPECT_NEAR(p.struck, 0.0, kStruckCents) << "piano note " << note;
        EXPECT_NEAR(p.looped, 0.0, kLoopedCents) << "piano note " << note;
    }
}

TEST(SampleTables, EveryElectricPianoKeySoundsItsPitchInEachLayer)
{
    for (int velocity : { 40, 64, 100 })
        for (int note = 21; note <= 108; ++note)
        {
            const Pitches p = MeasureNote<EPianoEngine>(note, velocity, [](EPianoEngine& e) {
                const SampleKeyGroup& r = EPianoRecord(e.GetVoice(0).record);
                return r.loopEnd - r.loopLength + 1;
            });
            EXPECT_NEAR(p.struck, 0.0, kLoopedCents) << "electric piano note " << note << " velocity " << velocity;
            EXPECT_NEAR(p.looped, 0.0, kLoopedCents) << "electric piano note " << note << " velocity " << velocity;
        }
}
} // namespace
