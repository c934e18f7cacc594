// The Grav Amp instrument on hand-made splitter analyses: strings whose
// harmonics, envelopes and markers the tests set directly.

#include "modules/harmonic/GravAmpModule.h"

#include "Graphics/MouseState.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/RawSynth.h"

#include "HarmonicTestHelpers.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 256;
constexpr float kBlockMs = static_cast<float>(kBlock * 1000.0 / kRate);
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double NoteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// One instrument fed with a hand-made splitter analysis.
struct Rig
{
    harmonic_test::PanelHost host;
    std::unique_ptr<GravAmpModule> module;
    std::unique_ptr<SplitterAnalysis> analysis = std::make_unique<SplitterAnalysis>();
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();
    AudioBlock block;
    long sample = 0; // the string's running time

    explicit Rig(std::unique_ptr<GravAmpModule> m = nullptr)
        : module(m ? std::move(m) : std::make_unique<GravAmpModule>(&host))
    {
        module->Prepare(0, static_cast<int>(kRate));
        *analysis = SplitterAnalysis {};
        frame->Reset();
        frame->blockMs = kBlockMs;
        frame->historyBlockMs = kBlockMs;
        frame->externalAnalysis = analysis.get();
    }

    // Slot k holds a string at `note` with harmonic amplitudes `amps` (1..8)
    // and the splitter envelope `envelope`, `age` blocks old.
    void SetString(int k, int note, const std::vector<double>& amps, int age, double envelope = 1.0,
                   bool released = false, int string = 5)
    {
        SplitterAnalysis& a = *analysis;
        a.age[k] = age;
        a.fundamental[k] = static_cast<float>(NoteHz(note) / kRate);
        a.releaseMarker[k] = released ? 1 : 0;
        FrameVoice& v = a.voices[k];
        ResetVoice(v);
        v.age = age;
        v.note = note;
        v.string = string;
        for (float& p : v.pitchHistory)
            p = static_cast<float>(note);
        const double f = NoteHz(note);
        for (int h = 1; h <= 8; ++h)
        {
            const double amp = h <= static_cast<int>(amps.size()) ? amps[static_cast<std::size_t>(h - 1)] : 0.0;
            for (int i = 0; i < kBlock; ++i)
            {
                const double phase = kTwoPi * f * h * static_cast<double>(sample + i) / kRate + 0.3 * h;
                a.harmonicRe[k][h - 1][i] = amp * std::cos(phase);
                a.harmonicIm[k][h - 1][i] = amp * std::sin(phase);
            }
        }
        for (int i = 0; i < kBlock; ++i)
            a.envelope[k][i] = envelope;
    }

    void Clear(int k)
    {
        analysis->age[k] = 0;
        analysis->fundamental[k] = 0.0f;
        analysis->releaseMarker[k] = 0;
    }

    CadenzFrame* Run()
    {
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        block.SetStoredCount(kBlock);
        CadenzFrame* out = module->Process(block, frame.get());
        sample += kBlock;
        return out;
    }

    std::vector<float> Lane(int lane)
    {
        std::vector<float> out(kBlock);
        for (int i = 0; i < kBlock; ++i)
            out[static_cast<std::size_t>(i)] =
                lane < 4 ? block.LaneRun1()[4 * i + lane] : block.LaneRun2()[4 * i + lane - 4];
        return out;
    }
};

double Rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// A Grav Amp whose voices play a saw-like sampler spectrum (all 127
// harmonics), to see how many partials sound.
class SawGravAmp : public GravAmpModule
{
public:
    using GravAmpModule::GravAmpModule;
    CadenzSampler* CreateSampler(SamplerSlot& slot) override
    {
        SamplerRecords records;
        for (SamplerParameter& p : records)
            p = { 0.5f, 0.5f, 0.5f, {} };
        records[2] = { 1.0f, 1.0f, 1.0f, {} }; // every harmonic
        records[3] = { 1.0f, 1.0f, 1.0f, {} }; // full level
        return slot.Emplace<RawSynth::CadenzSamplerSaw>(records);
    }
};
} // namespace

