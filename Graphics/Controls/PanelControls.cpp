/*
 * Implements the panel controls as immediate-mode functions that each frame place a sprite,
 * hit-test the mouse and edit a value the caller owns. Four small rules do the shared work:
 * HoldRule counts held frames, PressRule takes the press and fixes the drag base, DragRule turns
 * the drag offset into a value, and RangeRule keeps or widens the modulation range. The two knob
 * functions go through KnobRules, while the toggle, value-drag and fader controls apply the rules
 * inline. Hold counters, drag bases and the toggle's last press state are thread_local and shared
 * by every control of one function. The selector pair maps a kinetic scroll position to rows, and
 * the marker helpers paint a triangle, colour notes by the circle of fifths and lay note and
 * string lines as sliders.
 */
#include "Graphics/Controls/PanelControls.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"

#include <algorithm>
#include <cmath>

namespace PanelControls
{
namespace
{
struct HoldState
{
    // Frames held so far in the current hold. It returns to 0 when the hold fires, when the button
    // is up and when a drag starts. Frames where the caller skips HoldRule (pointer outside or
    // mouse consumed) leave it unchanged.
    int counter = 0;
};

// One set of press, drag and hold state per control function and thread.
thread_local HoldState toggleHold, knobHold, rangeHold, dragHold, faderHold;
// Value at the last press for each function that drags; a drag is measured from it, not from the
// value of the previous frame.
thread_local double knobBase = 0.0, rangeBase = 0.0, dragBase = 0.0, simpleBase = 0.0;
// Whether the toggle under the pointer was held on the previous call; a change in this state
// repaints the glyph even without a click.
thread_local bool toggleLastDown = false;

bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x), y = static_cast<float>(m.y);
    // The test is half-open, so a pointer on the right or bottom edge belongs to the neighbouring
    // rectangle, not to both.
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// True when the hold fires this frame (inside, not consumed: the caller's test).
bool HoldRule(HoldState& hold, const MouseState& m)
{
    // Any frame with the button up or a drag in progress restarts the count, so only a still hold
    // can fire.
    if (m.down == 0 || m.dragging != 0)
    {
        hold.counter = 0;
        return false;
    }
    // The count before the increment decides: it fires on the 30th consecutive held frame (before
    // = 29) and starts over, so a long hold fires again every 30 frames.
    const int before = hold.counter++;
    if (before >= kHoldFrames - 1)
    {
        hold.counter = 0;
        return true;
    }
    return false;
}

void PressRule(MouseState& m, double& base, float value)
{
    // Clearing pressed keeps the same press from resetting the base on later frames and from
    // reaching another control.
    if (m.pressed != 0)
    {
        m.pressed = 0;
        base = value;
    }
}

float DragRule(double base, const MouseState& m)
{
    const float right = static_cast<float>(m.dragX) * kDragStep; // single precision products
    const float up = static_cast<float>(m.dragY) * kDragStep;
    // Example: base 0.25, dragX 0, dragY -15 gives 0.25 + 0.25 = 0.5; from 0.5, dragX 60 gives
    // 1.5, which is held to 1.
    const double v = base + static_cast<double>(right) - static_cast<double>(up);
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

void RangeRule(bool modulated, float v, float& low, float& high)
{
    // Without a modulation source the range collapses onto the value. With one, low 0.3, high 0.6
    // and v 0.8 give 0.3..0.8, and the range never shrinks during the drag.
    if (!modulated)
    {
        low = high = v;
        return;
    }
    low = std::min(low, v);
    high = std::max(high, v);
}

bool ValidControl(int control)
{
    // Guards every index into the module's modulation and control tables. Callers check it before
    // ModulationSource, which reads without a check.
    return control >= 0 && control < CadenzModule::kControlCount;
}

int ModulationSource(const CadenzModule& module, int control)
{
    return module.GetModulation(control).source;
}

// The hold's modulation: a control without a source gets source 5.
void GiveHoldSource(CadenzModule& module, int control)
{
    if (!ValidControl(control))
        return;
    ModulationAssignment a = module.GetModulation(control);
    // Only an empty source (0) is replaced; a control that already has a source keeps it, and the
    // hold then only collapses the range.
    if (a.source == 0)
    {
        a.source = kHoldSource;
        module.SetModulation(control, a);
    }
}

void WriteControlTable(CadenzModule& module, int control, float value, float low, float high)
{
    if (!ValidControl(control))
        return;
    module.controlValues[control][0].store(value);
    module.controlValues[control][1].store(low);
    module.controlValues[control][2].store(high);
}

void Report(ModuleAPI* host, int control)
{
    if (host != nullptr)
        host->SelectOwnParameter(control);
}

long RoundAway(double v)
{
    // lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::lround(v);
}

// Item i sits in row round(position) + i, and its text y of (i + position) / 3 lets it slide with
// the fractional scroll. Example: position -2 shows items 2, 3 and 4 in rows 0, 1 and 2. Item 3
// sits at y = 1/3 at full brightness and the others at 0.2.
void PaintSelectorFace(ModuleAPI& host, CadenzModule::SlotMachineInstance& choices, double position)
{
    host.FillRect(0.02f, 0.02f, 0.96f, 0.96f, 0.0f, 0.0f, 0.1f);
    host.FillRectMeter(0.02f, 0.02f, 0.96f, 0.96f, 0.0f, 0.0f, 1.0f);
    host.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.2f, 0.2f, 0.5f, 0.5f);
    host.ReliefRoundedRect(0.05f, 0.05f, 0.9f, 0.9f, 0.0f, 0.0f, -0.9f, 0.0f, 1.0f);
    const long k = RoundAway(position);
    const int n = choices.GetNumItems();
    for (int i = 0; i < n; ++i)
    {
        const long row = k + i;
        if (row < 0 || row > 2)
            continue;
        host.DrawText(choices.GetItemName(i), 1, 1, 0.05f, static_cast<float>((i + position) / 3.0), 0.9f,
                      1.0f / 3.0f, row == 1 ? 1.0f : 0.2f);
    }
}
} // namespace

