#pragma once

// "Harmonic Noise": a control module with one stepped knob. Every block it
// writes the knob's value (0.5 until it is turned; 0, 0.05, .. 1 through the
// knob) into the block's noise amount for the instruments that read it; it
// renders nothing and passes the frame on.
//
// Threads: FillFrameSettings on the audio thread; the panel on the GL
// thread, which writes the amount (an atomic).

#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>

class HarmonicNoise : public HarmonicProcessor
{
public:
    explicit HarmonicNoise(ModuleAPI* host);

    void FillFrameSettings(FrameSettings& settings) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override { (void)block; return in; }

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;

    float GetAmount() const { return amount.load(std::memory_order_relaxed); }
    void SetAmount(float value) { amount.store(value, std::memory_order_relaxed); }

private:
    std::atomic<float> amount { 0.5f };
    int layers[3];
};
