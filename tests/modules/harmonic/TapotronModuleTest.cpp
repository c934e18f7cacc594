/*
 * Checks the harmonic module's per-voice synthesis by writing an exchange record into a frame,
 * running one block through Process and reading one lane back out of the block. Voice builds a
 * repeatable record from a seeded generator. It also computes, in double precision, the sample the
 * module should give without disturbance. StartBlock ties writing, processing and lane extraction
 * together, so a module must be prepared and have its knobs set before it is called. The third
 * test also checks the noise table that Prepare fills.
 */
#include "modules/harmonic/TapotronModule.h"

#include "engine/frame/AudioBlock.h"
#include "engine/frame/ExchangeRecord.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using Tapotron::TapotronModule;

// One voice's record; its arrays hold exactly entries 0 .. count.
struct Voice
{
    std::vector<double> envelope;
    std::vector<double> start;
    std::vector<double> previous;
    std::vector<double> current;

    Voice(int n, int count, unsigned seed)
        : envelope(static_cast<std::size_t>(n)), start(static_cast<std::size_t>(count) + 1),
          previous(static_cast<std::size_t>(count) + 1), current(static_cast<std::size_t>(count) + 1)
    {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // The envelope ramps from 0.5 toward 1.0 without reaching it. With n = 200, sample 100
        // gets 0.5 + 0.5·100/200 = 0.75.
        for (std::size_t s = 0; s < envelope.size(); ++s)
            envelope[s] = 0.5 + 0.5 * static_cast<double>(s) / static_cast<double>(n);
        // Entry 0 of each harmonic array is never written and stays zero; harmonics start at 1.
        // Amplitudes are scaled by 1/k, so harmonic 4 draws from [0, 0.25). A fixed seed gives the
        // same voice every time, which lets two modules be fed identical records.
        for (std::size_t k = 1; k < start.size(); ++k)
        {
            start[k] = 6.0 * u(g);
            previous[k] = u(g) / static_cast<double>(k);
            current[k] = u(g) / static_cast<double>(k);
        }
    }

    // The arrays hold count + 1 entries, so subtracting the unused slot 0 gives back the harmonic
    // count passed to the constructor.
    int Count() const { return static_cast<int>(previous.size()) - 1; }

    void Write(AnalysisRecord& record, int state, float increment) const
    {
        // Points the record's fields at this voice's own arrays and hands them to
        // WriteExchangeRecord together with the state and the per-sample increment.
        ExchangeRecordFields f;
        f.state = state;
        f.baseIncrement = increment;
        f.envelope = envelope.data();
        f.harmonicCount = Count();
        f.startPhases = start.data();
        f.previousAmplitudes = previous.data();
        f.currentAmplitudes = current.data();
        WriteExchangeRecord(record, f);
    }

    // The lane in the starting block without disturbance: harmonics
    // 1 .. min(count, 256) turning at pitch factor P.
    double Expected(int s, double increment, double pitchFactor) const
    {
        const int n = static_cast<int>(envelope.size());
        double sum = 0.0;
        // Each harmonic's amplitude slides linearly from previous to current across the block (s /
        // n). Its phase advances 2π·k·P·increment per sample and is counted from s + 1, so sample
        // 0 already carries one step. For k = 2, P = 1 and increment 0.01, sample 0 sits at start
        // + 0.04π.
        for (int k = 1; k <= std::min(Count(), 256); ++k)
        {
            const double amp = previous[static_cast<std::size_t>(k)]
                               + (current[static_cast<std::size_t>(k)] - previous[static_cast<std::size_t>(k)]) * s / n;
            sum += amp * std::sin(start[static_cast<std::size_t>(k)]
                                  + 2.0 * std::numbers::pi * k * pitchFactor * increment * (s + 1));
        }
        return envelope[static_cast<std::size_t>(s)] * sum;
    }
};

float LaneValue(const AudioBlock& block, int lane, int i)
{
    // Lanes 0–3 live in LaneRun1 and lanes 4–7 in LaneRun2, each run interleaving four lanes per
    // sample. Lane 6 at sample 10 is LaneRun2()[4·10 + 2] = LaneRun2()[42].
    return (lane < 4 ? block.LaneRun1() : block.LaneRun2())[4 * i + (lane & 3)];
}

void SetKnob(TapotronModule& module, int control, float value)
{
    // Both slots 1 and 2 of the control get the same value, so whichever slot the module reads
    // sees the knob.
    module.controlValues[control][1].store(value);
    module.controlValues[control][2].store(value);
}

// The first block of `voice` in record position `position`.
std::vector<float> StartBlock(TapotronModule& module, const Voice& voice, int position, float increment)
{
    CadenzFrame frame;
    frame.Reset();
    frame.blockMs = 5.0f;
    voice.Write(frame.analysis.analysisRecords[position], TapotronModule::kStartState, increment);
    AudioBlock block;
    block.numSamples = static_cast<int>(voice.envelope.size());
    // Process must hand back the same frame it was given; the lane is only read after that.
    EXPECT_EQ(module.Process(block, &frame), &frame);
    std::vector<float> lane;
    for (int i = 0; i < block.numSamples; ++i)
        lane.push_back(LaneValue(block, position, i));
    return lane;
}
} // namespace

