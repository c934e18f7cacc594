#include "modules/harmonic/GravSplitterModule.h"

#include "HarmonicTestHelpers.h"
#include "engine/AudioBlock.h"
#include "engine/CadenzFrame.h"
#include "modules/dsp/HilbertTransformer.h"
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

double NoteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A tracked frame holding the given notes, each `age` blocks old, with
// steady pitch and level histories.
void SetVoices(CadenzFrame& frame, const std::vector<int>& notes, int age)
{
    frame.Reset();
    frame.blockMs = kBlockMs;
    frame.historyBlockMs = kBlockMs;
    frame.voiceCount = static_cast<std::int32_t>(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        FrameVoice& v = frame.voices[i];
        ResetVoice(v);
        v.age = age;
        v.channel = 1;
        v.note = notes[i];
        v.string = static_cast<std::int32_t>(i);
        for (int h = 0; h < kVoiceHistoryLength; ++h)
        {
            v.pitchHistory[h] = static_cast<float>(notes[i]);
            v.levelHistory[h] = 60.0f;
        }
    }
}

struct Tone
{
    int note;
    std::vector<double> amplitudes; // harmonics 1, 2, ...
};

float Sample(const std::vector<Tone>& tones, long i)
{
    double x = 0.0;
    for (const Tone& t : tones)
        for (std::size_t h = 0; h < t.amplitudes.size(); ++h)
            x += t.amplitudes[h] * std::sin(2.0 * std::numbers::pi * NoteHz(t.note) * (h + 1.0) * i / kRate + 0.2 * h);
    return static_cast<float>(x);
}

struct Splitter
{
    harmonic_test::RecordingHost host;
    std::unique_ptr<GravSplitterModule> module = std::make_unique<GravSplitterModule>(&host);
    std::unique_ptr<CadenzFrame> input = std::make_unique<CadenzFrame>();
    AudioBlock block;

    Splitter() { module->Prepare(0, static_cast<int>(kRate)); }

    // Runs one block of the tones with the given voices; returns the frame.
    CadenzFrame* Run(const std::vector<Tone>& tones, const std::vector<int>& notes, int age, long start)
    {
        SetVoices(*input, notes, age);
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        block.SetStoredCount(kBlock);
        for (int i = 0; i < kBlock; ++i)
            block.Channel1()[i] = Sample(tones, start + i);
        return module->Process(block, input.get());
    }
};
} // namespace

// With no voices the block leaves as the imaginary part of the analytic
// signal, and every voice slot of the record is empty.
TEST(GravSplitterModule, WithoutVoicesPassesTheAnalyticSignalsImaginaryPart)
{
    Splitter s;
    auto reference = init_hilbert(kBlock);
    const std::vector<Tone> tones = { { 57, { 0.5, 0.2 } } };
    std::vector<double> x(kBlock);
    std::vector<double> re(kBlock);
    std::vector<double> im(kBlock);
    for (int b = 0; b < 4; ++b)
    {
        const CadenzFrame* out = s.Run(tones, {}, 1, b * kBlock);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->externalAnalysis, &s.module->Analysis());
        for (int i = 0; i < kBlock; ++i)
            x[static_cast<std::size_t>(i)] = Sample(tones, b * kBlock + i);
        analytic(reference.get(), x.data(), re.data(), im.data());
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ(s.block.Channel1()[i], static_cast<float>(im[static_cast<std::size_t>(i)])) << i;
    }
    for (int v = 0; v < SplitterAnalysis::kVoices; ++v)
        EXPECT_EQ(s.module->Analysis().fundamental[v], 0.0f);
}

// Two strings sounding together: each voice's renderer publishes its own
// harmonics (half their amplitude, as parts of the analytic signal) and the
// residual passed on keeps little of either.
TEST(GravSplitterModule, SplitsTwoStringsIntoTheirHarmonicsAndPassesTheResidual)
{
    Splitter s;
    const std::vector<Tone> tones = { { 45, { 0.3, 0.15, 0.1 } }, { 49, { 0.25, 0.12, 0.08 } } };
    const std::vector<int> notes = { 45, 49 };
    const int blocks = 60;
    const int keep = 32; // blocks measured, after the filters settle
    std::vector<float> input;
    std::vector<float> residual;
    std::vector<float> harmonics[2][3];
    for (int b = 0; b < blocks; ++b)
    {
        s.Run(tones, notes, b + 1, static_cast<long>(b) * kBlock);
        if (b < blocks - keep)
            continue;
        for (int i = 0; i < kBlock; ++i)
            input.push_back(Sample(tones, static_cast<long>(b) * kBlock + i));
        residual.insert(residual.end(), s.block.Channel1(), s.block.Channel1() + kBlock);
        for (int v = 0; v < 2; ++v)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < kBlock; ++i)
                    harmonics[v][k].push_back(static_cast<float>(s.module->Analysis().harmonicIm[v][k][i]));
    }
    EXPECT_EQ(s.host.failures, 0);

    const SplitterAnalysis& a = s.module->Analysis();
    for (int v = 0; v < 2; ++v)
    {
        SCOPED_TRACE(v);
        const double f0 = NoteHz(notes[static_cast<std::size_t>(v)]);
        EXPECT_NEAR(a.fundamental[v], f0 / kRate, 1e-7);
        EXPECT_EQ(a.age[v], blocks);
        EXPECT_EQ(a.voices[v].note, notes[static_cast<std::size_t>(v)]);
        for (int k = 0; k < 3; ++k)
        {
            const double hz = f0 * (k + 1);
            const double expected = 0.5 * tones[static_cast<std::size_t>(v)].amplitudes[static_cast<std::size_t>(k)];
            EXPECT_NEAR(harmonic_test::Amplitude(harmonics[v][k], hz, kRate), expected, 0.1 * expected)
                << "harmonic " << k + 1;
            // The residual keeps under a tenth of the harmonic.
            EXPECT_LT(harmonic_test::Amplitude(residual, hz, kRate), 0.1 * expected) << "harmonic " << k + 1;
            EXPECT_NEAR(harmonic_test::Amplitude(input, hz, kRate), 2.0 * expected, 0.02 * expected);
        }
        // Sustain gain after the first 50 ms: settled between 1 and 10.
        EXPECT_GE(a.sustainGain[v][kBlock - 1], 1.0);
        EXPECT_LE(a.sustainGain[v][kBlock - 1], 10.0);
    }
    EXPECT_EQ(a.fundamental[2], 0.0f);
}

