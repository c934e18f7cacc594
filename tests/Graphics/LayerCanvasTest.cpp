/*
 * Exercises the canvas that hands out numbered texture slots and maps ids onto them, the key and
 * id helpers, and the builders that create, map and paint a texture in one call. A slot is created
 * first and becomes findable only after MapId. The builders do both steps and paint the brightness
 * list, so their expected records are spelled out with the byte encoder from RecordBytes.h or
 * rebuilt with the shared painters. The tests also pin what a full canvas does and when a button
 * texture repaints.
 */
#include "Graphics/LayerCanvas.h"

#include "Graphics/CompositePainters.h"
#include "tests/Graphics/RecordBytes.h"

#include <gtest/gtest.h>

using testrecords::Bytes;
using testrecords::Contents;
using testrecords::ListIs;

TEST(LayerCanvas, FreshCanvasFindsNothingAndHandsOutSlotOneFirst)
{
    LayerCanvas canvas;
    // A fresh canvas maps no id, not even 0 or a negative one, yet Count is already 1, so slot 0
    // is held back and the first CreateTexture returns 1.
    for (const std::int32_t id : {0, 1, -1, 1001, 123456789})
        EXPECT_EQ(canvas.FindTexture(id), nullptr) << id;
    EXPECT_EQ(canvas.Count(), 1);

    const int slot = canvas.CreateTexture(4242);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(canvas.FindTexture(4242), nullptr); // not mapped yet
    canvas.MapId(4242, slot);
    Texture* t = canvas.FindTexture(4242, "ignored");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, canvas.TextureAt(1));
    // A created texture starts with id and key both equal to the number passed in, no name, zero
    // width, divisors of 1, an empty brightness list, a relief stretch value of 3 and an unchanged
    // meter list.
    EXPECT_EQ(t->id, 4242);
    EXPECT_EQ(t->key, 4242);
    EXPECT_EQ(t->name, nullptr);
    EXPECT_EQ(t->width, 0);
    EXPECT_EQ(t->bakeDivX, 1);
    EXPECT_EQ(t->bakeDivY, 1);
    EXPECT_EQ(t->brightness.Used(), 0);
    EXPECT_EQ(t->relief.stretch, 3u);
    EXPECT_FALSE(t->meter.changed);
}

TEST(LayerCanvas, OnlyHandedOutSlotsAreFound)
{
    LayerCanvas canvas;
    const int slot = canvas.CreateTexture(7);
    canvas.MapId(7, slot);
    canvas.MapId(8, 0);   // "not created"
    canvas.MapId(9, 5);   // a slot not handed out yet
    canvas.MapId(10, -1); // a full canvas's answer is never stored
    EXPECT_NE(canvas.FindTexture(7), nullptr);
    EXPECT_EQ(canvas.FindTexture(8), nullptr);
    EXPECT_EQ(canvas.FindTexture(9), nullptr);
    EXPECT_EQ(canvas.FindTexture(10), nullptr);
    EXPECT_EQ(canvas.TextureAt(0), nullptr);
    EXPECT_EQ(canvas.TextureAt(-1), nullptr);
}

TEST(LayerCanvas, NamedTexturesUseTheKeyOfTheirName)
{
    // Keys are built as key * 101 + next character starting from 0: "" gives 0, "a" gives 97, "ab"
    // gives 97 * 101 + 98 = 9895.
    EXPECT_EQ(TextureKeyFromName("KeyboardShade"), 0xA43C37D6u);
    EXPECT_EQ(TextureKeyFromName(""), 0u);
    EXPECT_EQ(TextureKeyFromName("a"), 97u);
    EXPECT_EQ(TextureKeyFromName("ab"), 97u * 101u + 98u);

    LayerCanvas canvas;
    const std::int64_t key = TextureKeyFromName("KeyboardShade");
    Texture* t = canvas.CreateMappedNamedTexture(key, "KeyboardShade");
    ASSERT_NE(t, nullptr);
    // A named texture keeps id 0 and carries the key instead; it is found by that key narrowed to
    // 32 bits.
    EXPECT_EQ(t->id, 0);
    EXPECT_EQ(t->key, key);
    EXPECT_STREQ(t->name, "KeyboardShade");
    EXPECT_EQ(canvas.FindTexture(static_cast<std::int32_t>(key)), t);

    // Call-site ids are first * 256781 + second, so (3, 120) gives 770463; a large first value
    // wraps in unsigned arithmetic before the cast back to int32.
    EXPECT_EQ(CallSiteTextureId(3, 120), 3 * 256781 + 120);
    EXPECT_EQ(CallSiteTextureId(20000, 5), static_cast<std::int32_t>(20000u * 256781u + 5u)); // wraps
}

