/*
 * Holds the resonator bank's code. Create and Initialise reset every field and call
 * DesignResonatorBank, which fills each bin's tap coefficients and gain. Run advances the state
 * group by group through RunGroups, and it does so only after a design has succeeded. ReadBins
 * weighs the three taps of each bin and applies the gain scale. StateIsFinite and ClearState let
 * the caller detect a poisoned state and reset it.
 */
#include "modules/harmonic/ResonatorBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr int kLanes = ResonatorBank::kLanes;
constexpr int kTaps = ResonatorBank::kTaps;
constexpr int kFloatsPerGroup = ResonatorBank::kFloatsPerGroup;
constexpr int kFloatsPerTap = 2 * kLanes;

// Runs `groupsAtOnce` consecutive groups over the block with their state in
// local arrays. Two groups side by side give the processor twelve
// independent recursions per sample, enough to hide the latency of each
// multiply-add chain. Every loop over lanes has a fixed trip count, which
// the compiler turns into four-lane vector arithmetic.
template <int groupsAtOnce>
void RunGroups(const float* __restrict coefficients, float* __restrict state, const float* __restrict x, int count)
{
    // With one group this is 3 taps. Groups are packed back to back, so group g's tap t is tap
    // index 3g + t, and several groups run as one sequence of taps.
    constexpr int taps = groupsAtOnce * kTaps;
    alignas(16) float cr[taps][kLanes];
    alignas(16) float ci[taps][kLanes];
    alignas(16) float sr[taps][kLanes];
    alignas(16) float si[taps][kLanes];

    for (int t = 0; t < taps; ++t)
        for (int l = 0; l < kLanes; ++l)
        {
            cr[t][l] = coefficients[t * kFloatsPerTap + l];
            ci[t][l] = coefficients[t * kFloatsPerTap + kLanes + l];
            sr[t][l] = state[t * kFloatsPerTap + l];
            si[t][l] = state[t * kFloatsPerTap + kLanes + l];
        }

    for (int n = 0; n < count; ++n)
    {
        const float input = x[n];
        for (int t = 0; t < taps; ++t)
            for (int l = 0; l < kLanes; ++l)
            {
                // The old real part is kept because the imaginary update needs it after sr is
                // overwritten. With theta 0, r 0.9 and a constant input of 1, a settles at 1 / (1
                // - 0.9) = 10.
                const float a = sr[t][l];
                const float b = si[t][l];
                sr[t][l] = input + cr[t][l] * a - ci[t][l] * b;
                si[t][l] = ci[t][l] * a + cr[t][l] * b;
            }
    }

    // Writing the state back lets the next Run continue the recursion.
    for (int t = 0; t < taps; ++t)
        for (int l = 0; l < kLanes; ++l)
        {
            state[t * kFloatsPerTap + l] = sr[t][l];
            state[t * kFloatsPerTap + kLanes + l] = si[t][l];
        }
}
} // namespace

std::unique_ptr<ResonatorBank> ResonatorBank::Create(const double* binFrequencies, const double* bandwidths,
                                                     float sampleRate)
{
    auto bank = std::make_unique<ResonatorBank>();
    bank->Initialise(binFrequencies, bandwidths, sampleRate);
    return bank;
}

void ResonatorBank::Initialise(const double* binFrequencies, const double* bandwidthRatios, float sampleRate)
{
    // Coefficients and gains are zeroed first, so bins the design leaves out read as silence;
    // windowLength 0 keeps Run idle if the design is refused.
    std::memset(coefficients, 0, sizeof coefficients);
    halfWidth = 0;
    windowLength = 0;
    binCount = kBins;
    capacity = kBins;
    std::memset(gains, 0, sizeof gains);
    ClearState();
    bandwidths = bandwidthRatios;
    DesignResonatorBank(*this, binFrequencies, kBins, kTaps, sampleRate);
    // The array was only needed for the design.
    bandwidths = nullptr;
}

void ResonatorBank::Run(const float* samples, int count)
{
    // windowLength becomes 3 only after a successful design.
    if (count <= 0 || windowLength != static_cast<std::uint64_t>(kTaps))
        return;
    for (int g = 0; g < kGroups; ++g)
        RunGroups<1>(coefficients + g * kFloatsPerGroup, state + g * kFloatsPerGroup, samples, count);
}

