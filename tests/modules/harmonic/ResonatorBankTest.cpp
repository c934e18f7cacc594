/*
 * Tests for the resonator bank and the DFT analyser built on it. The bank tests read the designed
 * coefficients back as tap frequencies and radii and compare bank output with a double-precision
 * scalar reference. The analyser tests drive DFTAnalyzer through a harmonic_test block buffer and
 * a CadenzFrame, checking what it publishes into the frame's analysis fields, how it treats empty,
 * oversized or non-finite blocks, and that it does not allocate.
 */
#include "modules/harmonic/DFTAnalyzer.h"
#include "modules/harmonic/ResonatorBank.h"

#include "HarmonicTestHelpers.h"
#include "engine/frame/CadenzFrame.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
// Bin spacing in Hz: 44100 / 78.125 = 564.48 samples per bin period.
constexpr double kRate = 44100.0;
constexpr double kSpacing = 78.125;
constexpr int kBins = 256;

// The inputs all bank tests design from: bin k centred at k * 78.125 Hz, every bandwidth rate /
// kSpacing (564.48 at 44100), which the expected taps below turn back into a width of 78.125 Hz.
struct BankInputs
{
    double frequencies[kBins];
    double bandwidths[kBins];

    explicit BankInputs(double rate = kRate)
    {
        for (int k = 0; k < kBins; ++k)
        {
            frequencies[k] = k * kSpacing;
            bandwidths[k] = rate / kSpacing;
        }
    }
};

// Frequency (Hz) and radius of the resonator of bin k, tap t.
struct Tap
{
    double hz;
    double radius;
};

// Coefficients are stored in groups of four bins; each tap takes 8 floats per group, four real
// parts then four imaginary parts, so bin k's tap t sits at lane k % 4 of that block. Angle times
// rate / 2 pi gives Hz, and the modulus gives the pole radius.
Tap TapOf(const ResonatorBank& bank, int k, int t, double rate)
{
    const float* c = bank.coefficients + (k / 4) * ResonatorBank::kFloatsPerGroup + t * 8;
    const double re = c[k % 4];
    const double im = c[4 + k % 4];
    return { std::atan2(im, re) * rate / (2.0 * std::numbers::pi), std::hypot(re, im) };
}

std::unique_ptr<CadenzFrame> MakeFrame()
{
    auto frame = std::make_unique<CadenzFrame>();
    // Reset puts the frame in its initial state before the analyser publishes into it.
    frame->Reset();
    return frame;
}

// Writes a block of samples into an audio-block buffer and analyses it.
void AnalyseSamples(DFTAnalyzer& analyser, CadenzFrame& frame, const float* samples, int n)
{
    harmonic_test::BlockBuffer block;
    block.SetCount(n);
    for (int i = 0; i < n; ++i)
        block.Left()[i] = samples[i];
    // The analyser reads the block's left channel; n may be zero, and samples is then never
    // touched.
    analyser.Analyse(block.Buffer(), frame);
}
} // namespace

TEST(ResonatorBank, TapsSitAtTheBinCentreAndASixteenthOfTheBandwidthEitherSide)
{
    const BankInputs inputs;
    const auto bank = ResonatorBank::Create(inputs.frequencies, inputs.bandwidths, static_cast<float>(kRate));
    ASSERT_EQ(bank->windowLength, 3u);
    EXPECT_EQ(bank->halfWidth, 1u);
    EXPECT_EQ(bank->binCount, 256u);
    // Create designs from the bandwidth array and then lets go of it, so the pointer is null
    // afterwards.
    EXPECT_EQ(bank->bandwidths, nullptr) << "the bandwidth array is only borrowed for the design";

    // Expected pole radius exp(-pi * 78.125 / 44100), about 0.99445, the same for every tap and
    // bin.
    const double radius = std::exp(-std::numbers::pi * kSpacing / kRate);
    struct Case
    {
        int bin;
        double lower, centre, upper;
    };
    // Tap offsets are 78.125 / 16 = 4.8828125 Hz either side of the centre; bin 0's lower tap lies
    // at a negative frequency.
    for (const Case& c : { Case { 0, -4.8828125, 0.0, 4.8828125 }, Case { 1, 73.2421875, 78.125, 83.0078125 },
                           Case { 130, 10151.3671875, 10156.25, 10161.1328125 } })
    {
        SCOPED_TRACE(c.bin);
        const double expected[3] = { c.lower, c.centre, c.upper };
        for (int t = 0; t < 3; ++t)
        {
            const Tap tap = TapOf(*bank, c.bin, t, kRate);
            EXPECT_NEAR(tap.hz, expected[t], 2e-3);
            EXPECT_NEAR(tap.radius, radius, 1e-6);
        }
        // Gain per bin is 1/32 divided by (1 - r), about 5.63 for the radius above.
        EXPECT_NEAR(bank->gains[c.bin], 0.03125 / (1.0 - radius), 1e-3);
    }
}

