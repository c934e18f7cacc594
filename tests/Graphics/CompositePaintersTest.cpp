/*
 * Checks the byte-level draw lists that the composite painters write for a titled panel, a knob, a
 * step knob, a glyph button, a switch and a fader. Each painter appends commands to three
 * DrawLists (relief, brightness and meter). Each test builds the command sequence it expects with
 * the Bytes builder and compares the two with ListIs. A few checks read raw bytes at counted
 * offsets, which depend on the size of each command. Knob angles are in radians, and the knob
 * sweep runs from 1.2 pi at the bottom left to 2.8 pi at the bottom right.
 */
#include "Graphics/CompositePainters.h"

#include "tests/Graphics/RecordBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using testrecords::Bytes;
using testrecords::ListIs;

namespace
{
constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// The three lists of one texture, painted fresh.
struct Lists
{
    // Each test paints into fresh lists, so byte offsets are counted from the first command a
    // painter writes.
    DrawList relief, brightness, meter;
};

// A radial line of the face at angle t from radius r1 to radius r2.
Bytes& Radial(Bytes& b, double t, double r1, double r2, double thickness)
{
    // The face is the unit square centred at (0.5, 0.5), and t runs clockwise from straight up.
    // For example, t = 2 pi gives x = 0.5 and y = 0.5 - r.
    return b.Line(0.5 + r1 * std::sin(t), 0.5 - r1 * std::cos(t), 0.5 + r2 * std::sin(t), 0.5 - r2 * std::cos(t),
                  thickness);
}
} // namespace

TEST(CompositePainters, TitledPanelDarkensTheLowerStopToFiveSevenths)
{
    DrawList list;
    PaintTitledPanel(list, 0xFF707070u, "Delay");
    Bytes expected;
    expected.Colour(0xFF141414u)
        .RoundedRect(0.015, 0.03, 0.97, 0.98, 0.05, 0)
        .Gradient2(0.5, 0.5, 0.5, 1.85, 0xFF707070u, 0xFF505050u)
        .RoundedRect(0.02, 0.05, 0.96, 0.9, 0.05, 0)
        .Colour(0xCCFFFFFFu)
        .Text(0.02, 0.05, 0.96, 0.95, 1, 0, "Delay");
    // The lower stop is the base colour darkened to five sevenths in each channel, so 0x70 becomes
    // 0x50.
    EXPECT_TRUE(ListIs(list, expected));

    // Each channel on its own, alpha kept: 0x80 -> 91.43 -> 0x5B, 0x33 -> 36.43 -> 0x24,
    // 0x0A -> 7.14 -> 0x07.
    DrawList tinted;
    PaintTitledPanel(tinted, 0x40800A33u, "");
    // After the opcode, the stop's colour bytes come in blue, green, red, alpha order: the memory
    // order of 0x40800A33 on a little-endian machine.
    const std::uint8_t* stop1 = tinted.Data() + 30 + 19 + 5 + 1; // after the rect, the gradient head and stop 0
    EXPECT_EQ(stop1[-1], 100);
    EXPECT_EQ(stop1[0], 0x24);
    EXPECT_EQ(stop1[1], 0x07);
    EXPECT_EQ(stop1[2], 0x5B);
    EXPECT_EQ(stop1[3], 0x40);
}

