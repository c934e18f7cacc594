// The convolver processor: how a stereo or a mono impulse meets a stereo or
// mono input, the identical-input shortcut, resampling and loudness of the
// impulse, its block sizes, and the rates and impulses that convolve
// nothing (never a missing convolver).

#include "DspTestSupport.h"
#include "modules/dsp/ConvolverProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using dsptest::Channel;
using dsptest::DirectConvolution;
using dsptest::MaxDifference;
using dsptest::Noise;

juce::AudioBuffer<float> Buffer(const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), static_cast<int>(channels[0].size()));
    for (std::size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom(static_cast<int>(c), 0, channels[c].data(), static_cast<int>(channels[c].size()));
    return buffer;
}

void Prepare(ConvolverProcessor& processor, double rate, int block)
{
    processor.setPlayConfigDetails(2, 2, rate, block);
    processor.prepareToPlay(rate, block);
}

// Runs the buffer through in blocks of `block` samples.
void ProcessInBlocks(ConvolverProcessor& processor, juce::AudioBuffer<float>& buffer, int block)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += block)
    {
        const int n = std::min(block, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processor.processBlock(view, midi);
    }
}

std::vector<double> Scaled(std::vector<double> v, double gain)
{
    for (double& x : v)
        x *= gain;
    return v;
}

constexpr double kTolerance = 1e-4;
} // namespace

TEST(ConvolverProcessor, StereoImpulseConvolvesTheMonoSumWithEachChannel)
{
    const auto left = Noise(300, 1, 0.05f);
    const auto right = Noise(300, 2, 0.05f);
    const juce::AudioBuffer<float> impulse = Buffer({ left, right });
    ConvolverProcessor processor(&impulse, 44100);
    Prepare(processor, 44100.0, 256);
    ASSERT_EQ(processor.GetImpulseMode(), ConvolverProcessor::kStereoImpulse);
    ASSERT_EQ(processor.GetNumConvolvers(), 2);

    const auto inL = Noise(2000, 3);
    const auto inR = Noise(2000, 4);
    std::vector<float> mono(inL.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = (inL[i] + inR[i]) * 0.5f;
    auto buffer = Buffer({ inL, inR });
    ProcessInBlocks(processor, buffer, 256);
    const double gain = processor.GetOutputGain();
    EXPECT_LT(MaxDifference(Channel(buffer, 0), Scaled(DirectConvolution(mono, left), gain)), kTolerance);
    EXPECT_LT(MaxDifference(Channel(buffer, 1), Scaled(DirectConvolution(mono, right), gain)), kTolerance);
}

TEST(ConvolverProcessor, MonoImpulseConvolvesEachChannelAndOnlyOnceForIdenticalInput)
{
    const auto h = Noise(40, 5, 0.1f);
    const juce::AudioBuffer<float> impulse = Buffer({ h });
    ConvolverProcessor processor(&impulse, 44100);
    Prepare(processor, 44100.0, 128);
    ASSERT_EQ(processor.GetImpulseMode(), ConvolverProcessor::kMonoImpulse);
    const double gain = processor.GetOutputGain();

    // Identical, non-silent channels: the right output is the left one's copy.
    const auto same = Noise(128, 6);
    auto identical = Buffer({ same, same });
    ProcessInBlocks(processor, identical, 128);
    EXPECT_TRUE(processor.IsInputIdentical());
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(identical.getSample(0, i), identical.getSample(1, i)) << i;
    EXPECT_LT(MaxDifference(Channel(identical, 0), Scaled(DirectConvolution(same, h), gain)), kTolerance);

    // A silent block leaves the finding as it was.
    juce::AudioBuffer<float> silent(2, 128);
    silent.clear();
    ProcessInBlocks(processor, silent, 128);
    EXPECT_TRUE(processor.IsInputIdentical());

    // Different channels feed both convolvers again, each with its own input
    // (after the impulse length, which reaches back into the blocks the
    // right convolver did not see).
    const auto inL = Noise(128, 7);
    const auto inR = Noise(128, 8);
    auto different = Buffer({ inL, inR });
    ProcessInBlocks(processor, different, 128);
    EXPECT_FALSE(processor.IsInputIdentical());
    EXPECT_LT(MaxDifference(Channel(different, 0), Scaled(DirectConvolution(inL, h), gain)), kTolerance);
    EXPECT_LT(MaxDifference(Channel(different, 1), Scaled(DirectConvolution(inR, h), gain), h.size()), kTolerance);

    // A silent block is no finding either way: equal channels of zeros do
    // not set the flag.
    silent.clear();
    ProcessInBlocks(processor, silent, 128);
    EXPECT_FALSE(processor.IsInputIdentical());
}

TEST(ConvolverProcessor, ResamplesTheImpulseToTheProcessingRate)
{
    FloatBuffer::Ptr impulse(new FloatBuffer());
    impulse->samples = Noise(4800, 9);
    EXPECT_EQ(ResampleImpulse(impulse, 48000.0, 48000.0), impulse); // shared, untouched
    const FloatBuffer::Ptr down = ResampleImpulse(impulse, 48000.0, 44100.0);
    EXPECT_EQ(down->samples.size(), static_cast<std::size_t>(std::ceil(4800.0 * 44100.0 / 48000.0)));
    const FloatBuffer::Ptr up = ResampleImpulse(impulse, 48000.0, 96000.0);
    EXPECT_EQ(up->samples.size(), 9600u);

    // A tone keeps its frequency: 1 kHz at 48 kHz has its zero crossings
    // every 22.05 samples at 44.1 kHz.
    FloatBuffer::Ptr tone(new FloatBuffer());
    for (int i = 0; i < 4800; ++i)
        tone->samples.push_back(static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0)));
    const FloatBuffer::Ptr resampled = ResampleImpulse(tone, 48000.0, 44100.0);
    int crossings = 0;
    for (std::size_t i = 500; i + 1 < 4000; ++i)
        crossings += (resampled->samples[i] < 0.0f) != (resampled->samples[i + 1] < 0.0f) ? 1 : 0;
    EXPECT_NEAR(crossings, 3500.0 / 22.05, 2.0);
}