int KnobHoldCounter()
{
    return knobHold.counter;
}

// Places the sprite every frame and handles the mouse only when the pointer is inside and the
// mouse is not consumed. A hold gives the control the hold source, a click flips value and a drag
// also counts as a change. The glyph layer is repainted only while inside, when something changed
// or the held state differs from the previous call. Returns true on a click or a drag.
bool ToggleControl(CadenzModule& module, const Sprite& placement, int layer, int control, bool& value, int glyph,
                   MouseState& m, float spriteValue)
{
    ModuleAPI* host = module.GetHost();
    if (host != nullptr)
        host->AddValueSpriteAt(placement, layer, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, spriteValue);
    const bool inside = Inside(placement, m);
    bool changed = false, down = false;
    if (m.consumed == 0 && inside)
    {
        down = m.down != 0;
        if (HoldRule(toggleHold, m))
        {
            GiveHoldSource(module, control);
            Report(host, control);
        }
        // The press is taken even though toggles keep no drag base, so no later control in the
        // same frame sees it.
        if (m.pressed != 0)
            m.pressed = 0;
        if (m.clicked != 0)
        {
            value = !value;
            Report(host, control);
            changed = true;
        }
        if (m.dragging != 0)
            changed = true;
    }
    if ((changed || down != toggleLastDown) && inside && host != nullptr)
    {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->DrawGlyphWidget(glyph, down ? 1 : 0);
    }
    // Reports after every change, so a click reports the control once more after the report above.
    if (changed)
        Report(host, control);
    // Outside the control down stays false, so moving off it clears the remembered held state.
    toggleLastDown = down;
    return changed;
}

