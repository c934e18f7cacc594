// The "Limiter" module: its fixed 5:1 curve over -40 dB, the 5 ms delay
// that its look-ahead ramp lands on, silence, odd block sizes, and its
// panel knob.

#include "DspTestHelpers.h"

#include "tests/support/AllocationCounter.h"
#include "Graphics/MouseState.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/LimiterModule.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <memory>
#include <vector>

namespace
{
using namespace dsptest;
using Limiter::LimiterModule;

struct LimiterModuleTest : ::testing::Test
{
    AxisHost host;
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();

    LimiterModuleTest() { frame->Reset(); }

    std::vector<std::vector<float>> Run(LimiterModule& module, const std::vector<float>& left,
                                        const std::vector<float>& right, int blockSize)
    {
        return RunStereo(left, right, blockSize, [&](AudioBlock& block) {
            EXPECT_EQ(module.Process(block, frame.get()), frame.get());
        });
    }
};

TEST_F(LimiterModuleTest, PrepareSetsTheFixedCurveAndTheDelay)
{
    LimiterModule module(&host);
    EXPECT_EQ(module.GetGainComputer().threshold, -10.0f);
    EXPECT_EQ(module.GetGainComputer().slope, -0.5f);
    module.Prepare(0, 44100);
    const auto& gc = module.GetGainComputer();
    EXPECT_EQ(gc.threshold, -40.0f);
    EXPECT_EQ(gc.slope, -0.8f);
    EXPECT_FLOAT_EQ(gc.attackCoefficient, 1.0f - std::exp(-200.0f / 44100.0f));
    EXPECT_FLOAT_EQ(gc.releaseCoefficient, 1.0f - std::exp(-1.0f / (0.15f * 44100.0f)));
    EXPECT_EQ(module.GetDelaySamples(), 220);
    EXPECT_EQ(module.GetPanelWidth(), 4);
}

// A constant -10 dB lies 30 dB over the threshold: 5:1 takes 24 dB off, and
// the audio arrives 5 ms late (the whole samples of rate * 0.005f, the delay
// time being a float: 220 at 44100, 239 at 48000).
TEST_F(LimiterModuleTest, ASteadyLevelSettles24DbLowerAfterTheDelay)
{
    for (const auto& [rate, delay] : { std::pair { 44100, 220 }, { 48000, 239 }, { 96000, 479 } })
    {
        LimiterModule module(&host);
        module.Prepare(0, rate);
        ASSERT_EQ(module.GetDelaySamples(), delay);

        const float level = std::pow(10.0f, -10.0f / 20.0f);
        const std::vector<float> in(static_cast<std::size_t>(rate), level);
        const auto out = Run(module, in, in, 256);
        for (int i = 0; i < delay; ++i)
            ASSERT_EQ(out[0][static_cast<std::size_t>(i)], 0.0f) << rate << " Hz, sample " << i;
        EXPECT_GT(out[0][static_cast<std::size_t>(delay)], 0.0f) << rate;
        EXPECT_NEAR(Db(out[0].back() / level), -24.0, 0.01) << rate;
        EXPECT_EQ(out[0], out[1]);
    }
}

// Below the threshold nothing is reduced: the output is the input delayed
// by 220 samples at 44100 Hz, channel by channel.
TEST_F(LimiterModuleTest, QuietAudioIsOnlyDelayed)
{
    LimiterModule module(&host);
    module.Prepare(0, 44100);
    const std::vector<float> left = Sine(440.0, 0.005, 3000);
    const std::vector<float> right = Sine(660.0, 0.003, 3000);
    const auto out = Run(module, left, right, 200);
    for (std::size_t i = 220; i < left.size(); ++i)
    {
        ASSERT_EQ(out[0][i], left[i - 220]) << i;
        ASSERT_EQ(out[1][i], right[i - 220]) << i;
    }
}

TEST_F(LimiterModuleTest, SilenceStaysSilence)
{
    LimiterModule module(&host);
    module.Prepare(0, 48000);
    const std::vector<float> silence(5000, 0.0f);
    const auto out = Run(module, silence, silence, 256);
    EXPECT_EQ(out[0], silence);
    EXPECT_EQ(out[1], silence);
}

// The look-ahead ramp reaches back over earlier blocks: blocks of one
// sample, odd sizes and full blocks give the same output.
TEST_F(LimiterModuleTest, AnyBlockSplitGivesTheSameOutput)
{
    std::vector<float> left = Noise(0.01, 6000);
    for (std::size_t i = 2000; i < 2600; ++i)
        left[i] += 0.8f * std::sin(static_cast<float>(i) * 0.05f);
    const std::vector<float> right = Noise(0.3, 6000, 777u);

    LimiterModule whole(&host);
    whole.Prepare(0, 44100);
    const auto reference = Run(whole, left, right, 256);
    for (int blockSize : { 1, 7, 100 })
    {
        LimiterModule split(&host);
        split.Prepare(0, 44100);
        const auto out = Run(split, left, right, blockSize);
        EXPECT_EQ(out, reference) << blockSize;
    }
    // The reduction lands on time: the burst comes out quieter than it went in.
    EXPECT_LT(Peak(std::vector<float>(reference[0].begin() + 2220, reference[0].begin() + 2820)), 0.5f);
}

TEST_F(LimiterModuleTest, MonoBlocksBecomeTwoChannelsAndNothingIsAllocated)
{
    LimiterModule module(&host);
    module.Prepare(0, 44100);
    AudioBlock block;
    const std::vector<float> in = Sine(220.0, 0.5, 256);
    Fill(block, in, nullptr, 0, 256);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        module.Process(block, frame.get());
    EXPECT_EQ(counter.Stop(), 0u);
    EXPECT_EQ(block.format, AudioBlock::kStereo);
}

// The one knob edits a value common to all limiter panels, which the
// processing does not read; the control table shows it and the first six
// controls redraw as knobs.
TEST_F(LimiterModuleTest, TheKnobEditsTheSharedValue)
{
    struct PanelHost : AxisHost
    {
        void DrawKnobWidget(int, int, float value, float low, float high) override
        {
            knobs.push_back({ value, low, high });
        }
        std::vector<std::array<float, 3>> knobs;
    } panelHost;
    LimiterModule module(&panelHost);
    module.Prepare(0, 44100);

    Sprite panel;
    panel.w = 100.0f;
    panel.h = 100.0f;
    const float before = LimiterModule::GetSharedKnobValue();
    MouseState press;
    press.x = 50;
    press.y = 50;
    press.down = 1;
    press.pressed = 1;
    module.PaintControls(&panel, nullptr, &press);
    EXPECT_EQ(press.consumed, 1);
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragX = 6; // + 0.1
    drag.dragY = 0;
    module.PaintControls(&panel, nullptr, &drag);
    const float after = LimiterModule::GetSharedKnobValue();
    EXPECT_NEAR(after, std::min(1.0f, before + 0.1f), 1e-6f);
    EXPECT_EQ(module.ControlValue(0), after);

    for (int control = 0; control < 8; ++control)
        module.ControlChanged(control, 0, 0.0f, 0.0f);
    EXPECT_EQ(panelHost.knobs.size(), 6u);
}
} // namespace
