#include "Graphics/Toolkit/DrawListReplay.h"

#include "Graphics/CompositePainters.h"
#include "tests/Graphics/RecordBytes.h"
#include "tests/Graphics/Toolkit/ReplayFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using replaytest::Alpha;
using replaytest::Grey;
using replaytest::InkBounds;
using replaytest::Near;
using replaytest::Replay;
using replaytest::SamePixels;

namespace
{
constexpr float kPi = 3.14159265f;

GradientSpec ThreeStops(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2)
{
    GradientSpec spec;
    spec.count = 3;
    spec.x1 = 0.0f;
    spec.y1 = 0.5f;
    spec.x2 = 1.0f;
    spec.y2 = 0.5f;
    spec.colours[0] = 0xFFFF0000u;
    spec.colours[1] = 0xFF00FF00u;
    spec.colours[2] = 0xFF0000FFu;
    spec.percents[0] = p0;
    spec.percents[1] = p1;
    spec.percents[2] = p2;
    return spec;
}
} // namespace

TEST(DrawListReplay, GradientStopsStartAtZeroAndClampAboveNinetyNine)
{
    // Stops claimed at 30 %, 60 % and 120 % sit at 0, 0.6 and 1.0.
    DrawList list;
    list.SetGradient(ThreeStops(30, 60, 120));
    list.FillRect(0, 0, 1, 1, 0);
    const juce::Image image = Replay(list, 101, 4);

    const juce::Colour left = image.getPixelAt(0, 2);
    EXPECT_GT(left.getRed(), 245);
    EXPECT_LT(left.getGreen(), 10);
    const juce::Colour atSixty = image.getPixelAt(60, 2);
    EXPECT_GT(atSixty.getGreen(), 245) << "the second stop lies at 0.6";
    EXPECT_LT(atSixty.getRed(), 10);
    const juce::Colour right = image.getPixelAt(100, 2);
    EXPECT_GT(right.getBlue(), 245) << "a stop above 99 % lies at the end";
    // Halfway between the first two stops both colours are mixed.
    const juce::Colour mid = image.getPixelAt(30, 2);
    EXPECT_TRUE(Near(mid.getRed(), 128, 12) && Near(mid.getGreen(), 128, 12)) << mid.toString();
}

TEST(DrawListReplay, GradientWithOneStopPaintsItsColourAndWithNoneKeepsTheFill)
{
    GradientSpec one;
    one.count = 1;
    one.colours[0] = 0xFF3366CCu;
    DrawList list;
    list.SetGradient(one);
    list.FillRect(0, 0, 0.5f, 1, 0);
    GradientSpec none;
    none.count = 0;
    list.SetGradient(none);
    list.FillRect(0.5f, 0, 0.5f, 1, 0);
    const juce::Image image = Replay(list, 20, 4);
    EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), 0xFF3366CCu);
    EXPECT_EQ(image.getPixelAt(17, 2).getARGB(), 0xFF3366CCu);
}

TEST(DrawListReplay, FrameBandsFollowTheThicknessOfTheShorterSide)
{
    struct Case
    {
        float thickness;
        std::vector<std::pair<int, int>> covered, empty;
    };
    // A 100 x 40 box at (10, 10) in a 120 x 60 image.
    const Case cases[] = {
        // 0.1 of 40: bands 4 pixels wide.
        {0.1f, {{60, 11}, {60, 13}, {60, 47}, {11, 30}, {13, 30}, {107, 30}}, {{60, 15}, {15, 30}, {104, 30}, {60, 44}}},
        // 0.6 of 40: the top band takes 24 rows, the bottom band the other 16; no side bands are left.
        {0.6f, {{60, 11}, {60, 30}, {60, 34}, {60, 35}, {15, 30}, {104, 30}, {60, 49}}, {{60, 51}, {5, 30}}},
    };
    for (const Case& c : cases)
    {
        DrawList list;
        list.SetColour(0xFFFFFFFFu);
        list.FillRect(10.0f / 120, 10.0f / 60, 100.0f / 120, 40.0f / 60, c.thickness);
        const juce::Image image = Replay(list, 120, 60);
        for (auto [x, y] : c.covered)
            EXPECT_EQ(Alpha(image, x, y), 255) << c.thickness << " at " << x << "," << y;
        for (auto [x, y] : c.empty)
            EXPECT_EQ(Alpha(image, x, y), 0) << c.thickness << " at " << x << "," << y;
    }
}

