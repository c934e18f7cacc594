#pragma once

// Sine and cosine of four angles at a time, for the additive synthesisers'
// inner loops.
//
// VectorSinCos reduces four non-negative angles to -pi/4..pi/4 and reports
// each lane's quadrant; VectorCos and VectorSin then evaluate the short
// single-precision polynomials and pick sine or cosine and the sign by the
// quadrant. One reduction is chosen for all four lanes by the largest lane:
//
//   every lane <= pi/4   no reduction
//   every lane <= pi/2   lanes above pi/4 less pi/2, quadrant 1
//   every lane <= 20 pi  nearest multiple of pi/2, two-part constant
//   every lane <= 64 pi  nearest multiple of pi/2, one constant (the product
//                        taken exactly, as a fused multiply-add would)
//   otherwise            each lane exactly, through ReducePiOverTwo
//
// The first four paths are branch-free over the lanes; only angles above 64 pi
// leave the vector unit. Callers pass magnitudes: the cosine of a negative
// phase is the cosine of its magnitude.
//
// The lanes are the compiler's four-lane vector type (one SSE or NEON
// register), so the routine vectorises whatever the optimiser makes of the
// surrounding loop; Float4 is the plain-array face of the same four floats.
//
// Pure functions; any thread.

#include <cmath>
#include <cstdint>
#include <cstring>

struct alignas(16) Float4
{
    float lane[4];
};

// x = n * pi/2 + y0 + y1 with |y0 + y1| <= pi/4, the remainder as a
// double-double. Exact for every finite x: medium arguments by a three-step
// Cody-Waite reduction, large ones (|x| >= 2^20 pi/2) by multiplying with 2/pi
// held to 1584 bits. For large arguments n is returned modulo 8 (with the
// sign of x); callers use n modulo 4. Infinity and NaN give n = 0 and a NaN
// remainder.
int ReducePiOverTwo(double x, double& y0, double& y1);

namespace simd
{
using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));
using f64x2 = double __attribute__((vector_size(16)));

inline f32x4 Load(const Float4& f)
{
    f32x4 v;
    std::memcpy(&v, f.lane, sizeof v);
    return v;
}

inline Float4 Store(f32x4 v)
{
    Float4 f;
    std::memcpy(f.lane, &v, sizeof v);
    return f;
}

inline f32x4 Splat(float x)
{
    return f32x4 { x, x, x, x };
}

inline i32x4 AsInt(f32x4 v)
{
    i32x4 i;
    std::memcpy(&i, &v, sizeof i);
    return i;
}

inline f32x4 AsFloat(i32x4 i)
{
    f32x4 v;
    std::memcpy(&v, &i, sizeof v);
    return v;
}

// mask ? a : b, mask lanes all ones or all zeros.
inline f32x4 Select(i32x4 mask, f32x4 a, f32x4 b)
{
    return AsFloat((mask & AsInt(a)) | (~mask & AsInt(b)));
}

inline f32x4 Abs(f32x4 v)
{
    return AsFloat(AsInt(v) & 0x7fffffff);
}
} // namespace simd

