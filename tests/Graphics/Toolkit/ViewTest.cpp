/*
 * Tests the View frame cycle and the frame runner around it. ProbeView counts its Setup, Update
 * and MouseOver calls, keeps a copy of the mouse state it was handed, and runs an Update body that
 * each test supplies. A test drives frames through CollectTextures or RunViewFrame, then inspects
 * the sprites, the textures queued to bake, the packer's job lists and the hover result. Tile
 * creates textures lazily in the view's canvas and paints an ellipse into them, so a fresh tile
 * counts as changed. HasTarget walks a job list record by record, looking for a target record that
 * matches a texture's atlas rectangle.
 */
#include "Graphics/Toolkit/View.h"

#include "Graphics/Toolkit/ViewFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// A view whose update is given by the test.
class ProbeView final : public View
{
public:
    int setups = 0;
    int updates = 0;
    // Returned by CapturesMouse; the overlay test flips it to see whether the view below gets the
    // mouse marked consumed.
    bool captures = true;
    // Copied at every Update, so a test reads the mouse as the view saw it after earlier views in
    // the frame had run.
    MouseState seen;
    // Runs inside Update after the counters; left empty, Update only counts and records the mouse.
    std::function<void(ProbeView&, const Sprite&, MouseState&, std::vector<Texture*>&)> body;
    int mouseOvers = 0;
    Texture* hoveredTexture = nullptr;
    View* hoveredOwner = nullptr;

    ProbeView()
        : View(nullptr)
    {
    }

    bool CapturesMouse() override { return captures; }
    void Setup(std::vector<Texture*>&) override { ++setups; }
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override
    {
        ++updates;
        seen = mouse;
        if (body)
            body(*this, area, mouse, toBake);
    }
    void MouseOver(Sprite, Texture* texture, View* owner) override
    {
        ++mouseOvers;
        hoveredTexture = texture;
        hoveredOwner = owner;
    }

    // Looks a texture up by id, creating and painting it when missing.
    Texture* Tile(std::int32_t id)
    {
        if (Texture* t = canvas.FindTexture(id))
            return t;
        Texture* t = canvas.CreateMappedTexture(id);
        if (t != nullptr)
        {
            t->brightness.SetColour(0xFF808080u);
            t->brightness.Ellipse(0, 0, 1, 1, 0);
        }
        return t;
    }
};

// Whether a job list holds a target record for the texture's rectangle.
bool HasTarget(const DrawList& jobs, const Texture& t)
{
    DrawList target;
    target.SetTarget(t.atlasX, t.atlasY, t.bakedWidth, t.bakedHeight);
    // Stepping by RecordLength means comparisons start only on record boundaries. A whole target
    // record must fit from p before its first 9 bytes are compared.
    for (int p = 0; p < jobs.Used(); p += DrawList::RecordLength(jobs.Data(), p, jobs.Used()))
        if (p + target.Used() <= jobs.Used() && std::memcmp(jobs.Data() + p, target.Data(), 9) == 0)
            return true;
    return false;
}
} // namespace

TEST(View, SetupRunsOnceBeforeTheFirstUpdate)
{
    ProbeView view;
    std::vector<Texture*> toBake;
    MouseState mouse;
    const Sprite area = MakeAreaSprite(0, 0, 100, 100);
    view.body = [](ProbeView& v, const Sprite&, MouseState&, std::vector<Texture*>&) {
        EXPECT_EQ(v.setups, 1);
        v.AddSprite(MakeAreaSprite(0, 0, 10, 10));
    };
    // Three frames with the same area: Setup must happen on the first only, while Update runs on
    // every one.
    view.CollectTextures(area, mouse, toBake);
    view.CollectTextures(area, mouse, toBake);
    view.CollectTextures(area, mouse, toBake);
    EXPECT_EQ(view.setups, 1);
    EXPECT_EQ(view.updates, 3);
    EXPECT_TRUE(view.setUp);
    // Each of the three Updates adds one sprite, so a count of 1 shows the list is cleared before
    // each Update.
    EXPECT_EQ(view.sprites.size(), 1u) << "the sprite list is rebuilt every frame";
}

