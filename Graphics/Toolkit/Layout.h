#pragma once

// Layouts: small cell iterators that divide a rectangle without pixel
// arithmetic in the views. A layout holds an area in pixels and hands out one
// cell after another as fractions of it; TakeCell turns the current cell into
// a new layout over a rectangle of a given aspect ratio, so layouts nest.
// Value objects built and dropped within one Update.

#include "Graphics/Sprite.h"

#include <cstdint>

namespace UI
{
// A cell as fractions of the layout's area.
struct CellRect
{
    float x = 0.0f;
    float y = 0.0f;
    float w = 1.0f;
    float h = 1.0f;
};

// One cell: the whole area.
class Layout
{
public:
    Sprite area; // x, y, w, h in pixels; otherwise a fresh kind-0 sprite

    Layout();
    explicit Layout(const Sprite& area);
    virtual ~Layout() = default;
    Layout(const Layout&) = default;
    Layout& operator=(const Layout&) = default;

    virtual void Next() {}
    virtual CellRect Cell() const { return {}; }
    virtual void Reset() {}

    // The parent's current cell in pixels (a negative cell size counts as that
    // many pixels), with a centred rectangle of aspect ratio `aspect`
    // (width / height) fitted into it; the parent then moves to its next cell.
    static Layout TakeCell(Layout& parent, float aspect);
};

// Two cells: the first takes `ratio` of the area, the second the rest, side by
// side or one above the other. Every step after the first yields the second.
class SplitLayout : public Layout
{
public:
    float ratio = 0.5f;
    bool horizontal = true;
    std::int32_t first = 0;  // steps along x (horizontal)
    std::int32_t second = 0; // steps along y (vertical)

    SplitLayout() = default;
    SplitLayout(const Sprite& area, float ratio, bool horizontal);

    void Next() override;
    CellRect Cell() const override;
    void Reset() override;
};

// columns x rows cells, each inset by a margin (fractions of the cell) on
// every side, visited row by row (rowMajor) or column by column.
class GridLayout : public Layout
{
public:
    std::int32_t columns = 1;
    std::int32_t rows = 1;
    std::int32_t column = 0;
    std::int32_t row = 0;
    float marginX = 0.0f;
    float marginY = 0.0f;
    bool rowMajor = true;

    GridLayout() = default;
    GridLayout(const Sprite& area, int columns, int rows, float marginX = 0.0f, float marginY = 0.0f,
               bool rowMajor = true);

    void Next() override;
    CellRect Cell() const override;
    void Reset() override;
};

// A grid walked along its columns only; stepping past the last column yields
// cells outside the area (callers stop at the count).
class ColumnLayout : public GridLayout
{
public:
    using GridLayout::GridLayout;
    void Next() override { ++column; }
};

// A grid walked along its rows only, likewise without wrapping.
class RowLayout : public GridLayout
{
public:
    using GridLayout::GridLayout;
    void Next() override { ++row; }
};
} // namespace UI
