/*
 * Builds the list each frame: Update paints the shared background and full-area shade once, places
 * column 1 then column 0 through PaintColumn, and closes the view on an unconsumed click outside
 * both. PaintColumn sets the column's scroll range from its row count, scrolls only the hovered
 * column, and maps each row in view to one of 18 cached row textures. A texture is painted only
 * when its entry takes a new row, so a cached row is drawn once until evicted.
 */
#include "Graphics/Toolkit/ListView.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Half-open test: a point on the right or bottom edge is outside, so two touching rectangles never
// both claim it.
bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x), y = static_cast<float>(m.y);
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// Callers use this to paint a texture only while nothing has been painted into it, not every
// frame.
bool AllListsEmpty(const Texture& t)
{
    return t.brightness.IsEmpty() && t.relief.IsEmpty() && t.meter.IsEmpty();
}

void PaintBackground(Texture& t)
{
    t.brightness.SetColour(0xDD303030u);
    t.brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    t.brightness.stretch = DrawList::kStretchHeight;
}

void PaintShade(Texture& t)
{
    t.bakeDivX = 8;
    t.bakeDivY = 8;
    // A two-stop radial gradient centred on the unit square, with a radius that reaches the bottom
    // edge.
    GradientSpec shade;
    shade.count = 2;
    shade.x1 = 0.5f;
    shade.y1 = 0.5f;
    shade.x2 = 0.5f;
    shade.y2 = 1.0f;
    shade.radial = 1;
    shade.colours[0] = 0x00000000u;
    shade.colours[1] = 0x40000000u;
    shade.percents[0] = 0;
    shade.percents[1] = 100;
    t.brightness.SetGradient(shade);
    t.brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    t.brightness.stretch = 0;
}
} // namespace

ListView::ListView(ViewOwner* viewOwner)
    : View(viewOwner)
{
    // Defaults only until PaintColumn first runs for a column with rows and replaces the range,
    // rows shown and snapping.
    for (Column& c : columns)
    {
        c.scroll = ListScrollState{};
        c.scroll.minimum = -10.0;
        c.scroll.maximum = 10.0;
        c.scroll.visibleRows = 1;
        c.scroll.snapping = 1;
        c.scroll.clickSteps = 0;
        c.entriesInUse = 0;
    }
}

Texture* ListView::ListTexture(std::int32_t id)
{
    if (Texture* t = canvas.FindTexture(id))
        return t;
    return canvas.CreateMappedTexture(id); // null when the canvas is full
}

void ListView::Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& /*toBake*/)
{
    // Both columns share this texture; when it is null no column background is placed.
    Texture* background = ListTexture(kBackgroundId);
    if (background != nullptr && AllListsEmpty(*background))
        PaintBackground(*background);

    bool outsideAll = true;
    // Each shown column clears outsideAll while the pointer is over it; with no shown column it
    // stays true, so any unconsumed click closes the view.
    if (ItemCount(1) >= 1)
    {
        const Sprite c = PaintColumn(1, area.x + area.w / 3, area, mouse, background);
        outsideAll = outsideAll && !Inside(c, mouse);
    }
    if (ItemCount(0) >= 1)
    {
        const Sprite c = PaintColumn(0, area.x, area, mouse, background);
        outsideAll = outsideAll && !Inside(c, mouse);
    }

    // Added after the columns, so the shade is drawn over them.
    if (Texture* shade = ListTexture(kShadeId))
    {
        if (AllListsEmpty(*shade))
            PaintShade(*shade);
        AddSprite(MakeAreaSprite(area.x, area.y, area.w, area.h, shade));
    }

    if (outsideAll && mouse.consumed == 0 && mouse.clicked != 0 && owner != nullptr)
        owner->RemoveView(this);
}

