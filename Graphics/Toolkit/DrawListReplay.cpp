/*
 * Replays draw lists onto a juce::Graphics; each list is a run of byte-encoded records, an opcode
 * followed by fields. ReplayDrawList checks that a record is complete, moves the caller's position
 * past it and hands its fields to one drawing routine per opcode. It does so through FieldReader
 * and a Region that turns fractions into pixels. Two drivers walk job lists made of target records
 * and the records after each: RenderAtlasImage paints every target into one atlas-sized image,
 * clearing and clipping each target, while RenderTextureImages paints each target into an image of
 * its own. ReplayContext carries the Graphics, the fonts and the number of open rotations, which
 * RenderAtlasImage closes at each target change and both drivers close at the end.
 */
#include "Graphics/Toolkit/DrawListReplay.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

namespace
{
constexpr float kPi = 3.14159265358979f;

// Reads the fields of one record; the caller has checked that the whole
// record lies below the list's used count.
class FieldReader
{
public:
    FieldReader(const std::uint8_t* data, int position)
        : p(data + position)
    {
    }

    std::uint8_t U8() { return *p++; }
    // Two bytes, high byte first: bytes 0x01 0x02 read as 258.
    std::uint32_t U16BE()
    {
        const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
        p += 2;
        return v;
    }
    // Four bytes, low byte first. F32 reinterprets these bits as a float, so floats and colours
    // are stored little-endian while U16BE fields are big-endian.
    std::uint32_t U32()
    {
        const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
                              | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        p += 4;
        return v;
    }
    float F32()
    {
        const std::uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    const std::uint8_t* Here() const { return p; }

private:
    const std::uint8_t* p;
};

// The region a record's fractions refer to.
struct Region
{
    // The region in pixels; records store positions and sizes as fractions of it. Example: x 10
    // with w 200 maps fraction 0.25 to pixel 60.
    float x, y, w, h;

