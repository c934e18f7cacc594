/*
 * Tests a fourfold polyphase resampler in both directions: the up and down filter tables are
 * checked as symmetric low-pass filters with their stated tap sums, pass band and stop band, then
 * driven through Process with an impulse, constant input and seeded noise. A sampler built as (4,
 * 1) with the up table writes four outputs per input, and one built as (1, 4) with the down table
 * writes one output per fourth input, so its count per call depends on where the previous call
 * stopped. Each instance keeps filter history between calls, which the streaming and refusal tests
 * rely on when comparing split runs with one continuous run.
 */
#include "modules/dsp/Oversampler.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace
{
using FloatOversampler = Oversampler<float, float, float>;

// Seeded, so each compared sampler sees identical input.
std::vector<float> Noise(int n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = uniform(generator);
    return v;
}

// Magnitude of the table's response at f (cycles per sample of the fourfold
// rate), relative to its response at DC.
double RelativeResponse(const float* taps, double f)
{
    std::complex<double> sum = 0.0;
    double dc = 0.0;
    for (int i = 0; i < kOversamplerTaps; ++i)
    {
        // Evaluates the table's discrete-time Fourier transform at f; dividing by the plain tap
        // sum makes 1.0 mean unity pass-band gain.
        sum += static_cast<double>(taps[i]) * std::polar(1.0, -2.0 * std::numbers::pi * f * i);
        dc += taps[i];
    }
    return std::abs(sum) / dc;
}

std::vector<float> RunInBlocks(FloatOversampler& o, const std::vector<float>& in, int block)
{
    std::vector<float> out;
    // Four outputs per input plus slack holds a full up-sampled block; the down sampler writes far
    // fewer.
    std::vector<float> scratch(4 * static_cast<std::size_t>(block) + 4);
    for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(block))
    {
        // The last chunk is short when the length is not a multiple of block: 1000 in blocks of
        // 256 ends with 232.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - start));
        const int written = o.Process(in.data() + start, n, scratch.data(), static_cast<int>(scratch.size()));
        // Only the up sampler's count is checked, because the down sampler's count depends on its
        // phase.
        EXPECT_EQ(written, o.UpRate() == 4 ? 4 * n : written);
        out.insert(out.end(), scratch.begin(), scratch.begin() + written);
    }
    return out;
}
} // namespace

TEST(OversamplerTest, TablesAreSymmetricLowPassFiltersWithTheirTapSumsAndStopBand)
{
    struct Case
    {
        const float* taps;
        double sum;
    };
    for (const Case& c : { Case { OversamplerUpTable(), kOversamplerUpTapSum },
                           Case { OversamplerDownTable(), kOversamplerDownTapSum } })
    {
        double sum = 0.0;
        for (int i = 0; i < kOversamplerTaps; ++i)
        {
            sum += c.taps[i];
            EXPECT_EQ(c.taps[i], c.taps[kOversamplerTaps - 1 - i]) << i;
        }
        EXPECT_NEAR(sum, c.sum, 1e-5);

        double worstStop = 0.0;
        // Scans from 0.15 up to the fourfold rate's Nyquist, which lies above the original Nyquist
        // of 0.125.
        for (double f = 0.15; f <= 0.5; f += 0.0005)
            worstStop = std::max(worstStop, RelativeResponse(c.taps, f));
        EXPECT_LT(20.0 * std::log10(worstStop), -88.0);
        EXPECT_NEAR(20.0 * std::log10(RelativeResponse(c.taps, 0.05)), 0.0, 0.1);
        // At 0.1035 the response is about half amplitude, near the middle of the transition band.
        EXPECT_NEAR(20.0 * std::log10(RelativeResponse(c.taps, 0.1035)), -6.0, 0.5);
    }

    // Every phase of the up table passes DC at about a quarter of its sum.
    const float* up = OversamplerUpTable();
    for (int p = 0; p < 4; ++p)
    {
        double phaseSum = 0.0;
        for (int i = p; i < kOversamplerTaps; i += 4)
            phaseSum += up[i];
        EXPECT_NEAR(phaseSum, 0.9613, 2e-4) << p;
    }
}

