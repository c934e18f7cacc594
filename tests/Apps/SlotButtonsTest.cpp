#include "Apps/Rack/SlotButtons.h"
#include "Apps/Selectors/PluginSelectorView.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct RackHost : View
{
    using View::View;
    void Update(const Sprite&, MouseState&, std::vector<Texture*>&) override {}
};

struct SlotButtonsFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    RackHost rack { &shell.owner };
    SlotButtons buttons { rack, &shell, &controller };
    SpriteColourState colour;
    ScopedSpriteColour bound { colour };
    Sprite place = MakeAreaSprite(100, 50, 200, 40);

    juce::ReferenceCountedObjectPtr<FakeProcessor> Load(int slot, const char* name)
    {
        juce::ReferenceCountedObjectPtr<FakeProcessor> p = new FakeProcessor;
        p->name = name;
        controller.slots[slot] = p.get();
        return p;
    }
    void Draw(int slot, MouseState m = At(-1, -1), const char* caption = "FX")
    {
        Sprite out;
        buttons.Draw(out, place, caption, slot, m);
    }
    void Click(int slot, float x = 150, float y = 60) { Draw(slot, At(x, y, false, true)); }
    // Whether the slot's button shows what PaintButtonTexture paints for
    // these arguments.
    bool Shows(int slot, const char* label, bool active, float level) const
    {
        Texture expected;
        PaintButtonTexture(expected, label, active, level);
        const Texture* t = buttons.ButtonTexture(slot);
        const auto same = [](const DrawList& a, const DrawList& b) {
            return a.Used() == b.Used() && std::equal(a.Data(), a.Data() + a.Used(), b.Data());
        };
        return t != nullptr && same(t->brightness, expected.brightness) && same(t->relief, expected.relief)
               && same(t->meter, expected.meter);
    }
};
} // namespace

TEST_F(SlotButtonsFixture, LabelLookAndTintFollowTheSlot)
{
    constexpr std::uint32_t kUntouched = 0xFF123456u;

    // Empty: the caption, inactive, level 0.4; the colour is left alone.
    SetCurrentSpriteColour(kUntouched);
    Draw(13);
    EXPECT_TRUE(Shows(13, "FX", false, 0.4f));
    EXPECT_EQ(CurrentSpriteColour(), kUntouched);
    ASSERT_EQ(rack.sprites.size(), 1u);
    EXPECT_EQ(rack.sprites[0].texture, buttons.ButtonTexture(13));
    EXPECT_EQ(rack.sprites[0].x, 100);
    EXPECT_EQ(rack.sprites[0].w, 200);

    // Loading: active "Loading...", colour unchanged; the level tells whether
    // an old processor is still in the slot.
    controller.loading[14] = true;
    Draw(14);
    EXPECT_TRUE(Shows(14, "Loading...", true, 0.4f));
    controller.loading[15] = true;
    Load(15, "Old");
    Draw(15);
    EXPECT_TRUE(Shows(15, "Loading...", true, 0.33f));
    EXPECT_EQ(CurrentSpriteColour(), kUntouched);

    // Occupied: the processor's name, active, level 0.33, tinted.
    struct Case
    {
        int slot;
        bool named;
        float r, g, b;
        std::uint32_t tint; // red in the low byte
    };
    const Case cases[] = {
        { 4, false, 0, 0, 0, 0xFF6680B3u },        // MIDI machines
        { 25, false, 0, 0, 0, 0xFF578B2Eu },       // any other slot: sea green
        { 1, false, 0, 0, 0, 0xFF595959u },        // tracking
        { 8, false, 0, 0, 0, 0xFF635DC9u },        // 7 to 9
        { 21, false, 0, 0, 0, 0xFFD36D26u },       // third chain
        { 17, false, 0, 0, 0, 0xFFCA6380u },       // second chain
        { 12, false, 0, 0, 0, 0xFF804880u },       // first chain
        { 13, true, 0.5f, 1.2f, 0.0f, 0xFF00FF80u }, // own colour: 127.5 rounds up, 306 capped
    };
    for (const Case& c : cases)
    {
        auto p = Load(c.slot, "Synth");
        p->colour = c.named;
        p->r = c.r;
        p->g = c.g;
        p->b = c.b;
        SetCurrentSpriteColour(kUntouched);
        Draw(c.slot);
        EXPECT_EQ(CurrentSpriteColour(), c.tint) << c.slot;
        EXPECT_TRUE(Shows(c.slot, "Synth", true, 0.33f)) << c.slot;
        EXPECT_EQ(rack.sprites.back().colour, c.tint) << c.slot;
    }

    // One texture per slot, reused.
    const Texture* first = buttons.ButtonTexture(25);
    const int count = rack.canvas.Count();
    Draw(25);
    EXPECT_EQ(buttons.ButtonTexture(25), first);
    EXPECT_EQ(rack.canvas.Count(), count);
}