TEST(View, OnlyChangedTexturesThatSomeSpriteShowedAreCollected)
{
    ProbeView view;
    Texture* shown = view.Tile(1);
    Texture* hidden = view.Tile(2);
    Texture* unchanged = view.Tile(3);
    // Tile 3 is shown by a sprite but no longer marked changed, so it must stay out of toBake.
    unchanged->brightness.changed = false;
    view.body = [&](ProbeView& v, const Sprite&, MouseState&, std::vector<Texture*>&) {
        v.AddSprite(MakeAreaSprite(0, 0, 20, 20, shown));
        v.AddSprite(MakeAreaSprite(0, 0, 20, 20, unchanged));
    };
    std::vector<Texture*> toBake;
    MouseState mouse;
    view.CollectTextures(MakeAreaSprite(0, 0, 100, 100), mouse, toBake);
    EXPECT_EQ(toBake, std::vector<Texture*>{shown});
    // Tile 2 is never shown by a sprite, so its width stays 0; sprites are what grow texture
    // sizes.
    EXPECT_EQ(hidden->width, 0);
}

TEST(View, SpritesGrowTheirTexturesAndCarryTheCurrentColour)
{
    ProbeView view;
    Texture* t = view.Tile(1);
    t->width = 100;
    t->height = 50;
    SpriteColourState colour;
    ScopedSpriteColour bound(colour);
    SetCurrentSpriteColour(0xFF112233u);

    Sprite s = MakeAreaSprite(5, 5, 120, 40, t);
    // A colour of 0 is replaced by the colour currently bound, as the copy returned by AddSprite
    // shows.
    s.colour = 0;
    const Sprite& copy = view.AddSprite(s);
    EXPECT_EQ(t->width, 120);
    EXPECT_EQ(t->height, 50) << "sizes never shrink";
    EXPECT_EQ(copy.colour, 0xFF112233u);
    // A sprite smaller in both dimensions leaves the texture at 120 by 50.
    view.AddSprite(MakeAreaSprite(0, 0, 99.6f, 50.4f, t));
    EXPECT_EQ(t->width, 120);
    EXPECT_EQ(t->height, 50);

    // A sprite without a texture touches none.
    Sprite plot;
    // A default sprite with no texture still joins the list: three sprites, yet the texture's
    // width is unchanged.
    plot.kind = 3;
    plot.w = 500;
    view.AddSprite(plot);
    EXPECT_EQ(view.sprites.size(), 3u);
    EXPECT_EQ(t->width, 120);
}

TEST(View, AnEmbeddedChildsSpritesFollowTheParentsOwn)
{
    ProbeView child;
    child.body = [](ProbeView& v, const Sprite& area, MouseState&, std::vector<Texture*>&) {
        v.AddSprite(MakeAreaSprite(area.x, area.y, 1, 1, v.Tile(7)));
        v.AddSprite(MakeAreaSprite(area.x, area.y, 2, 2, v.Tile(8)));
    };
    ProbeView parent;
    parent.body = [&child](ProbeView& v, const Sprite&, MouseState& mouse, std::vector<Texture*>& toBake) {
        v.AddSprite(MakeAreaSprite(0, 0, 10, 10, v.Tile(1)));
        // The child runs its whole frame inside the parent's Update, at its own area, and adds to
        // the same toBake.
        child.CollectTextures(MakeAreaSprite(50, 60, 10, 10), mouse, toBake);
        // Appending between the parent's own AddSprite calls puts the child's two sprites at that
        // point in the order.
        v.AppendChildSprites(child);
        v.AddSprite(MakeAreaSprite(0, 0, 30, 30, v.Tile(2)));
    };
    std::vector<Texture*> toBake;
    MouseState mouse;
    parent.CollectTextures(MakeAreaSprite(0, 0, 100, 100), mouse, toBake);
    ASSERT_EQ(parent.sprites.size(), 4u);
    EXPECT_EQ(parent.sprites[0].w, 10);
    EXPECT_EQ(parent.sprites[1].w, 1);
    EXPECT_EQ(parent.sprites[1].x, 50);
    EXPECT_EQ(parent.sprites[2].w, 2);
    EXPECT_EQ(parent.sprites[3].w, 30);
    // The child's textures stay in its canvas and are collected by its own step.
    EXPECT_EQ(toBake.size(), 4u);

    // Every texture the parent holds or shows, the child's once each.
    std::vector<Texture*> all;
    // Tiles 1 and 2 from the parent plus 7 and 8 from the child give 4, even though the child's
    // textures are also shown through the appended sprites.
    parent.AllTextures(all);
    EXPECT_EQ(all.size(), 4u);
}

TEST(ViewFrame, AnOverlayThatCapturesTheMouseMarksItConsumedForTheViewBelow)
{
    ProbeView main, overlay;
    AtlasPacker atlasA, atlasB;
    std::vector<Texture*> toBake;
    // Each pass uses a fresh mouse state. The overlay runs first, so any consumed mark the main
    // view sees comes from the overlay's capture flag.
    for (const bool captures : {true, false})
    {
        overlay.captures = captures;
        MouseState mouse;
        mouse.clicked = 1;
        // The overlay (added last) runs first, into the second atlas.
        RunViewFrame(overlay, 800, 600, mouse, atlasB, toBake);
        EXPECT_EQ(overlay.seen.consumed, 0);
        RunViewFrame(main, 800, 600, mouse, atlasA, toBake);
        EXPECT_EQ(main.seen.consumed, captures ? 1 : 0) << captures;
    }
}