namespace
{
// The knob rules shared by KnobControl and KnobRangeControl; `writeTable`
// for the knob, the range fader repaints instead.
bool KnobRules(CadenzModule& module, const Sprite& r, int layer, int control, float& value, float& low, float& high,
               MouseState& m, HoldState& hold, double& base, bool writeTable)
{
    // Returns true only when a drag moved the value or a hold fired; a click only reports the
    // control. With writeTable set, the module's control table receives value and range. Otherwise
    // the layer is repainted as a fader showing the new value.
    ModuleAPI* host = module.GetHost();
    if (m.consumed != 0 || !Inside(r, m))
        return false;
    bool fired = false;
    if (HoldRule(hold, m))
    {
        // The hold collapses the range onto the current value before giving the source, so a later
        // drag widens from there.
        low = high = value;
        GiveHoldSource(module, control);
        Report(host, control);
        if (writeTable)
            WriteControlTable(module, control, value, low, high);
        fired = true;
    }
    PressRule(m, base, value);
    if (m.consumed == 0 && m.clicked != 0)
        Report(host, control);
    bool dragged = false;
    if (m.dragging != 0)
    {
        const float v = DragRule(base, m);
        // The range widens only for a valid control whose source is at least 1; the && keeps an
        // invalid index from reaching ModulationSource.
        RangeRule(ValidControl(control) && ModulationSource(module, control) >= 1, v, low, high);
        value = v;
        if (writeTable)
            WriteControlTable(module, control, value, low, high);
        dragged = true;
    }
    if (!dragged && !fired)
        return false;
    if (!writeTable && host != nullptr)
    {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->DrawFaderWidget(value);
    }
    Report(host, control);
    return true;
}
} // namespace

// Without a host it returns false and places nothing. All knobs on a thread share knobHold and
// knobBase, so a hold or drag on any knob runs on the same counter and base.
bool KnobControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value, float& low,
                 float& high, MouseState& m, float x, float y, float w, float h, float spriteValue)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 1.0f);
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, spriteValue);
    return KnobRules(module, r, layer, control, value, low, high, m, knobHold, knobBase, true);
}

// Differs from KnobControl only in the sprite argument 0.0f, its own hold and base, and a fader
// repaint in place of the table write.
bool KnobRangeControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value, float& low,
                      float& high, MouseState& m, float x, float y, float w, float h, float spriteValue)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 0.0f);
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, spriteValue);
    return KnobRules(module, r, layer, control, value, low, high, m, rangeHold, rangeBase, false);
}

// Applies only the press and drag rules: no hold, no range and no report. A click returns true
// even when value stays the same.
bool SimpleKnobControl(CadenzModule& module, const Sprite& parent, int layer, float& value, MouseState& m, float x,
                       float y, float w, float h, float, float)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return false;
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 1.0f);
    host->AddValueSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, value);
    if (m.consumed != 0 || !Inside(r, m))
        return false;
    PressRule(m, simpleBase, value);
    bool changed = m.clicked != 0;
    if (m.dragging != 0)
    {
        value = DragRule(simpleBase, m);
        changed = true;
    }
    return changed;
}

// Applies the knob rules to a record and source the caller owns and reports through host directly.
// Unlike GiveHoldSource, the hold sets the source to 5 even when one is already set. Returns true
// on a drag or a fired hold.
bool ValueDragControl(ModuleAPI& host, const Sprite& r, int control, float record[3], int& source, MouseState& m)
{
    if (m.consumed != 0 || !Inside(r, m))
        return false;
    bool fired = false;
    if (HoldRule(dragHold, m))
    {
        record[1] = record[2] = record[0];
        source = kHoldSource;
        host.SelectOwnParameter(control);
        fired = true;
    }
    PressRule(m, dragBase, record[0]);
    if (m.clicked != 0)
        host.SelectOwnParameter(control);
    if (m.dragging != 0)
    {
        const float v = DragRule(dragBase, m);
        RangeRule(source >= 1, v, record[1], record[2]);
        record[0] = v;
        host.SelectOwnParameter(control);
        return true;
    }
    return fired;
}

void VerticalFaderControl(const Sprite& r, float record[3], MouseState& m)
{
    // The height test guards the divisions by r.h below.
    if (m.consumed != 0 || !Inside(r, m) || r.h <= 0.0f)
        return;
    if (HoldRule(faderHold, m))
        record[1] = record[2] = record[0];
    m.pressed = 0;
    if (m.clicked != 0)
        record[0] = 1.0f - (static_cast<float>(m.y) - r.y) / r.h;
    if (m.dragging != 0)
    {
        // The drag follows m.y plus the drag offset, which can leave the rectangle, hence the
        // clamp. Here the range widens whatever the modulation source.
        const float y = static_cast<float>(m.y + m.dragY);
        record[0] = std::clamp(1.0f - (y - r.y) / r.h, 0.0f, 1.0f);
        record[1] = std::min(record[1], record[0]);
        record[2] = std::max(record[2], record[0]);
    }
}

