/*
 * Checks the spectrum module's analysis display: bins spaced logarithmically from 80 Hz to 3 kHz,
 * a display that reads exactly 1 in silence and dips lowest at a sine's bin, output only for one-
 * and two-channel blocks, and a freeze toggled by panel clicks. Play feeds sine blocks through
 * Process against a single frame and keeps a caller-owned sample position, so successive calls
 * continue one unbroken wave.
 */
#include "modules/harmonic/SpectrumModule.h"

#include "EffectPanelHost.h"
#include "EffectTestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;

// Samples per block in Play; also the step by which the shared position advances.
constexpr int kN = 256;

// Runs `blocks` blocks of a sine (amplitude 0 for silence) through the
// module; returns the frame of the last.
CadenzFrame* Play(SpectrumModule& module, CadenzFrame& frame, double hz, float amplitude, int blocks,
                  long& position)
{
    AudioBlock block;
    CadenzFrame* out = nullptr;
    // Advancing position by kN after each block keeps the sine's phase continuous into the next
    // block and into the next Play call.
    for (int b = 0; b < blocks; ++b, position += kN)
    {
        harmonic_test::FillSine(block, kN, position, hz, 44100.0, amplitude);
        // Only the frame returned by the last block is kept; the tests expect it to be the frame
        // passed in.
        out = module.Process(block, &frame);
    }
    return out;
}

// Snapshots the 256 display values so a later Process can be shown to leave them unchanged.
std::vector<float> Copy(const float* values)
{
    return std::vector<float>(values, values + 256);
}
} // namespace

TEST(SpectrumModule, BinsRunLogarithmicallyFromEightyToThreeThousandHertz)
{
    SpectrumModule module(nullptr);
    module.Prepare(0, 48000);
    EXPECT_EQ(module.GetSampleRate(), 48000);
    const double* f = module.BinFrequencies();
    EXPECT_DOUBLE_EQ(f[0], 80.0);
    EXPECT_NEAR(f[255], 3000.0, 0.01);
    for (int k = 1; k < 256; ++k)
    {
        // With 255 equal steps from 80 to 3000 Hz, kBinStep = log2(37.5) / 255 ≈ 0.0205 octave per
        // bin.
        ASSERT_NEAR(f[k] / f[k - 1], std::exp2(SpectrumModule::kBinStep), 1e-6) << k;
        // Each frequency must survive a round trip through float unchanged.
        ASSERT_EQ(f[k], static_cast<double>(static_cast<float>(f[k]))) << k; // single precision
    }
}

TEST(SpectrumModule, ShowsASineNearItsBinAndSilenceAsOne)
{
    SpectrumModule module(nullptr);
    module.Prepare(0, 44100);
    auto frame = harmonic_test::EmptyFrame();
    long position = 0;

    EXPECT_EQ(Play(module, *frame, 440.0, 0.0f, 20, position), frame.get());
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(module.Display()[k], 1.0f) << k;

    // 440 Hz sits at bin 120 (80 * 2^(0.0205 * 120) = 441 Hz).
    EXPECT_EQ(Play(module, *frame, 440.0, 1.0f, 40, position), frame.get());
    const float* display = module.Display();
    // The bin at the sine is drawn near 0, while bins far from it stay above 0.3.
    EXPECT_LT(display[120], 0.05f);
    EXPECT_GT(display[0], 0.3f);
    EXPECT_GT(display[255], 0.3f);
    EXPECT_EQ(std::min_element(display, display + 256) - display, 120);

    // After the resonators ring out: one again.
    Play(module, *frame, 440.0, 0.0f, 400, position);
    // About 400 × 256 / 44100 ≈ 2.3 s of silence returns every bin to exactly 1.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(module.Display()[k], 1.0f) << k;
}

TEST(SpectrumModule, OnlyOneAndTwoChannelBlocksAreShown)
{
    SpectrumModule module(nullptr);
    module.Prepare(0, 44100);
    auto frame = harmonic_test::EmptyFrame();
    AudioBlock block;
    harmonic_test::FillSine(block, kN, 0, 440.0, 44100.0, 1.0f);
    MakeBlockStereo(block);
    // A stereo block is analysed and its frame passed through.
    EXPECT_EQ(module.Process(block, frame.get()), frame.get());
    const std::vector<float> shown = Copy(module.Display());
    EXPECT_LT(shown[120], 1.0f);

    MakeBlockEightLane(block);
    block.LaneRun1()[0] = 1.0f;
    // A nonzero sample makes the block audible, yet an eight-lane block yields nullptr and leaves
    // the display exactly as it was.
    EXPECT_EQ(module.Process(block, frame.get()), nullptr);
    EXPECT_EQ(Copy(module.Display()), shown);
}

TEST(SpectrumModule, AClickFreezesTheDisplayWhileTheBankRunsOn)
{
    EffectPanelHost host;
    SpectrumModule module(&host);
    module.Prepare(0, 44100);
    PanelDriver panel(module, host, 900.0f, 300.0f);
    auto frame = harmonic_test::EmptyFrame();
    long position = 0;

    panel.PaintPanel();
    EXPECT_EQ(host.layers[21].fills, std::vector<float> { 0.8f });
    panel.Idle();
    // Idle sets a single colour before the plot is drawn.
    EXPECT_EQ(host.colours, std::vector<std::uint32_t> { 0xFF008000u });
    const auto plots = host.SpritesOfKind(3);
    ASSERT_EQ(plots.size(), 1u);
    // The plot sprite reads the module's own display buffer, all 256 points of it.
    EXPECT_EQ(plots[0].data, module.Display());
    EXPECT_EQ(plots[0].count, 256);
    EXPECT_FLOAT_EQ(plots[0].lineSize, 0.01f);

    // Two clicks before the next block leave it live.
    panel.Click(0.2f, 0.5f);
    // Each click toggles the freeze, so an even number of clicks leaves it unfrozen.
    panel.Click(0.7f, 0.1f);
    EXPECT_FALSE(module.IsFrozen());

    panel.Click(0.5f, 0.5f);
    EXPECT_TRUE(module.IsFrozen());
    // While frozen, 40 sine blocks still leave the display at its silent value of 1.
    Play(module, *frame, 440.0, 1.0f, 40, position);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(module.Display()[k], 1.0f) << k;

    // Live again: the bank has heard the sine all along.
    panel.Click(0.5f, 0.5f);
    // One block after unfreezing is enough to show the dip, because the resonators kept processing
    // the sine while frozen.
    Play(module, *frame, 440.0, 1.0f, 1, position);
    EXPECT_LT(module.Display()[120], 0.05f);
}
