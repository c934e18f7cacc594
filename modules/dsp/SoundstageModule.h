#pragma once

// The soundstage: a panel that draws a stage and one coloured point for each
// occupied slot among the instrument slot, slots 12 to 16 and the stomp
// effect slot; the user drags the points around. It processes no audio and
// no frame, and the positions influence nothing else: they live only on the
// panel and are scattered anew, at random, whenever the static panel is
// painted.
//
// Threads: the panel operations on the GL thread, which alone touches the
// positions; Prepare on the preparing thread; Process (which does nothing)
// on the audio thread.

#include "engine/CadenzModule.h"
#include "modules/host/ModuleHostProcessor.h"

#include <cstdint>

class CadenzEngine;

class SoundstageModule : public CadenzModule
{
public:
    static constexpr int kPositionCount = 50;

    // The engine (not owned, may be null) shows which slots are occupied.
    SoundstageModule(ModuleAPI* host, CadenzEngine* engine);

    void Prepare(int flag, int sampleRate) override;
    // No frame: the slot passes its input on.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 4; }

    // The colour of a slot's point (0xAARRGGBB), 0 for a slot without one.
    static std::uint32_t PointColour(int slot);

    // A point's position in fractions of the stage area (GL thread).
    float GetX(int slot) const { return positions[slot][0]; }
    float GetY(int slot) const { return positions[slot][1]; }
    int GetSampleRate() const { return sampleRate; }

private:
    bool SlotHoldsProcessor(int slot) const;

    CadenzEngine* const engine;
    float positions[kPositionCount][2] {};
    int sampleRate = 0;
};

// The slot processor of "Soundstage".
class SoundstageProcessor : public ModuleHostProcessor
{
public:
    SoundstageProcessor(ModuleAPI* mother, int slot, CadenzEngine* engine);
};
