// The transient/harmonic effect: which incoming partials it keeps, how it
// assigns them to tracks, the published amplitudes (fade-in and Transient
// scale) and phases (no whole-turn slips), its parameters, and that every
// instance owns its analysis state; and the direct effect's pass-through.

#include "DspTestHelpers.h"

#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/DirectEffect.h"
#include "modules/dsp/TransientHarmonicEffect.h"
#include "tests/support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace dsptest;

constexpr double kRate = 44100.0;

double NoteOf(double frequency)
{
    return 69.0 + 12.0 * std::log2(frequency / 440.0);
}

// An incoming frame with sounding voices and a partial list the test fills.
struct InFrame
{
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();
    std::vector<float> prevPhases, phases, prevAmplitudes, amplitudes;

    InFrame() { frame->Reset(); }

    void AddVoice(double fundamental, int age = 5)
    {
        FrameVoice& voice = frame->voices[frame->voiceCount++];
        voice.age = age;
        for (float& p : voice.pitchHistory)
            p = static_cast<float>(NoteOf(fundamental));
    }

    // Partials at these frequencies for a block of n samples.
    void SetPartials(const std::vector<std::pair<double, float>>& partials, int n)
    {
        prevPhases.assign(partials.size(), 0.0f);
        prevAmplitudes.assign(partials.size(), 0.0f);
        phases.clear();
        amplitudes.clear();
        for (const auto& [f, a] : partials)
        {
            phases.push_back(static_cast<float>(kTwoPi * f * n / kRate));
            amplitudes.push_back(a);
        }
        FramePartials& list = frame->partials;
        list.count = static_cast<int>(partials.size());
        list.prevPhases = prevPhases.data();
        list.phases = phases.data();
        list.prevAmplitudes = prevAmplitudes.data();
        list.amplitudes = amplitudes.data();
    }
};

struct TransientTest : ::testing::Test
{
    AxisHost host; // 10 Hz per axis position
    AudioBlock block;
    const std::vector<float> silence = std::vector<float>(AudioBlock::kMaxSamples, 0.0f);

    // One block of n samples of `audio` (or silence) through the effect.
    const CadenzFrame* Step(TransientHarmonicEffect& effect, InFrame& in, int n, const std::vector<float>* audio = nullptr,
                            int offset = 0)
    {
        Fill(block, audio != nullptr ? *audio : silence, nullptr, audio != nullptr ? offset : 0, n);
        const CadenzFrame* out = effect.Process(block, in.frame.get());
        EXPECT_EQ(out, &effect.GetOwnFrame());
        return out;
    }

    static float LargestAmplitude(const CadenzFrame& frame)
    {
        float largest = 0.0f;
        for (int t = 0; t < frame.partials.count; ++t)
            largest = std::max(largest, frame.partials.amplitudes[t]);
        return largest;
    }
};

// Only partials strictly between 80 and 1500 Hz within one axis position of
// harmonic 1 to 11 of a sounding voice (age 3 on) are kept; those kept are
// published at 4 - 4 * Transient times their amplitude once faded in.
TEST_F(TransientTest, WhichPartialsAreKeptAndHowLoud)
{
    struct Case
    {
        double fundamental;
        int voiceAge;
        double partial;
        float transient;
        float published; // per unit of partial amplitude
    };
    const Case cases[] = {
        { 79.0, 5, 79.0, 0.0f, 0.0f },     // at or below 80 Hz
        { 81.0, 5, 81.0, 0.0f, 4.0f },
        { 1499.0, 5, 1499.0, 0.0f, 4.0f },
        { 1501.0, 5, 1501.0, 0.0f, 0.0f }, // at or above 1500 Hz
        { 220.0, 5, 330.0, 0.0f, 0.0f },   // between harmonics 1 and 2
        { 220.0, 5, 230.0, 0.0f, 4.0f },   // one axis position off harmonic 1
        { 220.0, 5, 240.0, 0.0f, 0.0f },   // two positions off
        { 100.0, 5, 1100.0, 0.0f, 4.0f },  // harmonic 11
        { 100.0, 5, 1200.0, 0.0f, 0.0f },  // harmonic 12
        { 220.0, 2, 220.0, 0.0f, 0.0f },   // the voice is not sounding yet
        { 220.0, 3, 220.0, 0.0f, 4.0f },
        { 220.0, 5, 220.0, 1.0f, 0.0f },
        { 220.0, 5, 220.0, 0.5f, 2.0f },
    };
    for (const Case& c : cases)
    {
        TransientHarmonicEffect effect(&host, 1);
        effect.SetParameter(0, c.transient);
        InFrame in;
        in.AddVoice(c.fundamental, c.voiceAge);
        in.SetPartials({ { c.partial, 0.25f } }, 100);
        const CadenzFrame* out = Step(effect, in, 100); // 100 samples: full gain
        ASSERT_EQ(out->partials.count, 256);
        EXPECT_NEAR(LargestAmplitude(*out), c.published * 0.25f, 1e-5f) << c.partial << " Hz";
    }
}

