#include "Graphics/Toolkit/ListView.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
class RecordingOwner final : public ViewOwner
{
public:
    std::vector<View*> removed;
    void AddView(View*) override {}
    void RemoveView(View* view) override { removed.push_back(view); }
};

// A list whose rows show their own number, and which records what it is asked.
class NumberList final : public ListView
{
public:
    int counts[2] = {0, 0};
    int drawn = 0;
    std::vector<std::pair<int, int>> clicks;
    std::vector<std::string> labels[2];

    explicit NumberList(ViewOwner* owner, int column0, int column1 = 0)
        : ListView(owner)
    {
        counts[0] = column0;
        counts[1] = column1;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < counts[c]; ++i)
                labels[c].push_back(std::to_string(c) + ":" + std::to_string(i));
    }

    bool DrawItem(Texture* texture, int row, int column) override
    {
        ++drawn;
        texture->brightness.SetColour(0xFFFFFFFFu);
        texture->brightness.Text(labels[column][static_cast<std::size_t>(row)].c_str(), 1, 0, 0, 0, 1, 1);
        return true;
    }
    void ItemClicked(int row, int column) override { clicks.emplace_back(row, column); }
    int ItemCount(int column) override { return counts[column]; }

    // Runs one frame over a 900 x 320 area (columns 300 wide, rows 20 high).
    void Frame(MouseState mouse = MouseState{})
    {
        std::vector<Texture*> toBake;
        CollectTextures(MakeAreaSprite(0, 0, 900, 320), mouse, toBake);
    }

    // The row sprites placed this frame: those 0.8 of a column wide.
    std::vector<Sprite> Rows() const
    {
        std::vector<Sprite> rows;
        for (const Sprite& s : sprites)
            if (s.w == 240.0f)
                rows.push_back(s);
        return rows;
    }
};

MouseState Click(int x, int y)
{
    MouseState m;
    m.x = x;
    m.y = y;
    m.clicked = 1;
    return m;
}
} // namespace

TEST(ListView, ShortListsAreFixedAndLongOnesScrollBetweenTheirBounds)
{
    struct Case
    {
        int count;
        double minimum, maximum;
    };
    for (const Case c : {Case{7, 5.5, 5.5}, Case{8, 5.0, 5.0}, Case{1, 8.5, 8.5}, Case{20, -7.0, 5.0}})
    {
        RecordingOwner owner;
        NumberList list(&owner, c.count);
        list.Frame();
        const ListScrollState& s = list.ColumnRecord(0).scroll;
        EXPECT_EQ(s.minimum, c.minimum) << c.count;
        EXPECT_EQ(s.maximum, c.maximum) << c.count;
        EXPECT_EQ(s.snapping, 0);
        EXPECT_EQ(s.visibleRows, 16);
        EXPECT_EQ(list.ColumnRecord(0).entriesInUse, 18);
    }

    // Seven rows fill rows 5.5 to 12.5 of 16; a drag moves them 0.02 rows at
    // most and the next frame puts them back.
    RecordingOwner owner;
    NumberList seven(&owner, 7);
    seven.Frame();
    std::vector<Sprite> rows = seven.Rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_FLOAT_EQ(rows.front().y, 110.0f);
    EXPECT_FLOAT_EQ(rows.back().y + rows.back().h, 250.0f);
    EXPECT_FLOAT_EQ(rows.front().x, 30.0f);

    MouseState drag;
    drag.x = 100;
    drag.y = 150;
    drag.down = 1;
    drag.pressed = 1;
    seven.Frame(drag);
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragY = 60;
    drag.deltaY = 60;
    seven.Frame(drag);
    EXPECT_NEAR(seven.ColumnRecord(0).scroll.position, 5.52, 1e-9);
    // Released, the fling keeps pushing for a while but never past 0.02
    // rows, and the list ends where it was.
    drag.down = 0;
    drag.dragging = 0;
    drag.released = 1;
    for (int frame = 0; frame < 60; ++frame)
    {
        seven.Frame(drag);
        drag = MouseState{};
        EXPECT_LE(seven.ColumnRecord(0).scroll.position, 5.52 + 1e-9) << frame;
    }
    EXPECT_FLOAT_EQ(seven.Rows().front().y, 110.0f);
}

TEST(ListView, TheWheelScrollsOnlyTheColumnUnderThePointer)
{
    RecordingOwner owner;
    NumberList list(&owner, 20, 20);
    list.Frame();
    MouseState wheel;
    wheel.x = 100; // column 0 (left third)
    wheel.y = 100;
    wheel.wheelY = 1.0f;
    list.Frame(wheel);
    EXPECT_EQ(list.ColumnRecord(0).scroll.position, 1.0);
    EXPECT_EQ(list.ColumnRecord(1).scroll.position, 0.0);
    wheel.x = 400; // column 1 (middle third)
    wheel.wheelY = -2.0f;
    list.Frame(wheel);
    EXPECT_EQ(list.ColumnRecord(0).scroll.position, 1.0);
    EXPECT_EQ(list.ColumnRecord(1).scroll.position, -2.0);
}

