/*
 * Exercises the STFT analyser end to end. Samples enter a sliding window through PushSamples with
 * a gain. Analyse writes the windowed frame zero-padded from the start of the transform input, and
 * AnalyseCentred rotates the frame so its centre sits at sample 0. Each test reads the input and
 * the transform buffers back to check the exact values. The tests also check that invalid sizes
 * yield zeros and that the per-block calls do not allocate.
 */
#include "recognition/STFT.h"
#include "recognition/Windows.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
std::vector<float> Values(const AlignedBuffer& buffer)
{
    // Copies size floats starting at the buffer's data pointer, so the comparisons see the whole
    // frame, zero padding included.
    return std::vector<float>(buffer.data, buffer.data + buffer.size);
}

std::vector<float> Cosine(int length, double cyclesPerSample, double amplitude)
{
    std::vector<float> x(static_cast<std::size_t>(length));
    // Sample i is amplitude*cos(2*pi*cyclesPerSample*i). With cyclesPerSample = cycles/length the
    // block holds a whole number of periods, so a rectangular window leaks no energy into other
    // bins.
    for (int i = 0; i < length; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::cos(2.0 * std::numbers::pi * cyclesPerSample * i));
    return x;
}
} // namespace

TEST(STFTTest, PushSamplesSlidesTheWindow)
{
    // A 4-sample window inside an 8-point transform; the rectangular window leaves the samples
    // unweighted.
    STFT stft(4, 8, kWindowRectangular);
    const float first[] = {1, 2, 3, 4};
    stft.PushSamples(first, 4, 1.0f);
    const float next[] = {5, 6, 7};
    stft.PushSamples(next, 3, 2.0f);
    // The window keeps the last four samples pushed: 4 from the first push, then 5, 6 and 7, each
    // multiplied by the gain of 2.
    const std::vector<float> expected = {4, 10, 12, 14};
    EXPECT_EQ(Values(stft.GetInput()), expected);

    // Refused pushes leave the window as it was.
    const float many[] = {9, 9, 9, 9, 9};
    struct Case
    {
        const float* samples;
        int count;
    };
    // A count above the window length, a count of zero, a negative count and a null pointer are
    // each expected to be ignored.
    for (const Case& c : {Case{many, 5}, Case{many, 0}, Case{many, -1}, Case{nullptr, 2}})
    {
        stft.PushSamples(c.samples, c.count, 1.0f);
        EXPECT_EQ(Values(stft.GetInput()), expected) << "count " << c.count;
    }
}

TEST(STFTTest, GetRmsMeasuresTheRawSamples)
{
    // A Welch window would zero both ends of a windowed frame: the level must
    // still be that of every raw sample.
    STFT stft(4, 8, kWindowWelch);
    const float samples[] = {3, -3, 3, -3};
    stft.PushSamples(samples, 4, 1.0f);
    EXPECT_FLOAT_EQ(stft.GetRms(), 3.0f);

    // A zero-length window holds no samples, and GetRms must still return exactly 0.
    EXPECT_EQ(STFT(0, 8, kWindowWelch).GetRms(), 0.0f);
}

TEST(STFTTest, AnalyseWindowsAndZeroPadsTheFrame)
{
    STFT stft(5, 8, kWindowWelch); // 0, 0.75, 1, 0.75, 0
    const float samples[] = {1, 2, 3, 4, 5};
    stft.PushSamples(samples, 5, 1.0f);
    float magnitudes[4];
    stft.AnalyseCentred(magnitudes, nullptr, 4); // leaves samples at the end of the frame
    // The expected frame is the samples times the Welch weights (2*0.75 = 1.5, 3*1, 4*0.75 = 3)
    // followed by zeros. Analyse must therefore overwrite the tail that the centred call wrote.
    stft.Analyse(magnitudes, 4);
    EXPECT_EQ(Values(stft.GetFftInput()), (std::vector<float>{0, 1.5f, 3, 3, 0, 0, 0, 0}));
}

TEST(STFTTest, AnalyseFindsACosineAtItsBin)
{
    // Full frame, and a half-length frame zero-padded to twice its length
    // (which puts k cycles per frame at bin 2k and halves the magnitude; the
    // even bins are then those of the shorter transform, zero off the peak).
    struct Case
    {
        int windowLength;
        int bin;
        float expected;
    };
    // With amplitude 0.5 the full frame should read 0.5*8192 = 4096 at bin 40, and the half-length
    // frame 2048 at bin 80.
    const int n = 8192, cycles = 40;
    const double amplitude = 0.5;
    for (const Case& c : {Case{n, cycles, static_cast<float>(amplitude * n)},
                          Case{n / 2, 2 * cycles, static_cast<float>(amplitude * n / 2)}})
    {
        SCOPED_TRACE(c.windowLength);
        STFT stft(c.windowLength, n, kWindowRectangular);
        const std::vector<float> x = Cosine(c.windowLength, static_cast<double>(cycles) / c.windowLength, amplitude);
        stft.PushSamples(x.data(), c.windowLength, 1.0f);
        std::vector<float> magnitudes(1024);
        // Only the first 1024 bins are requested, which covers bin 80 and the leakage check ten
        // bins above it.
        stft.Analyse(magnitudes.data(), 1024);
        EXPECT_NEAR(magnitudes[static_cast<std::size_t>(c.bin)], c.expected, 1e-4f * c.expected);
        EXPECT_LT(magnitudes[static_cast<std::size_t>(c.bin + 10)], 1e-3f * c.expected);
    }
}