TEST(CompositePainters, KnobOverTheWholeTravelLightsTheBottomGapAndFortyOneTicks)
{
    Lists l;
    // Mode 0, value 0.5, and a range spanning the whole travel from 0 to 1.
    PaintKnob(l.relief, l.brightness, l.meter, 0, 0.5f, 0.0f, 1.0f);

    // Value 0.5 points straight up (2 pi); the range 0..1 spans 1.2 pi to
    // 2.8 pi, so the part outside it runs from 3.2 pi back to 2.8 pi.
    Bytes relief;
    relief.Relief(0, 0, 1, 1, 0.5, 0.4, 0.4, 0, 0.8).ReliefEllipse(0.23, 0.23, 0.54, 0.54, 0.5, 0.5).ReliefNeedle(
        2 * kPi);

    Bytes brightness;
    brightness.Grey(84)
        .Pie(0, 0, 1, 1, 3.2 * kPi, 2.8 * kPi, 0.55)
        .Grey(128)
        .Pie(0, 0, 1, 1, 1.2 * kPi, 2.8 * kPi, 0.55)
        .Grey(128)
        .Ellipse(0.25, 0.25, 0.5, 0.5, 0)
        .Grey(102)
        .Needle(2 * kPi);

    Bytes meter;
    meter.Colour(kWhite).Pie(0, 0, 1, 1, 3.2 * kPi, 2.8 * kPi, 0.55);
    // The 41 ticks step by 1.6 pi / 41, so the last one (k = 40) sits near 2.76 pi, short of the
    // end of the sweep. Green falls from 255 to lround(255 - 40 * 255 / 41) = lround(6.22) = 6.
    for (int k = 0; k < 41; ++k)
    {
        const double t = 1.2 * kPi + k * 1.6 * kPi / 41;
        const long gg = std::lround(255.0 - k * 255.0 / 41.0);
        // Blue stays at 0x80 while the green level goes into bits 8 to 15.
        meter.Colour(0xFF000080u | static_cast<std::uint32_t>(gg) << 8);
        Radial(meter, t, 0.275, 0.505, 0.06385351);
    }
    meter.Colour(kBlack).Needle(2 * kPi);

    EXPECT_TRUE(ListIs(l.relief, relief));
    EXPECT_TRUE(ListIs(l.brightness, brightness));
    EXPECT_TRUE(ListIs(l.meter, meter));

    // The first tick is bright green, the last almost blue.
    const std::uint8_t* ticks = l.meter.Data() + 5 + 29; // after the ring's colour and segment
    EXPECT_EQ(ticks[1], 0x80);
    EXPECT_EQ(ticks[2], 0xFF);
    EXPECT_EQ(ticks[40 * 26 + 2], 6);
}

TEST(CompositePainters, KnobWithAnEmptyRangeDrawsNoTicksAndAPlainRing)
{
    Lists l;
    // Mode 1 with low equal to high, which makes an empty range.
    PaintKnob(l.relief, l.brightness, l.meter, 1, 0.25f, 0.3f, 0.3f);
    // The needle sits at 1.2 pi + 0.4 pi = 1.6 pi, and the empty range at 1.2 pi + 0.48 pi = 1.68
    // pi.
    const double a = 1.2 * kPi + 1.6 * kPi * 0.25f;
    const double s = 1.2 * kPi + 1.6 * kPi * 0.3f;

    Bytes relief;
    relief.Relief(0, 0, 1, 1, 0.5, 0.4, 0.4, 0, 0.8).ReliefEllipse(0.23, 0.23, 0.54, 0.54, 0.5, 0.5).ReliefNeedle(a);
    Bytes brightness;
    // With an empty range the outer pie is a full turn from s + 2 pi back to s, and the range pie
    // has zero width. Both pies are grey 128.
    brightness.Grey(128)
        .Pie(0, 0, 1, 1, s + 2 * kPi, s, 0.55)
        .Grey(128)
        .Pie(0, 0, 1, 1, s, s, 0.55)
        .Grey(128)
        .Ellipse(0.25, 0.25, 0.5, 0.5, 0)
        .Grey(102)
        .Needle(a);
    Bytes meter;
    // The meter gets no ring and no ticks, only the black needle.
    meter.Colour(kBlack).Needle(a);

    EXPECT_TRUE(ListIs(l.relief, relief));
    EXPECT_TRUE(ListIs(l.brightness, brightness));
    EXPECT_TRUE(ListIs(l.meter, meter));
}

