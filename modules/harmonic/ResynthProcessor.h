#pragma once

// The additive resynthesiser: rebuilds audio from the 256-bin spectrum a
// frame carries. Every bin k >= 1 drives one oscillator whose amplitude
// glides from the bin's previous magnitude to its new one over the block,
// and which sounds a band-limited series of up to 20 harmonics (the
// frame's partial limit, never past 22 kHz). By the frame's resynthesis
// controls the oscillators
//   - follow the analysed phases exactly (locked: ratio 1, no vibrato),
//   - run an octave lower with phase continuity (octave-down: ratio 0.5,
//     no vibrato), or
//   - run freely at the pitch ratio with vibrato (free: anything else).
// Ratios below 0.55 snap to 0.5, ratios within 0.05 of 1 to 1.
//
// Analysis and rendering assume 44100 Hz whatever the prepared rate: the
// expected phase advance of a bin and the vibrato increment use that rate.
//
// Audio thread: RenderHarmonicFrame allocates nothing and keeps its working
// arrays on the stack (about 6 KB).

#include "engine/frame/CadenzFrame.h"
#include "engine/Effect.h"
#include "modules/harmonic/AnalysisParameters.h"

class ModuleAPI;

// The frame's resynthesis controls, by meaning. The frame keeps them in
// generic fields; these accessors are the one place that knows which is
// which.
namespace resynth_controls
{
inline float& PitchRatio(FrameAnalysis& a) { return a.resynthInputs[0]; }     // 1 after a reset
inline float& VibratoDepth(FrameAnalysis& a) { return a.resynthInputs[1]; }   // octaves, 0
inline float& VibratoRate(FrameAnalysis& a) { return a.resynthInputs[2]; }    // vibrato at 8 R^2 Hz, 0
inline float& VibratoPhase(FrameAnalysis& a) { return a.resynthInputs[3]; }   // radians, 0
inline std::int32_t& PartialLimit(FrameAnalysis& a) { return a.resynthCount; } // harmonics per bin, 1
inline std::int32_t& Waveform(FrameAnalysis& a) { return a.resynthSmoothing; } // 0 odd harmonics, else all

inline float PitchRatio(const FrameAnalysis& a) { return a.resynthInputs[0]; }
inline float VibratoDepth(const FrameAnalysis& a) { return a.resynthInputs[1]; }
inline float VibratoRate(const FrameAnalysis& a) { return a.resynthInputs[2]; }
inline float VibratoPhase(const FrameAnalysis& a) { return a.resynthInputs[3]; }
inline std::int32_t PartialLimit(const FrameAnalysis& a) { return a.resynthCount; }
inline std::int32_t Waveform(const FrameAnalysis& a) { return a.resynthSmoothing; }
} // namespace resynth_controls

class ResynthProcessor : public AnalysisParameterEffect
{
public:
    static constexpr int kBins = 256;

    // `host` (may be null) is kept for the owner's assertion reports.
    explicit ResynthProcessor(ModuleAPI* host);

    // Stores the rate; the per-bin memory is kept.
    void Prepare(int sampleRate, int blockSize) override;

    int GetSampleRate() const { return sampleRate; }

    // Per-bin memory between blocks, all zero at construction.
    const float* PreviousMagnitudes() const { return previousMagnitudes; }
    const float* PreviousPhases() const { return previousPhases; }
    const float* OscillatorPhases() const { return oscillatorPhases; }
    const float* SubOctavePhases() const { return subOctavePhases; }

private:
    friend void RenderHarmonicFrame(ResynthProcessor& resynth, float* buffer, const CadenzFrame& frame);

    int sampleRate = 0;
    ModuleAPI* host;
    float previousMagnitudes[kBins] {};
    float previousPhases[kBins] {};
    float oscillatorPhases[kBins] {};
    float subOctavePhases[kBins] {};
};

// Renders the frame's spectrum into `buffer`, a two-channel buffer in the
// audio-block layout (the 32-bit sample count n, the first channel, the
// second channel from float 257): clears the first n samples of both
// channels, adds the resynthesis to the first and copies it into the second.
//
// A frame without magnitudes leaves the buffer untouched. Guards, so that a
// frame from any producer gives sound or silence but never NaN:
//   - a count above 256 renders 256 samples; a count of 0 or less renders
//     nothing and keeps the per-bin memory;
//   - a frame with magnitudes but without frequencies or phases renders
//     silence;
//   - a bin whose frequency is not positive, or whose frequency, magnitude
//     or phase is not finite, is skipped like a bin above the band limit;
//   - a non-finite ratio counts as 1, a non-finite vibrato depth, rate or
//     phase as 0; the partial limit is held to 1..20.
void RenderHarmonicFrame(ResynthProcessor& resynth, float* buffer, const CadenzFrame& frame);
