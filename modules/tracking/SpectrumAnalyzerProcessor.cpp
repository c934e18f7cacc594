/*
 * Implements the resonator bank. Design derives each resonator's radius, gain and three pole
 * coefficients. Run advances every pole's complex state through a block, one group of four at a
 * time, and ReadOutputs combines each resonator's three states into a magnitude and phase. States
 * persist between Run calls until Design or ClearStates zeroes them, and Run does nothing until
 * Design has set poles.
 */
#include "modules/tracking/SpectrumAnalyzerProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr int kLanes = SpectrumAnalyzerProcessor::kLanes;
constexpr int kPoles = SpectrumAnalyzerProcessor::kPoles;
constexpr int kFloatsPerGroup = SpectrumAnalyzerProcessor::kFloatsPerGroup;
// One pole's real and imaginary halves within a group take 8 floats, so a group is 24.
constexpr int kFloatsPerPole = 2 * kLanes;

// One group of four resonators over the block, its state held in local
// arrays. Every loop over lanes has a fixed trip count, which the compiler
// turns into four-lane vector arithmetic; the three poles are three
// independent recursions per sample.
void RunGroup(const float* __restrict coefficients, float* __restrict state, const float* __restrict x, int n)
{
    // Local copies, written back after the last sample, let the recursion stay in registers.
    alignas(16) float cr[kPoles][kLanes];
    alignas(16) float ci[kPoles][kLanes];
    alignas(16) float sr[kPoles][kLanes];
    alignas(16) float si[kPoles][kLanes];

    for (int p = 0; p < kPoles; ++p)
        for (int l = 0; l < kLanes; ++l)
        {
            cr[p][l] = coefficients[p * kFloatsPerPole + l];
            ci[p][l] = coefficients[p * kFloatsPerPole + kLanes + l];
            sr[p][l] = state[p * kFloatsPerPole + l];
            si[p][l] = state[p * kFloatsPerPole + kLanes + l];
        }

    for (int t = 0; t < n; ++t)
    {
        const float input = x[t];
        for (int p = 0; p < kPoles; ++p)
            for (int l = 0; l < kLanes; ++l)
            {
                const float a = sr[p][l];
                const float b = si[p][l];
                // This is (a + ib)(cr + i ci), with the input added on the real side.
                sr[p][l] = input + cr[p][l] * a - ci[p][l] * b;
                si[p][l] = ci[p][l] * a + cr[p][l] * b;
            }
    }

    for (int p = 0; p < kPoles; ++p)
        for (int l = 0; l < kLanes; ++l)
        {
            state[p * kFloatsPerPole + l] = sr[p][l];
            state[p * kFloatsPerPole + kLanes + l] = si[p][l];
        }
}
} // namespace

void SpectrumAnalyzerProcessor::Design(int n, const double* divisors, double sampleRate)
{
    // With n = 0 the bank still becomes designed, but with no resonators.
    count = std::clamp(n, 0, kCapacity);
    std::memset(coefficients, 0, sizeof coefficients);
    std::memset(gains, 0, sizeof gains);
    ClearStates();

    for (int i = 0; i < count; ++i)
    {
        // At 48000 Hz with divisor 480: B = 100 Hz, r = exp(-pi/480) ≈ 0.99348, and gain ≈ 4.79.
        const double bandwidth = sampleRate / divisors[i];
        const double r = std::exp(-std::numbers::pi * bandwidth / sampleRate);
        gains[i] = static_cast<float>(0.03125 / (1.0 - r));

        const double f = frequencies[i];
        // For f = 1000 Hz and B = 100 Hz the poles sit at 993.75, 1000 and 1006.25 Hz.
        const double poleFrequencies[kPoles] = { f - bandwidth / 16.0, f, f + bandwidth / 16.0 };
        float* c = coefficients + (i / kLanes) * kFloatsPerGroup;
        const int lane = i % kLanes;
        for (int p = 0; p < kPoles; ++p)
        {
            const double theta = 2.0 * std::numbers::pi * poleFrequencies[p] / sampleRate;
            c[p * kFloatsPerPole + lane] = static_cast<float>(r * std::cos(theta));
            c[p * kFloatsPerPole + kLanes + lane] = static_cast<float>(r * std::sin(theta));
        }
    }
    // Run checks poles, not count, to tell whether the bank is designed.
    poles = kPoles;
    centrePole = kCentrePole;
}

void SpectrumAnalyzerProcessor::Run(const float* samples, int n)
{
    if (n <= 0 || poles != kPoles)
        return;
    // All 256 groups run whatever count is; a lane with zero coefficients just holds the last
    // sample in its real state.
    for (int g = 0; g < kGroups; ++g)
        RunGroup(coefficients + g * kFloatsPerGroup, states + g * kFloatsPerGroup, samples, n);
}

void SpectrumAnalyzerProcessor::ReadOutputs(float* magnitudes, float* phases) const
{
    static constexpr double kWeights[kPoles] = { -0.5, 1.0, -0.5 };
    for (int i = 0; i < count; ++i)
    {
        const float* s = states + (i / kLanes) * kFloatsPerGroup;
        const int lane = i % kLanes;
        double re = 0.0;
        double im = 0.0;
        for (int p = 0; p < kPoles; ++p)
        {
            re += kWeights[p] * s[p * kFloatsPerPole + lane];
            im += kWeights[p] * s[p * kFloatsPerPole + kLanes + lane];
        }
        // For gain ≈ 4.79 the scale is 128(1 - r) ≈ 0.835.
        const double scale = 4.0 / gains[i];
        re *= scale;
        im *= scale;
        magnitudes[i] = static_cast<float>(std::sqrt(re * re + im * im));
        phases[i] = static_cast<float>(std::atan2(im, re));
    }
}

void SpectrumAnalyzerProcessor::ClearStates()
{
    std::memset(states, 0, sizeof states);
}
