/*
 * Tests the packer that places textures in a 2048 x 2048 atlas by splitting free rectangles. It
 * also covers the baking size set by divisors and stretch bits, PackTextures with its three job
 * lists, quad UVs, and RepackView over a long random session. Textures are painted with Paint, and
 * jobs are checked byte for byte or by counting Target records. As seen here, PackTextures returns
 * how many textures got a new rectangle, or -1 once a placement fails.
 */
#include "Graphics/Toolkit/AtlasPacker.h"

#include "Graphics/Sprite.h"
#include "Graphics/Toolkit/ViewFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using Rect = AtlasPacker::FreeRect;

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace
{

// A texture of a size whose brightness list draws something that does not
// stretch.
void Paint(Texture& t, int w, int h)
{
    t.width = w;
    t.height = h;
    t.brightness.Clear();
    t.brightness.SetColour(0xFF808080u);
    t.brightness.Ellipse(0, 0, 1, 1, 0);
}

int CountTargets(const DrawList& jobs)
{
    int targets = 0;
    // Steps by each record's length, so only opcode bytes are tested and float payload bytes equal
    // to the Target opcode are never counted.
    for (int p = 0; p < jobs.Used(); p += DrawList::RecordLength(jobs.Data(), p, jobs.Used()))
        targets += jobs.Data()[p] == DrawOp::Target ? 1 : 0;
    return targets;
}

// Each texture sits behind its own unique_ptr, so references returned by Add stay valid while the
// vector grows.
class Textures
{
public:
    Texture& Add(int w, int h)
    {
        items.push_back(std::make_unique<Texture>());
        Paint(*items.back(), w, h);
        return *items.back();
    }
    std::vector<Texture*> List() const
    {
        std::vector<Texture*> list;
        for (const auto& t : items)
            list.push_back(t.get());
        return list;
    }

private:
    std::vector<std::unique_ptr<Texture>> items;
};
} // namespace

TEST(AtlasPacker, PlacesInRowsLeavingOneColumnBetweenNeighbours)
{
    AtlasPacker packer;
    Texture a, b;
    ASSERT_TRUE(packer.Place(a, 100, 50));
    EXPECT_EQ(a.atlasX, 1);
    EXPECT_EQ(a.atlasY, 1);
    EXPECT_EQ(a.bakedWidth, 100);
    EXPECT_EQ(a.bakedHeight, 50);
    // Row 0 and column 0 stay unused, so the first texture lands at (1, 1); the rest splits into a
    // full-width band below from row 51 and a band to its right from x = 1 + 100 + 1 = 102, 2048 -
    // 102 = 1946 wide.
    EXPECT_EQ(packer.FreeRects(), (std::vector<Rect>{{1, 51, 2047, 1997}, {102, 1, 1946, 50}}));

    ASSERT_TRUE(packer.Place(b, 100, 50));
    EXPECT_EQ(b.atlasX, 102);
    EXPECT_EQ(b.atlasY, 1);
    EXPECT_EQ(packer.FreeRects(), (std::vector<Rect>{{1, 51, 2047, 1997}, {203, 1, 1845, 50}}));

    // Equal width stacks without a gap; the second pass takes the rectangle
    // that wastes the least height.
    Texture c;
    // A width of 2047 matches the lower band exactly, so no gap column is left and the remainder
    // starts at row 51 + 100 = 151.
    ASSERT_TRUE(packer.Place(c, 2047, 100));
    EXPECT_EQ(c.atlasX, 1);
    EXPECT_EQ(c.atlasY, 51);
    EXPECT_EQ(packer.FreeRects()[0], (Rect{1, 151, 2047, 1897}));
    Texture d;
    ASSERT_TRUE(packer.Place(d, 30, 20));
    EXPECT_EQ(d.atlasY, 1) << "the 50-row band wastes less than the big rectangle";
    EXPECT_EQ(d.atlasX, 203);
}

TEST(AtlasPacker, TheWholeAtlasButItsFirstRowAndColumnIsUsable)
{
    AtlasPacker packer;
    Texture big;
    // 2047 x 2047 is all that is left after the reserved row and column, so nothing more fits;
    // after Reset, a side of 2048 fails in either direction.
    EXPECT_TRUE(packer.Place(big, 2047, 2047));
    EXPECT_FALSE(packer.Place(big, 1, 1)) << "nothing left";
    packer.Reset();
    Texture wide;
    EXPECT_FALSE(packer.Place(wide, 2048, 1));
    EXPECT_FALSE(packer.Place(wide, 1, 2048));
}