TEST(ConvolverProcessor, BalancesLoudnessAndSizesItsBlocks)
{
    struct Case
    {
        const char* what;
        std::vector<float> impulse;
        double rate;
        int block;
        float gain;
        std::uint64_t head;
    };
    const Case cases[] = {
        { "sum of squares 4", { 2.0f }, 44100.0, 256, 0.5f, 256 },
        { "quiet impulse, 48 kHz", { 0.5f, 0.5f }, 48000.0, 300, static_cast<float>(44100.0 / 48000.0), 512 },
        { "block 1", { 1.0f }, 44100.0, 1, 1.0f, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::AudioBuffer<float> impulse = Buffer({ c.impulse });
        ConvolverProcessor processor(&impulse, static_cast<int>(c.rate));
        Prepare(processor, c.rate, c.block);
        EXPECT_FLOAT_EQ(processor.GetOutputGain(), c.gain);
        EXPECT_EQ(processor.GetHeadBlockSize(), c.head);
        EXPECT_EQ(processor.GetTailBlockSize(), 8192u);
    }
}

TEST(ConvolverProcessor, ConvolvesNothingWithoutAUsableRateOrImpulseAndNeverUsesAMissingConvolver)
{
    const juce::AudioBuffer<float> good = Buffer({ Noise(100, 10, 0.1f) });
    const juce::AudioBuffer<float> empty;
    struct Case
    {
        const char* what;
        const juce::AudioBuffer<float>* impulse;
        int impulseRate;
        double rate;
    };
    const Case cases[] = {
        { "rate below 5000 Hz", &good, 44100, 4000.0 },
        { "impulse rate below 1000 Hz", &good, 999, 44100.0 },
        { "impulse without samples", &empty, 44100, 44100.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConvolverProcessor processor(c.impulse, c.impulseRate);
        // Prepared well first, then again where nothing can be convolved:
        // the convolvers are gone and the mode says so.
        Prepare(processor, 44100.0, 64);
        Prepare(processor, c.rate, 64);
        EXPECT_EQ(processor.GetImpulseMode(), ConvolverProcessor::kNoConvolution);
        EXPECT_EQ(processor.GetNumConvolvers(), 0);
        auto buffer = Buffer({ Noise(64, 11), Noise(64, 12) });
        ProcessInBlocks(processor, buffer, 64);
        EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    }
}

TEST(ConvolverProcessor, ProcessesLongBuffersInPiecesWithoutAllocating)
{
    const juce::AudioBuffer<float> impulse = Buffer({ Noise(3000, 13, 0.02f), Noise(3000, 14, 0.02f) });
    ConvolverProcessor whole(&impulse, 44100);
    ConvolverProcessor pieces(&impulse, 44100);
    Prepare(whole, 44100.0, 1024);
    Prepare(pieces, 44100.0, 100);
    auto a = Buffer({ Noise(1024, 15), Noise(1024, 16) });
    juce::AudioBuffer<float> b(a);
    juce::MidiBuffer midi;
    whole.processBlock(a, midi);
    testsupport::AllocationCounter counter;
    pieces.processBlock(b, midi); // ten and a bit pieces of 100
    EXPECT_EQ(counter.Stop(), 0u);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(a.getSample(c, i), b.getSample(c, i), 1e-5) << c << " " << i;
}
