/*
 * Keeps the free space of one atlas as a list of rectangles and decides, frame by frame, which
 * textures to bake and where. PackTextures selects the textures that changed or outgrew their
 * rectangle (all of them on a repack) and sorts them by area, largest first. For each, it either
 * rewrites the texture's jobs into its current rectangle or asks Place for a new one. WriteJobs
 * appends a target record and one of the texture's draw lists to each of the three job lists, so
 * all three carry the same targets in the same order. Reset, called by the constructor and by a
 * full repack, frees the whole atlas and marks it for a full repaint.
 */
#include "Graphics/Toolkit/AtlasPacker.h"

#include "Graphics/Sprite.h"

#include <algorithm>

AtlasPacker::AtlasPacker()
{
    Reset();
}

void AtlasPacker::Reset()
{
    brightnessJobs = DrawList();
    reliefJobs = DrawList();
    meterJobs = DrawList();
    fullRepaint = true;
    freeRects.clear();
    freeRects.reserve(kReservedFreeRects);
    // A free rectangle of width - 1 by height - 1 starting at (1, 1) ends exactly at the atlas's
    // last row and column.
    freeRects.push_back({1, 1, width - 1, height - 1});
    placedSinceReset = 0;
}

void AtlasPacker::ClearJobs()
{
    brightnessJobs.Clear();
    reliefJobs.Clear();
    meterJobs.Clear();
}

bool AtlasPacker::Place(Texture& texture, int w, int h)
{
    // Nothing ever removes entries, so after a reset the list is not empty; rectangles used up by
    // exact matches stay in it at size 0.
    if (freeRects.empty())
        return false;

    // Writes only the corner and the baked size; the caller's w and h become the texture's baked
    // size.
    auto take = [&texture, w, h](const FreeRect& r) {
        texture.atlasX = r.x;
        texture.atlasY = r.y;
        texture.bakedWidth = w;
        texture.bakedHeight = h;
    };

    // First pass: a rectangle that matches in height or in width.
    for (FreeRect& r : freeRects)
    {
        // An exact match uses the whole rectangle, which stays in the list at size 0 and takes
        // nothing later, since PackTextures never places a zero area.
        if (r.h == h && r.w == w)
        {
            take(r);
            r.w = 0;
            r.h = 0;
            return true;
        }
        // Same height, wider: the texture takes the left end, and the rectangle keeps the rest of
        // the row after a one-pixel gap. Example: {1, 1, 300, 40} taking 100 x 40 becomes {102, 1,
        // 199, 40}.
        if (r.h == h && r.w > w)
        {
            take(r);
            r.x += w + 1; // one free column between neighbours in a row
            r.w -= w + 1;
            return true;
        }
        // Same width, taller: the texture takes the top, and the rectangle shrinks downward with
        // no gap between rows.
        if (r.h > h && r.w == w)
        {
            take(r);
            r.y += h;
            r.h -= h;
            return true;
        }
    }

    // Second pass: the strictly larger rectangle that wastes the least height.
    int best = -1;
    for (int i = 0; i < static_cast<int>(freeRects.size()); ++i)
    {
        const FreeRect& r = freeRects[static_cast<std::size_t>(i)];
        // Both sides must be strictly larger, since equal sides were handled by the first pass; on
        // a tie the first rectangle found wins.
        if (r.w > w && r.h > h
            && (best < 0 || r.h - h < freeRects[static_cast<std::size_t>(best)].h - h))
            best = i;
    }
    if (best < 0)
        return false;

    FreeRect& r = freeRects[static_cast<std::size_t>(best)];
    take(r);
    // The rectangle splits in two: a row beside the texture, of its height and one pixel apart,
    // and everything below at full width. Example: {1, 1, 2047, 2047} taking 100 x 50 leaves {102,
    // 1, 1946, 50} and {1, 51, 2047, 1997}.
    const FreeRect rest{r.x + w + 1, r.y, r.w - w - 1, h};
    r.y += h;
    r.h -= h;
    freeRects.push_back(rest); // may move r: nothing uses it after this
    return true;
}

void BakingSize(const Texture& texture, int& w, int& h)
{
    w = texture.width;
    h = texture.height;
    // The product is taken in 64 bits so that large sizes cannot overflow; zero or negative area
    // bakes as 0 by 0.
    if (static_cast<std::int64_t>(w) * h < 1)
    {
        w = 0;
        h = 0;
        return;
    }
    if (texture.bakeDivX >= 2)
        w /= texture.bakeDivX;
    if (texture.bakeDivY >= 2)
        h /= texture.bakeDivY;
    // A direction that may stretch is baked three pixels wide, whatever the texture's size or
    // divisor.
    if ((texture.brightness.stretch & DrawList::kStretchWidth) != 0)
        w = 3;
    if ((texture.brightness.stretch & DrawList::kStretchHeight) != 0)
        h = 3;
}

