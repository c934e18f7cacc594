#pragma once

// The per-hop analysis record of a recogniser: the conditioned spectrum, its
// peaks, the harmonic-sum search, the note tables and the candidate lists.
// Filled by AnalyseHarmonicCandidates and read by the plausibility tests, the
// note-set filter and decision, and the temporal tracker.
//
// Every list has a fixed capacity inside the record, so a hop allocates
// nothing. The record is large (tens of kilobytes): recognisers keep one as a
// member and Reset() it before each hop rather than build it on the stack.

#include "recognition/RecognitionProcessor.h"

#include <cstdint>

constexpr int kSpectrumBins = 1024;
constexpr int kNoteSlots = 92;     // per-note tables are indexed by MIDI note 0..91
constexpr int kNoteHarmonics = 11; // harmonics 1..11; entry k belongs to harmonic k + 1
constexpr int kPeakCapacity = 200; // per-peak scratch arrays have this many entries
constexpr int kMaxPeaks = 199;     // peaks beyond the lowest 199 are dropped

struct NoteCandidate
{
    float score;
    int note;
};

// A short list of candidates with room for every recognised note.
struct CandidateList
{
    static constexpr int kCapacity = kRecognisedNotes;

    int count = 0;
    NoteCandidate entries[kCapacity];

    void Clear() { count = 0; }
    void Append(float score, int note)
    {
        if (count < kCapacity)
            entries[count++] = { score, note };
    }
    bool Contains(int note) const
    {
        for (int i = 0; i < count; ++i)
            if (entries[i].note == note)
                return true;
        return false;
    }
    bool Empty() const { return count == 0; }
    const NoteCandidate& operator[](int i) const { return entries[i]; }
};

// The peak bins of a hop, as handed to callers that want them.
struct PeakList
{
    int count = 0;
    int bins[kPeakCapacity];
};

struct SpectrumAnalysis
{
    float harmonicSum[kNoteSlots];     // best harmonic sum per note; -10000 where none
    float fundamentalBin[kNoteSlots];  // its fundamental in bins (multiple of 0.25); 0 where none
    float binWidthHz;                  // 5.859375 (48 kHz family) or 5.38330078125 (44.1 kHz)

    int harmonicBin[kNoteSlots][kNoteHarmonics];         // 0 = no such harmonic; a 0 ends the list
    float harmonicRefined[kNoteSlots][kNoteHarmonics];   // refinedSpectrum at the harmonic bins
    float harmonicAmplitude[kNoteSlots][kNoteHarmonics]; // capped amplitudes
    float harmonicWeight[kNoteSlots][kNoteHarmonics];    // capped amplitudes resolved per peak
    float noteScore[kNoteSlots];

    float refinedSpectrum[kSpectrumBins]; // sharpened spectrum
    float magnitude[kSpectrumBins];       // square root of the analysis spectrum
    int peakOfBin[kSpectrumBins];         // peak whose range holds the bin (0 for none)
    float sidelobe[kSpectrumBins];        // 1 for the bins of a peak marked as a side lobe
    float noiseFloor[kSpectrumBins];

    float noteStrength[kNoteSlots];
    float onsetWeight[kNoteSlots];

    CandidateList candidates;         // notes 28..91 with score >= 0, best first
    CandidateList additionCandidates; // the accepted subset of the first 11 candidates

    int peakCount;                    // entries of the three peak lists, at most 199
    int peakBin[kPeakCapacity];
    int peakStart[kPeakCapacity];
    int peakEnd[kPeakCapacity];       // exclusive

    int firstNote;
    float normaliser;                 // the hop's total peak energy

    int consistencyCache[3][kNoteSlots]; // 0 not computed, 1 passed, -1 failed

    // The state of a fresh record: no peaks, no candidates, binWidthHz,
    // firstNote and normaliser 0, noteStrength and onsetWeight zero.
    void Reset();
};