TEST(AtlasPacker, BakingSizeFollowsDivisorsAndStretchBits)
{
    struct Case
    {
        int width, height;
        std::uint8_t divX, divY;
        std::uint32_t stretch;
        int bakedW, bakedH;
    };
    const Case cases[] = {
        {400, 80, 8, 1, 0, 50, 80},
        {400, 80, 8, 8, 0, 50, 10},
        {400, 80, 8, 1, DrawList::kStretchWidth, 3, 80},
        {400, 80, 1, 1, DrawList::kStretchHeight, 400, 3},
        {400, 80, 1, 1, DrawList::kStretchBoth, 3, 3},
        {0, 80, 1, 1, DrawList::kStretchBoth, 0, 0}, // nothing shown: nothing baked
    };
    for (const Case& c : cases)
    {
        Texture t;
        t.width = c.width;
        t.height = c.height;
        t.bakeDivX = c.divX;
        t.bakeDivY = c.divY;
        t.brightness.stretch = c.stretch;
        int w = -1, h = -1;
        // Each side is the shown size divided by its divisor (400 / 8 = 50), unless that side's
        // stretch bit is set, which makes it 3; a zero size bakes 0 x 0 whatever the bits.
        BakingSize(t, w, h);
        EXPECT_EQ(w, c.bakedW) << c.width << "/" << int(c.divX) << " stretch " << c.stretch;
        EXPECT_EQ(h, c.bakedH) << c.height << "/" << int(c.divY) << " stretch " << c.stretch;
    }

    // A texture drawn with colours and filled rectangles only is a 3 x 3 strip.
    AtlasPacker packer;
    Texture plain;
    plain.width = 500;
    plain.height = 40;
    plain.brightness.SetColour(0xFF202020u);
    plain.brightness.FillRect(0, 0, 1, 1, 0);
    // No stretch bits are set by hand; the colour and filled-rectangle records leave the list
    // stretchable both ways, so it bakes at 3 x 3.
    ASSERT_EQ(PackTextures(packer, {&plain}, false), 1);
    EXPECT_EQ(plain.bakedWidth, 3);
    EXPECT_EQ(plain.bakedHeight, 3);
}

TEST(AtlasPacker, WritesEachBakedTextureBehindATargetInAllThreeJobLists)
{
    AtlasPacker packer;
    Texture t;
    Paint(t, 64, 32);
    t.relief.ReliefRoundedRect(0, 0, 1, 1, 0.2f, 0.3f, 0, 1);
    t.meter.SetColour(0xFFFFFFFFu);
    ASSERT_EQ(PackTextures(packer, {&t}, false), 1);

    const DrawList* jobs[] = {&packer.brightnessJobs, &packer.reliefJobs, &packer.meterJobs};
    const DrawList* lists[] = {&t.brightness, &t.relief, &t.meter};
    for (int k = 0; k < 3; ++k)
    {
        DrawList expected;
        // Each job list must hold a Target at the placed rectangle followed by the texture's own
        // list bytes unchanged, and packing clears every list's changed mark.
        expected.SetTarget(1, 1, 64, 32);
        expected.AppendBytes(lists[k]->Data(), lists[k]->Used());
        ASSERT_EQ(jobs[k]->Used(), expected.Used()) << k;
        EXPECT_EQ(std::memcmp(jobs[k]->Data(), expected.Data(), static_cast<std::size_t>(expected.Used())), 0) << k;
        EXPECT_FALSE(lists[k]->changed) << k;
    }

    // Unchanged and not grown: nothing to do.
    packer.ClearJobs();
    // With no changed mark and no growth the texture is skipped, so nothing is placed and no jobs
    // are written.
    EXPECT_EQ(PackTextures(packer, {&t}, false), 0);
    EXPECT_TRUE(packer.brightnessJobs.IsEmpty());
}

