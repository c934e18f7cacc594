#pragma once

// "Harmonic Sustainer": keeps decaying notes up. Every bin's peak magnitude
// is held with a slow decay (about 80 dB in T milliseconds of 44.1 kHz
// blocks), and the current spectrum is lifted towards the held peaks: by a
// common factor g (the third smallest ratio of held peak to current level
// over the spectrum's local peaks, at most 10) but never above a bin's held
// peak. It returns a copy of the frame with the lifted magnitudes (the
// frequencies and phases stay the input's) and renders nothing: a later
// harmonic processor renders it.
//
// The spectrum it works on is the frame's; a frame without one gets the
// module's own analysis of the block's sound. Either way the block passes
// on exactly as it came, in its format: the voice lanes of an instrument
// before the module reach a voice effect after it. The held peaks work on the magnitudes
// themselves; the frame has no place for a separate spectrum block, so the
// module keeps its block (the magnitudes in entries 512 .. 767) to itself.
//
// The sustain knob is one value shared by every sustainer (0.1 at start);
// turning it sets this module's T = 100000 * knob ms.
//
// Threads: Process on the audio thread (no allocation); the panel on the GL
// thread. The knob and T are atomics; the displays are written by the audio
// thread and read by the panel (a plot may mix two blocks).

#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>

class HarmonicSustainer : public HarmonicProcessor
{
public:
    static constexpr int kBins = 256;
    static constexpr int kBlockLength = 1024;
    static constexpr int kMagnitudesAt = 512; // where the magnitudes sit in the spectrum block
    static constexpr float kMaxLift = 10.0f;
    static constexpr float kKnobToMs = 100000.0f;
    // ln(10^-4) / 44.1: the per-sample decay exponent for 80 dB over one
    // millisecond of 44.1 kHz samples, divided by T.
    static constexpr double kDecayPerSampleMs = 0.208853523060692;

    explicit HarmonicSustainer(ModuleAPI* host);

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;

    // The knob shared by every sustainer.
    static float SustainKnob() { return sustainKnob.load(std::memory_order_relaxed); }
    static void SetSustainKnob(float value) { sustainKnob.store(value, std::memory_order_relaxed); }

    double GetDecayTime() const { return decayMs.load(std::memory_order_relaxed); }
    void SetDecayTime(double ms) { decayMs.store(ms, std::memory_order_relaxed); }
    // The lift g of the last Process.
    float GetLastLift() const { return lastLift; }
    float GetLevelDisplay() const { return levelDisplay; }
    const float* OutputMagnitudes() const { return outputMagnitudes; }
    const float* HeldMagnitudePeaks() const { return heldMagnitudePeaks; }
    const float* LevelCurve() const { return levelCurve; }

private:
    static inline std::atomic<float> sustainKnob { 0.1f };

    float spectrumBlock[kBlockLength] {};
    // The block's sound for the module's own analysis, in the one-channel
    // layout (count word, samples), so that the block itself is not touched.
    float analysisInput[1 + AudioBlock::kMaxSamples] {};
    float outputMagnitudes[kBins] {};
    float levelCurve[kBins] {};
    std::atomic<double> decayMs;
    float heldBlockPeaks[kBins] {};
    float heldMagnitudePeaks[kBins] {};
    float levelDisplay = 0.0f;
    float lastLift = 0.0f;
    CadenzFrame frame;
    int knobLayer;
    int backgroundLayer;
};
