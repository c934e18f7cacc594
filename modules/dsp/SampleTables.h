#pragma once

// The sample tables of the piano and the electric piano: one looped 16-bit
// recording per key group (and, for the electric piano, per velocity
// layer), laid out at fixed positions of one table per instrument.
//
// The recordings are not recordings: a generator in SampleTables.cpp
// synthesises each one deterministically from a small physical-ish model of
// its instrument (inharmonic decaying partials with a hammer's spectrum and
// thump for the piano; a tine's partials, a pickup's velocity-dependent
// harmonics and a bell-like tine overtone for the electric piano). Each
// tone is struck at its exact frequencies and settles, before its loop, to
// a steady sustain whose partials each fit a whole number of cycles into
// the loop: playing on from the loop's last sample to its first joins
// without a seam. The loop lengths hold a near-whole number of the root's
// periods, so the sustain keeps the pitch to within a few cents (at most
// about 10, on the loops whose length fits the period worst).
//
// Threads: a table is generated the first time it is asked for (a
// function-local static: thread-safe, once per process) and is read-only
// afterwards, shared by every instance. The synthesisers ask for it in
// their constructors (message or loader thread), never on the audio thread.
// Generating them costs about 0.1 s (piano) and 0.04 s (electric piano) on
// the first construction, and 2 MB.

#include <cstdint>

// One key group of a table: the root note its tone was made at, the highest
// note it plays, and its sample positions. Playback runs from `first`; once
// past `loopEnd` it moves back by `loopLength`, so `loopEnd - loopLength + 1`
// to `loopEnd` repeat, and the sample after `loopEnd` (which interpolation
// reads) equals the loop's first.
struct SampleKeyGroup
{
    int root;
    int highest;
    int first;
    int loopEnd;
    int loopLength;
};

// The piano: 15 key groups at 22050 samples per second in a table of 586345
// samples. Group g's `loopEnd` is the voice's end position.
inline constexpr int kPianoKeyGroups = 15;
inline constexpr int kPianoTableSamples = 586345;
inline constexpr double kPianoTableRate = 22050.0;
const SampleKeyGroup& PianoKeyGroup(int group);
const std::int16_t* PianoSampleTable();

// The electric piano: 11 key groups of three velocity layers (records 3g,
// 3g + 1, 3g + 2 for velocities up to 48, 49 to 80 and above) at 32000
// samples per second in a table of 422409 samples; a record's `loopEnd` is
// its last sample minus one, the voice's end position. Records 27 and 28,
// and 30 and 31, share their samples. Record 33 is unused.
inline constexpr int kEPianoRecords = 33;
inline constexpr int kEPianoTableSamples = 422409;
inline constexpr double kEPianoTableRate = 32000.0;
const SampleKeyGroup& EPianoRecord(int record);
const std::int16_t* EPianoSampleTable();
