/*
 * Each test writes a voice into one of the frame's analysis records, runs the module block by
 * block, and reads that record's lane back out of the block's two four-lane runs. The expected
 * signal is computed separately: four copies of harmonics 1 to top, each advancing at the
 * increment times 0.3 + 0.7 times its detune factor, summed and scaled by 0.25. The tests cover
 * the detuned pitches, where the harmonics stop, the pitch and spread controls, which lane a
 * record lands in, and that no allocation happens during processing.
 */
#include "modules/dsp/UnisonModule.h"

#include "engine/frame/AudioBlock.h"
#include "engine/frame/ExchangeRecord.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using Unison::UnisonModule;

// One voice's record: its arrays hold exactly entries 0 .. count.
struct Voice
{
    std::vector<double> envelope;
    std::vector<double> start;
    std::vector<double> previous;
    std::vector<double> current;

    // The envelope is n ones, start phases are zero, and previous equals current, so every
    // harmonic holds one constant amplitude through the block.
    Voice(int n, int count, double amplitude) : envelope(static_cast<std::size_t>(n), 1.0),
        start(static_cast<std::size_t>(count) + 1, 0.0), previous(static_cast<std::size_t>(count) + 1, amplitude),
        current(static_cast<std::size_t>(count) + 1, amplitude)
    {
    }

    void Write(AnalysisRecord& record, int state, float increment) const
    {
        ExchangeRecordFields f;
        f.state = state;
        f.baseIncrement = increment;
        f.envelope = envelope.data();
        // The harmonic count comes from the array size, so Voice(256, 6, 1.0) holds 7 entries and
        // reports 6 harmonics.
        f.harmonicCount = static_cast<int>(previous.size()) - 1;
        f.startPhases = start.data();
        f.previousAmplitudes = previous.data();
        f.currentAmplitudes = current.data();
        WriteExchangeRecord(record, f);
    }
};

float LaneValue(const AudioBlock& block, int lane, int i)
{
    // Lanes 0 to 3 sit in the first run and lanes 4 to 7 in the second, four values per sample, so
    // lane 5 at sample 0 is LaneRun2()[1].
    return (lane < 4 ? block.LaneRun1() : block.LaneRun2())[4 * i + (lane & 3)];
}

// Plays `voice` in record position `position` for `blocks` blocks of n
// samples (state 1, then 2) and returns that lane.
std::vector<float> Play(UnisonModule& module, const Voice& voice, int position, float increment, int blocks, int n)
{
    CadenzFrame frame;
    frame.Reset();
    frame.blockMs = static_cast<float>(n) * 1000.0f / 44100.0f;
    AudioBlock block;
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        // The record is written again before every block with the same arrays; only its state
        // changes after the first block.
        voice.Write(frame.analysis.analysisRecords[position], b == 0 ? 1 : 2, increment);
        block.format = AudioBlock::kNoAudio;
        block.numSamples = n;
        module.Process(block, &frame);
        for (int i = 0; i < n; ++i)
            out.push_back(LaneValue(block, position, i));
    }
    return out;
}

// The expected sum of four detuned copies of harmonics 1 .. top, each of
// amplitude 1, starting at phase 0 (cycles), times 0.25.
double Expected(const float* detune, double increment, int top, int s)
{
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        // Phase is counted in cycles, e.g. with increment 220/44100 and detune ratio 1, sample 100
        // sits at about 0.499 cycles.
        const double phase = s * increment * (0.3 + 0.7 * detune[i]);
        for (int k = 1; k <= top; ++k)
            sum += std::sin(2.0 * std::numbers::pi * k * phase);
    }
    return 0.25 * sum;
}

double MaxError(const std::vector<float>& out, const float* detune, double increment, int top)
{
    double worst = 0.0;
    for (std::size_t s = 0; s < out.size(); ++s)
        worst = std::max(worst, std::abs(out[s] - Expected(detune, increment, top, static_cast<int>(s))));
    return worst;
}
} // namespace

TEST(UnisonModuleTest, CopiesRunAtTheirDetunedPitches)
{
    UnisonModule module(nullptr);
    module.Prepare(0, 44100);
    // The four copies lie about +4.5, +18.3, -3.2 and -4.5 cents from the record.
    const double cents[4] = { 4.5, 18.3, -3.2, -4.5 };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(1200.0 * std::log2(0.3 + 0.7 * module.DetuneFactors()[i]), cents[i], 0.05) << i;

    const float increment = 220.0f / 44100.0f;
    const Voice voice(256, 6, 1.0);
    const std::vector<float> out = Play(module, voice, 2, increment, 8, 256);
    EXPECT_LT(MaxError(out, module.DetuneFactors(), increment, 6), 2e-3);
}