TEST(ViewFrame, ASizeChangeRepacksEveryTextureIncludingEmbeddedOnes)
{
    ProbeView child;
    child.body = [](ProbeView& v, const Sprite&, MouseState&, std::vector<Texture*>&) {
        v.AddSprite(MakeAreaSprite(0, 0, 40, 40, v.Tile(9)));
    };
    ProbeView view;
    view.body = [&child](ProbeView& v, const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) {
        v.AddSprite(MakeAreaSprite(0, 0, area.w / 2, 30, v.Tile(1)));
        v.AddSprite(MakeAreaSprite(0, 40, 64, 64, v.Tile(2)));
        child.CollectTextures(area, mouse, toBake);
        v.AppendChildSprites(child);
    };
    AtlasPacker packer;
    std::vector<Texture*> toBake;
    MouseState mouse;
    // Three textures are placed: the view's tiles 1 and 2, and the child's tile 9.
    EXPECT_EQ(RunViewFrame(view, 400, 300, mouse, packer, toBake), 3) << "a new view places everything";
    EXPECT_TRUE(packer.fullRepaint);
    EXPECT_FALSE(view.dirty);
    Texture* embedded = child.canvas.FindTexture(9);
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->bakedWidth, 40);
    // Clearing the jobs and the repaint flag makes the next frame's checks reflect only that
    // frame.
    packer.ClearJobs();
    packer.fullRepaint = false;

    // A steady frame bakes nothing.
    EXPECT_EQ(RunViewFrame(view, 400, 300, mouse, packer, toBake), 0);
    EXPECT_TRUE(packer.brightnessJobs.IsEmpty());

    // A wider window: the view is repacked from scratch, and the embedded
    // child's texture, unchanged, is placed again with the rest.
    EXPECT_EQ(RunViewFrame(view, 600, 300, mouse, packer, toBake), 3);
    EXPECT_TRUE(packer.fullRepaint);
    // Tile 1 is half the area's width: 600 / 2 = 300.
    EXPECT_EQ(view.canvas.FindTexture(1)->bakedWidth, 300);
    // The child's tile 9 has not changed, yet a target record for its rectangle appears in both
    // the brightness and the meter job lists.
    EXPECT_TRUE(HasTarget(packer.brightnessJobs, *embedded));
    EXPECT_TRUE(HasTarget(packer.meterJobs, *embedded));
    EXPECT_EQ(view.lastWidth, 600);
}

TEST(ViewFrame, TheSmallestSpriteUnderThePointerIsHovered)
{
    ProbeView first, second;
    Texture* big = first.Tile(1);
    Texture* small = second.Tile(2);
    first.AddSprite(MakeAreaSprite(0, 0, 100, 100, big));
    second.AddSprite(MakeAreaSprite(10, 10, 20, 20, small));
    second.AddSprite(MakeAreaSprite(10, 10, 20, 20)); // same area, later, no texture
    first.AddSprite(MakeAreaSprite(0, 0, 2000, 2000)); // too large to count

    MouseState mouse;
    mouse.x = 30; // on the right edge of the small sprites: edges count
    mouse.y = 20;
    HoveredSprite hovered = FindHoveredSprite({&first, &second}, mouse);
    ASSERT_NE(hovered.sprite, nullptr);
    // sprites[1] is the textureless copy with the same area; a tie goes to the later sprite, and
    // since it has no texture no view gets MouseOver.
    EXPECT_EQ(hovered.sprite, &second.sprites[1]) << "the later of equal areas";
    EXPECT_EQ(first.mouseOvers, 0) << "a sprite without a texture tells nobody";

    // With the textureless copy gone, the small textured sprite wins; its texture and owner go to
    // the first view's MouseOver.
    second.sprites.pop_back();
    hovered = FindHoveredSprite({&first, &second}, mouse);
    EXPECT_EQ(hovered.owner, &second);
    EXPECT_EQ(first.mouseOvers, 1) << "the first live view is told";
    EXPECT_EQ(first.hoveredTexture, small);
    EXPECT_EQ(first.hoveredOwner, &second);

    mouse.x = 150;
    // At x = 150 the only sprite covering the pointer is the 2000 by 2000 one, which does not
    // count, so nothing is hovered.
    EXPECT_EQ(FindHoveredSprite({&first, &second}, mouse).sprite, nullptr);
}
