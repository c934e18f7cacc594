#pragma once

// The rack's slot buttons: one labelled button per player slot that names the
// processor in the slot (or the caller's caption when the slot is empty, or
// "Loading..." while a load runs), tints the rack in the slot's colour and
// opens the slot selector.
//
// Clicks: every click posts one close-windows command. A click on an
// occupied slot that was not the last one clicked only asks the modules view
// to bring the slot into view (the shell's scroll-to slot); a click on an
// empty slot, or a second click on the last clicked slot, adds the slot's
// selector (Apps/Selectors/PluginSelectorView.h) as an overlay.
//
// Tint: an occupied slot that is not loading sets the toolkit's current
// colour to the processor's panel colour, or to its slot group's colour when
// the processor names none; the colour stays in force for the sprites the
// caller adds next. Empty and loading slots leave the colour alone.
//
// Each slot's button texture is created in the rack's canvas the first time
// it is drawn and kept; it is repainted only when its label changes. A full
// canvas gives no texture: the button is then neither drawn nor clickable.
// GL thread only.

#include "Apps/ViewContext.h"

#include <array>
#include <cstdint>

class SlotButtons
{
public:
    static constexpr int kSlots = 100;

    SlotButtons(View& rack, ViewShell* shell, ViewController* controller);

    // Draws the button of `slot` at `placement` and handles a click on it;
    // `out` receives a copy of the placement.
    void Draw(Sprite& out, const Sprite& placement, const char* caption, int slot, MouseState& mouse);

    // The tint of a slot whose processor names no panel colour (red in the
    // low byte, as the current colour holds it).
    static std::uint32_t GroupTint(int slot);
    // An opaque tint from panel colour components 0..1.
    static std::uint32_t PanelTint(float red, float green, float blue);

    Texture* ButtonTexture(int slot) const { return slot >= 0 && slot < kSlots ? textures[size_t(slot)] : nullptr; }
    int LastClicked() const { return lastClicked; }

private:
    View& rack;
    ViewShell* shell;
    ViewController* controller;
    std::array<Texture*, kSlots> textures {};
    int lastClicked = -1;
};
