/*
 * Checks the rack view against the fake shell and controller. Static helpers turn identifiers and
 * frame statistics into text, and construction sets the route and scroll range. Further cases
 * cover row geometry, the modules overlay, the statistics box, chain-unit tints and captions, knob
 * input and painting, trace plots, the one-time LiveTrack load, and the selector-to-load round
 * trip. Each test either runs whole frames through Frame or calls one unit method directly. It
 * then inspects the rack's sprites and textures and what the fake controller recorded as posted or
 * set.
 */
#include "Apps/Rack/ModulesView.h"
#include "Apps/Rack/Rack.h"
#include "Apps/Selectors/PluginSelectorView.h"
#include "Apps/Visualizations/CPUUsageView.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct RackFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    SpriteColourState colour;
    ScopedSpriteColour bound { colour };

    // Every test gets a 1400 x 1000 screen. ForgetLiveTrackLoad clears the process-wide record of
    // the LiveTrack load, so the load-once test still sees a first load whatever ran before it.
    RackFixture()
    {
        shell.width = 1400;
        shell.height = 1000;
        Rack::ForgetLiveTrackLoad();
    }
    // The default mouse at (-5, -5) is off-screen, so a plain Run neither hovers nor clicks
    // anything.
    void Run(Rack& rack, MouseState m = At(-5, -5))
    {
        Frame(rack, MakeAreaSprite(0, 0, shell.width, shell.height), m);
    }
    // Null-safe, so a texture that was never created reads as showing nothing rather than crashing
    // the check.
    static bool Shows(const Texture* t, const char* text) { return t != nullptr && t->brightness.ContainsText(text); }
};
} // namespace

TEST(RackText, TitlesAndStatistics)
{
    // Only the exact, case-matching names map to an edition title. Empty, lowercase or prefixed
    // names such as "My Tonewire" fall back to "Plugin Host".
    const std::pair<const char*, const char*> titles[] = {
        { "", "Plugin Host" },          { "Tonewire Guitar", "TONEWIRE 3" }, { "Lowwire Bass", "LOWWIRE 2" },
        { "Bowwire", "BOWWIRE" },       { "tonewire", "Plugin Host" },       { "My Tonewire", "Plugin Host" },
    };
    for (const auto& [name, title] : titles)
        EXPECT_STREQ(Rack::TitleFor(name), title) << name;

    // The first rate rounds to a whole number (59.6 gives 60). The maximum rounds to hundreds with
    // halves going up: 1249 gives 1200 and 1250 gives 1300. The third argument is printed as
    // given.
    EXPECT_EQ(Rack::StatisticsText(59.6, 1249, 128), "60/1200FPS 128");
    EXPECT_EQ(Rack::StatisticsText(59.6, 1250, 128), "60/1300FPS 128");
    EXPECT_EQ(Rack::StatisticsText(0, 0, 0), "0/0FPS 0");
}

TEST_F(RackFixture, ConstructionRowsAndTitle)
{
    // Building the rack sets the controller's rack route and a scroll range of -3 to 0. The title
    // reads "Velmora" until a frame has looked at slot 1.
    Rack rack(&shell, &controller);
    EXPECT_TRUE(controller.rackRoute);
    EXPECT_EQ(shell.rackScroll.minimum, -3.0);
    EXPECT_EQ(shell.rackScroll.maximum, 0.0);
    EXPECT_EQ(rack.Title(), "Velmora");

    // An identifier without a processor in slot 1 counts as an empty slot.
    controller.identifiers[1] = "Lowwire Bass";
    Run(rack);
    EXPECT_EQ(rack.Title(), "Plugin Host");
    controller.slots[1] = new FakeProcessor;
    Run(rack);
    EXPECT_EQ(rack.Title(), "LOWWIRE 2");

    struct Case
    {
        double position;
        int row;
        float top;
    };
    // A row's top is (row + position) * 250, a quarter of the 1000-pixel height. For example,
    // position -1 and row 3 give 2 * 250 = 500, and position -3 and row 6 give 750.
    const Case rows[] = { { 0, 3, 750 }, { -3, 3, 0 }, { -3, 6, 750 }, { -1, 3, 500 } };
    for (const Case& c : rows)
    {
        shell.rackScroll.position = c.position;
        const Sprite r = rack.RowRect(c.row);
        EXPECT_FLOAT_EQ(r.y, c.top) << c.position << " row " << c.row;
        EXPECT_FLOAT_EQ(r.h, 250);
        EXPECT_FLOAT_EQ(r.w, 1400);
    }
}

