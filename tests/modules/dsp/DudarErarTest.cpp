// DudarErar: the tone chain on the left channel copied to the right, the
// overdrive threshold, the rates it refuses or must stay stable at, its
// programs and saved state (kept across preparation), and the panel's
// response curve and handles.

#include "DspTestHelpers.h"

#include "Graphics/MouseState.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/DudarErarModule.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using namespace dsptest;
using DudarErar::DudarErarModule;
using DudarErar::GainProcessor;

struct DudarErarTest : ::testing::Test
{
    AxisHost host;
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();

    DudarErarTest() { frame->Reset(); }

    std::unique_ptr<DudarErarModule> Make(int rate)
    {
        auto module = std::make_unique<DudarErarModule>(&host);
        module->Prepare(0, rate);
        return module;
    }

    std::vector<std::vector<float>> Run(DudarErarModule& module, const std::vector<float>& left,
                                        const std::vector<float>& right, int blockSize = 256)
    {
        return RunStereo(left, right, blockSize, [&](AudioBlock& block) {
            EXPECT_EQ(module.Process(block, frame.get()), frame.get());
        });
    }
};

TEST_F(DudarErarTest, ParametersAndDefaults)
{
    auto module = Make(44100);
    GainProcessor& p = module->GetGainProcessor();
    struct Case
    {
        const char* id;
        const char* name;
        float low, high, initial;
    };
    const Case cases[] = {
        { "limiter", "Gain", 0, 30, 10 },      { "noisegate", "Noisegate", -120, 0, -60 },
        { "bassCut", "Low", 14, 70, 14 },      { "midGain", "Amount", -20, 20, 0 },
        { "midFreq", "Mid", 40, 128, 64 },     { "driveTone", "High", 69, 136, 136 },
        { "gain", "Overdrive", 0, 40, 0 },     { "level", "Master", -30, 0, -10 },
    };
    for (int i = 0; i < GainProcessor::kParameterCount; ++i)
    {
        const Case& c = cases[i];
        auto* parameter = p.GetParameter(i);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), c.id);
        EXPECT_EQ(parameter->getName(100), c.name);
        EXPECT_EQ(parameter->getNormalisableRange().start, c.low);
        EXPECT_EQ(parameter->getNormalisableRange().end, c.high);
        EXPECT_EQ(p.GetValue(i), c.initial) << c.id;
    }
    EXPECT_EQ(p.GetParameter(8), nullptr);
    EXPECT_EQ(p.getName(), "Dudarerar");
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.GetDelayLength(), 44); // 1 ms
    EXPECT_EQ(module->GetPanelColour(), 0xFFCC4D4Du);
    EXPECT_EQ(module->GetPanelWidth(), 3);

    GainProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.isBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(p.isBusesLayoutSupported(layout));
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE(p.isBusesLayoutSupported(layout));
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE(p.isBusesLayoutSupported(layout));
}

// Above 192 kHz the module does not prepare and the audio passes as it
// came; at 192 kHz it processes, and the right channel is always the
// processed left one.
TEST_F(DudarErarTest, RatesAboveTheHighestPassAndRightFollowsLeft)
{
    const std::vector<float> left = Sine(440.0, 0.3, 4000, 192000.0);
    const std::vector<float> right = Noise(0.2, 4000);
    for (int rate : { 192001, 384000 })
    {
        auto module = Make(rate);
        EXPECT_FALSE(module->GetGainProcessor().IsPrepared());
        const auto out = Run(*module, left, right);
        EXPECT_EQ(out[0], left) << rate;
        EXPECT_EQ(out[1], right) << rate;
    }
    for (int rate : { 8000, 44100, 192000 })
    {
        auto module = Make(rate);
        EXPECT_TRUE(module->GetGainProcessor().IsPrepared());
        const auto out = Run(*module, left, right, 100);
        EXPECT_NE(out[0], left) << rate;
        EXPECT_EQ(out[1], out[0]) << rate;
    }
}

