#pragma once

// The search for a synthetic cabinet that sounds like a reference cabinet:
// random seeds are tried within a time budget, and the seed whose magnitude
// spectrum lies closest to the reference's (low bins weighted most) wins.
//
// Spectrum of an impulse: magnitudes 2·|X_k| of bins 0..254 of a 512-point
// FFT of the first 512 samples of channel 0 (rectangular window), entry 255
// 0, the whole normalised to a sum of absolute values of 1 (a zero spectrum
// stays zero). Distance: sum over bins i = 0..127 of (128 − i)·(C_i − R_i)².
//
// Candidates come from juce::Random seeded by the caller, each one 64-bit
// draw (two 32-bit draws, the first in the high half) redrawn until it is
// above 0 as a signed value; so one random seed always tries the same
// candidates in the same order, and only the budget decides how many. The
// clock is read before the first candidate and after every 100th.
//
// Everything here allocates and takes time: never on the audio thread. The
// search itself belongs on a thread of its own (it runs for its budget).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>

using CabinetSpectrum = std::array<float, 256>;

// The longest search, in seconds, whatever the user setting asks.
constexpr double kMaxCabinetSearchSeconds = 30.0;

// The spectrum of channel 0 of `impulse` (missing samples count as zeros).
CabinetSpectrum ComputeCabinetSpectrum(const juce::AudioBuffer<float>& impulse);

// The synthetic cabinet impulse of `seed` (the one ConvolverEffect builds for
// a seeded cabinet) into `out`, one channel of at least 512 samples, rest 0.
void MakeCabinetImpulse(std::uint64_t seed, juce::AudioBuffer<float>& out);

float CabinetDistance(const CabinetSpectrum& candidate, const CabinetSpectrum& reference);

// A reference cabinet: decimal digits only name a seed; any other text is the
// full path of a WAV impulse file, of which the first 4096 frames are read.
// A path that is not absolute, missing, a folder, not a WAV file or without
// samples fails with the reason in `error`.
struct CabinetReference
{
    bool ok = false;
    CabinetSpectrum spectrum {};
    juce::String error;
};
CabinetReference ReadCabinetReference(const juce::String& reference);

struct CabinetSearchResult
{
    std::uint64_t seed = 0;      // 0 when no candidate was tried
    float distance = 100000.0f;  // of the best seed
    int candidates = 0;          // tried
};

// The candidate seeds of a search, in order.
class CabinetCandidates
{
public:
    explicit CabinetCandidates(juce::int64 randomSeed) : random(randomSeed) {}
    std::uint64_t Next();

private:
    juce::Random random;
};

// Searches for `budgetSeconds` (limited to 0..kMaxCabinetSearchSeconds; 0 or
// less tries nothing). A tie keeps the earlier candidate. `shouldStop`,
// when given, is asked at every clock reading and ends the search on true.
CabinetSearchResult SearchSimilarCabinet(const CabinetSpectrum& reference, double budgetSeconds,
                                         juce::int64 randomSeed,
                                         const std::function<bool()>& shouldStop = {});
