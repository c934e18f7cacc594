#pragma once

// Frames and blocks for the harmonic effect modules' tests: a frame that
// carries a 256-bin spectrum of the test's own arrays, and blocks filled
// with a value or a sine.

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace harmonic_test
{
struct SpectrumFrame
{
    static constexpr int kBins = 256;

    double frequencies[kBins];
    float magnitudes[kBins] {};
    float phases[kBins] {};
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();

    // Bins every 78.125 Hz from 0, as the analyser's; magnitudes and phases
    // zero.
    SpectrumFrame()
    {
        for (int k = 0; k < kBins; ++k)
            frequencies[k] = k * 78.125;
        frame->Reset();
        Attach();
    }

    void Attach()
    {
        frame->analysis.spectrumFrequencies = frequencies;
        frame->analysis.spectrumMagnitudes = magnitudes;
        frame->analysis.spectrumPhases = phases;
    }

    // Every bin's phase moved on by its expected advance over n samples at
    // 44.1 kHz, as a steady spectrum's phases move from block to block.
    void Advance(int n)
    {
        for (int k = 0; k < kBins; ++k)
            phases[k] = static_cast<float>(std::remainder(
                phases[k] + 2.0 * std::numbers::pi * frequencies[k] * n / 44100.0, 2.0 * std::numbers::pi));
    }
};

inline std::unique_ptr<CadenzFrame> EmptyFrame()
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    return frame;
}

inline void FillMono(AudioBlock& block, int n, float value)
{
    block.format = AudioBlock::kMono;
    block.numSamples = n;
    block.SetStoredCount(n);
    std::fill(block.Channel1(), block.Channel1() + n, value);
}

// Samples start .. start + n of a sine of `hz` at `rate`, amplitude `a`.
inline void FillSine(AudioBlock& block, int n, long start, double hz, double rate, float a)
{
    block.format = AudioBlock::kMono;
    block.numSamples = n;
    block.SetStoredCount(n);
    for (int i = 0; i < n; ++i)
        block.Channel1()[i] = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * (start + i) / rate));
}

inline bool AllFinite(const float* values, int n)
{
    return std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}
} // namespace harmonic_test
