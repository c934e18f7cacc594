#pragma once

// What the views of the compact view see of the rest of the application.
//
// ViewShell is the main component's side: the render component that owns the
// live views (adding overlays, removing a view, asking which overlay is up),
// the user-interface size, the theme colours, the shared scroll states, the
// scroll-to slot, the display switch and the renderer's statistics. ViewController is the controller's
// and the player's side: the keyboard's notes, slot processors, played notes,
// loads, the modulation records and the commands a view posts.
//
// The main component and the controller implement these (tests put fakes in
// their place), so that the views draw into draw lists and take the mouse
// record without a window, a GL context or an engine.
//
// Threads: everything here is called on the GL (render) thread, the thread
// that updates the views; implementations read the audio thread's plain
// fields without locking, as the views do.

#include "Graphics/Toolkit/KineticScroll.h"
#include "Graphics/Toolkit/View.h"
#include "engine/PlayerNoteFrame.h"
#include "engine/VSTHostProcessor.h"
#include "engine/frame/CadenzFrame.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ViewShell
{
public:
    static constexpr int kThemeColours = 14;
    static constexpr int kTextColour = 1;
    static constexpr int kDarkColour = 2;
    static constexpr int kPanelColour = 3;
    static constexpr int kAccentColour = 11;
    static constexpr int kBackgroundColour = 12;

    virtual ~ViewShell() = default;

    // The render component: owns live views and the overlay.
    virtual ViewOwner* Owner() = 0;
    // The overlay: the second live view, or the one waiting to be added; null
    // when there is none.
    virtual View* Overlay() = 0;
    // Exactly one live view and no view waiting to be added or removed.
    virtual bool OnlyTopViewLive() = 0;
    // The editor shell's display switch: 3 rebuilds the main view, 4 opens
    // the audio device page, 5 the patch edit dialog.
    virtual void SwitchTo(int /*mode*/) {}

    // User-interface size in pixels (1000 by 700 at start).
    float width = 1000.0f;
    float height = 700.0f;
    std::array<std::uint32_t, kThemeColours> theme { 0xFF242424u, 0xCCFFFFFFu, 0xFF222222u, 0xFF868686u,
                                                     0xFF333333u, 0xFF6680B3u, 0xFF3484EEu, 0xFF635DC9u,
                                                     0xFFD36D26u, 0xFF804880u, 0xFFCA6380u, 0xFF578B2Eu,
                                                     0xFF808080u, 0x00000000u };
    ListScrollState rackScroll;
    ListScrollState selectorScroll;
    // The slot the modules view should bring to the middle; -1 (or 0) none.
    int scrollToSlot = 0;
    // Help mode (hovering a texture with a help text arms MIDI learn) and
    // MIDI-learn mode (the rack header shows "Midi LEARN"; a click on it
    // ends the mode). Both start off; the editor offers no switch for them.
    bool helpFlag = false;
    bool midiLearnFlag = false;

    // The renderer's statistics: its smoothed frame rate, its smoothed
    // maximum frame rate (the reciprocal of the render time) and whether it
    // baked textures in the previous frame. Read on the render thread, which
    // writes them.
    virtual double FrameRate() { return 0.0; }
    virtual double MaxFrameRate() { return 0.0; }
    virtual bool Baking() { return false; }
};

// One entry of a catalogue list as the selectors see it.
struct CatalogueEntry
{
    std::string format;      // the plug-in format name ("Built-in", "NHX", "VST3", ...)
    std::string identifier;  // the file-or-identifier text
    int uniqueId = 0;
    std::string displayName; // the name loads are posted with
};

class ChoiceController;
class PatchChoices;

class ViewController
{
public:
    virtual ~ViewController() = default;

    // ----- Controller -----
    // A note-on (velocity 1..127) or note-off (velocity 0) on channel 1.
    virtual bool SendKeyboardNote(int note, int velocity) = 0;
    virtual ModulationAssignment GetSlotValue(int slot, int index) = 0;
    virtual void SetSlotValue(int slot, int index, const ModulationAssignment& assignment) = 0;
    virtual void SelectParameter(int slot, int index) = 0;
    virtual void GetSelectedParameter(int& slot, int& index) = 0;
    // Address of the controller's MIDI CC value for a controller number.
    virtual float* MidiCcValue(int controller) = 0;
    // Posts a load of the catalogue entry `name` (kind) into `slot`, run on
    // its own thread.
    virtual void PostLoadPlugin(int slot, int kind, const char* name) = 0;
    // Posts the opening of an external plug-in's own editor window.
    virtual void PostShowExternalWindow(int slot) = 0;
    // The plug-in runs as a stand-alone application.
    virtual bool IsStandalone() = 0;
    // The block size the host prepared the processor for; 0 when unprepared.
    virtual int PreparedBlockSize() = 0;
    // A load or another change is in progress: a command is queued, the
    // engine's deferred-release list is not empty, or a slot 0..26 is loading.
    virtual bool Busy() = 0;
    // Opens a web page in the desktop's default browser.
    virtual void OpenWebPage(const char* url) = 0;
    // The player modulator that the next incoming control change is
    // assigned to.
    virtual void SetMidiLearnTarget(int /*modulator*/) {}

