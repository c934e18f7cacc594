/*
 * Fills analysis-window buffers. MakeWindow allocates the buffer, settles lengths 0 and 1, and
 * writes every other sample from a closed-form formula evaluated in double. Type 11 and
 * MakeKaiserWindow go through FillKaiser instead. FillKaiser divides two I0 values from BesselI0,
 * each held as a mantissa and a log scale, so only their ratio is formed. Because lengths below 2
 * are handled first, every formula divides by m = n − 1 of at least 1.
 */
#include "recognition/Windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace
{
constexpr double kPi = std::numbers::pi;

// I0(z) as mantissa · e^logScale. The series sum_k (z²/4)^k / (k!)² is cut
// once a term falls below 1e-6 of the sum; the running scale keeps the
// partial sums finite for any z (it stays 0, with no effect on the values,
// until the sum passes 1e280, near z = 650).
struct ScaledBessel
{
    double mantissa;
    double logScale;
};

// Each new term is the previous one times z²/(4k²). The sum and the term are rescaled together, so
// their ratio and the stopping test stay unchanged. For z = 0 the second term is 0, so the result
// is 1 with scale 0.
ScaledBessel BesselI0(double z)
{
    constexpr double kLimit = 1e280;
    const double logLimit = std::log(kLimit);
    double sum = 0.0;
    double term = 1.0;
    double logScale = 0.0;
    double k = 0.0;
    do
    {
        sum += term;
        k += 1.0;
        term = term * z * z / (4.0 * k * k);
        if (sum > kLimit || term > kLimit)
        {
            sum /= kLimit;
            term /= kLimit;
            logScale += logLimit;
        }
    } while (term > sum * 1e-6);
    return {sum, logScale};
}

void FillKaiser(float* w, unsigned length, double beta)
{
    // x runs from −1 at i = 0 to 1 at i = m, so the ends get I0(0)/I0(beta) and the centre of an
    // odd length gets exactly 1.
    const double m = static_cast<double>(length) - 1.0;
    const ScaledBessel denominator = BesselI0(beta);
    for (unsigned i = 0; i < length; ++i)
    {
        const double x = 2.0 * i / m - 1.0;
        // The max stops a rounded x from making 1 − x² slightly negative, which would give NaN
        // from sqrt.
        const ScaledBessel numerator = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x)));
        const double value = numerator.mantissa / denominator.mantissa
                             * std::exp(numerator.logScale - denominator.logScale);
        w[i] = static_cast<float>(value);
    }
}

// This is 0 at i = 0 and at i = m, and 1 at i = m/2.
double Hann(double i, double m)
{
    return 0.5 - 0.5 * std::cos(2.0 * kPi * i / m);
}

double BlackmanHarris(double i, double m)
{
    const double a = 2.0 * kPi * i / m;
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a)
           - 0.01168 * std::cos(3.0 * a);
}

// Tukey window with a taper of 0.3, its constants in single precision.
double Tukey(double i, double m)
{
    // rise is 0.15·m, fall is 0.85·m and position is 2i/(0.3·m). For m = 100 the value climbs from
    // 0 at i = 0 to 1 at i = 15. It falls from 1 at i = 85 to 0 at i = 100.
    const auto s = static_cast<float>(m);
    const double rise = static_cast<double>(s * 0.3f) * 0.5;
    const double fall = m * 0.8499999940395355;
    const float position = static_cast<float>(2.0 * i) * 3.3333333f * (1.0f / s);
    if (i < rise)
        return 0.5 + 0.5 * std::cos(kPi * static_cast<double>(position) - kPi);
    if (i > fall)
        return 0.5 + 0.5 * std::cos(kPi * static_cast<double>(position - 6.6666665f) + kPi);
    return 1.0;
}

// Types 0 to 16 except 13 count as shaped; any other type returns the buffer as allocated.
bool HasShape(int type)
{
    return type >= kWindowRectangular && type <= kWindowBlackmanHarrisAlias && type != kWindowNone;
}
} // namespace