TEST(GravAmpModule, WithoutTheSplittersAnalysisClearsTheBlockAndReturnsNoFrame)
{
    Rig rig;
    rig.frame->externalAnalysis = nullptr;
    rig.block.format = AudioBlock::kStereo;
    rig.block.numSamples = kBlock;
    rig.block.SetStoredCount(kBlock);
    for (int i = 0; i < kBlock; ++i)
        rig.block.Channel1()[i] = rig.block.Channel2()[i] = 0.5f;
    EXPECT_EQ(rig.module->Process(rig.block, rig.frame.get()), nullptr);
    EXPECT_EQ(rig.block.format, AudioBlock::kStereo);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(rig.block.Channel1()[i] + rig.block.Channel2()[i], 0.0f);
}

TEST(GravAmpModule, PartialCountsStayBelow22kHzInStepsOfFour)
{
    const struct
    {
        int note, count;
    } cases[] = { { 45, 100 }, { 69, 48 }, { 81, 24 }, { 93, 12 }, { 100, 8 }, { 110, 4 }, { 120, 0 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GravAmpModule::PartialCount(c.note), c.count) << c.note;
        EXPECT_LE(c.count * NoteHz(c.note), 22000.0);
    }
}

// The plain instrument: the string's first harmonics, normalised to a sum of
// 10, one free-running phase; each voice in its lane, lane 7 and idle slots
// silent; processing allocates nothing.
TEST(GravAmpModule, PlaysEachStringInItsLaneFromItsOwnHarmonics)
{
    Rig rig;
    const std::vector<double> amps = { 0.2, 0.1, 0.05 };
    std::vector<float> lane0, lane2;
    for (int b = 0; b < 40; ++b)
    {
        rig.SetString(0, 45, amps, b + 1);
        rig.SetString(2, 52, { 0.1 }, b + 1, 1.0, false, 3);
        testsupport::AllocationCounter counter;
        ASSERT_NE(rig.Run(), nullptr);
        EXPECT_EQ(counter.Stop(), 0u);
        ASSERT_EQ(rig.block.format, AudioBlock::kEightLane);
        for (int lane : { 1, 3, 4, 5, 6, 7 })
            ASSERT_EQ(Rms(rig.Lane(lane)), 0.0) << lane;
        if (b >= 8)
        {
            const auto l0 = rig.Lane(0);
            const auto l2 = rig.Lane(2);
            lane0.insert(lane0.end(), l0.begin(), l0.end());
            lane2.insert(lane2.end(), l2.begin(), l2.end());
        }
    }
    // Amplitudes 10 * a_h / sum(a_h): 5.71, 2.86, 1.43.
    const double total = 0.35;
    for (int h = 1; h <= 3; ++h)
        EXPECT_NEAR(harmonic_test::Amplitude(lane0, NoteHz(45) * h, kRate), 10.0 * amps[static_cast<std::size_t>(h - 1)] / total,
                    0.05 * 10.0 * amps[static_cast<std::size_t>(h - 1)] / total)
            << h;
    EXPECT_NEAR(harmonic_test::Amplitude(lane2, NoteHz(52), kRate), 10.0, 0.5);
    EXPECT_LT(harmonic_test::Amplitude(lane2, NoteHz(52) * 2, kRate), 0.05);
}

