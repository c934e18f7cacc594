// The module-side host services: ids, sprite placement and colours, layers
// and texture growth, the drawing operations, control records, forwarding
// to the mother and the script callbacks.

#include "modules/host/ModuleHostProcessor.h"
#include "modules/host/SecretModuleAPI.h"

#include "Graphics/CompositePainters.h"
#include "Graphics/Sprite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Stands in for the mother by recording the last arguments of each forwarded call, so a test can
// check exactly what the host passed on.
class RecordingMother : public ModuleAPI
{
public:
    void SelectParameter(int slot, int index) override
    {
        selectedSlot = slot;
        selectedIndex = index;
    }
    void SetNoteRange(int low, int high) override
    {
        lowNote = low;
        highNote = high;
    }
    // Doubles the frequency, so a forwarded call shows up as a distinct number: 21.0 comes back as
    // 42.0.
    float FrequencyToAxis(double f) override { return static_cast<float>(f * 2.0); }

    // The -1 and 0 starting values show whether a forwarded call reached the mother at all.
    int selectedSlot = -1, selectedIndex = -1, lowNote = 0, highNote = 0;
};

Sprite Parent(float x, float y, float w, float h)
{
    return MakeAreaSprite(x, y, w, h);
}

// The colour operands of the colour records of a list, in order.
std::vector<std::uint32_t> Colours(const DrawList& list)
{
    std::vector<std::uint32_t> colours;
    // Walks the list record by record, because RecordLength gives each record's size from its
    // opcode; stepping by a fixed size would misread operands as opcodes.
    for (int p = 0; p < list.Used(); p += DrawList::RecordLength(list.Data(), p, list.Used()))
    {
        if (list.Data()[p] == DrawOp::Colour)
        {
            std::uint32_t c = 0;
            // Reads the four operand bytes lowest first: bytes 00 00 80 FF become 0xff808080.
            for (int k = 0; k < 4; ++k)
                c |= static_cast<std::uint32_t>(list.Data()[p + 1 + k]) << (8 * k);
            colours.push_back(c);
        }
    }
    return colours;
}

std::vector<std::uint8_t> Opcodes(const DrawList& list)
{
    std::vector<std::uint8_t> ops;
    // Uses the same record walk as Colours, keeping one opcode per record so the test can check
    // the order of drawing operations.
    for (int p = 0; p < list.Used(); p += DrawList::RecordLength(list.Data(), p, list.Used()))
        ops.push_back(list.Data()[p]);
    return ops;
}

bool SameBytes(const DrawList& a, const DrawList& b)
{
    // Compares the used lengths first, so memcmp never reads past the shorter list.
    return a.Used() == b.Used() && std::memcmp(a.Data(), b.Data(), static_cast<std::size_t>(a.Used())) == 0;
}
} // namespace

// A fresh API hands out ids from 7 upward. Constructing a module takes twenty ids, 7 through 26,
// for its layerIds, so the next free id is 27.
TEST(SecretModuleAPI, IdsStartAtSevenAndModulesTakeTwenty)
{
    SecretModuleAPI api(nullptr, 4);
    EXPECT_EQ(api.NextUniqueId(), 7);
    EXPECT_EQ(api.NextUniqueId(), 8);
    EXPECT_EQ(api.NextUniqueId(), 9);

    struct Module : CadenzModule
    {
        explicit Module(ModuleAPI* h) : CadenzModule(h, kEffect) {}
        void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    };
    SecretModuleAPI fresh(nullptr, 4);
    Module m(&fresh);
    EXPECT_EQ(m.layerIds[0], 7);
    EXPECT_EQ(m.layerIds[19], 26);
    EXPECT_EQ(fresh.NextUniqueId(), 27);
}

