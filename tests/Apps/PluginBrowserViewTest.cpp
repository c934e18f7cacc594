/*
 * Tests PluginBrowserView one frame at a time over a 1000 x 700 area. Run passes a mouse state to
 * CollectTextures and returns it, so tests can read whether a click was consumed. The fake
 * controller's lists give effects first, then instruments, then MIDI machines. Column 1 shows each
 * entry's name on a relief tile unless the entry is hidden, and column 0 has blank rows that
 * select the same entry. A selection feeds the name, developer notice, aspect and size choices and
 * the visible button. The scan and done cells start a scan, whose status lines show while it runs,
 * and remove the browser.
 */
#include "Apps/Choosers/PluginBrowserView.h"
#include "Apps/ViewPreview.h"
#include "tests/Apps/ChoiceFakes.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace viewtests;

namespace
{
// 1000 x 700: the header is 59.5 high, the list body below it 640.5.
const Sprite kArea = MakeAreaSprite(0, 0, 1000, 700);

// Every test sets the controller fakes, then calls Open, then runs frames.
struct BrowserFixture : ::testing::Test
{
    FakeShell shell;
    FakeChoiceController controller;
    std::unique_ptr<PluginBrowserView> browser;

    void SetUp() override
    {
        // List 1 holds effects, 0 instruments and 2 MIDI machines, judging by the shown order E2,
        // E1, I2, I1, M1.
        controller.lists[2] = { Entry("M1") };
        controller.lists[0] = { Entry("I1"), Entry("I2") };
        controller.lists[1] = { Entry("E1"), Entry("E2", "VST3") };
    }

    PluginBrowserView& Open()
    {
        // Replaces any earlier browser, so the controller state must be set before this call.
        browser = std::make_unique<PluginBrowserView>(&shell, &controller);
        return *browser;
    }

    MouseState Run(MouseState mouse = {})
    {
        // Textures queued for baking are dropped; tests read the textures' draw lists directly.
        std::vector<Texture*> toBake;
        browser->CollectTextures(kArea, mouse, toBake);
        return mouse;
    }

    // The middle of row `row` of a column of `count` rows, at rest.
    static int RowY(int count, int row)
    {
        // The header takes 0.085 of 700, which is 59.5, and each row is 640.5 / 16 high. For five
        // rows d = 8, so the rest position is 6.5, and row 3 centres at 59.5 + 640.5 * 9.5 / 16 +
        // 20.0, about 459.8, giving 459. Twelve or more rows rest at 5.
        const float top = 0.085f * 700.0f, h = 700.0f - top;
        const int d = 13 - count;
        const double position = d < 6 ? 5.0 : 2.5 + 0.5 * d;
        return int(top + h * float(position + row) / 16.0f + h / 32.0f);
    }

    static MouseState ClickOn(const Sprite& cell)
    {
        // Clicks the centre of a cell sprite.
        return ClickAt(int(cell.x + cell.w / 2), int(cell.y + cell.h / 2));
    }
};
} // namespace

TEST_F(BrowserFixture, ListsEffectsThenInstrumentsThenMidiMachinesAndTilesOnlyVisibleEntries)
{
    controller.hiddenPlugins = { "I2" };
    Open();
    Run();
    const char* expected[] = { "E2", "E1", "I2", "I1", "M1" };
    // Both columns have one row per entry, hidden ones included; within each group the later entry
    // comes first.
    ASSERT_EQ(browser->ItemCount(1), 5);
    ASSERT_EQ(browser->ItemCount(0), 5);
    for (int row = 0; row < 5; ++row)
    {
        DrawList bytes;
        // Every visible entry starts with a relief tile; hidden I2 at row 2 has only its text.
        if (row != 2)
            bytes.ReliefRoundedRect(0, 0, 1, 1, 0.2f, 0.3f, 0, 0.5f);
        bytes.SetColour(shell.theme[ViewShell::kTextColour]);
        bytes.Text(expected[row], 1, 0, 0, 0, 1, 1);
        Texture* t = RowTexture(*browser, 1, row);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(SameBytes(t->brightness, bytes)) << expected[row];
        Texture* blank = RowTexture(*browser, 0, row);
        ASSERT_NE(blank, nullptr);
        // Column 0's rows are baked but stay empty.
        EXPECT_TRUE(blank->brightness.IsEmpty());
    }
    // With nothing selected, the visible button has no texture.
    EXPECT_EQ(browser->visibleCell.texture, nullptr); // nothing selected: no button

    // A blank row of column 0 selects the entry of that row.
    Run(ClickAt(150, RowY(5, 3)));
    // Row 3 of five is I1.
    EXPECT_EQ(browser->selected.name, "I1");
    EXPECT_TRUE(browser->name->brightness.ContainsText("I1"));
    EXPECT_TRUE(shell.owner.removed.empty());
    // The visible button gets its texture on the frame after the selection.
    Run();
    EXPECT_NE(browser->visibleCell.texture, nullptr);
}

