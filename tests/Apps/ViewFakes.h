/*
 * Gives the views a window owner and an engine controller made of plain fields. Tests set what the
 * views read and inspect what the views posted. FakeShell hands out a FakeOwner, which collects
 * every added view and deletes all of them when the shell is destroyed. Views a test finds in
 * owner.added therefore stay usable until then. FakeController answers slot, index, unit and
 * catalogue queries only within its array sizes and returns defaults outside them. The At, Frame
 * and SpritesOfKind helpers build input, run a frame and pick sprites.
 */
#pragma once

// A main component and a controller for the views without a window or an
// engine: the render component's view list, a slot table of processors,
// played notes, loads and modulators as plain fields, and a record of what
// the views sent and posted.

#include "Apps/ViewContext.h"
#include "tests/support/StubEffect.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace viewtests
{
// Removal is only recorded. Whatever was ever added, removed or not, is deleted with the owner.
struct FakeOwner : ViewOwner
{
    std::vector<View*> added;
    std::vector<View*> removed;
    void AddView(View* v) override { added.push_back(v); }
    void RemoveView(View* v) override { removed.push_back(v); }
    ~FakeOwner() override
    {
        for (View* v : added)
            delete v;
    }
};

struct FakeShell : ViewShell
{
    FakeOwner owner;
    View* overlay = nullptr;
    // True by default, so tests that open overlays get them unless they switch it off.
    bool onlyTop = true;
    // Every SwitchTo mode, in call order. Tests compare both the count and the values.
    std::vector<int> switches;
    ViewOwner* Owner() override { return &owner; }
    View* Overlay() override { return overlay; }
    bool OnlyTopViewLive() override { return onlyTop; }
    void SwitchTo(int mode) override { switches.push_back(mode); }
    double frameRate = 0.0, maxFrameRate = 0.0;
    bool baking = false;
    double FrameRate() override { return frameRate; }
    double MaxFrameRate() override { return maxFrameRate; }
    bool Baking() override { return baking; }
};

struct FakeController : ViewController
{
    std::vector<std::pair<int, int>> notes; // (note, velocity)
    VSTHostProcessor::Ptr slots[100];
    NoteDisplayEntry played[128] {};
    double loads[100] {};
    ModulationAssignment modulators[32] {};
    float curves[32][64] {};
    float cc[128] {};
    ModulationAssignment records[100][32] {};
    // The pair SelectParameter writes and GetSelectedParameter reads back. Tests seed it with
    // marker values to detect a re-selection.
    int selectedSlot = -1;
    int selectedIndex = 0;
    std::vector<std::string> loadsPosted;
    std::vector<int> showPosted;
    std::vector<std::string> pagesOpened;
    bool standalone = false;
    int blockSize = 256;
    bool busy = false;
    bool compactRoute = false;
    float previewRate = 0, previewShape = 0;
    int assignCalls = 0;
    std::vector<CatalogueEntry> catalogue[10];
    std::string identifiers[100];
    bool loading[100] {};
    int closeWindowsPosted = 0;
    int lastBlock = 128;
    std::string patchName;
    bool scanning = false;
    std::vector<std::string> midiDevices;
    std::vector<std::string> midiInputsPosted;
    bool rackRoute = false;
    const float* traces[5] {};
    float outputValues[5] {};
    float outputPeaks[5] {};
    std::vector<std::pair<int, float>> globalsSet;
    float ownRate[5] {}, ownAmount[5] {};
    int learnTarget = -1;

    bool SendKeyboardNote(int note, int velocity) override
    {
        notes.emplace_back(note, velocity);
        return true;
    }
    ModulationAssignment GetSlotValue(int slot, int index) override
    {
        // Outside slots 0 to 99 or indexes 0 to 31 it returns a default assignment, and
        // SetSlotValue ignores the write.
        return slot >= 0 && slot < 100 && index >= 0 && index < 32 ? records[slot][index] : ModulationAssignment {};
    }
    void SetSlotValue(int slot, int index, const ModulationAssignment& a) override
    {
        if (slot >= 0 && slot < 100 && index >= 0 && index < 32)
            records[slot][index] = a;
    }
    void SelectParameter(int slot, int index) override
    {
        selectedSlot = slot;
        selectedIndex = index;
    }
    void GetSelectedParameter(int& slot, int& index) override
    {
        slot = selectedSlot;
        index = selectedIndex;
    }
    // Masking keeps any controller number inside the 128 entries; for example, 130 maps to entry
    // 2.
    float* MidiCcValue(int controller) override { return &cc[controller & 127]; }
    void PostLoadPlugin(int slot, int kind, const char* name) override
    {
        // Records each load as slot:kind:name, for example "13:1:Delay", which is the string tests
        // compare against.
        loadsPosted.push_back(std::to_string(slot) + ":" + std::to_string(kind) + ":" + name);
    }
    void PostShowExternalWindow(int slot) override { showPosted.push_back(slot); }
    bool IsStandalone() override { return standalone; }
    int PreparedBlockSize() override { return blockSize; }
    bool Busy() override { return busy; }
    void OpenWebPage(const char* url) override { pagesOpened.emplace_back(url); }
    void SetMidiLearnTarget(int modulator) override { learnTarget = modulator; }
    std::vector<CatalogueEntry> CatalogueEntries(int list) override
    {
        return list >= 0 && list < 10 ? catalogue[list] : std::vector<CatalogueEntry> {};
    }
    std::string SlotIdentifier(int slot) override { return slot >= 0 && slot < 100 ? identifiers[slot] : ""; }
    bool SlotLoading(int slot) override { return slot >= 0 && slot < 100 && loading[slot]; }
    void PostCloseAllWindows() override { ++closeWindowsPosted; }
    int LastBlockSamples() override { return lastBlock; }
    std::string CurrentPatchName() override { return patchName; }
    bool ScanRunning() override { return scanning; }
    std::vector<std::string> MidiInputNames() override { return midiDevices; }
    void PostSetMidiInput(const std::string& name) override { midiInputsPosted.push_back(name); }
    ChoiceController* choices = nullptr;
    PatchChoices* patchChoices = nullptr;
    ChoiceController* Choices() override { return choices; }
    PatchChoices* Patches() override { return patchChoices; }
    void SetRackRoute() override { rackRoute = true; }
    const float* OutputTrace(int u) override { return u >= 0 && u < 5 ? traces[u] : nullptr; }
    float OutputValue(int u) override { return u >= 0 && u < 5 ? outputValues[u] : 0.0f; }
    float OutputPeak(int u) override { return u >= 0 && u < 5 ? outputPeaks[u] : 0.0f; }
    // Every call is recorded, even for out-of-range units. Only units 0 to 4 also update
    // outputValues, so the next OutputValue sees the new value and knob repaint logic can react to
    // it.
    void SetGlobalParameter(int u, float v) override
    {
        globalsSet.emplace_back(u, v);
        if (u >= 0 && u < 5)
            outputValues[u] = v;
    }
    // Outside units 0 to 4 both outputs are 0.
    void OwnModulation(int n, float& rate, float& amount) override
    {
        rate = n >= 0 && n < 5 ? ownRate[n] : 0.0f;
        amount = n >= 0 && n < 5 ? ownAmount[n] : 0.0f;
    }
    VSTHostProcessor::Ptr SlotProcessor(int slot) override
    {
        return slot >= 0 && slot < 100 ? slots[slot] : nullptr;
    }
    // PlayedNote, SlotLoad, Modulator and ModulatorCurve index their arrays without range checks,
    // so callers must stay inside 128 notes, 100 slots, 32 modulators and 64 points.
    NoteDisplayEntry PlayedNote(int note) override { return played[note]; }
    double SlotLoad(int slot) override { return loads[slot]; }
    void SetCompactRoute() override { compactRoute = true; }
    void SetPreview(float rate, float shape) override
    {
        previewRate = rate;
        previewShape = shape;
    }
    ModulationAssignment Modulator(int n) override { return modulators[n]; }
    float ModulatorCurve(int n, int point) override { return curves[n][point]; }
    // Counts each call, then returns the first of modulators 0 to 19 whose source matches, or -1.
    // It does not write any modulator, and entries 20 to 31 are never searched.
    int FindOrAssignModulator(const ModulationAssignment& a) override
    {
        ++assignCalls;
        for (int q = 0; q < 20; ++q)
            if (modulators[q].source == a.source)
                return q;
        return -1;
    }
};

// A processor with a name, parameters, a layout and panel properties.
struct FakeProcessor : testsupport::StubEffect
{
    juce::String name = "Fake";
    int parameters = 0;
    std::vector<int> layout;
    // When true, the layout comes from Processor2's own version. Otherwise the layout vector is
    // handed back unchanged, whatever the column count.
    bool useDefaultLayout = true;
    int units = 3;
    bool narrow = false;
    // The return value of GetPanelColour. The r, g and b fields are written out whether or not it
    // is set.
    bool colour = false;
    float r = 0, g = 0, b = 0;

    FakeProcessor() : testsupport::StubEffect("Fake", "") {}
    juce::String GetName() override { return name; }
    int GetNumParameters() override { return parameters; }
    juce::String GetParameterName(int i) override { return "P" + juce::String(i); }
    void GetParameterLayout(int columns, std::vector<int>& out) override
    {
        if (useDefaultLayout)
            Processor2::GetParameterLayout(columns, out);
        else
            out = layout;
    }
    int GetPanelWidth(int) override { return units; }
    bool IsNarrow() override { return narrow; }
    bool GetPanelColour(int, float& rr, float& gg, float& bb) override
    {
        rr = r;
        gg = g;
        bb = b;
        return colour;
    }
};

// Coordinates are truncated to int, so 799.9 becomes 799. A down button also counts as freshly
// pressed, and clicked is set independently of both.
inline MouseState At(float x, float y, bool down = false, bool clicked = false)
{
    MouseState m;
    m.x = int(x);
    m.y = int(y);
    m.down = down ? 1 : 0;
    m.pressed = down ? 1 : 0;
    m.clicked = clicked ? 1 : 0;
    return m;
}

// Runs one frame of the view. Textures the frame lists for baking are dropped, and the mouse is a
// copy, so changes the view makes to it do not reach the caller.
inline void Frame(View& view, const Sprite& area, MouseState m)
{
    std::vector<Texture*> toBake;
    view.CollectTextures(area, m, toBake);
}

// The pointers point into v.sprites and become invalid as soon as that vector is cleared or grows.
inline std::vector<const Sprite*> SpritesOfKind(const View& v, int kind)
{
    std::vector<const Sprite*> out;
    for (const Sprite& s : v.sprites)
        if (s.kind == kind)
            out.push_back(&s);
    return out;
}
} // namespace viewtests
