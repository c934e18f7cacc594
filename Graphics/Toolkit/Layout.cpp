/*
 * Implements the cell iterators. Each layout reports its current cell as fractions of its area,
 * and Next moves to the following cell. TakeCell converts a parent's current cell to pixels, fits
 * a centred rectangle of the wanted aspect ratio and advances the parent, so repeated TakeCell
 * calls walk the parent's cells in order.
 */
#include "Graphics/Toolkit/Layout.h"

namespace UI
{
Layout::Layout()
    : area(MakeAreaSprite(0.0f, 0.0f, 0.0f, 0.0f))
{
}

Layout::Layout(const Sprite& layoutArea)
    : area(layoutArea)
{
}

Layout Layout::TakeCell(Layout& parent, float aspect)
{
    const CellRect cell = parent.Cell();
    const Sprite& a = parent.area;
    const float px = a.x + a.w * cell.x;
    const float py = a.y + a.h * cell.y;
    auto size = [](float fraction, float whole) {
        if (fraction > 0.0f)
            return whole * fraction;
        if (fraction < 0.0f)
            return -fraction; // absolute pixels
        return 0.0f;
    };
    const float pw = size(cell.w, a.w);
    const float ph = size(cell.h, a.h);

    Sprite fitted;
    // A cell wider than the aspect keeps its height: a 200 by 100 cell at aspect 1 becomes 100 by
    // 100, shifted 50 px to the right.
    if (pw / ph <= aspect)
        fitted = MakeAreaSprite(px, py + (ph - pw / aspect) / 2, pw, pw / aspect);
    else
        fitted = MakeAreaSprite(px + (pw - ph * aspect) / 2, py, ph * aspect, ph);

    parent.Next();
    return Layout(fitted);
}

SplitLayout::SplitLayout(const Sprite& layoutArea, float splitRatio, bool splitHorizontally)
    : Layout(layoutArea), ratio(splitRatio), horizontal(splitHorizontally)
{
}

void SplitLayout::Next()
{
    // Each orientation advances its own counter, and Cell reads only the counter that matches
    // `horizontal`.
    if (horizontal)
        ++first;
    else
        ++second;
}

CellRect SplitLayout::Cell() const
{
    if (horizontal)
        return first == 0 ? CellRect{0.0f, 0.0f, ratio, 1.0f} : CellRect{ratio, 0.0f, 1.0f - ratio, 1.0f};
    return second == 0 ? CellRect{0.0f, 0.0f, 1.0f, ratio} : CellRect{0.0f, ratio, 1.0f, 1.0f - ratio};
}

void SplitLayout::Reset()
{
    first = 0;
    second = 0;
}

GridLayout::GridLayout(const Sprite& layoutArea, int gridColumns, int gridRows, float cellMarginX, float cellMarginY,
                       bool walkRows)
    : Layout(layoutArea),
      columns(gridColumns),
      rows(gridRows),
      marginX(cellMarginX),
      marginY(cellMarginY),
      rowMajor(walkRows)
{
}

void GridLayout::Next()
{
    // Row-major order wraps the column into the next row, and column-major order wraps the row
    // into the next column. Neither wraps past the last row or column.
    if (rowMajor)
    {
        if (++column >= columns)
        {
            column = 0;
            ++row;
        }
    }
    else if (++row >= rows)
    {
        row = 0;
        ++column;
    }
}

CellRect GridLayout::Cell() const
{
    const float c = static_cast<float>(columns), r = static_cast<float>(rows);
    // For example, with 4 columns, marginX 0.1 and column 1: x = 1.1 / 4 = 0.275 and w = 0.8 / 4 =
    // 0.2.
    return {(static_cast<float>(column) + marginX) / c, (static_cast<float>(row) + marginY) / r,
            (1.0f - 2.0f * marginX) / c, (1.0f - 2.0f * marginY) / r};
}

void GridLayout::Reset()
{
    column = 0;
    row = 0;
}
} // namespace UI
