#pragma once

// Hand-made 1024-bin analysis spectra for the recogniser's per-hop tests:
// partials drawn as smooth main lobes over a seeded noise floor, and harmonic
// tones of a given MIDI note at a given bin width.

#include "recognition/SpectrumAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>

namespace spectrumtest
{
constexpr double kBinWidth44k = 44100.0 / 8192.0;
constexpr double kBinWidth48k = 48000.0 / 8192.0;

inline double NoteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

struct SyntheticSpectrum
{
    float bins[kSpectrumBins] = {};

    // A low floor of windowed noise: one small lobe of random height near
    // every bin, so that the floor has local peaks a few bins apart as a
    // windowed transform of noise does. Bin 0 is left to the caller.
    SyntheticSpectrum& AddNoise(unsigned seed, float level)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> height(0.0, 2.0 * level);
        std::uniform_real_distribution<double> offset(-0.5, 0.5);
        for (int i = 1; i < kSpectrumBins; ++i)
            AddPartial(i + offset(rng), static_cast<float>(height(rng)), 2.5);
        return *this;
    }

    // A main lobe of the given height centred at a fractional bin, falling
    // to zero `halfWidth` bins either side (about the Welch window's lobe at
    // four-fold zero padding).
    SyntheticSpectrum& AddPartial(double centre, float height, double halfWidth = 5.5)
    {
        const int first = std::max(1, static_cast<int>(std::ceil(centre - halfWidth)));
        const int last = std::min(kSpectrumBins - 1, static_cast<int>(std::floor(centre + halfWidth)));
        for (int i = first; i <= last; ++i)
        {
            const double c = std::cos(std::numbers::pi * 0.5 * (i - centre) / halfWidth);
            bins[i] += static_cast<float>(height * c * c);
        }
        return *this;
    }

    // A peak one bin wide on whatever lies around it: the bin gets the given
    // magnitude and its two neighbours at least half of it (spectrum values
    // are squared magnitudes).
    SyntheticSpectrum& AddNarrowPeak(int bin, float magnitude)
    {
        const float power = magnitude * magnitude;
        bins[bin] = power;
        bins[bin - 1] = std::max(bins[bin - 1], 0.25f * power);
        bins[bin + 1] = std::max(bins[bin + 1], 0.25f * power);
        return *this;
    }

    // `partials` harmonics of the note, the k-th at level·decay^(k−1).
    SyntheticSpectrum& AddNote(double note, double binWidthHz, int partials, float level, double decay = 0.75)
    {
        const double fundamental = NoteHz(note) / binWidthHz;
        double height = level;
        for (int k = 1; k <= partials; ++k, height *= decay)
            AddPartial(k * fundamental, static_cast<float>(height));
        return *this;
    }
};

// A record as a recogniser holds it between hops: every field zero, then Reset.
inline std::unique_ptr<SpectrumAnalysis> MakeAnalysis()
{
    auto analysis = std::make_unique<SpectrumAnalysis>();
    std::memset(static_cast<void*>(analysis.get()), 0, sizeof(SpectrumAnalysis));
    analysis->Reset();
    return analysis;
}
} // namespace spectrumtest
