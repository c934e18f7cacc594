#pragma once

// The toolkit's scrolling list: a view of up to two columns of rows (column 0
// on the left third of its area, column 1 on the middle third). Each row is
// painted once into a cached row texture by DrawItem; each column scrolls
// kinetically (16 rows to the column's height, no snapping); a click on a row
// reports ItemClicked; a click outside every shown column removes the view.
//
// Row cache: 18 entries per column, each showing one row number (-1 for none)
// in a row texture of the view's canvas. A row that comes into view reuses
// the entry that shows it, else a free entry, else the entry whose row lies
// farthest from the middle of the rows around the view; the entry's texture is
// then emptied and DrawItem paints it. A row whose content changes while it
// stays cached is not repainted.
//
// Column ranges: up to 7 rows are fixed around row 9 of 16 (7 rows at 5.5); 8 rows
// are fixed at 5; more rows scroll between 13 - count and 5.
//
// When the canvas is full, textures that cannot be created are left out: the
// background, the shade or a row then draws nothing until a later frame
// succeeds.
//
// GL thread only.

#include "Graphics/Toolkit/KineticScroll.h"
#include "Graphics/Toolkit/View.h"

#include <cstdint>

class ListView : public View
{
public:
    static constexpr int kCacheEntries = 100;
    static constexpr int kEntriesInUse = 18;
    static constexpr int kRowsShown = 16;
    // Fixed ids of the list's own textures, apart from call-site and
    // automatic ids.
    static constexpr std::int32_t kBackgroundId = 0x4C535442; // "LSTB"
    static constexpr std::int32_t kShadeId = 0x4C535453;      // "LSTS"

    struct CacheEntry
    {
        std::int32_t row = -1;
        Texture* texture = nullptr;
    };

    struct Column
    {
        CacheEntry cache[kCacheEntries];
        ListScrollState scroll;
        std::int32_t entriesInUse = 0;
    };

    // Column 1 first, then column 0.
    Column columns[2];

    explicit ListView(ViewOwner* owner);

    Column& ColumnRecord(int column) { return columns[column == 1 ? 0 : 1]; }

    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    // Paints row `row` of `column` into a texture whose brightness list has
    // just been emptied; the result is not used.
    virtual bool DrawItem(Texture* texture, int row, int column) = 0;
    virtual void ItemClicked(int row, int column) = 0;
    // Rows of a column; 0 hides it.
    virtual int ItemCount(int column) = 0;

private:
    // Places the column's background at x, scrolls it and places its rows;
    // returns the background rectangle.
    Sprite PaintColumn(int column, float x, const Sprite& area, MouseState& mouse, Texture* background);
    Texture* ListTexture(std::int32_t id);
};
