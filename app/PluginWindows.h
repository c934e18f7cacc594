#pragma once

// The windows of hosted plug-ins' own editors: one record per player slot,
// with the window while it is open and the placement it keeps between
// openings. The controller owns them; the engine's slot records know
// nothing of windows.
//
// Two kinds of window, both desktop windows with a white background that
// own the processor's editor:
//   titled  (scale 0 or less) the editor's own size, a close button and the
//           system's title bar, at the place where the slot's last window
//           was closed (100, 100 at first);
//   fitted  (scale above 0) no title bar, always on top, centred at the
//           bottom of the main display's usable area, its width `scale`
//           times its height (FitPluginWindow).
// Showing a slot whose window is on screen brings it to the front. A
// processor without an editor gets no window; a window that exists but is
// not on screen is replaced by a new one. Closing a window (its close
// button, CloseAll before any load, shut-down) deletes the editor it holds
// and keeps its position for the slot's next titled window.
//
// Threads: message thread only (windows are created, moved and closed
// there); the commands run in the controller's tick.

#include "app/CommandQueue.h"
#include "engine/CadenzPlayer.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace juce
{
class Component;
}

struct PluginWindowRecord
{
    PluginWindowRecord();
    ~PluginWindowRecord();

    PluginWindowRecord(const PluginWindowRecord&) = delete;
    PluginWindowRecord& operator=(const PluginWindowRecord&) = delete;

    // The hosted plug-in's own editor window while it is open.
    std::unique_ptr<juce::Component> editorWindow;
    std::int32_t screenArea[4] = { 0, 0, 0, 0 }; // x, y, width, height of the main display, at the last request
    float editorScale = 0.0f;                    // the scale of the last window made
    std::int32_t windowX = 100;                  // where the last window was when it closed
    std::int32_t windowY = 100;
    std::uint8_t viewState[2] = { 0, 0 }; // kept for the slot views
};

// The fitted window's place in a usable area of `usableWidth` by
// `usableHeight` (its origin not added): the height is 0.87 of the area's
// height when `taller`, else 0.915 when `tall`, else 0.5; the width `scale`
// times the height, or the whole width (and the height to match) when that
// would not fit; centred horizontally, at the bottom. `scale` is above 0.
juce::Rectangle<int> FitPluginWindow(int usableWidth, int usableHeight, float scale, bool tall, bool taller);

class PluginWindows
{
public:
    static constexpr int kSlotCount = CadenzPlayer::kSlotCount;

    // The record of player slot `slot` (0 to 99).
    PluginWindowRecord& operator[](int slot) { return records[static_cast<std::size_t>(slot)]; }
    const PluginWindowRecord& operator[](int slot) const { return records[static_cast<std::size_t>(slot)]; }

    // Opens the editor window of `processor` (the slot's; null for an empty
    // slot) for `slot`, or brings it to the front (see above).
    void Show(int slot, VSTHostProcessor* processor, bool tall, bool taller, float scale);
    // Closes the slot's window, if any, keeping its position.
    void Close(int slot);
    // Closes every open editor window; the placements stay.
    void CloseAll();
    bool IsOpen(int slot) const { return (*this)[slot].editorWindow != nullptr; }

private:
    std::array<PluginWindowRecord, kSlotCount> records;
};

// Opens (or brings forward) the editor window of one player slot's
// processor. Scale 0 or less: the titled window; above 0: the fitted one,
// `taller` winning over `tall`.
class ShowPluginWindowCommand : public ControllerCommand
{
public:
    ShowPluginWindowCommand(int slot, float scale, bool tall, bool taller);
    juce::String Invoke() override;

private:
    const int slot;
    const float scale;
    const bool tall;
    const bool taller;
};

// Closes every hosted plug-in's editor window.
class CloseAllPluginWindowsCommand : public ControllerCommand
{
public:
    juce::String Invoke() override;
};