TEST(GravSplitterModule, ProcessingAllocatesNothing)
{
    Splitter s;
    const std::vector<Tone> tones = { { 45, { 0.3 } } };
    const std::vector<int> one = { 45 };
    const std::vector<int> none;
    s.Run(tones, one, 1, 0);
    testsupport::AllocationCounter counter;
    for (int b = 1; b < 5; ++b)
        s.Run(tones, one, b + 1, b * kBlock);
    s.Run(tones, none, 1, 5 * kBlock);
    EXPECT_EQ(counter.Stop(), 0u);
}

// The renderer choice: the first finished of the seven, else the released
// renderer with the largest marker (the earliest of equal ones), else none
// with an assertion report. The eighth renderer is never handed out.
TEST(GravSplitterModule, AllocatesFreeRenderersFirstThenTheLongestReleased)
{
    Splitter s;
    GravSplitterModule& m = *s.module;
    EXPECT_EQ(m.AllocateVoiceRenderer(), &m.Renderer(0));

    const int marks[7] = { 0, 3, 5, 5, 0, 2, 0 };
    for (int i = 0; i < 7; ++i)
    {
        m.Renderer(i).finished = 0;
        m.Renderer(i).releaseMark = marks[i];
    }
    EXPECT_EQ(m.AllocateVoiceRenderer(), &m.Renderer(2));
    m.Renderer(5).finished = 1;
    EXPECT_EQ(m.AllocateVoiceRenderer(), &m.Renderer(5));

    for (int i = 0; i < 7; ++i)
    {
        m.Renderer(i).finished = 0;
        m.Renderer(i).releaseMark = 0;
    }
    EXPECT_EQ(m.AllocateVoiceRenderer(), nullptr);
    EXPECT_EQ(s.host.failures, 1);
    EXPECT_TRUE(m.Renderer(7).IsFinished());
}

// Through the voice driver: an eighth voice waits without a renderer; once
// a held voice ends, the next block gives the waiting voice that voice's
// released renderer. A released voice's fundamental snaps to its note; its
// slot clears once the gain has died away.
TEST(GravSplitterModule, AnEighthVoiceWaitsForAReleasedRenderer)
{
    Splitter s;
    const std::vector<Tone> silence;
    std::vector<int> notes = { 40, 45, 50, 55, 59, 64, 69, 72 };
    s.Run(silence, notes, 1, 0);
    EXPECT_GT(s.host.failures, 0) << "the eighth voice found no renderer";
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.module->Renderer(i).voice.note, notes[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(s.module->Renderer(7).IsFinished());

    // Voice 45 ends; a block later its renderer is released and is handed to
    // the waiting note 72.
    notes.erase(notes.begin() + 1);
    s.Run(silence, notes, 2, kBlock);
    EXPECT_EQ(s.module->Renderer(1).voice.note, 45);
    EXPECT_GE(s.module->Renderer(1).releaseMark, 1);
    EXPECT_FLOAT_EQ(s.module->Analysis().fundamental[1], static_cast<float>(NoteHz(45) / kRate));
    s.Run(silence, notes, 3, 2 * kBlock);
    EXPECT_EQ(s.module->Renderer(1).voice.note, 72);
    EXPECT_EQ(s.module->Renderer(1).releaseMark, 0);

    // Everything ends: about 300 ms later every slot is free again.
    for (int b = 0; b < 60; ++b)
        s.Run(silence, {}, 1, (3 + b) * kBlock);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_TRUE(s.module->Renderer(i).IsFinished()) << i;
        EXPECT_EQ(s.module->Analysis().fundamental[i], 0.0f) << i;
    }
}