// A new partial takes the track at its axis position; refreshed again it
// stays there. Two partials on one track in a block give the mean frequency
// and the larger amplitude. A refreshed track fades in over 100 samples; one
// block without its partial publishes 0.
TEST_F(TransientTest, TracksFadeInAndMergeAndDropOut)
{
    TransientHarmonicEffect effect(&host, 1);
    effect.SetParameter(0, 0.0f);
    InFrame in;
    in.AddVoice(220.0);
    in.SetPartials({ { 440.0, 0.5f } }, 64);
    const CadenzFrame* out = Step(effect, in, 64);
    EXPECT_NEAR(out->partials.amplitudes[44], 4.0f * 0.64f * 0.5f, 1e-4f);
    EXPECT_NEAR(effect.GetTrack(44).fadeGain, 0.64f, 1e-5f);

    in.SetPartials({ { 440.0, 0.1f }, { 442.0, 0.3f } }, 64);
    out = Step(effect, in, 64);
    EXPECT_NEAR(effect.GetTrack(44).frequency, 441.0f, 0.01f);
    EXPECT_EQ(effect.GetTrack(44).fadeGain, 1.0f);
    EXPECT_NEAR(out->partials.amplitudes[44], 4.0f * 0.3f, 1e-5f);
    EXPECT_NEAR(out->partials.prevAmplitudes[44], 4.0f * 0.64f * 0.5f, 1e-4f);
    for (int t = 0; t < 256; ++t)
        if (t != 44)
        {
            EXPECT_EQ(out->partials.amplitudes[t], 0.0f) << t;
        }

    in.SetPartials({}, 64);
    out = Step(effect, in, 64);
    EXPECT_EQ(out->partials.amplitudes[44], 0.0f);
    EXPECT_GT(effect.GetTrack(44).fadeGain, 0.0f); // still fading in the filter
    for (int i = 0; i < 3; ++i)
        Step(effect, in, 64);
    EXPECT_EQ(effect.GetTrack(44).fadeGain, 0.0f);
    EXPECT_EQ(effect.GetBandpass(0, 44).ic1eq, 0.0);
}

// A steady sine with its partial refreshed every block: the published phase
// advances by what the frequency expects, with no whole-turn slip (blocks of
// 256 samples turn by more than 2 pi), and stays bounded.
TEST_F(TransientTest, PhaseAdvancesWithoutWholeTurnSlips)
{
    for (const int n : { 256, 37 })
    {
        TransientHarmonicEffect effect(&host, 1);
        InFrame in;
        in.AddVoice(220.0);
        const double f = 443.0;
        in.SetPartials({ { f, 0.5f } }, n);
        const std::vector<float> audio = Sine(f, 0.5, n * 200);
        const double expected = kTwoPi * f * n / kRate;
        for (int b = 0; b < 200; ++b)
        {
            const CadenzFrame* out = Step(effect, in, n, &audio, b * n);
            const double advance = out->partials.phases[44] - out->partials.prevPhases[44];
            if (b >= 60)
            {
                EXPECT_NEAR(advance, expected, 0.05) << "block " << b << " of " << n;
            }
            EXPECT_LE(out->partials.prevPhases[44], kTwoPi + 1e-4);
        }
    }
}

TEST_F(TransientTest, ParametersAndTheirTexts)
{
    TransientHarmonicEffect effect(&host, 1);
    EXPECT_EQ(effect.GetName(), "Transient");
    EXPECT_EQ(effect.GetNumParameters(), 2);
    EXPECT_EQ(effect.GetParameterName(0), "Transient");
    EXPECT_EQ(effect.GetParameterName(1), "Q");
    EXPECT_EQ(effect.GetParameterName(2), "?");
    EXPECT_EQ(effect.GetParameterText(0), "50");
    effect.SetParameter(0, 0.004);
    EXPECT_EQ(effect.GetParameterText(0), "0");
    effect.SetParameter(1, 0.996);
    EXPECT_EQ(effect.GetParameterText(1), "100");
    effect.SetParameter(1, 7.0); // held to 1
    EXPECT_EQ(effect.GetParameter(1), 1.0);
    effect.SetParameter(5, 0.3); // no such parameter
    effect.SetParameter(0, std::nan(""));
    EXPECT_FLOAT_EQ(static_cast<float>(effect.GetParameter(0)), 0.004f);
    EXPECT_EQ(effect.GetParameter(5), 0.0);

    struct Layout
    {
        int groups;
        std::vector<int> expected;
    };
    for (const Layout& c : { Layout { 1, { 0, 1 } }, Layout { 2, { 0, -2, 1 } }, Layout { 5, { 0, -2, 1 } },
                             Layout { 0, {} } })
    {
        std::vector<int> layout;
        effect.GetParameterLayout(c.groups, layout);
        EXPECT_EQ(layout, c.expected) << c.groups;
    }

    // Q sets the band-pass width: k from about 0.0878 (Q 0) to 0.0319 (Q 1).
    InFrame in;
    for (const auto& [qValue, k] : { std::pair { 0.0, 0.0878 }, std::pair { 1.0, 0.0319 } })
    {
        effect.SetParameter(1, qValue);
        Step(effect, in, 16);
        EXPECT_NEAR(effect.GetBandpass(0, 7).k, k, 1e-4) << qValue;
        EXPECT_NEAR(effect.GetBandpass(1, 200).k, k, 1e-4) << qValue;
    }
}

