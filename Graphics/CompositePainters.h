#pragma once

// The standard controls (titled panel, knob, stepped rotary switch, glyph
// button, two-state switch, vertical fader) painted into the draw lists of one
// texture. Each painter except PaintTitledPanel takes the texture's lists in
// the order relief, brightness, meter: bevels and ridges go into the relief
// list, flat colours into the brightness list and a mask into the meter list
// (white where the layer may light up, black where it must not, a ramp for
// meters). Painters only append; callers empty the lists when they repaint.
//
// Coordinates are fractions of the texture; angles are radians clockwise from
// 12 o'clock. The knobs share one sweep: a value v in 0..1 sits at
// 1.2 pi + 1.6 pi v, from 7 o'clock clockwise to 5 o'clock, leaving the bottom
// 0.4 pi open. GL thread only.

#include "Graphics/DrawList.h"

#include <cstdint>

// The angle of a value on the knob sweep.
float KnobAngle(float value);

void PaintTitledPanel(DrawList& list, std::uint32_t argb, const char* text);

// flag bit 0 set: the ring outside the range is a plain grey; clear: it also
// lights in the meter list. Ticks are drawn across the range when start < end.
void PaintKnob(DrawList& relief, DrawList& brightness, DrawList& meter, int flag, float value, float rangeStart,
               float rangeEnd);

void PaintStepKnob(DrawList& relief, DrawList& brightness, DrawList& meter, int steps, float value);

// glyph: a character code, 32 for none; 'O' is drawn as a power symbol.
// flag bit 0: on.
void PaintGlyphButton(DrawList& relief, DrawList& brightness, DrawList& meter, int glyph, int flag);

void PaintSwitch(DrawList& relief, DrawList& brightness, DrawList& meter, int flag);

void PaintFader(DrawList& relief, DrawList& brightness, DrawList& meter, float value);
