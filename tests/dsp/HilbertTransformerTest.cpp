/*
 * Tests an IIR Hilbert transformer that turns a real signal into a quadrature pair through two
 * allpass branches. It checks DesignHilbertIir's coefficients, the orders set up by init_hilbert,
 * the first samples of the impulse response, and the amplitude and quarter-turn lag for steady
 * sines across the band. It also checks bit-exact agreement across block sizes, in-place use
 * without allocation, and refusal of bad block sizes, a null state and out-of-range orders.
 * RunTransformer feeds whole blocks only, so a tail shorter than a block stays zero.
 */
#include "dsp/HilbertTransformer.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;

// Complex amplitude of the component at `hz` over whole cycles of it: a
// direct DFT sum, independent of the filters.
std::complex<double> Component(const std::vector<double>& x, std::size_t from, double hz)
{
    const double period = kRate / hz;
    // The sum spans the most whole cycles that fit after `from`, truncated to samples; e.g. at
    // 1000 Hz the period is 44.1, and 12288 samples hold 278 cycles, giving 12259 samples.
    const std::size_t length = static_cast<std::size_t>(std::floor((x.size() - from) / period) * period);
    std::complex<double> sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
        sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate);
    // Doubling the mean turns the positive-frequency half of a real cosine into its amplitude,
    // e.g. 0.4 for a 0.4 cosine.
    return 2.0 * sum / static_cast<double>(length);
}

struct Analysed
{
    std::vector<double> re;
    std::vector<double> im;
};

// Runs x through a fresh transformer in blocks of `block` samples.
Analysed RunTransformer(const std::vector<double>& x, int block)
{
    auto state = init_hilbert(block);
    Analysed out { std::vector<double>(x.size()), std::vector<double>(x.size()) };
    // The loop stops once fewer than `block` samples remain.
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= x.size(); pos += static_cast<std::size_t>(block))
        analytic(state.get(), x.data() + pos, out.re.data() + pos, out.im.data() + pos);
    return out;
}
} // namespace

TEST(HilbertTransformer, DesignsEachBranchAsAProductOfFourAllpassSections)
{
    const double a[4] = { 0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278 };
    const HilbertDesign design = DesignHilbertIir(a);
    const double expected[13] = { 0.11104, 0, -1.067488, 0, 2.787299, 0, -2.830736, 0, 1, 0, 0, 0, 0 };
    ASSERT_EQ(design.numerator.Count(), 13);
    ASSERT_EQ(design.denominator.Count(), 13);
    for (int i = 0; i < 13; ++i)
    {
        EXPECT_NEAR(design.numerator.coefficients[static_cast<std::size_t>(i)], expected[i], 5e-6) << i;
        // Allpass: the denominator is the numerator reversed (over degree 8).
        if (i <= 8)
        {
            EXPECT_DOUBLE_EQ(design.denominator.coefficients[static_cast<std::size_t>(i)],
                             design.numerator.coefficients[static_cast<std::size_t>(8 - i)])
                << i;
        }
    }

    auto state = init_hilbert(8);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->branches[0].nb, 14);
    EXPECT_EQ(state->branches[0].na, 12);
    EXPECT_EQ(state->branches[0].length, 13);
    EXPECT_EQ(state->branches[1].nb, 13);
    EXPECT_EQ(state->branches[1].length, 12);
}

TEST(HilbertTransformer, ImpulseStartsWithTheBranchGainsAndTheImaginaryPartOneSampleLate)
{
    std::vector<double> x(64, 0.0);
    x[0] = 1.0;
    const Analysed out = RunTransformer(x, 64);
    // 0.11104 is the numerator's leading coefficient from the design test, halved like every
    // output.
    EXPECT_NEAR(out.re[0], 0.5 * 0.11104, 5e-7);
    EXPECT_EQ(out.im[0], 0.0);
    EXPECT_NEAR(out.im[1], 0.5 * 0.409204, 5e-7);
}

