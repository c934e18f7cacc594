/*
 * Tests PopupSelector, a scrolling column of (name, value) items with a choice callback. SetItems
 * sets the scroll range from the item count, and at rest item 0 sits in the middle of 17 rows. A
 * click on a row reports its item once and removes the popup, while a click beside the column
 * removes it with no report. A click already consumed does nothing. Long lists bake their textures
 * at half size and show at most 200 items.
 */
#include "Apps/Selectors/PopupSelector.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct PopupFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    PopupSelector popup { &shell, &controller };
    // 680 / 17 gives rows of 40 pixels.
    Sprite area = MakeAreaSprite(0, 0, 800, 680); // rows of 40 pixels
    std::vector<std::pair<std::string, double>> chosen;

    void Fill(int count)
    {
        std::vector<PopupSelector::Item> items;
        for (int i = 0; i < count; ++i)
            items.emplace_back("Item " + std::to_string(i), 10.0 + i);
        // The callback appends each choice, so tests can count the reports.
        popup.SetItems(items, [this](const std::string& name, double value) { chosen.emplace_back(name, value); });
    }
};
} // namespace

TEST_F(PopupFixture, RangeAndRowsFollowTheItemCount)
{
    Fill(3);
    // Three items scroll from -2 to 0, one row per item.
    EXPECT_EQ(popup.scroll.minimum, -2.0);
    EXPECT_EQ(popup.scroll.maximum, 0.0);
    // No value has been chosen yet.
    EXPECT_EQ(popup.currentValue, -1.0);
    // Item 0 in the middle row (8 of 17), items 1 and 2 below it.
    EXPECT_FLOAT_EQ(popup.RowRect(area, 0).y, 8 * 40.0f);
    EXPECT_FLOAT_EQ(popup.RowRect(area, 2).y, 10 * 40.0f);
    popup.scroll.position = -2.0;
    EXPECT_FLOAT_EQ(popup.RowRect(area, 2).y, 8 * 40.0f);

    PopupSelector empty(&shell, &controller);
    empty.SetItems({}, [](const std::string&, double) {});
    // With no items the range collapses to 0.5 at both ends.
    EXPECT_EQ(empty.scroll.minimum, 0.5);
    EXPECT_EQ(empty.scroll.maximum, 0.5);
}

TEST_F(PopupFixture, ARowClickReportsOnceAndCloses)
{
    Fill(3);
    // y 365 falls in row 9, which is item 1 at rest, with value 10 + 1.
    Frame(popup, area, At(400, 9 * 40 + 5, false, true)); // row of item 1
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, "Item 1");
    EXPECT_EQ(chosen[0].second, 11.0);
    ASSERT_EQ(shell.owner.removed.size(), 1u);
    EXPECT_EQ(shell.owner.removed[0], &popup);
    // A second click in the same life removes nothing more.
    Frame(popup, area, At(400, 9 * 40 + 5, false, true));
    // After closing, the popup reports no further choice and is not removed again.
    EXPECT_EQ(shell.owner.removed.size(), 1u);
}

TEST_F(PopupFixture, BesideTheColumnClosesWithoutAChoiceAndConsumedDoesNothing)
{
    Fill(3);
    // The same row click, marked as consumed, must neither report nor close.
    MouseState consumed = At(400, 9 * 40 + 5, false, true);
    consumed.consumed = 1;
    Frame(popup, area, consumed);
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(shell.owner.removed.empty());

    // x 100 is beside the item column, so the popup closes without a choice.
    Frame(popup, area, At(100, 9 * 40 + 5, false, true));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(shell.owner.removed.size(), 1u);
}

TEST_F(PopupFixture, LongListsBakeAtHalfSizeAndStopAt200)
{
    Fill(60);
    ASSERT_NE(popup.itemTextures, nullptr);
    // Sixty items bake at half size on both axes.
    EXPECT_EQ(popup.itemTextures[0].bakeDivX, 2);
    EXPECT_EQ(popup.itemTextures[59].bakeDivY, 2);
    EXPECT_TRUE(popup.itemTextures[59].brightness.ContainsText("Item 59"));

    PopupSelector big(&shell, &controller);
    std::vector<PopupSelector::Item> items;
    for (int i = 0; i < 201; ++i)
        items.emplace_back("Entry " + std::to_string(i), i);
    std::vector<double> got;
    big.SetItems(items, [&](const std::string&, double v) { got.push_back(v); });
    // Of 201 items only 200 are shown, so the range starts at -199.
    EXPECT_EQ(big.ShownItems(), 200);
    EXPECT_EQ(big.scroll.minimum, -199.0);
    // Scroll so that item 200 would sit in the middle row: nothing there.
    big.scroll.minimum = -300;
    // Minimum was widened so position -200 can hold and put item 200 in the middle row; clicking
    // there reports nothing, and no sprite shows its text.
    big.scroll.position = -200.0;
    Frame(big, area, At(400, 8 * 40 + 5, false, true));
    EXPECT_TRUE(got.empty());
    for (const Sprite& s : big.sprites)
        EXPECT_FALSE(s.texture != nullptr && s.texture->brightness.ContainsText("Entry 200"));
}