    float X(float f) const { return x + f * w; }
    float Y(float f) const { return y + f * h; }
    juce::Rectangle<float> Box(float fx, float fy, float fw, float fh) const
    {
        // Only the corner is offset; sizes are scaled without it.
        return {X(fx), Y(fy), fw * w, fh * h};
    }
};

// Reads a box's four fields in record order.
juce::Rectangle<float> ReadBox(const Region& r, FieldReader& in)
{
    const float x = in.F32();
    const float y = in.F32();
    const float w = in.F32();
    const float h = in.F32();
    return r.Box(x, y, w, h);
}

// Length of the record at `start` (the opcode), or 0 when the list's used
// count cuts it short.
int CompleteRecordLength(const std::uint8_t* data, int start, int used)
{
    const std::uint8_t op = data[start];
    const int remaining = used - start;
    // Fixed-size opcodes report their length directly, and a length of 0 marks a record whose
    // length depends on its contents.
    int length = DrawList::FixedRecordLength(op);
    if (length == 0)
    {
        if (op == DrawOp::Text)
        {
            length = DrawList::RecordLength(data, start, used);
            // A text record is the opcode, four box floats, the layout and font bytes and a
            // terminating zero, 20 bytes without text. A record without its zero byte counts as
            // cut short.
            if (length < 20 || data[start + length - 1] != 0)
                return 0;
            return length;
        }
        if (op == DrawOp::Gradient)
            length = remaining > 1 ? 19 + 5 * data[start + 1] : 19;
        else // path
            length = remaining > 2 ? 7 + 8 * ((data[start + 1] << 8) | data[start + 2]) : 7;
    }
    // Returning 0 makes the replay stop instead of reading fields past the used count.
    return length <= remaining ? length : 0;
}

// ----- Relief stacks -----

// Level of ring i of a stack of n rings from `from` towards `to`: the step
// s = (to - from) / (n - 1) raised along a power curve, with exponent `rising`
// for rising levels and `falling` for falling ones. A stack of one ring has no
// step: its ring takes the starting level.
float RingLevel(float from, float to, int n, int i, float rising, float falling)
{
    // This also keeps the division by n - 1 from dividing by zero.
    if (n <= 1)
        return from;
    const float s = (to - from) / static_cast<float>(n - 1);
    // Example: from 0.2 to 0.8 over 4 rings steps by 0.2, and ring 2 with exponent 2 gets 0.2 +
    // 0.4 squared = 0.36.
    if (s >= 0.0f)
        return from + std::pow(s * static_cast<float>(i), rising);
    return from - std::pow(std::fabs(s) * static_cast<float>(i), falling);
}

void FillRing(juce::Graphics& g, float x, float y, float w, float h, float corner, float level)
{
    // Inner rings of a deep stack can shrink to nothing; those are skipped.
    if (w <= 0.0f || h <= 0.0f)
        return;
    g.setColour(ReliefGrey(level));
    g.fillRoundedRectangle(x, y, w, h, corner);
}

void ReliefRoundedRect(juce::Graphics& g, const Region& r, FieldReader& in)
{
    // Record fields are the corner, the size, a corner fraction of the smaller side, two inset
    // fractions, and the start and end levels.
    const float x = r.X(in.F32()), y = r.Y(in.F32());
    const float pw = in.F32() * r.w, ph = in.F32() * r.h;
    const float corner = in.F32() * std::min(pw, ph);
    const float insetX = in.F32(), insetY = in.F32();
    const float from = in.F32(), to = in.F32();

    // When the shape is taller than wide and has a horizontal inset, the ring count follows the
    // width, and each ring shrinks by one pixel across and by k down; otherwise the roles swap.
    // Example: 20 x 40 with insets 0.25 and 0.5 gives 5 rings with k = 2, and ring 2 lies at (x +
    // 1, y + 2), 18 x 36.
    if (ph > pw && insetX != 0.0f)
    {
        const int n = static_cast<int>(std::lround(std::fabs(insetX) * pw));
        const float k = std::fabs(insetY) / std::fabs(insetX);
        // A negative inset gives exponent 0.5 for rising levels and 2 for falling ones; a positive
        // inset gives the reverse.
        const float e = insetX < 0.0f ? 0.5f : 2.0f;
        for (int i = 0; i < n; ++i)
        {
            const float fi = static_cast<float>(i);
            FillRing(g, x + fi / 2, y + fi * k / 2, pw - fi, ph - fi * k, corner, RingLevel(from, to, n, i, e, 1.0f / e));
        }
    }
    else
    {
        const int n = static_cast<int>(std::lround(std::fabs(insetY) * ph));
        // A zero vertical inset gives n = 0, and returning here keeps k from dividing by zero.
        if (n < 1)
            return;
        const float k = std::fabs(insetX) / std::fabs(insetY);
        const float e = insetY < 0.0f ? 0.5f : 2.0f;
        for (int i = 0; i < n; ++i)
        {
            const float fi = static_cast<float>(i);
            FillRing(g, x + fi * k / 2, y + fi / 2, pw - fi * k, ph - fi, corner, RingLevel(from, to, n, i, e, 1.0f / e));
        }
    }
}

void ReliefEllipse(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float shape = in.F32();
    const float level = in.F32();
    g.setColour(ReliefGrey(level));
    // An exact 0.5 selects the ribbed dome and any other value draws a grille; both use one level.
    if (shape == 0.5f)
    {
        // A ribbed dome: nested one-pixel ellipse outlines.
        for (int o = 1; static_cast<float>(o) < box.getHeight() / 2; o += 2)
        {
            const float fo = static_cast<float>(o);
            g.drawEllipse(box.getX() + fo, box.getY() + fo, box.getWidth() - 2 * fo, box.getHeight() - 2 * fo, 1.0f);
        }
    }
    else
    {
        // A grille of one-pixel rows.
        for (int o = 1; static_cast<float>(o) < box.getHeight(); o += 3)
            g.drawHorizontalLine(static_cast<int>(box.getY() + static_cast<float>(o)), box.getX(), box.getRight());
    }
}

void ReliefRamp(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float inset = in.F32(), from = in.F32(), to = in.F32();
    // Each ring shrinks by one pixel on each axis, and the half-side corner makes every ring a
    // pill. The exponents are doubled compared with ReliefRoundedRect: 4 and 1 for a positive
    // inset, 1 and 4 for a negative one.
    const int n = static_cast<int>(std::lround(std::fabs(inset) * box.getHeight()));
    const float e = inset < 0.0f ? 0.5f : 2.0f;
    const float corner = std::min(box.getWidth(), box.getHeight()) / 2;
    for (int i = 0; i < n; ++i)
    {
        const float fi = static_cast<float>(i);
        FillRing(g, box.getX() + fi / 2, box.getY() + fi / 2, box.getWidth() - fi, box.getHeight() - fi, corner,
                 RingLevel(from, to, n, i, 2 * e, 2 / e));
    }
}

void ReliefNeedle(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float angle = in.F32();
    in.F32(); // two fields the replay does not use
    in.F32();
    const float radius = box.getWidth() / 2;
    const auto centre = box.getCentre();
    float level = 0.0f;
    // Ten needles from 95 down to 50 percent of the radius, each smaller one lighter: level 0.64
    // for j = 1 up to 1.0 for j = 10.
    for (int j = 1; j <= 10; ++j)
    {
        level = 0.6f + 0.4f * (0.1f * static_cast<float>(j));
        juce::Path needle;
        BuildNeedlePath(needle, angle, radius * (1.0f - 0.05f * static_cast<float>(j)), centre.x, centre.y);
        g.setColour(ReliefGrey(level));
        g.fillPath(needle);
    }
    const float hub = 0.35f * radius;
    // The hub is filled in the last needle's grey, level 1.0.
    g.fillEllipse(centre.x - hub / 2, centre.y - hub / 2, hub, hub);
}

// ----- Shapes -----

void Gradient(juce::Graphics& g, const Region& r, FieldReader& in)
{
    // Record fields are the stop count, two end points as fractions, the radial flag, then one
    // percent byte and one colour per stop.
    const int n = in.U8();
    const float x1 = r.X(in.F32()), y1 = r.Y(in.F32());
    const float x2 = r.X(in.F32()), y2 = r.Y(in.F32());
    const bool radial = in.U8() != 0;
    if (n == 0)
        return; // no colour to paint with: the fill stays
    if (n == 1)
    {
        in.U8();
        g.setColour(juce::Colour(in.U32())); // one stop paints one colour
        return;
    }
    juce::ColourGradient gradient;
    gradient.point1 = {x1, y1};
    gradient.point2 = {x2, y2};
    gradient.isRadial = radial;
    for (int i = 0; i < n; ++i)
    {
        const int percent = in.U8();
        const juce::Colour colour(in.U32());
        // The first stop is pinned to 0 whatever its byte, percents above 99 become 1.0, and 50
        // becomes 0.5.
        const double proportion = i == 0 ? 0.0 : (percent > 99 ? 1.0 : percent / 100.0);
        gradient.addColour(proportion, colour);
    }
    // Only sets the fill for the records that follow; nothing is drawn here.
    g.setGradientFill(gradient);
}

void Rect(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float thickness = in.F32();
    // Thickness 0 fills the box; any other thickness is a fraction of the smaller side, drawn as
    // four bands.
    if (thickness == 0.0f)
    {
        g.fillRect(box);
        return;
    }
    const float px = box.getX(), py = box.getY(), pw = box.getWidth(), ph = box.getHeight();
    const float n = thickness * std::min(pw, ph);
    // The bands are clamped so they never reach beyond the box. Example: a 10 x 4 box at thickness
    // 0.75 gives n = 3, a top band of 3 and a bottom band of 1, and side bands 3 wide but 0 high,
    // so only the top and bottom are drawn.
    const float c1 = std::min(ph, n);
    const float c2 = std::min(ph - c1, n);
    const float c3 = std::min(pw, n);
    const float c4 = std::min(pw - c3, n);
    const float sideHeight = ph - c1 - c2;

    juce::RectangleList<float> bands;
    // Empty bands are dropped before filling.
    auto add = [&bands](float x, float y, float w, float h) {
        if (w > 0.0f && h > 0.0f)
            bands.addWithoutMerging({x, y, w, h});
    };
    add(px, py, pw, c1);
    add(px, py + ph - c2, pw, c2);
    add(px, py + c1, c3, sideHeight);
    add(px + pw - c4, py + c1, c4, sideHeight);
    if (!bands.isEmpty())
        g.fillRectList(bands);
}

void Line(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const float x1 = r.X(in.F32()), y1 = r.Y(in.F32());
    const float x2 = r.X(in.F32()), y2 = r.Y(in.F32());
    // The width is a fraction of the region's smaller side.
    const float width = in.F32() * std::min(r.w, r.h);
    g.drawLine(juce::Line<float>(x1, y1, x2, y2), width);
}

void Ellipse(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float thickness = in.F32();
    if (thickness == 0.0f)
    {
        g.fillEllipse(box);
        return;
    }
    // The stroke width scales with the mean of the region's sides.
    const float s = thickness * (r.w + r.h) / 2;
    const float px = box.getX(), py = box.getY(), pw = box.getWidth(), ph = box.getHeight();
    if (pw == ph)
    {
        // A ring: the area between two circles, half the width on each side.
        juce::Path ring;
        // Even-odd winding turns the inner circle into a hole; sizes clamp at 0 when the stroke is
        // wider than the circle.
        ring.setUsingNonZeroWinding(false);
        ring.addEllipse(px - s / 2, py - s / 2, std::max(0.0f, pw + s), std::max(0.0f, ph + s));
        ring.addEllipse(px + s / 2, py + s / 2, std::max(0.0f, pw - s), std::max(0.0f, ph - s));
        g.fillPath(ring);
        return;
    }
    juce::Path outline;
    outline.addEllipse(box);
    // Ellipses that are not circles are stroked along their outline with the same width.
    g.strokePath(outline, juce::PathStrokeType(s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void RoundedRect(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float side = std::min(box.getWidth(), box.getHeight());
    // The corner radius and the stroke width are both fractions of the box's smaller side.
    const float corner = in.F32() * side;
    const float thickness = in.F32();
    if (thickness == 0.0f)
        g.fillRoundedRectangle(box, corner);
    else
        g.drawRoundedRectangle(box, corner, thickness * side);
}

void PieSegment(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float from = in.F32(), to = in.F32(), inner = in.F32();
    juce::Path pie;
    // The angles and the inner fraction go to juce unchanged.
    pie.addPieSegment(box, from, to, inner);
    g.fillPath(pie);
}

void Path(juce::Graphics& g, const Region& r, FieldReader& in)
{
    // The count is big-endian, as CompleteRecordLength sized the record; the points are fractions
    // of the region.
    const int n = static_cast<int>(in.U16BE());
    const float thickness = in.F32();
    juce::Path path;
    for (int i = 0; i < n; ++i)
    {
        const float x = r.X(in.F32()), y = r.Y(in.F32());
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    if (n < 2)
        return;
    if (thickness == 0.0f)
    {
        path.setUsingNonZeroWinding(true);
        g.fillPath(path);
    }
    else
    {
        // This stroke width is in pixels, not a fraction of the region.
        g.strokePath(path,
                     juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    }
}

void Needle(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    const float angle = in.F32();
    juce::Path needle;
    // The radius is half the box width, centred in the box.
    BuildNeedlePath(needle, angle, box.getWidth() / 2, box.getX() + box.getWidth() / 2,
                    box.getY() + box.getHeight() / 2);
    g.fillPath(needle);
}

// A round lamp; its gradients are placed relative to its own box.
void Dot(juce::Graphics& g, const Region& r, FieldReader& in)
{
    const auto box = ReadBox(r, in);
    // The size is truncated to whole pixels, and the lamp is a d by d circle at the box's corner.
    const float d = std::trunc(std::min(box.getWidth(), box.getHeight()));
    if (!(d > 0.0f))
        return;
    const float px = box.getX(), py = box.getY();
    const juce::Colour black = juce::Colours::black;

    // The outer save and restore keep the colours, fills and clip below from reaching later
    // records.
    g.saveState();
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x0A)));
    // Two faint light copies, one and two pixels lower, show beneath the body.
    g.fillEllipse(px, py + 1, d, d);
    g.fillEllipse(px, py + 2, d, d);
    g.setColour(juce::Colour(0xFF32333Du));
    g.fillEllipse(px, py, d, d);

    juce::ColourGradient body;
    body.point1 = {px + d / 2, py + d / 2};
    body.point2 = {px + d / 2, py + d};
    body.isRadial = true;
    // The body gradient runs from the centre to the rim, radius d / 2. Small lamps darken only the
    // last tenth, while larger ones add a dark middle band and a rim band 4 pixels wide, since 1 -
    // 8 / d of the radius is d / 2 - 4. Example: d = 40 puts that stop at 0.8, 16 pixels from the
    // centre.
    if (d <= 19.0f)
    {
        body.addColour(0.0, juce::Colours::transparentBlack);
        body.addColour(0.9, juce::Colours::transparentBlack);
        body.addColour(1.0, black.withAlpha(static_cast<juce::uint8>(0x7A)));
    }
    else
    {
        body.addColour(0.0, juce::Colours::transparentBlack);
        body.addColour(0.52, black.withAlpha(static_cast<juce::uint8>(0x5C)));
        body.addColour(0.9, juce::Colours::transparentBlack);
        body.addColour(1.0 - 8.0 / d, juce::Colours::transparentBlack);
        body.addColour(1.0, black.withAlpha(static_cast<juce::uint8>(0x5C)));
    }
    g.setGradientFill(body);
    g.fillEllipse(px, py, d, d);

    // The cap is 0.7 d across and centred, 0.15 d in from each side.
    const float c = 0.7f * d;
    const float cx = px + 0.15f * d, cy = py + 0.15f * d;

    juce::ColourGradient shadow;
    // The shadow is a cap-sized circle moved right by 0.06 c and down by 0.16 c.
    shadow.point1 = {cx + 0.06f * c + c / 2, cy + 0.16f * c + c / 2};
    shadow.point2 = {shadow.point1.x + c / 2, shadow.point1.y};
    shadow.isRadial = true;
    shadow.addColour(0.0, black.withAlpha(static_cast<juce::uint8>(0x7A)));
    shadow.addColour(0.72, black.withAlpha(static_cast<juce::uint8>(0x7A)));
    shadow.addColour(1.0, black.withAlpha(static_cast<juce::uint8>(0x28)));
    g.setGradientFill(shadow);
    g.fillEllipse(cx + 0.06f * c, cy + 0.16f * c, c, c);

    g.saveState();
    juce::Path cap;
    cap.addEllipse(cx, cy, c, c);
    // Clips the cap's gradients and highlight to the cap circle; the inner restore lifts that clip
    // before the outline is drawn.
    g.reduceClipRegion(cap);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF373742u), cx, cy, juce::Colour(0xFF222329u), cx, cy + c,
                                           false));
    g.fillEllipse(cx, cy, c, c);
    juce::ColourGradient darkening;
    darkening.point1 = {cx + c / 2, cy + c / 2};
    darkening.point2 = {cx + c, cy + c / 2};
    darkening.isRadial = true;
    darkening.addColour(0.0, juce::Colours::transparentBlack);
    darkening.addColour(0.72, juce::Colours::transparentBlack);
    darkening.addColour(1.0, black.withAlpha(static_cast<juce::uint8>(0x2A)));
    g.setGradientFill(darkening);
    g.fillEllipse(cx, cy, c, c);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x2A)));
    g.drawEllipse(cx, cy + 1, c, c, 1.0f);
    // Large lamps get a second highlight line.
    if (d >= 60.0f)
        g.drawEllipse(cx, cy + 2, c, c, 1.0f);
    g.restoreState();

    g.setColour(black.withAlpha(static_cast<juce::uint8>(0x5C)));
    g.drawEllipse(cx, cy, c, c, 1.0f);
    g.restoreState();
}

