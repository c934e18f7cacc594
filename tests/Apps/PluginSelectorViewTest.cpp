/*
 * Tests the plugin selector views over two KnownPluginLists, with modules in column 0 and plugins
 * in column 1. The current entry is drawn as dark text on a filled bar, and other entries as white
 * text. A click posts one load, carrying the slot number passed to the constructor, the column's
 * kind and the entry's name, and removes the view. The effect selector keeps the rows it was built
 * with, while the MIDI machine selector follows later changes to the list.
 */
#include "Apps/Choosers/PluginSelectorView.h"
#include "tests/Apps/ChoiceFakes.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct PluginSelectorFixture : ::testing::Test
{
    FakeOwner owner;
    FakeChoiceController controller;
    // Shared by every test and filled in SetUp: three modules and one plugin.
    juce::KnownPluginList modules;
    juce::KnownPluginList plugins;

    void SetUp() override
    {
        modules.addType(Entry("Chorus"));
        modules.addType(Entry("Delay"));
        modules.addType(Entry("Phaser"));
        plugins.addType(Entry("Outer Verb", "VST3"));
    }
};

// Builds the exact bytes expected for one row, so SameBytes checks colour, bar and text together.
DrawList TextRow(const char* name, bool current)
{
    DrawList expected;
    if (current)
    {
        expected.SetColour(0xFFAAAAAAu);
        expected.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        expected.SetColour(0xFF333333u);
    }
    else
    {
        expected.SetColour(0xFFFFFFFFu);
    }
    expected.Text(name, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    return expected;
}
} // namespace

TEST_F(PluginSelectorFixture, CurrentEntryIsDarkOnGreyOthersWhite)
{
    // "Delay" is current, so row 1 gets the bar.
    EffectPluginSelectorView view(&owner, &controller, 12, &modules, &plugins, 1, 1, "Delay");
    Frame(view);
    const char* names[] = { "Chorus", "Delay", "Phaser" };
    for (int row = 0; row < 3; ++row)
    {
        Texture* t = RowTexture(view, 0, row);
        ASSERT_NE(t, nullptr) << row;
        EXPECT_TRUE(SameBytes(t->brightness, TextRow(names[row], row == 1))) << row;
    }
    Texture* t = RowTexture(view, 1, 0);
    ASSERT_NE(t, nullptr);
    // The plugin column has no current entry here, so its row is plain white text.
    EXPECT_TRUE(SameBytes(t->brightness, TextRow("Outer Verb", false)));
    EXPECT_TRUE(owner.removed.empty());
}

TEST_F(PluginSelectorFixture, ClickPostsOneLoadWithTheColumnsKindAndCloses)
{
    struct Case
    {
        int column;
        int row;
        int kind;
        const char* name;
    };
    // Column 0 of an effect selector loads effects; a tracking selector's
    // column loads trackers.
    for (const Case c : { Case { 0, 2, 1, "Phaser" }, Case { 1, 0, 7, "Outer Verb" } })
    {
        // Each case uses its own owner and controller so the counts start from empty.
        FakeOwner o;
        FakeChoiceController fc;
        std::unique_ptr<PluginSelectorView> view;
        if (c.kind == 1)
            view = std::make_unique<EffectPluginSelectorView>(&o, &fc, 16, &modules, &plugins, 1, 1, "");
        else
            view = std::make_unique<TrackingPluginSelectorView>(&o, &fc, 1, &modules, &plugins, 7, 7, "");
        // x is 150 or 450 for column 0 or 1, and y is the middle of the chosen row among that
        // column's rows.
        const int count = c.column == 0 ? 3 : 1;
        Frame(*view, ClickAt(c.column * 300 + 150, RowMiddle(count, c.row)));
        ASSERT_EQ(fc.pluginLoads.size(), 1u) << c.name;
        // The slot number passed to the constructor (16 or 1) comes back as the load's first
        // element.
        EXPECT_EQ(fc.pluginLoads[0].first, c.kind == 1 ? 16 : 1);
        EXPECT_EQ(fc.pluginLoads[0].second.first, c.kind);
        EXPECT_EQ(fc.pluginLoads[0].second.second, c.name);
        ASSERT_EQ(o.removed.size(), 1u);
        EXPECT_EQ(o.removed[0], view.get());
    }
}

TEST_F(PluginSelectorFixture, SnapshotsKeepTheirRowsLiveListsFollowTheController)
{
    // Without a plugin list, column 1 has no rows.
    EffectPluginSelectorView snapshot(&owner, &controller, 12, &modules, nullptr, 1, 1, "");
    MidiMachinePluginSelectorView live(&owner, &controller, 3, &modules, nullptr, 2, 2, "");
    // Removes "Phaser" after both views are built: the effect selector still counts 3 rows, the
    // MIDI machine selector 2.
    modules.removeType(modules.getTypes()[2]);
    EXPECT_EQ(snapshot.ItemCount(0), 3);
    EXPECT_EQ(snapshot.ItemCount(1), 0); // no list: no column
    EXPECT_EQ(live.ItemCount(0), 2);

    // The list shrank under a row that was already in view: nothing drawn,
    // nothing posted, the selector stays.
    Texture t;
    // Row 2 no longer exists in the live list, so drawing it fails and leaves the texture empty,
    // and the click posts nothing and keeps the view open.
    EXPECT_FALSE(live.DrawItem(&t, 2, 0));
    EXPECT_TRUE(t.brightness.IsEmpty());
    live.ItemClicked(2, 0);
    EXPECT_TRUE(controller.pluginLoads.empty());
    EXPECT_TRUE(owner.removed.empty());
}