TEST(SecretModuleAPI, MakeSpritePlacesInTheParentAndFitsTheAspect)
{
    struct Case
    {
        float x, y, w, h, aspect;
        float ex, ey, ew, eh;
    };
    // The parent spans x 100 to 300 and y 50 to 130. A negative size is taken as an absolute size.
    // An aspect of 0 leaves the box as given. In the third case the full 200x80 box with aspect 1
    // shrinks to 80x80, centred at x = 100 + (200 - 80) / 2 = 160. With aspect 4 it becomes
    // 200x50, at y = 50 + (80 - 50) / 2 = 65.
    const Case cases[] = {
        { 0.5f, 0.25f, 0.5f, -30.0f, 0.0f, 200.0f, 70.0f, 100.0f, 30.0f }, // negative: absolute size
        { 0.5f, 0.25f, 0.0f, -30.0f, 0.0f, 200.0f, 70.0f, 0.0f, 30.0f },
        { 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 160.0f, 50.0f, 80.0f, 80.0f },     // too wide: centred across
        { 0.0f, 0.0f, 1.0f, 1.0f, 4.0f, 100.0f, 65.0f, 200.0f, 50.0f },    // too tall: centred down
        { 0.0f, 0.0f, 1.0f, 1.0f, 2.5f, 100.0f, 50.0f, 200.0f, 80.0f },    // exact fit
    };
    SecretModuleAPI api(nullptr, 1);
    const Sprite parent = Parent(100.0f, 50.0f, 200.0f, 80.0f);
    for (const Case& c : cases)
    {
        // The first case gives x = 100 + 0.5 * 200 = 200, y = 50 + 0.25 * 80 = 70 and w = 0.5 *
        // 200 = 100. The h of -30 is used directly as 30.
        const Sprite s = api.MakeSprite(parent, c.x, c.y, c.w, c.h, c.aspect);
        EXPECT_EQ(s.kind, 0);
        EXPECT_EQ(s.texture, nullptr);
        EXPECT_EQ(s.value, 0.5f);
        EXPECT_FLOAT_EQ(s.x, c.ex);
        EXPECT_FLOAT_EQ(s.y, c.ey);
        EXPECT_FLOAT_EQ(s.w, c.ew);
        EXPECT_FLOAT_EQ(s.h, c.eh);
    }
    EXPECT_TRUE(api.GetSprites().empty()); // made, not added
}

TEST(SecretModuleAPI, SpritesCarryTheColourCurrentWhenAdded)
{
    SpriteColourState colourState; // this thread's colour for the test
    const ScopedSpriteColour scope(colourState);
    SecretModuleAPI api(nullptr, 1);
    const Sprite parent = Parent(0, 0, 100, 100);

    api.SetColour(0xffff0000u); // opaque red as 0xAARRGGBB
    Sprite pre = api.MakeSprite(parent, 0, 0, 1, 1, 0);
    pre.colour = 0x12345678u; // whatever it held, adding stamps the current colour
    api.SetColour(0xff0000ffu); // now blue
    // The sprite gets the current colour when it is added, not when it is made. The stored value
    // swaps the red and blue bytes of 0xAARRGGBB, so blue 0xff0000ff is stored as 0xffff0000.
    api.AddSprite(pre);
    api.SetColour(0xffff0000u);
    api.AddSpriteAt(parent, 3, 0, 0, 1, 1, 0);

    ASSERT_EQ(api.GetSprites().size(), 2u);
    EXPECT_EQ(api.GetSprites()[0].colour, 0xffff0000u); // blue lands in the third byte
    const std::uint32_t red = api.GetSprites()[1].colour;
    EXPECT_EQ(red & 0xffu, 0xffu);        // red in the lowest byte
    EXPECT_EQ((red >> 16) & 0xffu, 0x00u); // nothing in the third
    EXPECT_EQ(api.GetSprites()[1].texture, api.GetTexture(3));

    // The script's colour setter sets the same colour.
    api.GetScriptBlock().setColour = &ScriptHostCallbacks::SetColour;
    api.GetScriptBlock().setColour(0xff00ff00u);
    EXPECT_EQ(CurrentSpriteColour(), 0xff00ff00u);
}

