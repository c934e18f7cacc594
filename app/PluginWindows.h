#pragma once

// The windows of hosted plug-ins' own editors: one record per player slot,
// with the window while it is open and the placement it keeps between
// openings. The controller owns them; the engine's slot records know
// nothing of windows.
//
// Threads: message thread only (windows are created, moved and closed
// there).

#include "engine/CadenzPlayer.h"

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
    std::int32_t screenArea[4] = { 0, 0, 0, 0 }; // x, y, width, height of the usable screen area
    float editorScale = 0.0f;
    std::int32_t windowX = 100;
    std::int32_t windowY = 100;
    std::uint8_t viewState[2] = { 0, 0 }; // kept for the slot views
};

class PluginWindows
{
public:
    static constexpr int kSlotCount = CadenzPlayer::kSlotCount;

    // The record of player slot `slot` (0 to 99).
    PluginWindowRecord& operator[](int slot) { return records[static_cast<std::size_t>(slot)]; }
    const PluginWindowRecord& operator[](int slot) const { return records[static_cast<std::size_t>(slot)]; }

    // Closes every open editor window; the placements stay.
    void CloseAll();

private:
    std::array<PluginWindowRecord, kSlotCount> records;
};
