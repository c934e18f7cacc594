// The limiter and compressor effects: their parameters in whole units, the
// state blob, the catalogue description, and the limiter's look-ahead as a
// slot runs it (unity gain from the start, a delay equal to the hold at
// every hold the parameters allow).

#include "DspTestHelpers.h"

#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/DynamicsEffects.h"
#include "tests/support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace dsptest;

std::vector<std::vector<float>> RunEffect(VSTHostProcessor& effect, const std::vector<float>& in, int blockSize = 256)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    return RunStereo(in, in, blockSize, [&](AudioBlock& block) {
        EXPECT_EQ(effect.Process(block, frame.get()), nullptr);
    });
}

// Parameter value in, stored unit out, as the effect shows it and reads it
// back.
TEST(DynamicsEffects, ParametersAreSetInWholeUnits)
{
    struct Case
    {
        bool compressor;
        int index;
        double value;
        const char* text;
        double readBack;
    };
    const Case cases[] = {
        { true, 0, 0.5, "32 : 1", std::log(32.0f) / std::log(1000.0) },
        { true, 0, 0.0, "1 : 1", 0.0 },
        { true, 0, 1.0, "1000 : 1", 1.0 },
        { true, 1, 0.5, "-30 dB", 0.5 },
        { true, 2, 0.0, "1 ms", 0.0 },
        { true, 3, 1.0, "100 ms", 1.0 },
        { false, 0, 0.0, "0 dB", 0.0 },
        { false, 0, 0.26, "-16 dB", 16.0 / 60.0 },
        { false, 1, 0.5, "51 ms", 50.0 / 99.0 },
        { false, 2, 0.004, "1 ms", 0.0 },
        // Values from outside 0..1 are held to it.
        { false, 0, 7.0, "-60 dB", 1.0 },
        { false, 1, -3.0, "1 ms", 0.0 },
        { true, 0, 1e300, "1000 : 1", 1.0 },
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<DynamicsEffect> effect;
        if (c.compressor)
            effect = std::make_unique<CompressorEffect>();
        else
            effect = std::make_unique<LimiterEffect>();
        effect->SetParameter(c.index, c.value);
        EXPECT_EQ(effect->GetParameterText(c.index), c.text) << c.compressor << " " << c.index << " " << c.value;
        EXPECT_NEAR(effect->GetParameter(c.index), c.readBack, 1e-6) << c.text;
    }

    // Setting the value read back stores the same unit again.
    LimiterEffect limiter;
    for (int ms = 1; ms <= 100; ++ms)
    {
        limiter.SetParameter(1, (ms - 1) / 99.0);
        limiter.SetParameter(1, limiter.GetParameter(1));
        ASSERT_EQ(limiter.GetAttackMs(), ms);
    }
}

TEST(DynamicsEffects, NamesDefaultsAndUnknownIndices)
{
    LimiterEffect limiter;
    CompressorEffect compressor;
    EXPECT_EQ(limiter.GetName(), "Limiter");
    EXPECT_EQ(compressor.GetName(), "Compressor");

    const juce::StringArray limiterNames { "Threshold", "Attack", "Release" };
    const juce::StringArray compressorNames { "Ratio", "Threshold", "Attack", "Release" };
    juce::StringArray names;
    limiter.GetParameterNames(names);
    EXPECT_EQ(names, limiterNames);
    names.clear();
    compressor.GetParameterNames(names);
    EXPECT_EQ(names, compressorNames);

    EXPECT_EQ(compressor.GetParameterText(0), "10 : 1");
    EXPECT_EQ(compressor.GetParameterText(1), "-30 dB");
    EXPECT_EQ(compressor.GetParameterText(2), "50 ms");
    EXPECT_EQ(limiter.GetParameterText(2), "50 ms");

    for (DynamicsEffect* effect : { static_cast<DynamicsEffect*>(&limiter), static_cast<DynamicsEffect*>(&compressor) })
    {
        EXPECT_EQ(effect->GetNumPrograms(), 1);
        EXPECT_EQ(effect->GetProgramName(5), "Default");
        EXPECT_EQ(effect->GetCurrentProgramName(), "Default");
        const int outside = effect->GetNumParameters();
        for (int index : { -1, outside, 1000 })
        {
            EXPECT_EQ(effect->GetParameterName(index), "");
            EXPECT_EQ(effect->GetParameterText(index), "");
            EXPECT_EQ(effect->GetParameter(index), 0.0);
            effect->SetParameter(index, 0.0);
        }
        // A value that is no number changes nothing.
        effect->SetParameter(outside - 1, std::nan(""));
        EXPECT_EQ(effect->GetParameterText(outside - 1), "50 ms");
    }

    std::vector<int> layout;
    limiter.GetParameterLayout(3, layout);
    EXPECT_EQ(layout, (std::vector<int> { 0, -1, 1, 2 }));
    layout.clear();
    compressor.GetParameterLayout(1, layout);
    EXPECT_EQ(layout, (std::vector<int> { 0, -1, 1, -1, 2, 3 }));
}