TEST_F(BrowserFixture, WindowChoicesFollowTheSelection)
{
    struct Case
    {
        const char* entry;
        int aspect; // -1: none stored
        bool big;
        double aspectPosition;
        double sizePosition;
    };
    // E1 has no stored aspect and is not big; E2 has aspect 3 and is big. The aspect positions -6
    // and -2 and the size positions 1 and 0 are what the test expects for these inputs.
    for (const Case c : { Case { "E1", -1, false, -6.0, 1.0 }, Case { "E2", 3, true, -2.0, 0.0 } })
    {
        controller.aspects.clear();
        controller.big.clear();
        if (c.aspect >= 0)
            controller.aspects[c.entry] = c.aspect;
        controller.big[c.entry] = c.big;
        Open();
        // E2 is row 0 and E1 row 1, following the listed order.
        browser->ItemClicked(c.entry == juce::String("E1") ? 1 : 0, 1);
        const ListScrollState& a = browser->aspectChoice.scroll;
        EXPECT_EQ(a.minimum, -9.0);
        EXPECT_EQ(a.maximum, 1.0);
        EXPECT_EQ(a.position, c.aspectPosition) << c.entry;
        EXPECT_EQ(a.visibleRows, 3);
        const ListScrollState& s = browser->sizeChoice.scroll;
        EXPECT_EQ(s.minimum, 0.0);
        EXPECT_EQ(s.maximum, 1.0);
        EXPECT_EQ(s.position, c.sizePosition) << c.entry;
    }

    // The chosen values apply to the last selected entry, E2; 9.2 is stored as 9.
    browser->AspectChosen("3:1", 9.2);
    browser->SizeChosen("Big / Overlay", 1.0);
    EXPECT_EQ(controller.aspects["E2"], 9);
    EXPECT_TRUE(controller.big["E2"]);
    // Each choice writes metadata once, so the two calls give two writes.
    ASSERT_EQ(controller.metadataWrites.size(), 2u);
    EXPECT_EQ(controller.metadataWrites[0], std::make_pair(juce::String("E2"), 7));
}

TEST_F(BrowserFixture, VisibleTogglesHiddenWritesMetadataAndRepaints)
{
    Open();
    Run();
    // Row 0 of column 0 selects E2.
    browser->ItemClicked(0, 1); // E2
    Run();
    for (const bool hiddenAfter : { true, false })
    {
        // E2 starts visible, so the first click hides it and the second shows it again; the click
        // is left unconsumed.
        const MouseState after = Run(ClickOn(browser->visibleCell));
        EXPECT_EQ(controller.IsPluginHidden("E2"), hiddenAfter);
        EXPECT_EQ(controller.metadataWrites.back(), std::make_pair(juce::String("E2"), 7));
        EXPECT_TRUE(browser->visibleButton->brightness.ContainsText(hiddenAfter ? "Hidden" : "Visible"));
        EXPECT_EQ(after.consumed, 0);
        Run();
        Texture* row = RowTexture(*browser, 1, 0);
        ASSERT_NE(row, nullptr);
        DrawList tile;
        tile.ReliefRoundedRect(0, 0, 1, 1, 0.2f, 0.3f, 0, 0.5f);
        // A visible entry's row draw list begins with the tile's bytes; a hidden one's does not.
        const bool hasTile = std::equal(tile.Data(), tile.Data() + tile.Used(), row->brightness.Data());
        EXPECT_EQ(hasTile, !hiddenAfter);
    }
    EXPECT_EQ(controller.metadataWrites.size(), 2u);
    EXPECT_TRUE(shell.owner.removed.empty());
}