// The magnitude response of a two-pole low-pass at 44.1 kHz, from MIDI note
// 23 to 135.
void FilterCurve(juce::Graphics& g, const Region& r, FieldReader& in)
{
    // Record fields are the cutoff in Hz and Q.
    const double cutoff = in.F32();
    const double q = in.F32();
    constexpr double kRate = 44100.0;
    // Bilinear-transform coefficients, scaled by b0 so that the denominator's leading coefficient
    // is 1.
    const double c = 1.0 / std::tan(juce::MathConstants<double>::pi * cutoff / kRate);
    const double b0 = 1.0 / (1.0 + c / q + c * c);
    const double b1 = 2.0 * b0, b2 = b0;
    const double a1 = 2.0 * b0 * (1.0 - c * c);
    const double a2 = b0 * (1.0 - c / q + c * c);

    juce::Path curve;
    bool started = false;
    for (int m = 23; m <= 135; ++m)
    {
        // Converts a note to a frequency with note 69 at 440 Hz, so note 81 gives 880 Hz.
        const double f = 440.0 * std::pow(2.0, (m - 69) / 12.0);
        const std::complex<double> z1 = std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * f / kRate);
        const std::complex<double> z2 = z1 * z1;
        const double gain = std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
        // x counts 120 notes from note 20, so note 23 sits 3/120 of the way in and note 135 at
        // 115/120. y puts unit gain at mid height and moves half the height per natural-log unit:
        // gain 1 maps to 0.5 and gain e to 0.
        const float x = r.x + r.w * static_cast<float>(m - 20) / 120.0f;
        const float y = r.y + r.h * static_cast<float>(0.5 - 0.5 * std::log(gain));
        if (!std::isfinite(y))
            continue; // a degenerate filter has no finite point here
        if (!started)
            curve.startNewSubPath(x, y);
        else
            curve.lineTo(x, y);
        started = true;
    }
    if (started)
        g.strokePath(curve, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// ----- Text -----

bool DrawnInDisplayFace(const juce::String& text)
{
    // Texts that match one of these exactly, or that contain one fixed word, are set in the
    // display face.
    static const char* const names[] = {"TONEWIRE", "LOWWIRE", "BOWWIRE", "FLEXWIRE", "FLEXLOW", "FLEXBOW",
                                        "GRAV AMP", "for GarageBand"};
    for (const char* name : names)
        if (text == name)
            return true;
    return text.contains("VELMORA");
}

void Text(juce::Graphics& g, const ToolkitTypefaces& fonts, const Region& r, FieldReader& in, int textLength)
{
    const auto box = ReadBox(r, in);
    // The layout and font bytes follow the box; the text runs from here for textLength bytes, up
    // to the terminating zero.
    const int layout = in.U8();
    const int font = in.U8();
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(in.Here()), textLength);
    const float bw = box.getWidth(), bh = box.getHeight();
    // TextDrawnWhole makes the same SetText choice, so its check matches what is drawn here.
    const TextSetting setting = SetText(fonts, text, layout, font, bw, bh);

    if (setting.upwards)
    {
        // Reading upwards, centred in the box.
        const auto centre = box.getCentre();
        g.saveState();
        // Turns a quarter turn back about the centre, and the drawing box swaps width and height
        // so that the text runs along the box's height.
        g.addTransform(juce::AffineTransform::rotation(-kPi / 2, centre.x, centre.y));
        g.setFont(setting.font);
        g.drawText(text, juce::Rectangle<float>(centre.x - bh / 2, centre.y - bw / 2, bh, bw),
                   juce::Justification::centred, true);
        g.restoreState();
        return;
    }
    g.setFont(setting.font);
    // Mode 0 draws the text centred and cuts it when it is too wide.
    if (setting.lines == 0)
    {
        // The QIRO mark and the product names, cut to the box.
        g.drawText(text, box, juce::Justification::centred, true);
        return;
    }
    if (setting.lines == 1)
    {
        if (text.isEmpty())
            return;
        juce::GlyphArrangement glyphs;
        // Fitted into the box, which may take up to two lines.
        ArrangeFittedText(glyphs, setting.font, text, box);
        glyphs.draw(g);
        return;
    }

    // n lines of word-wrapped text.
    const float n = static_cast<float>(layout);
    const juce::Font& wrapped = setting.font;
    // Text whose box starts right of the clip is skipped.
    if (text.isEmpty() || box.getX() > static_cast<float>(g.getClipBounds().getRight()))
        return;
    // The first baseline sits one font height below the top, and text narrower than the box moves
    // down by 0.4 of one line's share of the height. Example: height 30 with 3 lines adds 4
    // pixels.
    float baseline = box.getY() + wrapped.getHeight();
    if (wrapped.getStringWidthFloat(text) < bw)
        baseline += 0.4f * bh / n;
    juce::GlyphArrangement glyphs;
    // Wraps to the box width, with each line centred.
    glyphs.addJustifiedText(wrapped, text, box.getX(), baseline, bw, juce::Justification::horizontallyCentred);
    glyphs.draw(g);
}
} // namespace

