#include "modules/harmonic/HarmonicPitchShift.h"
#include "modules/harmonic/HarmonicVibrato.h"

#include "EffectPanelHost.h"
#include "EffectTestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;
using harmonic_test::SpectrumFrame;

constexpr int kN = 256;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
} // namespace

TEST(HarmonicVibrato, ANewModuleRendersThePlainResynthesis)
{
    SpectrumFrame s;
    s.magnitudes[3] = 0.4f;
    s.magnitudes[9] = 0.2f;
    HarmonicVibrato vibrato(nullptr);
    vibrato.Prepare(0, 44100);
    ResynthProcessor reference(nullptr);
    harmonic_test::BlockBuffer expected;
    AudioBlock block;
    for (int b = 0; b < 4; ++b)
    {
        s.Advance(kN);
        harmonic_test::FillMono(block, kN, 0.0f);
        const CadenzFrame* out = vibrato.Process(block, s.frame.get());
        ASSERT_NE(out, s.frame.get());
        EXPECT_EQ(resynth_controls::VibratoDepth(out->analysis), 0.0f);
        expected.SetCount(kN);
        RenderHarmonicFrame(reference, expected.Buffer(), *s.frame);
        for (int i = 0; i < kN; ++i)
            ASSERT_EQ(block.Channel1()[i], expected.Left()[i]) << "block " << b << " sample " << i;
    }
}

// At speed 1 the vibrato runs at 8 Hz: one cycle is 5512.5 samples, about
// 21.5 blocks of 256. Its phase must run on from block to block for the
// pitch to swing both ways.
TEST(HarmonicVibrato, ThePhaseRunsOnAcrossBlocksAndCompletesACycleAtEightHertz)
{
    SpectrumFrame s;
    s.magnitudes[1] = 1.0f; // 78.125 Hz
    HarmonicVibrato vibrato(nullptr);
    vibrato.Prepare(0, 44100);
    vibrato.SetSpeed(1.0f);
    vibrato.SetDepth(0.5f);
    AudioBlock block;

    const double step = kN * 8.0 * kTwoPi / 44100.0;
    const double expectedAdvance = kTwoPi * kN * 78.125 / 44100.0;
    float phase = -std::numbers::pi_v<float>;
    float oscillator = 0.0f;
    std::vector<double> factors;
    for (int b = 0; b < 2 + 22; ++b)
    {
        s.Advance(kN);
        harmonic_test::FillMono(block, kN, 0.0f);
        const CadenzFrame* out = vibrato.Process(block, s.frame.get());
        EXPECT_EQ(resynth_controls::VibratoRate(out->analysis), 1.0f);
        const float started = resynth_controls::VibratoPhase(out->analysis);
        if (b == 0)
            EXPECT_EQ(started, phase); // the first block starts at factor 1
        else
            EXPECT_NEAR(std::remainder(started - phase - step, kTwoPi), 0.0, 1e-5) << b;
        phase = started;

        // The bin's oscillator moved on by the block's mean pitch factor
        // times its own advance.
        const float now = vibrato.GetResynthesiser().OscillatorPhases()[1];
        if (b >= 2)
            factors.push_back((std::remainder(now - oscillator - expectedAdvance, kTwoPi) + expectedAdvance)
                              / expectedAdvance);
        oscillator = now;
    }
    // One cycle within 22 blocks: up to +0.5 and down to -0.5 octave.
    EXPECT_GT(*std::max_element(factors.begin(), factors.end()), 1.3);
    EXPECT_LT(*std::min_element(factors.begin(), factors.end()), 0.77);

    // Speed 0.5 is 2 Hz.
    vibrato.SetSpeed(0.5f);
    const float before = vibrato.GetPhase();
    vibrato.Process(block, s.frame.get());
    EXPECT_NEAR(std::remainder(vibrato.GetPhase() - before - kN * 2.0 * kTwoPi / 44100.0, kTwoPi), 0.0, 1e-5);
}

