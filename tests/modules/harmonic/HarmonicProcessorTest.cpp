/*
 * Checks the harmonic processor base and the auto-tune module on a fixed synthetic 256-bin
 * spectrum. Spectrum owns the bin arrays and a frame pointing into them, so a test edits bins
 * between blocks without rebuilding the frame, while FillMono supplies a constant mono block. The
 * base's rendering is compared sample for sample with a ResynthProcessor fed the same frame. The
 * auto-tune tests drive Retune with per-bin phase advances and check that bypass requests and
 * display presses act only at the next processed block.
 */
#include "modules/harmonic/HarmonicAutoTune.h"
#include "modules/harmonic/HarmonicProcessor.h"

#include "HarmonicTestHelpers.h"
#include "Graphics/MouseState.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr int kBins = 256;

class PlainHarmonicProcessor : public HarmonicProcessor
{
public:
    using HarmonicProcessor::HarmonicProcessor;
    // Paints nothing, so these tests reach only the base's audio path.
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
};

struct Spectrum
{
    double frequencies[kBins];
    float magnitudes[kBins] {};
    float phases[kBins] {};
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();

    Spectrum()
    {
        for (int k = 0; k < kBins; ++k)
        {
            // Bins are 78.125 Hz apart, so bin 6, the one given a target below, sits at 468.75 Hz.
            frequencies[k] = k * 78.125;
            // Magnitudes repeat every seven bins, so bins 0, 7 and 14 are silent.
            magnitudes[k] = 0.01f * static_cast<float>(k % 7);
            phases[k] = 0.01f * static_cast<float>(k);
        }
        frame->Reset();
        // The frame points into this object's own arrays: edits to them reach the next call, and
        // the Spectrum must stay where it was built.
        frame->analysis.spectrumFrequencies = frequencies;
        frame->analysis.spectrumMagnitudes = magnitudes;
        frame->analysis.spectrumPhases = phases;
    }
};

void FillMono(AudioBlock& block, int n, float value)
{
    block.format = AudioBlock::kMono;
    block.numSamples = n;
    block.SetStoredCount(n);
    std::fill(block.Channel1(), block.Channel1() + n, value);
}
} // namespace

TEST(HarmonicProcessor, RendersTheIncomingSpectrumAndPassesTheFrameOn)
{
    Spectrum s;
    PlainHarmonicProcessor module(nullptr);
    module.Prepare(0, 48000);
    EXPECT_EQ(module.GetSampleRate(), 48000.0f);
    EXPECT_EQ(module.GetAnalyser().GetSampleRate(), 48000);
    EXPECT_EQ(module.GetResynthesiser().GetSampleRate(), 48000);

    AudioBlock block;
    FillMono(block, 200, 0.3f);
    EXPECT_EQ(module.Process(block, s.frame.get()), s.frame.get());
    EXPECT_EQ(block.format, AudioBlock::kStereo);

    // The same spectrum through a resynthesiser of our own.
    ResynthProcessor reference(nullptr);
    harmonic_test::BlockBuffer expected;
    expected.SetCount(200);
    RenderHarmonicFrame(reference, expected.Buffer(), *s.frame);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ(block.Channel1()[i], expected.Left()[i]) << i;
        ASSERT_EQ(block.Channel2()[i], expected.Left()[i]) << i;
    }

    // No spectrum: a silent block.
    auto empty = std::make_unique<CadenzFrame>();
    // A frame that is only reset carries no spectrum, and the 0.3 input is replaced by silence.
    empty->Reset();
    FillMono(block, 64, 0.3f);
    module.Process(block, empty.get());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block.Channel1()[i], 0.0f) << i;
}

TEST(HarmonicProcessor, TheSkipFlagPassesFrameAndBlockUntouched)
{
    Spectrum s;
    s.frame->skipResynthesis = 1;
    PlainHarmonicProcessor module(nullptr);
    module.Prepare(0, 44100);
    AudioBlock block;
    FillMono(block, 100, 0.3f);
    EXPECT_EQ(module.Process(block, s.frame.get()), s.frame.get());
    EXPECT_EQ(block.format, AudioBlock::kMono);
    EXPECT_EQ(block.Channel1()[99], 0.3f);
}

TEST(HarmonicAutoTune, PullsBinsWithATargetAndPassesTheOthers)
{
    Spectrum s;
    HarmonicAutoTune tune(nullptr);
    constexpr int n = 256;
    float advances[kBins] {};
    const double target = 440.0;
    // Only bin 6 gets a target: its per-block phase advance is 2π × 440 × 256 / 44100, about 16.05
    // radians; every other bin stays 0 and passes as analysed.
    advances[6] = static_cast<float>(2.0 * std::numbers::pi * target * n / 44100.0);

    float previousOutput = 0.0f;
    for (int b = 0; b < 3; ++b)
    {
        // The output phase is read before each call, so after the loop it holds the value from
        // before the last block.
        previousOutput = tune.OutputPhases()[6];
        s.phases[6] = 0.3f * static_cast<float>(b); // whatever the bin was measured at
        const CadenzFrame* out = tune.Retune(*s.frame, n, advances, nullptr);
        // Retune returns a frame of its own whose phase and frequency arrays are the module's
        // output buffers.
        ASSERT_NE(out, s.frame.get());
        EXPECT_EQ(out->analysis.spectrumPhases, tune.OutputPhases());
        EXPECT_EQ(out->analysis.spectrumFrequencies, tune.OutputFrequencies());
    }
    const double step = 2.0 * std::numbers::pi * n * target / 44100.0;
    // Across the last block the output phase grew by the target step modulo 2π, whatever phase was
    // measured.
    EXPECT_NEAR(std::remainder(tune.OutputPhases()[6] - previousOutput - step, 2.0 * std::numbers::pi), 0.0, 1e-4);
    EXPECT_NEAR(tune.OutputFrequencies()[6], target, 1e-3);
    EXPECT_NEAR(tune.TargetDisplay()[6], -0.44, 1e-4);

    // No target: phase and frequency as analysed.
    EXPECT_EQ(tune.OutputPhases()[7], s.phases[7]);
    EXPECT_EQ(tune.OutputFrequencies()[7], s.frequencies[7]);
    EXPECT_EQ(tune.OutputMagnitudes()[7], s.magnitudes[7]);
    // Bin 0, analysed at 0 Hz, comes out at 1.0 rather than as analysed.
    EXPECT_EQ(tune.OutputFrequencies()[0], 1.0);
}