    // Catalogue lists the rack's selectors read (the controller's kinds).
    static constexpr int kInstrumentList = 0;
    static constexpr int kEffectList = 1;
    static constexpr int kMidiMachineList = 2;
    static constexpr int kHarmonicInstrumentList = 6;
    static constexpr int kTrackerList = 7;
    static constexpr int kRoutingList = 8; // mixing and routing modules
    // A copy of a catalogue list's entries, in list order, taken under the
    // list's lock.
    virtual std::vector<CatalogueEntry> CatalogueEntries(int /*list*/) { return {}; }
    // The display name of the processor in a slot; empty for an empty slot.
    virtual std::string SlotIdentifier(int /*slot*/) { return {}; }
    // A load into the slot is running.
    virtual bool SlotLoading(int /*slot*/) { return false; }
    // Posts the closing of every external plug-in window.
    virtual void PostCloseAllWindows() {}
    // The current patch's name; empty when none is loaded.
    virtual std::string CurrentPatchName() { return {}; }
    // A plug-in scan has started and not finished.
    virtual bool ScanRunning() { return false; }
    // The MIDI input devices' names, in the framework's order.
    virtual std::vector<std::string> MidiInputNames() { return {}; }
    // Posts the choice of MIDI input device (empty: none).
    virtual void PostSetMidiInput(const std::string& /*name*/) {}
    // Samples in the host's last audio block.
    virtual int LastBlockSamples() { return PreparedBlockSize(); }
    // The choosing views' sides of the controller (plug-in browser, patch
    // selector); null where there is none, and the rack then opens nothing.
    virtual ChoiceController* Choices() { return nullptr; }
    virtual PatchChoices* Patches() { return nullptr; }

    // ----- Output stage of the rack route (units 1 to 4) -----
    // Makes the output stage run the rack route from the next block on.
    virtual void SetRackRoute() {}
    // Output u's oscilloscope trace, 64 values, or null.
    virtual const float* OutputTrace(int /*unit*/) { return nullptr; }
    // The stored value of the output stage's parameter u.
    virtual float OutputValue(int /*unit*/) { return 0.0f; }
    // Output u's decaying peak level.
    virtual float OutputPeak(int /*unit*/) { return 0.0f; }
    // Stores the output stage's parameter u.
    virtual void SetGlobalParameter(int /*unit*/, float /*value*/) {}
    // Rate and amount of the controller's own modulation record n.
    virtual void OwnModulation(int /*n*/, float& rate, float& amount) { rate = amount = 0.0f; }

    // ----- Player -----
    virtual VSTHostProcessor::Ptr SlotProcessor(int slot) = 0;
    // Drops a view's counted reference to a slot processor where the last
    // reference may go without harm (the engine's deferred release).
    virtual void HandBack(VSTHostProcessor::Ptr& processor) { processor = nullptr; }
    virtual NoteDisplayEntry PlayedNote(int note) = 0;
    virtual double SlotLoad(int slot) = 0;
    virtual void SetCompactRoute() = 0;
    virtual void SetPreview(float rate, float shape) = 0;
    // Modulator `n`'s record (its source type and controller number).
    virtual ModulationAssignment Modulator(int n) = 0;
    virtual float ModulatorCurve(int n, int point) = 0;
    // The modulator whose source type is the record's, or a free one that now
    // holds the record; -1 when none is free.
    virtual int FindOrAssignModulator(const ModulationAssignment& assignment) = 0;
};

// The pages the views link to.
namespace ViewLinks
{
inline constexpr const char* kWebsite = "https://tonewire.example.org/";
inline constexpr const char* kRoadmap = "https://tonewire.example.org/roadmap";
inline constexpr const char* kDomain = "tonewire.example.org";
} // namespace ViewLinks

// A rectangle test with the left and top edges in and the right and bottom out.
inline bool InsideRect(float px, float py, float x, float y, float w, float h)
{
    return px >= x && px < x + w && py >= y && py < y + h;
}

// A completed click on the rectangle that no view above has consumed.
inline bool ClickedIn(const MouseState& m, float x, float y, float w, float h)
{
    return m.consumed == 0 && m.clicked >= 1 && InsideRect(float(m.x), float(m.y), x, y, w, h);
}

// A kind-6 light setter.
inline Sprite MakeLightSprite(float x, float y, float intensity, float distance)
{
    Sprite s;
    s.kind = 6;
    s.x = x;
    s.y = y;
    s.w = intensity;
    s.h = distance;
    return s;
}
