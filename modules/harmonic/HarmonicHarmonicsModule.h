#pragma once

// "Harmonics": reshapes the partial list the frame carries, harmonic by
// harmonic. For every sounding voice (age above 2) it marks which of the
// voice's first eight harmonics each position of the 256-position display
// axis belongs to (the harmonic's own position and two on either side;
// where harmonics meet, the lower harmonic number wins). Every partial is
// then scaled by the gain of the harmonic whose region it falls in (1 for an
// unmarked position), and the module returns a copy of the frame whose
// partial amplitudes are the reshaped ones, for a resynthesiser further
// down the chain. It makes no audio.
//
// The gains are the panel's eight controls, 1 at start, so that inserting
// the module leaves the sound as it was until a control is moved.
//
// A partial whose frequency falls off the axis (negative, or too high) is
// skipped: its amplitude entry keeps the previous block's value.
//
// Threads: Process on the audio thread (no allocation); the panel on the GL
// thread, which writes the gains (atomics) and reads the meters.

#include "engine/CadenzModule.h"

#include <atomic>

class HarmonicHarmonicsModule : public CadenzModule
{
public:
    static constexpr int kHarmonics = 8;
    static constexpr int kPartials = 256;
    static constexpr int kAxis = 256;
    static constexpr std::uint32_t kPanelColour = 0xff8f4050u;

    explicit HarmonicHarmonicsModule(ModuleAPI* host);

    void Prepare(int flag, int sampleRate) override;
    // Returns the module's own frame; the block is not touched.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    std::uint32_t GetPanelColour() override { return kPanelColour; }
    int GetPanelWidth() override { return 4; }

    // Harmonic h (1 to 8).
    float GetGain(int h) const { return gains[h].load(std::memory_order_relaxed); }
    void SetGain(int h, float gain) { gains[h].store(gain, std::memory_order_relaxed); }
    // Harmonic h (1 to 8); 0: the partials outside every marked region.
    float GetMeter(int h) const { return meters[h]; }
    const float* Amplitudes() const { return amplitudes; }
    // The toggle's state, shared by every instance; nothing reads it.
    static bool ToggleState() { return toggleState.load(std::memory_order_relaxed) > 0.5f; }

private:
    void MarkHarmonics(const CadenzFrame& in, int (&marks)[kAxis]);

    static inline std::atomic<float> toggleState { 0.0f };

    CadenzFrame frame;
    int sampleRate = 0;
    float meters[kHarmonics + 1] {};
    std::atomic<float> gains[kHarmonics + 1];
    float previousAmplitudes[kPartials] {};
    float amplitudes[kPartials] {};
    int controlLayers[kHarmonics];
    int toggleLayer;
    int ampLayer;
    int tuneLayer;
    int filterLayer;
    int backgroundLayer;
};
