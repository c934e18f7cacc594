/*
 * Tests the sustainer and freeze spectral modules, mostly on a SpectrumFrame whose bins are
 * rewritten between blocks, with SetPeaks leaving only bins 10, 20, 30 and 40 nonzero. The
 * sustainer keeps decaying held peaks and lifts each new block towards them; its tests check the
 * lift rule, the 80 dB fall over the decay time, its own analysis when the frame has no spectrum,
 * that this analysis leaves each block format as it came, and that a static panel knob sets the
 * decay. The freeze tests check that a frozen spectrum keeps its magnitudes and captured phase
 * step, that the analyser runs only for frames without a spectrum, and that clicks toggle once per
 * block.
 */
#include "modules/harmonic/HarmonicFreeze.h"
#include "modules/harmonic/HarmonicSustainer.h"

#include "EffectPanelHost.h"
#include "EffectTestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;
using harmonic_test::SpectrumFrame;

constexpr int kN = 256;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The block decay at T ms for 256-sample blocks.
double BlockDecay(double t)
{
    // The per-sample factor exp(-k/t) raised to 256 gives one block's factor, the share of a held
    // peak that survives each block.
    return std::pow(std::exp(-HarmonicSustainer::kDecayPerSampleMs / t), kN);
}

void SetPeaks(SpectrumFrame& s, float a, float b, float c, float d)
{
    std::fill(std::begin(s.magnitudes), std::end(s.magnitudes), 0.0f);
    s.magnitudes[10] = a;
    s.magnitudes[20] = b;
    s.magnitudes[30] = c;
    s.magnitudes[40] = d;
}
} // namespace

TEST(HarmonicSustainer, LiftsTowardsTheHeldPeaksByTheThirdSmallestRatioCappedAtTen)
{
    SpectrumFrame s;
    HarmonicSustainer sustainer(nullptr);
    sustainer.Prepare(0, 44100);
    sustainer.SetDecayTime(10000.0);
    // d is the held peaks' fall over one block at a 10 s decay, about 0.99467.
    const double d = BlockDecay(10000.0);
    AudioBlock block;
    harmonic_test::FillMono(block, kN, 0.0f);

    SetPeaks(s, 1.0f, 1.0f, 1.0f, 1.0f);
    const CadenzFrame* out = sustainer.Process(block, s.frame.get());
    ASSERT_NE(out, s.frame.get());
    EXPECT_EQ(out->analysis.spectrumMagnitudes, sustainer.OutputMagnitudes());
    EXPECT_EQ(out->analysis.spectrumFrequencies, s.frequencies); // never changed
    EXPECT_EQ(out->analysis.spectrumPhases, s.phases);
    // On the first block the held peaks equal the input, so every ratio is 1 and the output at bin
    // 10 is the input's 1.
    EXPECT_FLOAT_EQ(sustainer.GetLastLift(), 1.0f);
    EXPECT_EQ(sustainer.OutputMagnitudes()[10], 1.0f);

    // Ratios d/0.5, d/0.25, d/0.2, d/0.1: the third smallest is 5 d; no bin
    // goes above its held peak d.
    SetPeaks(s, 0.5f, 0.25f, 0.2f, 0.1f);
    sustainer.Process(block, s.frame.get());
    EXPECT_NEAR(sustainer.GetLastLift(), 5.0 * d, 1e-5);
    // Bin 10 would lift to 0.5 × 5d = 2.5d but is limited to its held peak d; bin 40 gets 0.1 × 5d
    // = 0.5d, under its peak, and bin 11, silent on input, stays 0.
    EXPECT_NEAR(sustainer.OutputMagnitudes()[10], d, 1e-6);
    EXPECT_NEAR(sustainer.OutputMagnitudes()[40], 0.5 * d, 1e-6);
    EXPECT_EQ(sustainer.OutputMagnitudes()[11], 0.0f);

    // Far below the held peaks: the lift stops at 10.
    SetPeaks(s, 0.005f, 0.0025f, 0.002f, 0.001f);
    sustainer.Process(block, s.frame.get());
    EXPECT_EQ(sustainer.GetLastLift(), 10.0f);
    EXPECT_FLOAT_EQ(sustainer.OutputMagnitudes()[10], 0.05f);

    // Fewer than three peaks count 10 for the missing ones; silence has
    // none and stays silent, with no NaN anywhere.
    SetPeaks(s, 0.9f, 0.9f, 0.0f, 0.0f);
    sustainer.Process(block, s.frame.get());
    EXPECT_EQ(sustainer.GetLastLift(), 10.0f);
    SetPeaks(s, 0.0f, 0.0f, 0.0f, 0.0f);
    sustainer.Process(block, s.frame.get());
    EXPECT_EQ(sustainer.GetLastLift(), 10.0f);
    // Silence with a lift of 10 must still leave every output and level value finite.
    EXPECT_TRUE(harmonic_test::AllFinite(sustainer.OutputMagnitudes(), 256));
    EXPECT_TRUE(harmonic_test::AllFinite(sustainer.LevelCurve(), 256));
    EXPECT_EQ(sustainer.OutputMagnitudes()[10], 0.0f);
}

