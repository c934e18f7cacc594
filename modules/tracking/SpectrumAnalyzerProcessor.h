#pragma once

// The bass tracker's bank of 1,024 complex resonators (four banks of 256 of
// different bandwidths over the same centre frequencies).
//
// Each resonator has three poles r e^(i theta) at f - B/16, f and f + B/16,
// B its bandwidth; every pole keeps a complex state z <- z p + x (the sample
// added to the real part), and a resonator's output combines its three
// states with the weights (-0.5, 1, -0.5) and scales the result by
// 4 / gain = 128 (1 - r), so that a unit sine at the centre reads about 1.
//
// Layout, for the compiler to vectorise: resonators in groups of four,
// resonator i in group i / 4, lane i % 4. A group holds for each pole its
// real and imaginary coefficient as four-lane vectors (low, centre, high),
// six vectors per group, groups one after the other; the states have the
// same shape. Run keeps one group's twelve vectors in registers for the
// whole block.
//
// Design belongs to preparation; Run and ReadOutputs run on the audio thread
// and allocate nothing.

#include <cstdint>

struct alignas(16) SpectrumAnalyzerProcessor
{
    static constexpr int kCapacity = 1024;
    static constexpr int kLanes = 4;
    static constexpr int kGroups = kCapacity / kLanes;
    static constexpr int kPoles = 3;
    static constexpr int kCentrePole = 1;
    static constexpr int kFloatsPerGroup = 2 * kPoles * kLanes;

    // Centre frequencies in Hz, in resonator order (the first `count`).
    float frequencies[kCapacity] {};
    // Group g, pole p: real parts at [g * 24 + p * 8 .. + 4), imaginary
    // parts at [g * 24 + p * 8 + 4 .. + 4).
    alignas(16) float coefficients[kGroups * kFloatsPerGroup] {};
    alignas(16) float states[kGroups * kFloatsPerGroup] {};
    std::int32_t centrePole = 0; // weighted 1.0 when the outputs are combined
    std::int32_t poles = 0;      // 3 once designed; Run does nothing before
    std::int32_t count = 0;      // resonators designed
    float gains[kCapacity] {};   // 0.03125 / (1 - r)

    // Designs the first `n` resonators (at most 1,024) at frequencies[i]
    // with bandwidth sampleRate / divisors[i] Hz:
    //   r = exp(-pi B / sampleRate), gain = 0.03125 / (1 - r),
    //   poles r e^(i 2 pi phi / sampleRate) for phi = f - B/16, f, f + B/16,
    // computed in double and stored as floats, states zero. Resonators from
    // n up to the capacity get zero coefficients.
    void Design(int n, const double* divisors, double sampleRate);

    // Runs every pole over `n` samples (nothing for n <= 0 or an undesigned
    // bank); the states carry over from call to call.
    void Run(const float* samples, int n);

    // Output i = (4 / gain_i) (-0.5 z_low + z_centre - 0.5 z_high), summed
    // in double: its magnitude and phase, for the designed resonators.
    void ReadOutputs(float* magnitudes, float* phases) const;

    void ClearStates();
};
