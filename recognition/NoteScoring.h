#pragma once

// Per-note evidence and the candidate lists of one hop: the note tables
// (harmonic bins, refined, capped and peak-resolved amplitudes), scores,
// strengths, the candidate list, the accepted addition candidates and the
// hop's normaliser. Runs inside AnalyseHarmonicCandidates after the
// harmonic-sum search.

#include "recognition/SpectrumAnalysis.h"

// Steps after the harmonic-sum search: note tables, scores, candidates,
// acceptance against `threshold`, strengths and the normaliser.
void ScoreNotesAndSelectCandidates(SpectrumAnalysis& analysis, float threshold);

// Adds the note's peak-resolved harmonic amplitudes into perPeak, by peak.
void AccumulateHarmonicPeaks(const SpectrumAnalysis& analysis, float perPeak[kPeakCapacity], int note);

// The candidate list's order: higher score first.
bool CompareCandidateScore(const NoteCandidate& a, const NoteCandidate& b);

// Whether the note's harmonics stand clear of the noise floor and of the
// partials of its fifth, octave and twelfth below.
bool IsHarmonicallyConsistent(const SpectrumAnalysis& analysis, int note, float minContrast);
