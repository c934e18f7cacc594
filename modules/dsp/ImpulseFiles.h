#pragma once

// Where impulse responses may come from, how their files are read, and the
// random generator of the synthesised ones.
//
// A patch or a processor description can name any path as a cabinet or
// reverb impulse, so a file is read only from the user's own impulse
// folders: the "cabinets" (or "reverbs") folder in the user data folder,
// and the folder that the user's settings name under the key "cabinets" (or
// "reverbs"), where the catalogue lists them from. Symbolic links and ".."
// are resolved before the test, so a path cannot climb out of a folder. A
// file read is cut to 10 seconds at its own rate and to its first two
// channels (the convolver uses no more).
//
// Threads: any thread but the audio thread (files, texts, allocation).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

class ModuleAPI;

enum class ImpulseKind
{
    cabinet,
    reverb,
};

// The folder name and settings key of a kind: "cabinets" or "reverbs".
const char* ImpulseFolderName(ImpulseKind kind);

// The folders impulses of `kind` may be read from (existing folders only).
juce::Array<juce::File> ImpulseFolders(ModuleAPI& host, ImpulseKind kind);

// The empty text when `file` lies inside one of the kind's folders, else the
// refusal, e.g. "Refused impulse file outside the \"cabinets\" folder: /x.wav".
juce::String CheckImpulseFile(ModuleAPI& host, ImpulseKind kind, const juce::File& file);

struct ImpulseRead
{
    static constexpr double kMaxSeconds = 10.0;
    static constexpr int kMaxChannels = 2;
    // 120 dB above full scale: no impulse response holds more, and with at
    // most 10 s at 768 kHz the convolution of any audio stays far from the
    // float range.
    static constexpr float kMaxMagnitude = 1.0e6f;
};

// Reads `file`: `impulse` takes its channels (at most two) and samples (at
// most 10 s), `rate` its rate rounded to an integer. On failure both stay as
// they were and the error text, which names the file, says why; the empty
// text on success.
juce::String ReadImpulseFile(const juce::File& file, juce::AudioBuffer<float>& impulse, int& rate);

// The 48-bit linear congruential generator of the synthesised impulses:
// s ← (s × 0x5DEECE66D + 11) mod 2^48, seeded with a 64-bit value; a draw
// advances s once and gives bits 16 to 47 of the new state.
class Lcg48
{
public:
    explicit Lcg48(std::uint64_t seed) : state(seed & kMask) {}
    std::uint32_t Next()
    {
        state = (state * 0x5DEECE66DULL + 11ULL) & kMask;
        return static_cast<std::uint32_t>(state >> 16);
    }

private:
    static constexpr std::uint64_t kMask = (1ULL << 48) - 1;
    std::uint64_t state;
};
