#pragma once

// Guitar chord shapes: for each chord name, the fret to press on each of the
// six strings, and beside them one shape with every string muted.
//
// The table holds 588 shapes, 49 per root, followed by a terminator (no
// name, every fret 0). The roots run G#, A, Bb, B, C, Db, D, Eb, E, F, Gb,
// G; within a root the chord types run major, "m", "dim", "aug", "5", "7",
// "m7", "maj7", "dim7", "aug7", "9", "m9", "maj9", "sus2", "sus4", "add2"
// ("7" before "5" for Bb, Db and Eb), each name being the root followed by
// the type's suffix, with three voicings per name (four for "5"), one record
// each.
//
// The voicings are our own. Root C is written out in full, as are the first
// major and minor voicing of every root, all of G# major and all of Gadd2.
// The others are the C voicing of the same place moved to the root: the
// lower of the two positions (an octave apart) where every fret lies from 0
// to 16 (a shape with open strings only moves up, its open strings becoming
// the barre), skipping a position that repeats a voicing the name already
// has. Every voicing thus sounds only tones of its chord, with the root in
// the bass, and needs no more than four frets' stretch.
//
// The table is built once, on first use, and never changes; any thread may
// read it after that (the first call must not be made on the audio thread).

#include <juce_core/juce_core.h>

#include <cstdint>

struct ChordShape
{
    const char* name;      // e.g. "C", "Cm7", "G#sus4"; null in the terminator and the no-chord shape
    std::int8_t frets[6];  // low E string (string 6) to high E string (string 1): -1 not played, 0 open
    juce::String label;    // always empty
    std::uint32_t extra;   // always 0
};

constexpr int kChordShapeCount = 588;
constexpr int kChordShapeRoots = 12;
constexpr int kChordShapesPerRoot = 49;

// The 588 shapes and the terminator (589 records).
const ChordShape* ChordShapes();

// Every string muted, no name.
const ChordShape& NoChordShape();