TEST(ResonatorBank, OnlyAWindowOfThreeTapsIsDesigned)
{
    const BankInputs inputs;
    auto bank = ResonatorBank::Create(inputs.frequencies, inputs.bandwidths, static_cast<float>(kRate));
    // Redesigning needs the borrowed bandwidth array again, since Create nulled it.
    bank->bandwidths = inputs.bandwidths;
    for (int length : { 1, 2, 4, 5 })
        EXPECT_FALSE(DesignResonatorBank(*bank, inputs.frequencies, kBins, length, static_cast<float>(kRate)))
            << length;
    // Refused window lengths leave the earlier design, and its window of 3, in place.
    EXPECT_EQ(bank->windowLength, 3u);
}

// The bank against a textbook scalar implementation in double precision:
// three complex one-pole resonators per bin, designed from the formulas
// directly, combined with (-0.5, 1, -0.5) and scaled by 128 (1 - r).
TEST(ResonatorBank, MatchesAScalarComplexReferenceOnEveryBin)
{
    const BankInputs inputs;
    auto bank = ResonatorBank::Create(inputs.frequencies, inputs.bandwidths, static_cast<float>(kRate));

    std::mt19937 rng(20240611);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // 968 samples in all, the sum of the block lengths used below.
    std::vector<float> x(256 + 1 + 100 + 256 + 255 + 0 + 100);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = noise(rng) + 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1234.5 * i / kRate));

    // Uneven block lengths, as a host would deliver them.
    std::size_t pos = 0;
    // The zero-length block must be a no-op, and a block of 1 and of 255 tests state carried
    // across odd splits.
    for (int n : { 256, 1, 100, 256, 255, 0, 100 })
    {
        bank->Run(x.data() + pos, n);
        pos += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(pos, x.size());
    float re[kBins];
    float im[kBins];
    bank->ReadBins(re, im);

    const double r = std::exp(-std::numbers::pi * kSpacing / kRate);
    const double weights[3] = { -0.5, 1.0, -0.5 };
    for (int k = 0; k < kBins; ++k)
    {
        std::complex<double> out = 0.0;
        for (int t = 0; t < 3; ++t)
        {
            const double hz = k * kSpacing + (t - 1) * kSpacing / 16.0;
            const std::complex<double> pole = std::polar(r, 2.0 * std::numbers::pi * hz / kRate);
            std::complex<double> z = 0.0;
            for (float sample : x)
                z = static_cast<double>(sample) + pole * z;
            out += weights[t] * z;
        }
        out *= 128.0 * (1.0 - r);
        // Tolerance is relative to the output's size plus a small floor, since float accumulation
        // error grows with magnitude.
        ASSERT_NEAR(re[k], out.real(), 2e-3 * std::abs(out) + 1e-5) << "bin " << k;
        ASSERT_NEAR(im[k], out.imag(), 2e-3 * std::abs(out) + 1e-5) << "bin " << k;
    }
}

