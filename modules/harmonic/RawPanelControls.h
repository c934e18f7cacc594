#pragma once

// The few immediate-mode panel controls that the RAW instruments and the
// Grav Amp family draw: a knob on a control triple, a glyph switch on a
// flag, a slot-machine selector over a choice list. Each is called once per
// frame on the GL thread with the module, a placement and the frame's mouse
// record; it places its layer, hit-tests the mouse and changes a value that
// the caller owns.
//
// Rules (m the mouse, r the control rectangle): inside when r.x <= m.x <
// r.x + r.w and r.y <= m.y < r.y + r.h; nothing happens while m.consumed is
// set or outside. A press stores the value as the drag base; a drag frame
// sets base + dragX / 60 - dragY / 60, clamped to 0..1 (60 pixels cover the
// range, right or up raise it). During a drag a control without modulation
// keeps its range on the value; one with a source widens it to include the
// value. Holding still for 30 frames collapses the range onto the value and
// gives an unmodulated control the smooth-gate source (type 5).
//
// Threads: GL thread. The press base and hold counter are per thread, one
// set per control function.

#include "engine/CadenzModule.h"

struct MouseState;
struct Sprite;

namespace rawpanel
{
// A knob on control `control` (value, range low, range high in the module's
// control table), placed in the box (x, y, w, h) of `parent` as a centred
// square, showing layer `layer` with `display` as its sprite value (the
// modulation reached, 0..1). True when the knob changed the table.
bool Knob(CadenzModule& module, const Sprite& parent, int layer, int control, MouseState* mouse, float x, float y,
          float w, float h, float display);

// A switch showing `glyph` in `area`; a click flips `state` and redraws the
// glyph. True when it flipped.
bool Toggle(CadenzModule& module, const Sprite& area, int layer, int control, bool& state, int glyph,
            MouseState* mouse);

// A choice list in the box (x, y, w, h) of `parent`, showing layer `layer`;
// a click steps to the next item (from the last to the first) and selects
// it. `current` is the item shown in the middle row.
void Selector(CadenzModule& module, const Sprite& parent, int layer, CadenzModule::SlotMachineInstance& list,
              int current, MouseState* mouse, float x, float y, float w, float h);

// Paints the selector's three rows into layer `layer`, item `index` in the
// middle.
void PaintSelector(CadenzModule& module, CadenzModule::SlotMachineInstance& list, int index, int layer);
} // namespace rawpanel
