#pragma once

// A bank of 256 complex one-pole resonators: the spectrum analyser's filter
// bank, also built by the spectrum display and the sample-bank creator for
// bins of their own.
//
// Each bin has three resonators (taps) at f - B/16, f and f + B/16, B being
// the bin's bandwidth; reading a bin combines the taps with the weights
// (-0.5, 1, -0.5), which flattens the bin's response around its centre, and
// scales by 128 (1 - r) so that a unit sine at the centre reads about 1.
//
// Layout, for the compiler to vectorise: bins in groups of four, bin k in
// group k / 4, lane k % 4. A group holds for each tap its real and imaginary
// coefficient (r cos theta, r sin theta) as four-lane vectors, six vectors
// per group, groups packed one after the other; the state has the same shape.
// Run keeps one group's twelve vectors in registers for the whole block.
//
// Audio thread: Run and ReadBins allocate nothing. Create and
// DesignResonatorBank belong to preparation.

#include <cstdint>
#include <memory>

struct alignas(16) ResonatorBank
{
    static constexpr int kBins = 256;
    static constexpr int kLanes = 4;
    static constexpr int kGroups = kBins / kLanes;
    static constexpr int kTaps = 3;
    static constexpr int kVectorsPerGroup = 2 * kTaps;
    static constexpr int kFloatsPerGroup = kVectorsPerGroup * kLanes;

    // Group g, tap t: real coefficients at [g * 24 + t * 8 .. + 4), imaginary
    // at [g * 24 + t * 8 + 4 .. + 4).
    alignas(16) float coefficients[kGroups * kFloatsPerGroup];
    alignas(16) float state[kGroups * kFloatsPerGroup];

    std::uint64_t halfWidth = 0;    // (window length - 1) / 2
    std::uint64_t windowLength = 0; // taps per bin; the layout holds exactly 3
    std::uint64_t binCount = 0;     // bins designed
    std::uint64_t capacity = 0;     // bins the block holds
    // Per bin, sampleRate / bandwidth in Hz. Borrowed and read only by
    // DesignResonatorBank, so it need only live until the design returns.
    const double* bandwidths = nullptr;
    // Per bin 0.03125 / (1 - r); 0 for a bin that could not be designed,
    // which then reads as silence.
    float gains[kBins];

    // A new bank with zero state, designed for 256 bins of window length 3.
    // The bandwidth array is read during the call only.
    static std::unique_ptr<ResonatorBank> Create(const double* binFrequencies, const double* bandwidths,
                                                 float sampleRate);

    // The same in place: every field set anew, the state zeroed. Allocates
    // nothing.
    void Initialise(const double* binFrequencies, const double* bandwidths, float sampleRate);

    // Runs every tap over `count` samples (nothing for count <= 0): with
    // coefficient c + i s and state a + i b, a' = x + c a - s b, b' = s a + c b.
    // The state carries over from call to call.
    void Run(const float* samples, int count);

    // The 256 complex bin outputs from the current state.
    void ReadBins(float* re, float* im) const;

    // Zeroes every resonator's state.
    void ClearState();

    // False when some resonator state is infinite or NaN (after a non-finite
    // input sample); such a state would never recover by itself.
    bool StateIsFinite() const;
};

// Designs the first `count` bins (at most the bank's capacity) at the given
// frequencies (Hz), using the bank's bandwidth array:
//   B = sampleRate / bandwidths[k], r = exp(-pi B / sampleRate),
//   gain = 0.03125 / (1 - r), tap t at f + (t + 0.5 - windowLength / 2) B / 16,
//   coefficient r e^(i 2 pi f_t / sampleRate), state zero.
// Only a window length of 3 fits the layout; any other is refused (false,
// nothing designed). A bin whose rate or bandwidth is not positive and finite
// gets zero coefficients and gain, and reads as silence.
bool DesignResonatorBank(ResonatorBank& bank, const double* binFrequencies, int count, int windowLength,
                         float sampleRate);