TEST(AtlasPacker, OnlyTexturesWithABrightnessListAndASizeArePlaced)
{
    AtlasPacker packer;
    Texture reliefOnly;
    reliefOnly.width = 50;
    reliefOnly.height = 50;
    reliefOnly.relief.ReliefEllipse(0, 0, 1, 1, 0.5f, 1.0f);
    reliefOnly.meter.FillRect(0, 0, 1, 1, 0.1f);
    Texture unshown;
    Paint(unshown, 0, 0);
    EXPECT_EQ(PackTextures(packer, {&reliefOnly, &unshown}, false), 0);
    EXPECT_TRUE(packer.brightnessJobs.IsEmpty());
    EXPECT_EQ(reliefOnly.bakedWidth, 0);
}

TEST(AtlasPacker, ATextureListedTwiceIsBakedOnceUnlessEverythingIsRepacked)
{
    for (const bool repack : {false, true})
    {
        AtlasPacker packer;
        Texture t;
        Paint(t, 40, 40);
        // Without a repack the second entry is skipped because the first cleared its marks; with a
        // repack it is baked twice, yet still counted once as placed.
        EXPECT_EQ(PackTextures(packer, {&t, &t}, repack), 1) << repack;
        EXPECT_EQ(CountTargets(packer.brightnessJobs), repack ? 2 : 1) << repack;
        EXPECT_EQ(CountTargets(packer.meterJobs), repack ? 2 : 1) << repack;
    }
}

TEST(AtlasPacker, ATextureKeepsItsRectangleWhileItFitsAndMovesWhenItOutgrowsIt)
{
    AtlasPacker packer;
    Texture t;
    Paint(t, 100, 50);
    ASSERT_EQ(PackTextures(packer, {&t}, false), 1);
    const int x = t.atlasX, y = t.atlasY;

    // Smaller both ways: baked again into the old rectangle at its size.
    packer.ClearJobs();
    Paint(t, 80, 40);
    // A smaller repaint returns 0: the texture is rebaked into its old rectangle, which keeps its
    // 100 x 50 baked size.
    EXPECT_EQ(PackTextures(packer, {&t}, false), 0);
    EXPECT_EQ(t.atlasX, x);
    EXPECT_EQ(t.bakedWidth, 100);
    EXPECT_EQ(t.bakedHeight, 50);
    EXPECT_EQ(CountTargets(packer.brightnessJobs), 1);

    // Narrower but taller (a smaller area): never squeezed into the old
    // shape, it gets a rectangle of its own size.
    packer.ClearJobs();
    Paint(t, 60, 80);
    // 60 x 80 has a smaller area but is taller than 50, so it needs a new rectangle and counts as
    // placed.
    EXPECT_EQ(PackTextures(packer, {&t}, false), 1);
    EXPECT_EQ(t.bakedWidth, 60);
    EXPECT_EQ(t.bakedHeight, 80);
    EXPECT_FALSE(t.atlasX == x && t.atlasY == y);

    // Grown without a repaint: the outgrown size alone brings it back.
    packer.ClearJobs();
    t.height = 120;
    // Only the height grows and nothing is repainted, yet a baking height above the baked height
    // is enough to place it again.
    EXPECT_EQ(PackTextures(packer, {&t}, false), 1);
    EXPECT_EQ(t.bakedHeight, 120);
}

TEST(AtlasPacker, AFailureStopsThePassAndKeepsWhatWasPlacedBeforeIt)
{
    AtlasPacker packer;
    Textures set;
    Texture& large = set.Add(2000, 1500);
    Texture& second = set.Add(2000, 1000);
    Texture& small = set.Add(10, 10);
    // After the 1500-row texture only 2047 - 1500 = 547 rows remain, so the 1000-row one fails,
    // the pass returns -1 and the small one after it is never tried.
    EXPECT_EQ(PackTextures(packer, set.List(), false), -1);
    EXPECT_EQ(large.bakedWidth, 2000);
    EXPECT_FALSE(large.brightness.changed);
    EXPECT_EQ(CountTargets(packer.brightnessJobs), 1);
    EXPECT_TRUE(second.brightness.changed) << "tried again next frame";
    EXPECT_TRUE(small.brightness.changed);
    EXPECT_EQ(small.bakedWidth, 0);
}