// The catalogue name reaches the effect again; the limiter effect has one of
// its own, since "Limiter" is the limiter module's.
TEST(DynamicsEffects, CatalogueDescriptions)
{
    struct Case
    {
        std::unique_ptr<DynamicsEffect> effect;
        const char* name;
        const char* descriptive;
    };
    Case cases[2] = { { std::make_unique<LimiterEffect>(), "Peak Limiter", "Limiter" },
                      { std::make_unique<CompressorEffect>(), "Compressor", "Compressor" } };
    for (Case& c : cases)
    {
        juce::PluginDescription d;
        c.effect->FillInPluginDescription(d);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.fileOrIdentifier, c.name);
        EXPECT_EQ(d.descriptiveName, c.descriptive);
        EXPECT_EQ(d.pluginFormatName, "Effect");
        EXPECT_EQ(d.category, "Effect");
        EXPECT_EQ(d.version, "1.0");
        EXPECT_EQ(d.uniqueId, 100);
        EXPECT_FALSE(d.isInstrument);
        EXPECT_EQ(d.numInputChannels, 2);
        EXPECT_EQ(d.numOutputChannels, 2);
        EXPECT_EQ(d.lastFileModTime, juce::Time(2016, 1, 1, 1, 1, 0, 0, true));
        EXPECT_EQ(c.effect->GetNumInputChannels(), 2);
        EXPECT_EQ(c.effect->GetNumOutputChannels(), 2);
    }
}