TEST(STFTTest, AnalyseCentredPutsTheFrameCentreAtSampleZero)
{
    struct Case
    {
        int windowLength;
        int type;
        std::vector<float> expected;
    };
    // Triangular windows: length 4 is 0.2, 0.6, 1, 0.6; length 5 is
    // 1/6, 1/2, 5/6, 5/6, 1/2 (the last sample is left out).
    const Case cases[] = {
        {4, kWindowTriangular, {1 * 3, 0.6f * 4, 0, 0, 0, 0, 0.2f * 1, 0.6f * 2}},
        {5, kWindowTriangular, {5.0f / 6 * 3, 5.0f / 6 * 4, 0, 0, 0, 0, 1.0f / 6 * 1, 0.5f * 2}},
        {4, kWindowRectangular, {1, 2, 3, 4, 0, 0, 0, 0}},
        {1, kWindowTriangular, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // For the triangular cases the centre sample lands at position 0 and the earlier samples wrap
    // to the end of the frame. With length 4, 3*1 goes to position 0, 4*0.6 to 1, and 1*0.2 and
    // 2*0.6 to 6 and 7. The rectangular case is expected to stay unrotated, and a length-1
    // triangular window gives all zeros.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "length " << c.windowLength << ", type " << c.type);
        STFT stft(c.windowLength, 8, c.type);
        const float samples[] = {1, 2, 3, 4, 5};
        stft.PushSamples(samples, c.windowLength, 1.0f);
        float magnitudes[4], offsets[4];
        stft.Analyse(magnitudes, 4); // leaves the frame at the start
        // Analyse left the samples at the start of the frame, so the rotated result must also
        // clear positions 2 to 5.
        stft.AnalyseCentred(magnitudes, offsets, 4);
        const std::vector<float> frame = Values(stft.GetFftInput());
        ASSERT_EQ(frame.size(), c.expected.size());
        for (std::size_t i = 0; i < frame.size(); ++i)
            EXPECT_FLOAT_EQ(frame[i], c.expected[i]) << "position " << i;
    }
}

TEST(STFTTest, UnusableConfigurationsAnalyseToZeros)
{
    struct Case
    {
        int windowLength;
        int fftSize;
    };
    // Covers a transform size that is not a power of two, zero and negative sizes, a window longer
    // than the transform and a negative window length.
    for (const Case& c : {Case{4, 7}, Case{4, 0}, Case{4, -8}, Case{16, 8}, Case{-3, 8}})
    {
        SCOPED_TRACE(testing::Message() << c.windowLength << " samples, " << c.fftSize << " points");
        STFT stft(c.windowLength, c.fftSize, kWindowHann);
        const float samples[] = {1, 2, 3, 4};
        stft.PushSamples(samples, 4, 1.0f);
        EXPECT_TRUE(std::isfinite(stft.GetRms()));
        // The outputs start at 99, so reading zeros proves each call wrote every requested bin.
        std::vector<float> magnitudes(4, 99.0f), offsets(4, 99.0f);
        stft.Analyse(magnitudes.data(), 4);
        EXPECT_EQ(magnitudes, std::vector<float>(4, 0.0f));
        std::fill(magnitudes.begin(), magnitudes.end(), 99.0f);
        stft.AnalyseCentred(magnitudes.data(), offsets.data(), 4);
        EXPECT_EQ(magnitudes, std::vector<float>(4, 0.0f));
        EXPECT_EQ(offsets, std::vector<float>(4, 0.0f));
    }
}

TEST(STFTTest, AudioThreadCallsAllocateNothing)
{
    // Twenty 256-sample pushes total 5120 samples, more than the 4096-sample window, so the window
    // fills and then slides while the counter runs.
    STFT stft(4096, 8192, kWindowWelch);
    const std::vector<float> block = Cosine(256, 0.01, 0.3);
    std::vector<float> magnitudes(1024), offsets(1024);

    // Counts heap allocations from construction until Stop, which brackets exactly the calls made
    // once per audio block.
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        stft.PushSamples(block.data(), 256, 0.5f);
    const float rms = stft.GetRms();
    stft.Analyse(magnitudes.data(), 1024);
    stft.AnalyseCentred(magnitudes.data(), offsets.data(), 1024);
    EXPECT_EQ(counter.Stop(), 0u);
    // A positive level shows the pushes were accepted, so the zero allocation count does not come
    // from calls that did nothing.
    EXPECT_GT(rms, 0.0f);
}