TEST(DrawListReplay, EqualSidesMakeARingAndUnequalSidesAStrokedEllipse)
{
    // Thickness 0.1 of a 100 x 100 region: 10 pixels, half on each side of
    // the outline.
    DrawList circle;
    circle.SetColour(0xFFFFFFFFu);
    circle.Ellipse(0.25f, 0.25f, 0.5f, 0.5f, 0.1f);
    const juce::Image ring = Replay(circle, 100, 100);
    // Centre (50, 50): the ring covers radii 20 to 30.
    for (int y : {21, 23, 27, 29, 71, 77})
        EXPECT_EQ(Alpha(ring, 50, y), 255) << y;
    for (int y : {17, 33, 50, 67, 83})
        EXPECT_EQ(Alpha(ring, 50, y), 0) << y;

    DrawList oval;
    oval.SetColour(0xFFFFFFFFu);
    oval.Ellipse(0.25f, 0.3f, 0.5f, 0.4f, 0.1f); // 50 x 40 at (25, 30)
    const juce::Image stroked = Replay(oval, 100, 100);
    for (auto [x, y] : {std::pair{50, 27}, {50, 33}, {50, 67}, {22, 50}, {28, 50}})
        EXPECT_EQ(Alpha(stroked, x, y), 255) << x << "," << y;
    for (auto [x, y] : {std::pair{50, 23}, {50, 38}, {50, 50}, {18, 50}, {33, 50}})
        EXPECT_EQ(Alpha(stroked, x, y), 0) << x << "," << y;
}

TEST(DrawListReplay, ATallNarrowBoxTurnsTheTextToReadUpwards)
{
    // A hyphen is wide and flat when set horizontally and tall and thin when
    // turned.
    struct Case
    {
        float height;
        bool turned;
    };
    for (const Case c : {Case{50.0f, true}, Case{40.0f, false}})
    {
        DrawList list;
        list.SetColour(0xFFFFFFFFu);
        list.Text("-", 1, DrawFont::Bebas, 0.4f, 0.0f, 0.2f, c.height / 100.0f); // 20 wide
        const juce::Image image = Replay(list, 100, 100);
        const auto ink = InkBounds(image);
        ASSERT_FALSE(ink.isEmpty()) << c.height;
        EXPECT_EQ(ink.getHeight() > ink.getWidth(), c.turned) << c.height << ": " << ink.toString();
        // Centred in the box.
        EXPECT_TRUE(Near(ink.getCentreX(), 50, 2)) << ink.toString();
        EXPECT_TRUE(Near(ink.getCentreY(), static_cast<int>(c.height / 2), 4)) << ink.toString();
    }
}

TEST(DrawListReplay, DisplayTextsIgnoreTheFontByte)
{
    auto draw = [](const char* text, int font) {
        DrawList list;
        list.SetColour(0xFFFFFFFFu);
        list.Text(text, 1, font, 0, 0, 1, 1);
        return Replay(list, 160, 30);
    };
    const juce::Image bebas = draw("GRAV AMP", DrawFont::Bebas);
    EXPECT_FALSE(InkBounds(bebas).isEmpty());
    EXPECT_TRUE(SamePixels(bebas, draw("GRAV AMP", DrawFont::Optima)));
    EXPECT_TRUE(SamePixels(bebas, draw("GRAV AMP", DrawFont::DefaultSans)));
    EXPECT_TRUE(SamePixels(draw("AT VELMORA NOW", 0), draw("AT VELMORA NOW", 1)));
    // An ordinary text follows its font byte.
    EXPECT_FALSE(SamePixels(draw("GRAV AMPS", DrawFont::Bebas), draw("GRAV AMPS", DrawFont::Optima)));
}

