#pragma once

// The player-slot processor that lets any CadenzModule sit in a slot. It owns
// exactly one module, gives it host services of its own (the embedded
// SecretModuleAPI) and answers the slot operations from the module or from
// the script entry table.
//
// Every built-in module reaches a slot through a small wrapper class derived
// from this one, which fixes the names and creates the module:
//
//     class LimiterProcessor : public ModuleHostProcessor
//     {
//     public:
//         LimiterProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Limiter", id)
//         {
//             SetModule(std::make_unique<LimiterModule>(&GetHostAPI()));
//         }
//     };
//
// Threads (see VSTHostProcessor.h): FillFrameSettings and Process on the
// audio thread, each one null test and one virtual call, no allocation;
// Prepare on the preparation or loader thread (a module may allocate
// there); the panel operations and the change detection on the GL thread;
// GetState and SetState on the loader or message thread. Keeping a module's
// state consistent between those threads is the module's own matter.
//
// Saved state: GetState appends to the given block exactly the bytes the
// module's SaveState writes, and SetState hands the given bytes to the
// module's LoadState, so that a module that saves its settings keeps them in
// a patch. A module that saves nothing keeps its control triples instead:
// "TWC1", then 100 x 3 little-endian floats; SetState takes such a block
// back into the controls (values clamped to 0..1, non-numbers skipped), and
// the panel's change detection reports the changes to the module.
//
// A processor whose module is missing (a script whose Construct answered
// null) stays harmless: it processes nothing, prepares nothing of a module,
// and its panel operations fall back to the defaults below.

#include "modules/host/ScriptedEffect.h"

#include <memory>

class ModuleHostProcessor : public ScriptedEffect
{
public:
    ModuleHostProcessor(ModuleAPI* mother, const juce::String& name, const juce::String& displayName, int id);
    ModuleHostProcessor(ModuleAPI* mother, const juce::String& name, int id);
    // Destroys the module (through the table's Destroy entry when there is
    // one), then the rest; the module goes before the library that may hold
    // its code and before the host services it points to.
    ~ModuleHostProcessor() override;

    // ----- State -----
    void GetState(juce::MemoryBlock& state) override;
    void SetState(const void* data, int size) override;

    // ----- Preparation (never during a block) -----
    // Sets the prepared flag, prepares the module with the instrument code
    // and the rate, then calls the table's Prepare (band count 8, fade-in 10
    // and release 100 ms in temporaries, the script settings as host record).
    void Prepare(int sampleRate, int blockSize) override;

    // ----- Audio thread -----
    void FillFrameSettings(FrameSettings& settings) override;
    // Null for a null frame (the module is not called); otherwise the
    // module's result.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    bool IsInstrument() override;
    bool IsInstrumentProcessor() override { return IsInstrument(); }

    // ----- Panel, GL thread -----
    // Marks every control's cached value as never drawn (first value -1),
    // then lets the module paint its static panel.
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // The module's live controls, then the change detection: each of the
    // first 20 controls whose value triple differs from the one last drawn is
    // redrawn into its own freshly cleared layer (ControlChanged), and the
    // triple is remembered.
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // The module's colour when its red byte is not 0, else the colour of the
    // player slot's group. Always true.
    bool GetPanelColour(int playerSlot, float& r, float& g, float& b) override;
    float GetPanelFactor() override;
    // The module's width; without a module the table's, else 6.
    int GetPanelWidth(int n) override;
    bool IsNarrow() override;
    PanelPosition GetControlPosition(int index) override;

    bool SetModulation(int index, const ModulationAssignment& assignment) override;
    ModulationAssignment GetModulation(int index) override;

    int GetModuleKind() override;

protected:
    // Hands the module to the processor; a wrapper's constructor calls it
    // once, right after creating the module with &GetHostAPI().
    void SetModule(std::unique_ptr<CadenzModule> created);
};
