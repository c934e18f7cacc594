/*
 * Tests layouts that yield cells as fractions of an area sprite. A split yields two cells, a grid
 * walks row by row or column by column, and column and row layouts step one way only. Next
 * advances the walk and Reset rewinds it. TakeCell turns the parent's current cell into a pixel
 * area fitted to an aspect ratio and centred, then advances the parent, so successive calls take
 * successive cells.
 */
#include "Graphics/Toolkit/Layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Compares a fractional cell and names the step in any failure.
void ExpectCell(const UI::CellRect& c, float x, float y, float w, float h, int step)
{
    EXPECT_FLOAT_EQ(c.x, x) << "step " << step;
    EXPECT_FLOAT_EQ(c.y, y) << "step " << step;
    EXPECT_FLOAT_EQ(c.w, w) << "step " << step;
    EXPECT_FLOAT_EQ(c.h, h) << "step " << step;
}

// Compares a sprite's pixel position and size.
void ExpectArea(const Sprite& s, float x, float y, float w, float h)
{
    EXPECT_FLOAT_EQ(s.x, x);
    EXPECT_FLOAT_EQ(s.y, y);
    EXPECT_FLOAT_EQ(s.w, w);
    EXPECT_FLOAT_EQ(s.h, h);
}
} // namespace

TEST(Layout, ASplitYieldsItsFirstCellThenItsSecondForEveryLaterStep)
{
    // True splits across the width: the first cell takes 0.3 of it and every later step yields the
    // other 0.7.
    UI::SplitLayout across(MakeAreaSprite(0, 0, 100, 100), 0.3f, true);
    ExpectCell(across.Cell(), 0, 0, 0.3f, 1, 0);
    for (int step = 1; step <= 2; ++step)
    {
        across.Next();
        ExpectCell(across.Cell(), 0.3f, 0, 0.7f, 1, step);
    }
    across.Reset();
    ExpectCell(across.Cell(), 0, 0, 0.3f, 1, 3);

    UI::SplitLayout down(MakeAreaSprite(0, 0, 100, 100), 0.25f, false);
    ExpectCell(down.Cell(), 0, 0, 1, 0.25f, 0);
    down.Next();
    ExpectCell(down.Cell(), 0, 0.25f, 1, 0.75f, 1);

    UI::Layout single(MakeAreaSprite(0, 0, 10, 10));
    single.Next();
    ExpectCell(single.Cell(), 0, 0, 1, 1, 1);
}

TEST(Layout, GridsVisitTheirCellsRowByRowOrColumnByColumn)
{
    struct Case
    {
        bool rowMajor;
        std::vector<std::pair<int, int>> order;
    };
    const Case cases[] = {
        {true, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}}},
        {false, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}}},
    };
    for (const Case& c : cases)
    {
        // In row-major order the column wraps after 3 and the row advances; in column-major order
        // the row wraps after 2 and the column advances.
        UI::GridLayout grid(MakeAreaSprite(0, 0, 300, 200), 3, 2, 0.1f, 0.05f, c.rowMajor);
        for (std::size_t step = 0; step < c.order.size(); ++step)
        {
            EXPECT_EQ(grid.column, c.order[step].first) << c.rowMajor << " step " << step;
            EXPECT_EQ(grid.row, c.order[step].second) << c.rowMajor << " step " << step;
            grid.Next();
        }
        grid.Reset();
        EXPECT_EQ(grid.column, 0);
        EXPECT_EQ(grid.row, 0);
    }

    // Cell (1, 1) of a 3 x 2 grid inset by 0.1 and 0.05 of the cell.
    UI::GridLayout grid(MakeAreaSprite(0, 0, 300, 200), 3, 2, 0.1f, 0.05f);
    grid.column = 1;
    grid.row = 1;
    // The inset is taken inside the cell on each side: x = (1 + 0.1) / 3 and w = (1 - 2 * 0.1) /
    // 3, and likewise with 0.05 down the height.
    ExpectCell(grid.Cell(), 1.1f / 3, 1.05f / 2, 0.8f / 3, 0.9f / 2, 0);

    // Column and row layouts step one way and never wrap.
    UI::ColumnLayout columns(MakeAreaSprite(0, 0, 100, 10), 4, 1);
    UI::RowLayout rows(MakeAreaSprite(0, 0, 10, 100), 1, 4);
    for (int i = 0; i < 5; ++i)
    {
        columns.Next();
        rows.Next();
    }
    EXPECT_EQ(columns.column, 5);
    EXPECT_EQ(columns.row, 0);
    // Column 5 of 4 starts at 5 / 4 = 1.25, beyond the right edge.
    EXPECT_FLOAT_EQ(columns.Cell().x, 1.25f) << "past the count: outside the area";
    EXPECT_EQ(rows.row, 5);
    EXPECT_EQ(rows.column, 0);
}

TEST(Layout, TakeCellFitsTheAspectRatioCentredAndAdvancesTheParent)
{
    // A 200 x 100 area split in two 100 x 100 cells.
    UI::SplitLayout parent(MakeAreaSprite(10, 20, 200, 100), 0.5f, true);
    // Aspect 2 in a 100 x 100 cell gives 100 x 50, centred vertically: 20 + 25 = 45.
    const UI::Layout wide = UI::Layout::TakeCell(parent, 2.0f);
    ExpectArea(wide.area, 10, 45, 100, 50);
    EXPECT_EQ(parent.first, 1);
    const UI::Layout tall = UI::Layout::TakeCell(parent, 0.5f);
    // The second cell spans x 110 to 210, and 50 wide centred in it starts at 135.
    ExpectArea(tall.area, 135, 20, 50, 100);
    EXPECT_EQ(wide.area.kind, 0);
    EXPECT_EQ(wide.area.texture, nullptr);
    EXPECT_FLOAT_EQ(wide.area.value, 0.5f);

    // A negative cell size is a size in pixels.
    struct Fixed final : UI::Layout
    {
        using UI::Layout::Layout;
        // A pixel box 40 x 20 at 0.5 of 400 = 200, fitted square to 20 x 20 and centred, starts at
        // x 210.
        UI::CellRect Cell() const override { return {0.5f, 0.0f, -40.0f, -20.0f}; }
    };
    Fixed fixed(MakeAreaSprite(0, 0, 400, 400));
    ExpectArea(UI::Layout::TakeCell(fixed, 1.0f).area, 210, 0, 20, 20);

    // Layouts nest: a grid inside the taken cell.
    UI::GridLayout inner(wide.area, 2, 1);
    inner.Next();
    // Two 50 x 50 columns over the taken area at x 10; after Next the second starts at 60.
    ExpectArea(UI::Layout::TakeCell(inner, 1.0f).area, 60, 45, 50, 50);
}
