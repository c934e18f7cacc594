#pragma once

// "RAW Trombone": a RAW instrument whose model joins two built-in streams,
// the second loaded over the first (pitches 28 to 68 from the second, 69 to
// 72 from the first). Its factory's kind is -12 (an octave down, in the way
// of the Grav Amp's drop) while control 5 is above 0.5; no knob sets it.

#include "modules/harmonic/RawModule.h"

class RawTrombone : public RawModule
{
public:
    static constexpr int kFirstStream = 15;
    static constexpr int kSecondStream = 5;
    static constexpr int kDropControl = 5;

    explicit RawTrombone(ModuleAPI* host);

    void FillFrameSettings(FrameSettings& settings) override;
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    PanelPosition GetControlPosition(int index) override;
};
