#pragma once

// The diagnostic overlay of the player's CPU load: over a translucent shade,
// a ring with one coloured segment per slot in slot order, the name of every
// slot that takes more than 3 % of the block time written along its segment.
// A click on the chart closes it. The chart is recorded anew every frame.
// GL thread only.

#include "Apps/ViewContext.h"

class CPUUsageView : public View
{
public:
    CPUUsageView(ViewShell* shell, ViewController* controller);
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    // The largest centred square of the window.
    static Sprite WheelRect(float width, float height);
    // The colour of a slot's segment (0xAARRGGBB).
    std::uint32_t SlotColour(int slot) const;

    Texture* shade = nullptr;
    Texture* wheel = nullptr;

private:
    ViewShell* shell;
    ViewController* controller;
    bool removed = false;
};
