#pragma once

// "Grav EQ": a per-harmonic equaliser for the played notes. Its eight
// vertical faders (harmonics 1 to 8, controls 0 to 7 of the control table,
// each 0.5 at start) give the block's eight harmonic gains (2 v)^2 before
// each block: 0.5 is unity, 1 is 4 (about +12 dB), 0 silences the harmonic.
// The modules further down the chain that render harmonic spectra apply
// them; a later slot that writes the gains replaces these. The frame and
// the audio pass through unchanged.
//
// Threads: FillFrameSettings on the audio thread, which reads the fader
// values (atomic floats of the control table) once per block; the panel on
// the GL thread, which writes them.

#include "engine/CadenzModule.h"
#include "modules/host/ModuleHostProcessor.h"

class GravEQModule : public CadenzModule
{
public:
    static constexpr int kFaders = 8;

    explicit GravEQModule(ModuleAPI* host);

    void Prepare(int /*flag*/, int /*sampleRate*/) override {}
    void FillFrameSettings(FrameSettings& settings) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override { (void)block; return in; }

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Redraws fader `control` into its (already emptied) layer.
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 3; }

    // (2 v)^2.
    static float GainForFader(float v) { return (2.0f * v) * (2.0f * v); }
};

// The slot processor of "Grav EQ".
class GravEQProcessor : public ModuleHostProcessor
{
public:
    GravEQProcessor(ModuleAPI* mother, int id);
};