TEST(HarmonicSustainer, HeldPeaksFallEightyDecibelsInTheDecayTime)
{
    SpectrumFrame s;
    HarmonicSustainer sustainer(nullptr);
    sustainer.Prepare(0, 44100);
    sustainer.SetDecayTime(10000.0);
    AudioBlock block;
    harmonic_test::FillMono(block, kN, 0.0f);

    SetPeaks(s, 1.0f, 0.0f, 0.0f, 0.0f);
    sustainer.Process(block, s.frame.get());
    SetPeaks(s, 0.0f, 0.0f, 0.0f, 0.0f);
    sustainer.Process(block, s.frame.get());
    EXPECT_NEAR(sustainer.HeldMagnitudePeaks()[10], 0.994668, 1e-5); // about 0.99467 per block

    // Ten seconds of 44.1 kHz blocks in all.
    const int blocks = static_cast<int>(std::lround(10.0 * 44100.0 / kN));
    for (int b = 2; b < blocks; ++b)
        sustainer.Process(block, s.frame.get());
    // About 1722 block decays of 0.99467 take 1 down to roughly 1e-4, which is -80 dB.
    EXPECT_NEAR(20.0 * std::log10(sustainer.HeldMagnitudePeaks()[10]), -80.0, 0.1);
}

TEST(HarmonicSustainer, AFrameWithoutSpectrumIsAnalysedByTheModule)
{
    HarmonicSustainer sustainer(nullptr);
    sustainer.Prepare(0, 44100);
    auto frame = harmonic_test::EmptyFrame();
    AudioBlock block;
    const CadenzFrame* out = nullptr;
    for (int b = 0; b < 8; ++b)
    {
        // Each block starts where the last ended, b × 256 samples in, so the sine is continuous
        // across blocks.
        harmonic_test::FillSine(block, kN, static_cast<long>(b) * kN, 625.0, 44100.0, 0.5f);
        out = sustainer.Process(block, frame.get());
    }
    EXPECT_EQ(frame->analysis.spectrumMagnitudes, nullptr); // the input is left alone
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->analysis.spectrumMagnitudes, sustainer.OutputMagnitudes());
    EXPECT_EQ(out->analysis.spectrumFrequencies, sustainer.GetAnalyser().BinFrequencies());
    EXPECT_EQ(out->analysis.spectrumPhases, sustainer.GetAnalyser().Phases());
    // 625 Hz is bin 8.
    const float* m = sustainer.OutputMagnitudes();
    EXPECT_GT(m[8], 0.1f);
    EXPECT_GT(m[8], 10.0f * m[20]);

    // A broken sample is no reason for a NaN.
    harmonic_test::FillMono(block, kN, std::numeric_limits<float>::quiet_NaN());
    sustainer.Process(block, frame.get());
    EXPECT_TRUE(harmonic_test::AllFinite(sustainer.OutputMagnitudes(), 256));
}

// The module's own analysis reads the block's sound (a mono block, the first
// of two channels, the sum of eight lanes) and leaves the block as it came:
// the lanes of voices go on to a voice effect after the module.
TEST(HarmonicSustainer, ItsOwnAnalysisLeavesTheBlockAsItCameInEveryFormat)
{
    // One sound in each format: a 625 Hz sine alone, as the first of two
    // channels, or split between two voice lanes.
    const auto fill = [](AudioBlock& block, AudioBlock::Format format, long start) {
        harmonic_test::FillSine(block, kN, start, 625.0, 44100.0, 0.5f);
        if (format == AudioBlock::kMono)
            return;
        // The mono sine is copied out first, since the line after it zeroes the block's data past
        // its first float.
        std::vector<float> sine(block.Channel1(), block.Channel1() + kN);
        std::fill(block.data + 1, block.data + AudioBlock::kBufferFloats, 0.0f);
        block.format = format;
        for (int i = 0; i < kN; ++i)
        {
            if (format == AudioBlock::kStereo)
            {
                block.Channel1()[i] = sine[i];
                block.Channel2()[i] = 0.25f * sine[i];
            }
            else
            {
                block.LaneRun1()[4 * i + 2] = 0.5f * sine[i]; // lane 2
                block.LaneRun2()[4 * i + 1] = 0.5f * sine[i]; // lane 5
            }
        }
    };

    std::vector<float> monoMagnitudes;
    // Each format gets a fresh sustainer and frame, so its spectrum after four blocks depends only
    // on that format's input.
    for (const AudioBlock::Format format : { AudioBlock::kMono, AudioBlock::kStereo, AudioBlock::kEightLane })
    {
        SCOPED_TRACE(static_cast<int>(format));
        HarmonicSustainer sustainer(nullptr);
        sustainer.Prepare(0, 44100);
        auto frame = harmonic_test::EmptyFrame();
        AudioBlock block;
        for (int b = 0; b < 4; ++b)
        {
            fill(block, format, static_cast<long>(b) * kN);
            // A snapshot of the whole buffer, so any write by the module, in any channel or lane,
            // fails the comparison.
            const std::vector<float> before(block.data, block.data + AudioBlock::kBufferFloats);
            sustainer.Process(block, frame.get());
            EXPECT_EQ(block.format, format);
            EXPECT_EQ(block.numSamples, kN);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), block.data)) << "block " << b;
        }
        const std::vector<float> magnitudes(sustainer.OutputMagnitudes(), sustainer.OutputMagnitudes() + 256);
        EXPECT_GT(magnitudes[8], 0.1f); // 625 Hz is bin 8
        if (monoMagnitudes.empty())
            monoMagnitudes = magnitudes;
        // Mono reads the sine, stereo its first channel with the 0.25 copy ignored, and eight
        // lanes the sum 0.5 + 0.5 of lanes 2 and 5: the same sine each time, so the spectra must
        // match exactly.
        EXPECT_EQ(magnitudes, monoMagnitudes); // the same sound, the same spectrum
    }
}

