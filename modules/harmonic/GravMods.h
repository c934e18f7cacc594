#pragma once

// "Grav Mods": a control module for the instruments that play harmonic
// spectra (the "Grav Amp" family). It makes no audio and leaves the frame
// alone; every block it writes into the block's settings
//   - eight harmonic gains (2 v)^2 from its faders "H1" .. "H8" (0.5 gives
//     1, 1 gives 4, 0 gives 0),
//   - five parameter records: "Amount", "Tone", "Blow" and "Spread" as
//     their modulation assignment and (value, low, high), "Pluck" as
//     (value, low, high),
//   - two 128-entry shape tables that the user draws on the panel: zero
//     until the first point is drawn, then shape A = 1 and shape B = one
//     minus the drawn curve.
// It reads back, per block, the modulation values the instruments' voices
// reached, to show them on its knobs.
//
// Controls (triples of the control table): 0 "Amount", 1 "Tone", 2
// "Spread", 3 "Blow", 4 "Pluck", 5 .. 12 "H1" .. "H8"; modulation records
// 0 to 3 belong to the first four.
//
// Threads: FillFrameSettings and Process on the audio thread (no
// allocation); the panel on the GL thread. The shape tables are atomic
// floats the panel writes while it rebuilds them, so a block may take
// tables in the middle of a rebuild; the display values are written by the
// audio thread and read by the panel's knobs.

#include "modules/harmonic/HarmonicPanelControls.h"
#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>

class GravMods : public HarmonicProcessor
{
public:
    static constexpr int kAmount = 0;
    static constexpr int kTone = 1;
    static constexpr int kSpread = 2;
    static constexpr int kBlow = 3;
    static constexpr int kPluck = 4;
    static constexpr int kFirstHarmonic = 5; // "H1"; "H8" is 12
    static constexpr int kHarmonics = 8;
    static constexpr int kShapeLength = 128;

    // The display values, in the order of the exchange records' modulation
    // values: "Amount", "Tone", "Blow", "Spread".
    enum Display
    {
        kShowAmount,
        kShowTone,
        kShowBlow,
        kShowSpread,
        kDisplayCount
    };

    explicit GravMods(ModuleAPI* host);

    void FillFrameSettings(FrameSettings& settings) override;
    // The largest modulation value of each parameter over the frame's eight
    // exchange records (at least 0) becomes its display value. Returns `in`;
    // the block is not touched.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Knobs (0 to 4) redraw their knob, faders (5 to 12) their fader.
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 5; }
    PanelPosition GetControlPosition(int index) override;

    float DisplayValue(int which) const { return displays[which].load(std::memory_order_relaxed); }
    float ShapeA(int i) const { return shapeA[i].load(std::memory_order_relaxed); }
    float ShapeB(int i) const { return shapeB[i].load(std::memory_order_relaxed); }
    const float* Curve() const { return curve; }
    const float* SpreadPreview() const { return spreadPreview; }
    const harmonicpanel::Stroke& Drawing() const { return stroke; }

private:
    // Places the stroke's points on the 128 entries and interpolates between
    // them (from 1 before the first entry to 1 after the last), then sets
    // shape A to 1 and shape B to one minus the curve.
    void RebuildCurve();
    void UpdateSpreadPreview();

    std::atomic<float> displays[kDisplayCount] {};
    harmonicpanel::Stroke stroke;
    std::atomic<float> shapeA[kShapeLength] {};
    std::atomic<float> shapeB[kShapeLength] {};
    float curve[kShapeLength];
    float secondCurve[kShapeLength]; // shown only
    float spreadPreview[kShapeLength] {};
};
