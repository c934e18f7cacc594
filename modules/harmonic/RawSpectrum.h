#pragma once

// "RAW Spectrum": a display module that loads the built-in electric-piano
// model and draws note 40 (E2) of it as a waterfall of spectra, one line per
// fourth model row. It publishes nothing and renders nothing.
//
// Threads: Prepare (preparation or loader thread) loads the model and
// builds the table; Process (audio thread) updates the meter displays; the
// panel (GL thread) reads the table, which only Prepare writes.

#include "modules/harmonic/HarmonicProcessor.h"
#include "modules/harmonic/TapotronData.h"

#include <atomic>

class RawSpectrum : public HarmonicProcessor
{
public:
    static constexpr int kStream = 18;
    static constexpr int kPitch = 40;
    static constexpr int kTableRows = 128;
    static constexpr int kPlotted = 64;

    explicit RawSpectrum(ModuleAPI* host);
    ~RawSpectrum() override;

    // Stores the rate, loads the model, builds the table: entry h - 1 of row
    // k is the loud-layer cell of pitch 40, model row 4k, harmonic h, times
    // 0.005 (0 the loudest, 1.0 the silence threshold, 1.275 empty).
    void Prepare(int flag, int sampleRate) override;
    void FillFrameSettings(FrameSettings& /*settings*/) override {}
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // The waterfall: 64 plots of harmonics 1 to 63, each further right,
    // higher and flatter; nothing before the first Prepare.
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 8; }
    PanelPosition GetControlPosition(int index) override;

    const TapotronDataPtr& GetModel() const { return model; }
    float TableEntry(int row, int index) const { return table[row][index]; }

private:
    TapotronDataPtr model;
    std::atomic<float> meterDisplays[4] {};
    float table[kTableRows][128] {};
    float plots[kPlotted][kPlotted] {}; // what the plot sprites read
};