// Before any block the own frame carries the reset partial list; without an
// incoming frame the slot passes audio and frame on; the block's audio is
// never changed; and an instance's analysis does not depend on what other
// instances processed before (or on their block lengths).
TEST_F(TransientTest, PassThroughAndInstancesOwnTheirState)
{
    TransientHarmonicEffect fresh(&host, 1);
    EXPECT_EQ(fresh.GetOwnFrame().partials.count, 0);
    EXPECT_EQ(fresh.GetOwnFrame().partials.amplitudes, nullptr);

    const std::vector<float> audio = Noise(0.5, 256);
    Fill(block, audio, nullptr, 0, 256);
    EXPECT_EQ(fresh.Process(block, nullptr), nullptr);
    EXPECT_EQ(std::vector<float>(block.Channel1(), block.Channel1() + 256), audio);

    InFrame in;
    in.AddVoice(220.0);
    in.SetPartials({ { 660.0, 0.5f } }, 256);
    const std::vector<float> tone = Sine(660.0, 0.4, 256 * 4);

    TransientHarmonicEffect other(&host, 2);
    InFrame otherIn;
    otherIn.AddVoice(110.0);
    otherIn.SetPartials({ { 330.0, 0.5f } }, 32);
    const std::vector<float> noise = Noise(0.7, 32 * 5);
    for (int b = 0; b < 5; ++b)
        Step(other, otherIn, 32, &noise, b * 32);

    TransientHarmonicEffect reference(&host, 3);
    TransientHarmonicEffect second(&host, 4);
    for (int b = 0; b < 4; ++b)
    {
        const CadenzFrame* expected = Step(reference, in, 256, &tone, b * 256);
        const std::vector<float> phases(expected->partials.phases, expected->partials.phases + 256);
        const CadenzFrame* got = Step(second, in, 256, &tone, b * 256);
        EXPECT_EQ(std::vector<float>(block.Channel1(), block.Channel1() + 256),
                  std::vector<float>(tone.begin() + b * 256, tone.begin() + (b + 1) * 256));
        EXPECT_EQ(std::vector<float>(got->partials.phases, got->partials.phases + 256), phases) << b;
    }
}

TEST_F(TransientTest, ProcessingAllocatesNothing)
{
    TransientHarmonicEffect effect(&host, 1);
    InFrame in;
    in.AddVoice(220.0);
    in.AddVoice(330.0);
    in.SetPartials({ { 220.0, 0.5f }, { 440.0, 0.3f }, { 660.0, 0.2f }, { 990.0, 0.1f } }, 256);
    const std::vector<float> tone = Sine(220.0, 0.4, 256);
    testsupport::AllocationCounter counter;
    for (int b = 0; b < 20; ++b)
        Step(effect, in, 256, &tone);
    EXPECT_EQ(counter.Stop(), 0u);
}

// "Microphone": any block passes bit-identical and the input frame goes on.
TEST(DirectEffect, PassesEverythingThrough)
{
    DirectEffect effect;
    effect.Prepare(48000, 256);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    const std::vector<float> left = Noise(0.9, 200, 7u);
    const std::vector<float> right = Noise(0.9, 200, 8u);
    const auto out = RunStereo(left, right, 100, [&](AudioBlock& b) {
        EXPECT_EQ(effect.Process(b, frame.get()), nullptr);
        EXPECT_EQ(b.format, AudioBlock::kStereo);
    });
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);

    EXPECT_EQ(effect.GetName(), "Microphone");
    EXPECT_EQ(effect.GetNumParameters(), 0);
    EXPECT_EQ(effect.GetProgramName(3), "default");
    EXPECT_EQ(effect.GetPanelWidth(0), 2);
    juce::MemoryBlock state;
    effect.GetState(state);
    EXPECT_EQ(state.getSize(), 0u);
    juce::PluginDescription description;
    effect.FillInPluginDescription(description);
    EXPECT_EQ(description.descriptiveName, "Direct throughput");
}
} // namespace