TEST(HarmonicVibrato, PanelLabelsAndKnobs)
{
    EffectPanelHost host;
    HarmonicVibrato vibrato(&host);
    PanelDriver panel(vibrato, host, 200.0f, 400.0f);
    // Layers after the base's twenty: "Depth" and "Speed" labels, depth and
    // speed knobs.
    const int depthLabel = 21, speedLabel = 22, depthKnob = 23, speedKnob = 24;
    panel.PaintPanel();
    EXPECT_EQ(host.Texts(depthLabel), std::vector<std::string> { "Depth" });
    EXPECT_EQ(host.Texts(speedLabel), std::vector<std::string> { "Speed" });
    EXPECT_EQ(host.layers[depthLabel].fills, std::vector<float> { 0.5f });
    EXPECT_EQ(host.LastWidget(depthKnob)->kind, "knob");
    EXPECT_EQ(host.LastWidget(depthKnob)->extra, 1); // style 1
    EXPECT_EQ(host.LastWidget(speedKnob)->kind, "knob");

    panel.Idle();
    ASSERT_NE(host.PlacementOf(depthLabel), nullptr);
    EXPECT_FLOAT_EQ(host.PlacementOf(depthLabel)->sprite.y, 160.0f);
    EXPECT_FLOAT_EQ(host.PlacementOf(speedLabel)->sprite.y, 280.0f);

    // The depth knob is the square (58, 80) .. (142, 164): 18 pixels right
    // from 0.5 is 0.8, and the depth becomes 0.5 * max(1 - 0.8, 0.8).
    HarmonicVibrato::SetDepthKnob(0.5f);
    panel.Drag(0.5f, 122.0f / 400.0f, 18, 0);
    EXPECT_FLOAT_EQ(HarmonicVibrato::DepthKnob(), 0.8f);
    EXPECT_FLOAT_EQ(vibrato.GetDepth(), 0.4f);
    EXPECT_EQ(host.selected, 0);

    // The speed knob (10, 200) .. (190, 284): a click is one step.
    panel.Click(0.5f, 240.0f / 400.0f);
    EXPECT_FLOAT_EQ(vibrato.GetSpeed(), 0.25f);
    EXPECT_EQ(host.selected, 1);
    const auto* speed = host.LastWidget(speedKnob);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->kind, "step");
    EXPECT_EQ(speed->extra, 21);
    EXPECT_FLOAT_EQ(speed->value, 0.25f);
    HarmonicVibrato::SetDepthKnob(0.5f);
}

TEST(HarmonicPitchShift, KnobGivesTheFactorTwoToTheTwoKMinusOne)
{
    struct Case
    {
        float knob, factor;
    };
    for (const Case c : { Case { 0.0f, 0.5f }, Case { 0.25f, 0.70710678f }, Case { 0.5f, 1.0f },
                          Case { 0.75f, 1.41421356f }, Case { 1.0f, 2.0f } })
        EXPECT_NEAR(HarmonicPitchShift::FactorForKnob(c.knob), c.factor, 1e-6f) << c.knob;

    HarmonicPitchShift shift(nullptr);
    auto frame = harmonic_test::EmptyFrame();
    frame->settings.pitchShift = 3.0f;
    shift.FillFrameSettings(frame->settings);
    EXPECT_EQ(frame->settings.pitchShift, 1.0f);
    shift.SetKnob(0.25f);
    shift.FillFrameSettings(frame->settings);
    EXPECT_NEAR(frame->settings.pitchShift, 0.7071f, 1e-4f);

    AudioBlock block;
    harmonic_test::FillMono(block, 16, 0.5f);
    EXPECT_EQ(shift.Process(block, frame.get()), frame.get());
    EXPECT_EQ(block.format, AudioBlock::kMono);
    EXPECT_EQ(block.Channel1()[15], 0.5f);
}

TEST(HarmonicPitchShift, TheStepKnobClicksDragsAndWraps)
{
    EffectPanelHost host;
    HarmonicPitchShift shift(&host);
    PanelDriver panel(shift, host, 200.0f, 400.0f);
    panel.PaintPanel();
    const int knobLayer = 21; // the first of its three
    for (int layer = 21; layer <= 23; ++layer)
    {
        ASSERT_NE(host.LastWidget(layer), nullptr);
        EXPECT_EQ(host.LastWidget(layer)->kind, "step");
        EXPECT_EQ(host.LastWidget(layer)->value, 0.0f);
    }

    // The knob is the box (10, 80) .. (190, 164).
    const float kx = 0.5f;
    const float ky = 120.0f / 400.0f;
    shift.SetKnob(0.9f);
    struct Step
    {
        float knob, factor;
    };
    for (const Step s : { Step { 0.95f, 1.8660660f }, Step { 1.0f, 2.0f }, Step { 0.0f, 0.5f } })
    {
        panel.Click(kx, ky);
        EXPECT_NEAR(shift.GetKnob(), s.knob, 1e-6f);
        EXPECT_NEAR(shift.GetFactor(), s.factor, 1e-5f);
        EXPECT_NEAR(host.LastWidget(knobLayer)->value, s.knob, 1e-6f);
    }

    // Twenty clicks from 0 reach 1.0; the next wraps to 0.
    for (int c = 0; c < 20; ++c)
        panel.Click(kx, ky);
    EXPECT_EQ(shift.GetKnob(), 1.0f);
    panel.Click(kx, ky);
    EXPECT_EQ(shift.GetKnob(), 0.0f);

    // A drag moves in steps of 0.05 from the value at the press.
    shift.SetKnob(0.5f);
    panel.Drag(kx, ky, 6, 0);
    EXPECT_NEAR(shift.GetKnob(), 0.6f, 1e-6f);
    panel.Drag(kx, ky, 0, 60);
    EXPECT_EQ(shift.GetKnob(), 0.0f);

    // The wheel moves it freely within 0..1.
    shift.SetKnob(0.5f);
    panel.Wheel(kx, ky, 0.3f);
    EXPECT_NEAR(shift.GetKnob(), 0.8f, 1e-6f);
    EXPECT_NEAR(shift.GetFactor(), std::exp2(0.6f), 1e-5f);

    // Outside the knob nothing moves.
    panel.Click(0.5f, 0.9f);
    EXPECT_NEAR(shift.GetKnob(), 0.8f, 1e-6f);
}
