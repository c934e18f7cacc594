#pragma once

// The few panel controls that the MIDI machine modules (Sustain, Transposer)
// draw through their host services: the static rows of a choice list, a
// glyph button and a knob without range. They follow the toolkit's rules for
// module panels (a drag moves a value by (dx - dy) / 60 from its value at
// the press; a button held without moving for 30 frames gives its parameter
// the modulation source 5 when it has none), so that the toolkit's own
// controls can take their place unchanged.
//
// GL thread only, while the hosting processor paints the panel. The press
// and hold state is thread-local, one set per control kind, shared by every
// control of that kind.

#include "engine/CadenzModule.h"

struct MouseState;
struct Sprite;

namespace machinepanel
{
// Paints a choice list at rest into layer `layerId`: its background and the
// three rows around item `chosen`, which sits bright in the middle row.
void PaintChoiceRows(ModuleAPI& host, CadenzModule::SlotMachineInstance& list, int chosen, int layerId);

// A glyph button (glyph 32: a switch) in `placement`, showing layer
// `layerId` with the sprite value `shown`. A click inside flips `state` and
// makes `parameter` the parameter under edit; true when the click flipped
// it. The face is repainted when the button goes down or up.
bool ToggleButton(CadenzModule& module, const Sprite& placement, int layerId, int parameter, bool& state,
                  float shown, int glyph, MouseState* mouse);

// A knob in the square centred in (x, y, w, h) of `panel`, showing layer
// `layerId` with `value`; a drag that starts on it moves `value` (0..1).
// True when a drag frame or a click changed or touched it.
bool Knob(ModuleAPI& host, const Sprite& panel, int layerId, float& value, MouseState* mouse, float x, float y,
          float w, float h);
} // namespace machinepanel