TEST_F(BrowserFixture, ScanStartedHereIsShownAndItsEntriesAppear)
{
    controller.lists.clear(); // a first start: nothing known yet
    controller.found = { Entry("Found Delay", "VST3") };
    Open();
    Run();
    // Unlike the visible button, the scan cell consumes its click.
    const MouseState click = Run(ClickOn(browser->scanCell));
    EXPECT_EQ(controller.scansStarted, 1);
    EXPECT_EQ(click.consumed, 1);
    EXPECT_TRUE(shell.owner.removed.empty()); // the browser stays to show the scan

    // Status lines queued in the fake reach statusLines over the next two frames.
    controller.pendingStatus = { "Scanning A", "Scanning B" };
    Run();
    Run();
    EXPECT_EQ(browser->statusLines, juce::StringArray({ "Scanning A", "Scanning B" }));
    // A further frame paints the status lines into column 1, one per row.
    Run();
    Texture* second = RowTexture(*browser, 1, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->brightness.ContainsText("Scanning B"));

    // Two frames after the scan ends, scanning is back to 0 and the lists show only the found
    // entry.
    controller.FinishScan();
    Run();
    Run();
    EXPECT_EQ(browser->scanning, 0);
    ASSERT_EQ(browser->ItemCount(1), 1);
    Texture* row = RowTexture(*browser, 1, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->brightness.ContainsText("Found Delay"));
    EXPECT_TRUE(shell.owner.removed.empty());
}

TEST_F(BrowserFixture, DoneRemovesTheBrowserOnce)
{
    Open();
    Run();
    Run(ClickOn(browser->doneCell));
    ASSERT_EQ(shell.owner.removed.size(), 1u);
    EXPECT_EQ(shell.owner.removed[0], browser.get());
    // The browser still exists for a frame after removal, and a second done click must not remove
    // it again.
    Run(ClickOn(browser->doneCell)); // a further frame before deletion
    EXPECT_EQ(shell.owner.removed.size(), 1u);
}

TEST_F(BrowserFixture, DeveloperShowsNoticesForTheBuiltInModelsElseTheManufacturer)
{
    // After Open the rows are KS9 Screamer (effect), then Outer Synth and DX10 FM Synth, since the
    // later instrument comes first.
    controller.lists[0] = { Entry("DX10 FM Synth"), Entry("Outer Synth", "VST3") };
    controller.lists[0].getReference(1).manufacturerName = "Outer Works";
    controller.lists[1] = { Entry("KS9 Screamer") };
    controller.lists[2].clear();
    Open();
    const struct
    {
        int row;
        const char* text;
    } cases[] = { { 0, "amplifier models" }, { 1, "Outer Works" }, { 2, "synthesisers" } };
    for (const auto& c : cases)
    {
        browser->ItemClicked(c.row, 1);
        const DrawList& d = browser->developer->brightness;
        bool found = false;
        // The notice containing the case's text must appear whole in the developer draw list.
        for (const char* line : { "2019-2026\nTonewire amplifier models\nAll rights reserved",
                                  "2019-2026\nTonewire synthesisers\nAll rights reserved", "Outer Works" })
            if (juce::String(line).contains(c.text))
                found = d.ContainsText(line);
        EXPECT_TRUE(found) << c.text;
    }
}

TEST_F(BrowserFixture, PreviewShowsEntriesDetailsAndButtons)
{
    controller.lists[1].getReference(0).version = "1.2";
    controller.hiddenPlugins = { "I2" };
    Open();
    Run();
    browser->ItemClicked(1, 1); // E1
    // A click at (-5, -5) lies outside the area and touches nothing.
    Run(ClickAt(-5, -5));
    const juce::Image picture = RenderViewPreview(browser->sprites, 1000, 700);
    // A PNG is written only when the environment variable names a directory.
    if (const char* dir = std::getenv("TONEWIRE_VIEW_PREVIEW_DIR"))
    {
        EXPECT_TRUE(WritePreviewPng(picture, juce::File(dir).getChildFile("plugin-browser-1000x700.png")));
    }
    // The list's background darkens column 1 where no row lies (the area's
    // bottom third of the column, below the five rows).
    const juce::Colour listGround = picture.getPixelAt(500, 560);
    // Five rows at rest end near y 59.5 + 640.5 * 11.5 / 16, about 520, so (500, 560) shows only
    // the list background.
    EXPECT_LT(listGround.getBrightness(), 0.5f);
}
