#include "modules/harmonic/HarmonicHarmonicsModule.h"

#include "EffectPanelHost.h"
#include "EffectTestFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;

constexpr int kN = 256;
constexpr double kRate = 44100.0;

// A partial list of the test's own arrays and a frame that carries it.
struct Partials
{
    float prevPhases[256] {};
    float phases[256] {};
    float prevAmplitudes[256] {};
    float amplitudes[256] {};
    std::unique_ptr<CadenzFrame> frame = harmonic_test::EmptyFrame();
    int count = 0;

    // Entry `count`: a partial of `hz` (its phase moves by 2 pi hz n / rate
    // in the block) and amplitude `a`.
    int Add(double hz, float a)
    {
        prevPhases[count] = 0.25f;
        phases[count] = static_cast<float>(0.25 + 2.0 * std::numbers::pi * hz * kN / kRate);
        amplitudes[count] = a;
        ++count;
        Attach();
        return count - 1;
    }

    void Attach()
    {
        FramePartials& p = frame->partials;
        p.flag = 1;
        p.count = count;
        p.prevPhases = prevPhases;
        p.phases = phases;
        p.prevAmplitudes = prevAmplitudes;
        p.amplitudes = amplitudes;
    }

    // A voice of `note`, `age` blocks old.
    void AddVoice(float note, int age)
    {
        FrameVoice& v = frame->voices[frame->voiceCount++];
        v.age = age;
        v.note = static_cast<int>(note);
        v.pitchIndex = 4;
        v.pitchHistory[4] = note;
    }
};

struct Harmonics
{
    EffectPanelHost host;
    HarmonicHarmonicsModule module { &host };
    AudioBlock block;

    Harmonics()
    {
        module.Prepare(0, static_cast<int>(kRate));
        harmonic_test::FillMono(block, kN, 0.25f);
    }

    const CadenzFrame* Run(Partials& p) { return module.Process(block, p.frame.get()); }
    void SetAllGains(float g)
    {
        for (int h = 1; h <= 8; ++h)
            module.SetGain(h, g);
    }
};
} // namespace

TEST(HarmonicHarmonicsModule, WithoutSoundingVoicesEveryPartialPasses)
{
    Harmonics h;
    h.SetAllGains(0.0f); // no region is marked, so no gain applies
    Partials p;
    p.AddVoice(45.0f, 2); // not sounding yet
    for (int j = 0; j < 40; ++j)
        p.Add(60.0 + 20.0 * j, 0.01f * static_cast<float>(j + 1));

    const CadenzFrame* out = h.Run(p);
    ASSERT_NE(out, p.frame.get());
    EXPECT_EQ(out->partials.flag, 0);
    EXPECT_EQ(out->partials.count, 40);
    EXPECT_EQ(out->partials.phases, p.phases);
    EXPECT_EQ(out->partials.prevPhases, p.prevPhases);
    EXPECT_EQ(out->partials.amplitudes, h.module.Amplitudes());
    for (int j = 0; j < 40; ++j)
        ASSERT_EQ(out->partials.amplitudes[j], p.amplitudes[j]) << j;
    EXPECT_EQ(h.block.format, AudioBlock::kMono);
    EXPECT_EQ(h.block.Channel1()[10], 0.25f);
}

TEST(HarmonicHarmonicsModule, GainsShapeTheHarmonicRegionsOfASoundingVoice)
{
    Harmonics h;
    Partials p;
    p.AddVoice(45.0f, 3); // 110 Hz
    std::vector<int> onHarmonics;
    for (int k = 1; k <= 8; ++k)
        onHarmonics.push_back(p.Add(110.0 * k, 0.5f));
    const int between = p.Add(165.0, 0.3f);   // between harmonics 1 and 2
    const int beside = p.Add(113.0, 0.4f);    // one axis position above harmonic 1
    const int offAxis = p.Add(5000.0, 0.2f);  // beyond the axis' top

    // Starting gains leave everything on the axis as it was; the partial
    // off it keeps the amplitude entry it had (none yet).
    const CadenzFrame* out = h.Run(p);
    for (int j = 0; j < offAxis; ++j)
        ASSERT_EQ(out->partials.amplitudes[j], p.amplitudes[j]) << j;
    EXPECT_EQ(out->partials.amplitudes[offAxis], 0.0f);

    // All gains 0: the harmonics and their neighbours fall silent, the rest
    // passes and shows on meter 0.
    h.SetAllGains(0.0f);
    out = h.Run(p);
    for (const int j : onHarmonics)
        EXPECT_EQ(out->partials.amplitudes[j], 0.0f) << j;
    EXPECT_EQ(out->partials.amplitudes[beside], 0.0f);
    EXPECT_EQ(out->partials.amplitudes[between], 0.3f);
    EXPECT_EQ(h.module.GetMeter(0), 0.3f);
    EXPECT_EQ(out->partials.amplitudes[offAxis], 0.0f);

    // One gain per harmonic, each shown on its meter.
    h.SetAllGains(1.0f);
    h.module.SetGain(3, 0.5f);
    out = h.Run(p);
    EXPECT_EQ(out->partials.amplitudes[onHarmonics[2]], 0.25f);
    EXPECT_EQ(h.module.GetMeter(3), 0.25f);
    EXPECT_EQ(h.module.GetMeter(1), 0.5f);
    EXPECT_EQ(out->partials.prevAmplitudes[onHarmonics[2]], 0.0f); // the block before, with all gains 0
}

