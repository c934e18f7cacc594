/*
 * Tests drive a ListScrollState one frame at a time through UpdateListScroll or
 * UpdateKineticScroll, each time with a fresh MouseState and the column sprite. After each call
 * they read position, velocity, active, moved, settledRow and rowChanged. Row steps come from
 * pixel movement divided by the row height, which is the area height over visibleRows. The cases
 * cover a decaying fling, a press that stops it, vertical drags, snapping to a row, click stepping
 * with wraparound and the wheel.
 */
#include "Graphics/Toolkit/KineticScroll.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A column 320 pixels high holding 16 rows: 20 pixels a row.
const Sprite kColumn = MakeAreaSprite(0, 0, 100, 320);

// Builds an active coasting state whose bounds of -100 and 100 rows lie far beyond any step these
// tests take, so no clamping or wrapping interferes.
ListScrollState Coasting(double position, double velocity, bool snapping)
{
    ListScrollState s;
    s.active = 1;
    s.position = position;
    s.velocity = velocity;
    s.minimum = -100.0;
    s.maximum = 100.0;
    s.visibleRows = 16;
    s.snapping = snapping ? 1 : 0;
    return s;
}

MouseState At(int x, int y)
{
    MouseState m;
    m.x = x;
    m.y = y;
    return m;
}
} // namespace

TEST(KineticScroll, AFlingCoastsWithDecayingStepsUntilTheyAreTooSmall)
{
    // Velocity 10 px per frame decays to 9 before the first step: 0.45 rows,
    // then 0.405, 0.3645, ... until a step of 0.05 rows or less.
    for (const bool single : {true, false})
    {
        // Velocity 10 decays to 9 pixels, and 9 pixels over 20-pixel rows is the first step of
        // 0.45 rows.
        ListScrollState s = Coasting(0.3, 10.0, false);
        double expected = 0.45;
        int moving = 0;
        for (int frame = 0; frame < 40; ++frame)
        {
            MouseState m = At(50, 100);
            const double before = s.position;
            single ? UpdateListScroll(s, m, kColumn) : UpdateKineticScroll(s, m, kColumn);
            // A zero moved flag marks the first frame that took no step, so the remaining frames
            // are not counted.
            if (s.moved == 0)
                break;
            EXPECT_NEAR(s.position - before, expected, 1e-6) << single << " frame " << frame;
            expected *= 0.9;
            ++moving;
        }
        EXPECT_EQ(moving, 21) << single << ": 0.45 * 0.9^21 <= 0.05 < 0.45 * 0.9^20";
    }
}

TEST(KineticScroll, APressStopsAFlingWithoutMovingIt)
{
    // A press with the button down must zero the velocity before any step is taken, so 2.4 stays
    // 2.4 while the state remains active.
    ListScrollState s = Coasting(2.4, 10.0, false);
    MouseState m = At(50, 100);
    m.pressed = 1;
    m.down = 1;
    UpdateListScroll(s, m, kColumn);
    EXPECT_EQ(s.velocity, 0.0);
    EXPECT_DOUBLE_EQ(s.position, 2.4);
    EXPECT_EQ(m.pressed, 0) << "the press is taken";
    EXPECT_EQ(s.active, 1);
}

TEST(KineticScroll, OnlyAVerticalDragInsideMovesTheList)
{
    struct Case
    {
        int x, dragX, dragY;
        double move, velocity;
    };
    const Case cases[] = {
        {50, 3, 40, 0.5, 10.0},  // vertical, inside: 10 px = 0.5 rows; velocity = delta + half of 0
        {50, 40, 40, 0.0, 0.0},  // |drag x| >= |drag y|: not vertical
        {150, 3, 40, 0.0, 0.0},  // outside the area
    };
    for (const Case& c : cases)
    {
        // Zero starting velocity makes the resulting velocity equal to the drag delta: 10 pixels,
        // or 0.5 rows of 20 pixels.
        ListScrollState s = Coasting(1.2, 0.0, false);
        MouseState m = At(c.x, 100);
        m.down = 1;
        m.dragging = 1;
        m.dragX = c.dragX;
        m.dragY = c.dragY;
        m.deltaY = 10;
        UpdateKineticScroll(s, m, kColumn);
        EXPECT_NEAR(s.position - 1.2, c.move, 1e-9) << c.x << " " << c.dragX;
        EXPECT_DOUBLE_EQ(s.velocity, c.velocity) << c.x << " " << c.dragX;
    }
    // A horizontal drag lets a fling decay by 0.9 per frame.
    ListScrollState s = Coasting(1.2, 10.0, false);
    MouseState m = At(50, 100);
    m.down = 1;
    m.dragging = 1;
    m.dragX = 40;
    m.dragY = 5;
    UpdateKineticScroll(s, m, kColumn);
    // The ignored horizontal drag still lets the decay run: 10 * 0.9 = 9.
    EXPECT_DOUBLE_EQ(s.velocity, 9.0);
}