// Chooses the font and mode in a fixed order. A box more than twice as tall as wide reads upwards
// whatever the text; then come two special text cases, then a single line by font id, then several
// lines. lines is 0 for text drawn whole and cut, 1 for fitted text, and the layout count
// otherwise.
TextSetting SetText(const ToolkitTypefaces& fonts, const juce::String& text, int layout, int font, float bw,
                    float bh)
{
    TextSetting s;
    if (bh > 2 * bw)
    {
        // The font height follows the box width because the text runs along the height: a box 10
        // wide and 40 tall gets 8-pixel type.
        s.font = fonts.FontFor(font == DrawFont::Optima ? "Optima" : "bebas", 0.8f * bw);
        s.upwards = true;
        s.lines = 0;
        return s;
    }
    if (text == "QIRO ")
    {
        s.font = fonts.FontFor("QIRO", 1.2f * bh);
        s.lines = 0;
        return s;
    }
    if (DrawnInDisplayFace(text))
    {
        s.font = fonts.FontFor("Prosto-One", 0.7f * bh);
        s.lines = 0;
        return s;
    }
    // Layouts 0 and 1 both mean one line, at 0.8 of the box height.
    if (layout <= 1)
    {
        switch (font)
        {
            case DrawFont::Bebas: s.font = fonts.FontFor("bebas", 0.8f * bh); break;
            case DrawFont::Optima: s.font = fonts.FontFor("Optima", 0.8f * bh); break;
            case DrawFont::ProstoOne: s.font = fonts.FontFor("Prosto-One", 0.8f * bh); break;
            case DrawFont::DefaultSans: s.font = juce::Font(fonts.Fallback()).withHeight(0.8f * bh); break;
            default: s.font = fonts.DefaultFont(); break; // the default font at its default height
        }
        s.lines = 1;
        return s;
    }
    const char* face = font == DrawFont::ProstoOne ? "Prosto-One" : (font == DrawFont::Optima ? "Optima" : "bebas");
    // Each of the layout lines gets an equal share: height 30 over 3 lines gives 8-pixel type.
    s.font = fonts.FontFor(face, 0.8f * bh / static_cast<float>(layout));
    s.lines = layout;
    return s;
}