namespace
{
std::int64_t Area(const Texture* t)
{
    return static_cast<std::int64_t>(t->width) * t->height;
}

// Whether the texture wants more pixels than it was baked at, in a direction
// in which its brightness list may not stretch.
bool HasOutgrownBakedArea(const Texture& t)
{
    const std::uint32_t stretch = t.brightness.stretch;
    // A list that may stretch both ways never needs a bigger rectangle.
    if (stretch == DrawList::kStretchBoth)
        return false;
    if ((stretch & DrawList::kStretchHeight) == 0)
    {
        // The size is compared after division; a divisor of 0 yields 0 here and so never outgrows.
        const int h = t.bakeDivY != 0 ? t.height / t.bakeDivY : 0;
        if (h > t.bakedHeight)
            return true;
    }
    if ((stretch & DrawList::kStretchWidth) == 0)
    {
        const int w = t.bakeDivX != 0 ? t.width / t.bakeDivX : 0;
        if (w > t.bakedWidth)
            return true;
    }
    return false;
}

void AppendJob(DrawList& jobs, DrawList& list, const Texture& t)
{
    // Clearing the mark lets PackTextures tell that a second listing of the same texture in one
    // pass was already written.
    list.changed = false;
    // The list's bytes follow the target unchanged; the replay maps their fractions into the
    // target rectangle.
    jobs.SetTarget(t.atlasX, t.atlasY, t.bakedWidth, t.bakedHeight);
    jobs.AppendBytes(list.Data(), list.Used());
}

void WriteJobs(AtlasPacker& packer, Texture& t)
{
    // All three lists get the same target in the same order, which Bake relies on when it pairs
    // their images by index.
    AppendJob(packer.brightnessJobs, t.brightness, t);
    AppendJob(packer.reliefJobs, t.relief, t);
    AppendJob(packer.meterJobs, t.meter, t);
}
} // namespace

int PackTextures(AtlasPacker& packer, const std::vector<Texture*>& textures, bool repackEverything)
{
    if (repackEverything)
    {
        // Zeroed baked sizes make every texture look unplaced, so each one gets a fresh rectangle
        // below.
        packer.Reset();
        for (Texture* t : textures)
            if (t != nullptr)
            {
                t->bakedWidth = 0;
                t->bakedHeight = 0;
            }
    }
    if (textures.empty())
        return 0;

    std::vector<Texture*>& order = packer.order;
    order.clear();
    for (Texture* t : textures)
    {
        // Textures with no brightness drawing or no area are never baked.
        if (t == nullptr || t->brightness.Used() < 1 || t->width < 1 || t->height < 1)
            continue;
        if (repackEverything || t->brightness.changed || HasOutgrownBakedArea(*t))
        {
            // Only WriteJobs clears this mark again, so a texture that is not written this pass
            // stays selected for the next.
            t->brightness.changed = true;
            order.push_back(t);
        }
    }
    if (order.empty())
        return 0;
    // Sorted by the unbaked width times height, largest first.
    std::sort(order.begin(), order.end(), [](const Texture* a, const Texture* b) { return Area(a) > Area(b); });

    int placed = 0;
    for (Texture* t : order)
    {
        int w = 0, h = 0;
        BakingSize(*t, w, h);
        const int wb = t->bakedWidth, hb = t->bakedHeight;
        const std::int64_t area = static_cast<std::int64_t>(w) * h;
        const std::int64_t bakedArea = static_cast<std::int64_t>(wb) * hb;

        // Only a texture listed twice reaches here unmarked. Its first listing already wrote it,
        // so it is handled again only if its size now differs.
        if (!repackEverything && !t->brightness.changed)
        {
            // Listed twice and already baked in this pass.
            if (!((w != wb || h != hb) && w >= 1 && h >= 1))
                continue;
        }

        // Same size as baked: the jobs are rewritten in place, with nothing to place.
        if (w == wb && h == hb)
        {
            if (area < 1)
                continue;
            WriteJobs(packer, *t);
            continue;
        }
        if (w <= wb && h <= hb)
        {
            // Smaller in both directions: baked into its old rectangle at the
            // rectangle's size and drawn scaled down.
            if (bakedArea < 1)
                continue;
            WriteJobs(packer, *t);
            continue;
        }
        // Larger than its rectangle in some direction, or never placed: a new
        // rectangle (an old one is left unused until the next reset).
        if (area < 1)
            continue;
        // With no room, the pass stops at once. The textures after this one keep their marks, and
        // -1 goes back to the caller.
        if (!packer.Place(*t, w, h))
            return -1;
        // Placements made by a full repack are not counted, so the count is still 0 right after
        // one.
        if (!repackEverything)
            ++packer.placedSinceReset;
        ++placed;
        WriteJobs(packer, *t);
    }
    return placed;
}

// Writes the UVs of the texture's baked rectangle. Example: atlasX 1 with bakedWidth 100 gives
// left 1 / 2048 and right 101 / 2048.
void TextureQuadUVs(int triangle, const Sprite& sprite, float* uvs)
{
    if (sprite.texture == nullptr || uvs == nullptr)
        return;
    constexpr float kDivisor = 2048.0f;
    const Texture& t = *sprite.texture;
    const float left = static_cast<float>(t.atlasX) / kDivisor;
    const float top = static_cast<float>(t.atlasY) / kDivisor;
    const float right = static_cast<float>(t.atlasX + t.bakedWidth) / kDivisor;
    const float bottom = static_cast<float>(t.atlasY + t.bakedHeight) / kDivisor;
    const float pairs[12] = {right, bottom, right, top, left, bottom, right, top, left, top, left, bottom};
    float* out = uvs + 6 * triangle;
    for (int i = 0; i < 12; ++i)
        out[i] = pairs[i];
}
