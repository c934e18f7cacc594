/*
 * Records composite controls (titled panel, knob, step knob, glyph button, switch, fader) into the
 * relief, brightness and meter draw lists they are given, in unit coordinates. The painters keep
 * no state, and within a list later shapes are drawn over earlier ones. Knob angles come from
 * SweepAngle, which maps 0..1 onto a 1.6π sweep starting at 1.2π. RadialLine turns an angle into a
 * line across the face.
 */
#include "Graphics/CompositePainters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// Angles and positions are worked out in double and written as floats.
double SweepAngle(double value)
{
    // Value 0 gives 1.2π, 0.5 gives 2π (straight up in RadialLine's terms), and 1 gives 2.8π.
    return 1.2 * kPi + 1.6 * kPi * value;
}

float F(double v)
{
    return static_cast<float>(v);
}

// A radial line of the knob face at angle t between two radii.
void RadialLine(DrawList& list, double t, double inner, double outer, float thickness)
{
    // Angle 0 points up and angles grow clockwise, because x uses the sine and y uses minus the
    // cosine with y growing downward. t = π/2 between radii 0.275 and 0.505 runs from (0.775, 0.5)
    // to (1.005, 0.5).
    list.Line(F(0.5 + inner * std::sin(t)), F(0.5 - inner * std::cos(t)), F(0.5 + outer * std::sin(t)),
              F(0.5 - outer * std::cos(t)), thickness);
}

// 0xFF00GG80: the green-blue of scale ticks and meter bands.
std::uint32_t MeterGreen(long gg)
{
    // Only gg's low byte is used: 255 gives 0xFF00FF80, and 0 gives 0xFF000080.
    return 0xFF000080u | (static_cast<std::uint32_t>(gg & 0xFF) << 8);
}

// Appends a code point as UTF-8 into a buffer of at least 5 bytes; false for
// values that are not characters.
bool EncodeUtf8(int c, char* out)
{
    const auto u = static_cast<std::uint32_t>(c);
    // Zero, negative values, values past U+10FFFF and surrogates are rejected. The longest
    // encoding is 4 bytes, so with its terminator it fits the 5-byte buffer.
    if (c <= 0 || u > 0x10FFFFu || (u >= 0xD800u && u <= 0xDFFFu))
        return false;
    auto* o = reinterpret_cast<unsigned char*>(out);
    // U+00E9 goes to the two-byte branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    if (u < 0x80u)
    {
        o[0] = static_cast<unsigned char>(u);
        o[1] = 0;
    }
    else if (u < 0x800u)
    {
        o[0] = static_cast<unsigned char>(0xC0u | (u >> 6));
        o[1] = static_cast<unsigned char>(0x80u | (u & 0x3Fu));
        o[2] = 0;
    }
    else if (u < 0x10000u)
    {
        o[0] = static_cast<unsigned char>(0xE0u | (u >> 12));
        o[1] = static_cast<unsigned char>(0x80u | ((u >> 6) & 0x3Fu));
        o[2] = static_cast<unsigned char>(0x80u | (u & 0x3Fu));
        o[3] = 0;
    }
    else
    {
        o[0] = static_cast<unsigned char>(0xF0u | (u >> 18));
        o[1] = static_cast<unsigned char>(0x80u | ((u >> 12) & 0x3Fu));
        o[2] = static_cast<unsigned char>(0x80u | ((u >> 6) & 0x3Fu));
        o[3] = static_cast<unsigned char>(0x80u | (u & 0x3Fu));
        o[4] = 0;
    }
    return true;
}
} // namespace

float KnobAngle(float value)
{
    return F(SweepAngle(value));
}

