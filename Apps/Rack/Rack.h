#pragma once

// The rack: the top view of the full editions. A board four window heights
// tall, cut into sixteen rows of a quarter window height, scrolled vertically
// by whole rows (position 0: the top of the board, -3: fully down).
//
//   main row (row 3):  header (columns 0-2), the tracking and
//                      MIDI-machine slot buttons (column 3), the three chain
//                      units (columns 4-6) and the master unit (column 7);
//   lower row (row 6): the live-track unit (the live-display slot's editor),
//                      or the modulator selector while a parameter is under
//                      edit, over the on-screen keyboard.
//
// The statistics box sits in the window's top-left corner, unscrolled: a
// "Baking" light, or the frame rates and block size while the pointer is
// over it; a click there opens the CPU usage overlay. Scrolled down with the
// system idle, the rack opens the modules view as an overlay.
//
// A chain unit stacks its chain's four slot buttons, plots the output's trace
// and shows the output stage's knob for the unit; a drag on the knob moves it
// by 1/60 per pixel (right or up raises it). Knob textures are repainted only
// when the shown value changes.
//
// Help and MIDI-learn modes follow the shell's two flags: while either is
// set, hovering a texture that has a help text makes the next incoming
// control change the controller's assignment for player modulator 12; while
// MIDI learn is on, a click on the header ends it.
//
// GL thread only.

#include "Apps/Rack/SlotButtons.h"
#include "Apps/ViewContext.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Rack : public View
{
public:
    static constexpr int kLiveDisplaySlot = 29;
    static constexpr int kTraceValues = 64;
    static constexpr int kUnits = 5;
    static constexpr float kTraceLineSize = 0.01f; // as the modulator curves

    Rack(ViewShell* shell, ViewController* controller);
    ~Rack() override;

    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;
    // In help mode the texture's help text; otherwise null.
    const char* GetHoverText(Texture* texture) override;
    void MouseOver(Sprite hovered, Texture* texture, View* spriteOwner) override;

    // The player modulator that MIDI learn assigns through a hovered texture.
    static constexpr int kLearnModulator = 12;

    // The title for the tracker in slot 1 (its display name).
    static const char* TitleFor(const std::string& trackerName);
    // "60/1200FPS 128": frame rate, maximum rounded to hundreds, block size.
    static std::string StatisticsText(double frameRate, double maxFrameRate, int blockSamples);

    // One chain of the rack route: slots s to s + 3, unit u (1 to 4).
    void ChainRackUnit(const Sprite& area, MouseState& mouse, int s, int u);
    // The live-display slot's editor; loads the live-track display into an
    // empty slot once per process.
    void LiveTrackRackUnit(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake);

    // The header over the main row's left three eighths (title panel,
    // product unit, patch bar), the background panel over the rest and two
    // lights.
    void HeaderRackUnit(const Sprite& cell, MouseState& mouse);
    // The settings corner: "Audio Device", "MIDI Input" and "Plugins".
    void ProductRackUnit(const Sprite& placement, MouseState& mouse, Texture* panel);
    // The MIDI input chooser's items: "No MIDI Controller", then every device
    // whose name does not contain "Tonewire".
    static std::vector<std::pair<std::string, double>> MidiInputItems(const std::vector<std::string>& devices);
    static std::string DevelopmentNotice();

    // The rectangle of a board row (0 to 15) at the current scroll position.
    Sprite RowRect(int row) const;

    const std::string& Title() const { return title; }
    SlotButtons& Buttons() { return buttons; }
    Texture* KnobTexture(int u) const { return u >= 0 && u < kUnits ? knobs[u] : nullptr; }
    // The knob square of a unit area.
    static Sprite KnobSquare(const Sprite& area);
    View* Keyboard() const { return keyboard.get(); }
    View* LiveEditor() const { return liveEditor.get(); }
    View* ModulatorSelector() const { return modulatorSelector.get(); }
    Texture* StatisticsTexture() const { return statistics; }
    Texture* BakingTexture() const { return bakingLight; }
    Texture* TitleTexture() const { return titlePanel; }
    Texture* PatchButton() const { return patchButton; }
    Texture* Decoration() const { return decoration; }
    Texture* HeaderButton(int i) const { return headerButtons[i]; }
    Texture* ProductButton(int i) const { return productButtons[i]; }
    // "Midi Learn" (mode off) and "Midi LEARN" (mode on).
    Texture* MidiLearnTexture(bool on) const { return midiLearnTextures[on ? 1 : 0]; }

    // The live-track load is posted once per process; tests start afresh.
    static void ForgetLiveTrackLoad();

private:
    struct KnobCache
    {
        float value = -1.0f, rangeFrom = 0.5f, rangeTo = 0.5f;
    };

    void StatisticsBox(MouseState& mouse);

    ViewShell* shell;
    ViewController* controller;
    SlotButtons buttons;
    float columnMargin = 0.001f;
    std::unique_ptr<View> keyboard;
    std::unique_ptr<View> liveEditor;
    std::unique_ptr<View> modulatorSelector;
    Texture* knobs[kUnits] {};
    KnobCache knobCache[10];
    std::string title = "Velmora";
    Texture* backdrop = nullptr;
    Texture* statistics = nullptr;
    Texture* bakingLight = nullptr;
    Texture* titlePanel = nullptr;
    Texture* decoration = nullptr;
    Texture* patchButton = nullptr;
    Texture* productPanel = nullptr;
    Texture* headerButtons[3] {}; // "New", "Save", "Edit"
    Texture* productButtons[3] {}; // "MIDI Input", "Audio Device", "Plugins"
    Texture* midiLearnTextures[2] {};
};
