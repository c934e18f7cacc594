#pragma once

// The guitar tracker with a "POLYPHONIC" switch: polyphonic recognition by
// default, single-note recognition once the user turns the switch off. The
// bend mode follows the block's pitch-bend range every block.

#include "modules/host/ModuleHostProcessor.h"
#include "modules/tracking/GuitarTrackerModule.h"

class Tonewire2Module : public GuitarTrackerModule
{
public:
    explicit Tonewire2Module(ModuleAPI* host);
    ~Tonewire2Module() override;

    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;

    // The switch's action (GL thread): records the choice and puts a new
    // recogniser of that kind in place, with the default noise gate, 0.15.
    // The frame keeps its voices; the new recogniser takes them over from
    // the next block. A later Prepare tracks polyphonically again whatever
    // the switch shows.
    void SetPolyphonic(bool on);
    void TogglePolyphonic() { SetPolyphonic(!IsPolyphonic()); }
    bool IsPolyphonic() const { return polyphonic.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> polyphonic { true };
};

// The slot processor of "Tonewire 2".
class Tonewire2Processor : public ModuleHostProcessor
{
public:
    static constexpr const char* kName = "Tonewire 2";

    Tonewire2Processor(ModuleAPI* mother, int id);
    ~Tonewire2Processor() override;

    // Every index sets the noise gate of the current recogniser to the value
    // (nothing without a recogniser).
    void SetParameter(int index, double value) override;

    Tonewire2Module& GetTracker() { return *static_cast<Tonewire2Module*>(module); }
};