TEST(ResonatorBank, BinsThatCannotBeDesignedReadAsSilence)
{
    BankInputs inputs;
    // Both bins must come out as zero rather than NaN or infinity while the other bins are
    // designed normally.
    inputs.bandwidths[7] = 0.0;        // infinite bandwidth
    inputs.bandwidths[8] = -1.0;       // negative bandwidth
    auto bank = ResonatorBank::Create(inputs.frequencies, inputs.bandwidths, static_cast<float>(kRate));
    const BankInputs good;
    // With a sample rate of 0 no bin can be designed, so every bin reads zero.
    auto silentBank = ResonatorBank::Create(good.frequencies, good.bandwidths, 0.0f); // no sample rate

    std::vector<float> x(256, 0.5f);
    bank->Run(x.data(), 256);
    silentBank->Run(x.data(), 256);
    float re[kBins];
    float im[kBins];
    bank->ReadBins(re, im);
    EXPECT_EQ(re[7], 0.0f);
    EXPECT_EQ(im[8], 0.0f);
    // The constant input still leaks into bin 6, so a non-zero read shows that only bins 7 and 8
    // were silenced.
    EXPECT_NE(re[6], 0.0f);
    silentBank->ReadBins(re, im);
    for (int k = 0; k < kBins; ++k)
        ASSERT_TRUE(re[k] == 0.0f && im[k] == 0.0f) << k;
}

TEST(DFTAnalyzer, AnalyseBeforePrepareRunsAt44100AndPublishesItsArrays)
{
    DFTAnalyzer analyser(nullptr);
    auto frame = MakeFrame();
    // spectrumExtra is set to a non-null marker so the check below shows Analyse clears it.
    frame->analysis.spectrumExtra = frame.get();
    const std::vector<float> silence(64, 0.0f);
    AnalyseSamples(analyser, *frame, silence.data(), 64);

    EXPECT_TRUE(analyser.IsPrepared());
    EXPECT_EQ(analyser.GetSampleRate(), 44100);
    EXPECT_EQ(frame->analysis.spectrumFrequencies, analyser.BinFrequencies());
    EXPECT_EQ(frame->analysis.spectrumMagnitudes, analyser.Magnitudes());
    EXPECT_EQ(frame->analysis.spectrumPhases, analyser.Phases());
    EXPECT_EQ(frame->analysis.spectrumExtra, nullptr);
    EXPECT_EQ(analyser.BinFrequencies()[0], 0.0);
    EXPECT_EQ(analyser.BinFrequencies()[1], 78.125);
    EXPECT_EQ(analyser.BinFrequencies()[255], 255 * 78.125);
}

// A steady sine at a bin's centre: that bin reads about 0.98 of the sine's
// amplitude and stands above its neighbours, and its phase advances by
// 2 pi f n / rate from block to block.
TEST(DFTAnalyzer, ASineAtABinCentreLeadsItsNeighbourhoodAndAdvancesInPhase)
{
    for (int bin : { 3, 40, 128, 250 })
    {
        SCOPED_TRACE(bin);
        DFTAnalyzer analyser(nullptr);
        analyser.Prepare(44100, 256);
        auto frame = MakeFrame();
        const double hz = bin * kSpacing;
        const float amplitude = 0.5f;
        // 30 blocks of 200 samples give 6000 samples, far beyond the resonators' time constant of
        // about 1 / (1 - r) = 180 samples, so the bin has settled.
        constexpr int n = 200;
        std::vector<float> block(n);
        float previousPhase = 0.0f;
        for (int b = 0; b < 30; ++b)
        {
            for (int i = 0; i < n; ++i)
                block[static_cast<std::size_t>(i)] = amplitude
                    * static_cast<float>(std::cos(2.0 * std::numbers::pi * hz * (b * n + i) / kRate + 0.3));
            // The phase is read before the last block, so the difference below spans exactly that
            // block's 200 samples.
            previousPhase = analyser.Phases()[bin];
            AnalyseSamples(analyser, *frame, block.data(), n);
        }
        const float* m = frame->analysis.spectrumMagnitudes;
        EXPECT_NEAR(m[bin], 0.982 * amplitude, 0.01 * amplitude);
        for (int k = bin - 3; k <= bin + 3; ++k)
        {
            if (k != bin && k >= 0 && k < kBins)
            {
                EXPECT_LT(m[k], 0.1 * m[bin]) << "neighbour " << k;
            }
        }

        const double advance = 2.0 * std::numbers::pi * hz * n / kRate;
        const double measured = frame->analysis.spectrumPhases[bin] - previousPhase;
        // remainder wraps the difference into (-pi, pi], so whole turns of phase do not count as
        // error.
        EXPECT_NEAR(std::remainder(measured - advance, 2.0 * std::numbers::pi), 0.0, 2e-3);
    }
}

