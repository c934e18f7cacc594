/*
 * Immediate-mode knob, switch and selector for the RAW panels. Knob adds its value sprite on every
 * frame, then, only while the mouse is inside, turns a still press of 30 frames into a collapsed
 * range and a drag into a new value. Its press base and hold counter are thread-local statics
 * shared by every knob drawn on the thread. Toggle and Selector react only to clicks; Selector
 * steps its list and repaints it through PaintSelector, which draws three rows via SelectorRows.
 */
#include "modules/harmonic/RawPanelControls.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"
#include "engine/ModulationSource.h"

#include <algorithm>

namespace rawpanel
{
namespace
{
constexpr float kPixelsPerRange = 60.0f;
constexpr int kHoldFrames = 30;
constexpr int kSmoothGateSource = 5;

// Half-open rectangle: a point on the right or bottom edge is outside, so two touching controls
// never both claim it.
bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// 60 pixels span the whole range: base 0.4 with dragX 30 gives 0.9; with dragY 30 instead, 0.4 -
// 0.5 = -0.1 clamps to 0.
double DragValue(double base, const MouseState& m)
{
    const double v = base + static_cast<double>(static_cast<float>(m.dragX) * (1.0f / kPixelsPerRange))
                     - static_cast<double>(static_cast<float>(m.dragY) * (1.0f / kPixelsPerRange));
    return std::clamp(v, 0.0, 1.0);
}

void SelectorRows(ModuleAPI& host, CadenzModule::SlotMachineInstance& list, int index)
{
    host.FillRect(0.02f, 0.02f, 0.96f, 0.96f, 0.0f, 0.0f, 0.1f);
    const int n = list.GetNumItems();
    for (int row = 0; row < 3; ++row)
    {
        // The rows show index - 1, index and index + 1; a neighbour beyond either end of the list
        // leaves its row blank.
        const int item = index - 1 + row;
        if (item < 0 || item >= n)
            continue;
        if (const char* name = list.GetItemName(item))
            host.DrawText(name, 1, 1, 0.05f, static_cast<float>(row) / 3.0f, 0.9f, 1.0f / 3.0f,
                          row == 1 ? 1.0f : 0.2f);
    }
}
} // namespace

bool Knob(CadenzModule& module, const Sprite& parent, int layer, int control, MouseState* mouse, float x, float y,
          float w, float h, float display)
{
    // One base and one hold counter serve every knob drawn on this thread.
    static thread_local double dragBase = 0.0;
    static thread_local int held = 0;

    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 1.0f);
    // The sprite is added before the hit test, so the knob is drawn whatever the mouse does.
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, display);
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return false;

    auto& triple = module.controlValues[control];
    ModulationAssignment modulation = module.GetModulation(control);
    bool fired = false;
    if (mouse->down != 0 && mouse->dragging == 0)
    {
        // Post-increment: held counts 0 to 29, so this fires on the 30th still frame, then
        // restarts and fires again every 30 frames the press lasts.
        if (held++ >= kHoldFrames - 1)
        {
            held = 0;
            fired = true;
            const float v = triple[0].load();
            triple[1].store(v);
            triple[2].store(v);
            // An assigned source is kept; only an unmodulated control receives the smooth-gate
            // source.
            if (modulation.source == kModulationNone)
            {
                modulation.source = kSmoothGateSource;
                module.SetModulation(control, modulation);
            }
        }
    }
    else
        held = 0;

    if (mouse->pressed != 0)
    {
        // Clearing pressed takes the press once; the drag then moves relative to the value held at
        // the press.
        mouse->pressed = 0;
        dragBase = triple[0].load();
    }
    if (mouse->dragging != 0)
    {
        const float v = static_cast<float>(DragValue(dragBase, *mouse));
        float low = v;
        float high = v;
        // With a source the range only widens: triple 0.5, 0.3, 0.6 dragged to 0.8 gives range 0.3
        // to 0.8; without one the range collapses onto the value.
        if (modulation.source >= 1)
        {
            low = std::min(triple[1].load(), v);
            high = std::max(triple[2].load(), v);
        }
        triple[0].store(v);
        triple[1].store(low);
        triple[2].store(high);
        host->SelectOwnParameter(control);
        // A drag frame reports a change even when the value did not move.
        return true;
    }
    // A click alone selects the parameter without changing it.
    if (fired || mouse->clicked != 0)
        host->SelectOwnParameter(control);
    return fired;
}

bool Toggle(CadenzModule& module, const Sprite& area, int layer, int control, bool& state, int glyph,
            MouseState* mouse)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    host->AddValueSpriteAt(area, layer, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, state ? 1.0f : 0.0f);
    // Only a click flips the switch; a press or a drag does nothing.
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(area, *mouse) || mouse->clicked == 0)
        return false;
    state = !state;
    host->SelectLayer(layer);
    host->ClearLayer();
    host->DrawGlyphWidget(glyph, state ? 1 : 0);
    host->SelectOwnParameter(control);
    return true;
}

void Selector(CadenzModule& module, const Sprite& parent, int layer, CadenzModule::SlotMachineInstance& list,
              int current, MouseState* mouse, float x, float y, float w, float h)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 0.0f);
    host->AddSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    const int n = list.GetNumItems();
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse) || mouse->clicked == 0 || n <= 0)
        return;
    // The double modulo keeps the step inside the list even for a negative current: with n 74,
    // current 73 gives 0 and current -3 gives 72.
    const int next = ((current + 1) % n + n) % n;
    list.SelectItem(next);
    PaintSelector(module, list, next, layer);
}

void PaintSelector(CadenzModule& module, CadenzModule::SlotMachineInstance& list, int index, int layer)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return;
    host->SelectLayer(layer);
    host->ClearLayer();
    SelectorRows(*host, list, index);
}
} // namespace rawpanel
