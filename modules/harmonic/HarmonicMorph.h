#pragma once

// "Harmonic Morph": a control module. The user places a point on a
// triangular pad; the first point of the current stroke, each coordinate
// limited to 0..1, becomes the block's two morph values, which the harmonic
// samplers use to blend between the layers of their models (0 and 0 until
// the first stroke). It renders nothing and passes the frame on.
//
// Two choice lists offer the sound sets ("*.tapotron*") below "Samplebanks"
// in the user data folder, found when the module is built. Choosing one
// reads that file into a set held by the module and shows its name on the
// panel ("-" while none is loaded); a file that cannot be read leaves the
// slot's set as it was. Nothing uses the sets' levels yet.
//
// Threads: FillFrameSettings on the audio thread, which reads only the
// stroke's first point (atomics); the panel and the choice lists on the GL
// thread, which is also where a chosen set is read (tens of megabytes) and
// where the sets are replaced; the audio thread never touches the sets.

#include "modules/harmonic/HarmonicPanelControls.h"
#include "modules/harmonic/HarmonicProcessor.h"
#include "modules/harmonic/TapotronData.h"

#include <juce_core/juce_core.h>

#include <atomic>

class HarmonicMorph : public HarmonicProcessor
{
public:
    static constexpr std::uint32_t kPanelColour = 0xFF8C5999u;

    // A choice list of the sound sets for one of the two slots.
    class Selector : public CadenzModule::SlotMachineInstance
    {
    public:
        // Lists the sound sets of the owner's user data folder (none when the
        // host names no folder).
        Selector(HarmonicMorph& owner, int which);

        int GetNumItems() override { return files.size(); }
        // The set's name (its file name without the extension); the empty
        // text outside the list.
        const char* GetItemName(int index) override;
        // Reads file `index` into the owner's set; nothing changes for an
        // index outside the list or a file that cannot be read.
        void SelectItem(int index) override;

        // The item last loaded, -1 before any.
        int GetChosen() const { return chosen; }

    private:
        HarmonicMorph& owner;
        const int which;
        juce::Array<juce::File> files;
        juce::StringArray names;
        int chosen = -1;
    };

    explicit HarmonicMorph(ModuleAPI* host);
    ~HarmonicMorph() override;

    void FillFrameSettings(FrameSettings& settings) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override { (void)block; return in; }

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Controls 0 and 1 redraw a knob on their triple.
    void ControlChanged(int control, int layerId, float current, float previous) override;
    std::uint32_t GetPanelColour() override { return kPanelColour; }
    int GetPanelWidth() override { return 3; }

    Selector& GetSelector(int which) { return *selectors[which]; }
    const TapotronData* GetSet(int which) const { return sets[which].get(); }
    // What the panel shows for set `which`.
    juce::String SetName(int which) const;
    const harmonicpanel::Stroke& Pad() const { return stroke; }

private:
    harmonicpanel::Stroke stroke;
    // The stroke's first point, as FillFrameSettings reads it.
    std::atomic<float> firstX { 0.0f };
    std::atomic<float> firstY { 0.0f };
    TapotronDataPtr sets[2];
    std::unique_ptr<Selector> selectors[2];
    int nameLayers[2];
};
