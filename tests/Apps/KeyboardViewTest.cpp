#include "Apps/Visualizations/KeyboardVisualization.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace viewtests;

namespace
{
struct KeyboardFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    std::unique_ptr<KeyboardView> keyboard = std::make_unique<KeyboardView>(&shell, &controller);
    Sprite area = MakeAreaSprite(0, 0, 1000, 100);

    void Run(MouseState m) { Frame(*keyboard, area, m); }
    // Centre x of white key i and of the black key after it, for the area.
    float WhiteX(int i) const
    {
        const auto g = KeyboardView::Layout(area.x, area.y, area.w, area.h);
        return g.x + (float(i) + 0.45f) * g.Step();
    }
    float BlackX(int i) const
    {
        const auto g = KeyboardView::Layout(area.x, area.y, area.w, area.h);
        return g.x + (float(i) + 0.95f) * g.Step();
    }
};
} // namespace

TEST(KeyboardGeometry, OctavesAndRectangleFollowTheArea)
{
    struct Case
    {
        float w, h;
        int octaves;
        float kx, ky, kw, kh;
    };
    const Case cases[] = {
        { 1000, 100, 7, 0, 6.7099f, 1000, 86.5801f },
        { 527.625f, 87.9375f, 4, 0, 3.9972f, 527.625f, 79.9432f },
        { 703.5f, 87.9375f, 5, 0, 1.3324f, 703.5f, 85.2727f },
    };
    for (const Case& c : cases)
    {
        const auto g = KeyboardView::Layout(0, 0, c.w, c.h);
        EXPECT_EQ(g.octaves, c.octaves) << c.w;
        EXPECT_NEAR(g.x, c.kx, 1e-3) << c.w;
        EXPECT_NEAR(g.y, c.ky, 1e-3) << c.w;
        EXPECT_NEAR(g.w, c.kw, 1e-3) << c.w;
        EXPECT_NEAR(g.h, c.kh, 1e-3) << c.w;
    }
    // 7 octaves: 49 white keys from 36 up to 119, 35 black keys.
    EXPECT_EQ(KeyboardView::WhiteKeyNote(0), 36);
    EXPECT_EQ(KeyboardView::WhiteKeyNote(48), 119);
    EXPECT_EQ(KeyboardView::WhiteKeyNote(27), 83); // 4 octaves end on B 83
    EXPECT_EQ(KeyboardView::Layout(0, 0, 70, 100).octaves, 0);
}

TEST_F(KeyboardFixture, DrawsTheLightThenWhiteKeysUnderBlackKeys)
{
    controller.played[64] = NoteDisplayEntry { 5, 0, 64.2f, 3, 0, 0, 0 };
    Run(At(-10, -10));
    ASSERT_EQ(keyboard->sprites.size(), 1u + 49u + 35u);
    EXPECT_EQ(keyboard->sprites[0].kind, 6);
    // The light sits over the focus note (64) when the pointer is elsewhere.
    const auto g = KeyboardView::Layout(0, 0, 1000, 100);
    EXPECT_NEAR(keyboard->sprites[0].x, (g.x + 28 * g.w / 84) / 1000, 1e-6);
    EXPECT_EQ(keyboard->FocusNote(), 64);
    // White key 16 is E 64: lit; the others are not.
    EXPECT_FLOAT_EQ(keyboard->sprites[1 + 16].value, 0.9f);
    EXPECT_FLOAT_EQ(keyboard->sprites[1 + 15].value, 0.5f);
    EXPECT_NE(keyboard->sprites[1 + 16].texture, keyboard->sprites[1 + 15].texture);
    EXPECT_EQ(keyboard->sprites[50].w, keyboard->sprites[51].w); // black keys after the white ones
    EXPECT_LT(keyboard->sprites[50].h, keyboard->sprites[1].h);
    for (const Sprite& s : keyboard->sprites)
        EXPECT_EQ(s.colour, 0xFF6680FFu);
}

TEST_F(KeyboardFixture, VelocityFollowsThePointerAndStaysAudible)
{
    const auto g = KeyboardView::Layout(0, 0, 1000, 100);
    EXPECT_EQ(KeyboardView::RawVelocity(0, g.h), 0);
    EXPECT_EQ(KeyboardView::RawVelocity(g.h, g.h), 128);
    EXPECT_EQ(KeyboardView::RawVelocity(g.h / 2, g.h), 64);

    // The top edge plays the softest note-on (not a note-off), the bottom
    // edge the loudest.
    const float top = std::ceil(g.y); // pointer positions are whole pixels
    ASSERT_EQ(KeyboardView::RawVelocity(top - g.y, g.h), 0);
    Run(At(WhiteX(0), top, true));
    ASSERT_EQ(controller.notes.size(), 1u);
    EXPECT_EQ(controller.notes[0], std::make_pair(36, 1));
    Run(At(WhiteX(0), top, false));
    Run(At(WhiteX(1), std::floor(g.y + g.h - 0.01f), true)); // the last row inside: raw 128
    EXPECT_EQ(controller.notes.back(), std::make_pair(38, 127));
}

