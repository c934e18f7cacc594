#include "Graphics/Toolkit/AtlasImage.h"

#include "Graphics/CompositePainters.h"
#include "Graphics/LayerCanvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
std::uint32_t RGBA(int r, int g, int b, int a)
{
    return (static_cast<std::uint32_t>(r) << 24) | (static_cast<std::uint32_t>(g) << 16)
         | (static_cast<std::uint32_t>(b) << 8) | static_cast<std::uint32_t>(a);
}

void Fill(DrawList& list, std::uint32_t argb, float x, float w)
{
    list.SetColour(argb);
    list.FillRect(x, 0, w, 1, 0);
    list.stretch = 0;
}
} // namespace

TEST(AtlasImage, ChannelsComeFromReliefMeterBrightnessAndTheLargerCoverage)
{
    // Four 10-pixel columns of one 40 x 10 texture:
    //   0: all three lists opaque      -> relief blue, meter green, brightness blue, 255
    //   1: half-transparent brightness -> blue read unpremultiplied, alpha 0x80
    //   2: relief only                 -> alpha from the relief
    //   3: meter only                  -> no coverage
    Texture t;
    t.width = 40;
    t.height = 10;
    Fill(t.brightness, 0xFF404040u, 0.0f, 0.25f);
    Fill(t.brightness, 0x80FFFFFFu, 0.25f, 0.25f);
    Fill(t.relief, 0xFF808080u, 0.0f, 0.25f);
    Fill(t.relief, 0xFF303030u, 0.5f, 0.25f);
    Fill(t.meter, 0xFF00C000u, 0.0f, 0.25f);
    Fill(t.meter, 0xFF00FF00u, 0.75f, 0.25f);

    for (const bool full : {true, false})
    {
        AtlasPacker packer;
        ASSERT_EQ(PackTextures(packer, {&t}, true), 1);
        packer.fullRepaint = full;
        SoftwareAtlas atlas;
        ASSERT_TRUE(atlas.Bake(packer));
        const int x = t.atlasX, y = t.atlasY + 5;
        EXPECT_EQ(atlas.TexelRGBA(x + 5, y), RGBA(0x80, 0xC0, 0x40, 0xFF)) << full;
        // Half-covered white comes back nearly white (the framework keeps
        // premultiplied components in eight bits).
        EXPECT_NEAR(static_cast<double>(atlas.TexelRGBA(x + 15, y) >> 8 & 0xFF), 255.0, 3.0) << full;
        EXPECT_EQ(atlas.TexelRGBA(x + 15, y) & 0xFFFF00FFu, RGBA(0x00, 0x00, 0x00, 0x80)) << full;
        EXPECT_EQ(atlas.TexelRGBA(x + 25, y), RGBA(0x30, 0x00, 0x00, 0xFF)) << full;
        EXPECT_EQ(atlas.TexelRGBA(x + 35, y), RGBA(0x00, 0xFF, 0x00, 0x00)) << full;
        EXPECT_TRUE(packer.brightnessJobs.IsEmpty());
        EXPECT_FALSE(packer.fullRepaint);
    }
}

TEST(AtlasImage, IncrementalBakingTouchesOnlyItsRectanglesAndMatchesAFullBake)
{
    LayerCanvas canvas;
    Texture* panel = canvas.AddPanel("LEVELS", 0xFF507090u);
    panel->width = 180;
    panel->height = 60;
    Texture* knob = canvas.CreateMappedTexture(77);
    knob->width = 64;
    knob->height = 64;
    PaintKnob(knob->relief, knob->brightness, knob->meter, 0, 0.4f, 0.2f, 0.9f);
    const std::vector<Texture*> both = {panel, knob};

    AtlasPacker packer;
    SoftwareAtlas atlas;
    ASSERT_EQ(PackTextures(packer, both, true), 2);
    ASSERT_TRUE(atlas.Bake(packer));
    EXPECT_EQ(atlas.LastUploads().size(), 1u) << "a reset uploads the whole atlas";
    const std::vector<std::uint8_t> fullBake(atlas.Texels(), atlas.Texels() + 2048 * 2048 * 4);

    // The same textures again, each one in place.
    panel->brightness.changed = true;
    knob->brightness.changed = true;
    ASSERT_EQ(PackTextures(packer, both, false), 0);
    ASSERT_TRUE(atlas.Bake(packer));
    ASSERT_EQ(atlas.LastUploads().size(), 2u);
    // Only anti-aliased edges may differ, by rounding: the shapes fall at
    // other sub-pixel offsets in an image of their own.
    int differing = 0;
    for (std::size_t i = 0; i < fullBake.size(); ++i)
    {
        const int difference = std::abs(int(fullBake[i]) - int(atlas.Texels()[i]));
        ASSERT_LE(difference, 2) << "texel " << (i / 4) % 2048 << "," << (i / 4) / 2048;
        differing += difference > 0 ? 1 : 0;
    }
    EXPECT_LT(differing, 100);

    // A repainted knob changes its own rectangle and nothing else.
    knob->ClearLists();
    PaintKnob(knob->relief, knob->brightness, knob->meter, 1, 0.9f, 0.0f, 0.0f);
    ASSERT_EQ(PackTextures(packer, {knob}, false), 0);
    ASSERT_TRUE(atlas.Bake(packer));
    ASSERT_EQ(atlas.LastUploads().size(), 1u);
    const AtlasRect r = atlas.LastUploads().front();
    EXPECT_EQ(r.x, knob->atlasX);
    EXPECT_EQ(r.w, 64);
    int changedInside = 0;
    for (int y = 0; y < 2048; y += 1)
        for (int x = 0; x < 260; ++x)
        {
            const std::size_t i = (static_cast<std::size_t>(y) * 2048 + static_cast<std::size_t>(x)) * 4;
            const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            const bool same = std::memcmp(&fullBake[i], atlas.Texels() + i, 4) == 0;
            if (!inside)
                ASSERT_TRUE(same) << x << "," << y;
            else
                changedInside += same ? 0 : 1;
        }
    EXPECT_GT(changedInside, 100);

    // Nothing to bake: nothing happens.
    EXPECT_FALSE(atlas.Bake(packer));
}
