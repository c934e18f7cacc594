#include "dsp/VectorSinCos.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Medium arguments: 2/pi and pi/2 in three parts, each part with trailing
// zero bits so that n times it is exact for n < 2^20, and the tails.
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00;
constexpr double kPio2_1t = 6.07710050650619224932e-11;
constexpr double kPio2_2 = 6.07710050630396597660e-11;
constexpr double kPio2_2t = 2.02226624879595063154e-21;
constexpr double kPio2_3 = 2.02226624871116645580e-21;
constexpr double kPio2_3t = 8.47842766036889956997e-32;

// pi/2 as a double-double, for the large-argument path.
constexpr double kPio2Hi = 1.57079632679489655800e+00;
constexpr double kPio2Lo = 6.12323399573676603587e-17;

std::uint32_t HighWord(double x)
{
    return static_cast<std::uint32_t>(std::bit_cast<u64>(x) >> 32);
}

// High words of n pi/2 for n = 1..32: where x shares its high word with a
// multiple of pi/2 the first step may cancel, and the exponent test decides
// whether the next steps are needed.
constexpr std::array<std::uint32_t, 32> kMultipleHighWords = [] {
    std::array<std::uint32_t, 32> words {};
    for (int n = 1; n <= 32; ++n)
        words[static_cast<std::size_t>(n - 1)] =
            static_cast<std::uint32_t>(std::bit_cast<u64>(n * 1.57079632679489661923) >> 32);
    return words;
}();

// 2/pi in 24-bit pieces, most significant first: 1584 bits, enough for the
// largest double (whose exponent needs about 1230 of them).
constexpr std::uint32_t kTwoOverPi[] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041, 0xFE5163, 0xABDEBB, 0xC561B7,
    0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C, 0xFE1DEB, 0x1CB129, 0xA73EE8, 0x8235F5, 0x2EBB44, 0x84E99C,
    0x7026B4, 0x5F7E41, 0x3991D6, 0x398353, 0x39F49C, 0x845F8B, 0xBDF928, 0x3B1FF8, 0x97FFDE, 0x05980F, 0xEF2F11,
    0x8B5A0A, 0x6D1F6D, 0x367ECF, 0x27CB09, 0xB74F46, 0x3F669E, 0x5FEA2D, 0x7527BA, 0xC7EBE5, 0xF17B3D, 0x0739F7,
    0x8A5292, 0xEA6BFB, 0x5FB11F, 0x8D5D08, 0x560330, 0x46FC7B, 0x6BABF0, 0xCFBC20, 0x9AF436, 0x1DA9E3, 0x91615E,
    0xE61B08, 0x659985, 0x5F14A0, 0x68408D, 0xFFD880, 0x4D7327, 0x310606, 0x1556CA, 0x73A8C9, 0x60E27B, 0xC08C6B,
};
constexpr int kTwoOverPiPieces = static_cast<int>(sizeof kTwoOverPi / sizeof kTwoOverPi[0]);

// Bits first .. first + 63 of 2/pi, bit 1 being the first after the binary
// point; bits past the table read as zero.
u64 TwoOverPiBits(int first)
{
    const int piece = (first - 1) / 24;
    const int offset = (first - 1) % 24;
    u128 acc = 0;
    for (int k = 0; k < 4; ++k)
    {
        const int i = piece + k;
        acc = (acc << 24) | (i < kTwoOverPiPieces ? kTwoOverPi[i] : 0u);
    }
    return static_cast<u64>(acc >> (32 - offset));
}

// Shifts a number of `count` limbs (most significant first) left by `bits`,
// dropping what leaves the top.
template <int count>
void ShiftLeft(std::array<u64, count>& v, int bits)
{
    const int limbs = bits / 64;
    const int rest = bits % 64;
    for (int i = 0; i < count; ++i)
    {
        const int src = i + limbs;
        const u64 a = src < count ? v[static_cast<std::size_t>(src)] : 0;
        const u64 b = src + 1 < count ? v[static_cast<std::size_t>(src + 1)] : 0;
        v[static_cast<std::size_t>(i)] = rest == 0 ? a : (a << rest) | (b >> (64 - rest));
    }
}

int CountLeadingZeros(const std::array<u64, 4>& v)
{
    int zeros = 0;
    for (u64 limb : v)
    {
        if (limb != 0)
            return zeros + std::countl_zero(limb);
        zeros += 64;
    }
    return zeros;
}