void PaintTitledPanel(DrawList& list, std::uint32_t argb, const char* text)
{
    // The dark backdrop is slightly larger than the gradient face drawn over it, so it shows as a
    // border.
    list.SetColour(0xFF141414u);
    list.RoundedRect(0.015f, 0.03f, 0.97f, 0.98f, 0.05f, 0.0f);

    // The lower stop darkens each of red, green and blue to 5/7, alpha kept.
    std::uint32_t darker = argb & 0xFF000000u;
    // A channel of 255 becomes lround(182.1) = 182, and 112 becomes 80.
    for (int shift = 0; shift <= 16; shift += 8)
    {
        const auto c = static_cast<long>((argb >> shift) & 0xFFu);
        darker |= static_cast<std::uint32_t>(std::lround(static_cast<double>(c) * 5.0 / 7.0)) << shift;
    }
    // A linear gradient (radial 0) with its second stop at y 1.85, below the face's bottom edge at
    // 0.95.
    GradientSpec gradient;
    gradient.count = 2;
    gradient.x1 = 0.5f;
    gradient.y1 = 0.5f;
    gradient.x2 = 0.5f;
    gradient.y2 = 1.85f;
    gradient.radial = 0;
    gradient.colours[0] = argb;
    gradient.colours[1] = darker;
    gradient.percents[0] = 0;
    gradient.percents[1] = 100;
    list.SetGradient(gradient);
    list.RoundedRect(0.02f, 0.05f, 0.96f, 0.9f, 0.05f, 0.0f);

    list.SetColour(0xCCFFFFFFu);
    list.Text(text, 1, DrawFont::Bebas, 0.02f, 0.05f, 0.96f, 0.95f);
}

void PaintKnob(DrawList& relief, DrawList& brightness, DrawList& meter, int flag, float value, float rangeStart,
               float rangeEnd)
{
    const double a = SweepAngle(value);
    const double s = SweepAngle(rangeStart);
    const double e = SweepAngle(rangeEnd);

    // A round dome with a ribbed cap and the needle's ridge.
    relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.4f, 0.0f, 0.8f);
    relief.ReliefEllipse(0.23f, 0.23f, 0.54f, 0.54f, 0.5f, 0.5f);
    relief.ReliefNeedle(0.0f, 0.0f, 1.0f, 1.0f, F(a));

    // The ring outside the range, running from the range's start back round
    // to its end.
    if ((flag & 1) != 0)
    {
        brightness.SetColour(DrawList::Grey(128));
        // Adding 2π selects the part the range leaves out. For range 0.25..0.75, s = 1.6π and e =
        // 2.4π, so this segment spans 2.4π to 3.6π, the remaining 1.2π of the circle.
        brightness.PieSegment(0.0f, 0.0f, 1.0f, 1.0f, F(s + 2.0 * kPi), F(e), 0.55f);
    }
    else
    {
        // Without flag bit 1, the out-of-range ring is also marked white in the meter list and
        // drawn darker in brightness.
        meter.SetColour(kWhite);
        meter.PieSegment(0.0f, 0.0f, 1.0f, 1.0f, F(s + 2.0 * kPi), F(e), 0.55f);
        brightness.SetColour(DrawList::Grey(84));
        brightness.PieSegment(0.0f, 0.0f, 1.0f, 1.0f, F(s + 2.0 * kPi), F(e), 0.55f);
    }

    brightness.SetColour(DrawList::Grey(128));
    brightness.PieSegment(0.0f, 0.0f, 1.0f, 1.0f, F(s), F(e), 0.55f);

    // An empty or reversed range gets no ticks. The 41 ticks are (e − s)/41 apart, so the last
    // falls one step short of the range end. Their green falls from 255 to lround(255 − 40 ×
    // 255/41) = 6.
    if (rangeStart < rangeEnd)
    {
        constexpr int kTicks = 41;
        for (int k = 0; k < kTicks; ++k)
        {
            const double t = s + k * (e - s) / kTicks;
            meter.SetColour(MeterGreen(std::lround(255.0 - k * 255.0 / kTicks)));
            RadialLine(meter, t, 0.275, 0.505, 0.06385351f);
        }
    }

    brightness.SetColour(DrawList::Grey(128));
    brightness.Ellipse(0.25f, 0.25f, 0.5f, 0.5f, 0.0f);
    brightness.KnobNeedle(F(a), 0.4f);

    meter.KnobNeedle(F(a), 0.0f);
}