void PaintSelector(CadenzModule& module, CadenzModule::SlotMachineInstance& choices, ListScrollState& scroll, int index,
                   int layer)
{
    // Centres item index in the middle of three rows: position = 3 / 2 - index = 1 - index in
    // integer division, so index 4 gives -3. An index out of range leaves the position as it was.
    // Zeroing velocity keeps the scroll from carrying the list off the chosen row.
    scroll.visibleRows = 3;
    scroll.clickSteps = 1;
    const int n = choices.GetNumItems();
    if (index >= 0 && index < n)
    {
        scroll.settledRow = scroll.position = static_cast<double>(scroll.visibleRows / 2 - index);
        scroll.velocity = 0.0;
    }
    // At maximum 1, item 0 sits in the middle row; at minimum 2 - n, item n - 1 does. For example,
    // 5 items give -3..1.
    scroll.minimum = static_cast<double>(3 - n - 1);
    scroll.maximum = 1.0;
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return;
    host->SelectLayer(layer);
    host->ClearLayer();
    PaintSelectorFace(*host, choices, scroll.position);
}

void SelectorControl(CadenzModule& module, const Sprite& parent, int layer, CadenzModule::SlotMachineInstance& choices,
                     ListScrollState& scroll, MouseState& m, float x, float y, float w, float h)
{
    ModuleAPI* host = module.GetHost();
    if (host == nullptr)
        return;
    host->SelectLayer(layer);
    const Sprite r = host->MakeSprite(parent, x, y, w, h, 0.0f);
    host->AddSpriteAt(r, layer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    const double position = UpdateKineticScroll(scroll, m, r);
    // The face is repainted on movement. The item is selected only on a row change, and clearing
    // rowChanged makes that happen once.
    if (scroll.moved != 0)
    {
        host->ClearLayer();
        PaintSelectorFace(*host, choices, position);
    }
    if (scroll.rowChanged != 0)
    {
        scroll.rowChanged = 0;
        host->ClearLayer();
        PaintSelectorFace(*host, choices, position);
        const int n = choices.GetNumItems();
        if (n > 0)
        {
            // Inverts PaintSelector's position = 1 - index, so position -3 gives item 4. The
            // modulo and the fix for negatives keep the item in 0..n-1 however far the position
            // runs.
            long item = (1 - RoundAway(position)) % n;
            if (item < 0)
                item += n;
            choices.SelectItem(static_cast<int>(item));
        }
    }
}

// The apex is at the horizontal centre, fy down the box; the base corners are at fx and 1 - fx
// across, 1 - fy down. The relief list gets a framed box and two fans of 41 lines from the apex,
// each sweeping from a base corner to the point two thirds across. One fan is shaded from mid grey
// to white (t squared), the other from black to white. The brightness list gets the triangle,
// closed by repeating the apex, in grey 38.
void PaintTriangleMarker(Texture& texture, float x, float y, float w, float h, float fx, float fy)
{
    const float ax = x + 0.5f * w, ay = y + fy * h;
    const float b1x = x + (1.0f - fx) * w, baseY = y + (1.0f - fy) * h;
    const float b2x = x + fx * w;
    const float mid = x + 2.0f * w / 3.0f;
    texture.relief.ReliefRoundedRect(x, y, w, h, 0.1f, 0.3f, 1.0f, 0.5f);
    auto grey = [](double level) {
        const auto g = static_cast<std::uint32_t>(std::lround(level));
        return 0xff000000u | (g << 16) | (g << 8) | g;
    };
    for (int step = 0; step <= 40; ++step)
    {
        const float t = 0.025f * static_cast<float>(step);
        texture.relief.SetColour(grey(127.5 + 127.5 * t * t));
        texture.relief.Line(ax, ay, (1.0f - t) * b2x + t * mid, baseY, 0.01f);
        texture.relief.SetColour(grey(255.0 * t));
        texture.relief.Line(ax, ay, (1.0f - t) * b1x + t * mid, baseY, 0.01f);
    }
    const DrawPoint points[4] = { { ax, ay }, { b1x, baseY }, { b2x, baseY }, { ax, ay } };
    texture.brightness.Path(points, 4, grey(38.25), 0.0f);
}

// kFifths[c] is 7c mod 12, the pitch class's place on the circle of fifths. That place, offset and
// reversed, picks one of twelve hues half a sector apart over six sectors, with each channel
// between 128 and 255. Example: pitch 60 gives class 0, e 4, hue 2 and 0xff80ff80; pitch 61 gives
// class 1, e 9, hue 4.5 and 0xffbf80ff.
std::uint32_t NoteMarkerColour(float pitch)
{
    static constexpr int kFifths[12] = { 0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5 };
    const long n = RoundAway(pitch);
    // The double modulo keeps the class in 0..11 for negative pitches: -1 gives 11.
    const int c = static_cast<int>(((n % 12) + 12) % 12);
    const int e = ((28 - kFifths[c]) % 12 + 12) % 12;
    const double hue = 6.0 * (static_cast<double>(e) / 12.0) + 0.00001;
    const double t = hue - std::floor(hue);
    const double up = 127.5 + 127.5 * t, down = 255.0 - 127.5 * t;
    double r, g, b;
    if (hue < 1.0)
        r = 255, g = up, b = 128;
    else if (hue < 2.0)
        r = down, g = 255, b = 128;
    else if (hue < 3.0)
        r = 128, g = 255, b = up;
    else if (hue < 4.0)
        r = 128, g = down, b = 255;
    else if (hue < 5.0)
        r = up, g = 128, b = 255;
    else
        r = 255, g = 128, b = down;
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp<long>(RoundAway(v), 0, 255)); };
    return 0xff000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