// A sampler that fills all 127 harmonics sounds only the partials under
// 22 kHz: 24 at note 81 (880 Hz).
TEST(GravAmpModule, ASamplerSpectrumIsCutToThePartialCount)
{
    harmonic_test::PanelHost host;
    Rig rig(std::make_unique<SawGravAmp>(&host));
    std::vector<float> lane;
    for (int b = 0; b < 40; ++b)
    {
        rig.SetString(0, 81, { 0.2, 0.1 }, b + 1);
        rig.Run();
        if (b >= 8)
        {
            const auto l = rig.Lane(0);
            lane.insert(lane.end(), l.begin(), l.end());
        }
    }
    ASSERT_NE(rig.module->GetVoice(0).sampler.Get(), nullptr);
    const double f = NoteHz(81);
    const double a24 = harmonic_test::Amplitude(lane, 24 * f, kRate);
    EXPECT_GT(a24, 1e-3);
    EXPECT_LT(harmonic_test::Amplitude(lane, 23.5 * f, kRate), 0.05 * a24);
    // 25 * 880 Hz = 22 kHz aliases to 22.1 kHz; nothing sounds there.
    EXPECT_LT(harmonic_test::Amplitude(lane, kRate - 25 * f, kRate), 0.05 * a24);
}

// Band tracking: partials 1 to 8 take the measured phases of the string's
// harmonics, so the voice stays phase-locked to the string (times the band
// gains, 1 after a reset).
TEST(GravAmpModule, BandTrackingKeepsTheVoiceInPhaseWithTheString)
{
    Rig rig;
    rig.module->controlValues[GravAmpModule::kBandTrackingControl][0].store(1.0f);
    const std::vector<double> amps = { 0.3, 0.15, 0.1 };
    double dot = 0.0, xx = 0.0, yy = 0.0;
    for (int b = 0; b < 30; ++b)
    {
        rig.SetString(0, 45, amps, b + 1); // 110 Hz
        const long start = rig.sample;
        rig.Run();
        if (b < 4)
            continue;
        const auto lane = rig.Lane(0);
        for (int i = 0; i < kBlock; ++i)
        {
            // The string as the voice should sound it: 10 * a_h / sum at the
            // string's own phases.
            double x = 0.0;
            for (int h = 1; h <= 3; ++h)
                x += 10.0 * amps[static_cast<std::size_t>(h - 1)] / 0.55
                     * std::sin(kTwoPi * NoteHz(45) * h * static_cast<double>(start + i) / kRate + 0.3 * h);
            const double y = lane[static_cast<std::size_t>(i)];
            dot += x * y;
            xx += x * x;
            yy += y * y;
        }
    }
    EXPECT_GT(dot / std::sqrt(xx * yy), 0.999);
    EXPECT_NEAR(std::sqrt(yy / xx), 1.0, 0.01);
}

// Band tracking with a sampler spectrum that reaches past the eighth
// partial: partials 9 and up are played at multiples of the first partial's
// measured phase, so they stay locked to the string too.
TEST(GravAmpModule, BandTrackingLetsThePartialsAboveTheEighthFollowTheFirst)
{
    harmonic_test::PanelHost host;
    Rig rig(std::make_unique<SawGravAmp>(&host));
    rig.module->controlValues[GravAmpModule::kBandTrackingControl][0].store(1.0f);
    std::vector<float> lane;
    long first = 0;
    for (int b = 0; b < 40; ++b)
    {
        rig.SetString(0, 45, { 0.3, 0.15, 0.1 }, b + 1); // 110 Hz, phase 0.3 h at time 0
        if (b == 8)
            first = rig.sample;
        rig.Run();
        if (b >= 8)
        {
            const auto l = rig.Lane(0);
            lane.insert(lane.end(), l.begin(), l.end());
        }
    }
    const double f = NoteHz(45);
    for (int m : { 9, 12, 20 })
    {
        const std::complex<double> c = harmonic_test::Component(lane, m * f, kRate);
        // sin(m θ1), θ1 the first harmonic's phase at the lane's start.
        const double expected = m * (kTwoPi * f * static_cast<double>(first) / kRate + 0.3) - 0.5 * std::numbers::pi;
        EXPECT_GT(std::abs(c), 0.01) << m;
        EXPECT_NEAR(std::remainder(std::arg(c) - expected, kTwoPi), 0.0, 0.05) << m;
    }
}