TEST(SecretModuleAPI, LayersSelectOnlyTheirHundredTexturesAndGrowToTheirSprites)
{
    SecretModuleAPI api(nullptr, 1);
    EXPECT_EQ(api.GetCurrentTexture(), nullptr);
    api.FillRect(0, 0, 1, 1, 0, 0, 0.5f); // no current texture: nothing happens
    // Only layers 0 to 99 exist. Selecting 100 or -1 is ignored and leaves layer 99 current.
    api.SelectLayer(99);
    EXPECT_EQ(api.GetCurrentTexture(), api.GetTexture(99));
    api.SelectLayer(100);
    api.SelectLayer(-1);
    EXPECT_EQ(api.GetCurrentTexture(), api.GetTexture(99));
    EXPECT_EQ(api.GetTexture(99)->id, 99);

    const Sprite parent = Parent(0, 0, 300, 200);
    // The -120 by -40 absolute sprite grows layer 9's texture to 120x40.
    api.AddSpriteAt(parent, 9, 0, 0, -120, -40, 0);
    EXPECT_EQ(api.GetTexture(9)->width, 120);
    EXPECT_EQ(api.GetTexture(9)->height, 40);
    // Growth only ever enlarges each side: the 60x60 sprite raises the height to 60 but leaves the
    // width at 120.
    api.AddValueSpriteAt(parent, 9, 0, 0, -60, -60, 0, 0.8f);
    EXPECT_EQ(api.GetTexture(9)->width, 120);
    EXPECT_EQ(api.GetTexture(9)->height, 60);
    EXPECT_EQ(api.GetSprites().back().value, 0.8f);

    Sprite wide = Parent(10, 10, 90, 30);
    // The 90x30 box with aspect 1 fits to 30x30, centred at x = 10 + (90 - 30) / 2 = 40. The
    // texture then grows to that 30 width.
    api.AddSpriteFitted(wide, 12, 1.0f, 0.3f);
    const Sprite& fitted = api.GetSprites().back();
    EXPECT_FLOAT_EQ(fitted.x, 40.0f);
    EXPECT_FLOAT_EQ(fitted.w, 30.0f);
    EXPECT_EQ(fitted.texture, api.GetTexture(12));
    EXPECT_EQ(api.GetTexture(12)->width, 30);

    const std::size_t before = api.GetSprites().size();
    api.AddSpriteAt(parent, 100, 0, 0, 1, 1, 0); // no such layer: nothing placed
    EXPECT_EQ(api.GetSprites().size(), before);
}

TEST(SecretModuleAPI, DrawingWritesGreysShapesAndWidgetsIntoTheCurrentTexture)
{
    SecretModuleAPI api(nullptr, 1);
    api.SelectLayer(5);
    Texture& t = *api.GetTexture(5);

    // The grey level becomes an opaque colour, rounded from level times 255: 1.0 gives 0xffffffff
    // and 0.5 gives 0xff808080.
    api.FillRect(0, 0, 1, 1, 0.0f, 0.1f, 1.0f);
    // A nonzero fifth argument turns the plain Rect record into a RoundedRect, as the opcode check
    // below expects.
    api.FillRect(0, 0, 1, 1, 0.1f, 0.1f, 0.5f);
    api.DrawLine(0, 0, 1, 1, 0.1f, 0.0f);
    EXPECT_EQ(Colours(t.brightness), (std::vector<std::uint32_t> { 0xffffffffu, 0xff808080u, 0xff000000u }));
    EXPECT_EQ(Opcodes(t.brightness), (std::vector<std::uint8_t> { DrawOp::Colour, DrawOp::Rect, DrawOp::Colour,
                                                                   DrawOp::RoundedRect, DrawOp::Colour,
                                                                   DrawOp::Line }));

    // Meter drawing goes into the meter list, not the brightness list: 0.25 gives 0x40.
    api.FillRectMeter(0, 0, 1, 1, 0, 0, 0.25f);
    EXPECT_EQ(Colours(t.meter), (std::vector<std::uint32_t> { 0xff404040u }));
    api.FillEllipse(1, 0, 0, 1, 1, 0, 0.0f);
    EXPECT_EQ(Colours(t.meter).back(), 0xffffffffu); // the highlight is opaque white

    // FindText needs the whole string: "GAI" is not found, although it is a prefix of the drawn
    // "GAIN".
    api.DrawText("GAIN", 1, 1, 0, 0, 1, 1, 1.0f);
    EXPECT_TRUE(api.FindText("GAIN"));
    EXPECT_FALSE(api.FindText("GAI"));

    // Clearing empties all three lists of the current texture, and IsCanvasEmpty agrees
    // afterwards.
    api.ClearLayer();
    EXPECT_EQ(t.brightness.Used() + t.relief.Used() + t.meter.Used(), 0);
    EXPECT_TRUE(ScriptHostCallbacks::IsCanvasEmpty(&t));

    // Glyph 32 is a switch, any other glyph a glyph button.
    Texture expected;
    // The widget's output has to match, byte for byte, a texture painted directly with
    // PaintSwitch.
    api.DrawGlyphWidget(32, 1);
    PaintSwitch(expected.relief, expected.brightness, expected.meter, 1);
    EXPECT_TRUE(SameBytes(t.relief, expected.relief));
    EXPECT_TRUE(SameBytes(t.brightness, expected.brightness));
    EXPECT_TRUE(SameBytes(t.meter, expected.meter));
    EXPECT_FALSE(ScriptHostCallbacks::IsCanvasEmpty(&t));

    ScriptHostCallbacks::ClearLayer(&t);
    expected.ClearLists();
    api.DrawGlyphWidget(80, 0);
    PaintGlyphButton(expected.relief, expected.brightness, expected.meter, 80, 0);
    EXPECT_TRUE(SameBytes(t.brightness, expected.brightness));
    EXPECT_TRUE(SameBytes(t.meter, expected.meter));
}