TEST(ListView, ClicksReportTheirRowOrCloseTheView)
{
    RecordingOwner owner;
    NumberList list(&owner, 20, 3);
    list.Frame();
    // Column 0 at position 0: row 2 spans y 40 to 60.
    list.Frame(Click(100, 45));
    EXPECT_EQ(list.clicks, (std::vector<std::pair<int, int>>{{2, 0}}));
    // Column 1, 3 rows fixed at 7.5: row 1 spans y 170 to 190.
    list.Frame(Click(450, 175));
    EXPECT_EQ(list.clicks.back(), (std::pair<int, int>{1, 1}));
    EXPECT_TRUE(owner.removed.empty());

    // A click taken by a view above does nothing.
    MouseState taken = Click(100, 45);
    taken.consumed = 1;
    list.Frame(taken);
    EXPECT_EQ(list.clicks.size(), 2u);

    // Outside both columns (the right third): the view asks to be removed,
    // unless a view above took the click.
    MouseState takenOutside = Click(700, 45);
    takenOutside.consumed = 1;
    list.Frame(takenOutside);
    EXPECT_TRUE(owner.removed.empty());
    list.Frame(Click(700, 45));
    EXPECT_EQ(owner.removed, std::vector<View*>{&list});

    // A list without rows has no click area at all.
    RecordingOwner other;
    NumberList empty(&other, 0, 0);
    empty.Frame(Click(100, 45));
    EXPECT_EQ(other.removed.size(), 1u);
}

TEST(ListView, CachedRowTexturesAlwaysShowTheirOwnRow)
{
    // Scrolled back and forth through 60 rows, every placed row shows the
    // texture painted for it, with at most 18 row textures per column.
    RecordingOwner owner;
    NumberList list(&owner, 60);
    list.Frame();
    EXPECT_EQ(list.drawn, 17) << "rows 0 to 16 are in view at position 0";
    list.Frame();
    EXPECT_EQ(list.drawn, 17) << "nothing is painted again";

    const unsigned seed = 77u;
    std::mt19937 random(seed);
    for (int frame = 0; frame < 300; ++frame)
    {
        MouseState wheel;
        wheel.x = 100;
        wheel.y = 100;
        wheel.wheelY = static_cast<float>(std::uniform_int_distribution<int>(-6, 6)(random));
        list.Frame(wheel);
        const double position = list.ColumnRecord(0).scroll.position;
        for (const Sprite& row : list.Rows())
        {
            const int index = static_cast<int>(std::lround(row.y / 20.0 - position));
            ASSERT_TRUE(row.texture->brightness.ContainsText(list.labels[0][static_cast<std::size_t>(index)].c_str()))
                << "seed " << seed << " frame " << frame << " row " << index;
        }
    }
    EXPECT_LE(list.canvas.Count() - 1, 18 + 2) << "18 row textures, the background and the shade";
}

TEST(ListView, AFullCanvasDrawsNothingInsteadOfUsingAFailedSlot)
{
    RecordingOwner owner;
    NumberList list(&owner, 12);
    while (!list.canvas.IsFull())
        list.canvas.CreateMappedTexture(list.canvas.Count() + 5000);
    list.Frame();
    list.Frame(Click(100, 200));
    for (const Sprite& s : list.sprites)
        EXPECT_NE(s.texture, nullptr);
    EXPECT_TRUE(list.Rows().empty());
    EXPECT_EQ(list.drawn, 0);
    EXPECT_TRUE(list.clicks.empty());
    EXPECT_EQ(owner.removed.size(), 0u) << "the click still lies in the column";
}

TEST(ListView, TheBackgroundStretchesAndTheShadeBakesAtAnEighth)
{
    RecordingOwner owner;
    NumberList list(&owner, 3);
    list.Frame();
    const Texture* background = list.canvas.FindTexture(ListView::kBackgroundId);
    const Texture* shade = list.canvas.FindTexture(ListView::kShadeId);
    ASSERT_NE(background, nullptr);
    ASSERT_NE(shade, nullptr);
    EXPECT_EQ(background->brightness.stretch, DrawList::kStretchHeight);
    EXPECT_EQ(shade->brightness.stretch, 0u);
    EXPECT_EQ(shade->bakeDivX, 8);
    EXPECT_EQ(shade->bakeDivY, 8);
    EXPECT_EQ(list.sprites.back().texture, shade) << "the shade lies over the rows";
    EXPECT_EQ(list.sprites.back().w, 900.0f);
    const int used = background->brightness.Used();
    list.Frame();
    EXPECT_EQ(background->brightness.Used(), used) << "painted once";
}