void PaintStepKnob(DrawList& relief, DrawList& brightness, DrawList& meter, int steps, float value)
{
    relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.45f, 0.01f, 0.97f);
    relief.ReliefRoundedRect(0.18f, 0.18f, 0.64f, 0.64f, 0.5f, -0.4f, 0.6f, 1.0f);
    relief.ReliefEllipse(0.35f, 0.35f, 0.3f, 0.3f, 0.5f, 0.75f);

    brightness.SetColour(0xFF707070u);
    brightness.PieSegment(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, F(2.0 * kPi), 0.7f);
    brightness.SetColour(0xFF000020u);
    brightness.Ellipse(0.13f, 0.13f, 0.74f, 0.74f, 0.0f);

    meter.SetColour(kWhite);
    // The meter list is filled white and then blacked out inside 0.16..0.84, leaving only the
    // outer rim marked.
    meter.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    meter.SetColour(kBlack);
    meter.Ellipse(0.16f, 0.16f, 0.68f, 0.68f, 0.0f);

    // A step count below 1 draws no ticks.
    if (steps >= 1)
    {
        // For 5 steps at value 0.6, selected is lround(2.4) = 2, so ticks 0 to 2 are lit. The
        // thickness is π/max(20, 20) ≈ 0.157, and the ticks are 1.6π/4 apart.
        const long selected = std::lround(static_cast<double>(steps - 1) * value);
        const float thickness = F(kPi / std::max(5.0 * (steps - 1), 20.0));
        for (int k = 0; k < steps; ++k)
        {
            // A single step has no span to divide: its tick sits at the start.
            const double t = steps > 1 ? 1.2 * kPi + k * 1.6 * kPi / (steps - 1) : 1.2 * kPi;
            // Ticks up to the selected one are drawn bright and also marked in the meter list.
            const bool lit = k <= selected;
            brightness.SetColour(DrawList::Grey(lit ? 179 : 77));
            RadialLine(brightness, t, 0.4, 0.5, thickness);
            if (lit)
            {
                meter.SetColour(kWhite);
                RadialLine(meter, t, 0.4, 0.5, thickness);
            }
        }
    }

    brightness.SetColour(0xFF0000FFu);
    brightness.Ellipse(0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
    brightness.SetColour(kBlack);
    brightness.Ellipse(0.15f, 0.15f, 0.7f, 0.7f, 0.01f);

    // The pointer runs inward from radius 0.32 to 0.15 at the value's angle, in both relief and
    // brightness.
    const double a = SweepAngle(value);
    relief.SetColour(0xFF0000FFu);
    RadialLine(relief, a, 0.32, 0.15, 0.08f);
    brightness.SetColour(kWhite);
    RadialLine(brightness, a, 0.32, 0.15, 0.08f);
}

void PaintGlyphButton(DrawList& relief, DrawList& brightness, DrawList& meter, int glyph, int flag)
{
    const bool on = (flag & 1) != 0;
    // Glyph 32 (a space) means no glyph. When on, the relief gets a dimple with a glyph and a
    // raised dot without. When off, glyph-less buttons get a taller dome with a dot, and buttons
    // with a glyph a plain dome.
    const bool hasGlyph = glyph != 32;

    meter.SetColour(kWhite);
    meter.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    meter.SetColour(kBlack);
    meter.Ellipse(0.19f, 0.19f, 0.62f, 0.62f, 0.0f);

    if (on)
    {
        relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.5f);
        if (hasGlyph)
        {
            relief.SetColour(DrawList::Grey(51)); // a dimple
            relief.Ellipse(0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
        }
        else
        {
            relief.SetColour(kWhite); // a raised dot
            relief.RoundedRect(0.3f, 0.3f, 0.4f, 0.4f, 0.5f, 0.0f);
        }
    }
    else if (!hasGlyph)
    {
        relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.7f, 0.0f, 1.0f);
        relief.SetColour(kWhite);
        relief.RoundedRect(0.3f, 0.3f, 0.4f, 0.4f, 0.5f, 0.0f);
    }
    else
    {
        relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f);
    }

    brightness.SetColour(DrawList::Grey(hasGlyph ? 84 : 89));
    brightness.RoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f);
    brightness.SetColour(kBlack);
    brightness.RoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.1f);
    // When on, the inner face takes a fixed tint instead of grey.
    brightness.SetColour(on ? 0xFF000060u : DrawList::Grey(hasGlyph ? 128 : 89));
    brightness.RoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);

    if (glyph == 'O')
    {
        // A power symbol: an open arc and a stroke into its gap.
        brightness.SetColour(0xFF0000F0u);
        // The arc from π/6 to 11π/6 leaves a gap of π/3, and the stroke from y 0.3 to 0.5 fills
        // it.
        brightness.PieSegment(0.3f, 0.3f, 0.4f, 0.4f, F(kPi / 6.0), F(11.0 * kPi / 6.0), 0.7f);
        brightness.Line(0.5f, 0.3f, 0.5f, 0.5f, 0.05f);
    }
    else if (hasGlyph)
    {
        char text[5];
        // A glyph that EncodeUtf8 rejects draws no text. An accepted one is written to both
        // brightness and meter.
        if (EncodeUtf8(glyph, text))
        {
            brightness.SetColour(DrawList::Grey(191));
            brightness.Text(text, 1, DrawFont::Optima, 0.2f, 0.2f, 0.6f, 0.6f);
            meter.SetColour(DrawList::Grey(128));
            meter.Text(text, 1, DrawFont::Optima, 0.2f, 0.2f, 0.6f, 0.6f);
        }
    }
}

