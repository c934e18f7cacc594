#pragma once

// The knob of the lane modules' panels (Poly Filter, Unison, Tapotron,
// Polylogue): it shows a display value (how far the modulation reached) and
// edits a value with its range. A plain drag moves the value by
// (dx - dy) / 60 from where the press found it, clamped to 0..1, and sets
// both range ends to it. GL thread, while a panel paints its controls.

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

#include <algorithm>
#include <atomic>

struct RangeKnobDrag
{
    bool active = false;
    float startValue = 0.0f;
};

struct RangeKnobPlace
{
    float x, y, w, h; // fractions of the panel area
};

// Places the knob's layer with the display value, then handles this frame's
// mouse. True when the value changed (value, low and high then hold it).
inline bool RangeKnob(ModuleAPI& host, const Sprite& area, int layerId, RangeKnobPlace place, float display,
                      std::atomic<float>& value, std::atomic<float>& low, std::atomic<float>& high,
                      MouseState* mouse, RangeKnobDrag& drag)
{
    host.AddValueSpriteAt(area, layerId, place.x, place.y, place.w, place.h, 1.0f, display);
    if (mouse == nullptr)
        return false;
    if (mouse->down == 0)
    {
        drag.active = false;
        return false;
    }
    if (!drag.active)
    {
        if (mouse->pressed == 0 || mouse->consumed != 0)
            return false;
        const Sprite knob = host.MakeSprite(area, place.x, place.y, place.w, place.h, 1.0f);
        const auto px = static_cast<float>(mouse->x);
        const auto py = static_cast<float>(mouse->y);
        if (px < knob.x || px >= knob.x + knob.w || py < knob.y || py >= knob.y + knob.h)
            return false;
        drag.active = true;
        drag.startValue = value.load();
        mouse->consumed = 1;
        return false;
    }
    const float moved = static_cast<float>(mouse->dragX - mouse->dragY) / 60.0f;
    const float next = std::clamp(drag.startValue + moved, 0.0f, 1.0f);
    if (next == value.load() && next == low.load() && next == high.load())
        return false;
    value.store(next);
    low.store(next);
    high.store(next);
    return true;
}
