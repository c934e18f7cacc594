#pragma once

// "Grav Tune": retunes every bin of the incoming spectrum to a target
// frequency supplied per bin, and publishes the retuned spectrum in a frame
// copy of its own for a later harmonic processor or instrument to render.
// It renders no audio itself.
//
// The targets come as per-bin target phase advances per block, with a
// 1024-float spectrum block whose first value feeds the level display. No
// part of the system supplies these yet, and the frame has no place for
// them: until a source exists, Process passes its input frame on unchanged
// (as it does for a frame without a spectrum). Retune holds the whole
// retuning for a caller that has targets.
//
// Threads: Process on the audio thread (no allocation); the panel on the
// GL thread. The toggle request is the one value the panel writes.

#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>

class HarmonicAutoTune : public HarmonicProcessor
{
public:
    static constexpr int kBins = 256;

    explicit HarmonicAutoTune(ModuleAPI* host);

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // Retunes the spectrum of `in` (which must carry frequencies, magnitudes
    // and phases) for a block of n samples: bins with a positive target
    // advance run at the target frequency advance * 44100 / (2 pi n), the
    // others pass through. `spectrumBlock` may be null (level display 0).
    // Returns the module's own frame.
    CadenzFrame* Retune(const CadenzFrame& in, int n, const float* targetAdvances, const float* spectrumBlock);

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    int GetPanelWidth() override { return 9; }

    // A press inside the display asks for one flip of the bypass; the next
    // Process applies it. Two presses before it flip once.
    void RequestToggle() { toggleRequest.store(1); }
    bool IsBypassed() const { return bypassed.load() != 0; }

    const float* OutputMagnitudes() const { return outputMagnitudes; }
    const double* OutputFrequencies() const { return outputFrequencies; }
    const float* OutputPhases() const { return outputPhases; }
    const float* LevelDisplay() const { return levelDisplay; }
    const float* TargetDisplay() const { return targetDisplay; }

private:
    std::atomic<std::uint8_t> toggleRequest { 0 };
    std::atomic<std::uint8_t> bypassed { 0 };
    float currentPhases[kBins] {};
    float previousPhases[kBins] {};
    float inputMagnitudes[kBins] {};
    float outputMagnitudes[kBins] {};
    double outputFrequencies[kBins] {};
    float outputPhases[kBins] {};
    float levelDisplay[kBins] {};
    float targetDisplay[kBins] {};
    float aux[kBins] {}; // published as the fourth per-bin array; always zero
    CadenzFrame frame;
    int layerId;
};
