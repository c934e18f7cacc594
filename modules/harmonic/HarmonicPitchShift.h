#pragma once

// "Harmonic Pitch Shift": a control module with one stepped knob. Every
// block it writes the pitch factor 2^(2 knob - 1) (one octave down at 0,
// none at 0.5, one octave up at 1) into the block's settings for the
// instruments that play the frame; it renders nothing and passes the frame
// on.
//
// Threads: FillFrameSettings on the audio thread; the panel on the GL
// thread, which writes the knob and the factor (atomics).

#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>

class HarmonicPitchShift : public HarmonicProcessor
{
public:
    explicit HarmonicPitchShift(ModuleAPI* host);

    void FillFrameSettings(FrameSettings& settings) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override { (void)block; return in; }

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;

    float GetKnob() const { return knob.load(std::memory_order_relaxed); }
    // Sets the knob and the factor it gives.
    void SetKnob(float value);
    float GetFactor() const { return factor.load(std::memory_order_relaxed); }

    static float FactorForKnob(float value);

private:
    std::atomic<float> knob { 0.5f };
    std::atomic<float> factor { 1.0f };
    int layers[3];
};