TEST_F(RackFixture, ModulesOverlayOnlyWhenScrolledAndIdle)
{
    struct Case
    {
        double position;
        bool busy, onlyTop;
        bool opens;
    };
    // The overlay opens from a frame with the mouse near the top edge only when all three hold:
    // scrolled away from 0, the controller not busy, and only the top view live.
    const Case cases[] = {
        { 0, false, true, false }, { -1, false, true, true }, { -1, true, true, false }, { -1, false, false, false },
        { -3, false, true, true },
    };
    for (const Case& c : cases)
    {
        // A fresh shell per case, so a view added in one case cannot be counted in the next.
        FakeShell s;
        s.width = 1400;
        s.height = 1000;
        controller.busy = c.busy;
        s.onlyTop = c.onlyTop;
        Rack rack(&s, &controller);
        s.rackScroll.position = c.position;
        Frame(rack, MakeAreaSprite(0, 0, 1400, 1000), At(700, 10));
        ASSERT_LE(s.owner.added.size(), 1u);
        EXPECT_EQ(s.owner.added.size() == 1 && dynamic_cast<ModulesView*>(s.owner.added[0]) != nullptr, c.opens)
            << c.position << " busy " << c.busy << " only " << c.onlyTop;
    }
}

TEST_F(RackFixture, StatisticsBoxShowsRatesOnHoverAndOpensCpuOnClick)
{
    // With these rates the box reads "60/1300FPS 128". The 128 is FakeController's default
    // lastBlock.
    shell.frameRate = 59.6;
    shell.maxFrameRate = 1250;
    Rack rack(&shell, &controller);
    Run(rack);
    // On an idle frame the baking notice is drawn and no statistics texture exists yet.
    EXPECT_TRUE(Shows(rack.BakingTexture(), "Baking"));
    EXPECT_EQ(rack.StatisticsTexture(), nullptr);

    // Clicking the box creates the statistics texture, drops the baking sprite for that frame and
    // opens a CPU usage view.
    Run(rack, At(20, 20, false, true));
    EXPECT_TRUE(Shows(rack.StatisticsTexture(), "60/1300FPS 128"));
    for (const Sprite& s : rack.sprites)
        EXPECT_NE(s.texture, rack.BakingTexture());
    ASSERT_EQ(shell.owner.added.size(), 1u);
    EXPECT_NE(dynamic_cast<CPUUsageView*>(shell.owner.added[0]), nullptr);
}

TEST_F(RackFixture, ChainUnitCaptionsAndTints)
{
    Rack rack(&shell, &controller);
    const Sprite unit = MakeAreaSprite(0, 0, 100, 300);
    // Unit u (1 to 4) starts at slot 12 + 4 * (u - 1). Drawing the unit leaves its tint as the
    // current sprite colour.
    const std::pair<int, std::uint32_t> units[] = { { 12, 0xFF804880u },
                                                    { 16, 0xFFCA6380u },
                                                    { 20, 0xFFD36D26u },
                                                    { 24, 0xFF578B2Eu } };
    auto p = new FakeProcessor;
    p->name = "Echo";
    controller.slots[25] = p;
    for (int u = 1; u <= 4; ++u)
    {
        const auto [s, tint] = units[u - 1];
        // The temporary unique_ptr lives to the end of the full expression, so the MouseState
        // reference stays valid for the whole call.
        rack.ChainRackUnit(unit, *std::make_unique<MouseState>(At(-5, -5)), s, u);
        EXPECT_EQ(CurrentSpriteColour(), tint) << s;
        // The first button of each unit reads "MOD", except unit 4, whose first slot 24 reads
        // "Master FX". Slot 25 is loaded, so it shows the processor's name instead of the "FX"
        // caption.
        EXPECT_TRUE(Shows(rack.Buttons().ButtonTexture(s), s == 24 ? "Master FX" : "MOD")) << s;
        EXPECT_TRUE(Shows(rack.Buttons().ButtonTexture(s + 2), "FX")) << s;
        EXPECT_TRUE(Shows(rack.Buttons().ButtonTexture(s + 3), "FX")) << s;
    }
    EXPECT_TRUE(Shows(rack.Buttons().ButtonTexture(25), "Echo"));
}

