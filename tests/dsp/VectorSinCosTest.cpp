#include "dsp/VectorSinCos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace
{
Float4 Lanes(float a, float b, float c, float d)
{
    return Float4 { { a, b, c, d } };
}

// sin and cos of x rebuilt from a reduction: the remainder's sine and cosine
// to first order in the tail, turned by n quarter turns.
void Rebuild(int n, double y0, double y1, double& s, double& c)
{
    const double s0 = std::sin(y0) + y1 * std::cos(y0);
    const double c0 = std::cos(y0) - y1 * std::sin(y0);
    switch (n & 3)
    {
        case 0: s = s0; c = c0; break;
        case 1: s = c0; c = -s0; break;
        case 2: s = -s0; c = -c0; break;
        default: s = -c0; c = s0; break;
    }
}
} // namespace

TEST(VectorSinCos, PicksOneReductionForAllLanesByTheLargest)
{
    constexpr float kHalfPi = 1.5707964f;
    Float4 r;
    {
        const Float4 q = VectorSinCos(Lanes(0.0f, 0.5f, 0.7f, 0.78f), r);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(q.lane[i], 0.0f);
            EXPECT_EQ(r.lane[i], Lanes(0.0f, 0.5f, 0.7f, 0.78f).lane[i]);
        }
    }
    {
        const Float4 q = VectorSinCos(Lanes(0.1f, 1.0f, 1.5f, 0.2f), r);
        EXPECT_EQ(q.lane[0], 0.0f);
        EXPECT_EQ(q.lane[1], 1.0f);
        EXPECT_EQ(q.lane[2], 1.0f);
        EXPECT_EQ(q.lane[3], 0.0f);
        EXPECT_EQ(r.lane[0], 0.1f);
        EXPECT_EQ(r.lane[1], 1.0f - kHalfPi);
        EXPECT_EQ(r.lane[2], 1.5f - kHalfPi);
        EXPECT_EQ(r.lane[3], 0.2f);
    }
    {
        const float tenPi = static_cast<float>(10.0 * std::numbers::pi);
        const Float4 q = VectorSinCos(Lanes(tenPi, 0.1f, 2.0f, 0.3f), r);
        EXPECT_EQ(q.lane[0], 0.0f); // 20 quarter turns
        EXPECT_NEAR(r.lane[0], static_cast<double>(tenPi) - 10.0 * std::numbers::pi, 1e-6);
        EXPECT_EQ(q.lane[2], 1.0f);
        EXPECT_NEAR(r.lane[2], 2.0 - std::numbers::pi / 2, 1e-7);
    }
    {
        // One lane above 64 pi sends every lane through the exact reduction.
        const Float4 q = VectorSinCos(Lanes(1000.0f, 0.1f, 2.0f, 3.0f), r);
        double y0;
        double y1;
        const int n = ReducePiOverTwo(1000.0, y0, y1);
        EXPECT_EQ(q.lane[0], static_cast<float>(n & 3));
        EXPECT_EQ(r.lane[0], static_cast<float>(y0));
        EXPECT_EQ(q.lane[1], 0.0f);
        EXPECT_EQ(r.lane[1], 0.1f);
        EXPECT_EQ(q.lane[3], 2.0f);
        EXPECT_EQ(r.lane[3], static_cast<float>(3.0 - std::numbers::pi));
    }
    {
        const Float4 q = VectorSinCos(Lanes(std::numeric_limits<float>::infinity(), 0.5f, 4.0f, 100.0f), r);
        EXPECT_TRUE(std::isnan(r.lane[0]));
        EXPECT_EQ(q.lane[0], 0.0f);
        EXPECT_EQ(r.lane[1], 0.5f);
        EXPECT_EQ(q.lane[2], 3.0f);
        EXPECT_NEAR(r.lane[2], 4.0 - 1.5 * std::numbers::pi, 1e-7);
        EXPECT_TRUE(std::isfinite(r.lane[3]));
    }
}

