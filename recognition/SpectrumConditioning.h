#pragma once

// Turns one hop's 1024-bin magnitude spectrum into the quantities the
// recogniser reasons with: magnitude, noise floor, peaks and their ranges,
// side-lobe marks, the sharpened spectrum and the harmonic-sum search; then
// scores the notes and picks the candidates (NoteScoring.h).

#include "recognition/SpectrumAnalysis.h"

// Runs the whole candidate analysis of one hop on `analysis` (which the
// caller has Reset). `spectrum` is the hop's analysis output with bin 0
// already 0; `peaksOut` receives a copy of the peak bins; `baseRate` (44100
// or 48000) selects the bin grid; `exponent` sharpens the spectrum (8 for the
// polyphonic recogniser, 18 for the monophonic one); `threshold` is the
// acceptance threshold of the candidates (the noise gate x 10).
// Returns the record's refinedSpectrum.
const float* AnalyseHarmonicCandidates(SpectrumAnalysis& analysis, const float spectrum[kSpectrumBins],
                                       PeakList& peaksOut, int baseRate, int exponent, float threshold);

// The harmonic-sum search of each rate family: fills harmonicSum and
// fundamentalBin from the sharpened spectrum.
void HarmonicSumSearch48k(SpectrumAnalysis& analysis, const float refined[kSpectrumBins]);
void HarmonicSumSearch44k(SpectrumAnalysis& analysis, const float refined[kSpectrumBins]);

// The derived spectra the per-note histories are built from (entry 0 is 0).
void RootSpectrum(const float spectrum[kSpectrumBins], float out[kSpectrumBins]);
void LogSpectrum(const float spectrum[kSpectrumBins], float out[kSpectrumBins]);