TEST(AtlasPacker, QuadCoordinatesAreFractionsOf2048)
{
    Texture t;
    t.atlasX = 1024;
    t.atlasY = 512;
    t.bakedWidth = 512;
    t.bakedHeight = 256;
    Sprite s = MakeAreaSprite(0, 0, 10, 10, &t);
    float uvs[24] = {};
    // Quad 2 writes twelve floats from index 12 as six u,v pairs: u runs from 1024 / 2048 = 0.5 to
    // 1536 / 2048 = 0.75, v from 512 / 2048 = 0.25 to 768 / 2048 = 0.375.
    TextureQuadUVs(2, s, uvs); // second quad: triangles 2 and 3
    const float expected[12] = {0.75f, 0.375f, 0.75f, 0.25f, 0.5f, 0.375f, 0.75f, 0.25f, 0.5f, 0.25f, 0.5f, 0.375f};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(uvs[12 + i], expected[i]) << i;
    EXPECT_EQ(uvs[0], 0.0f);
}

namespace
{
// A view that does nothing on update, giving RepackView a canvas that creates and owns the
// textures.
class TextureHolder final : public View
{
public:
    TextureHolder()
        : View(nullptr)
    {
    }
    void Update(const Sprite&, MouseState&, std::vector<Texture*>&) override {}
};

bool Overlap(const Texture& a, const Texture& b)
{
    // Half-open intersection on both axes: rectangles that only share an edge do not overlap.
    return a.atlasX < b.atlasX + b.bakedWidth && b.atlasX < a.atlasX + a.bakedWidth
        && a.atlasY < b.atlasY + b.bakedHeight && b.atlasY < a.atlasY + a.bakedHeight;
}
} // namespace

TEST(AtlasPacker, ALongSessionOfGrowingTexturesNeverRunsOutOfFreedSpace)
{
    // 120 textures keep growing in random steps up to 180 x 120 (at most about
    // two thirds of the atlas in all); every rectangle a texture outgrows is
    // left behind, so only repacking from scratch keeps the atlas usable.
    const unsigned seed = 20240611u;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    TextureHolder view;
    std::vector<Texture*> textures;
    for (int i = 0; i < 120; ++i)
    {
        Texture* t = view.canvas.CreateMappedTexture(i + 1);
        Paint(*t, uniform(8, 40), uniform(8, 30));
        textures.push_back(t);
    }
    AtlasPacker packer;
    std::vector<Texture*> toBake = textures;
    view.dirty = true;
    ASSERT_GE(RepackView(packer, view, toBake), 0);

    int repacks = 0;
    for (int frame = 0; frame < 400; ++frame)
    {
        packer.ClearJobs();
        // Jobs and fullRepaint are reset every frame, so fullRepaint afterwards shows whether this
        // frame's RepackView repacked from scratch.
        packer.fullRepaint = false;
        toBake.clear();
        for (int k = uniform(1, 12); k > 0; --k)
        {
            Texture* t = textures[static_cast<std::size_t>(uniform(0, 119))];
            // Sizes only grow, capped at 180 x 120, so outgrown rectangles keep piling up.
            const int w = std::min(180, t->width + uniform(0, 14));
            const int h = std::min(120, t->height + uniform(0, 10));
            Paint(*t, w, h);
            toBake.push_back(t);
        }
        ASSERT_GE(RepackView(packer, view, toBake), 0) << "frame " << frame;
        repacks += packer.fullRepaint ? 1 : 0;

        // After each frame every texture must cover its baking size, stay within rows and columns
        // 1 to 2047, and overlap no other texture.
        for (std::size_t i = 0; i < textures.size(); ++i)
        {
            const Texture& a = *textures[i];
            int w = 0, h = 0;
            BakingSize(a, w, h);
            ASSERT_GE(a.bakedWidth, w) << "frame " << frame;
            ASSERT_GE(a.bakedHeight, h) << "frame " << frame;
            ASSERT_GE(a.atlasX, 1);
            ASSERT_GE(a.atlasY, 1);
            ASSERT_LE(a.atlasX + a.bakedWidth, 2048);
            ASSERT_LE(a.atlasY + a.bakedHeight, 2048);
            for (std::size_t j = i + 1; j < textures.size(); ++j)
                ASSERT_FALSE(Overlap(a, *textures[j])) << "frame " << frame << ": " << i << " and " << j;
        }
    }
    EXPECT_GT(repacks, 0) << "the session must have filled the atlas with left rectangles";
}
