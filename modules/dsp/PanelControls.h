#pragma once

// Small panel helpers of the effect modules: plots over a panel area and the
// drag of a knob. GL thread, while a panel paints its controls.

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

namespace panel
{
// The pixels per unit of a knob drag: (dx - dy) / 60 per pixel.
inline constexpr float kDragPixelsPerUnit = 60.0f;

// Whether the pointer (x, y) lies inside the sprite's rectangle.
bool Inside(const Sprite& area, float x, float y);

// The pointer's position: the press position plus the drag offset while a
// drag runs.
float PointerX(const MouseState& mouse);
float PointerY(const MouseState& mouse);

// The drag of one knob over a value 0..1: a press inside the knob's area
// (not taken by another control) starts it and marks the mouse as used;
// while the button is held the value is the value at the press plus
// (dx - dy) / 60, clamped to 0..1; releasing ends it.
struct KnobDrag
{
    bool active = false;
    float startValue = 0.0f;

    // This frame's mouse for a knob over `area` showing `value`. True when
    // the value changed (`value` then holds the new one).
    bool Update(const Sprite& area, MouseState* mouse, float& value);
};
} // namespace panel
