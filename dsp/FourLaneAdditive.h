#pragma once

// The additive oscillator of the lane synthesisers (Polylogue's voices, the
// unison module): four slightly detuned copies of one harmonic spectrum, as
// one four-wide vector, summed into a mono signal.
//
// Per sample and lane, with phase phi (cycles) and theta = 2 pi phi, a lane's
// value is a_1 sin theta plus a_k sin k theta for k = 2 .. K', K' the largest
// odd number not above `harmonics` (a_1 alone when it is below 3). The sines
// come from two recurrences rotating by 2 theta, one from (sin, cos) theta for
// the odd harmonics 3, 5, ..., one from (0, 1) for the even ones; the sines of
// theta, 2 theta and theta / 2 come from the vector sine, with
// cos theta = 1 - 2 sin^2(theta / 2) and cos 2 theta - 1 = -2 sin^2 theta.
// After each sample every amplitude a_1 .. a_127 moves by its step and every
// phase advances by its lane's increment, keeping only its fraction.
//
// Pure function of its arguments; any thread; no allocation.

#include "dsp/VectorSinCos.h"

#include <cmath>

inline constexpr int kFourLaneMaxHarmonics = 127;

// amplitudes and steps: 128 entries each, index k for harmonic k (entry 0
// unused). `harmonics` is held to 0..127. When only harmonics 1 .. `stored`
// can be non-zero (the rest 0 with step 0), the sum stops at the largest odd
// number not above min(harmonics, stored + 1) and only those amplitudes are
// stepped: the same sound for less work.
inline void RenderFourLaneHarmonics(float* out, int n, float (&phases)[4], const float (&increments)[4],
                                    float* amplitudes, const float* steps, int harmonics,
                                    int stored = kFourLaneMaxHarmonics)
{
    if (stored < 0)
        stored = 0;
    if (stored < kFourLaneMaxHarmonics && harmonics > stored + 1)
        harmonics = stored + 1;
    const int stepped = stored < kFourLaneMaxHarmonics ? stored : kFourLaneMaxHarmonics;
    using simd::f32x4;
    if (harmonics > kFourLaneMaxHarmonics)
        harmonics = kFourLaneMaxHarmonics;
    const int top = harmonics < 3 ? 1 : ((harmonics & 1) != 0 ? harmonics : harmonics - 1);
    constexpr float kTwoPi = 6.2831855f;
    f32x4 phase = { phases[0], phases[1], phases[2], phases[3] };
    const f32x4 increment = { increments[0], increments[1], increments[2], increments[3] };

    for (int s = 0; s < n; ++s)
    {
        const f32x4 theta = simd::Abs(phase * kTwoPi);
        const f32x4 sinTheta = simd::Sin(theta);
        const f32x4 sinTwoTheta = simd::Sin(theta + theta);
        const f32x4 sinHalf = simd::Sin(theta * 0.5f);
        const f32x4 cosTheta = 1.0f - 2.0f * sinHalf * sinHalf;
        const f32x4 m = -2.0f * sinTheta * sinTheta; // cos 2 theta - 1

        f32x4 value = amplitudes[1] * sinTheta;
        f32x4 oddS = sinTheta, oddC = cosTheta;
        f32x4 evenS = f32x4 { 0.0f, 0.0f, 0.0f, 0.0f }, evenC = f32x4 { 1.0f, 1.0f, 1.0f, 1.0f };
        for (int k = 2; k < top; k += 2)
        {
            const f32x4 es = evenS + (evenS * m + evenC * sinTwoTheta);
            evenC = evenC + (evenC * m - evenS * sinTwoTheta);
            evenS = es;
            const f32x4 os = oddS + (oddS * m + oddC * sinTwoTheta);
            oddC = oddC + (oddC * m - oddS * sinTwoTheta);
            oddS = os;
            value += amplitudes[k] * evenS + amplitudes[k + 1] * oddS;
        }
        out[s] = (value[0] + value[1]) + (value[2] + value[3]);

        for (int k = 1; k <= stepped; ++k)
            amplitudes[k] += steps[k];
        phase += increment;
        phase -= f32x4 { std::floor(phase[0]), std::floor(phase[1]), std::floor(phase[2]), std::floor(phase[3]) };
    }
    for (int i = 0; i < 4; ++i)
        phases[i] = phase[i];
}

// The eight detune factors of the lane synthesisers, averaging 1: from the
// roots of the non-square integers 2, 3, 5, 6, 7, 8, 10, 11, 12 over
// sqrt(12), x_i = 2^((r_(i+1) - r_i) * 3.6 / 12) and d_i = x_i + 1 - mean(x).
// About 1.003738, 1.015193, 0.99737, 0.996327, 0.995502, 1.004718, 0.993784,
// 0.993368.
inline void ComputeDetuneFactors(float (&d)[8])
{
    constexpr int kNonSquares[9] = { 2, 3, 5, 6, 7, 8, 10, 11, 12 };
    float r[9];
    const float root12 = std::sqrt(12.0f);
    for (int i = 0; i < 9; ++i)
        r[i] = std::sqrt(static_cast<float>(kNonSquares[i])) / root12;
    float x[8];
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        x[i] = static_cast<float>(std::exp2(static_cast<double>((r[i + 1] - r[i]) * 3.6f) * 0.0833333333333334));
        sum += x[i];
    }
    const float c = 1.0f - sum * 0.125f;
    for (int i = 0; i < 8; ++i)
        d[i] = x[i] + c;
}
