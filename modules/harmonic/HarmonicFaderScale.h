#pragma once

// The static face of a row of eight harmonic faders ("H1" .. "H8"), shared
// by Grav Mods and Grav EQ: the dB scale lines, the fader slots with their
// harmonic and interval labels, and the dB labels at both sides. A fader
// value v sits at y = 0.6 - 0.4 v (0.4 at unity gain), the scale line of a
// level at y = 0.6 - 0.2 sqrt(10^(dB / 20)), which is where the gain
// (2 v)^2 reaches that level.
//
// GL thread, while a panel paints its static part.

struct Texture;

namespace harmonicpanel
{
// Column i (0 to 7) spans firstColumn + i * columnWidth .. + columnWidth;
// its slot is 0.2667 of the column wide, 0.3667 of it in. Writes the scale
// into the relief list and the rest into the brightness list, all texts in
// layout 1, font 0, grey 0.2.
void PaintHarmonicFaderScale(Texture& panel, float firstColumn, float columnWidth);
} // namespace harmonicpanel