TEST(HarmonicSustainer, PanelKnobSetsTheDecayTime)
{
    EffectPanelHost host;
    HarmonicSustainer sustainer(&host);
    PanelDriver panel(sustainer, host, 200.0f, 400.0f);
    panel.PaintPanel();
    // Layers: the knob's first, then the background.
    const int knobLayer = host.lastId - 1;
    const int backgroundLayer = host.lastId;
    EXPECT_EQ(host.layers[backgroundLayer].fills, std::vector<float> { 0.9f });
    ASSERT_NE(host.LastWidget(knobLayer), nullptr);
    EXPECT_EQ(host.LastWidget(knobLayer)->kind, "step");
    EXPECT_EQ(host.LastWidget(knobLayer)->extra, 21);

    // The knob value is static and shared by every sustainer, so it is set first and put back to
    // 0.1 at the end for later tests.
    HarmonicSustainer::SetSustainKnob(0.1f);
    // The knob fills the square (10, 130) .. (190, 310); 24 pixels right
    // from 0.1 is 0.5.
    panel.Drag(0.5f, 0.55f, 24, 0);
    EXPECT_FLOAT_EQ(HarmonicSustainer::SustainKnob(), 0.5f);
    // Knob 0.5 yields a decay time of 50000, and the knob layer is placed with the same 0.5.
    EXPECT_NEAR(sustainer.GetDecayTime(), 50000.0, 0.01);
    const auto* placed = host.PlacementOf(knobLayer);
    ASSERT_NE(placed, nullptr);
    EXPECT_FLOAT_EQ(placed->value, 0.5f);
    const auto plots = host.SpritesOfKind(3);
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].data, sustainer.LevelCurve());
    EXPECT_EQ(plots[0].count, 256);
    HarmonicSustainer::SetSustainKnob(0.1f);
}