// The overdrive runs from 0.1 dB of "gain" on: below it the signal passes
// the chain without the waveshaper; from it a small signal is scaled by
// 1.5 * drive * compensation (about 0.466 at 0.1 dB, where drive is still
// below 1), and the waveshaper limits large ones to the gate gain.
TEST_F(DudarErarTest, TheWaveshaperStartsAtOneTenthOfADecibel)
{
    const std::vector<float> tone = Sine(330.0, 0.05, 22050);
    auto reference = Make(44100);
    reference->GetGainProcessor().SetValue(GainProcessor::kGain, 0.0f);
    const double plain = Rms(Run(*reference, tone, tone)[0], 11025);

    struct Case
    {
        float gainDb;
        double expectedRatio; // 0: the same samples as without the waveshaper
    };
    const Case cases[] = { { 0.05f, 0.0 }, { 0.09f, 0.0 }, { 0.1f, 1.5 * 0.101158 / 0.325868 }, { 0.5f, 0.0 } };
    for (const Case& c : cases)
    {
        auto module = Make(44100);
        module->GetGainProcessor().SetValue(GainProcessor::kGain, c.gainDb);
        const auto out = Run(*module, tone, tone);
        if (c.expectedRatio == 0.0 && c.gainDb < 0.1f)
        {
            auto again = Make(44100);
            again->GetGainProcessor().SetValue(GainProcessor::kGain, 0.0f);
            EXPECT_EQ(out[0], Run(*again, tone, tone)[0]) << c.gainDb;
        }
        else if (c.expectedRatio > 0.0)
            EXPECT_NEAR(Rms(out[0], 11025) / plain, c.expectedRatio, 0.01) << c.gainDb;
        else
            EXPECT_LT(Rms(out[0], 11025), 0.6 * plain) << c.gainDb;
    }
}

// At the default settings a quiet tone passes at unity gain (input gain
// +10 dB, master -10 dB), but for the fixed dip: at 800 Hz the band pass
// is whole, so the tone keeps 1 - 0.68377 of its level (-10 dB); far below
// it the dip takes almost nothing.
TEST_F(DudarErarTest, TheFixedDipTakesTenDecibelsAt800Hz)
{
    struct Case
    {
        double hz;
        double expectedGain;
        double tolerance;
    };
    for (const Case c : { Case { 800.0, 1.0 - 0.68377, 0.005 }, Case { 60.0, 1.0, 0.03 } })
    {
        auto module = Make(44100);
        const std::vector<float> tone = Sine(c.hz, 0.1, 44100);
        const auto out = Run(*module, tone, tone);
        EXPECT_NEAR(Rms(out[0], 22050) / Rms(tone, 22050), c.expectedGain, c.tolerance) << c.hz << " Hz";
    }
}

// With the gate closed and the follower at its floor nothing grows: silence
// in, silence out, also after a loud passage has died away.
TEST_F(DudarErarTest, SilenceStaysSilence)
{
    auto module = Make(48000);
    const std::vector<float> silence(48000, 0.0f);
    const auto out = Run(*module, silence, silence);
    EXPECT_EQ(out[0], silence);

    std::vector<float> burstThenSilence = Sine(200.0, 0.5, 96000, 48000.0);
    std::fill(burstThenSilence.begin() + 4800, burstThenSilence.end(), 0.0f);
    const auto after = Run(*module, burstThenSilence, burstThenSilence);
    EXPECT_LT(Peak(after[0], 90000), 1e-6f);
}