TEST_F(SlotButtonsFixture, ClicksScrollFirstThenOpenTheSelector)
{
    Load(13, "Delay");
    struct Step
    {
        int slot;
        float x, y;
        bool consumed;
        int scrollTo;     // expected scroll-to slot after the click
        size_t selectors; // expected views added so far
        int closes;       // expected close commands so far
    };
    const Step steps[] = {
        { 13, 300, 60, false, 0, 0, 0 },  // right edge: outside
        { 13, 150, 90, false, 0, 0, 0 },  // bottom edge: outside
        { 13, 150, 60, true, 0, 0, 0 },   // consumed: nothing
        { 13, 100, 50, false, 13, 0, 1 }, // occupied, first click: scroll only
        { 13, 299, 89, false, 0, 1, 2 },  // same slot again: selector
        { 3, 150, 60, false, 0, 2, 3 },   // empty slot: selector at once
        { 13, 150, 60, false, 13, 2, 4 }, // another slot came between: scroll again
        { 13, 150, 60, false, 0, 3, 5 },
        { 3, 150, 60, false, 0, 4, 6 }, // empty: every click opens one
        { 3, 150, 60, false, 0, 5, 7 },
    };
    for (const Step& s : steps)
    {
        shell.scrollToSlot = 0;
        MouseState m = At(s.x, s.y, false, true);
        m.consumed = s.consumed ? 1 : 0;
        Draw(s.slot, m);
        EXPECT_EQ(shell.scrollToSlot, s.scrollTo) << s.slot << " at " << s.x << "," << s.y;
        EXPECT_EQ(shell.owner.added.size(), s.selectors) << s.slot << " at " << s.x << "," << s.y;
        EXPECT_EQ(controller.closeWindowsPosted, s.closes);
    }
    ASSERT_EQ(shell.owner.added.size(), 5u);
    auto* selector = dynamic_cast<PluginSelectorView*>(shell.owner.added[0]);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->Slot(), 13);
    EXPECT_EQ(dynamic_cast<MidiMachinePluginSelectorView*>(shell.owner.added[1])->Slot(), 3);
}

TEST_F(SlotButtonsFixture, OccupiedFirstClickRequestsScrollOnly)
{
    Load(20, "Piano");
    Click(20);
    EXPECT_EQ(shell.scrollToSlot, 20);
    EXPECT_TRUE(shell.owner.added.empty());
    EXPECT_EQ(buttons.LastClicked(), 20);
}

TEST_F(SlotButtonsFixture, FullCanvasDrawsNothing)
{
    while (!rack.canvas.IsFull())
        rack.canvas.CreateTexture(rack.canvas.Count() + 5000);
    Click(3);
    EXPECT_EQ(buttons.ButtonTexture(3), nullptr);
    EXPECT_TRUE(rack.sprites.empty());
    EXPECT_TRUE(shell.owner.added.empty());
    EXPECT_EQ(controller.closeWindowsPosted, 0);
}
