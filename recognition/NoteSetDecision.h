#pragma once

// The per-hop note-set decision: turns the filter's best hypothesis into the
// hop's final mask (low-note cut, confirmation, holds for weakly evidenced
// new notes, continuity after a quiet spell), and the measures it shares
// with the tracker and the monophonic recogniser.

#include "recognition/NonRealTimeFilter.h"
#include "recognition/SpectrumAnalysis.h"

// How well a note set explains the spectral peaks, 0..1.
float NoteMaskScore(const SpectrumAnalysis& analysis, NoteMask mask);
// The mask's explained peak weight over the peaks it touches.
float MaskCoverage(const SpectrumAnalysis& analysis, NoteMask mask);
// Passing harmonics over twice the unexcused failing ones.
float NoteHarmonicSupport(const SpectrumAnalysis& analysis, int note, NoteMask mask);

class NoteSetDecision
{
public:
    struct Outcome
    {
        NoteMask finalMask = 0;  // F
        NoteMask selection = 0;  // S after the low-note cut and confirmation
        float finalScore = 0.0f; // NoteMaskScore(F)
        bool changed = false;    // F differs from the previous hop's final mask
        float spectralChange = 0.0f; // the newest spectral-change value
    };

    NoteSetDecision() { Clear(); }

    // Back to the state of a new recogniser.
    void Clear();

    // The largest of the 10 newest spectral-change values (the filter's recentChange).
    float RecentChange() const;

    // The chain from the filter's selection to the final mask; ownedBin and
    // levelRows receive ComputeNoteHarmonicLevels of the selection for the tracker.
    Outcome Decide(SpectrumAnalysis& analysis, NonRealTimeFilter& filter, NoteMask selection,
                   const StringTuning& tuning, const float onsetWeight[kNoteSlots], int ownedBin[kNoteSlots][12],
                   float levelRows[kNoteSlots][12]);

    // After the tracker: pushes the final mask, remembers the selection,
    // counts the holds down.
    void AfterTracking(const Outcome& outcome);

    // State, readable for tests.
    int holdCount[kNoteSlots];
    NoteMask previousSelection;
    NoteMask finalMaskRing[20];
    int finalMaskIndex;
    float spectralChangeRing[50];
    int spectralChangeIndex;
    float previousEnvelope[kSpectrumBins];
};
