#pragma once

// The temporal note tracker: turns a hop's final note set into the voice
// records of the recogniser's output frame (continue, start, re-strike,
// glide in bend mode, end), assigns strings, and refreshes every voice's
// pitch, score and level histories, harmonics and brightness. Audio thread;
// fixed arrays only.

#include "recognition/SpectrumAnalysis.h"

#include <cstdint>

class CadenzFrame;
class GuitarSpectrumProcessor;

// noteAges are indexed by note 0..91 (the hypothesis ages of SelectBest);
// levelRows are ComputeNoteHarmonicLevels of the hop's selection; the
// spectrum processor's STFT input is the sliding window of recent samples
// used for the waveform pitch; binWidth is sampleRate / fftLength.
void TrackNotes(CadenzFrame* frame, NoteMask finalMask, const std::uint8_t noteAges[kNoteSlots], int mode, int range,
                const SpectrumAnalysis& analysis, const float levelRows[kNoteSlots][12], int sampleRate,
                const GuitarSpectrumProcessor* spectrumProcessor, double binWidth);

// Best-so-far record of the string assignment: `strings` addresses six ints,
// the note on each string or -1.
struct StringAssignment
{
    float cost;
    int* strings;
};

// Costs the candidate placement and keeps it when strictly cheaper.
void StringAssignmentCost(StringAssignment& best, const int candidate[6]);