void ArrangeFittedText(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                       juce::Rectangle<float> box)
{
    // At most two lines, with a horizontal scale of 1, so glyphs are never squashed to fit.
    glyphs.addFittedText(font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                         juce::Justification::centred, 2, 1.0f);
}

// Tells whether Text would show every character, by repeating its font choice and layout without
// drawing.
bool TextDrawnWhole(const ToolkitTypefaces& fonts, const juce::String& text, int layout, int font, float bw,
                    float bh)
{
    const TextSetting s = SetText(fonts, text, layout, font, bw, bh);
    if (s.lines > 1)
        return true; // wrapping is the layout's own
    if (s.lines == 0)
        return s.font.getStringWidthFloat(text) <= (s.upwards ? bh : bw); // else cut with an ellipsis
    juce::GlyphArrangement glyphs;
    // Laid out at the origin, since only the baselines and characters matter here.
    ArrangeFittedText(glyphs, s.font, text, { 0.0f, 0.0f, bw, bh });
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const juce::PositionedGlyph& glyph = glyphs.getGlyph(i);
        if (glyph.getBaselineY() != glyphs.getGlyph(0).getBaselineY())
            return false; // split over two lines
        drawn << juce::String::charToString(glyph.getCharacter());
    }
    // Spaces are removed from both sides before comparing; an elided result compares unequal.
    return drawn.removeCharacters(" ") == text.removeCharacters(" "); // else elided
}