// Nothing in the system supplies per-bin targets, and a frame has no place
// for them: Grav Tune passes its input on, renders nothing, and honours the
// bypass toggle (two requests before one block flip it once).
TEST(HarmonicAutoTune, WithoutTargetsPassesTheInputOnAndTogglesOncePerRequest)
{
    Spectrum s;
    HarmonicAutoTune tune(nullptr);
    tune.Prepare(0, 44100);
    AudioBlock block;
    FillMono(block, 128, 0.25f);
    EXPECT_EQ(tune.Process(block, s.frame.get()), s.frame.get());
    EXPECT_EQ(block.Channel1()[127], 0.25f);

    tune.RequestToggle();
    tune.RequestToggle();
    EXPECT_FALSE(tune.IsBypassed());
    tune.Process(block, s.frame.get());
    EXPECT_TRUE(tune.IsBypassed());
    tune.Process(block, s.frame.get());
    EXPECT_TRUE(tune.IsBypassed());
    EXPECT_EQ(tune.GetPanelWidth(), 9);
}

// The display (0.05, 0.3, 0.9, 0.3 of the panel) is the bypass switch: a
// press inside it flips the bypass at the next block, also while bypassed;
// a held button, a press outside (the right edge is outside) or a
// press another view took does not. The plots show only while active.
TEST(HarmonicAutoTune, APressInsideTheDisplayTogglesTheBypassOnce)
{
    Spectrum s;
    harmonic_test::PanelHost host;
    HarmonicAutoTune tune(&host);
    tune.Prepare(0, 44100);
    AudioBlock block;
    FillMono(block, 128, 0.25f);
    const Sprite panel = MakeAreaSprite(0.0f, 0.0f, 1000.0f, 100.0f); // display x 50..950, y 30..60

    // Paints with the given mouse, then processes one block, since a press is expected to act at
    // the block after the paint.
    auto paintThenProcess = [&](MouseState m) {
        host.sprites.clear();
        tune.PaintControls(&panel, nullptr, &m);
        tune.Process(block, s.frame.get());
        return tune.IsBypassed();
    };
    // Every built mouse has the button down; pressed marks a new press and consumed a press
    // already taken.
    auto mouse = [](int x, int y, int pressed, int consumed = 0) {
        MouseState m;
        m.x = x;
        m.y = y;
        m.down = 1;
        m.pressed = pressed;
        m.consumed = static_cast<std::uint8_t>(consumed);
        return m;
    };

    // The steps run in order on one module, so each expected state follows from the ones before:
    // five misses keep it active, the left-edge press bypasses, holding keeps that, and a new
    // press inside switches it back.
    const struct
    {
        MouseState m;
        bool bypassedAfter;
        const char* what;
    } steps[] = {
        { mouse(500, 45, 0), false, "held, no press" },
        { mouse(950, 45, 1), false, "right edge" },
        { mouse(500, 61, 1), false, "below the display" },
        { mouse(49, 45, 1), false, "left of the display" },
        { mouse(500, 45, 1, 1), false, "taken by a view above" },
        { mouse(50, 31, 1), true, "at the left edge" },
        { mouse(50, 31, 0), true, "the same press, held" },
        { mouse(900, 59, 1), false, "a new press while bypassed" },
    };
    for (const auto& step : steps)
        EXPECT_EQ(paintThenProcess(step.m), step.bypassedAfter) << step.what;

    host.sprites.clear();
    tune.PaintControls(&panel, nullptr, nullptr);
    const std::vector<Sprite> plots = host.Plots();
    // While active, the paint adds two plots, the target and level displays, the first with 256
    // points across the display's 900-pixel width from x 50.
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].data, tune.TargetDisplay());
    EXPECT_EQ(plots[1].data, tune.LevelDisplay());
    EXPECT_EQ(plots[0].count, 256);
    EXPECT_FLOAT_EQ(plots[0].x, 50.0f);
    EXPECT_FLOAT_EQ(plots[0].w, 900.0f);

    // Bypassing through a request and one block removes both plots.
    tune.RequestToggle();
    tune.Process(block, s.frame.get());
    host.sprites.clear();
    tune.PaintControls(&panel, nullptr, nullptr);
    EXPECT_TRUE(host.Plots().empty());
}