TEST(TapotronModuleTest, WithoutDisturbanceEachHarmonicIsAPureRotation)
{
    struct Case
    {
        const char* what;
        int count;
        float pitch;
        double factor;
    };
    // The pitch knob maps 0, 0.5 and 1 to factors 0.5, 1 and 2. Five harmonics check a count that
    // does not fill two whole groups of four, and 300 checks that only the first 256 harmonics
    // sound.
    const Case cases[] = {
        { "own pitch", 12, 0.5f, 1.0 },
        { "pitch 1 doubles", 12, 1.0f, 2.0 },
        { "pitch 0 halves", 12, 0.0f, 0.5 },
        { "five harmonics in two groups", 5, 0.5f, 1.0 },
        { "count above the 256 slots", 300, 0.5f, 1.0 },
    };
    for (const Case& c : cases)
    {
        TapotronModule module(nullptr);
        module.Prepare(0, 44100);
        SetKnob(module, TapotronModule::kNoise, 0.0f);
        SetKnob(module, TapotronModule::kPitch, c.pitch);
        // For 300 harmonics the smaller increment keeps harmonic 256 at 256·0.0004 = 0.1024 cycles
        // per sample, below half a cycle. With 0.01 it would reach 2.56.
        const float increment = c.count > 256 ? 0.0004f : 0.01f;
        const Voice voice(200, c.count, 3);
        const std::vector<float> lane = StartBlock(module, voice, 3, increment);
        double worst = 0.0;
        for (int s = 0; s < 200; ++s)
            worst = std::max(worst, std::abs(lane[static_cast<std::size_t>(s)] - voice.Expected(s, increment, c.factor)));
        // Allows for the module working in float against the double-precision reference.
        EXPECT_LT(worst, 2e-3) << c.what;
    }
}

TEST(TapotronModuleTest, RecordSixAddsIntoLaneTwoOfTheSecondRunAndQuietRecordsChangeNothing)
{
    TapotronModule module(nullptr);
    module.Prepare(0, 44100);
    const Voice voice(64, 3, 9);
    CadenzFrame frame;
    frame.Reset();
    frame.blockMs = 1.5f;
    voice.Write(frame.analysis.analysisRecords[6], TapotronModule::kStartState, 0.02f);
    voice.Write(frame.analysis.analysisRecords[2], TapotronModule::kStartState - 1, 0.02f); // not yet playing

    AudioBlock block;
    MakeBlockEightLane(block);
    block.numSamples = 64;
    for (int i = 0; i < 4 * 64; ++i)
        block.LaneRun1()[i] = block.LaneRun2()[i] = 0.25f;
    testsupport::AllocationCounter counter;
    module.Process(block, &frame);
    EXPECT_EQ(counter.Stop(), 0u);
    bool sounded = false;
    for (int i = 0; i < 64; ++i)
        for (int lane = 0; lane < 8; ++lane)
        {
            if (lane == 6)
            {
                sounded |= std::abs(LaneValue(block, lane, i) - 0.25f) > 0.01f;
                continue;
            }
            ASSERT_EQ(LaneValue(block, lane, i), 0.25f) << lane;
        }
    EXPECT_TRUE(sounded);
}

TEST(TapotronModuleTest, DisturbanceJittersAroundThePureSound)
{
    const Voice voice(256, 4, 5);
    TapotronModule clean(nullptr);
    TapotronModule noisy(nullptr);
    clean.Prepare(0, 44100);
    noisy.Prepare(0, 44100);
    SetKnob(clean, TapotronModule::kNoise, 0.0f);
    SetKnob(noisy, TapotronModule::kNoise, 1.0f);
    // Each start draws its block's starting point from the process-wide
    // generator, so the likeness is averaged over several starts.
    constexpr int kStarts = 16;
    double likeness = 0.0;
    bool differs = false;
    for (int start = 0; start < kStarts; ++start)
    {
        const std::vector<float> a = StartBlock(clean, voice, 0, 0.01f);
        const std::vector<float> b = StartBlock(noisy, voice, 0, 0.01f);
        double dot = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t s = 0; s < a.size(); ++s)
        {
            ASSERT_TRUE(std::isfinite(b[s]));
            dot += a[s] * b[s];
            aa += a[s] * a[s];
            bb += b[s] * b[s];
        }
        differs = differs || a != b;
        likeness += dot / std::sqrt(aa * bb) / kStarts;
    }
    EXPECT_TRUE(differs);
    EXPECT_GT(likeness, 0.93);

    // The table is standard Gaussian noise, and the next Prepare continues
    // the sequence instead of repeating it.
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < TapotronModule::kNoiseEntries; ++i)
        for (int j = 0; j < 4; ++j)
        {
            sum += noisy.NoiseEntry(i)[j];
            squares += noisy.NoiseEntry(i)[j] * noisy.NoiseEntry(i)[j];
        }
    const double count = 4.0 * TapotronModule::kNoiseEntries;
    EXPECT_NEAR(sum / count, 0.0, 0.01);
    EXPECT_NEAR(squares / count, 1.0, 0.01);
    EXPECT_NE(clean.NoiseEntry(0)[0], noisy.NoiseEntry(0)[0]);
}