TEST(DynamicsEffects, StateRoundTripAndRefusedBlobs)
{
    CompressorEffect source;
    source.SetParameter(0, 0.5);
    source.SetParameter(1, 0.2);
    source.SetParameter(2, 0.1);
    source.SetParameter(3, 0.9);
    juce::MemoryBlock blob;
    source.GetState(blob);
    ASSERT_EQ(blob.getSize(), 20u);
    float mark;
    std::memcpy(&mark, blob.getData(), 4);
    EXPECT_EQ(mark, 1.0f);

    CompressorEffect restored;
    restored.SetState(blob.getData(), static_cast<int>(blob.getSize()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(restored.GetParameterText(i), source.GetParameterText(i)) << i;

    // A wrong mark, a wrong size, the other effect's blob: all ignored.
    auto withMark = [&](float value) {
        juce::MemoryBlock copy(blob);
        std::memcpy(copy.getData(), &value, 4);
        return copy;
    };
    LimiterEffect limiter;
    juce::MemoryBlock limiterBlob;
    limiter.GetState(limiterBlob);
    EXPECT_EQ(limiterBlob.getSize(), 16u);
    const juce::MemoryBlock refused[] = { withMark(0.0f), withMark(2.0f), juce::MemoryBlock(blob.getData(), 19),
                                          limiterBlob, juce::MemoryBlock(blob.getData(), 4) };
    for (const juce::MemoryBlock& bad : refused)
    {
        CompressorEffect untouched;
        untouched.SetState(bad.getData(), static_cast<int>(bad.getSize()));
        EXPECT_EQ(untouched.GetParameterText(0), "10 : 1");
        EXPECT_EQ(untouched.GetParameterText(3), "50 ms");
    }
    CompressorEffect untouched;
    untouched.SetState(nullptr, 20);
    EXPECT_EQ(untouched.GetParameterText(0), "10 : 1");
    // A mark of 1.4 still rounds to 1.
    untouched.SetState(withMark(1.4f).getData(), 20);
    EXPECT_EQ(untouched.GetParameterText(0), "32 : 1");
}

// Right after Prepare the gain is 1: audio below the threshold comes out
// unchanged, only delayed by the hold (2205 samples for the default 50 ms at
// 44100 Hz, not that modulo 1024).
TEST(LimiterEffect, StartsAtUnityGainWithTheWholeHoldAsDelay)
{
    LimiterEffect limiter;
    limiter.Prepare(44100, 256);
    EXPECT_EQ(limiter.GetCore().GetLatency(), 2205u);
    EXPECT_NEAR(limiter.GetCore().GetEnvelope(), std::pow(10.0, -30.0 / 20.0), 1e-12);

    const std::vector<float> in = Sine(300.0, 0.02, 6000); // -34 dB, under -30
    const auto out = RunEffect(limiter, in);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const float expected = i >= 2205 ? in[i - 2205] : 0.0f;
        ASSERT_NEAR(out[0][i], expected, 1e-7f) << i;
        ASSERT_EQ(out[1][i], out[0][i]);
    }
}

// Full-scale bursts after silence never leave above the threshold (within
// the 1 % the attack leaves), for holds that are whole multiples of 1024
// samples at 96 kHz and for 10 ms at 48 kHz, where the first sample out is
// already attenuated.
TEST(LimiterEffect, PeaksNeverPassAtAnyHold)
{
    struct Case
    {
        int rate;
        double attackValue; // (ms - 1) / 99
        std::uint32_t hold;
    };
    const Case cases[] = {
        { 96000, 31.0 / 99.0, 3072 },
        { 96000, 63.0 / 99.0, 6144 },
        { 96000, 95.0 / 99.0, 9216 },
        { 48000, 9.0 / 99.0, 480 },
    };
    for (const Case& c : cases)
    {
        LimiterEffect limiter;
        limiter.SetParameter(0, 20.0 / 60.0); // -20 dB
        limiter.SetParameter(1, c.attackValue);
        limiter.SetParameter(2, 0.0); // 1 ms release
        limiter.Prepare(c.rate, 256);
        ASSERT_EQ(limiter.GetCore().GetLatency(), c.hold) << c.rate;

        const int length = 2 * c.rate;
        std::vector<float> in(static_cast<std::size_t>(length), 0.0f);
        for (int i = c.rate / 2; i < c.rate; ++i)
            in[static_cast<std::size_t>(i)] =
                static_cast<float>(std::exp(-2.0 * (i - c.rate / 2) / c.rate) * std::sin(0.07 * i));
        in[static_cast<std::size_t>(c.rate / 2 + 100)] = 1.0f;
        const auto out = RunEffect(limiter, in, 128);

        const float ceiling = 0.1f / 0.99f;
        EXPECT_LE(Peak(out[0]), ceiling) << c.hold;
        EXPECT_GT(Peak(out[0]), 0.09f) << c.hold;
        // The first sample out of the burst is already attenuated.
        const std::size_t first = static_cast<std::size_t>(c.rate / 2) + c.hold;
        EXPECT_EQ(out[0][first - 1], 0.0f);
        EXPECT_LE(std::fabs(out[0][first + 100]), ceiling) << c.hold;
    }
}

// A ratio of 1 leaves the audio alone; the default 10:1 over -30 dB
// brings a 0 dB tone down; a block of no samples is left as it came.
TEST(CompressorEffect, RatioOneIsTransparentAndTheDefaultCompresses)
{
    const std::vector<float> loud = Sine(250.0, 1.0, 44100);
    CompressorEffect transparent;
    transparent.SetParameter(0, 0.0);
    transparent.Prepare(44100, 256);
    const auto same = RunEffect(transparent, loud);
    for (std::size_t i = 0; i < loud.size(); ++i)
        ASSERT_EQ(same[0][i], loud[i]) << i;

    CompressorEffect compressor;
    compressor.Prepare(44100, 256);
    EXPECT_EQ(compressor.GetCore().GetEnvelopeDb(), 1e-25);
    const auto out = RunEffect(compressor, loud);
    // The key is the sample's magnitude, and attack and release (both
    // 50 ms) average the law's reduction over the tone's cycles: 9/10 of the
    // mean overshoot, 30 dB less the 6 dB by which |sin| averages below its
    // peak in dB, about 21.6 dB.
    const std::vector<float> tail(out[0].end() - 441, out[0].end());
    EXPECT_NEAR(Db(Peak(tail)), -21.6, 0.5);
    EXPECT_EQ(out[0], out[1]);

    AudioBlock empty;
    empty.format = AudioBlock::kMono;
    empty.numSamples = 0;
    compressor.Process(empty, nullptr);
    EXPECT_EQ(empty.format, AudioBlock::kMono);
}

TEST(DynamicsEffects, ProcessingAllocatesNothing)
{
    LimiterEffect limiter;
    CompressorEffect compressor;
    limiter.Prepare(192000, 256);
    compressor.Prepare(192000, 256);
    AudioBlock block;
    const std::vector<float> in = Noise(1.0, 256);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        Fill(block, in, &in, 0, 256);
        limiter.Process(block, nullptr);
        compressor.Process(block, nullptr);
    }
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