// |x| >= 2^20 pi/2, finite, positive. x = m 2^e with m a 53-bit integer;
// x 2/pi modulo 8 only needs the bits of 2/pi from position e - 2 on, and
// 256 of them leave more than 250 bits of fraction: the closest a double
// comes to a multiple of pi/2 is about 2^-61, so the double-double result is
// exact to its last bit.
int ReduceLarge(double x, double& y0, double& y1)
{
    const u64 bits = std::bit_cast<u64>(x);
    const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;
    const u64 m = (bits & ((u64 { 1 } << 52) - 1)) | (u64 { 1 } << 52);

    const int first = e - 2 > 1 ? e - 2 : 1;
    std::array<u64, 4> window;
    for (int k = 0; k < 4; ++k)
        window[static_cast<std::size_t>(k)] = TwoOverPiBits(first + 64 * k);

    // product = m * window, 320 bits, most significant limb first.
    std::array<u64, 5> product;
    u64 carry = 0;
    for (int k = 3; k >= 0; --k)
    {
        const u128 t = static_cast<u128>(m) * window[static_cast<std::size_t>(k)] + carry;
        product[static_cast<std::size_t>(k + 1)] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    product[0] = carry;

    // The product has fractionBits bits below its binary point. Move the
    // point to 3 bits below the top: integer part modulo 8 above it.
    const int fractionBits = first + 255 - e;
    ShiftLeft<5>(product, 317 - fractionBits);

    int n = static_cast<int>(product[0] >> 61);
    std::array<u64, 4> fraction = { product[0] & ((u64 { 1 } << 61) - 1), product[1], product[2], product[3] };
    double sign = 1.0;
    if ((fraction[0] >> 60) != 0)
    {
        // Fraction at least one half: round n up and take 1 - fraction.
        n = (n + 1) & 7;
        sign = -1.0;
        u64 borrow = 0;
        for (int k = 3; k >= 0; --k)
        {
            const u64 v = fraction[static_cast<std::size_t>(k)];
            const u64 r = u64 { 0 } - v - borrow;
            borrow = (v != 0 || borrow != 0) ? 1 : 0;
            fraction[static_cast<std::size_t>(k)] = r;
        }
        fraction[0] &= (u64 { 1 } << 61) - 1;
    }

    const int zeros = CountLeadingZeros(fraction);
    if (zeros >= 256)
    {
        y0 = 0.0;
        y1 = 0.0;
        return n;
    }
    ShiftLeft<4>(fraction, zeros);
    // fraction (253 bits below the point) shifted by `zeros`: the top 53 bits
    // weigh 2^(203 - 253 - zeros), the next 53 2^(150 - 253 - zeros).
    const u64 top = fraction[0] >> 11;
    const u64 next = ((fraction[0] & 0x7ff) << 42) | (fraction[1] >> 22);
    const double hi = std::ldexp(static_cast<double>(top), -50 - zeros);
    const double lo = std::ldexp(static_cast<double>(next), -103 - zeros);

    const double ph = hi * kPio2Hi;
    double pl = std::fma(hi, kPio2Hi, -ph);
    pl += hi * kPio2Lo + lo * kPio2Hi;
    const double r0 = ph + pl;
    const double r1 = pl - (r0 - ph);
    y0 = sign * r0;
    y1 = sign * r1;
    return n;
}
} // namespace

int ReducePiOverTwo(double x, double& y0, double& y1)
{
    const std::uint32_t hx = HighWord(x);
    const std::uint32_t ix = hx & 0x7fffffff;

    if (ix >= 0x7ff00000)
    {
        y0 = y1 = x - x; // NaN for infinity and NaN alike
        return 0;
    }
    if (ix <= 0x3fe921fb) // |x| ~<= pi/4: nothing to do
    {
        y0 = x;
        y1 = 0.0;
        return 0;
    }
    if (ix <= 0x413921fb) // |x| ~<= 2^20 pi/2
    {
        const double t = std::fabs(x);
        const int n = static_cast<int>(t * kInvPio2 + 0.5);
        const double fn = static_cast<double>(n);
        double r = t - fn * kPio2_1;
        double w = fn * kPio2_1t; // good to about 85 bits
        if (n < 32 && ix != kMultipleHighWords[static_cast<std::size_t>(n - 1)])
        {
            y0 = r - w;
        }
        else
        {
            const int j = static_cast<int>(ix >> 20);
            y0 = r - w;
            int i = j - static_cast<int>((HighWord(y0) >> 20) & 0x7ff);
            if (i > 16) // cancelled: second step, good to about 118 bits
            {
                double u = r;
                w = fn * kPio2_2;
                r = u - w;
                w = fn * kPio2_2t - ((u - r) - w);
                y0 = r - w;
                i = j - static_cast<int>((HighWord(y0) >> 20) & 0x7ff);
                if (i > 49) // third step, about 151 bits: covers every double
                {
                    u = r;
                    w = fn * kPio2_3;
                    r = u - w;
                    w = fn * kPio2_3t - ((u - r) - w);
                    y0 = r - w;
                }
            }
        }
        y1 = (r - y0) - w;
        if (static_cast<std::int32_t>(hx) < 0)
        {
            y0 = -y0;
            y1 = -y1;
            return -n;
        }
        return n;
    }

    const int n = ReduceLarge(std::fabs(x), y0, y1);
    if (static_cast<std::int32_t>(hx) < 0)
    {
        y0 = -y0;
        y1 = -y1;
        return -n;
    }
    return n;
}

namespace vector_sincos_detail
{
void ReduceLanesExactly(const Float4& angles, Float4& reduced, Float4& quadrant)
{
    for (int i = 0; i < 4; ++i)
    {
        const float a = angles.lane[i];
        if (a == std::numeric_limits<float>::infinity())
        {
            reduced.lane[i] = std::numeric_limits<float>::quiet_NaN();
            quadrant.lane[i] = 0.0f;
            continue;
        }
        double y0 = 0.0;
        double y1 = 0.0;
        const int n = ReducePiOverTwo(static_cast<double>(a), y0, y1);
        reduced.lane[i] = static_cast<float>(y0);
        quadrant.lane[i] = static_cast<float>(n & 3);
    }
}
} // namespace vector_sincos_detail