// Against the standard library in double precision, angles as the float
// values they are. Maximum errors, by the path the largest lane picks:
//   up to 20 pi         1.5e-7 (polynomial and float rounding)
//   20 pi to 64 pi      6e-6   (one-constant reduction: q times the float
//                               pi/2's error of 4.4e-8, q up to 128)
//   above 64 pi         1.5e-7 (exact reduction)
TEST(VectorSinCos, CosineAndSineFollowTheStandardLibraryOverAWideRange)
{
    struct Range
    {
        float low;
        float high;
        double maxError;
    };
    std::mt19937 rng(777);
    for (const Range& range : { Range { 0.0f, 0.78f, 1.5e-7 }, Range { 0.0f, 1.57f, 1.5e-7 },
                                Range { 0.0f, 62.8f, 1.5e-7 }, Range { 63.0f, 201.0f, 6e-6 },
                                Range { 202.0f, 1.0e4f, 1.5e-7 }, Range { 1.0e4f, 3.0e38f, 1.5e-7 } })
    {
        SCOPED_TRACE(range.high);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        double worst = 0.0;
        for (int trial = 0; trial < 20000; ++trial)
        {
            Float4 angles;
            for (float& a : angles.lane)
            {
                // Log-uniform over the wide ranges, uniform over the narrow ones.
                const double u = uniform(rng);
                a = range.high / (range.low + 1.0f) > 1e3f
                        ? static_cast<float>(range.low * std::pow(range.high / range.low, u))
                        : static_cast<float>(range.low + (range.high - range.low) * u);
            }
            const Float4 c = VectorCos(angles);
            const Float4 s = VectorSin(angles);
            for (int i = 0; i < 4; ++i)
            {
                const double x = angles.lane[i];
                worst = std::max(worst, std::fabs(c.lane[i] - std::cos(x)));
                worst = std::max(worst, std::fabs(s.lane[i] - std::sin(x)));
            }
        }
        EXPECT_LE(worst, range.maxError);
    }

    for (int k = 0; k < 64; ++k)
    {
        const float x = static_cast<float>(2.0 * std::numbers::pi * k / 64.0);
        const Float4 c = VectorCos(Lanes(x, x, x, x));
        EXPECT_NEAR(c.lane[0], std::cos(static_cast<double>(x)), 1.5e-7) << k;
    }
}

// The reduction rebuilds the standard library's sine and cosine to double
// precision for every magnitude.
TEST(ReducePiOverTwo, IsExactForEveryMagnitude)
{
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::vector<double> xs = { 0.5, 0.7853981, 0.79, 2.0, 100.0, 1.6e6, 1.7e6, 1e9, 1e22, 1e300,
                               std::numeric_limits<double>::max() };
    for (int e = -2; e < 1024; e += 3)
        xs.push_back(std::ldexp(mantissa(rng), e));
    for (int i = 0; i < 1000; ++i)
        xs.push_back(std::ldexp(mantissa(rng), static_cast<int>(rng() % 40)));

    for (double x : xs)
        for (double signedX : { x, -x })
        {
            double y0;
            double y1;
            const int n = ReducePiOverTwo(signedX, y0, y1);
            ASSERT_LE(std::fabs(y0), std::numbers::pi / 4 + 1e-9) << signedX;
            ASSERT_LE(std::fabs(y1), std::fabs(y0) * 1.2e-16) << signedX;
            double s;
            double c;
            Rebuild(n, y0, y1, s, c);
            // Relative: near a multiple of pi/2 one of the two is tiny and
            // only an exact reduction gets its digits right.
            const double sinX = std::sin(signedX);
            const double cosX = std::cos(signedX);
            ASSERT_NEAR(s, sinX, 1e-15 * std::fabs(sinX) + 1e-300) << signedX;
            ASSERT_NEAR(c, cosX, 1e-15 * std::fabs(cosX) + 1e-300) << signedX;
        }

    double y0;
    double y1;
    // The double closest to a multiple of pi/2: all but about 61 bits
    // cancel. The remainder, worked out with 330 decimal digits of pi, is
    // 4.6871659242546276111e-19 past 5 (mod 8) quarter turns.
    const int n = ReducePiOverTwo(std::ldexp(6381956970095103.0, 797), y0, y1);
    EXPECT_EQ(n, 5);
    EXPECT_NEAR(y0 + y1, 4.6871659242546276111e-19, 1e-34);

    EXPECT_EQ(ReducePiOverTwo(std::numeric_limits<double>::infinity(), y0, y1), 0);
    EXPECT_TRUE(std::isnan(y0));
    EXPECT_EQ(ReducePiOverTwo(std::numeric_limits<double>::quiet_NaN(), y0, y1), 0);
    EXPECT_TRUE(std::isnan(y0));
}
