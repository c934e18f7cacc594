#pragma once

// Synthetic plucked-string tones for recogniser tests: harmonic partials with
// a slightly stretched series and per-partial decay, over a floor of low
// noise (the onset rules need spectral change, which digital silence never
// shows). Seeded, so every run hears the same audio.

#include <cmath>
#include <random>
#include <vector>

namespace synth
{
inline double NoteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

struct Pluck
{
    double note;        // MIDI note (fractional for a detuned string)
    double start;       // seconds
    double length;      // seconds
    double level = 0.3; // amplitude of the fundamental
};

// Renders the plucks over `seconds` of audio at `rate` with noise at -70 dB.
inline std::vector<float> Render(const std::vector<Pluck>& plucks, double seconds, double rate,
                                 unsigned seed = 7, double noiseLevel = 3e-4)
{
    const auto total = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(total, 0.0f);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noiseLevel);
    for (auto& s : out)
        s = static_cast<float>(noise(rng));

    for (const auto& p : plucks)
    {
        const double f0 = NoteHz(p.note);
        const auto first = static_cast<std::size_t>(p.start * rate);
        const auto count = static_cast<std::size_t>(p.length * rate);
        for (int k = 1; k <= 12; ++k)
        {
            const double f = f0 * k * std::sqrt(1.0 + 0.00005 * k * k); // a little string stiffness
            if (f > 0.45 * rate)
                break;
            const double amp = p.level / std::pow(k, 0.8);
            const double decay = 1.5 + 0.4 * k; // upper partials die faster
            const double w = 2.0 * M_PI * f / rate;
            for (std::size_t i = 0; i < count && first + i < total; ++i)
            {
                const double t = static_cast<double>(i) / rate;
                const double attack = std::min(1.0, t / 0.002);
                const double release = (p.length - t < 0.03) ? std::max(0.0, (p.length - t) / 0.03) : 1.0;
                out[first + i] += static_cast<float>(amp * attack * release * std::exp(-decay * t)
                                                     * std::sin(w * static_cast<double>(i)));
            }
        }
    }
    return out;
}
} // namespace synth