TEST(CompositePainters, StepKnobLightsTheTicksUpToTheSelectedStep)
{
    struct Case
    {
        int steps;
        float value;
        int selected;
        double thickness;
    };
    // Five steps at 0.5 select step 2; one step sits at 7 o'clock, lit; eight
    // steps are thinner than the floor of pi / 20.
    const Case cases[] = {
        {5, 0.5f, 2, kPi / 20},
        {1, 0.7f, 0, kPi / 20},
        {8, 1.0f, 7, kPi / 35},
        {3, 0.2f, 0, kPi / 20},
    };
    // Each selected value is value * (steps - 1): 2, 7 and 0.4 give steps 2, 7 and 0. The
    // thickness values fit one eighth of the tick spacing capped at pi / 20. With 8 steps that is
    // 1.6 pi / 7 / 8 = pi / 35; with 3 steps 1.6 pi / 16 = pi / 10 is capped to pi / 20.
    for (const Case& c : cases)
    {
        Lists l;
        PaintStepKnob(l.relief, l.brightness, l.meter, c.steps, c.value);

        const double a = 1.2 * kPi + 1.6 * kPi * c.value;
        Bytes relief;
        relief.Relief(0, 0, 1, 1, 0.5, 0.45, 0.45, 0.01, 0.97)
            .Relief(0.18, 0.18, 0.64, 0.64, 0.5, -0.4, -0.4, 0.6, 1.0)
            .ReliefEllipse(0.35, 0.35, 0.3, 0.3, 0.5, 0.75)
            .Colour(0xFF0000FFu);
        // The pointer runs inward, from radius 0.32 to 0.15, at the value's angle.
        Radial(relief, a, 0.32, 0.15, 0.08);

        Bytes brightness;
        brightness.Colour(0xFF707070u)
            .Pie(0, 0, 1, 1, 0, 2 * kPi, 0.7)
            .Colour(0xFF000020u)
            .Ellipse(0.13, 0.13, 0.74, 0.74, 0);
        Bytes meter;
        meter.Colour(kWhite).Rect(0, 0, 1, 1, 0).Colour(kBlack).Ellipse(0.16, 0.16, 0.68, 0.68, 0);
        for (int k = 0; k < c.steps; ++k)
        {
            // One step has no spacing to divide, so its single tick sits at the start of the sweep
            // instead of dividing by zero.
            const double t = c.steps == 1 ? 1.2 * kPi : 1.2 * kPi + k * 1.6 * kPi / (c.steps - 1);
            // Ticks up to and including the selected one are grey 179, and the rest are grey 77.
            // Only the lit ticks are also drawn white into the meter.
            brightness.Grey(k <= c.selected ? 179 : 77);
            Radial(brightness, t, 0.4, 0.5, c.thickness);
            if (k <= c.selected)
                Radial(meter.Colour(kWhite), t, 0.4, 0.5, c.thickness);
        }
        brightness.Colour(0xFF0000FFu)
            .Ellipse(0.2, 0.2, 0.6, 0.6, 0)
            .Colour(kBlack)
            .Ellipse(0.15, 0.15, 0.7, 0.7, 0.01)
            .Colour(kWhite);
        Radial(brightness, a, 0.32, 0.15, 0.08);

        EXPECT_TRUE(ListIs(l.relief, relief)) << c.steps << " steps";
        EXPECT_TRUE(ListIs(l.brightness, brightness)) << c.steps << " steps";
        EXPECT_TRUE(ListIs(l.meter, meter)) << c.steps << " steps";
    }

    // No steps: no ticks, and nothing that is not a number anywhere.
    Lists none;
    PaintStepKnob(none.relief, none.brightness, none.meter, 0, 0.5f);
    // Two colour commands of 5 bytes each plus the rect and the ellipse of 21 bytes each, so no
    // tick command was added.
    EXPECT_EQ(none.meter.Used(), 5 + 21 + 5 + 21);
}