TEST(SecretModuleAPI, ControlRecordsFollowTheirVisualSprite)
{
    SecretModuleAPI api(nullptr, 1);
    const float data[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    const Sprite visual = Parent(1, 2, 3, 4);
    // A knob adds two records: its visual sprite copy (kind 0) and a kind 1 control record. The
    // control record carries the data pointer, count and line size, with scale 1, offset 0 and no
    // texture.
    api.AddKnob(visual, data, 4, 0.5f);
    // A ranged slider also adds a visual and a control pair. Its kind 4 record stores the range as
    // offset 0.1 and scale 2.0.
    api.AddSliderRange(visual, data, 2, 0.25f, 0.1f, 2.0f);
    // A region adds a single kind 6 record, giving five records in total.
    api.AddRegion(5, 6, 7, 8);

    const auto& s = api.GetSprites();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].kind, 0);
    EXPECT_EQ(s[0].x, 1.0f);
    EXPECT_EQ(s[1].kind, 1);
    EXPECT_EQ(s[1].data, data);
    EXPECT_EQ(s[1].count, 4);
    EXPECT_EQ(s[1].lineSize, 0.5f);
    EXPECT_EQ(s[1].scale, 1.0f);
    EXPECT_EQ(s[1].offset, 0.0f);
    EXPECT_EQ(s[1].texture, nullptr);
    EXPECT_EQ(s[3].kind, 4);
    EXPECT_EQ(s[3].offset, 0.1f);
    EXPECT_EQ(s[3].scale, 2.0f);
    EXPECT_EQ(s[4].kind, 6);
    EXPECT_EQ(s[4].w, 7.0f);

    api.ClearSprites();
    EXPECT_TRUE(api.GetSprites().empty());
}

TEST(SecretModuleAPI, EngineServicesGoToTheMotherWithTheOwnSlot)
{
    RecordingMother mother;
    SecretModuleAPI api(&mother, 14);
    // The host fills in its own slot, 14, so the module gives only the parameter index.
    api.SelectOwnParameter(3);
    EXPECT_EQ(mother.selectedSlot, 14);
    EXPECT_EQ(mother.selectedIndex, 3);
    api.SetNoteRange(38, 102);
    EXPECT_EQ(mother.lowNote, 38);
    EXPECT_EQ(mother.highNote, 102);
    EXPECT_EQ(api.FrequencyToAxis(21.0), 42.0f);

    // Without a mother the services answer the defaults.
    SecretModuleAPI orphan(nullptr, 2);
    int low = -7, high = -7;
    // Without a mother, GetNoteRange leaves its outputs untouched and GetSelectedParameter reports
    // false.
    orphan.GetNoteRange(low, high);
    EXPECT_EQ(low, -7);
    EXPECT_FALSE(orphan.GetSelectedParameter(low, high));
}

TEST(SecretModuleAPI, HostProcessorFillsTheScriptVisibleBlock)
{
    struct Processor : ModuleHostProcessor
    {
        Processor() : ModuleHostProcessor(nullptr, "x", 3) {}
    };
    Processor p;
    const ScriptVisibleBlock& block = p.GetHostAPI().GetScriptBlock();
    ASSERT_NE(block.identity, nullptr);
    // The identity callback must return its 64-bit argument unchanged, and the stub must return 0.
    EXPECT_EQ(block.identity(0x123456789abcdefull), 0x123456789abcdefull);
    ASSERT_NE(block.stub, nullptr);
    EXPECT_EQ(block.stub(), 0);
    EXPECT_NE(block.setColour, nullptr);
    EXPECT_NE(block.isCanvasEmpty, nullptr);
    EXPECT_NE(block.clearLayer, nullptr);
    // The block starts with defaults, such as floats[3] at 0.5 and a low frequency of 80. The own
    // id is the number given to the processor's constructor.
    EXPECT_EQ(block.floats[3], 0.5f);
    EXPECT_EQ(block.settings.value2, 5.0);
    EXPECT_EQ(block.settings.lowFrequency, 80.0f);
    EXPECT_EQ(p.GetHostAPI().GetOwnId(), 3);
}