void PaintSwitch(DrawList& relief, DrawList& brightness, DrawList& meter, int flag)
{
    const bool on = (flag & 1) != 0;

    relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f);
    relief.SetColour(DrawList::Grey(77));
    relief.RoundedRect(0.15f, 0.15f, 0.7f, 0.7f, 0.5f, 0.0f);
    if (on)
    {
        // Pressed in.
        relief.ReliefRoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.2f, 0.2f, 0.6f);
        relief.SetColour(DrawList::Grey(102));
    }
    else
    {
        // Standing out.
        relief.ReliefRoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.2f, 0.3f, 1.0f);
        relief.SetColour(kWhite);
    }
    // This square takes the colour chosen above: grey 102 when pressed in, white when standing
    // out.
    relief.RoundedRect(0.3f, 0.3f, 0.4f, 0.4f, 0.1f, 0.0f);

    brightness.SetColour(DrawList::Grey(102));
    brightness.RoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f);
    brightness.SetColour(DrawList::Grey(128));
    brightness.RoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);
    brightness.SetColour(DrawList::Grey(51));
    brightness.RoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.1f);
    brightness.SetColour(DrawList::Grey(179));
    brightness.RoundedRect(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);
    brightness.SetColour(DrawList::Grey(252));
    brightness.RoundedRect(0.3f, 0.3f, 0.4f, 0.4f, 0.1f, 0.0f);

    meter.SetColour(kWhite);
    meter.Ellipse(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    meter.SetColour(kBlack);
    meter.Ellipse(0.18f, 0.18f, 0.64f, 0.64f, 0.0f);
}

void PaintFader(DrawList& relief, DrawList& brightness, DrawList& meter, float value)
{
    const double v = value;
    // Value 0 puts the 0.2-high cap at y 0.8..1.0, and value 1 puts it at 0..0.2.
    const double capTop = 0.8 - 0.8 * v;

    // The track.
    brightness.SetColour(0xFF202020u);
    brightness.RoundedRect(0.4f, 0.05f, 0.2f, 0.9f, 0.1f, 0.0f);
    brightness.stretch = 0;

    // A ramp of levels, bright at the bottom.
    constexpr int kBands = 42;
    // k = 0 gives level 1 (green 255) at y 1, and k = 41 gives level 0 (green 0) at y 0. Each band
    // is 1/41 high, and the min keeps green within 255.
    for (int k = 0; k < kBands; ++k)
    {
        const double level = 1.0 - k / 41.0;
        meter.SetColour(MeterGreen(std::min(std::lround(level * 255.0), 255L)));
        meter.FillRect(0.4f, F(level), 0.2f, F(1.0 / 41.0), 0.0f);
    }

    // The cap masks the meter.
    meter.SetColour(kBlack);
    // Blacking out the cap's rectangle in the meter list hides the ramp wherever the cap sits.
    meter.RoundedRect(0.1f, F(capTop), 0.8f, 0.2f, 0.1f, 0.0f);

    // The cap's relief follows capTop, so it moves with the value.
    relief.ReliefRoundedRectXY(0.0f, F(capTop), 1.0f, 0.2f, 0.1f, 0.1f, 0.35f, 0.0f, 1.0f);

    brightness.SetColour(0x80FFFFFFu);
    brightness.RoundedRect(0.0f, F(capTop), 1.0f, 0.2f, 0.1f, 0.0f);
    brightness.SetColour(DrawList::Grey(204));
    brightness.RoundedRect(0.05f, F(capTop + 0.05), 0.9f, 0.15f, 0.1f, 0.0f);

    // Horizontal grip lines.
    relief.ReliefEllipse(0.05f, F(0.85 - 0.8 * v), 0.9f, 0.09f, 0.1f, 0.9f);
}