TEST(DFTAnalyzer, AnEmptyBlockKeepsTheStateAndRepublishes)
{
    DFTAnalyzer analyser(nullptr);
    analyser.Prepare(44100, 256);
    auto frame = MakeFrame();
    std::vector<float> tone(256);
    for (int i = 0; i < 256; ++i)
        tone[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.1 * i));
    AnalyseSamples(analyser, *frame, tone.data(), 256);
    const std::vector<float> before(analyser.Magnitudes(), analyser.Magnitudes() + kBins);

    auto other = MakeFrame();
    // A null pointer with zero samples is allowed: state is untouched but the arrays are still
    // published into the new frame.
    AnalyseSamples(analyser, *other, nullptr, 0);
    EXPECT_EQ(std::vector<float>(analyser.Magnitudes(), analyser.Magnitudes() + kBins), before);
    EXPECT_EQ(other->analysis.spectrumMagnitudes, analyser.Magnitudes());
}

TEST(DFTAnalyzer, ABlockOverTheLimitIsReportedAndChangesNothing)
{
    harmonic_test::RecordingHost host;
    DFTAnalyzer analyser(&host);
    analyser.Prepare(44100, 256);
    auto frame = MakeFrame();
    harmonic_test::BlockBuffer block;
    block.SetCount(257);
    // The block holds 257 samples, one over the 256 given to Prepare; the analyser reports it to
    // the host once and neither publishes nor runs it.
    std::fill(block.Left(), block.Left() + 256, 0.25f);
    analyser.Analyse(block.Buffer(), *frame);
    EXPECT_EQ(host.failures, 1);
    EXPECT_EQ(frame->analysis.spectrumMagnitudes, nullptr);
    EXPECT_EQ(analyser.Magnitudes()[0], 0.0f);

    block.SetCount(256);
    analyser.Analyse(block.Buffer(), *frame);
    EXPECT_EQ(host.failures, 1);
    EXPECT_EQ(frame->analysis.spectrumMagnitudes, analyser.Magnitudes());
    EXPECT_GT(analyser.Magnitudes()[0], 0.0f);
}

// One infinite or NaN sample would leave the resonators non-finite for good;
// the analyser starts again from rest and recovers with the next block.
TEST(DFTAnalyzer, ANonFiniteSampleDoesNotPoisonLaterBlocks)
{
    DFTAnalyzer analyser(nullptr);
    analyser.Prepare(44100, 256);
    auto frame = MakeFrame();
    std::vector<float> block(128, 0.1f);
    for (float bad : { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        block[50] = bad;
        // The bad sample resets the resonators, so this block reads all zeros instead of
        // propagating the value.
        AnalyseSamples(analyser, *frame, block.data(), 128);
        for (int k = 0; k < kBins; ++k)
            ASSERT_EQ(analyser.Magnitudes()[k], 0.0f) << k;
        block[50] = 0.1f;
        AnalyseSamples(analyser, *frame, block.data(), 128);
        for (int k = 0; k < kBins; ++k)
            ASSERT_TRUE(std::isfinite(analyser.Magnitudes()[k]) && std::isfinite(analyser.Phases()[k])) << k;
        // Bin 0 picks up the constant 0.1 level, so a positive reading shows that analysis has
        // resumed.
        EXPECT_GT(analyser.Magnitudes()[0], 0.0f);
    }
}

TEST(DFTAnalyzer, NeitherPrepareNorAnalyseAllocates)
{
    DFTAnalyzer analyser(nullptr);
    auto frame = MakeFrame();
    harmonic_test::BlockBuffer block;
    block.SetCount(256);
    std::fill(block.Left(), block.Left() + 256, 0.2f);
    // The counter records allocations from here until Stop, covering the self-preparing first
    // Analyse and a re-Prepare at a new rate.
    testsupport::AllocationCounter counter;
    analyser.Analyse(block.Buffer(), *frame); // prepares itself
    analyser.Prepare(48000, 256);
    analyser.Analyse(block.Buffer(), *frame);
    EXPECT_EQ(counter.Stop(), 0u);
}