// Low rates put the default high cut (note 136, 21 kHz) above half the rate;
// the designs stay below it, so the chain stays finite and stable.
TEST_F(DudarErarTest, LowRatesStayFinite)
{
    for (int rate : { 1000, 8000, 22050, 32000 })
    {
        for (int program : { 0, 1, 6 })
        {
            auto module = Make(rate);
            module->GetGainProcessor().setCurrentProgram(program);
            const std::vector<float> in = Noise(0.8, rate);
            const auto out = Run(*module, in, in);
            float peak = 0.0f;
            for (float v : out[0])
            {
                ASSERT_TRUE(std::isfinite(v)) << rate << " Hz, program " << program;
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_LT(peak, 10.0f) << rate << " Hz, program " << program;
        }
    }
}

TEST_F(DudarErarTest, ProgramsSetEveryParameterAndBadIndicesAreRefused)
{
    auto module = Make(44100);
    GainProcessor& p = module->GetGainProcessor();
    p.SetValue(GainProcessor::kNoiseGate, -100.0f);
    p.SetValue(GainProcessor::kLevel, 0.0f);
    p.setCurrentProgram(6);
    const float thickDrive[] = { 10, -60, 22, 20, 78, 129, 40, -10 };
    for (int i = 0; i < GainProcessor::kParameterCount; ++i)
        EXPECT_EQ(p.GetValue(i), thickDrive[i]) << i;
    EXPECT_EQ(p.getCurrentProgram(), 6);

    for (int bad : { -1, 8, 1000 })
    {
        p.setCurrentProgram(bad);
        EXPECT_EQ(p.getCurrentProgram(), 6);
        EXPECT_EQ(p.GetValue(GainProcessor::kGain), 40.0f);
    }
    const char* names[] = { "Old Fashioned", "Almost clean", "Fusion Lead 1", "Fusion Lead 2",
                            "Rhythm",        "Spanky Drive", "Thick Drive",   "Clean Comp" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p.getProgramName(i), names[i]);
    EXPECT_EQ(p.getProgramName(8), "");
    EXPECT_EQ(p.getProgramName(-1), "");
}

// The user's settings survive preparation and travel through the module's
// state; a state without "level" sets it to the legal value nearest 1.0
// (0 dB); foreign or broken blocks change nothing.
TEST_F(DudarErarTest, SettingsSurvivePreparationAndRoundTripThroughTheState)
{
    auto module = Make(44100);
    GainProcessor& p = module->GetGainProcessor();
    p.setCurrentProgram(5);
    p.SetValue(GainProcessor::kNoiseGate, -75.5f);
    p.SetValue(GainProcessor::kLevel, -3.25f);
    module->Prepare(0, 96000);
    EXPECT_EQ(p.GetValue(GainProcessor::kNoiseGate), -75.5f);
    EXPECT_EQ(p.GetValue(GainProcessor::kMidFreq), 107.0f);
    EXPECT_EQ(p.GetDelayLength(), 96);

    juce::MemoryBlock state;
    module->SaveState(state);
    ASSERT_GT(state.getSize(), 8u);
    EXPECT_EQ(std::memcmp(state.getData(), "VC2!", 4), 0);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Dudarerar"));
    const char* order[] = { "bassCutInt", "midGain", "noisegate", "gain", "driveToneInt", "limiter", "level", "midFreq" };
    ASSERT_EQ(xml->getNumAttributes(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(xml->getAttributeName(i), order[i]);
    EXPECT_EQ(xml->getStringAttribute("bassCutInt"), "41");
    EXPECT_EQ(xml->getStringAttribute("level"), "-3.25");

    DudarErarModule restored(&host);
    restored.LoadState(state.getData(), static_cast<int>(state.getSize()));
    for (int i = 0; i < GainProcessor::kParameterCount; ++i)
        EXPECT_EQ(restored.GetGainProcessor().GetValue(i), p.GetValue(i)) << i;

    // Through the hosting processor, as a patch stores it.
    DudarErarProcessor processor(&host, 13);
    processor.SetState(state.getData(), static_cast<int>(state.getSize()));
    juce::MemoryBlock again;
    processor.GetState(again);
    EXPECT_EQ(again, state);

    auto stateOf = [](const juce::XmlElement& element) {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(element, block);
        return block;
    };
    juce::XmlElement withoutLevel(*xml);
    withoutLevel.removeAttribute("level");
    restored.LoadState(stateOf(withoutLevel).getData(), static_cast<int>(stateOf(withoutLevel).getSize()));
    EXPECT_EQ(restored.GetGainProcessor().GetValue(GainProcessor::kLevel), 0.0f);

    juce::XmlElement foreign(*xml);
    foreign.setTagName("Other");
    foreign.setAttribute("gain", 33.0);
    juce::XmlElement notANumber(*xml);
    notANumber.setAttribute("gain", "nan");
    // A state from a crafted patch: 50,000 levels overflowed the stack of
    // the framework's parser.
    juce::MemoryOutputStream deep;
    deep.write("VC2!", 4);
    deep.writeInt(11 + 50000 * 7 + 12);
    deep << "<Dudarerar>";
    for (int i = 0; i < 50000; ++i)
        deep << "<a>";
    for (int i = 0; i < 50000; ++i)
        deep << "</a>";
    deep << "</Dudarerar>";
    deep.writeByte(0);
    for (const juce::MemoryBlock& bad : { stateOf(foreign), stateOf(notANumber), deep.getMemoryBlock(),
                                          juce::MemoryBlock("XXXX1234", 8), juce::MemoryBlock() })
    {
        restored.LoadState(bad.getData(), static_cast<int>(bad.getSize()));
        EXPECT_EQ(restored.GetGainProcessor().GetValue(GainProcessor::kGain), 20.0f);
    }
}

TEST_F(DudarErarTest, ProcessingAllocatesNothing)
{
    auto module = Make(44100);
    AudioBlock block;
    const std::vector<float> in = Noise(0.5, 256);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        if (i == 25)
            module->GetGainProcessor().SetValue(GainProcessor::kMidFreq, 90.0f); // a redesign
        Fill(block, in, nullptr, 0, 256);
        module->Process(block, frame.get());
    }
    EXPECT_EQ(counter.Stop(), 0u);
}

// The panel's curve covers notes 20 to 135 and leaves the last entries at
// 1.0; the handles follow the parameters, a press in the curve area picks
// the nearer handle and the drag moves its parameters.
TEST_F(DudarErarTest, CurveAndHandles)
{
    auto module = Make(44100);
    module->PaintPanel(nullptr, nullptr, nullptr);
    const float* curve = module->GetCurve();
    for (int i = 116; i < 128; ++i)
        EXPECT_EQ(curve[i], 1.0f) << i;
    // At 0 dB mid gain the curve is 1 - 0.5 * sqrt(|H|): the 800 Hz dip
    // (note 79, index 59) is deepest in the middle of the range.
    EXPECT_NEAR(curve[59], 1.0f - 0.5f * std::sqrt(std::pow(10.0f, -0.5f)), 0.01f);
    EXPECT_NEAR(curve[20], 0.5f, 0.05f);
    EXPECT_EQ(module->GetMidMarkerLine()[1], curve[64 - 20]);
    EXPECT_NEAR(module->GetHandle(DudarErarModule::kLowCutHandle), 14.0f / 120.0f - 1.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(module->GetHandle(DudarErarModule::kMidHandle), 64.0f / 120.0f - 1.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(module->GetHandle(DudarErarModule::kHighCutHandle), 136.0f / 120.0f - 1.0f / 6.0f, 1e-6f);

    Sprite panel;
    panel.w = 200.0f;
    panel.h = 100.0f;
    // The curve area is x 10..190, y 20..50.
    auto pressAt = [&](float xFraction) {
        MouseState press;
        press.x = static_cast<int>(10.0f + 180.0f * xFraction);
        press.y = 30;
        press.down = 1;
        press.pressed = 1;
        module->PaintControls(&panel, nullptr, &press);
        EXPECT_EQ(press.consumed, 1);
        const int handle = module->GetDraggedHandle();
        MouseState release;
        module->PaintControls(&panel, nullptr, &release);
        EXPECT_EQ(module->GetDraggedHandle(), DudarErarModule::kNoHandle);
        return handle;
    };
    EXPECT_EQ(pressAt(0.0f), DudarErarModule::kLowCutHandle);
    EXPECT_EQ(pressAt(0.35f), DudarErarModule::kMidHandle);
    EXPECT_EQ(pressAt(0.99f), DudarErarModule::kHighCutHandle);

    // Dragging the mid handle to 60 % across and 25 % down the area.
    GainProcessor& p = module->GetGainProcessor();
    MouseState press;
    press.x = 10 + 63; // 0.35 across
    press.y = 30;
    press.down = 1;
    press.pressed = 1;
    module->PaintControls(&panel, nullptr, &press);
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragX = 108 - 63; // to 0.6
    drag.dragY = 27 - 30;  // to 0.25 down (y 27.5 rounds down)
    module->PaintControls(&panel, nullptr, &drag);
    EXPECT_NEAR(p.GetParameter(GainProcessor::kMidFreq)->getValue(), std::round((1.4f * 0.6f - 0.25f) * 88.0f) / 88.0f,
                1e-5f);
    EXPECT_NEAR(p.GetValue(GainProcessor::kMidGain), 40.0f * (1.0f - 7.0f / 30.0f) - 20.0f, 0.006f); // 0.01 dB steps
    EXPECT_NEAR(module->GetHandle(DudarErarModule::kMidHandle), p.GetValue(GainProcessor::kMidFreq) / 120.0f - 1.0f / 6.0f,
                1e-6f);
}

// The two knobs edit this module's own "limiter" and "noisegate".
TEST_F(DudarErarTest, TheKnobsSetTheirModulesParameters)
{
    auto first = Make(44100);
    auto second = Make(44100);
    Sprite panel;
    panel.w = 200.0f;
    panel.h = 100.0f;
    // Knob area x 10..190, y 50..85; knob 1 ("Noise Gate") x 0.36..0.64 of it.
    MouseState press;
    press.x = 10 + 90;
    press.y = 60;
    press.down = 1;
    press.pressed = 1;
    first->PaintControls(&panel, nullptr, &press);
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragY = -12; // up: + 0.2
    first->PaintControls(&panel, nullptr, &drag);
    EXPECT_NEAR(first->GetGainProcessor().GetValue(GainProcessor::kNoiseGate), -60.0f + 0.2f * 120.0f, 1e-3f);
    EXPECT_EQ(first->GetGainProcessor().GetValue(GainProcessor::kLimiter), 10.0f);
    EXPECT_EQ(second->GetGainProcessor().GetValue(GainProcessor::kNoiseGate), -60.0f);
}
} // namespace
