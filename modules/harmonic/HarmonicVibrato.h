#pragma once

// "Harmonic Vibrato": resynthesises the played notes with a pitch vibrato.
// It copies the frame (analysing the block itself when the frame carries no
// spectrum), sets the copy's vibrato controls from its two knobs and renders
// the copy into the block (two channels). The vibrato runs at 8 * speed^2 Hz
// (speed 0.5: 2 Hz, 1: 8 Hz) with a swing of +-depth octaves; its phase
// starts at -pi (factor 1) in the first block and runs on from block to
// block, so slow rates complete their cycles over many short blocks.
//
// Knobs: "Depth" (a knob whose range shows the depth; its value is one
// value shared by every vibrato, 0.5 at start; turning it sets depth =
// 0.5 * max(1 - low, high)) and "Speed" (a stepped knob, 0.2 at start).
// A new module has depth 0: it renders the plain resynthesis.
//
// Threads: Process on the audio thread (no allocation); the panel on the GL
// thread. Depth, speed and the knob are atomics.

#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>
#include <numbers>

class HarmonicVibrato : public HarmonicProcessor
{
public:
    static constexpr float kStartPhase = -std::numbers::pi_v<float>;

    explicit HarmonicVibrato(ModuleAPI* host);

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    PanelPosition GetControlPosition(int index) override;

    float GetSpeed() const { return speed.load(std::memory_order_relaxed); }
    void SetSpeed(float value) { speed.store(value, std::memory_order_relaxed); }
    float GetDepth() const { return depth.load(std::memory_order_relaxed); }
    void SetDepth(float octaves) { depth.store(octaves, std::memory_order_relaxed); }
    static float DepthKnob() { return depthKnob.load(std::memory_order_relaxed); }
    static void SetDepthKnob(float value) { depthKnob.store(value, std::memory_order_relaxed); }
    // The vibrato phase the next block starts at.
    float GetPhase() const { return phase; }

private:
    static inline std::atomic<float> depthKnob { 0.5f };

    std::atomic<float> speed { 0.2f };
    std::atomic<float> depth { 0.0f };
    std::atomic<float> knobDisplay { 0.0f };
    float phase = kStartPhase;
    CadenzFrame frame;
    int depthLabelLayer;
    int speedLabelLayer;
    int depthKnobLayer;
    int speedKnobLayer;
};