juce::Colour ReliefGrey(float level)
{
    // Level 0 gives black and level 1 white, so relief heights become greys.
    return juce::Colours::white.withBrightness(level);
}

void BuildNeedlePath(juce::Path& path, float angle, float r, float cx, float cy)
{
    // Angle 0 points the tip up, and positive angles turn it clockwise on screen, since y grows
    // downward.
    const float t = angle - kPi / 2;
    auto at = [cx, cy](float radius, float a) {
        return juce::Point<float>(cx + radius * std::cos(a), cy + radius * std::sin(a));
    };
    // The outline runs from a point 0.3 r beside the centre, round a fan of five points 0.8 r
    // behind it, to the matching point on the other side, then to the tip at 0.9 r.
    const auto start = at(0.3f * r, t + kPi / 2 - 0.0292037f);
    path.startNewSubPath(start);
    for (const float delta : {-0.38f, -0.19f, 0.0f, 0.19f, 0.38f})
        path.lineTo(at(0.8f * r, t + kPi + delta));
    path.lineTo(at(0.3f * r, t - kPi / 2 + 0.0292037f));
    path.lineTo(at(0.9f * r, t));
    path.lineTo(start);
    path.closeSubPath();
}

void ReplayContext::EndRotations()
{
    // Pops one saved state per open rotation and leaves any state saved before the first.
    for (; rotations > 0; --rotations)
        g.restoreState();
}

