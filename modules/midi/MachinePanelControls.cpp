/*
 * Draws and drives three panel controls through host services: a choice list painted at rest, a
 * toggle that flips on click and assigns a modulation source after a long still hold, and a knob
 * whose drag moves a 0..1 value relative to its value at the press. Each control tests the mouse
 * against its sprite rectangle and ignores mouse state another control has consumed. Hold count,
 * last down state and drag base are thread-local and shared by all controls of a kind.
 */
#include "modules/midi/MachinePanelControls.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

#include <algorithm>
#include <cmath>

namespace machinepanel
{
namespace
{
// Sixty pixels of drag cover the knob's whole 0..1 range.
constexpr float kPerPixel = 1.0f / 60.0f;
constexpr int kHoldFrames = 30;
constexpr int kHeldSource = 5;

// Two toggles painted on one thread share one hold count and one previous down state.
thread_local int toggleHoldFrames = 0;
thread_local bool toggleWasDown = false;
thread_local double knobDragBase = 0.0;

bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    // Half-open: a point on the right or bottom edge lies outside.
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// Halves away from zero.
int RoundHalfAway(float v)
{
    return static_cast<int>(std::lround(v));
}
} // namespace

void PaintChoiceRows(ModuleAPI& host, CadenzModule::SlotMachineInstance& list, int chosen, int layerId)
{
    host.SelectLayer(layerId);
    host.ClearLayer();
    host.FillRect(0.02f, 0.02f, 0.96f, 0.96f, 0.0f, 0.0f, 0.1f);
    host.FillRectMeter(0.02f, 0.02f, 0.96f, 0.96f, 0.0f, 0.0f, 1.0f);
    host.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.2f, 0.2f, 0.5f, 0.5f);
    host.ReliefRoundedRect(0.05f, 0.05f, 0.9f, 0.9f, 0.0f, 0.0f, -0.9f, 0.0f, 1.0f);

    // Item i sits in row i + p; the chosen item in the middle row (row 1).
    const int items = list.GetNumItems();
    // Chosen 4 gives p = -3: item 4 in row 1, items 3 and 5 above and below; an out-of-range
    // chosen is treated as 0, leaving the top row empty.
    const float p = static_cast<float>(1 - (chosen >= 0 && chosen < items ? chosen : 0));
    const int k = RoundHalfAway(p);
    for (int i = 0; i < items; ++i)
    {
        const int row = k + i;
        const char* name = list.GetItemName(i);
        if (row < 0 || row > 2 || name == nullptr)
            continue;
        // Item 4 with p = -3 starts at y = 1/3; only the middle row is drawn at full brightness.
        host.DrawText(name, 1, 1, 0.05f, (static_cast<float>(i) + p) / 3.0f, 0.9f, 1.0f / 3.0f,
                      row == 1 ? 1.0f : 0.2f);
    }
}

bool ToggleButton(CadenzModule& module, const Sprite& placement, int layerId, int parameter, bool& state,
                  float shown, int glyph, MouseState* mouse)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    host->AddValueSpriteAt(placement, layerId, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, shown);

    const bool inside = mouse != nullptr && Inside(placement, *mouse);
    bool flipped = false;
    bool down = false;
    if (inside && mouse->consumed == 0)
    {
        down = mouse->down != 0;
        if (down && mouse->dragging == 0)
        {
            // Counts only still, held frames; the reset after 30 means a longer hold repeats the
            // selection every 30 frames.
            if (++toggleHoldFrames >= kHoldFrames)
            {
                toggleHoldFrames = 0;
                ModulationAssignment record = module.GetModulation(parameter);
                if (record.source == 0)
                {
                    record.source = kHeldSource;
                    module.SetModulation(parameter, record);
                }
                host->SelectOwnParameter(parameter);
            }
        }
        else
        {
            toggleHoldFrames = 0;
        }
        mouse->pressed = 0;
        if (mouse->clicked != 0)
        {
            state = !state;
            flipped = true;
            host->SelectOwnParameter(parameter);
        }
    }

    // Repaints only on a flip or a change of the down state, not every frame.
    if (inside && (flipped || down != toggleWasDown))
    {
        host->SelectLayer(layerId);
        host->ClearLayer();
        host->DrawGlyphWidget(glyph, down ? 1 : 0);
    }
    toggleWasDown = down;
    return flipped;
}

bool Knob(ModuleAPI& host, const Sprite& panel, int layerId, float& value, MouseState* mouse, float x, float y,
          float w, float h)
{
    const Sprite r = host.MakeSprite(panel, x, y, w, h, 1.0f);
    host.AddValueSpriteAt(r, layerId, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, value);
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return false;

    if (mouse->pressed != 0)
    {
        mouse->pressed = 0;
        // The drag is measured from the value at the press, not accumulated per frame.
        knobDragBase = value;
    }
    bool changed = mouse->clicked != 0;
    if (mouse->dragging != 0)
    {
        // dragX 30 and dragY -15 give (30 + 15) / 60 = 0.75; from a base of 0.4 that reaches 1.15
        // and clamps to 1.
        const double moved = static_cast<double>(static_cast<float>(mouse->dragX) * kPerPixel)
                             - static_cast<double>(static_cast<float>(mouse->dragY) * kPerPixel);
        value = static_cast<float>(std::clamp(knobDragBase + moved, 0.0, 1.0));
        changed = true;
    }
    return changed;
}
} // namespace machinepanel
