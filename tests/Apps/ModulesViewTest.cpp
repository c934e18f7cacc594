/*
 * Tests the row of module editors laid across the slots, the modulator selector strip and
 * horizontal kinetic scrolling. ModulesFixture puts fake processors of a given unit width into
 * controller slots. Each Frame then lays out the row, places one editor per loaded slot in
 * editorAreas, sets the scroll bounds and handles a scrollToSlot request from the shell.
 * SelectorFixture prepares a selected slot and parameter record plus MIDI CC modulators, so clicks
 * and drags on the strip can be checked against the record they change.
 */
#include "Apps/Rack/ModulesView.h"
#include "Apps/Rack/PluginView.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct ModulesFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    // true builds the compact view, whose row lies inside the window; the rack variant built with
    // false is checked later.
    ModulesView view { &shell, &controller, true };
    Sprite window = MakeAreaSprite(0, 0, 1000, 700);

    // Loading a slot again replaces its processor, and the returned pointer keeps the processor
    // alive so its reference count can be checked.
    juce::ReferenceCountedObjectPtr<FakeProcessor> Load(int slot, int units)
    {
        juce::ReferenceCountedObjectPtr<FakeProcessor> p = new FakeProcessor;
        p->units = units;
        controller.slots[slot] = p;
        return p;
    }
};
} // namespace

TEST_F(ModulesFixture, RowRectangleAndThreeModules)
{
    const Sprite R = view.RowRect(window);
    // The row is centred in the window: 148.25 + 703.5 + 148.25 = 1000.
    EXPECT_NEAR(R.x, 148.25, 1e-3);
    EXPECT_NEAR(R.y, 9.38, 1e-3);
    EXPECT_NEAR(R.w, 703.5, 1e-3);
    EXPECT_NEAR(R.h, 450.24, 1e-3);

    Load(3, 3);
    Load(8, 2);
    Load(12, 3);
    Frame(view, window, At(-5, -5));
    // Widths scale with units: two units give 0.85 * 2 / 3 = 0.566667.
    EXPECT_NEAR(ModulesView::moduleWidths[3], 0.85, 1e-5);
    EXPECT_NEAR(ModulesView::moduleWidths[8], 0.566667, 1e-5);
    EXPECT_EQ(view.scroll.minimum, 0.0);
    EXPECT_EQ(view.scroll.maximum, 0.0);
    // Each editor is its module width times 0.89285713 times the row height 450.24, about 402
    // pixels per width unit, so L = (0.85 + 0.566667 + 0.85) * 402 = 911.2. That fits in 1000
    // pixels, so both bounds stay 0 and the row is centred from 44.4, since 1000 - 911.2 = 2 *
    // 44.4.
    ASSERT_EQ(view.editorAreas.size(), 3u);
    EXPECT_NEAR(view.editorAreas[3].x, 44.4, 0.05);
    const float L = view.editorAreas[3].w + view.editorAreas[8].w + view.editorAreas[12].w;
    EXPECT_NEAR(L, 911.2, 0.05);
    EXPECT_NEAR(view.editorAreas[12].x + view.editorAreas[12].w, 44.4 + 911.2, 0.1);
    EXPECT_NEAR(view.editorAreas[8].y, 9.38, 1e-3);

    // Not compact: the row sits below the window and follows the rack.
    ModulesView rack(&shell, &controller, false);
    // With the rack scrolled to -2 the expected top is 1.01 * 700 - 0.5 * 700 = 357 and the height
    // 0.48 * 700 = 336.
    shell.rackScroll.position = -2;
    const Sprite r = rack.RowRect(window);
    EXPECT_NEAR(r.y, 1.01 * 700 - 0.5 * 700, 1e-3);
    EXPECT_NEAR(r.h, 0.48 * 700, 1e-3);
}