TEST(DrawListReplay, WrappedTextBreaksIntoLinesWithinTheBox)
{
    DrawList list;
    list.SetColour(0xFFFFFFFFu);
    list.Text("one two three four five six", 3, DrawFont::Optima, 0.1f, 0.1f, 0.4f, 0.8f); // 40 x 80
    const juce::Image image = Replay(list, 100, 100);
    const auto ink = InkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.getX(), 10);
    EXPECT_LE(ink.getRight(), 50);
    EXPECT_GT(ink.getHeight(), 2 * 80 / 3 / 2) << "more than one line";

    DrawList empty;
    empty.SetColour(0xFFFFFFFFu);
    empty.Text("", 3, DrawFont::Optima, 0, 0, 1, 1);
    EXPECT_TRUE(InkBounds(Replay(empty, 50, 50)).isEmpty());
}

TEST(DrawListReplay, ReliefRoundedRectRisesAlongItsCurveRingByRing)
{
    // 100 x 40, inset 0.3, levels 0 to 0.5: round(0.3 * 40) = 12 rings, each
    // half a pixel further in, the innermost at (0.5 / 11 * 11)^2 = 0.25.
    DrawList list;
    list.ReliefRoundedRect(0, 0, 1, 1, 0.2f, 0.3f, 0.0f, 0.5f);
    const juce::Image image = Replay(list, 100, 40);
    EXPECT_TRUE(Near(Grey(image, 50, 20), 64, 1));
    EXPECT_TRUE(Near(Grey(image, 50, 7), 64, 1)) << "the innermost ring starts 5.5 rows in";
    EXPECT_LT(Grey(image, 50, 0), 2);
    int previous = -1;
    for (int y = 0; y <= 6; ++y)
    {
        EXPECT_GT(Grey(image, 50, y), previous) << y;
        previous = Grey(image, 50, y);
    }
    EXPECT_EQ(Alpha(image, 0, 0), 0) << "rounded corner";
    EXPECT_EQ(Alpha(image, 50, 20), 255);

    // Separate insets along the width of a tall box: round(0.5 * 20) = 10 rings.
    DrawList tall;
    tall.ReliefRoundedRectXY(0, 0, 1, 1, 0.0f, 0.5f, 0.5f, 0.0f, 0.9f);
    const juce::Image t = Replay(tall, 20, 60);
    EXPECT_TRUE(Near(Grey(t, 10, 30), static_cast<int>(std::lround(0.81 * 255)), 1));
}

TEST(DrawListReplay, ReliefRampLevelsFollowTheSignOfTheInset)
{
    // 30 rows high, inset 0.1: 3 rings half a pixel apart, so row 0 shows the
    // first two rings half and half and row 1 the third.
    struct Case
    {
        float inset;
        int row0;
    };
    for (const Case c : {Case{0.1f, 191}, Case{-0.1f, 247}})
    {
        DrawList list;
        list.ReliefRamp(0, 0, 1, 1, c.inset, 1.0f, 0.0f);
        const juce::Image image = Replay(list, 100, 30);
        EXPECT_TRUE(Near(Grey(image, 50, 0), c.row0, 3)) << c.inset << ": " << Grey(image, 50, 0);
        EXPECT_EQ(Grey(image, 50, 15), 0) << c.inset;
    }
}

TEST(DrawListReplay, AReliefStackOfOneRingTakesItsStartingLevel)
{
    // round(0.3 * 2) = 1 ring: the level step (to - from) / 0 is never used.
    DrawList list;
    list.ReliefRoundedRect(0, 0, 1, 0.04f, 0.0f, 0.3f, 0.4f, 1.0f); // 2 rows high
    list.ReliefRamp(0, 0.5f, 1, 0.04f, 0.3f, 0.6f, 0.0f);
    const juce::Image image = Replay(list, 100, 50);
    EXPECT_EQ(Grey(image, 50, 0), 102);
    EXPECT_EQ(Alpha(image, 50, 0), 255);
    EXPECT_EQ(Grey(image, 50, 25), 153);
    EXPECT_EQ(Alpha(image, 50, 25), 255);
}

