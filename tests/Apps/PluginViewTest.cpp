/*
 * Tests PluginView's parameter grid, panel colours and header, and the editor factory. Run sets
 * the fake processor's parameter count and layout, builds a view for a slot, and runs one frame
 * with the mouse outside the area. The tests then check the cell rectangles and separators against
 * the page, the lower nine tenths of a 600 x 300 area. In the default layouts -1 yields a vertical
 * separator and -2 a horizontal one. The last test checks that CreateEditorView returns a
 * ModuleEditor only for an ExternalProcessor, and that its show button posts only unconsumed
 * clicks.
 */
#include "Apps/Editors/ModuleEditor.h"
#include "Apps/Rack/PluginView.h"
#include "engine/ExternalProcessor.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct PluginViewFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    juce::ReferenceCountedObjectPtr<FakeProcessor> processor = new FakeProcessor;
    // Twice as wide as high; the page is the lower nine tenths.
    Sprite area = MakeAreaSprite(0, 0, 600, 300);

    // Each call changes the shared fake processor before building, so settings from earlier calls,
    // such as colour or narrow, carry over.
    std::unique_ptr<PluginView> Run(int parameters, std::vector<int> layout, bool defaultLayout = false, int slot = 8)
    {
        processor->parameters = parameters;
        processor->layout = std::move(layout);
        processor->useDefaultLayout = defaultLayout;
        auto view = std::make_unique<PluginView>(&shell, &controller, processor, slot);
        // The mouse at (-5, -5) lies outside the area, so the frame only lays out and paints.
        Frame(*view, area, At(-5, -5));
        return view;
    }
    // Counts horizontal separators, those with equal end heights.
    static int Horizontal(const PluginView& v)
    {
        int n = 0;
        for (const auto& s : v.separators)
            n += s.y1 == s.y2 ? 1 : 0;
        return n;
    }
};

// The page starts 30 pixels down and is 270 high.
constexpr float kTop = 300 * (1.0f - 0.9f);
constexpr float kPageH = 270;
} // namespace

TEST_F(PluginViewFixture, SevenParametersInTheDefaultLayout)
{
    // The default layout for three columns: [0,-1,1,-1,2,-2,3,-1,4,-1,5,-2,6].
    auto v = Run(7, {}, true);
    ASSERT_EQ(v->cells.size(), 7u);
    // cols 3, rows 3 (square cells): the grid is as wide as the page is high.
    const float G = kPageH, x0 = (600 - G) / 2;
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(v->cells[size_t(i)].index, i);
        EXPECT_NEAR(v->cells[size_t(i)].rect.x, x0 + (i % 3) * G / 3, 1e-3) << i;
        EXPECT_NEAR(v->cells[size_t(i)].rect.y, kTop + (i / 3) * kPageH / 3, 1e-3) << i;
        EXPECT_NEAR(v->cells[size_t(i)].rect.w, G / 3, 1e-3);
    }
    // Parameter 6 follows the second -2 and spans the whole grid width in the bottom band.
    EXPECT_NEAR(v->cells[6].rect.x, x0, 1e-3);
    EXPECT_NEAR(v->cells[6].rect.w, G, 1e-3);
    EXPECT_NEAR(v->cells[6].rect.y, kTop + 2 * kPageH / 3, 1e-3);
    // The two -2 entries give two horizontal separators and the four -1 entries four vertical
    // ones.
    EXPECT_EQ(Horizontal(*v), 2);
    EXPECT_EQ(int(v->separators.size()) - Horizontal(*v), 4);
    ASSERT_NE(v->HeaderTexture(), nullptr);
    EXPECT_TRUE(v->HeaderTexture()->brightness.ContainsText("P6"));
    EXPECT_TRUE(v->HeaderTexture()->brightness.ContainsText("Fake"));
}

TEST_F(PluginViewFixture, OtherLayouts)
{
    // Four parameters [0,-1,1,-2,2,-1,3]: top and bottom bands, middle empty.
    auto four = Run(4, {}, true);
    // Parameter 2 follows the -2, so it skips the middle band and lands in the bottom one.
    ASSERT_EQ(four->cells.size(), 4u);
    EXPECT_NEAR(four->cells[1].rect.y, kTop, 1e-3);
    EXPECT_NEAR(four->cells[2].rect.y, kTop + 2 * kPageH / 3, 1e-3);
    EXPECT_EQ(Horizontal(*four), 1);
    EXPECT_EQ(four->separators.size(), 3u);

    // None: [-1,-1,-1] names nothing and puts three vertical separators at the
    // grid's left edge in the bottom band.
    auto none = Run(0, {}, true);
    // Without parameters no cells are made, yet each -1 still adds a separator.
    EXPECT_TRUE(none->cells.empty());
    ASSERT_EQ(none->separators.size(), 3u);
    for (const auto& s : none->separators)
    {
        EXPECT_FLOAT_EQ(s.x1, 0);
        EXPECT_NEAR(s.y1, kTop + 2 * kPageH / 3, 1e-3);
    }

    // Five with an empty list: 2 columns by 3 rows, row-major.
    auto five = Run(5, {});
    // With no layout list and no default, five cells fill a 2 x 3 grid 270 * 2 / 3 = 180 wide, 90
    // per cell.
    ASSERT_EQ(five->cells.size(), 5u);
    EXPECT_NEAR(five->cells[1].rect.x - five->cells[0].rect.x, five->cells[0].rect.w, 1e-3);
    EXPECT_NEAR(five->cells[2].rect.y, kTop + kPageH / 3, 1e-3);
    EXPECT_NEAR(five->cells[4].rect.y, kTop + 2 * kPageH / 3, 1e-3);
    EXPECT_NEAR(five->cells[0].rect.w * 2, kPageH * 2 / 3, 1e-3); // a grid of H * cols / rows

    // Forty: at most 32 names.
    auto forty = Run(40, {}, true);
    // Names beyond 32 get no cell.
    EXPECT_EQ(forty->cells.size(), 32u);
}

