/*
 * Panel geometry and knob dragging. Inside tests a half-open rectangle, the pointer functions add
 * the drag offset while a drag runs, and KnobDrag::Update runs on every painted frame, keeping the
 * value at the press between frames.
 */
#include "modules/dsp/PanelControls.h"

#include <algorithm>

namespace panel
{
bool Inside(const Sprite& area, float x, float y)
{
    return x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
}

float PointerX(const MouseState& mouse)
{
    return static_cast<float>(mouse.x + (mouse.dragging != 0 ? mouse.dragX : 0));
}

float PointerY(const MouseState& mouse)
{
    return static_cast<float>(mouse.y + (mouse.dragging != 0 ? mouse.dragY : 0));
}

bool KnobDrag::Update(const Sprite& area, MouseState* mouse, float& value)
{
    if (mouse == nullptr)
        return false;
    // Only an unclaimed press whose own position is inside starts a drag.
    if (!active && mouse->pressed != 0 && mouse->consumed == 0
        && Inside(area, static_cast<float>(mouse->x), static_cast<float>(mouse->y)))
    {
        active = true;
        startValue = value;
        mouse->consumed = 1;
    }
    if (!active)
        return false;
    if (mouse->down == 0)
    {
        active = false;
        return false;
    }
    if (mouse->dragging == 0)
        return false;
    // Right or up adds: 30 px right gives +0.5.
    const float moved = static_cast<float>(mouse->dragX - mouse->dragY) / kDragPixelsPerUnit;
    const float next = std::clamp(startValue + moved, 0.0f, 1.0f);
    if (next == value)
        return false;
    value = next;
    return true;
}
} // namespace panel