void DrawNoteMarkers(CadenzModule& module, const Sprite& parent, const float* pitches, const float* levels, int count,
                     float stringPoints[4], float notePoints[6 * 4], float inputLevel)
{
    ModuleAPI* host = module.GetHost();
    // Up to six notes become two-point sliders. Each runs from a point on the line through (0.5,
    // 0.25) with direction (0.2, 0.17) to (0.82, 0.43 - u), with u from 0 at the host's low note
    // to 0.4 at its high one. Each note's points are also written to notePoints, four floats per
    // note.
    if (host == nullptr || count < 1 || pitches == nullptr || levels == nullptr)
        return;
    int low = 40, high = 104;
    host->GetNoteRange(low, high);
    const int notes = std::min(count, 6);
    for (int i = 0; i < notes; ++i)
    {
        // A range of no width puts every note at its bottom instead of
        // dividing by zero.
        const float u = high != low ? 0.4f * (pitches[i] - static_cast<float>(low)) / static_cast<float>(high - low)
                                    : 0.0f;
        const float a = 0.06f - u;
        const float d = 0.2f * a - 0.0459f;
        float px = 0.625f, py = 0.395f;
        if (d != 0.0f)
        {
            // With a pitch at the low note, u is 0, a is 0.06 and d is -0.0339, so k is about
            // 0.867 and the point about (0.673, 0.397). d is zero only for u = -0.1695, a pitch
            // below the range, which takes the fixed point instead.
            const float k = (0.05f * a - 0.0324f) / d;
            px = 0.5f + 0.2f * k;
            py = 0.25f + 0.17f * k;
        }
        float* p = notePoints + 4 * i;
        p[0] = px;
        p[1] = py;
        p[2] = 0.82f;
        p[3] = 0.43f - u;
        host->SetColour(NoteMarkerColour(pitches[i]));
        // Width grows with the square root of the level and never drops below 0.01. Level 100
        // gives 0.02; any level up to 25, or a negative one, gives 0.01.
        host->AddSlider(parent, p, 2, std::max(std::sqrt(std::max(levels[i], 0.0f)) * 0.002f, 0.01f));
    }
    stringPoints[0] = 0.15f;
    stringPoints[1] = 0.39f;
    stringPoints[2] = 0.48f;
    stringPoints[3] = 0.37f;
    host->SetColour(0x60ffffffu);
    // The string is a translucent line (alpha 0x60) scaled linearly by inputLevel, under an opaque
    // one scaled by its square root, both at least 0.01 wide.
    host->AddSlider(parent, stringPoints, 2, std::max(inputLevel * 0.009f, 0.01f));
    host->SetColour(0xffffffffu);
    host->AddSlider(parent, stringPoints, 2, std::max(std::sqrt(std::max(inputLevel, 0.0f)) * 0.002f, 0.01f));
}
} // namespace PanelControls