TEST(CompositePainters, GlyphButtonsByGlyphAndState)
{
    // Shared meter mask and brightness frame.
    const auto meterBase = [] {
        Bytes b;
        b.Colour(kWhite).Rect(0, 0, 1, 1, 0).Colour(kBlack).Ellipse(0.19, 0.19, 0.62, 0.62, 0);
        return b;
    };
    // A face-grey rounded square, then the centre square drawn first in black with a last argument
    // of 0.1 and then again in the centre colour.
    const auto frame = [](unsigned face, std::uint32_t centre) {
        Bytes b;
        b.Grey(face)
            .RoundedRect(0, 0, 1, 1, 0.5, 0)
            .Colour(kBlack)
            .RoundedRect(0.2, 0.2, 0.6, 0.6, 0.5, 0.1)
            .Colour(centre)
            .RoundedRect(0.2, 0.2, 0.6, 0.6, 0.5, 0);
        return b;
    };

    {
        SCOPED_TRACE("power symbol, on");
        Lists l;
        // The glyph 'O' is drawn as a pie from pi / 6 to 11 pi / 6, open at the top, plus a line
        // from the top down to the centre. It is never drawn as text.
        PaintGlyphButton(l.relief, l.brightness, l.meter, 'O', 1);
        Bytes relief;
        relief.Relief(0, 0, 1, 1, 0.5, 0.5, 0.5, 0, 0.5).Grey(51).Ellipse(0.2, 0.2, 0.6, 0.6, 0);
        // When on, the centre and the symbol are drawn in blue shades. Off, the centre is grey
        // 128.
        Bytes brightness = frame(84, 0xFF000060u);
        brightness.Colour(0xFF0000F0u)
            .Pie(0.3, 0.3, 0.4, 0.4, kPi / 6, 11 * kPi / 6, 0.7)
            .Line(0.5, 0.3, 0.5, 0.5, 0.05);
        EXPECT_TRUE(ListIs(l.relief, relief));
        EXPECT_TRUE(ListIs(l.brightness, brightness));
        EXPECT_TRUE(ListIs(l.meter, meterBase()));
        EXPECT_FALSE(l.brightness.ContainsText("O"));
    }
    {
        SCOPED_TRACE("letter, off");
        Lists l;
        PaintGlyphButton(l.relief, l.brightness, l.meter, 'A', 0);
        Bytes relief;
        relief.Relief(0, 0, 1, 1, 0.5, 0.5, 0.5, 0, 1);
        Bytes brightness = frame(84, DrawList::Grey(128));
        brightness.Grey(191).Text(0.2, 0.2, 0.6, 0.6, 1, 1, "A");
        Bytes meter = meterBase();
        // A letter is written into both the brightness and the meter lists.
        meter.Grey(128).Text(0.2, 0.2, 0.6, 0.6, 1, 1, "A");
        EXPECT_TRUE(ListIs(l.relief, relief));
        EXPECT_TRUE(ListIs(l.brightness, brightness));
        EXPECT_TRUE(ListIs(l.meter, meter));
    }
    {
        SCOPED_TRACE("no glyph, on");
        Lists l;
        // Glyph 32 draws no symbol. The relief instead gets a white inner rounded square, and the
        // face is grey 89 rather than 84.
        PaintGlyphButton(l.relief, l.brightness, l.meter, 32, 1);
        Bytes relief;
        relief.Relief(0, 0, 1, 1, 0.5, 0.5, 0.5, 0, 0.5).Colour(kWhite).RoundedRect(0.3, 0.3, 0.4, 0.4, 0.5, 0);
        EXPECT_TRUE(ListIs(l.relief, relief));
        EXPECT_TRUE(ListIs(l.brightness, frame(89, 0xFF000060u)));
        EXPECT_TRUE(ListIs(l.meter, meterBase()));
    }
    {
        SCOPED_TRACE("no glyph, off (only bit 0 of the flag counts)");
        Lists l;
        // State 2 has bit 0 clear, so it is drawn as off: relief 0.7 and a grey 89 centre.
        PaintGlyphButton(l.relief, l.brightness, l.meter, 32, 2);
        Bytes relief;
        relief.Relief(0, 0, 1, 1, 0.5, 0.7, 0.7, 0, 1).Colour(kWhite).RoundedRect(0.3, 0.3, 0.4, 0.4, 0.5, 0);
        EXPECT_TRUE(ListIs(l.relief, relief));
        EXPECT_TRUE(ListIs(l.brightness, frame(89, DrawList::Grey(89))));
    }
    {
        SCOPED_TRACE("a glyph beyond ASCII is one UTF-8 character");
        Lists l;
        // A code point above 0x7F is written as its UTF-8 bytes, three of them for 0x2192.
        PaintGlyphButton(l.relief, l.brightness, l.meter, 0x2192, 0);
        EXPECT_TRUE(l.brightness.ContainsText("\xE2\x86\x92"));
        EXPECT_TRUE(l.meter.ContainsText("\xE2\x86\x92"));
    }
}

