#pragma once

// "Harmonic Freeze": a click on the panel captures the current spectrum and
// the module keeps resynthesising it until the next click. While frozen,
// every bin keeps its captured magnitude exactly and its phase advances per
// block by the advance captured between the last two live blocks, plus a
// random jitter of at most 1 % of the bin's expected advance. While live it
// renders the spectrum as it comes. A frame without a spectrum gets the
// module's own analysis of the block.
//
// It renders into the block (two channels) and returns a frame of its own
// that carries the rendered spectrum.
//
// Threads: Process on the audio thread (no allocation); the panel on the GL
// thread. A click sets the toggle request, which the next Process applies
// (two clicks before one block flip once); the display copy is written by
// the audio thread and plotted by the panel.

#include "modules/harmonic/HarmonicProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class HarmonicFreeze : public HarmonicProcessor
{
public:
    static constexpr int kBins = 256;
    static constexpr float kJitter = 0.01f; // of the expected advance

    // The jitter generator takes its seed from the system's seed source.
    explicit HarmonicFreeze(ModuleAPI* host);

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;

    void RequestToggle() { toggleRequest.store(1, std::memory_order_relaxed); }
    bool IsFrozen() const { return frozen.load(std::memory_order_relaxed) != 0; }

    const float* OutputMagnitudes() const { return outputMagnitudes; }
    const float* OutputPhases() const { return outputPhases; }
    const float* MagnitudeDisplay() const { return magnitudeDisplay; }

private:
    std::atomic<std::uint8_t> toggleRequest { 0 };
    std::atomic<std::uint8_t> frozen { 0 };
    float latestPhases[kBins] {};
    float previousPhases[kBins] {};
    float frozenMagnitudes[kBins] {};
    float outputMagnitudes[kBins] {};
    float outputPhases[kBins] {};
    double outputFrequencies[kBins] {};
    float magnitudeDisplay[kBins] {};
    float aux[kBins] {}; // published as the fourth per-bin array; always zero
    CadenzFrame frame;
    juce::Random jitter;
};
