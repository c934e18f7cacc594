#pragma once

// The spectrum analyser of the harmonic processors: runs each mono block
// through a 256-bin resonator bank (bins every 78.125 Hz from 0 Hz, each
// 78.125 Hz wide) and publishes pointers to its bin frequencies, magnitudes
// and phases in the block's frame.
//
// It carries the whole processor interface but is never placed in a slot:
// its owner calls Prepare and Analyse directly. The frame's spectrum pointers
// point into the analyser and stay valid as long as it lives; every Analyse
// overwrites the values in place.
//
// The bank is a member, designed anew in place by every Prepare, so neither
// Prepare nor Analyse allocates: both may run on the audio thread (an
// analyser never prepared prepares itself at 44100 Hz on its first Analyse).

#include "engine/Effect.h"
#include "modules/harmonic/AnalysisParameters.h"
#include "modules/harmonic/ResonatorBank.h"

class CadenzFrame;
class ModuleAPI;

class DFTAnalyzer : public AnalysisParameterEffect
{
public:
    static constexpr int kBins = ResonatorBank::kBins;
    static constexpr int kMaxSamples = 256;
    static constexpr double kTopFrequency = 20000.0;

    // `host` (may be null) receives the assertion reports.
    explicit DFTAnalyzer(ModuleAPI* host);
    ~DFTAnalyzer() override = default;

    // Rebuilds the bank for the rate; the resonators start from rest. The
    // block size is not used. A rate that is not positive leaves every bin
    // silent.
    void Prepare(int sampleRate, int blockSize) override;

    // `buffer` is in the audio-block layout: a 32-bit sample count, then the
    // samples of one channel. More than 256 samples: an assertion report and
    // nothing else, the frame untouched. A non-finite sample would leave the
    // resonators infinite for good: the bank then starts again from rest and
    // the block reads as silence.
    void Analyse(const float* buffer, CadenzFrame& frame);

    const float* Magnitudes() const { return magnitudes; }
    const float* Phases() const { return phases; }
    const double* BinFrequencies() const { return binFrequencies; }
    int GetSampleRate() const { return sampleRate; }

private:
    int sampleRate = 0;
    double topFrequency = kTopFrequency;
    ResonatorBank bank;
    float magnitudes[kBins] {};
    float phases[kBins] {};
    double binFrequencies[kBins] {};
    ModuleAPI* host;
    // Bin outputs of the last block; members so that Analyse keeps its stack
    // small.
    float binRe[kBins] {};
    float binIm[kBins] {};
};