TEST(KineticScroll, SnappingConvergesOnTheRowAheadAndSettlesThere)
{
    // A slow step (0.09 rows after the decay) looks ahead to row 3.
    ListScrollState s = Coasting(2.35, 2.0, true);
    // The settled row starts at 2, so landing on row 3 must raise rowChanged.
    s.settledRow = 2.0;
    int frames = 0;
    // The 100-frame cap keeps the loop finite if snapping never deactivates the state.
    while (s.active != 0 && frames < 100)
    {
        MouseState m = At(50, 100);
        UpdateKineticScroll(s, m, kColumn);
        ++frames;
    }
    EXPECT_LT(frames, 100);
    EXPECT_EQ(s.position, 3.0) << "settled exactly";
    EXPECT_EQ(s.settledRow, 3.0);
    EXPECT_EQ(s.rowChanged, 1);
    EXPECT_EQ(s.velocity, 0.0);

    // Held down, it does not settle.
    ListScrollState held = Coasting(3.0004, 0.0, true);
    MouseState m = At(50, 100);
    m.down = 1;
    UpdateKineticScroll(held, m, kColumn);
    EXPECT_EQ(held.active, 1);
}

TEST(KineticScroll, AClickStepsOneRowBackAndWrapsAtTheMinimum)
{
    struct Case
    {
        double position;
        std::uint8_t consumed;
        double expected;
        std::uint8_t rowChanged;
    };
    // From -5, one row back would give -6, which is below the minimum of -5, so the position wraps
    // to the maximum of 5. A fractional 3.4 lands on the whole row 2.0.
    const Case cases[] = {
        {0.0, 0, -1.0, 1},
        {-5.0, 0, 5.0, 1},  // below the minimum: wraps to the maximum
        {3.4, 0, 2.0, 1},
        {0.0, 1, 0.0, 0},   // a click taken by a view above does nothing
    };
    for (const Case& c : cases)
    {
        ListScrollState s;
        s.position = c.position;
        s.minimum = -5.0;
        s.maximum = 5.0;
        s.clickSteps = 1;
        s.visibleRows = 10;
        MouseState m = At(50, 100);
        m.clicked = 1;
        m.consumed = c.consumed;
        UpdateKineticScroll(s, m, kColumn);
        EXPECT_DOUBLE_EQ(s.position, c.expected) << c.position;
        EXPECT_EQ(s.rowChanged, c.rowChanged) << c.position;
        // A click steps the position without starting any motion, so active stays 0.
        EXPECT_EQ(s.active, 0);
    }
}

TEST(KineticScroll, TheWheelScrollsRowsOnlyWhenTurnedInsideAndStaysNearTheBounds)
{
    ListScrollState s;
    s.minimum = 0.0;
    s.maximum = 3.0;
    s.visibleRows = 16;
    s.snapping = 0;
    // x 150 lies right of the 100-pixel-wide column.
    MouseState outside = At(150, 100);
    outside.wheelY = 1.0f;
    UpdateListScroll(s, outside, kColumn);
    EXPECT_EQ(s.position, 0.0);

    MouseState inside = At(50, 100);
    inside.wheelY = 1.0f;
    UpdateListScroll(s, inside, kColumn);
    EXPECT_EQ(s.position, 1.0);
    inside.wheelY = 5.0f;
    UpdateListScroll(s, inside, kColumn);
    // 1 + 5 rows would reach 6, but the position is held at the maximum of 3 plus at most 0.02.
    EXPECT_DOUBLE_EQ(s.position, 3.02) << "overshoot of 0.02 at most";
}