TEST(LayerCanvas, FullCanvasHandsOutNothingAndBuildersCope)
{
    LayerCanvas canvas;
    // Slot 0 plus 998 created slots fill the canvas at a count of 999, with each slot number equal
    // to its id.
    for (int i = 1; i <= 998; ++i)
    {
        ASSERT_EQ(canvas.CreateTexture(i), i);
        canvas.MapId(i, i);
    }
    EXPECT_EQ(canvas.Count(), 999);
    EXPECT_TRUE(canvas.IsFull());

    // Once the canvas is full, every creation path fails without raising the count: -1 for a slot
    // number, nullptr for the mapped form.
    EXPECT_EQ(canvas.CreateTexture(5000), -1);
    EXPECT_EQ(canvas.CreateNamedTexture(77, "late"), -1);
    EXPECT_EQ(canvas.CreateMappedTexture(5000), nullptr);
    EXPECT_EQ(canvas.Count(), 999);

    // The builders paint nothing and map nothing; the last texture is untouched.
    Texture* last = canvas.FindTexture(998);
    ASSERT_NE(last, nullptr);
    // Known records are written into the last slot, so the check at the end shows that no failing
    // builder painted into an existing texture.
    last->brightness.Text("mine", 1, 0, 0, 0, 1, 1);
    const auto before = Contents(last->brightness);

    EXPECT_EQ(canvas.AddButton("OK"), nullptr);
    EXPECT_EQ(canvas.AddPanel("Panel", 0xFF707070u), nullptr);
    EXPECT_EQ(canvas.AddNamedPanel(100011, "p", "Panel", 0xFF707070u), nullptr);
    EXPECT_EQ(canvas.AddTile("T", 0xFF000000u, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(canvas.AddNamedTile(100012, "t", "T", 0, 0), nullptr);
    EXPECT_EQ(canvas.AddNamedLabel(100013, "l", "L", 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(canvas.AddNamedText(100014, "x", "X", 0xFFFFFFFFu, 2), nullptr);

    EXPECT_EQ(canvas.Count(), 999);
    // 1999 is the automatic id a button would get at count 999, and 999 was never created; none of
    // these ids may be mapped after the failures.
    for (const std::int32_t id : {999 + 1000, 100011, 100012, 100013, 100014, 5000, 999, -1})
        EXPECT_EQ(canvas.FindTexture(id), nullptr) << id;
    EXPECT_TRUE(testrecords::SameBytes(Contents(last->brightness), before));
    EXPECT_EQ(canvas.FindTexture(1), canvas.TextureAt(1));
}

TEST(LayerCanvas, ButtonBuilderPaintsItsLookUnderAnAutomaticId)
{
    LayerCanvas canvas;
    Texture* t = canvas.AddButton("Save");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, 1001); // count 1 + 1000
    EXPECT_EQ(canvas.FindTexture(1001), t);

    // Expected: a dark outer rounded rectangle, two three-stop gradients for the upper and lower
    // halves, then the label over the full square with layout 1 and font 1.
    Bytes expected;
    expected.Colour(0xFF1A1A1Au)
        .RoundedRect(0, 0, 1, 1, 0.1, 0)
        .Gradient3(0.5, 0, 0.5, 0.5, 0, 0xFFAAAAAAu, 15, 0xFF707070u, 100, 0xFF5D5D5Du)
        .RoundedRect(0.01, 0.02, 0.98, 0.52, 0.1, 0)
        .Gradient3(0.5, 0.5, 0.5, 1, 0, 0xFF5D5D5Du, 80, 0xFF565656u, 100, 0xFF383838u)
        .RoundedRect(0.01, 0.5, 0.98, 0.46, 0.1, 0)
        .Colour(0xFF333333u)
        .Text(0, 0, 1, 1, 1, 1, "Save");
    EXPECT_TRUE(ListIs(t->brightness, expected));
    // A built button paints only its brightness list; relief and meter stay empty.
    EXPECT_EQ(t->relief.Used(), 0);
    EXPECT_EQ(t->meter.Used(), 0);

    EXPECT_EQ(canvas.AddButton("Next")->id, 1002);
}

TEST(LayerCanvas, PanelAndTextBuildersPaintTheBrightnessList)
{
    LayerCanvas canvas;
    Texture* panel = canvas.AddNamedPanel(TextureKeyFromName("Amp"), "Amp", "AMP", 0xFF336699u);
    ASSERT_NE(panel, nullptr);
    DrawList reference;
    // The panel builder's output must equal the shared PaintTitledPanel painter applied to a fresh
    // list with the same colour and title.
    PaintTitledPanel(reference, 0xFF336699u, "AMP");
    EXPECT_TRUE(testrecords::SameBytes(Contents(panel->brightness), Contents(reference)));

    Texture* label = canvas.AddNamedLabel(21, "label", "Gain", 0xFF808080u);
    ASSERT_NE(label, nullptr);
    // Labels use font 0; AddNamedText passes its last argument through as the font byte, here 255.
    EXPECT_TRUE(ListIs(label->brightness, Bytes().Colour(0xFF808080u).Text(0, 0, 1, 1, 1, 0, "Gain")));

    Texture* text = canvas.AddNamedText(22, "text", "Hello", 0xFF101010u, 255);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(ListIs(text->brightness, Bytes().Colour(0xFF101010u).Text(0, 0, 1, 1, 1, 255, "Hello")));
    EXPECT_EQ(canvas.FindTexture(22), text);
}

TEST(LayerCanvas, TileIsBevelledWhenItsColourHasAnyAlpha)
{
    LayerCanvas canvas;
    // An alpha of just 1 is enough to get the bevelled relief record and the label inset by 0.05.
    Texture* bevelled = canvas.AddTile("7", 0x01000000u, 0xFFEEEEEEu);
    ASSERT_NE(bevelled, nullptr);
    EXPECT_TRUE(ListIs(bevelled->brightness, Bytes()
                                                 .Relief(0, 0, 1, 1, 0.2, 0.3, 0.3, 0, 0.5)
                                                 .Colour(0xFFEEEEEEu)
                                                 .Text(0.05, 0.05, 0.9, 0.9, 1, 0, "7")));

    // With zero alpha the tile is a flat 0xFF202020 rounded rectangle with no text record, which
    // also covers the null label here.
    Texture* flat = canvas.AddTile(nullptr, 0x00FFFFFFu, 0xFFEEEEEEu);
    ASSERT_NE(flat, nullptr);
    EXPECT_TRUE(ListIs(flat->brightness, Bytes().Colour(0xFF202020u).RoundedRect(0.02, 0.02, 1, 1, 0.1, 0)));

    Texture* named = canvas.AddNamedTile(31, "tile", "X", 0, 0xFF000000u);
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->brightness.ContainsText("X"));
    EXPECT_EQ(canvas.FindTexture(31), named);
}

TEST(LayerCanvas, ButtonTextureRepaintsOnlyForANewLabel)
{
    LayerCanvas canvas;
    Texture* t = canvas.CreateMappedTexture(1);
    ASSERT_NE(t, nullptr);

    // Active at 0.5: background grey round(0.5 * 255) = 128, a dark label, a brightness stretch of
    // 0, a bevel in relief and a white rounded rectangle in the meter list.
    PaintButtonTexture(*t, "Load", true, 0.5f);
    EXPECT_TRUE(ListIs(t->brightness, Bytes()
                                          .Grey(128)
                                          .Rect(0, 0, 1, 1, 0)
                                          .Colour(0xFF202020u)
                                          .Text(0.05, 0, 0.9, 1.05, 1, 0, "Load")));
    EXPECT_EQ(t->brightness.stretch, 0u);
    EXPECT_TRUE(ListIs(t->relief, Bytes().Relief(0, 0, 1, 1, 0.2, 0.3, 0.3, 0, 0.5)));
    EXPECT_TRUE(ListIs(t->meter, Bytes().Colour(0xFFFFFFFFu).RoundedRect(0.02, 0.1, 0.96, 0.8, 0.2, 0)));

    // Same label, other state: nothing is repainted (the renderer has baked
    // and cleared the marks in between).
    const auto brightness = Contents(t->brightness);
    // Clearing the changed marks stands in for the renderer, so the next call shows whether it
    // marked anything.
    t->brightness.changed = t->relief.changed = t->meter.changed = false;
    PaintButtonTexture(*t, "Load", false, 0.9f);
    EXPECT_TRUE(testrecords::SameBytes(Contents(t->brightness), brightness));
    EXPECT_FALSE(t->AnyListChanged());

    // A new label repaints all three lists: inactive, with an embossed label.
    PaintButtonTexture(*t, "Loading...", false, 0.4f);
    // Inactive at 0.4 the background is 0.4 * 255 = 102; the relief list repeats the label in
    // 0xFF333333 for the emboss and the meter list is left empty.
    EXPECT_TRUE(ListIs(t->brightness, Bytes()
                                          .Grey(102)
                                          .Rect(0, 0, 1, 1, 0)
                                          .Grey(77) // round((0.4 - 0.1) * 255) = 76.5 -> 77
                                          .Text(0.05, 0, 0.9, 1.05, 1, 0, "Loading...")));
    EXPECT_TRUE(ListIs(t->relief, Bytes()
                                      .Relief(0, 0, 1, 1, 0.2, 0.3, 0.3, 0, 0.5)
                                      .Colour(0xFF333333u)
                                      .Text(0.05, 0, 0.9, 1.05, 1, 0, "Loading...")));
    EXPECT_EQ(t->meter.Used(), 0);
    EXPECT_TRUE(t->AnyListChanged());
}