TEST(CompositePainters, SwitchStandsOutWhenOffAndIsPressedInWhenOn)
{
    Bytes brightness;
    // The brightness and meter lists are the same for both states, so only the relief shows the
    // state.
    brightness.Grey(102)
        .RoundedRect(0, 0, 1, 1, 0.5, 0)
        .Grey(128)
        .RoundedRect(0.2, 0.2, 0.6, 0.6, 0.5, 0)
        .Grey(51)
        .RoundedRect(0.2, 0.2, 0.6, 0.6, 0.5, 0.1)
        .Grey(179)
        .RoundedRect(0.2, 0.2, 0.6, 0.6, 0.5, 0)
        .Grey(252)
        .RoundedRect(0.3, 0.3, 0.4, 0.4, 0.1, 0);
    Bytes meter;
    meter.Colour(kWhite).Ellipse(0, 0, 1, 1, 0).Colour(kBlack).Ellipse(0.18, 0.18, 0.64, 0.64, 0);

    for (const int on : {0, 1})
    {
        Lists l;
        PaintSwitch(l.relief, l.brightness, l.meter, on);
        Bytes relief;
        relief.Relief(0, 0, 1, 1, 0.5, 0.5, 0.5, 0, 1).Grey(77).RoundedRect(0.15, 0.15, 0.7, 0.7, 0.5, 0);
        // On gives a sunken relief with a grey 102 centre. Off gives a raised relief with a white
        // centre.
        if (on != 0)
            relief.Relief(0.2, 0.2, 0.6, 0.6, 0.5, 0.2, 0.2, 0.2, 0.6).Grey(102);
        else
            relief.Relief(0.2, 0.2, 0.6, 0.6, 0.5, 0.2, 0.2, 0.3, 1.0).Colour(kWhite);
        relief.RoundedRect(0.3, 0.3, 0.4, 0.4, 0.1, 0);

        EXPECT_TRUE(ListIs(l.relief, relief)) << "on " << on;
        EXPECT_TRUE(ListIs(l.brightness, brightness)) << "on " << on;
        EXPECT_TRUE(ListIs(l.meter, meter)) << "on " << on;
    }
}

TEST(CompositePainters, FaderCapMovesFromBottomToTopOverARampOfLevels)
{
    struct Case
    {
        float value;
        double capTop;
    };
    // The cap's top is 0.8 * (1 - value): 1 gives 0, 0 gives 0.8 and 0.25 gives 0.6. With a cap
    // height of 0.2, the cap stays within the unit square.
    const Case cases[] = {{1.0f, 0.0}, {0.0f, 0.8}, {0.25f, 0.6}};
    for (const Case& c : cases)
    {
        Lists l;
        PaintFader(l.relief, l.brightness, l.meter, c.value);

        Bytes relief;
        relief.Relief(0, c.capTop, 1, 0.2, 0.1, 0.1, 0.35, 0, 1)
            .ReliefEllipse(0.05, c.capTop + 0.05, 0.9, 0.09, 0.1, 0.9);
        Bytes brightness;
        brightness.Colour(0xFF202020u)
            .RoundedRect(0.4, 0.05, 0.2, 0.9, 0.1, 0)
            .Colour(0x80FFFFFFu)
            .RoundedRect(0, c.capTop, 1, 0.2, 0.1, 0)
            .Grey(204)
            .RoundedRect(0.05, c.capTop + 0.05, 0.9, 0.15, 0.1, 0);
        Bytes meter;
        // There are 42 bands, each 1/41 high and independent of the value. The k = 0 band starts
        // at y = 1 with green 255, and the k = 41 band starts at y = 0 with green 0.
        for (int k = 0; k <= 41; ++k)
        {
            const double level = 1.0 - k / 41.0;
            meter.Colour(0xFF000080u | static_cast<std::uint32_t>(std::lround(level * 255)) << 8)
                .Rect(0.4, level, 0.2, 1.0 / 41, 0);
        }
        meter.Colour(kBlack).RoundedRect(0.1, c.capTop, 0.8, 0.2, 0.1, 0);

        EXPECT_TRUE(ListIs(l.relief, relief)) << c.value;
        EXPECT_TRUE(ListIs(l.brightness, brightness)) << c.value;
        EXPECT_TRUE(ListIs(l.meter, meter)) << c.value;
        // The track's rounded ends must not be stretched.
        EXPECT_EQ(l.brightness.stretch, 0u);
    }
}

TEST(CompositePainters, PaintersOnlyAppend)
{
    Lists l;
    // The lists are pre-filled with text so that a painter that cleared them would fail the checks
    // below.
    l.relief.Text("keep r", 1, 0, 0, 0, 1, 1);
    l.brightness.Text("keep b", 1, 0, 0, 0, 1, 1);
    l.meter.Text("keep m", 1, 0, 0, 0, 1, 1);
    PaintKnob(l.relief, l.brightness, l.meter, 0, 0.1f, 0.2f, 0.9f);
    PaintFader(l.relief, l.brightness, l.meter, 0.5f);
    EXPECT_TRUE(l.relief.ContainsText("keep r"));
    EXPECT_TRUE(l.brightness.ContainsText("keep b"));
    EXPECT_TRUE(l.meter.ContainsText("keep m"));
}