void ReplayDrawList(std::uint8_t opcode, const std::uint8_t* data, int used, ReplayContext& context, int& position,
                    float rx, float ry, float rw, float rh)
{
    // The caller has already stepped past the opcode, so the record starts one byte back; a
    // position or opcode that does not match changes nothing.
    const int start = position - 1;
    if (data == nullptr || start < 0 || start >= used || data[start] != opcode)
        return;
    const int known = DrawList::FixedRecordLength(opcode);
    // Single-byte opcodes other than Restore have nothing to draw, and position already points
    // past them.
    if (known == 1 && opcode != DrawOp::Restore)
        return; // no record of its own: one byte that does nothing
    const int length = CompleteRecordLength(data, start, used);
    if (length == 0)
    {
        // Jumping to the end makes the driver's loop stop.
        position = used; // cut short by the used count: nothing more to read
        return;
    }
    // Position moves before drawing, so the next record is found whatever the routine reads.
    position = start + length;

    juce::Graphics& g = context.g;
    const Region region{rx, ry, rw, rh};
    FieldReader in(data, start + 1);
    switch (opcode)
    {
        case DrawOp::Target: break; // handled by the drivers
        // The colour is a 32-bit ARGB value stored little-endian.
        case DrawOp::Colour: g.setColour(juce::Colour(in.U32())); break;
        case DrawOp::Gradient: Gradient(g, region, in); break;
        case DrawOp::Rect: Rect(g, region, in); break;
        case DrawOp::Pixel:
        {
            // Pixel coordinates are absolute, not fractions of the region.
            const float x = static_cast<float>(in.U16BE());
            const float y = static_cast<float>(in.U16BE());
            g.fillRect(x, y, 1.0f, 1.0f);
            break;
        }
        case DrawOp::Line: Line(g, region, in); break;
        case DrawOp::Ellipse: Ellipse(g, region, in); break;
        // The text length excludes the 20 fixed bytes, terminator included.
        case DrawOp::Text: Text(g, context.fonts, region, in, length - 20); break;
        case DrawOp::RoundedRect: RoundedRect(g, region, in); break;
        case DrawOp::DrawableData: // raw addresses: stepped over
        case DrawOp::Plot: break;
        case DrawOp::PieSegment: PieSegment(g, region, in); break;
        case DrawOp::Dot: Dot(g, region, in); break;
        case DrawOp::Path: Path(g, region, in); break;
        case DrawOp::FilterCurve: FilterCurve(g, region, in); break;
        case DrawOp::Rotate:
        {
            // The angle is in radians, and the pivot is a fraction of the region.
            const float angle = in.F32();
            const float pivotX = region.X(in.F32());
            const float pivotY = region.Y(in.F32());
            // Each rotation saves a state and is counted, so Restore and EndRotations undo
            // rotations and nothing else.
            g.saveState();
            g.addTransform(juce::AffineTransform::rotation(angle, pivotX, pivotY));
            ++context.rotations;
            break;
        }
        case DrawOp::Restore:
            // A Restore with no open rotation is ignored, so it cannot pop the state a driver
            // saved for a target's clip.
            if (context.rotations > 0)
            {
                g.restoreState();
                --context.rotations;
            }
            break;
        case DrawOp::ReliefRoundedRect: ReliefRoundedRect(g, region, in); break;
        case DrawOp::ReliefEllipse: ReliefEllipse(g, region, in); break;
        case DrawOp::ReliefRamp: ReliefRamp(g, region, in); break;
        case DrawOp::ReliefNeedle: ReliefNeedle(g, region, in); break;
        case DrawOp::Needle: Needle(g, region, in); break;
        default: break;
    }
}

