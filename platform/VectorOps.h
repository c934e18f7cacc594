#pragma once

// The handful of vector routines the signal code needs. Plain loops over
// contiguous floats, written so that the compiler vectorises them; every
// routine allows `out` to alias an input.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vec
{
inline void Clear(float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = 0.0f;
}

// out[i] = in[i] * scale
inline void Scale(const float* in, float scale, float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = in[i] * scale;
}

// out[i] = a[i] + b[i]
inline void Add(const float* a, const float* b, float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i];
}

// out[i] += in[i] * scale
inline void ScaledAdd(const float* in, float scale, float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] += in[i] * scale;
}

// out[i] = a[i] * b[i]
inline void Multiply(const float* a, const float* b, float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

// out[i] = |in[i]|
inline void Abs(const float* in, float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fabs(in[i]);
}

// out[i] = max(a[i], b[i]); a NaN in a gives b[i]
inline void Maximum(const float* a, const float* b, float* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] > b[i] ? a[i] : b[i];
}

// Largest value of in[0..n); 0 for an empty range. NaNs are skipped.
inline float Max(const float* in, std::size_t n)
{
    if (n == 0)
        return 0.0f;
    float m = in[0];
    for (std::size_t i = 1; i < n; ++i)
        m = in[i] > m ? in[i] : m;
    return m;
}
// Replaces every NaN and infinity of out[0..n) with 0 and returns how many
// it replaced. Tested on the bits (whatever the floating-point options), in
// a first pass that only reads and vectorises: a block without one costs
// that pass alone.
inline std::size_t ZeroNonFinite(float* out, std::size_t n)
{
    constexpr std::uint32_t kExponent = 0x7f800000u;
    std::uint32_t found = 0;
    for (std::size_t i = 0; i < n; ++i)
        found |= (std::bit_cast<std::uint32_t>(out[i]) & kExponent) == kExponent ? 1u : 0u;
    if (found == 0)
        return 0;
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < n; ++i)
        if ((std::bit_cast<std::uint32_t>(out[i]) & kExponent) == kExponent)
        {
            out[i] = 0.0f;
            ++replaced;
        }
    return replaced;
}
} // namespace vec
