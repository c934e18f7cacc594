#pragma once

// "RAW Range": a RAW module without a model that publishes a note range
// (low and high note) for the instruments, chosen in two note lists, "From"
// and "To", from B0 (23) to C7 (96). It still takes one factory field (a
// factory without model, whose samplers make no spectrum).
//
// The lists write the notes as plain note numbers into control values 0
// ("From") and 3 ("To") from the GL thread; FillFrameSettings reads them on
// the audio thread (atomic floats).

#include "modules/harmonic/RawModule.h"

class RawRange : public RawModule
{
public:
    static constexpr int kFirstNote = 23;
    static constexpr int kItems = 74; // notes 23 to 96

    class Selector : public SlotMachineInstance
    {
    public:
        Selector(RawRange& owner, int parameter) : owner(owner), parameter(parameter) {}
        int GetNumItems() override { return kItems; }
        // "C#1 / 25"; "-" outside the list.
        const char* GetItemName(int index) override;
        // Sets the list's note, index + 23.
        void SelectItem(int index) override;

    private:
        RawRange& owner;
        const int parameter; // 0 "From", 1 "To"
    };

    explicit RawRange(ModuleAPI* host);

    // The empty factory, then the note range (both truncated to whole notes).
    void FillFrameSettings(FrameSettings& settings) override;
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // 0 and 1: the list of that parameter at its note.
    void ControlChanged(int control, int layerId, float current, float previous) override;

    Selector& FromList() { return fromList; }
    Selector& ToList() { return toList; }
    // The item a list shows: its note rounded, minus 23.
    int ShownItem(int parameter) const;

private:
    Selector fromList { *this, 0 };
    Selector toList { *this, 1 };
};
