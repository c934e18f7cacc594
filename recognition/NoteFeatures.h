#pragma once

// Harmonic feature scores of one note in one hop, and the plausibility test
// that the note-set filter asks before it keeps or adds a note.
//
// Bins of a multiple of a fundamental are r(x) = floor(f * m + 0.5), in
// single precision; a bin of 1024 or more is not used.

#include "recognition/SpectrumAnalysis.h"

// The note's fundamental in bins, from its highest present harmonic.
float EstimateFundamentalBin(const SpectrumAnalysis& analysis, int note);

// Median of up to 29 values (the upper middle for an even count; 0 for none
// or for more than 29). The values are not changed.
float MedianOfFloats(const float* values, int count);

// Raises weight[peak] to the note's harmonicWeight for each of its harmonics
// outside side lobes.
void AddNotePeakWeights(const SpectrumAnalysis& analysis, float weight[kPeakCapacity], int note);
// The same for every note of the mask; nothing for an empty mask or one of more than six notes.
void AccumulatePeakWeights(const SpectrumAnalysis& analysis, float weight[kPeakCapacity], NoteMask mask);

// Ownership map: per bin the note whose harmonic peak holds it, 0 for none,
// -1 for a peak claimed by two notes.
void AssignBinsToNotes(const SpectrumAnalysis& analysis, const int* notes, int count, int map[kSpectrumBins]);

// Sum of the note's refined harmonic amplitudes; with a map, only over
// harmonics whose bin nobody owns.
float NoteHarmonicSum(const SpectrumAnalysis& analysis, int note, const int* map);

float HarmonicRatioTest(const SpectrumAnalysis& analysis, int note); // 0 or 1
float HarmonicSumRatio(const SpectrumAnalysis& analysis, int note);

// Medians of the ratios between the note's harmonics and the partials that
// a neighbouring or lower note would put beside them.
float SemitoneBelowScore(const SpectrumAnalysis& analysis, int note);
float SemitoneAboveScore(const SpectrumAnalysis& analysis, int note);
float FifthBelowScore(const SpectrumAnalysis& analysis, int note);
float OctaveBelowScore(const SpectrumAnalysis& analysis, int note);
float TwelfthBelowScore(const SpectrumAnalysis& analysis, int note);

// How much weight the note adds to what the other notes already explain.
float UncoveredHarmonicScore(const SpectrumAnalysis& analysis, NoteMask others, int note);

bool NeighbourDominance(const SpectrumAnalysis& analysis, int note, NoteMask others);

// The walk over a note's harmonics (up to the first missing one) against the
// noise floor that several tests share: a harmonic counts as above when its
// capped amplitude exceeds `aboveRatio` times the floor (or is positive where
// the floor is 0); the walk stops early once the largest ratio exceeds 1.2
// and the above harmonics outnumber the below ones two to one.
constexpr float kNoiseFloorPeakRatio = 1.2f;

struct NoiseFloorWalk
{
    int above = 0;
    int below = 0;
    float largestRatio = 0.0f; // over the harmonics whose floor is positive

    bool PeakClearsFloor() const { return largestRatio > kNoiseFloorPeakRatio; }
    float AboveShare() const { return 2.0f * static_cast<float>(above) / static_cast<float>(above + below); }
};
NoiseFloorWalk WalkNoiseFloor(const SpectrumAnalysis& analysis, int note, float aboveRatio);

bool HarmonicConsistencyTest(const SpectrumAnalysis& analysis, int note, bool isTopNote, bool insideChord);

// Whether the note may sound together with `others` (which never holds the
// note). Memoises the consistency test in the record's consistencyCache.
bool IsNotePlausible(SpectrumAnalysis& analysis, int note, NoteMask others, bool strict);