std::unique_ptr<AlignedBuffer> MakeWindow(int type, unsigned length)
{
    auto window = std::make_unique<AlignedBuffer>(length);
    float* w = window->data;
    if (!HasShape(type) || length == 0)
        return window;
    // This test comes before the Kaiser branch, so type 11 of length 1 also gives 1.
    if (length == 1)
    {
        w[0] = 1.0f;
        return window;
    }
    if (type == kWindowKaiser3)
    {
        FillKaiser(w, length, 3.0);
        return window;
    }

    const double n = length;
    const double m = n - 1.0;
    const unsigned h = length / 2;
    // n² in 64 bits: the same value as a 32-bit product for every length
    // below 65536, and no wrap-around above.
    const double nSquared = static_cast<double>(static_cast<std::uint64_t>(length) * length);

    for (unsigned index = 0; index < length; ++index)
    {
        const double i = index;
        double value = 0.0;
        switch (type)
        {
            case kWindowRectangular:
                value = 1.0;
                break;
            case kWindowHannRise:
                // For n = 8, h = 4: samples 0..3 follow the Hann curve over m = 7, reaching about
                // 0.95 at index 3, and samples 4..7 are 1.
                value = index < h ? Hann(i, m) : 1.0;
                break;
            case kWindowHamming:
                value = 0.54 - 0.46 * std::cos(2.0 * kPi * i / m);
                break;
            case kWindowHann:
            case kWindowHannAlias:
                value = Hann(i, m);
                break;
            case kWindowBlackman:
                value = 0.42 - 0.5 * std::cos(2.0 * kPi * i / m) + 0.08 * std::cos(4.0 * kPi * i / m);
                break;
            case kWindowBlackmanHarris:
            case kWindowBlackmanHarrisAlias:
                value = BlackmanHarris(i, m);
                break;
            case kWindowGaussian:
            {
                // d runs from −n at i = 0, so the first sample is exp(−1) and the peak of 1 sits
                // at i = n/2.
                const double d = 2.0 * i - n;
                value = std::exp(-(d * d) / nSquared);
                break;
            }
            case kWindowWelch:
            {
                const double c = 0.5 * n - 0.5;
                const double r = (i - c) / c;
                value = 1.0 - r * r;
                break;
            }
            case kWindowHannWelch:
                if (index < h)
                {
                    value = Hann(i, m);
                }
                else
                {
                    // The fall spans a half-width of (n + 1)/2, so the last sample stays above 0;
                    // for n = 4 it is 1 − 0.36 = 0.64.
                    const double r = (i + (0.5 - 0.5 * n)) / (0.5 * n + 0.5);
                    value = 1.0 - r * r;
                }
                break;
            case kWindowTriangular:
                // At i = 0 this gives 1/(n + 1), never 0.
                value = 1.0 - std::abs(2.0 * i - n) / (n + 1.0);
                break;
            case kWindowTukey:
                value = Tukey(i, m);
                break;
            case kWindowFlatTop:
            {
                const double a = 2.0 * kPi * i / m;
                value = (1.0 - 1.93 * std::cos(a) + 1.29 * std::cos(2.0 * a)
                         - 0.388 * std::cos(3.0 * a) + 0.0322 * std::cos(4.0 * a))
                        * 0.21739130885479366;
                break;
            }
            case kWindowExponential:
            {
                // std::exp of a float runs in single precision, and continue skips the store of
                // value below.
                const auto argument = static_cast<float>(-3.0 * std::abs(i - m / 2.0) / m);
                w[index] = std::exp(argument);
                continue;
            }
            default:
                break;
        }
        w[index] = static_cast<float>(value);
    }
    return window;
}

std::unique_ptr<AlignedBuffer> MakeKaiserWindow(unsigned length, double beta)
{
    auto window = std::make_unique<AlignedBuffer>(length);
    if (length == 1)
        window->data[0] = 1.0f;
    else if (length > 1)
        FillKaiser(window->data, length, beta);
    return window;
}