TEST(DrawListReplay, ReliefEllipseDrawsRibsOrAGrille)
{
    // Shape 0.5 on a 40 x 10 box: outlines at offsets 1 and 3 only (an
    // outline at 5 would be a line through the middle row).
    DrawList ribs;
    ribs.ReliefEllipse(0, 0, 1, 1, 0.5f, 1.0f);
    const juce::Image r = Replay(ribs, 40, 10);
    EXPECT_GT(Alpha(r, 20, 1), 0);
    EXPECT_GT(Alpha(r, 20, 3), 0);
    EXPECT_EQ(Alpha(r, 20, 5), 0);

    // Any other shape: one-pixel rows at offsets 1, 4 and 7.
    DrawList grille;
    grille.ReliefEllipse(0, 0, 1, 1, 0.1f, 1.0f);
    const juce::Image g = Replay(grille, 40, 10);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(Alpha(g, 20, y), (y == 1 || y == 4 || y == 7) ? 255 : 0) << y;
}

TEST(DrawListReplay, NeedlePointsAlongItsAngleWithItsTailBehind)
{
    struct Probe
    {
        float angle;
        int tipX, tipY, tailX, tailY, sideX, sideY;
    };
    // 100 x 100: centre (50, 50), radius 50; tip at 0.9 r, tail at 0.8 r.
    const Probe probes[] = {
        {0.0f, 50, 10, 50, 88, 80, 50},       // up
        {kPi / 2, 90, 50, 12, 50, 50, 20},    // right (clockwise)
        {-kPi / 2, 10, 50, 88, 50, 50, 80},   // left
    };
    for (const Probe& p : probes)
    {
        DrawList list;
        list.KnobNeedle(p.angle, 1.0f);
        const juce::Image image = Replay(list, 100, 100);
        EXPECT_EQ(Alpha(image, p.tipX, p.tipY), 255) << p.angle;
        EXPECT_EQ(Alpha(image, p.tailX, p.tailY), 255) << p.angle;
        EXPECT_EQ(Alpha(image, p.sideX, p.sideY), 0) << p.angle;
        EXPECT_EQ(Grey(image, 50, 50), 255);
    }
}

TEST(DrawListReplay, ReliefNeedleRisesToARidgeAndIgnoresItsLastTwoFields)
{
    DrawList list;
    list.ReliefNeedle(0, 0, 1, 1, kPi / 2);
    const juce::Image image = Replay(list, 100, 100);
    EXPECT_EQ(Grey(image, 50, 50), 255) << "the hub in the last grey";
    // Along the needle the ridge falls from the hub towards the tip, from the
    // grey 1.0 down to no lower than 0.64.
    int previous = 255;
    for (int x = 52; x <= 88; ++x)
    {
        const int grey = Grey(image, x, 50);
        EXPECT_LE(grey, previous) << x;
        EXPECT_GE(grey, 160) << x;
        previous = grey;
    }
    EXPECT_LT(previous, 175);
    // The widest needle (j = 1) reaches 0.9 * 0.95 r past the centre.
    EXPECT_GT(Alpha(image, 90, 50), 0);
    EXPECT_EQ(Alpha(image, 94, 50), 0);

    // The same record with other values in the two skipped fields.
    testrecords::Bytes other;
    other.U8(DrawOp::ReliefNeedle).F(0).F(0).F(1).F(1).F(kPi / 2).F(123.0).F(-7.0);
    DrawList changed;
    changed.AppendBytes(other.bytes.data(), static_cast<int>(other.bytes.size()));
    EXPECT_TRUE(SamePixels(image, Replay(changed, 100, 100)));
}

