#pragma once

// The eighteen built-in RAW model streams (format in RawModelStream.h).
//
// Their level data are ours: a deterministic generator writes, per
// instrument family, format-valid streams of plausible harmonic level
// curves: an attack from 30 dB below the peak, a settling, and a sustain
// whose rows 512 and 1023 hold the same level so that the sustain loop
// joins seamlessly (the electric piano instead decays, faster for higher
// harmonics and pitches, and rests at its row-512 level in the loop). Each
// family has its own spectral envelope (slope, formants, odd/even balance,
// a brightness cut-off); the soft layer is quieter and darker than the loud
// one; the second model of an instrument is darker than the first. The
// spectrum of the loud layer's peak sums to an amplitude of about 10.
//
// Every stream: format tag 73; records in ascending pitch, layer 0 before
// layer 1, both layers for every pitch of its range except layer 0 of pitch
// 23 in the electric-piano stream; pitch p carries harmonics 1 to
// min(127, floor(20000 / f(p))); the largest cursor row is 1023.
//
// Threads: a stream is generated on its first use and kept for the life of
// the process; any thread but the audio thread (generation allocates).

#include <cstdint>
#include <vector>

namespace builtinmodels
{
constexpr int kStreamCount = 18;
constexpr int kElectricPianoStream = 18;

struct StreamInfo
{
    int lowPitch;
    int highPitch;
    const char* content;
};

// Streams 1 to 18.
const StreamInfo& Info(int number);

// min(127, floor(20000 / f)), f the frequency of `pitch`.
int HarmonicLimit(int pitch);

// The bytes of stream `number` (1 to 18; any other number gives an empty
// stream). Generated on the first call, then shared; thread-safe.
const std::vector<std::uint8_t>& Stream(int number);

// Generates a stream afresh (what Stream keeps).
std::vector<std::uint8_t> GenerateStream(int number);
} // namespace builtinmodels
