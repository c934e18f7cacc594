/*
 * Provides the mouse-driven panel widgets the harmonic modules share: knobs, a range knob, a
 * fader, a toggle, a stepped knob and a free-hand stroke. Each widget places its sprite through
 * the host and reacts only when the mouse is inside it and not consumed. A drag is measured by its
 * offset since the press, where rightward or negative dragY raises the value. Holding the button
 * still gives an unmodulated control the held-button source. The gesture state lives in
 * thread_local statics for each widget function, so every instance of a widget on one thread
 * shares it.
 */
#include "modules/harmonic/HarmonicPanelControls.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

#include <algorithm>
#include <cmath>

namespace harmonicpanel
{
namespace
{
// 60 pixels of drag cover the whole 0 to 1 range.
constexpr float kPerPixel = 1.0f / 60.0f; // 0.016666668
// A hold fires on the 30th consecutive frame that the button is down and not dragging.
constexpr int kHoldFrames = 30;
// The modulation source that a fired hold assigns.
constexpr int kHeldSource = 5;
// The click step: 0 to 1 in 21 positions.
constexpr float kStep = 0.05f;
// Example: from 0.98 a click gives 1.03, which wraps to 0; from 0.97 it gives 1.02, which is
// clamped to 1.
constexpr float kWrapAbove = 1.025f;

// The drag rule: each product in single precision, the sum in double.
float DragValue(double base, const MouseState& m)
{
    // Example: base 0.5 with dragX = 30 and dragY = 0 gives 1.0; base 0.5 with dragY = 30 gives 0.
    const double v = base + static_cast<double>(static_cast<float>(m.dragX) * kPerPixel)
                     - static_cast<double>(static_cast<float>(m.dragY) * kPerPixel);
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// The hold rule for a frame inside the control; true when the hold fires.
bool HoldFires(int& counter, const MouseState& m)
{
    // Releasing the button or starting a drag restarts the count.
    if (m.down == 0 || m.dragging != 0)
    {
        counter = 0;
        return false;
    }
    // The counter reaches 29 on the 30th still frame, fires, and then starts again from 0.
    const bool fires = counter >= kHoldFrames - 1;
    counter = fires ? 0 : counter + 1;
    return fires;
}

bool HasModulation(const CadenzModule& module, int control)
{
    // Any source of 1 or above counts as modulated.
    return module.GetModulation(control).source >= 1;
}

// A fired hold gives a control without modulation the held-button source.
void GiveHeldSource(CadenzModule& module, int control)
{
    ModulationAssignment record = module.GetModulation(control);
    // Only a control whose source is 0 gets the held source; an existing source is kept.
    if (record.source != 0)
        return;
    record.source = kHeldSource;
    module.SetModulation(control, record);
}

// Unmodulated, the range collapses to the value. Modulated, it widens to include it: low 0.4, high
// 0.6 and v = 0.7 give a high of 0.7.
void ApplyRange(bool modulated, float v, float& low, float& high)
{
    if (!modulated)
    {
        low = v;
        high = v;
        return;
    }
    low = std::min(low, v);
    high = std::max(high, v);
}

void WriteTriple(CadenzModule& module, int control, float value, float low, float high)
{
    // An out-of-range control is ignored. The triple is stored as value, low, high.
    if (control < 0 || control >= CadenzModule::kControlCount)
        return;
    module.controlValues[control][0].store(value, std::memory_order_relaxed);
    module.controlValues[control][1].store(low, std::memory_order_relaxed);
    module.controlValues[control][2].store(high, std::memory_order_relaxed);
}

void Report(ModuleAPI& host, int control)
{
    host.SelectOwnParameter(control);
}

// The knob rules shared by KnobControl and KnobRangeControl once the mouse is
// inside and not consumed: true on a drag frame or a fired hold.
bool KnobRules(CadenzModule& module, int control, float& value, float& low, float& high, MouseState& m,
               int& holdCounter, double& dragBase)
{
    // Both callers return early without a host, so the dereference has one.
    ModuleAPI& host = *module.GetHost();
    // The hold runs before the drag, so a fired hold collapses the range before a drag on the same
    // frame can widen it.
    const bool fired = HoldFires(holdCounter, m);
    if (fired)
    {
        low = value;
        high = value;
        GiveHeldSource(module, control);
    }
    // The press is taken and fixes the drag base, so the whole drag is measured from the value at
    // the press.
    if (m.pressed != 0)
    {
        m.pressed = 0;
        dragBase = value;
    }
    // A click reports the control but changes nothing, and on its own it does not return true.
    if (m.clicked != 0)
        Report(host, control);
    if (m.dragging != 0)
    {
        value = DragValue(dragBase, m);
        ApplyRange(HasModulation(module, control), value, low, high);
        return true;
    }
    return fired;
}
} // namespace

bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    // The rectangle is half-open: the left and top edges are inside, the right and bottom edges
    // are not.
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

float PointerX(const MouseState& m)
{
    // The press position plus the drag offset gives the current pointer.
    return static_cast<float>(m.x + m.dragX);
}

float PointerY(const MouseState& m)
{
    return static_cast<float>(m.y + m.dragY);
}

bool KnobControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value, float& low,
                 float& high, MouseState* mouse, float x, float y, float w, float h, float spriteValue)
{
    static thread_local int holdCounter = 0;
    static thread_local double dragBase = 0.0;

    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 1.0f);
    // The sprite is placed on every call, even on frames with no interaction.
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, spriteValue);
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return false;

    if (!KnobRules(module, control, value, low, high, *mouse, holdCounter, dragBase))
        return false;
    // The triple is stored and the control reported only on a drag frame or a fired hold.
    WriteTriple(module, control, value, low, high);
    Report(*host, control);
    return true;
}