TEST_F(PluginViewFixture, PanelColoursAndTheNarrowPlate)
{
    EXPECT_EQ(PluginView::SlotColour(8), 0xFF635DC9u);
    EXPECT_EQ(PluginView::SlotColour(25), 0xFF578B2Eu);
    EXPECT_EQ(PluginView::SlotColour(1), 0xFF595959u);
    EXPECT_EQ(PluginView::SlotColour(17), 0xFFCA6380u);
    auto v = Run(3, {}, true, 8);
    EXPECT_EQ(v->sprites[0].colour, 0xFF635DC9u);
    EXPECT_EQ(v->sprites[0].texture, v->HeaderTexture());

    processor->colour = true;
    processor->r = 1.0f;
    processor->g = 0.5f;
    processor->b = 0.0f;
    auto own = Run(3, {}, true, 8);
    // With the processor's own colour set, r = 1 gives 0xFF and g = 0.5 gives 0x80.
    EXPECT_EQ(own->sprites[0].colour, 0xFF0080FFu); // red in the low byte

    // The narrow plate hides that text at three parameters but shows it at two.
    processor->narrow = true;
    auto narrow = Run(3, {}, true);
    EXPECT_FALSE(narrow->HeaderTexture()->brightness.ContainsText("VELMO"));
    auto velmo = Run(2, {}, true);
    EXPECT_TRUE(velmo->HeaderTexture()->brightness.ContainsText("VELMO"));

    // Slot 29: no header, the layout still runs.
    auto live = Run(3, {}, true, 29);
    // Slot 29 gets no header texture, yet the cells are still laid out.
    EXPECT_EQ(live->HeaderTexture(), nullptr);
    EXPECT_EQ(live->sprites[0].texture, nullptr);
    EXPECT_EQ(live->cells.size(), 3u);
}

TEST_F(PluginViewFixture, NamesArePaintedOnlyInTheFirstFrame)
{
    auto v = Run(3, {}, true);
    // A second frame adds nothing to the header draw list and makes no extra cells.
    const int used = v->HeaderTexture()->brightness.Used();
    Frame(*v, area, At(-5, -5));
    EXPECT_EQ(v->HeaderTexture()->brightness.Used(), used);
    EXPECT_EQ(v->cells.size(), 3u);
}

namespace
{
// A minimal external processor whose only behaviour is counting PaintPanel calls.
struct FakeExternal : ExternalProcessor
{
    juce::String GetName() override { return "Ext"; }
    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return {}; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int) override { return {}; }
    double GetParameter(int) override { return 0; }
    void SetParameter(int, double) override {}
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}
    int GetNumInputChannels() override { return 2; }
    int GetNumOutputChannels() override { return 2; }
    void FillInPluginDescription(juce::PluginDescription&) override {}
    int panelPaints = 0;
    void PaintPanel(const Sprite*, Texture*, MouseState*) override { ++panelPaints; }
};
} // namespace

TEST_F(PluginViewFixture, EditorFactoryAndTheShowButton)
{
    // A null processor yields no view.
    EXPECT_EQ(CreateEditorView(&shell, &controller, nullptr, 3), nullptr);
    std::unique_ptr<View> plain(CreateEditorView(&shell, &controller, processor, 26));
    EXPECT_EQ(dynamic_cast<ModuleEditor*>(plain.get()), nullptr);
    EXPECT_NE(dynamic_cast<PluginView*>(plain.get()), nullptr);

    juce::ReferenceCountedObjectPtr<FakeExternal> external = new FakeExternal;
    std::unique_ptr<View> editor(CreateEditorView(&shell, &controller, external, 14));
    ASSERT_NE(dynamic_cast<ModuleEditor*>(editor.get()), nullptr);
    const Sprite button = ModuleEditor::ShowButtonRect(area);

    // A click already consumed by another view must post nothing and select nothing.
    MouseState consumed = At(button.x + 1, button.y + 1, false, true);
    consumed.consumed = 1;
    Frame(*editor, area, consumed);
    EXPECT_TRUE(controller.showPosted.empty());
    EXPECT_EQ(controller.selectedSlot, -1);

    // An unconsumed click posts show for slot 14 and selects that slot with index -1; over both
    // frames the panel is painted once.
    Frame(*editor, area, At(button.x + 1, button.y + 1, false, true));
    EXPECT_EQ(controller.showPosted, std::vector<int>({ 14 }));
    EXPECT_EQ(controller.selectedSlot, 14);
    EXPECT_EQ(controller.selectedIndex, -1);
    EXPECT_EQ(external->panelPaints, 1);
}