void ResonatorBank::ReadBins(float* re, float* im) const
{
    static constexpr float kWeights[kTaps] = { -0.5f, 1.0f, -0.5f };
    const std::uint64_t bins = binCount < capacity ? binCount : capacity;
    for (std::uint64_t k = 0; k < bins && k < static_cast<std::uint64_t>(kBins); ++k)
    {
        // For example, bin 6 is group 1, lane 2: its real taps are at 24 + 8t + 2 and its
        // imaginary taps at 24 + 8t + 6.
        const std::size_t group = k / kLanes;
        const std::size_t lane = k % kLanes;
        const float* s = state + group * kFloatsPerGroup;
        float sumRe = 0.0f;
        float sumIm = 0.0f;
        for (int t = 0; t < kTaps; ++t)
        {
            sumRe += kWeights[t] * s[t * kFloatsPerTap + lane];
            sumIm += kWeights[t] * s[t * kFloatsPerTap + kLanes + lane];
        }
        // 4 / gain = 128 (1 - r); an undesigned bin (gain 0) is silent.
        const float scale = gains[k] > 0.0f ? 4.0f / gains[k] : 0.0f;
        re[k] = scale * sumRe;
        im[k] = scale * sumIm;
    }
}

void ResonatorBank::ClearState()
{
    std::memset(state, 0, sizeof state);
}

bool ResonatorBank::StateIsFinite() const
{
    // Inf - Inf and NaN both poison the sum; one test per block.
    float sum = 0.0f;
    for (float v : state)
        sum += v * 0.0f;
    return sum == 0.0f;
}

bool DesignResonatorBank(ResonatorBank& bank, const double* binFrequencies, int count, int windowLength,
                         float sampleRate)
{
    if (windowLength != ResonatorBank::kTaps || binFrequencies == nullptr || bank.bandwidths == nullptr)
        return false;

    // count is clamped to 0..min(capacity, 256).
    const int bins = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count < 0 ? 0 : count),
                                std::min<std::uint64_t>(bank.capacity, ResonatorBank::kBins)));
    const double rate = sampleRate;

    for (int k = 0; k < bins; ++k)
    {
        const std::size_t group = static_cast<std::size_t>(k / kLanes);
        const std::size_t lane = static_cast<std::size_t>(k % kLanes);
        float* c = bank.coefficients + group * kFloatsPerGroup;
        float* s = bank.state + group * kFloatsPerGroup;

        // The entry is sampleRate / bandwidth, so dividing recovers the bandwidth. At 44100 Hz an
        // entry of 441 gives B = 100 Hz, r about 0.9929 and a gain of about 4.40.
        const double bandwidth = rate / bank.bandwidths[k];
        // A zero entry gives an infinite B and a negative entry a negative B; both fail here.
        const bool designable = rate > 0.0 && std::isfinite(rate) && bandwidth > 0.0 && std::isfinite(bandwidth)
                                && std::isfinite(binFrequencies[k]);
        const double r = designable ? std::exp(-std::numbers::pi * bandwidth / rate) : 0.0;
        bank.gains[k] = designable ? static_cast<float>(0.03125 / (1.0 - r)) : 0.0f;

        for (int t = 0; t < windowLength; ++t)
        {
            // For window length 3 the offsets are -1, 0 and +1 times B / 16: with B = 100 Hz the
            // taps sit at f - 6.25, f and f + 6.25 Hz.
            const double f = binFrequencies[k] + (t + 0.5 - 0.5 * windowLength) * bandwidth / 16.0;
            const double theta = 2.0 * std::numbers::pi * f / rate;
            c[t * kFloatsPerTap + lane] = designable ? static_cast<float>(r * std::cos(theta)) : 0.0f;
            c[t * kFloatsPerTap + kLanes + lane] = designable ? static_cast<float>(r * std::sin(theta)) : 0.0f;
            // Each designed bin's state restarts at zero.
            s[t * kFloatsPerTap + lane] = 0.0f;
            s[t * kFloatsPerTap + kLanes + lane] = 0.0f;
        }
    }

    // Set last; binCount keeps its earlier value.
    bank.halfWidth = static_cast<std::uint64_t>((windowLength - 1) / 2);
    bank.windowLength = static_cast<std::uint64_t>(windowLength);
    return true;
}
