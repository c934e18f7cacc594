/*
 * Checks CPUUsageView against fake shell and controller objects. One test compares the recorded
 * wheel drawing byte for byte with an expected DrawList, one checks the sprite layout and
 * clicking, and one checks the segment colours.
 */
#include "Apps/Visualizations/CPUUsageView.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace viewtests;

namespace
{
constexpr float kTwoPi = 6.283185307179586f;

struct CpuFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    CPUUsageView view { &shell, &controller };

    // By default the mouse sits at (−5, −5), outside the area, so a frame neither hovers nor
    // clicks.
    void Run(MouseState m = At(-5, -5)) { Frame(view, MakeAreaSprite(0, 0, shell.width, shell.height), m); }
};
} // namespace

TEST_F(CpuFixture, SegmentsLabelsAndGaps)
{
    juce::ReferenceCountedObjectPtr<FakeProcessor> p = new FakeProcessor;
    p->name = "Splitter";
    controller.slots[3] = p;
    controller.loads[1] = 0.2;
    controller.loads[3] = 0.05;
    controller.loads[4] = 0.0009; // takes no room
    controller.loads[7] = 0.02;   // a segment without a label
    Run();

    DrawList expected;
    expected.SetColour(0xFF868686u);
    expected.Ellipse(0.166f, 0.166f, 0.668f, 0.668f, 0.003f);
    expected.SetColour(0xFF868686u);
    expected.Ellipse(0.333f, 0.333f, 0.334f, 0.334f, 0.003f);
    expected.SetColour(0xCCFFFFFFu);
    expected.Text("CPU usage", 1, 0, 0.38866666f, 0.38866666f, 0.22266667f, 0.22266667f);
    float angle = 0;
    expected.SetColour(0xC86680B3u);
    // Each sweep falls 0.002 of a turn short of its load, while angle advances by the full load; a
    // load of 0.2 sweeps 0.198·2π.
    expected.PieSegment(0.166f, 0.166f, 0.668f, 0.668f, 0, 0.198f * kTwoPi, 0.5f);
    expected.SetColour(0xCCFFFFFFu);
    // Each label is rotated to its segment's start angle minus a quarter turn about the centre,
    // and each Rotate is paired with a Restore.
    expected.Rotate(-1.5707963267948966f, 0.5f, 0.5f);
    // Slot 1 is labelled Tracking with no processor set; slot 3 takes its processor's name.
    expected.Text("Tracking", 1, 0, 0.5f, 0.5f, 0.5f, 0.05f);
    expected.Restore();
    angle += 0.2f * kTwoPi;
    expected.SetColour(0xC86680B3u);
    expected.PieSegment(0.166f, 0.166f, 0.668f, 0.668f, angle, angle + 0.048f * kTwoPi, 0.5f);
    expected.SetColour(0xCCFFFFFFu);
    expected.Rotate(angle - 1.5707963267948966f, 0.5f, 0.5f);
    expected.Text("Splitter", 1, 0, 0.5f, 0.5f, 0.5f, 0.05f);
    expected.Restore();
    angle += 0.05f * kTwoPi;
    // Slot 7 gets a 0.018 sweep in another colour and no Text entry.
    expected.SetColour(0xC8635DC9u);
    expected.PieSegment(0.166f, 0.166f, 0.668f, 0.668f, angle, angle + 0.018f * kTwoPi, 0.5f);

    ASSERT_NE(view.wheel, nullptr);
    const DrawList& got = view.wheel->brightness;
    ASSERT_EQ(got.Used(), expected.Used());
    EXPECT_EQ(std::memcmp(got.Data(), expected.Data(), size_t(got.Used())), 0);

    // Recorded anew each frame: the same bytes, not twice as many.
    Run();
    EXPECT_EQ(view.wheel->brightness.Used(), expected.Used());
}

TEST_F(CpuFixture, WheelSquareAndClickCloses)
{
    Run();
    ASSERT_EQ(view.sprites.size(), 2u);
    EXPECT_EQ(view.sprites[0].texture, view.shade);
    const Sprite& w = view.sprites[1];
    EXPECT_FLOAT_EQ(w.x, 150);
    EXPECT_FLOAT_EQ(w.y, 0);
    EXPECT_FLOAT_EQ(w.w, 700);
    EXPECT_FLOAT_EQ(w.h, 700);
    // This is a square of the shorter side centred on the longer one: 400 by 900 gives y = (900 −
    // 400)/2 = 250.
    const Sprite tall = CPUUsageView::WheelRect(400, 900);
    EXPECT_FLOAT_EQ(tall.y, 250);
    EXPECT_FLOAT_EQ(tall.w, 400);

    Run(At(100, 300, false, true)); // on the shade, beside the wheel
    EXPECT_TRUE(shell.owner.removed.empty());
    // Two frames with a press inside the wheel must give exactly one removal.
    Run(At(500, 300, false, true));
    Run(At(500, 300, false, true));
    EXPECT_EQ(shell.owner.removed.size(), 1u);
}

TEST_F(CpuFixture, SegmentColoursBySlot)
{
    // These match the colours the first test expects for slots 1 and 3 and for slot 7.
    EXPECT_EQ(view.SlotColour(6), 0xC86680B3u);
    EXPECT_EQ(view.SlotColour(9), 0xC8635DC9u);
    EXPECT_EQ(view.SlotColour(23), 0xC8D36D26u);
    EXPECT_EQ(view.SlotColour(27), 0xC8804880u);
    EXPECT_EQ(view.SlotColour(29), 0xFF222222u);
}