namespace vector_sincos_detail
{
constexpr float kPiOver4 = 0.7853982f;
constexpr float kPiOver2 = 1.5707964f;
constexpr float kTwentyPi = 62.831852f;
constexpr float kSixtyFourPi = 201.06194f;
constexpr float kTwoOverPi = 0.63661975f;
// pi/2 in two parts; the first has seven trailing zero bits, so q times it is
// exact for every quadrant count below 128.
constexpr float kPiOver2High = 1.5707855f;
constexpr float kPiOver2Low = 1.0804334e-05f;
// Adding and subtracting 1.5 * 2^23 rounds a float of magnitude below 2^22 to
// the nearest integer, ties to even, in the default rounding mode.
constexpr float kRoundMagic = 12582912.0f;

// The rare path: every lane reduced on its own in double precision.
void ReduceLanesExactly(const Float4& angles, Float4& reduced, Float4& quadrant);

// True when every lane is at most `limit`; NaN lanes fail and so take the
// exact path.
inline bool AllAtMost(simd::f32x4 a, float limit)
{
    const simd::i32x4 ok = a <= simd::Splat(limit);
    return (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
}

// Reduced angles and integer quadrants 0..3 of four non-negative angles.
inline simd::f32x4 Reduce(simd::f32x4 a, simd::i32x4& quadrant)
{
    using namespace simd;
    if (AllAtMost(a, kPiOver4))
    {
        quadrant = i32x4 { 0, 0, 0, 0 };
        return a;
    }
    if (AllAtMost(a, kPiOver2))
    {
        const i32x4 above = a > Splat(kPiOver4);
        quadrant = above & 1;
        return Select(above, a - Splat(kPiOver2), a);
    }
    if (AllAtMost(a, kTwentyPi))
    {
        const f32x4 q = (a * kTwoOverPi + kRoundMagic) - kRoundMagic;
        quadrant = __builtin_convertvector(q, i32x4) & 3;
        return (a - q * kPiOver2High) - q * kPiOver2Low;
    }
    if (AllAtMost(a, kSixtyFourPi))
    {
        const f32x4 q = (a * kTwoOverPi + kRoundMagic) - kRoundMagic;
        quadrant = __builtin_convertvector(q, i32x4) & 3;
        // Angle and product are exact in double, so this rounds once, as a
        // fused multiply-add would.
        const f64x2 aLow = { a[0], a[1] };
        const f64x2 aHigh = { a[2], a[3] };
        const f64x2 qLow = { q[0], q[1] };
        const f64x2 qHigh = { q[2], q[3] };
        const f64x2 rLow = aLow - qLow * static_cast<double>(kPiOver2);
        const f64x2 rHigh = aHigh - qHigh * static_cast<double>(kPiOver2);
        return f32x4 { static_cast<float>(rLow[0]), static_cast<float>(rLow[1]), static_cast<float>(rHigh[0]),
                       static_cast<float>(rHigh[1]) };
    }
    Float4 reduced;
    Float4 q;
    ReduceLanesExactly(Store(a), reduced, q);
    quadrant = __builtin_convertvector(Load(q), i32x4);
    return Load(reduced);
}

inline simd::f32x4 CosPolynomial(simd::f32x4 z)
{
    return 1.0f - 0.5f * z + z * z * (4.1666646e-02f + z * (-1.3887316e-03f + z * 2.4433157e-05f));
}

inline simd::f32x4 SinPolynomial(simd::f32x4 r, simd::f32x4 z)
{
    return r + r * z * (-0.16666655f + z * (8.3321609e-03f + z * (-1.9515296e-04f)));
}
} // namespace vector_sincos_detail

namespace simd
{
// Cosines of four non-negative angles.
inline f32x4 Cos(f32x4 angles)
{
    using namespace vector_sincos_detail;
    i32x4 q;
    const f32x4 r = Reduce(angles, q);
    const f32x4 z = r * r;
    // Quadrants 0, 1, 2, 3 give cos r, -sin r, -cos r, sin r.
    const i32x4 useSin = (q & 1) != 0;
    const i32x4 negate = ((q + 1) & 2) != 0;
    const f32x4 v = Select(useSin, SinPolynomial(r, z), CosPolynomial(z));
    return AsFloat(AsInt(v) ^ (negate & static_cast<std::int32_t>(0x80000000u)));
}

// Sines of four non-negative angles.
inline f32x4 Sin(f32x4 angles)
{
    using namespace vector_sincos_detail;
    i32x4 q;
    const f32x4 r = Reduce(angles, q);
    const f32x4 z = r * r;
    // Quadrants 0, 1, 2, 3 give sin r, cos r, -sin r, -cos r.
    const i32x4 useCos = (q & 1) != 0;
    const i32x4 negate = (q & 2) != 0;
    const f32x4 v = Select(useCos, CosPolynomial(z), SinPolynomial(r, z));
    return AsFloat(AsInt(v) ^ (negate & static_cast<std::int32_t>(0x80000000u)));
}
} // namespace simd

// Reduces four non-negative angles; writes the reduced angles and returns the
// quadrants as 0.0, 1.0, 2.0 or 3.0. An infinite lane gives a NaN reduced
// angle and quadrant 0.
inline Float4 VectorSinCos(const Float4& angles, Float4& reduced)
{
    simd::i32x4 q;
    reduced = simd::Store(vector_sincos_detail::Reduce(simd::Load(angles), q));
    return simd::Store(__builtin_convertvector(q, simd::f32x4));
}

// Cosines of four non-negative angles.
inline Float4 VectorCos(const Float4& angles)
{
    return simd::Store(simd::Cos(simd::Load(angles)));
}

// Sines of four non-negative angles.
inline Float4 VectorSin(const Float4& angles)
{
    return simd::Store(simd::Sin(simd::Load(angles)));
}
