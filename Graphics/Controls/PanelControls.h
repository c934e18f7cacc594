#pragma once

// The small kit of immediate-mode controls that built-in modules share on
// their panels. Called once per frame with the module, a placement and the
// frame's mouse, each control places its layer as a sprite, hit-tests the
// mouse, changes a value that the caller owns, reports the control to the
// host as the parameter under edit and says whether something changed.
//
// Rules (m = the frame's mouse, r = the control's rectangle):
//   inside    r.x <= m.x < r.x + r.w and r.y <= m.y < r.y + r.h; nothing
//             happens while m.consumed is set or the pointer is outside.
//   press     m.pressed is taken (cleared) and the drag base becomes the
//             current value.
//   drag      v = base + dragX / 60 - dragY / 60, held to [0, 1]: right and
//             up raise the value, 60 pixels cover the range.
//   range     without modulation (source < 1) low = high = v; with it the
//             range widens to the extremes reached.
//   hold      the button held inside without dragging for 30 frames collapses
//             the range onto the value and gives a control without a
//             modulation source the source 5; every 30 frames while held.
//
// Press, drag and hold state is kept per control function and per thread:
// every knob of every module shares one hold counter and one drag base
// (panels are painted on the render thread only).
//
// The selectors keep their scroll state beside the module's list of
// choices (a ListScrollState of the caller's).

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Toolkit/KineticScroll.h"
#include "engine/CadenzModule.h"

struct Texture;

namespace PanelControls
{
inline constexpr float kDragStep = 1.0f / 60.0f;
inline constexpr int kHoldFrames = 30;
inline constexpr int kHoldSource = 5;

bool ToggleControl(CadenzModule& module, const Sprite& placement, int layer, int control, bool& value, int glyph,
                   MouseState& mouse, float spriteValue);

bool KnobControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value, float& rangeLow,
                 float& rangeHigh, MouseState& mouse, float x, float y, float w, float h, float spriteValue);

bool KnobRangeControl(CadenzModule& module, const Sprite& parent, int layer, int control, float& value,
                      float& rangeLow, float& rangeHigh, MouseState& mouse, float x, float y, float w, float h,
                      float spriteValue);

bool SimpleKnobControl(CadenzModule& module, const Sprite& parent, int layer, float& value, MouseState& mouse, float x,
                       float y, float w, float h, float, float);

// record = value, range low, range high.
bool ValueDragControl(ModuleAPI& host, const Sprite& rect, int control, float record[3], int& modulationSource,
                      MouseState& mouse);

void VerticalFaderControl(const Sprite& rect, float record[3], MouseState& mouse);

void SelectorControl(CadenzModule& module, const Sprite& parent, int layer, CadenzModule::SlotMachineInstance& choices,
                     ListScrollState& scroll, MouseState& mouse, float x, float y, float w, float h);

void PaintSelector(CadenzModule& module, CadenzModule::SlotMachineInstance& choices, ListScrollState& scroll, int index,
                   int layer);

void PaintTriangleMarker(Texture& texture, float x, float y, float w, float h, float fx, float fy);

// The colour of a note on the circle of fifths, 0xAARRGGBB (opaque).
std::uint32_t NoteMarkerColour(float pitch);

void DrawNoteMarkers(CadenzModule& module, const Sprite& parent, const float* pitches, const float* levels, int count,
                     float stringPoints[4], float notePoints[6 * 4], float inputLevel);

// Test access to the shared hold counter of the knobs.
int KnobHoldCounter();
} // namespace PanelControls