TEST_F(KeyboardFixture, BlackKeyHitAreaWinsOverTheWhiteKeyBelow)
{
    const auto g = KeyboardView::Layout(0, 0, 1000, 100);
    const float u = g.Step();
    // Inside the black key's hit area but left of its drawn shape (0.5 to 0.6).
    Run(At(g.x + 0.55f * u, g.y + 0.3f * g.h, true));
    EXPECT_EQ(controller.notes.back().first, 37);
    Run(At(0, 0, false));
    // The lower part of E between D# and F: the white key.
    Run(At(g.x + 2.4f * u, g.y + 0.8f * g.h, true));
    EXPECT_EQ(controller.notes.back().first, 40);
}

TEST_F(KeyboardFixture, EveryNoteOnEndsWithItsNoteOff)
{
    const auto g = KeyboardView::Layout(0, 0, 1000, 100);
    const float y = g.y + 0.8f * g.h;
    // Drag from C to D: off C, then on D.
    Run(At(WhiteX(0), y, true));
    MouseState drag = At(WhiteX(0), y, true);
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragX = int(WhiteX(1) - WhiteX(0));
    Run(drag);
    ASSERT_EQ(controller.notes.size(), 3u);
    EXPECT_EQ(controller.notes[1], std::make_pair(36, 0));
    EXPECT_EQ(controller.notes[2].first, 38);
    EXPECT_GT(controller.notes[2].second, 0);
    // Releasing the button over D ends D at once.
    Run(At(WhiteX(1), y, false));
    ASSERT_EQ(controller.notes.size(), 4u);
    EXPECT_EQ(controller.notes[3], std::make_pair(38, 0));
    EXPECT_EQ(keyboard->HeldNote(), 0);

    // Leaving the keyboard with the button held ends the note too.
    Run(At(WhiteX(2), y, true));
    MouseState away = At(WhiteX(2), y, true);
    away.dragY = 200;
    Run(away);
    EXPECT_EQ(controller.notes.back(), std::make_pair(40, 0));

    // Destroying the view while a key is held sends exactly one note-off.
    Run(At(WhiteX(3), y, true));
    const size_t before = controller.notes.size();
    keyboard.reset();
    ASSERT_EQ(controller.notes.size(), before + 1);
    EXPECT_EQ(controller.notes.back(), std::make_pair(41, 0));
}

TEST_F(KeyboardFixture, ConsumedPressPlaysNothingAndKeysAbove127AreSilent)
{
    const auto g = KeyboardView::Layout(0, 0, 1000, 100);
    MouseState m = At(WhiteX(0), g.y + 50, true);
    m.consumed = 1;
    Run(m);
    EXPECT_TRUE(controller.notes.empty());

    // Nine octaves (a very wide area): the top keys reach past 127 and play
    // nothing, and every note sent lies in 0..127.
    area = MakeAreaSprite(0, 0, 1350, 100);
    const auto wide = KeyboardView::Layout(0, 0, 1350, 100);
    ASSERT_EQ(wide.octaves, 9);
    const int last = wide.WhiteKeys() - 1;
    ASSERT_GT(KeyboardView::WhiteKeyNote(last), 127);
    Run(At(WhiteX(last), wide.y + 0.8f * wide.h, true));
    Run(At(WhiteX(last), wide.y + 0.8f * wide.h, false));
    EXPECT_TRUE(controller.notes.empty());
    for (int i = 0; i <= last; ++i)
    {
        Run(At(WhiteX(i), wide.y + 0.8f * wide.h, true));
        Run(At(WhiteX(i), wide.y + 0.8f * wide.h, false));
    }
    for (const auto& [note, velocity] : controller.notes)
        EXPECT_TRUE(note >= 0 && note <= 127) << note;
}

TEST_F(KeyboardFixture, APressOnTheAreaIsNotSeenByLaterViews)
{
    MouseState m = At(500, 50, true);
    std::vector<Texture*> toBake;
    keyboard->CollectTextures(area, m, toBake);
    EXPECT_EQ(m.pressed, 0);
}
