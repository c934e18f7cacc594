#pragma once

// The immediate-mode panel controls of the harmonic effect modules (Grav
// Mods, sustainer, freeze, vibrato, pitch shift, morph, noise, the spectrum
// display, the Harmonics module and Grav EQ) and of the Grav Expressor. Each is called once per frame
// on the GL thread with the module, a placement and the frame's mouse
// record: it places its layer as a sprite, hit-tests the mouse, changes a
// value the caller owns and says whether something changed.
//
// Rules (m the mouse, r the control rectangle):
//   inside   r.x <= m.x < r.x + r.w and r.y <= m.y < r.y + r.h. During a drag
//            m stays at the press point, so the pressed control keeps
//            passing the test until the button goes up. Nothing happens
//            while m.consumed is set or m is outside, unless said.
//   press    m.pressed is cleared and the value is kept as the drag base.
//   drag     while m.dragging: base + dragX / 60 - dragY / 60, clamped to
//            0..1 (right or up raise it; 60 pixels cover the range).
//   range    during a drag, a control without modulation (source type < 1)
//            keeps low = high = value; one with a source widens its range to
//            include the value.
//   hold     holding the button inside without dragging fires on the 30th
//            frame, then every 30th: the range collapses onto the value and
//            a control whose modulation source is 0 gets source 5. Frames
//            inside without the button, or while dragging, restart the
//            count; frames outside leave it.
//   report   ModuleAPI::SelectOwnParameter(control): the control becomes the
//            module's parameter under edit.
//
// Threads: GL thread only, while the hosting processor paints. Press bases,
// hold counters and wheel state are thread-local, one set per control
// function, shared by every control drawn through that function.

#include "engine/CadenzModule.h"

struct MouseState;
struct Sprite;

namespace harmonicpanel
{
// Steps of the small harmonic processors' stepped knobs.
inline constexpr int kStepKnobSteps = 21;

bool Inside(const Sprite& r, const MouseState& m);

// The pointer's position while a stroke is drawn: the press point plus the
// drag offset.
float PointerX(const MouseState& m);
float PointerY(const MouseState& m);

// A knob in the square centred in the box (x, y, w, h) of `parent`, showing
// layer `layer` with `spriteValue` (the modulation a voice reached, 0..1).
// A drag or a fired hold changes value, low and high, writes them into the
// module's triple of control `control` too, reports the control and answers
// true. The knob does not repaint itself: the host sees the changed triple
// and calls the module's ControlChanged.
bool KnobControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value, float& low,
                 float& high, MouseState* mouse, float x, float y, float w, float h, float spriteValue);

// The knob rules in the whole box (no square), without writing the control
// table; on a drag frame or a fired hold it repaints its layer as a fader
// showing the value, reports and answers true.
bool KnobRangeControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value,
                      float& low, float& high, MouseState* mouse, float x, float y, float w, float h,
                      float spriteValue);

// A knob without range in the square centred in the box, showing layer
// `layer` with the value. True on a click or a drag frame; reports nothing.
// Its drag base is shared with the script knobs.
bool SimpleKnobControl(CadenzModule& module, const Sprite& parent, int layer, float& value, MouseState* mouse,
                       float x, float y, float w, float h);

// A compiled-in script effect as its knobs see it: the script's parameter
// entries and the effect's layer id for each parameter.
class ScriptParameters
{
public:
    virtual double GetParameterValue(int index) = 0;
    virtual void SetParameterValue(int index, double value) = 0;
    virtual int GetParameterLayer(int index) const = 0;

protected:
    ~ScriptParameters() = default;
};

// A knob of script parameter `index` in the square centred in the box,
// showing the parameter's layer with the parameter's value. The simple
// knob's rules, sharing its drag base: a drag frame stores the dragged value
// with SetParameterValue, a click the value unchanged. It reports nothing,
// keeps no range and does not repaint its layer.
void ScriptKnobControl(CadenzModule& module, ScriptParameters& script, const Sprite& parent, int index,
                       MouseState* mouse, float x, float y, float w, float h);

// A fader that follows the pointer in `r`, drawing nothing: a click sets
// 1 - (m.y - r.y) / r.h (1 at the top edge), a drag the same at the
// pointer's position, clamped to 0..1, widening the range to include it.
// A fired hold collapses the range.
void VerticalFaderControl(const Sprite& r, float& value, float& low, float& high, MouseState* mouse);

// A glyph button in `placement` (used as it is), showing layer `layer` with
// `spriteValue`. A click flips `value` and reports; true on a click or
// while a drag runs over it. The glyph is repainted (pressed or released
// look) when it changed or the button went down or up over it.
bool ToggleControl(CadenzModule& module, const Sprite& placement, int layer, int control, bool& value, int glyph,
                   MouseState* mouse, float spriteValue);

// A knob of 21 steps (0, 0.05, .. 1) in the box (x, y, w, h) of `area`,
// showing layer `layer`. A click adds 0.05 (past 1.025 it wraps to 0, past
// 1 it becomes 1); the wheel moves it freely within 0..1; a drag moves it in
// steps of 0.05 from its value at the press. When a click or the wheel
// changed it, or while dragging, it repaints its layer and answers true.
bool StepKnobControl(CadenzModule& module, const Sprite& area, float x, float y, float w, float h, int layer,
                     float& value, MouseState* mouse);

// The panel of a processor whose only control is one stepped knob: each of
// its `count` layers cleared and painted with the knob's steps.
void PaintStepKnobLayers(ModuleAPI& host, const int* layers, int count);

// That processor's control: the stepped knob in the panel's width less 5 %
// on each side, at (0, 0.2, 1, 0.21) of it, showing layer `layer`; true
// when it changed `value`.
bool PanelStepKnobControl(CadenzModule& module, ModuleAPI& host, const Sprite& panel, int layer, float& value,
                          MouseState* mouse);

// A stroke drawn with the pointer over an area, as Grav Mods' drawing area
// and the morph's pad take it. Up to 256 points (x, y), fractions of the
// area; the points are the panel's, read by the plot.
struct Stroke
{
    static constexpr int kMaxPoints = 256;

    float lastX = 0.5f; // the last point taken
    float lastY = 0.5f;
    bool drawing = false;
    float points[2 * kMaxPoints] {};
    int count = 0;

    // One frame of input over `area`: the button up ends the stroke; inside,
    // a press not consumed by another control starts a new stroke (the frame
    // the button goes down; a control that takes the press clears it), a held
    // button starts one when none is being drawn, and while one is drawn
    // each frame appends the pointer's position (the 257th point and later
    // are dropped; `consume` marks the mouse as used by each appended
    // point); outside, the stroke ends. True when a point was appended.
    bool Update(const Sprite& area, MouseState* mouse, bool consume);
};
} // namespace harmonicpanel