TEST_F(ModulesFixture, ScrollToTheMiddleModuleAndBoundsOfALongRow)
{
    Load(3, 3);
    Load(8, 2);
    Load(12, 3);
    // A request for the middle module of a row that already fits leaves the position at 0, and the
    // request is cleared to -1 once it has been handled.
    shell.scrollToSlot = 8;
    Frame(view, window, At(-5, -5));
    EXPECT_NEAR(view.scroll.position, 0.0, 1e-4);
    EXPECT_EQ(shell.scrollToSlot, -1);

    // A row longer than the area: bounds of +-(L - w)/2, a request for the
    // first slot moves the row right up to the bound.
    for (int s = 12; s <= 23; ++s)
        Load(s, 3);
    Frame(view, window, At(-5, -5));
    const float L = (13 * 0.85f + 0.5666667f) * 0.89285713f * 450.24f;
    EXPECT_NEAR(view.scroll.maximum, (L - 1000) / 2, 0.1);
    shell.scrollToSlot = 3;
    // The check does not depend on how far one frame moves the row: after two frames the position
    // only has to be positive and within the maximum.
    Frame(view, window, At(-5, -5));
    Frame(view, window, At(-5, -5));
    EXPECT_GT(view.scroll.position, 0.0);
    EXPECT_LE(view.scroll.position, view.scroll.maximum);
}

TEST_F(ModulesFixture, EditorsFollowTheirSlotsProcessors)
{
    // After a replacement the next frame must build a new editor and release the old processor,
    // leaving the test's pointer as its only owner (count 1); clearing the slot removes the
    // editor.
    auto first = Load(5, 3);
    Frame(view, window, At(-5, -5));
    ASSERT_NE(view.Editor(5), nullptr);
    EXPECT_EQ(EditorProcessor(view.Editor(5)), first.get());
    // Replaced: a new editor at once, and the old processor is let go.
    auto second = Load(5, 2);
    Frame(view, window, At(-5, -5));
    EXPECT_EQ(EditorProcessor(view.Editor(5)), second.get());
    EXPECT_EQ(first->getReferenceCount(), 1);
    controller.slots[5] = nullptr;
    Frame(view, window, At(-5, -5));
    EXPECT_EQ(view.Editor(5), nullptr);
}

TEST_F(ModulesFixture, ClickOnTheRowEndsTheModulationEditAndTheModulatorColour)
{
    Load(3, 3);
    controller.selectedSlot = 3;
    controller.selectedIndex = 0;
    controller.records[3][0].source = 4; // ADSR
    controller.modulators[7].source = 4;
    // The selected record's source matches modulator 7, so the first frame calls assign once and
    // takes that modulator's colour.
    Frame(view, window, At(-5, -5));
    EXPECT_EQ(controller.assignCalls, 1);
    EXPECT_EQ(CurrentSpriteColour(), 0xFF635DC9u); // modulator 7's colour

    const Sprite area = view.editorAreas[3];
    // A click inside slot 3's editor clears the slot and index to -1 and sets the preview rate and
    // shape back to 0.5.
    Frame(view, window, At(area.x + 10, area.y + 10, false, true));
    EXPECT_EQ(controller.selectedSlot, -1);
    EXPECT_EQ(controller.selectedIndex, -1);
    EXPECT_FLOAT_EQ(controller.previewRate, 0.5f);
    EXPECT_FLOAT_EQ(controller.previewShape, 0.5f);
}

namespace
{
struct SelectorFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    Sprite strip = MakeAreaSprite(0, 500, 1200, 100); // cells of 100 pixels
    // Modulators 13 to 31 get source 110 with controllers 1 to 19. The record's rate and amount
    // are set so the tests can show that choosing a source keeps them.
    SelectorFixture()
    {
        controller.slots[8] = new FakeProcessor;
        controller.selectedSlot = 8;
        controller.selectedIndex = 2;
        for (int n = 13; n < 32; ++n)
        {
            controller.modulators[n].source = 110;
            controller.modulators[n].controller = n - 12;
        }
        controller.records[8][2].rate = 0.3f;
        controller.records[8][2].amount = 0.7f;
    }
};
} // namespace

