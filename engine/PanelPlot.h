#pragma once

#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

// Glowing plots on a module panel. A plot sprite is drawn inside the
// rectangle of the sprite just before it, so the area goes first (without a
// texture it draws nothing itself). The data are read when the panel is
// drawn: they must outlive the frame. The renderer draws at most 256 values
// or points. GL thread.

namespace panelplot
{
inline void AddPlot(ModuleAPI& host, const Sprite& area, int kind, const float* data, int count, float thickness,
                    float offset, float scale)
{
    host.AddSprite(area);
    Sprite plot = area;
    plot.kind = kind;
    plot.texture = nullptr;
    plot.data = data;
    plot.count = count;
    plot.lineSize = thickness;
    plot.offset = offset;
    plot.scale = scale;
    plot.stride = 1.0f;
    host.AddSprite(plot);
}
} // namespace panelplot

// A line plot of `count` values across `area`.
inline void AddLinePlot(ModuleAPI& host, const Sprite& area, const float* values, int count, float thickness,
                        float offset, float scale)
{
    panelplot::AddPlot(host, area, 3, values, count, thickness, offset, scale);
}

// A plot of `count` (x, y) points, fractions of `area`.
inline void AddPointPlot(ModuleAPI& host, const Sprite& area, const float* points, int count, float thickness,
                         float offset, float scale)
{
    panelplot::AddPlot(host, area, 4, points, count, thickness, offset, scale);
}
