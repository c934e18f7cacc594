/*
 * Checks the synth filter module: how knob positions map to filter constants and coefficients,
 * that eight-lane blocks are filtered lane by lane with no mixing, that other formats become eight
 * lanes, that a low cutoff passes low tones and stops high ones, and that processing stays finite
 * and allocates nothing. RunLanes reuses one block and frame across blocks, so filter state
 * carries on as in a stream, and returns the watched lane's samples.
 */
#include "modules/dsp/SynthFilterModule.h"

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using SynthFilter::SynthFilterModule;

// Runs `blocks` blocks of n samples; lane values come from `source`
// (lane, sample index across blocks) and the output of lane `watch` is
// returned.
template <typename Source>
std::vector<float> RunLanes(SynthFilterModule& module, int blocks, int n, Source source, int watch)
{
    AudioBlock block;
    CadenzFrame frame;
    frame.Reset();
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        // Format and samples are set again for every block because Process writes its output over
        // this same block.
        block.format = AudioBlock::kEightLane;
        block.numSamples = n;
        block.SetStoredCount(n);
        for (int i = 0; i < n; ++i)
            for (int lane = 0; lane < 8; ++lane)
            {
                // Lanes 0 to 3 live in one run and 4 to 7 in the other, four to a sample: lane 6,
                // sample 3 sits at LaneRun2()[14].
                float* run = lane < 4 ? block.LaneRun1() : block.LaneRun2();
                run[4 * i + (lane & 3)] = source(lane, b * n + i);
            }
        EXPECT_EQ(module.Process(block, &frame), &frame);
        const float* run = watch < 4 ? block.LaneRun1() : block.LaneRun2();
        for (int i = 0; i < n; ++i)
            out.push_back(run[4 * i + (watch & 3)]);
    }
    return out;
}

// Only samples from `from` on are counted, to leave out the filter's start; callers pass a start
// inside the vector.
double Rms(const std::vector<float>& v, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

float Sine(double hz, int i)
{
    // i counts samples across blocks, so the phase runs on without a jump at block edges.
    return static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0));
}
} // namespace

TEST(SynthFilterModuleTest, KnobsGiveTheFilterConstants)
{
    const SynthFilter::FilterSettings middle = SynthFilter::SettingsFromKnobs(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(middle.inputGain, 26.0f);
    EXPECT_FLOAT_EQ(middle.outputGain, 1.0f / (1.0f + std::sqrt(50.0f)));
    EXPECT_FLOAT_EQ(middle.drive, 0.245f);
    // The cutoff knob covers 96 semitones: about 0.00094 at 0 and about 0.24 at 1, the ends the g
    // loop below samples.
    EXPECT_FLOAT_EQ(SynthFilter::SettingsFromKnobs(0.0f, 0.5f, 0.0f, 0.5f).cutoff,
                    static_cast<float>(std::pow(2.0, 43.0 / 12.0) * 7.8125e-05));
    EXPECT_FLOAT_EQ(SynthFilter::SettingsFromKnobs(1.0f, 0.5f, 0.0f, 0.5f).cutoff,
                    static_cast<float>(std::pow(2.0, 139.0 / 12.0) * 7.8125e-05));
    EXPECT_EQ(SynthFilter::SettingsFromKnobs(0.5f, 0.5f, 0.0f, 0.5f).drive, 0.0f);

    // g is tan(pi c) over the whole knob range.
    for (float c : { 0.0009f, 0.015f, 0.1f, 0.24f })
        EXPECT_NEAR(SynthFilter::MakeKernelCoefficients(c, 0.5f, 0.0f).g, std::tan(std::numbers::pi * c),
                    2e-6 + 2e-4 * std::tan(std::numbers::pi * c));
}

TEST(SynthFilterModuleTest, SilenceStaysSilentAndAnyBlockBecomesEightLanes)
{
    SynthFilterModule module(nullptr);
    module.Prepare(0, 44100);
    const std::vector<float> out = RunLanes(module, 4, 256, [](int, int) { return 0.0f; }, 5);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);

    AudioBlock mono;
    mono.format = AudioBlock::kMono;
    mono.numSamples = 64;
    mono.SetStoredCount(64);
    for (int i = 0; i < 64; ++i)
        mono.Channel1()[i] = 1.0f;
    CadenzFrame frame;
    frame.Reset();
    module.Process(mono, &frame);
    EXPECT_EQ(mono.format, AudioBlock::kEightLane);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(mono.LaneSum(i), 0.0f);
}