TEST(HarmonicHarmonicsModule, VoicesAnOctaveApartShareBinsWithTheLowerHarmonicNumber)
{
    Harmonics h;
    Partials p;
    p.AddVoice(45.0f, 3); // 110 Hz
    p.AddVoice(57.0f, 3); // 220 Hz
    const int at220 = p.Add(220.0, 0.5f); // harmonic 2 of the lower, 1 of the upper: 1
    const int at440 = p.Add(440.0, 0.5f); // harmonic 4 of the lower, 2 of the upper: 2
    const int at330 = p.Add(330.0, 0.5f); // harmonic 3 of the lower only
    h.module.SetGain(1, 0.0f);
    h.module.SetGain(2, 0.1f);
    h.module.SetGain(3, 0.3f);
    h.module.SetGain(4, 0.9f);
    const CadenzFrame* out = h.Run(p);
    EXPECT_EQ(out->partials.amplitudes[at220], 0.0f);
    EXPECT_FLOAT_EQ(out->partials.amplitudes[at440], 0.05f);
    EXPECT_FLOAT_EQ(out->partials.amplitudes[at330], 0.15f);
}

TEST(HarmonicHarmonicsModule, APartialOffTheAxisKeepsThePreviousBlocksAmplitude)
{
    Harmonics h;
    Partials p;
    const int j = p.Add(165.0, 0.3f);
    h.Run(p);
    // The phase now falls back: a negative frequency, no position.
    p.phases[j] = p.prevPhases[j] - 0.5f;
    p.amplitudes[j] = 0.9f;
    const CadenzFrame* out = h.Run(p);
    EXPECT_EQ(out->partials.amplitudes[j], 0.3f);
    EXPECT_EQ(out->partials.prevAmplitudes[j], 0.3f);
    EXPECT_EQ(out->partials.flag, 0);
}

TEST(HarmonicHarmonicsModule, PanelLabelsFadersAndToggle)
{
    Harmonics h;
    PanelDriver panel(h.module, h.host, 400.0f, 200.0f);
    // Layers after the base's twenty: eight controls, the toggle, "Amp",
    // "Tune", "Filter", the background.
    const int control1 = 21, toggle = 29, amp = 30, tune = 31, filter = 32, background = 33;
    panel.PaintPanel();
    EXPECT_EQ(h.host.Texts(amp), std::vector<std::string> { "Amp" });
    EXPECT_EQ(h.host.Texts(tune), std::vector<std::string> { "Tune" });
    EXPECT_EQ(h.host.Texts(filter), std::vector<std::string> { "Filter" });
    EXPECT_EQ(h.host.layers[background].fills, std::vector<float> { 0.5f });
    EXPECT_EQ(h.host.LastWidget(toggle)->kind, "glyph");
    EXPECT_EQ(h.host.LastWidget(toggle)->extra, 'O');
    for (int c = 0; c < 8; ++c)
    {
        ASSERT_EQ(h.host.LastWidget(control1 + c)->kind, "fader");
        EXPECT_EQ(h.host.LastWidget(control1 + c)->value, 0.5f);
    }

    panel.Idle();
    EXPECT_EQ(h.host.colours, std::vector<std::uint32_t> { 0xff404040u });
    // Control 3 is the box (110, 40) .. (150, 170); 30 pixels down from its
    // gain 1 is 0.5, drawn as a fader.
    panel.Drag(130.0f / 400.0f, 100.0f / 200.0f, 0, 30);
    EXPECT_FLOAT_EQ(h.module.GetGain(3), 0.5f);
    EXPECT_EQ(h.module.GetGain(2), 1.0f);
    ASSERT_NE(h.host.LastWidget(control1 + 2), nullptr);
    EXPECT_EQ(h.host.LastWidget(control1 + 2)->kind, "fader");
    EXPECT_FLOAT_EQ(h.host.LastWidget(control1 + 2)->value, 0.5f);
    EXPECT_EQ(h.host.selected, 0);

    // The toggle (320, 0) .. (372, 26) flips the shared state, and shows its
    // press.
    const bool before = HarmonicHarmonicsModule::ToggleState();
    panel.Click(340.0f / 400.0f, 10.0f / 200.0f);
    EXPECT_NE(HarmonicHarmonicsModule::ToggleState(), before);
    EXPECT_EQ(h.host.LastWidget(toggle)->kind, "glyph");
    panel.Click(340.0f / 400.0f, 10.0f / 200.0f);
    EXPECT_EQ(HarmonicHarmonicsModule::ToggleState(), before);
}