// Drop octave: the sounding note is 12 lower and the phase step halves.
TEST(GravAmpModule, DropOctaveHalvesThePhaseStep)
{
    Rig rig;
    rig.module->controlValues[GravAmpModule::kDropControl][0].store(1.0f);
    std::vector<float> lane;
    for (int b = 0; b < 40; ++b)
    {
        rig.SetString(0, 57, { 0.2 }, b + 1); // 220 Hz
        rig.Run();
        if (b >= 8)
        {
            const auto l = rig.Lane(0);
            lane.insert(lane.end(), l.begin(), l.end());
        }
    }
    EXPECT_TRUE(rig.module->GetVoice(0).drop);
    EXPECT_NEAR(harmonic_test::Amplitude(lane, 110.0, kRate), 10.0, 0.5);
    EXPECT_LT(harmonic_test::Amplitude(lane, 220.0, kRate), 0.1);
}

// A harmonic that stays under 0.01 once the voice is 50 ms old runs free at
// its own harmonic's step for the rest of the voice; strong ones stay locked.
TEST(GravAmpModule, AWeakHarmonicRunsFreeAfterFiftyMilliseconds)
{
    Rig rig;
    rig.module->controlValues[GravAmpModule::kBandTrackingControl][0].store(1.0f);
    const std::vector<double> amps = { 0.3, 0.005, 0.1 };
    const double w = kTwoPi * NoteHz(45) / kRate;
    for (int b = 0; b < 12; ++b)
    {
        rig.SetString(0, 45, amps, b + 1);
        const double before = rig.module->GetVoice(0).phases[1];
        rig.Run();
        const auto& v = rig.module->GetVoice(0);
        const bool old = (b + 1) * kBlockMs >= 50.0f;
        EXPECT_EQ(v.silentBand[1], old) << b;
        EXPECT_FALSE(v.silentBand[0]);
        EXPECT_FALSE(v.silentBand[2]);
        if (old)
        {
            // Free-running: 256 steps of 2w, wrapped.
            const double advanced = std::remainder(v.phases[1] - before - kBlock * 2.0 * w, kTwoPi);
            EXPECT_NEAR(advanced, 0.0, 1e-6) << b;
        }
    }
    // The string's harmonic becomes strong again: the flag stays.
    rig.SetString(0, 45, { 0.3, 0.3 }, 13);
    rig.Run();
    EXPECT_TRUE(rig.module->GetVoice(0).silentBand[1]);
}

// Release: -60 dB in 100 ms, then finished at 1e-9; a new voice in the slot
// ramps up from the envelope where it is.
TEST(GravAmpModule, ReleaseFallsSixtyDecibelsInAHundredMillisecondsAndARestartRampsFromThere)
{
    Rig rig;
    for (int b = 0; b < 6; ++b)
    {
        rig.SetString(0, 45, { 0.2 }, b + 1);
        rig.Run();
    }
    EXPECT_EQ(rig.module->GetVoice(0).envelope, 1.0);
    const double decay = rig.module->GetVoice(0).releaseDecay;
    EXPECT_NEAR(std::pow(decay, 0.1 * kRate), 1e-3, 1e-9);

    for (int b = 0; b < 6; ++b)
    {
        rig.SetString(0, 45, { 0.2 }, 7 + b, 1.0, true);
        rig.Run();
    }
    EXPECT_NEAR(rig.module->GetVoice(0).envelope, std::pow(decay, 6 * kBlock), 1e-12);
    const double released = rig.module->GetVoice(0).envelope;
    EXPECT_EQ(rig.module->GetVoice(0).finished, false);

    // Restart during the release: one block of attack on top of what is left.
    rig.SetString(0, 47, { 0.2 }, 1);
    rig.Run();
    const double attack = std::max(std::min(0.007f * static_cast<float>(kRate), static_cast<float>(kRate)), 1.0f);
    ASSERT_LT(released + kBlock / attack, 1.0);
    EXPECT_NEAR(rig.module->GetVoice(0).envelope, released + kBlock / attack, 1e-9);

    // Release to the end: silent below -60 dB after 100 ms, finished later.
    int blocks = 0;
    for (int b = 0; b < 400 && !rig.module->GetVoice(0).finished; ++b, ++blocks)
    {
        rig.SetString(0, 47, { 0.2 }, 2 + b, 1.0, true);
        rig.Run();
        if (b == 18) // 19 blocks, 110 ms
        {
            EXPECT_LT(rig.module->GetVoice(0).envelope, 1e-3);
        }
    }
    EXPECT_TRUE(rig.module->GetVoice(0).finished);
    EXPECT_EQ(rig.module->GetVoice(0).envelope, 0.0);
    // 1e-9 = 180 dB: 300 ms.
    EXPECT_NEAR(blocks * kBlockMs, 300.0, 2 * kBlockMs);
}