bool KnobRangeControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value,
                      float& low, float& high, MouseState* mouse, float x, float y, float w, float h,
                      float spriteValue)
{
    static thread_local int holdCounter = 0;
    static thread_local double dragBase = 0.0;

    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 0.0f);
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, spriteValue);
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return false;

    // Unlike KnobControl, this does not store the triple; the caller must keep value, low and high
    // itself.
    if (!KnobRules(module, control, value, low, high, *mouse, holdCounter, dragBase))
        return false;
    host->SelectLayer(layer);
    host->ClearLayer();
    host->DrawFaderWidget(value);
    Report(*host, control);
    return true;
}

namespace
{
// The drag base that the simple knobs and the script knobs share.
thread_local double simpleDragBase = 0.0;

// The simple knob's rules once it is placed: inside and not consumed, a press
// takes the drag base; true on a click or a drag frame, `value` then holding
// the knob's new value.
bool SimpleKnobRules(const Sprite& r, float& value, MouseState* mouse)
{
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return false;
    if (mouse->pressed != 0)
    {
        mouse->pressed = 0;
        simpleDragBase = value;
    }
    // A click counts as a change even though the value stays as it was.
    bool changed = mouse->clicked != 0;
    if (mouse->dragging != 0)
    {
        value = DragValue(simpleDragBase, *mouse);
        changed = true;
    }
    return changed;
}
} // namespace

bool SimpleKnobControl(CadenzModule& module, const Sprite& parent, int layer, float& value, MouseState* mouse,
                       float x, float y, float w, float h)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 1.0f);
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, value);
    return SimpleKnobRules(r, value, mouse);
}

void ScriptKnobControl(CadenzModule& module, ScriptParameters& script, const Sprite& parent, int index,
                       MouseState* mouse, float x, float y, float w, float h)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return;
    // The value is read back from the script on every call.
    float value = static_cast<float>(script.GetParameterValue(index));
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 1.0f);
    host->AddValueSpriteAt(r, script.GetParameterLayer(index), 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, value);
    // A click stores the value unchanged, a drag frame the dragged one.
    if (SimpleKnobRules(r, value, mouse))
        script.SetParameterValue(index, value);
}

void VerticalFaderControl(const Sprite& r, float& value, float& low, float& high, MouseState* mouse)
{
    static thread_local int holdCounter = 0;

    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return;
    // The range collapses on a fired hold; unlike the knobs, there is no modulation check and no
    // held source.
    if (HoldFires(holdCounter, *mouse))
    {
        low = value;
        high = value;
    }
    mouse->pressed = 0;
    if (mouse->clicked != 0)
        value = 1.0f - (static_cast<float>(mouse->y) - r.y) / r.h;
    if (mouse->dragging != 0)
    {
        const float y = static_cast<float>(mouse->y + mouse->dragY);
        // The drag is clamped, since the pointer may leave the fader, and it always widens the
        // range.
        value = std::clamp(1.0f - (y - r.y) / r.h, 0.0f, 1.0f);
        low = std::min(low, value);
        high = std::max(high, value);
    }
}

bool ToggleControl(CadenzModule& module, const Sprite& placement, int layer, int control, bool& value, int glyph,
                   MouseState* mouse, float spriteValue)
{
    static thread_local int holdCounter = 0;
    // Shared by every toggle on the thread; it is updated even when the mouse is outside, where
    // `down` stays false.
    static thread_local bool lastDown = false;

    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    host->AddValueSpriteAt(placement, layer, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, spriteValue);
    if (mouse == nullptr)
        return false;

    const bool inside = Inside(placement, *mouse);
    bool changed = false;
    bool down = false;
    if (mouse->consumed == 0 && inside)
    {
        down = mouse->down != 0;
        if (HoldFires(holdCounter, *mouse))
        {
            GiveHeldSource(module, control);
            Report(*host, control);
        }
        mouse->pressed = 0;
        // A click flips the value, while a drag frame counts as a change without flipping it.
        if (mouse->clicked != 0)
        {
            value = !value;
            changed = true;
        }
        changed = changed || mouse->dragging != 0;
    }

    // The glyph is redrawn only while inside, when the value changed or the button went up or
    // down.
    if ((changed || down != lastDown) && inside)
    {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->DrawGlyphWidget(glyph, down ? 1 : 0);
    }
    if (changed)
        Report(*host, control);
    lastDown = down;
    return changed;
}