TEST(OversamplerTest, UpsamplingAnImpulseReproducesTheUpTable)
{
    FloatOversampler up(4, 1, OversamplerUpTable());
    std::vector<float> in(20, 0.0f);
    in[0] = 1.0f;
    std::vector<float> out(80);
    ASSERT_EQ(up.Process(in.data(), 20, out.data(), 80), 80);
    // Only the first input is nonzero, so output i is tap i with no added gain or offset, and zero
    // once the table runs out.
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], i < kOversamplerTaps ? OversamplerUpTable()[i] : 0.0f) << i;
}

TEST(OversamplerTest, DcSettlesToThePhaseGain)
{
    FloatOversampler up(4, 1, OversamplerUpTable());
    FloatOversampler down(1, 4, OversamplerDownTable());
    const std::vector<float> ones(256, 1.0f);
    std::vector<float> upOut(1024);
    std::vector<float> downOut(64);
    ASSERT_EQ(up.Process(ones.data(), 256, upOut.data(), 1024), 1024);
    ASSERT_EQ(down.Process(ones.data(), 256, downOut.data(), 64), 64);
    // Each up-sampled output is one phase's taps times the constant, so it settles at the phase
    // sum checked above.
    EXPECT_NEAR(upOut.back(), 0.9613, 2e-4);
    EXPECT_NEAR(downOut.back(), 0.984422, 1e-5);
}

TEST(OversamplerTest, StreamingInAnyBlockSizeEqualsOneShot)
{
    const std::vector<float> signal = Noise(1000, 7);
    for (int config = 0; config < 2; ++config)
    {
        auto make = [config] {
            return config == 0 ? FloatOversampler(4, 1, OversamplerUpTable())
                               : FloatOversampler(1, 4, OversamplerDownTable());
        };
        FloatOversampler whole = make();
        const std::vector<float> reference = RunInBlocks(whole, signal, 1000);
        // 1000 inputs give 4000 outputs going up and 250 going down.
        EXPECT_EQ(reference.size(), config == 0 ? 4000u : 250u);
        for (int block : { 1, 7, 256 })
        {
            FloatOversampler pieces = make();
            EXPECT_EQ(RunInBlocks(pieces, signal, block), reference) << "config " << config << " block " << block;
        }
    }
}

TEST(OversamplerTest, ShortCapacityIsRefusedWithoutChangingTheState)
{
    const std::vector<float> signal = Noise(64, 3);
    for (int config = 0; config < 2; ++config)
    {
        auto make = [config] {
            return config == 0 ? FloatOversampler(4, 1, OversamplerUpTable())
                               : FloatOversampler(1, 4, OversamplerDownTable());
        };
        FloatOversampler refused = make();
        FloatOversampler fresh = make();
        std::vector<float> a(256);
        std::vector<float> b(256);
        // Leave the down sampler mid-way (5 inputs: outputs at 0 and 4).
        ASSERT_EQ(refused.Process(signal.data(), 5, a.data(), 256), config == 0 ? 20 : 2);
        ASSERT_EQ(fresh.Process(signal.data(), 5, b.data(), 256), config == 0 ? 20 : 2);

        // After 5 inputs, the down sampler's next outputs fall at inputs 8, 12, …, 40 among the
        // following 37, which makes 9; the up sampler needs 4 × 37 = 148.
        const int needed = refused.NeededOutputCount(37);
        EXPECT_EQ(needed, config == 0 ? 148 : 9);
        // One slot short is refused. The retry must then match the twin that never saw the
        // refusal, so the refused call consumed no input and changed no history.
        EXPECT_EQ(refused.Process(signal.data() + 5, 37, a.data(), needed - 1), FloatOversampler::kCapacityShort);
        EXPECT_EQ(refused.Process(signal.data() + 5, 37, a.data(), needed), needed);
        EXPECT_EQ(fresh.Process(signal.data() + 5, 37, b.data(), needed), needed);
        EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + needed), std::vector<float>(b.begin(), b.begin() + needed));
    }
}

TEST(OversamplerTest, ProcessingAllocatesNothing)
{
    FloatOversampler up(4, 1, OversamplerUpTable());
    const std::vector<float> in = Noise(256, 1);
    std::vector<float> out(1024);
    testsupport::AllocationCounter counter;
    up.Process(in.data(), 256, out.data(), 1024);
    EXPECT_EQ(counter.Stop(), 0u);
}
