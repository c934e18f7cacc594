/*
 * Checks the window factories against hand-worked values, the Kaiser formula through I0, the Tukey
 * cosine taper, and every type at lengths 0, 1, 2, 3 and 70000 for finite, bounded samples.
 */
#include "recognition/Windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
// Copies the buffer into a vector so EXPECT_EQ can compare two whole windows exactly, element by
// element.
std::vector<float> Values(const AlignedBuffer& buffer)
{
    return std::vector<float>(buffer.data, buffer.data + buffer.size);
}

// The modified Bessel function of the first kind, order zero, from the C++17 special maths
// functions.
double I0(double z)
{
    return std::cyl_bessel_i(0.0, z);
}
} // namespace

TEST(WindowsTest, SmallWindowsHaveHandComputedValues)
{
    const double e = std::numbers::e;
    struct Case
    {
        int type;
        std::vector<double> expected;
    };
    // Each row's length is the window length asked for. Hamming at three points has ends 0.54 −
    // 0.46 = 0.08, and type numbers 17 and −1 must give all zeros.
    const Case cases[] = {
        {kWindowRectangular, {1, 1, 1, 1, 1, 1}},
        {kWindowHannRise, {0, 0.5, 1, 1, 1}},
        {kWindowHamming, {0.08, 1, 0.08}},
        {kWindowHann, {0, 0.5, 1, 0.5, 0}},
        {kWindowHannAlias, {0, 0.5, 1, 0.5, 0}},
        {kWindowBlackman, {0, 1, 0}},
        {kWindowBlackmanHarris, {0.00006, 1, 0.00006}},
        {kWindowBlackmanHarrisAlias, {0.00006, 1, 0.00006}},
        {kWindowGaussian, {1 / e, std::pow(e, -0.25), 1, std::pow(e, -0.25)}},
        {kWindowWelch, {0, 0.75, 1, 0.75, 0}},
        {kWindowHannWelch, {0, 0.5, 1, 8.0 / 9.0, 5.0 / 9.0}},
        {kWindowTriangular, {0.2, 0.6, 1, 0.6}},
        {kWindowNone, {0, 0, 0, 0, 0, 0, 0}},
        {kWindowExponential, {std::pow(e, -1.5), std::pow(e, -0.75), 1, std::pow(e, -0.75), std::pow(e, -1.5)}},
        {17, {0, 0, 0, 0}},
        {-1, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const auto window = MakeWindow(c.type, static_cast<unsigned>(c.expected.size()));
        ASSERT_EQ(window->size, c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(window->data[i], c.expected[i], 1e-6) << "sample " << i;
    }
}

TEST(WindowsTest, KaiserMatchesTheBesselFunction)
{
    for (unsigned length : {9u, 64u})
    {
        for (double beta : {0.0, 3.0, 8.6})
        {
            SCOPED_TRACE(testing::Message() << "length " << length << ", beta " << beta);
            const auto window = MakeKaiserWindow(length, beta);
            // x runs from −1 at the first sample to 1 at the last. The centre, x = 0, gives
            // I0(beta) / I0(beta) = 1, and beta 0 gives a window of ones.
            const double m = length - 1.0;
            for (unsigned i = 0; i < length; ++i)
            {
                const double x = 2.0 * i / m - 1.0;
                const double expected = I0(beta * std::sqrt(1.0 - x * x)) / I0(beta);
                // The relative tolerance is joined by a small absolute one because the end samples
                // at beta 8.6 are tiny.
                ASSERT_NEAR(window->data[i], expected, 2e-6 * expected + 1e-7) << i;
            }
        }
    }
    EXPECT_EQ(Values(*MakeWindow(kWindowKaiser3, 100)), Values(*MakeKaiserWindow(100, 3.0)));

    // Far past the range of I0 in a double: still a finite bell, 1 at the centre.
    const auto narrow = MakeKaiserWindow(65, 2000.0);
    // Length 65 puts the centre at index 32. The loop checks that samples rise toward it and
    // mirror about it, i against 64 − i.
    EXPECT_FLOAT_EQ(narrow->data[32], 1.0f);
    for (unsigned i = 0; i < 32; ++i)
    {
        ASSERT_TRUE(std::isfinite(narrow->data[i])) << i;
        ASSERT_LE(narrow->data[i], narrow->data[i + 1]) << i;
        ASSERT_EQ(narrow->data[i], narrow->data[64 - i]) << i;
    }
}

TEST(WindowsTest, TukeyMatchesTheTextbookTaper)
{
    // Cosine tapers over the first and last 15 % (taper 0.3), flat between.
    for (unsigned length : {101u, 1000u})
    {
        SCOPED_TRACE(length);
        const auto window = MakeWindow(kWindowTukey, length);
        // For length 101, m = 100 and taper = 30, so samples with edge < 15 are tapered. At i = 5
        // this gives 0.5 − 0.5·cos(2π·5/30) = 0.25.
        const double m = length - 1.0, taper = 0.3 * m;
        for (unsigned i = 0; i < length; ++i)
        {
            const double edge = std::min<double>(i, m - i);
            const double expected = edge < taper / 2 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * edge / taper) : 1.0;
            ASSERT_NEAR(window->data[i], expected, 1e-5) << i;
        }
    }
}

TEST(WindowsTest, EveryLengthGivesFiniteValues)
{
    for (int type = -1; type <= 18; ++type)
    {
        SCOPED_TRACE(testing::Message() << "type " << type);
        // Types 0 to 16 other than kWindowNone count as shaped. kWindowNone and type numbers −1,
        // 17 and 18 must give 0 at length 1.
        const bool shaped = type >= 0 && type <= 16 && type != kWindowNone;
        EXPECT_EQ(MakeWindow(type, 0)->size, 0u);
        // One sample: full weight, where the formulas would divide by zero.
        EXPECT_EQ(Values(*MakeWindow(type, 1)), std::vector<float>{shaped ? 1.0f : 0.0f});
        for (unsigned length : {2u, 3u, 70000u})
        {
            const auto window = MakeWindow(type, length);
            for (unsigned i = 0; i < length; ++i)
                ASSERT_TRUE(std::isfinite(window->data[i]) && std::abs(window->data[i]) <= 1.01f)
                    << "length " << length << ", sample " << i << ": " << window->data[i];
        }
    }
    // The Gaussian squares the length: past 65536 it still peaks at the centre.
    EXPECT_FLOAT_EQ(MakeWindow(kWindowGaussian, 70000)->data[35000], 1.0f);
    // The Kaiser factory keeps the same edge rules: empty at length 0 and a single 1 at length 1.
    EXPECT_EQ(MakeKaiserWindow(0, 5.0)->size, 0u);
    EXPECT_EQ(Values(*MakeKaiserWindow(1, 5.0)), std::vector<float>{1.0f});
}