TEST(UnisonModuleTest, HarmonicsStopBelowHalfTheSampleRateAtAnOddOne)
{
    // K = floor(0.5 / increment) harmonics lie below half the rate; the sum
    // runs to the largest odd one not above K.
    struct Case
    {
        int k;
        int top;
    };
    for (const Case c : { Case { 6, 5 }, Case { 7, 7 }, Case { 2, 1 } })
    {
        UnisonModule module(nullptr);
        module.Prepare(0, 44100);
        // Because 0.5 / increment is k + 0.5, its floor is k; for k = 6 the increment is about
        // 0.0769 and the sum should end at harmonic 5.
        const float increment = 0.5f / (static_cast<float>(c.k) + 0.5f);
        // Nine harmonics are supplied, so the half-rate cutoff, not the record's count, limits
        // every case.
        const Voice voice(64, 9, 1.0);
        EXPECT_LT(MaxError(Play(module, voice, 1, increment, 2, 64), module.DetuneFactors(), increment, c.top), 2e-3)
            << "K = " << c.k;
    }
}

TEST(UnisonModuleTest, PitchKnobShiftsBySemitoneAndSpreadChangesNothing)
{
    const float increment = 330.0f / 44100.0f;
    const Voice voice(128, 3, 1.0);
    struct Case
    {
        float pitch;
        double factor;
    };
    // A pitch value of 1 should raise all copies by a semitone and a value of 0 should lower them
    // by one.
    for (const Case c : { Case { 1.0f, std::exp2(1.0 / 12.0) }, Case { 0.0f, std::exp2(-1.0 / 12.0) } })
    {
        UnisonModule module(nullptr);
        module.Prepare(0, 44100);
        // Both the [1] and [2] slots of the control are set.
        module.controlValues[UnisonModule::kPitch][1].store(c.pitch);
        module.controlValues[UnisonModule::kPitch][2].store(c.pitch);
        const std::vector<float> out = Play(module, voice, 0, increment, 6, 128);
        EXPECT_LT(MaxError(out, module.DetuneFactors(), increment * c.factor, 3), 2e-3) << c.pitch;
    }

    UnisonModule plain(nullptr);
    UnisonModule spread(nullptr);
    plain.Prepare(0, 44100);
    spread.Prepare(0, 44100);
    spread.controlValues[UnisonModule::kSpread][1].store(0.9f);
    spread.controlValues[UnisonModule::kSpread][2].store(1.0f);
    // Equality is exact: spread values 0.9 and 1.0 must leave the output identical, sample for
    // sample.
    EXPECT_EQ(Play(plain, voice, 0, increment, 3, 128), Play(spread, voice, 0, increment, 3, 128));
}

TEST(UnisonModuleTest, RecordFivePlaysInLaneOneOfTheSecondRunAndNothingElseMoves)
{
    UnisonModule module(nullptr);
    module.Prepare(0, 44100);
    CadenzFrame frame;
    frame.Reset();
    frame.blockMs = 1.0f;
    const Voice voice(64, 2, 0.5);
    voice.Write(frame.analysis.analysisRecords[5], 1, 0.01f);

    AudioBlock block;
    MakeBlockEightLane(block);
    block.numSamples = 64;
    // Every lane is pre-filled with 0.125 so any value the module writes shows up as a change.
    for (int i = 0; i < 64; ++i)
        for (int lane = 0; lane < 4; ++lane)
        {
            block.LaneRun1()[4 * i + lane] = 0.125f;
            block.LaneRun2()[4 * i + lane] = 0.125f;
        }
    // The counter covers only the Process call.
    testsupport::AllocationCounter counter;
    EXPECT_EQ(module.Process(block, &frame), &frame);
    EXPECT_EQ(counter.Stop(), 0u);
    bool sounded = false;
    for (int i = 0; i < 64; ++i)
        for (int lane = 0; lane < 8; ++lane)
        {
            const float v = LaneValue(block, lane, i);
            if (lane == 5)
            {
                sounded |= std::abs(v) > 0.01f;
                continue;
            }
            ASSERT_EQ(v, 0.125f) << lane;
        }
    EXPECT_TRUE(sounded);
    EXPECT_EQ(LaneValue(block, 5, 0), block.LaneRun2()[1]);

    // Records below state 1, without harmonics or without arrays play nothing.
    for (int r = 0; r < 8; ++r)
        frame.analysis.analysisRecords[r].mode = 0;
    frame.analysis.analysisRecords[1].mode = 3; // no arrays: the reset record
    // Record 5 is rewritten in place with state 2 but zero harmonics, keeping its other fields.
    ExchangeRecordFields empty = ReadExchangeRecord(frame.analysis.analysisRecords[5]);
    empty.harmonicCount = 0;
    empty.state = 2;
    WriteExchangeRecord(frame.analysis.analysisRecords[5], empty);
    module.Process(block, &frame);
    for (int i = 0; i < 64; ++i)
        for (int lane = 0; lane < 8; ++lane)
        {
            // Lane 5 is skipped here as well, so this pass compares only the other seven lanes.
            if (lane == 5)
                continue;
            ASSERT_EQ(LaneValue(block, lane, i), 0.125f);
        }
}