TEST(SynthFilterModuleTest, EachLaneDependsOnlyOnItsOwnInput)
{
    // Lane 6 alone, then lane 6 beside loud noise on the other seven lanes.
    auto alone = [](int lane, int i) { return lane == 6 ? Sine(300.0, i) : 0.0f; };
    auto crowded = [](int lane, int i) {
        return lane == 6 ? Sine(300.0, i) : static_cast<float>(std::sin(i * 0.37 * (lane + 1)) * 0.9);
    };
    SynthFilterModule a(nullptr);
    SynthFilterModule b(nullptr);
    // Two separate modules get the same lane 6, so exact equality shows nothing of the other lanes
    // reaches lane 6; the level check after two blocks shows lane 6 is not simply silenced.
    const std::vector<float> quiet = RunLanes(a, 6, 200, alone, 6);
    EXPECT_EQ(RunLanes(b, 6, 200, crowded, 6), quiet);
    EXPECT_GT(Rms(quiet, 400), 0.01);

    SynthFilterModule c(nullptr);
    // Lane 2 gets no input and must stay exactly zero while lane 6 sounds.
    for (float v : RunLanes(c, 6, 200, alone, 2))
        ASSERT_EQ(v, 0.0f);
}

TEST(SynthFilterModuleTest, ClosedFilterPassesLowNotesAndStopsHighOnes)
{
    auto runAt = [](double hz) {
        SynthFilterModule module(nullptr);
        module.controlValues[SynthFilterModule::kFilter][2].store(0.2f); // about 600 Hz
        module.controlValues[SynthFilterModule::kResonance][1].store(0.0f);
        // 20 blocks of 256 samples; the level is taken from sample 2048 on.
        return Rms(RunLanes(module, 20, 256, [hz](int lane, int i) { return lane == 0 ? Sine(hz, i) : 0.0f; }, 0),
                   2048);
    };
    const double low = runAt(100.0);
    const double high = runAt(5000.0);
    EXPECT_GT(low, 0.005);
    // The input's RMS is 0.1 / sqrt 2, about 0.071; the 5000 Hz tone must come out more than 30 dB
    // below the 100 Hz one.
    EXPECT_GT(20.0 * std::log10(low / high), 30.0);

    // The selector names three filters, all of them the same one.
    SynthFilterModule module(nullptr);
    EXPECT_EQ(module.GetSelector().GetNumItems(), 3);
    EXPECT_STREQ(module.GetSelector().GetItemName(1), "Wuno");
    // Items are numbered from 0, so index 3 is one past the last and gives nullptr.
    EXPECT_EQ(module.GetSelector().GetItemName(3), nullptr);
}

TEST(SynthFilterModuleTest, ProcessingAllocatesNothingAndStaysFinite)
{
    SynthFilterModule module(nullptr);
    module.controlValues[SynthFilterModule::kResonance][1].store(1.0f);
    module.controlValues[SynthFilterModule::kGrit][1].store(1.0f);
    module.controlValues[SynthFilterModule::kGain][1].store(1.0f);
    // A silent warm-up block first, so any work done on first use falls outside the blocks
    // checked.
    RunLanes(module, 1, 256, [](int, int) { return 0.0f; }, 0);
    const std::vector<float> out =
        RunLanes(module, 8, 256, [](int lane, int i) { return Sine(200.0 * (lane + 1), i) * 10.0f; }, 3);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));

    AudioBlock block;
    MakeBlockEightLane(block);
    block.numSamples = 256;
    block.SetStoredCount(256);
    CadenzFrame frame;
    frame.Reset();
    // Counts allocations from here until Stop, so only the Process call is measured.
    testsupport::AllocationCounter processOnly;
    module.Process(block, &frame);
    EXPECT_EQ(processOnly.Stop(), 0u);
}