TEST(DrawListReplay, RecordsWithAddressesAndUnknownOpcodesAreSteppedOver)
{
    // An encoded-image record and a plot record whose addresses point
    // nowhere, and an unknown opcode, between two squares.
    testrecords::Bytes bytes;
    bytes.U8(DrawOp::Colour).U32(0xFFFFFFFFu);
    bytes.U8(DrawOp::DrawableData).U32(64).U32(0x00000010u).U32(0);
    bytes.U8(DrawOp::Plot).U32(1000).U32(0x00000020u).U32(0);
    bytes.U8(200);
    bytes.U8(DrawOp::Rect).F(0.5).F(0.5).F(0.5).F(0.5).F(0);
    DrawList list;
    list.AppendBytes(bytes.bytes.data(), static_cast<int>(bytes.bytes.size()));
    const juce::Image image = Replay(list, 10, 10);
    EXPECT_EQ(Alpha(image, 7, 7), 255);
    EXPECT_EQ(InkBounds(image), juce::Rectangle<int>(5, 5, 5, 5));

    // A record cut short by the used count paints nothing.
    DrawList cut;
    cut.SetColour(0xFFFFFFFFu);
    cut.AppendBytes(bytes.bytes.data() + bytes.bytes.size() - 21, 12);
    EXPECT_TRUE(InkBounds(Replay(cut, 10, 10)).isEmpty());
}

TEST(DrawListReplay, RotationsStayInsideTheirTarget)
{
    // A rotation left unrestored in one target must not turn or unclip the
    // next target; a restore without a rotation must not undo the clip.
    DrawList jobs;
    jobs.SetTarget(0, 0, 10, 10);
    jobs.SetColour(0xFFFFFFFFu);
    jobs.Rotate(kPi / 4, 0.5f, 0.5f);
    jobs.SetTarget(20, 0, 10, 10);
    jobs.Restore();
    jobs.Restore();
    jobs.SetColour(0xFFFFFFFFu);
    jobs.FillRect(-1, -1, 3, 3, 0);
    juce::Image atlas(juce::Image::ARGB, 40, 20, true);
    RenderAtlasImage(jobs, atlas);
    EXPECT_EQ(InkBounds(atlas), juce::Rectangle<int>(20, 0, 10, 10));
}

TEST(DrawListReplay, AtlasTargetsAreClearedAndClipped)
{
    juce::Image atlas(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(atlas);
        g.fillAll(juce::Colours::red);
    }
    DrawList jobs;
    jobs.SetTarget(5, 5, 10, 10);
    jobs.SetColour(0xFF00FF00u);
    jobs.Ellipse(0.5f, 0.5f, 2, 2, 0); // reaches past the target
    RenderAtlasImage(jobs, atlas);
    EXPECT_EQ(atlas.getPixelAt(6, 6).getAlpha(), 0) << "cleared inside the target";
    EXPECT_EQ(atlas.getPixelAt(13, 13).getARGB(), 0xFF00FF00u);
    EXPECT_GT(atlas.getPixelAt(14, 14).getAlpha(), 250);
    EXPECT_EQ(atlas.getPixelAt(16, 16).getARGB(), 0xFFFF0000u) << "nothing drawn outside";
    EXPECT_EQ(atlas.getPixelAt(2, 2).getARGB(), 0xFFFF0000u);
}

TEST(DrawListReplay, TextureImagesMatchTheAtlasRegions)
{
    // A painted knob replayed into the atlas and into an image of its own
    // gives the same pixels.
    DrawList relief, brightness, meter;
    PaintKnob(relief, brightness, meter, 0, 0.7f, 0.0f, 1.0f);
    DrawList jobs;
    jobs.SetTarget(30, 12, 64, 64);
    jobs.AppendBytes(brightness.Data(), brightness.Used());
    jobs.SetTarget(100, 1, 32, 48);
    jobs.AppendBytes(meter.Data(), meter.Used());

    juce::Image atlas(juce::Image::ARGB, 160, 100, true);
    RenderAtlasImage(jobs, atlas);
    std::vector<juce::Image> images;
    std::vector<AtlasRect> rects;
    RenderTextureImages(jobs, images, rects);
    ASSERT_EQ(images.size(), 2u);
    ASSERT_EQ(rects.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        const AtlasRect r = rects[i];
        EXPECT_EQ(images[i].getWidth(), r.w);
        EXPECT_EQ(images[i].getHeight(), r.h);
        EXPECT_TRUE(SamePixels(images[i], atlas.getClippedImage({r.x, r.y, r.w, r.h}).createCopy())) << i;
    }
}
