#pragma once

// The violin edition's tracker ("Bowwire"): it holds the tracking slot's
// place and tracks nothing. Its Process returns no frame, so the slot
// passes its input on, and its panel says "Not here yet...".
//
// Threads: Prepare off the audio thread, Process on it (it touches
// nothing), the panel on the GL thread.

#include "engine/CadenzModule.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/host/ModuleHostProcessor.h"

#include <atomic>
#include <cstdint>

class ViolinTrackerModule : public CadenzModule
{
public:
    static constexpr int kInitialSampleRate = 44100;
    static constexpr const char* kPanelText = "\nNot here yet...";

    explicit ViolinTrackerModule(ModuleAPI* host);
    ~ViolinTrackerModule() override;

    // Stores the rate; nothing else.
    void Prepare(int instrumentCode, int sampleRate) override;
    // Always null: no voices at any rate.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // The text once into the panel texture's brightness list (a repaint does
    // not add it again), and the two fill layers.
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    int GetPanelWidth() override { return 4; }

    int GetSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }

private:
    std::atomic<int> sampleRate { 0 };
    CadenzFrame frame; // kept for the slot's sake; never returned
    const std::int32_t fillLayerA;
    const std::int32_t fillLayerB;
};

// The slot processor of "Bowwire".
class Bowwire1Processor : public ModuleHostProcessor
{
public:
    static constexpr const char* kName = "Bowwire";

    Bowwire1Processor(ModuleAPI* mother, int id);
    ~Bowwire1Processor() override;

    ViolinTrackerModule& GetTracker() { return *static_cast<ViolinTrackerModule*>(module); }
};