Sprite ListView::PaintColumn(int column, float x, const Sprite& area, MouseState& mouse, Texture* background)
{
    const Sprite c = MakeAreaSprite(x, area.y, area.w / 3, area.h, background);
    if (background != nullptr)
        AddSprite(c);

    Column& record = ColumnRecord(column);
    ListScrollState& scroll = record.scroll;
    const int count = ItemCount(column);
    if (count <= 0)
        return c;

    scroll.visibleRows = kRowsShown;
    // Range in rows: count 20 gives d = -7 and scrolls from -7 (row 7 at the top) to 5; count 3
    // gives d = 10 and a fixed 7.5, placing rows 0 to 2 at 7.5 to 10.5 of 16.
    const int d = 13 - count;
    if (d < 6)
    {
        scroll.minimum = d;
        scroll.maximum = 5.0;
    }
    else
    {
        scroll.minimum = scroll.maximum = 2.5 + 0.5 * d; // a short list does not scroll
    }
    // Keeps a position left from a longer list inside a range that a smaller count narrowed.
    scroll.position = std::fmin(std::fmax(scroll.position, scroll.minimum), scroll.maximum);
    scroll.snapping = 0;
    record.entriesInUse = kEntriesInUse;

    // Only entries still without a texture get one, so a failed creation is tried again on later
    // frames.
    for (int e = 0; e < kEntriesInUse; ++e)
        if (record.cache[e].texture == nullptr)
            record.cache[e].texture = canvas.CreateMappedTexture(canvas.Count() + 1000);

    // Wheel and drag reach only the column under the pointer; clicks pass through unchanged.
    MouseState local = mouse;
    if (!Inside(c, mouse))
    {
        local.deltaY = 0;
        local.wheelY = 0.0f;
    }
    const double position = UpdateListScroll(scroll, local, c);

    // With position -3.4, first is 3 (truncation toward zero) and fromTop 19.4, so end is
    // min(count, 20): row 3 starts 0.4 rows above the top and row 19 runs past the bottom. A
    // positive position gives a negative first, clamped to 0.
    const int first = static_cast<int>(-position);
    const double fromTop = kRowsShown - position;
    const int end = count <= static_cast<int>(fromTop) ? count : static_cast<int>(fromTop) + 1;

    const int n = kRowsShown;
    // Eviction centre: with position -3.4, k is -3, low is max(0, -6) = 0 and high min(count, 26),
    // so a 40-row list gives centre 13.
    const int k = static_cast<int>(std::floor(position + 0.5));
    const int low = std::max(0, -(n / 2) - 1 - k);
    const int high = std::min(count, static_cast<int>(1.5 * n) - k - 1);
    const int centre = low + (high - low) / 2;

    const int firstShown = first < 0 ? 0 : first;
    for (int i = firstShown; i < end; ++i)
    {
        CacheEntry* entry = nullptr;
        for (int e = 0; e < kEntriesInUse && entry == nullptr; ++e)
            if (record.cache[e].row == i)
                entry = &record.cache[e];

        if (entry == nullptr)
        {
            for (int e = 0; e < kEntriesInUse && entry == nullptr; ++e)
                if (record.cache[e].row == -1)
                    entry = &record.cache[e];
            if (entry == nullptr)
            {
                // The entry farthest from the middle of the rows around the
                // view, but never one that shows a row in view this frame
                // (its sprite may already be placed): 18 entries always leave
                // one outside the at most 17 rows in view.
                int farthest = -1;
                for (int e = 0; e < kEntriesInUse; ++e)
                {
                    const int row = record.cache[e].row;
                    if (row >= firstShown && row < end)
                        continue;
                    const int distance = std::abs(row - centre);
                    if (distance > farthest)
                    {
                        farthest = distance;
                        entry = &record.cache[e];
                    }
                }
            }
            if (entry == nullptr)
                continue;
            entry->row = i;
            if (entry->texture != nullptr)
            {
                entry->texture->brightness.Reset();
                // The changed flag makes CollectTextures queue this texture for baking after
                // Update.
                entry->texture->brightness.changed = true;
                DrawItem(entry->texture, i, column);
            }
        }

        if (entry->texture == nullptr)
        {
            // No texture could be made for this entry: the row draws nothing
            // and is painted once a texture exists.
            entry->row = -1;
            continue;
        }
        // Inset by 10% of the column width on each side, one sixteenth of the column tall, placed
        // position + i rows down.
        const Sprite rowSprite =
            MakeAreaSprite(c.x + 0.1f * c.w, c.y + c.h * static_cast<float>(position + i) / kRowsShown, 0.8f * c.w,
                           c.h / kRowsShown, entry->texture);
        AddSprite(rowSprite);
        // Clicks in the 10% margins beside a row report no row but still count as inside the
        // column, so they do not close the view.
        if (Inside(rowSprite, mouse) && mouse.consumed == 0 && mouse.clicked != 0)
            ItemClicked(i, column);
    }
    return c;
}