TEST_F(SelectorFixture, LabelsAndAClickAssignsTheSource)
{
    shell.selectorScroll.position = 3; // clamped into [-1, 0]
    ModulatorSelectorView selector(&shell, &controller);
    EXPECT_EQ(shell.selectorScroll.position, 0.0);
    EXPECT_TRUE(selector.label->brightness.ContainsText("MODULATION >>"));
    EXPECT_TRUE(selector.entryTextures[3]->brightness.ContainsText("Velocity"));
    EXPECT_TRUE(selector.entryTextures[13]->brightness.ContainsText("MIDI CC110"));
    EXPECT_EQ(selector.entries[4].colour, 0xFF635DC9u);

    // With 100-pixel cells from x = 0, x = 350 falls in cell 3, so the record takes source 3.
    Frame(selector, strip, At(350, 550, false, true));
    EXPECT_EQ(controller.records[8][2].source, 3);
    EXPECT_FLOAT_EQ(controller.records[8][2].rate, 0.3f);
    EXPECT_FLOAT_EQ(controller.records[8][2].amount, 0.7f);
    EXPECT_EQ(selector.selectedSource, 3);

    Frame(selector, strip, At(1350, 550, false, true)); // cell 13
    // Modulator 13 has source 110 and controller 1, so the record also points its external value
    // at controller.cc[1].
    EXPECT_EQ(controller.records[8][2].source, 110);
    EXPECT_EQ(controller.records[8][2].controller, 1);
    EXPECT_EQ(controller.records[8][2].external, &controller.cc[1]);

    // Sixteen cells, each a frame and a 64-sample plot.
    int plots = 0;
    for (const Sprite& s : selector.sprites)
        plots += s.kind == 3 && s.count == 64 && s.scale == -1.0f && s.offset == 1.0f ? 1 : 0;
    EXPECT_EQ(plots, 16);
}

TEST_F(SelectorFixture, DraggingInTheCurrentCellShapesTheModulation)
{
    controller.records[8][2].source = 5;
    ModulatorSelectorView selector(&shell, &controller);
    // x = 500 is cell 5, the record's current source, so the drag shapes the modulation instead of
    // assigning a new source.
    MouseState m = At(500, 500, true);
    m.dragX = 50;
    m.dragY = 50;
    Frame(selector, strip, m);
    EXPECT_NEAR(controller.previewRate, 0.7430386f, 1e-6);
    EXPECT_NEAR(controller.previewShape, 0.5f, 1e-6);
    EXPECT_EQ(controller.records[8][2].source, 5);
    EXPECT_NEAR(controller.records[8][2].amount, 0.5f, 1e-6);

    m.dragY = -100; // a full cell height above
    Frame(selector, strip, m);
    EXPECT_NEAR(controller.previewShape, -1.0f, 1e-6);

    // Another cell than the current source does not shape.
    controller.previewRate = 0;
    // x = 650 is cell 6, not the current source 5, so the press leaves the preview rate at 0.
    MouseState other = At(650, 550, true);
    Frame(selector, strip, other);
    EXPECT_EQ(controller.previewRate, 0.0f);
}

// The press is taken from the mouse state (pressed cleared). With snapping off, a 100-pixel drag
// across a 200-pixel area moves the position by 100 / 200 = 0.5.
TEST(HorizontalScroll, ADragMovesByItsWidth)
{
    ListScrollState s;
    s.minimum = -5;
    s.maximum = 5;
    s.snapping = 0;
    const Sprite area = MakeAreaSprite(0, 0, 200, 50);
    MouseState m = At(100, 25, true);
    UpdateKineticScrollHorizontal(s, m, area);
    EXPECT_EQ(m.pressed, 0);
    m.pressed = 0;
    m.dragging = 1;
    m.dragX = 100;
    m.deltaX = 100;
    UpdateKineticScrollHorizontal(s, m, area);
    EXPECT_NEAR(s.position, 0.5, 1e-6);
}