TEST_F(RackFixture, KnobDragsPressesAndPainting)
{
    // Unit area 100 x 300: the knob band starts at 207, the square is 93 wide.
    const Sprite unit = MakeAreaSprite(0, 0, 100, 300);
    // For a 100 x 300 unit the square sits at the knob band's top, y = 207, is 93 wide and is
    // centred: (100 - 93) / 2 = 3.5.
    const Sprite square = Rack::KnobSquare(unit);
    EXPECT_FLOAT_EQ(square.x, 3.5f);
    EXPECT_FLOAT_EQ(square.y, 207);
    EXPECT_FLOAT_EQ(square.w, 93);

    struct Case
    {
        float x, y;
        int dragX, dragY;
        std::vector<std::pair<int, float>> set; // expected SetGlobalParameter calls
        int selectedIndex;                       // after the drag frame
    };
    // Each drag starts from 0.5. A 6-pixel drag right gives 0.6, and larger drags clamp to the 0
    // to 1 range.
    const Case cases[] = {
        { 50, 250, 30, -15, { { 1, 1.0f } }, 1 }, // right and up: clamped at 1
        { 50, 250, -45, 0, { { 1, 0.0f } }, 1 },  // left: clamped at 0
        { 50, 250, 6, 0, { { 1, 0.6f } }, 1 },
        { 50, 100, 30, -15, {}, 7 }, // began outside the knob: nothing moves
    };
    for (const Case& c : cases)
    {
        controller.outputValues[1] = 0.5f;
        controller.globalsSet.clear();
        // The selected index 7 is a marker that shows whether a press re-selected the parameter.
        controller.selectedSlot = 3;
        controller.selectedIndex = 7;
        controller.ownRate[1] = 2.0f;
        controller.ownAmount[1] = 0.25f;
        Rack rack(&shell, &controller);
        MouseState press = At(c.x, c.y, true);
        rack.ChainRackUnit(unit, press, 12, 1);
        // The press lands on the knob only below its band top at 207. Only then is the press
        // consumed, leaving pressed at 0.
        const bool onKnob = c.y > 207;
        EXPECT_EQ(press.pressed, onKnob ? 0 : 1);
        if (onKnob)
        {
            EXPECT_EQ(controller.selectedIndex, -1); // the press only takes the knob
        }
        // A press alone never sets the parameter. Only the following drag frame does.
        EXPECT_TRUE(controller.globalsSet.empty());

        MouseState drag = At(c.x, c.y, true);
        drag.pressed = 0;
        drag.dragging = 1;
        drag.dragX = c.dragX;
        drag.dragY = c.dragY;
        rack.ChainRackUnit(unit, drag, 12, 1);
        ASSERT_EQ(controller.globalsSet.size(), c.set.size());
        for (size_t i = 0; i < c.set.size(); ++i)
        {
            EXPECT_EQ(controller.globalsSet[i].first, c.set[i].first);
            EXPECT_NEAR(controller.globalsSet[i].second, c.set[i].second, 1e-6);
            EXPECT_NEAR(rack.sprites.back().value, c.set[i].second, 1e-6); // the meter shows the value
            // The preview takes unit 1's own rate and amount, 2.0 and 0.25, from OwnModulation.
            EXPECT_EQ(controller.previewRate, 2.0f);
            EXPECT_EQ(controller.previewShape, 0.25f);
        }
        EXPECT_EQ(controller.selectedIndex, c.selectedIndex);
    }
}

TEST_F(RackFixture, KnobPaintedOnFirstFrameAndOnlyOnChange)
{
    controller.outputValues[2] = 0.5f;
    controller.outputPeaks[2] = 0.8f;
    Rack rack(&shell, &controller);
    const Sprite unit = MakeAreaSprite(0, 0, 100, 300);
    MouseState idle = At(-5, -5);
    rack.ChainRackUnit(unit, idle, 16, 2);
    Texture* knob = rack.KnobTexture(2);
    ASSERT_NE(knob, nullptr);
    // The first frame always paints the knob. With an idle mouse the meter shows the peak, 0.8,
    // not the value 0.5.
    EXPECT_FALSE(knob->relief.IsEmpty());
    EXPECT_EQ(rack.sprites.back().texture, knob);
    EXPECT_FLOAT_EQ(rack.sprites.back().value, 0.8f); // idle: the meter follows the peak

    knob->ClearLists();
    rack.ChainRackUnit(unit, idle, 16, 2);
    // The value is unchanged, so the cleared lists stay empty. Changing the output to 0.25 makes
    // the next call repaint.
    EXPECT_TRUE(knob->relief.IsEmpty());
    controller.outputValues[2] = 0.25f;
    rack.ChainRackUnit(unit, idle, 16, 2);
    EXPECT_FALSE(knob->relief.IsEmpty());
}

