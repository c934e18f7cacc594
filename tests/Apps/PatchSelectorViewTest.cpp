/*
 * Tests PatchSelectorView against FakeChoiceController's patch list. Text before the first
 * backslash names a folder in column 0, and the rest is a row in column 1; names without a
 * backslash gather under "My Patches". The tests drive clicks through Frame with ClickAt and
 * RowMiddle, or call SelectFolder, ItemClicked and DrawItem directly. They then read folderNames,
 * patchNames, per-column scroll and cache records, the controller's recorded loads and the owner's
 * removals.
 */
#include "Apps/Choosers/PatchSelectorView.h"
#include "tests/Apps/ChoiceFakes.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
// SetUp fills the list and opens the view, so each test starts with folders built and the first
// folder selected.
struct PatchSelectorFixture : ::testing::Test
{
    FakeOwner owner;
    FakeChoiceController controller;
    // Declared after owner and controller because it keeps their addresses.
    PatchSelectorView view { &owner, &controller };

    void SetUp() override
    {
        // Sorted without regard to case, as the controller keeps it.
        controller.patches = { "\\X", "A\\B\\C", "Default", "Live\\Lead", "live\\Pad", "Live\\Solo", "sub/Thing" };
        // Open reads the controller's list at this point; later list changes need another Open.
        view.Open();
    }

    juce::StringArray RowsOf(const juce::String& folder)
    {
        // Changes the view's selection, so a later assertion sees the folder chosen by the last
        // RowsOf call.
        view.SelectFolder(folder);
        return view.patchNames;
    }
};
} // namespace

TEST_F(PatchSelectorFixture, FoldersComeFromTheTextBeforeTheFirstBackslash)
{
    // Folders follow the first appearance of each in the list and keep case apart ("Live" vs
    // "live"); "My Patches" takes the place of "Default", the first name without a backslash.
    EXPECT_EQ(view.folderNames, juce::StringArray({ "", "A", "My Patches", "Live", "live" }));
    EXPECT_EQ(view.patchNames, juce::StringArray({ "X" })); // the first folder is shown
    EXPECT_EQ(RowsOf(""), juce::StringArray({ "X" }));
    // Only the first backslash splits, so "A\B\C" leaves the row "B\C"; the forward slash in
    // "sub/Thing" never splits.
    EXPECT_EQ(RowsOf("A"), juce::StringArray({ "B\\C" }));
    EXPECT_EQ(RowsOf("My Patches"), juce::StringArray({ "Default", "sub/Thing" }));
    EXPECT_EQ(RowsOf("Live"), juce::StringArray({ "Lead", "Solo" }));
    EXPECT_EQ(RowsOf("live"), juce::StringArray({ "Pad" }));

    PatchSelectorView empty(&owner, &controller);
    controller.patches.clear();
    empty.Open();
    // With no patches not even "My Patches" appears: both columns have zero rows.
    EXPECT_EQ(empty.ItemCount(0), 0);
    EXPECT_EQ(empty.ItemCount(1), 0);
}

TEST_F(PatchSelectorFixture, ChoosingAFolderThenAPatchLoadsItsFullName)
{
    // Column 0 has five folders; "Live" is row 3.
    Frame(view, ClickAt(150, RowMiddle(5, 3)));
    // Row 3 of five folders is "Live", so column 1 now holds its two patches; choosing a folder
    // does not close the view.
    EXPECT_EQ(view.patchNames, juce::StringArray({ "Lead", "Solo" }));
    EXPECT_TRUE(owner.removed.empty());
    for (int column = 0; column < 2; ++column)
    {
        const ListScrollState& s = view.ColumnRecord(column).scroll;
        // Choosing a folder leaves each column at rest, with position 0 clamped into its range and
        // no velocity.
        EXPECT_EQ(s.position, std::clamp(0.0, s.minimum, s.maximum)) << column;
        EXPECT_EQ(s.velocity, 0.0);
    }
    // Column 1's rows are painted again from the new folder (column 0's rows
    // after the clicked one were already painted again in the same frame).
    for (const auto& e : view.ColumnRecord(1).cache)
        EXPECT_EQ(e.row, -1);

    // One more frame lets column 1 paint its rows from the new folder.
    Frame(view);
    Texture* lead = RowTexture(view, 1, 0);
    ASSERT_NE(lead, nullptr);
    EXPECT_TRUE(lead->brightness.ContainsText("Lead"));

    // x 450 lies in column 1, and row 0 of two is "Lead"; the load gets the folder, a backslash
    // and the row text.
    Frame(view, ClickAt(450, RowMiddle(2, 0)));
    ASSERT_EQ(controller.patchLoads.size(), 1u);
    EXPECT_EQ(controller.patchLoads[0], "Live\\Lead");
    ASSERT_EQ(owner.removed.size(), 1u);
    // Loading a patch removes the view from its owner exactly once.
    EXPECT_EQ(owner.removed[0], &view);

    // A patch of "My Patches" loads by its bare name.
    PatchSelectorView other(&owner, &controller);
    other.Open();
    other.SelectFolder("My Patches");
    // ItemClicked takes (row, column): row 1 of "My Patches" is "sub/Thing", loaded without any
    // folder prefix.
    other.ItemClicked(1, 1);
    EXPECT_EQ(controller.patchLoads.back(), "sub/Thing");
}

TEST_F(PatchSelectorFixture, HiddenNamesAreGreyInBothColumnsAndTheHighlightGetsABar)
{
    // Hidden names match a row's text in either column, so "live" greys the folder row and "Solo"
    // greys Live\Solo.
    controller.hiddenPlugins = { "Solo", "live" }; // row texts, whatever their folder
    // The highlighted folder gets a filled bar behind white text.
    view.highlightedFolder = "Live";
    view.SelectFolder("Live");
    Texture lead, solo, folder, hiddenFolder;
    ASSERT_TRUE(view.DrawItem(&lead, 0, 1));
    ASSERT_TRUE(view.DrawItem(&solo, 1, 1));
    ASSERT_TRUE(view.DrawItem(&folder, 3, 0));
    ASSERT_TRUE(view.DrawItem(&hiddenFolder, 4, 0));
    // "Live" has only two patches, so row 2 of column 1 draws nothing and returns false.
    EXPECT_FALSE(view.DrawItem(&folder, 2, 1));

    // Each expected list draws in a unit rectangle and is compared byte for byte with what
    // DrawItem produced.
    DrawList white, grey, bar, greyFolder;
    white.SetColour(0xFFFFFFFFu);
    white.Text("Lead", 1, 0, 0, 0, 1, 1);
    grey.SetColour(0xFF404040u);
    grey.Text("Solo", 1, 0, 0, 0, 1, 1);
    bar.SetColour(0xFFAAAAAAu);
    bar.FillRect(0, 0, 1, 1, 0);
    bar.SetColour(0xFFFFFFFFu);
    bar.Text("Live", 1, 0, 0, 0, 1, 1);
    greyFolder.SetColour(0xFF404040u);
    greyFolder.Text("live", 1, 0, 0, 0, 1, 1);
    EXPECT_TRUE(SameBytes(lead.brightness, white));
    EXPECT_TRUE(SameBytes(solo.brightness, grey));
    EXPECT_TRUE(SameBytes(folder.brightness, bar));
    EXPECT_TRUE(SameBytes(hiddenFolder.brightness, greyFolder));
}