TEST(HarmonicFreeze, FrozenBinsKeepTheirMagnitudeAndAdvanceByTheCapturedStepWithinOnePercent)
{
    SpectrumFrame s;
    HarmonicFreeze freeze(nullptr);
    freeze.Prepare(0, 44100);
    AudioBlock block;

    float captured[256];
    float live[256];
    for (int k = 0; k < 256; ++k)
    {
        s.magnitudes[k] = 0.001f * static_cast<float>(k % 13);
        s.phases[k] = 0.01f * static_cast<float>(k);
    }
    harmonic_test::FillMono(block, kN, 0.0f);
    // The first block gives the starting phases; the second, with each phase moved on by
    // captured[k], sets the step a freeze then keeps.
    freeze.Process(block, s.frame.get());
    for (int k = 0; k < 256; ++k)
    {
        captured[k] = 0.3f + 0.002f * static_cast<float>(k); // the advance between the two live blocks
        s.phases[k] += captured[k];
        live[k] = s.magnitudes[k];
    }
    harmonic_test::FillMono(block, kN, 0.0f);
    const CadenzFrame* out = freeze.Process(block, s.frame.get());
    ASSERT_NE(out, s.frame.get());
    EXPECT_EQ(out->analysis.spectrumMagnitudes, freeze.OutputMagnitudes());
    EXPECT_EQ(block.format, AudioBlock::kStereo);

    // The request takes effect at the next block, which the loop's first Process provides.
    freeze.RequestToggle();
    bool jittered = false;
    for (int b = 0; b < 4; ++b)
    {
        float before[256];
        std::copy(freeze.OutputPhases(), freeze.OutputPhases() + 256, before);
        for (int k = 0; k < 256; ++k)
        {
            s.magnitudes[k] = 0.5f; // whatever comes in now is not heard
            s.phases[k] = -1.0f;
        }
        harmonic_test::FillMono(block, kN, 0.0f);
        freeze.Process(block, s.frame.get());
        EXPECT_TRUE(freeze.IsFrozen());
        for (int k = 0; k < 256; ++k)
        {
            ASSERT_EQ(freeze.OutputMagnitudes()[k], live[k]) << k;
            // expected is bin k's natural phase advance over one block, 2π × 256 × f / 44100; the
            // frozen step may stray from the captured one by at most 1% of it plus 1e-4.
            const double expected = kTwoPi * kN * s.frequencies[k] / 44100.0;
            const double jitter = std::remainder(freeze.OutputPhases()[k] - before[k] - captured[k], kTwoPi);
            ASSERT_LE(std::fabs(jitter), 0.01 * expected + 1e-4) << "block " << b << " bin " << k;
            // Some bin in the four blocks must stray by more than 1e-3, so an exact repeat of the
            // captured step fails the test.
            jittered = jittered || std::fabs(jitter) > 1e-3;
            ASSERT_LE(std::fabs(freeze.OutputPhases()[k]), std::numbers::pi + 1e-5);
        }
    }
    EXPECT_TRUE(jittered);
    EXPECT_EQ(block.Channel1()[100], block.Channel2()[100]);

    // Unfrozen: the spectrum as it comes.
    freeze.RequestToggle();
    freeze.Process(block, s.frame.get());
    EXPECT_FALSE(freeze.IsFrozen());
    // The 0.5 and -1 written during the freeze pass straight through once unfrozen.
    EXPECT_EQ(freeze.OutputMagnitudes()[7], 0.5f);
    EXPECT_EQ(freeze.OutputPhases()[7], -1.0f);
}

TEST(HarmonicFreeze, AnalysesTheBlockOnlyWhenTheFrameCarriesNoSpectrum)
{
    HarmonicFreeze freeze(nullptr);
    freeze.Prepare(0, 44100);
    AudioBlock block;

    SpectrumFrame s;
    // This frame carries its own spectrum, so the sine in the block is never analysed.
    s.magnitudes[8] = 0.2f;
    harmonic_test::FillSine(block, kN, 0, 625.0, 44100.0, 0.5f);
    freeze.Process(block, s.frame.get());
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(freeze.GetAnalyser().Magnitudes()[k], 0.0f) << k; // the analyser never ran

    auto empty = harmonic_test::EmptyFrame();
    const CadenzFrame* out = nullptr;
    // Eight continuous blocks of the sine, with a frame that has no spectrum, so the module
    // analyses the block itself.
    for (int b = 0; b < 8; ++b)
    {
        harmonic_test::FillSine(block, kN, static_cast<long>(b) * kN, 625.0, 44100.0, 0.5f);
        out = freeze.Process(block, empty.get());
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->analysis.spectrumMagnitudes, freeze.OutputMagnitudes());
    EXPECT_EQ(out->analysis.spectrumFrequencies[8], freeze.GetAnalyser().BinFrequencies()[8]);
    EXPECT_GT(freeze.OutputMagnitudes()[8], 0.1f);
    // The caller's frame is still without a spectrum; the analysis lives only in the returned
    // frame.
    EXPECT_EQ(empty->analysis.spectrumMagnitudes, nullptr);
    // What it renders is the spectrum it analysed.
    float energy = 0.0f;
    for (int i = 0; i < kN; ++i)
        energy += block.Channel1()[i] * block.Channel1()[i];
    EXPECT_GT(energy, 1.0f);
}

TEST(HarmonicFreeze, PanelClickTogglesOncePerBlock)
{
    EffectPanelHost host;
    HarmonicFreeze freeze(&host);
    freeze.Prepare(0, 44100);
    PanelDriver panel(freeze, host, 200.0f, 400.0f);
    SpectrumFrame s;
    AudioBlock block;

    panel.Idle();
    const auto plots = host.SpritesOfKind(3);
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].data, freeze.MagnitudeDisplay());

    // Two clicks before one block freeze once rather than toggling twice; a third click then
    // unfreezes at the next block.
    panel.Click(0.9f, 0.1f); // anywhere on the panel
    panel.Click(0.2f, 0.8f);
    harmonic_test::FillMono(block, kN, 0.0f);
    freeze.Process(block, s.frame.get());
    EXPECT_TRUE(freeze.IsFrozen());
    panel.Click(0.5f, 0.5f);
    freeze.Process(block, s.frame.get());
    EXPECT_FALSE(freeze.IsFrozen());
}