TEST(GravAmpModule, PaintsTheStaticPanelAndATonalCurvePerSoundingVoice)
{
    Rig rig;
    rig.SetString(0, 45, { 0.2 }, 3, 0.5, false, 5);
    rig.Run();
    Sprite panel {};
    panel.w = 300.0f;
    panel.h = 100.0f;
    rig.module->PaintControls(&panel, nullptr, nullptr);
    // The scope and one curve.
    const auto plots = rig.host.Plots();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].count, 64);
    // Voice on string 5: drawn about 0.3 (the envelope's sine on top).
    const float* curve = plots[1].data;
    double mean = 0.0;
    for (int j = 0; j < 64; ++j)
        mean += curve[j] / 64.0;
    EXPECT_NEAR(mean, 0.3, 0.2);
    EXPECT_NEAR(plots[1].lineSize, 0.1 / std::sqrt(3.0 * kBlockMs), 1e-6);

    rig.module->ControlChanged(0, 0, 0.0f, 0.0f);
    rig.module->ControlChanged(2, 0, 0.0f, 0.0f);
    rig.module->ControlChanged(3, 0, 0.0f, 0.0f);
    ASSERT_EQ(rig.host.widgets.size(), 2u);
    EXPECT_EQ(rig.host.widgets[0].kind, 0);
    EXPECT_EQ(rig.host.widgets[1].a, 68);
}

// "Artificial Sustain": a press inside the knob's area, then a drag up or
// right raises it, 60 pixels for the whole range, within 0..1.
TEST(GravAmpModule, TheSustainKnobFollowsADragFromItsPress)
{
    harmonic_test::PanelHost host;
    GravAmpModule amp(&host);
    Sprite panel {};
    panel.w = 300.0f;
    panel.h = 100.0f;
    MouseState mouse {};
    mouse.x = 200; // inside (150, 65, 150, 20)
    mouse.y = 70;
    mouse.down = 1;
    mouse.pressed = 1;
    amp.PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(mouse.pressed, 0);
    ASSERT_EQ(host.selected.size(), 1u);
    EXPECT_EQ(host.selected[0], -1);

    const struct
    {
        int dx, dy;
        float value;
    } drags[] = { { 6, 0, 0.6f }, { 0, -12, 0.7f }, { 60, 0, 1.0f }, { -90, 0, 0.0f } };
    for (const auto& d : drags)
    {
        mouse.dragging = 1;
        mouse.dragX = d.dx;
        mouse.dragY = d.dy;
        amp.PaintControls(&panel, nullptr, &mouse);
        EXPECT_NEAR(amp.ControlValue(0), d.value, 1e-6) << d.dx << " " << d.dy;
        EXPECT_EQ(amp.ControlValue(0, 1), 0.0f);
        EXPECT_EQ(amp.ControlValue(0, 2), 1.0f);
    }
}