TEST_F(RackFixture, TraceIsPlottedFromTheOutput)
{
    float trace[64];
    for (int i = 0; i < 64; ++i)
        trace[i] = i == 3 ? 0.25f : 0.0f;
    controller.traces[3] = trace;
    Rack rack(&shell, &controller);
    MouseState idle = At(-5, -5);
    rack.ChainRackUnit(MakeAreaSprite(0, 0, 100, 300), idle, 20, 3);
    const auto plots = SpritesOfKind(rack, 3);
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0]->count, 64);
    EXPECT_FLOAT_EQ(plots[0]->data[3], 0.25f);
    // The plotted point for a 0 sample reads 0.5, while the 0.25 sample at index 3 is kept as
    // 0.25.
    EXPECT_FLOAT_EQ(plots[0]->data[0], 0.5f);
    // The plot starts 5 % of the 93-pixel square below the knob band top: 207 + 4.65.
    EXPECT_FLOAT_EQ(plots[0]->y, 207 + 0.05f * 93);
    EXPECT_GT(plots[0]->lineSize, 0.0f); // a glow line of size 0 draws nothing
}

TEST_F(RackFixture, LiveTrackLoadIsPostedOncePerProcess)
{
    {
        Rack rack(&shell, &controller);
        // At position 0 the LiveTrack row is below the screen, so no load is posted.
        shell.rackScroll.position = 0; // the lower row is off-screen
        Run(rack);
        EXPECT_TRUE(controller.loadsPosted.empty());
        shell.rackScroll.position = -3;
        Run(rack);
        Run(rack);
    }
    // A second rack in the same process posts nothing more. Across both racks and three visible
    // frames exactly one load of kind 2 into slot 29 was posted.
    Rack again(&shell, &controller);
    Run(again);
    EXPECT_EQ(controller.loadsPosted, (std::vector<std::string> { "29:2:LiveTrack" }));
    EXPECT_EQ(again.LiveEditor(), nullptr);

    // The live editor and keyboard appear only once slot 29 holds a processor.
    controller.slots[29] = new FakeProcessor;
    Run(again);
    EXPECT_NE(again.LiveEditor(), nullptr);
    EXPECT_NE(again.Keyboard(), nullptr);
}

TEST_F(RackFixture, ChoosingFromASelectorLoadsAndTheRackShowsItNextFrame)
{
    Rack rack(&shell, &controller);
    Run(rack);
    // Slot 13 is the second button of the first chain unit.
    const Sprite main = rack.RowRect(3);
    // The first chain unit's column starts halfway across the main row. x lands 5 pixels inside
    // its buttons' left margin, and y goes past the top band and one button row into the second
    // row.
    const float x = main.x + main.w * (4 + 0.001f) / 8 + 0.06f * main.w * 0.998f / 8 + 5;
    const float y = main.y + main.h * 0.001f + (0.04f + 0.15666667f + 0.05f) * main.h * 0.998f;
    controller.catalogue[ViewController::kEffectList] = { { "Built-in", "Delay", 0, "Delay" } };
    Run(rack, At(x, y, false, true));
    ASSERT_EQ(shell.owner.added.size(), 1u);
    auto* selector = dynamic_cast<PluginSelectorView*>(shell.owner.added[0]);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->Slot(), 13);

    // Choosing item 0 posts a load of kind 1 into the selector's slot. The button only changes
    // once the slot holds a processor on a later frame.
    selector->ItemClicked(0, 0);
    EXPECT_EQ(controller.loadsPosted.back(), "13:1:Delay");
    auto p = new FakeProcessor;
    p->name = "Delay";
    controller.slots[13] = p; // the controller's load finished
    Run(rack);
    EXPECT_TRUE(Shows(rack.Buttons().ButtonTexture(13), "Delay"));
}