bool StepKnobControl(CadenzModule& module, const Sprite& area, float x, float y, float w, float h, int layer,
                     float& value, MouseState* mouse)
{
    static thread_local float dragStart = 0.0f;
    static thread_local double wheelAccumulator = 0.0;
    static thread_local bool wheelTurning = false;

    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(area, x, y, w, h, 0.0f);
    host->AddSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    if (mouse == nullptr || mouse->consumed != 0 || !Inside(r, *mouse))
        return false;

    bool changed = false;
    if (mouse->pressed != 0)
    {
        dragStart = value;
        mouse->pressed = 0;
    }
    if (mouse->clicked != 0)
    {
        value += kStep;
        if (value > kWrapAbove)
            value = 0.0f;
        else if (value > 1.0f)
            value = 1.0f;
        changed = true;
    }
    if (mouse->wheelY != 0.0f)
    {
        // A turn that starts a gesture takes the value as its base; the rest
        // of the gesture adds to the base.
        if (!wheelTurning)
            wheelAccumulator = value;
        wheelTurning = true;
        // Only the result is clamped, not the accumulator. Example: base 0.9 with a turn of +0.3
        // gives an accumulator of 1.2 and a value of 1; then -0.1 gives 1.1, and the value stays
        // at 1.
        wheelAccumulator += mouse->wheelY;
        value = static_cast<float>(std::clamp(wheelAccumulator, 0.0, 1.0));
        changed = true;
    }
    else
    {
        wheelTurning = false;
    }
    // The drag is handled last, so it overrides a click or a wheel turn on the same frame.
    if (mouse->dragging != 0)
    {
        const float moved = dragStart + static_cast<float>(mouse->dragX) * kPerPixel
                            - static_cast<float>(mouse->dragY) * kPerPixel;
        // The drag snaps to the nearest step. Example: moved = 0.52 gives floor(10.9) = 10, which
        // is 0.5.
        value = std::clamp(std::floor(moved * 20.0f + 0.5f) * kStep, 0.0f, 1.0f);
        changed = true;
    }
    if (!changed)
        return false;
    host->SelectLayer(layer);
    host->ClearLayer();
    host->DrawStepKnobWidget(kStepKnobSteps, value);
    return true;
}

bool Stroke::Update(const Sprite& area, MouseState* mouse, bool consume)
{
    if (mouse == nullptr)
        return false;
    // Releasing the button ends the current stroke.
    if (mouse->down == 0)
        drawing = false;
    // Leaving the area ends the stroke too; the size check also keeps the divisions below from
    // dividing by zero.
    if (!Inside(area, *mouse) || !(area.w > 0.0f) || !(area.h > 0.0f))
    {
        drawing = false;
        return false;
    }

    // A click is taken when the button goes down: the point it draws stays.
    if (mouse->pressed != 0 && mouse->consumed == 0)
        count = 0;
    if (mouse->down != 0)
    {
        // Pressing, or re-entering with the button down, starts a fresh stroke.
        if (!drawing)
            count = 0;
        drawing = true;
    }
    // Once the stroke is full, further points are dropped until a new stroke starts.
    if (!drawing || count >= kMaxPoints)
        return false;

    // Inside() tests the press position, but this uses the dragged pointer, so a point can fall
    // outside 0 to 1. Example: area.x = 100, area.w = 200 and pointer x = 150 give 0.25.
    lastX = (PointerX(*mouse) - area.x) / area.w;
    lastY = (PointerY(*mouse) - area.y) / area.h;
    points[2 * count] = lastX;
    points[2 * count + 1] = lastY;
    ++count;
    if (consume)
        mouse->consumed = 1;
    return true;
}
// Each layer is drawn at value 0; StepKnobControl redraws a knob's real value only on a frame that
// changes it.
void PaintStepKnobLayers(ModuleAPI& host, const int* layers, int count)
{
    for (int i = 0; i < count; ++i)
    {
        host.SelectLayer(layers[i]);
        host.ClearLayer();
        host.DrawStepKnobWidget(kStepKnobSteps, 0.0f);
    }
}

bool PanelStepKnobControl(CadenzModule& module, ModuleAPI& host, const Sprite& panel, int layer, float& value,
                          MouseState* mouse)
{
    // The knob occupies 0.2 to 0.41 of the panel's height, inset by 0.05 on each side.
    const Sprite area = host.MakeSprite(panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);
    return StepKnobControl(module, area, 0.0f, 0.2f, 1.0f, 0.21f, layer, value, mouse);
}

} // namespace harmonicpanel
