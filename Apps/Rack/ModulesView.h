#pragma once

// The modules view: the editors of the modules in player slots 1 to 27 side
// by side in one horizontal row, each as wide as its module's panel, which
// the user scrolls sideways. In compact mode it fills the compact view's 3:2
// stage; otherwise the rack places it below its window and moves it with its
// own scrolling. Every frame it makes sure the player has a modulator for
// the modulation source of the parameter under edit and takes that
// modulator's colour as the toolkit's current colour; a click on an empty
// part of the row ends the modulation edit.
//
// The modulator selector: one cell per modulation source, each with a plot
// of that modulator's curve. A click on a cell assigns the source to the
// parameter under edit; dragging inside the current source's cell sets its
// rate (sideways) and shape (up and down).
//
// An editor is rebuilt when its slot's processor changes, so the user never
// edits a processor that has gone. GL thread only.

#include "Apps/ViewContext.h"

#include <map>
#include <memory>

// The horizontal counterpart of UpdateListScroll: a drag is horizontal when
// |dragX| > |dragY|, and the velocity, the steps and the wheel use x.
double UpdateKineticScrollHorizontal(ListScrollState& state, MouseState& mouse, const Sprite& area);

class ModulesView : public View
{
public:
    static constexpr int kFirstSlot = 1;
    static constexpr int kLastSlot = 27;
    static constexpr float kUnitWidth = 0.28333336f;
    static constexpr float kPixelsPerUnit = 0.89285713f; // times the row's height

    ModulesView(ViewShell* shell, ViewController* controller, bool compact);
    ~ModulesView() override;

    bool CapturesMouse() override { return false; }
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    // The row rectangle for an area.
    Sprite RowRect(const Sprite& area) const;
    // The modulation colour of modulator q (0xAARRGGBB as the theme holds it).
    std::uint32_t ModulatorColour(int q) const;

    ListScrollState scroll;
    // Each slot's width in row units in the last frame (0: no processor).
    static float moduleWidths[28];

    View* Editor(int slot) const;
    // The area each editor was given in the last frame.
    std::map<int, Sprite> editorAreas;

private:
    ViewShell* shell;
    ViewController* controller;
    bool compact;
    std::map<int, std::unique_ptr<View>> editors;
};

class ModulatorSelectorView : public View
{
public:
    static constexpr int kEntries = 32;
    static constexpr int kCells = 16;
    static constexpr int kFirstCcEntry = 13;
    static constexpr int kMidiCcSource = 110;
    static constexpr float kMaxRate = 1.4860772f;

    ModulatorSelectorView(ViewShell* shell, ViewController* controller);

    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    int selectedSource = -1;
    struct Entry
    {
        std::string name;
        std::uint32_t colour;
    };
    Entry entries[kEntries];
    Texture* entryTextures[kEntries] {};
    Texture* label = nullptr;

private:
    ViewShell* shell;
    ViewController* controller;
    float curve[kCells][64] {};
};

// Paints a modulator label; does nothing while the texture already shows
// the text.
void PaintModulatorLabel(Texture& texture, const char* text);