namespace
{
AtlasRect ReadTarget(const std::uint8_t* data, int start)
{
    FieldReader in(data, start + 1);
    AtlasRect r;
    // Four big-endian 16-bit fields: x, y, width and height.
    r.x = static_cast<int>(in.U16BE());
    r.y = static_cast<int>(in.U16BE());
    r.w = static_cast<int>(in.U16BE());
    r.h = static_cast<int>(in.U16BE());
    return r;
}

// Clears a rectangle of an ARGB image to transparent, in place.
void ClearToTransparent(juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection(image.getBounds());
    if (area.isEmpty())
        return;
    // Opened write-only since every byte of the rectangle is overwritten; zeroed ARGB pixels are
    // transparent.
    juce::Image::BitmapData data(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    const auto rowBytes = static_cast<std::size_t>(area.getWidth() * data.pixelStride);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memset(data.getLinePointer(y), 0, rowBytes);
}

bool CompleteTarget(const DrawList& jobs, int start)
{
    // A target is fixed-size, so its opcode and fields must all fit below the used count.
    return start + DrawList::FixedRecordLength(DrawOp::Target) <= jobs.Used();
}
} // namespace

// Replays records at atlas positions: the region passed on is the target's rectangle in the atlas,
// and each target is cleared and clipped so its drawing cannot spill into its neighbours.
void RenderAtlasImage(const DrawList& jobs, juce::Image& atlas, const ToolkitTypefaces& fonts)
{
    if (!atlas.isValid())
        return;
    juce::Graphics g(atlas);
    ReplayContext context(g, fonts);
    const std::uint8_t* data = jobs.Data();
    const int used = jobs.Used();
    bool inTarget = false;
    AtlasRect region;

    // The loop ends at the used count or at a target cut short; ReplayDrawList sets position to
    // used when a record is cut short.
    for (int position = 0; position < used;)
    {
        const std::uint8_t op = data[position];
        if (op == DrawOp::Target)
        {
            if (!CompleteTarget(jobs, position))
                break;
            // Closes the previous target: first its rotations, then the clip state saved for it.
            if (inTarget)
            {
                context.EndRotations();
                g.restoreState();
            }
            region = ReadTarget(data, position);
            position += DrawList::FixedRecordLength(DrawOp::Target);
            const juce::Rectangle<int> area(region.x, region.y, region.w, region.h);
            // Clearing matters because the atlas image is reused between bakes and only targets
            // are repainted.
            ClearToTransparent(atlas, area);
            g.saveState();
            g.reduceClipRegion(area);
            inTarget = true;
            continue;
        }
        // Records before the first target are replayed with a default-constructed region and no
        // clip.
        ++position;
        ReplayDrawList(op, data, used, context, position, static_cast<float>(region.x), static_cast<float>(region.y),
                       static_cast<float>(region.w), static_cast<float>(region.h));
    }
    // Closes the last target in the same way as a target change.
    context.EndRotations();
    if (inTarget)
        g.restoreState();
}

// Replays each target's records at the origin of an image of the target's size. images and rects
// get one entry per target in list order, including targets without area.
void RenderTextureImages(const DrawList& jobs, std::vector<juce::Image>& images, std::vector<AtlasRect>& rects,
                         const ToolkitTypefaces& fonts)
{
    const std::uint8_t* data = jobs.Data();
    const int used = jobs.Used();
    std::unique_ptr<juce::Graphics> g;
    std::unique_ptr<ReplayContext> context;
    AtlasRect region;

    for (int position = 0; position < used;)
    {
        const std::uint8_t op = data[position];
        if (op == DrawOp::Target)
        {
            if (!CompleteTarget(jobs, position))
                break;
            // The context is destroyed before the Graphics it refers to; the finished image stays
            // in the vector.
            context.reset();
            g.reset();
            region = ReadTarget(data, position);
            position += DrawList::FixedRecordLength(DrawOp::Target);
            rects.push_back(region);
            if (region.w > 0 && region.h > 0)
            {
                // Made cleared, so each target starts transparent.
                images.emplace_back(juce::Image::ARGB, region.w, region.h, true, juce::SoftwareImageType());
                g = std::make_unique<juce::Graphics>(images.back());
                context = std::make_unique<ReplayContext>(*g, fonts);
            }
            else
            {
                // An invalid image keeps the indices aligned with rects; merging and copying skip
                // it.
                images.emplace_back();
            }
            continue;
        }
        ++position;
        if (context == nullptr)
        {
            // Before the first target, or inside a target without area:
            // step over the record.
            position = (position - 1) + DrawList::RecordLength(data, position - 1, used);
            continue;
        }
        ReplayDrawList(op, data, used, *context, position, 0.0f, 0.0f, static_cast<float>(region.w),
                       static_cast<float>(region.h));
    }
    // No clip state needs restoring, since each Graphics was made for one image alone.
    if (context != nullptr)
        context->EndRotations();
}