// A steady sine: both parts at half its amplitude, the imaginary part a
// quarter turn behind the real one, at frequencies across the band.
TEST(HilbertTransformer, GivesAQuadraturePairAcrossTheBand)
{
    for (double hz : { 100.0, 1000.0, 5000.0, 15000.0 })
    {
        SCOPED_TRACE(hz);
        std::vector<double> x(16384);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.8 * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate + 1.0);
        const Analysed out = RunTransformer(x, 256);

        // The first 4096 samples, about 0.093 s at 44.1 kHz, are skipped so the filters' start-up
        // transient stays out of the measurement.
        const std::size_t settle = 4096;
        const std::complex<double> re = Component(out.re, settle, hz);
        const std::complex<double> im = Component(out.im, settle, hz);
        EXPECT_NEAR(std::abs(re), 0.4, 1e-3);
        EXPECT_NEAR(std::abs(im), 0.4, 1e-3);
        // arg(re/im) is the real part's phase minus the imaginary part's, so +90 degrees means the
        // imaginary part lags by a quarter turn.
        const double lag = std::arg(re / im) * 180.0 / std::numbers::pi;
        EXPECT_NEAR(lag, 90.0, 1.0);

        // The pair turns by the sine's angular step from sample to sample.
        const std::size_t i = x.size() - 10;
        // std::remainder wraps the difference into [-pi, pi] so a crossing of ±pi does not read as
        // a 2pi jump; at 1000 Hz the expected step is about 0.1425 rad.
        const double step = std::remainder(std::atan2(out.im[i + 1], out.re[i + 1]) - std::atan2(out.im[i], out.re[i]),
                                           2.0 * std::numbers::pi);
        EXPECT_NEAR(step, 2.0 * std::numbers::pi * hz / kRate, 0.02);
    }
}

TEST(HilbertTransformer, BlocksJoinSeamlesslyAndRealPartMayOverwriteTheInput)
{
    std::mt19937 rng(4242);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(512);
    for (double& v : x)
        v = noise(rng);

    const Analysed whole = RunTransformer(x, 512);
    const Analysed halves = RunTransformer(x, 256);
    // Exact vector equality: the state carried between blocks must reproduce the single-block
    // computation bit for bit.
    EXPECT_EQ(whole.re, halves.re);
    EXPECT_EQ(whole.im, halves.im);

    auto state = init_hilbert(512);
    std::vector<double> inPlace = x;
    std::vector<double> im(512);
    testsupport::AllocationCounter counter;
    // The real part writes over its own input here and must still equal the separate-buffer run.
    analytic(state.get(), inPlace.data(), inPlace.data(), im.data());
    EXPECT_EQ(counter.Stop(), 0u);
    EXPECT_EQ(inPlace, whole.re);
    EXPECT_EQ(im, whole.im);
}

TEST(HilbertTransformer, RefusesWhatItCannotRun)
{
    EXPECT_EQ(init_hilbert(0), nullptr);
    EXPECT_EQ(init_hilbert(-3), nullptr);

    std::vector<double> x(4, 1.0);
    std::vector<double> re(4, 7.0);
    std::vector<double> im(4, 7.0);
    // With a null state nothing is written; the 7 stays.
    analytic(nullptr, x.data(), re.data(), im.data());
    EXPECT_EQ(re[0], 7.0);

    // Orders outside 1 <= nb <= 50, 0 <= na <= 50: no history, silence.
    HilbertFilter filter;
    // A numerator of 51 coefficients is refused, and the following run over the refused filter
    // outputs zeros.
    HilbertPolynomial numerator { std::vector<double>(51, 1.0) };
    HilbertPolynomial denominator { { 1.0, 0.5 } };
    EXPECT_FALSE(filter.Set(numerator, denominator));
    filter.input = x.data();
    filter.output = re.data();
    RunHilbertIir(filter, 4);
    EXPECT_EQ(re, std::vector<double>(4, 0.0));
    // An empty numerator is refused as well.
    EXPECT_FALSE(filter.Set(HilbertPolynomial {}, denominator));
    // Unit numerator and denominator are accepted and make the filter a plain copy, so re becomes
    // x.
    EXPECT_TRUE(filter.Set(HilbertPolynomial { { 1.0 } }, HilbertPolynomial { { 1.0 } }));
    RunHilbertIir(filter, 4);
    EXPECT_EQ(re, x);
}
