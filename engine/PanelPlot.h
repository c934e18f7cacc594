#pragma once

#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

// A glowing line plot of `count` values (the renderer draws at most 256)
// across `area`. A plot sprite is drawn inside the rectangle of the sprite
// just before it, so the area goes first (without a texture it draws
// nothing itself). The values are read when the panel is drawn: they must
// outlive the frame. GL thread.
inline void AddLinePlot(ModuleAPI& host, const Sprite& area, const float* values, int count, float thickness,
                        float offset, float scale)
{
    host.AddSprite(area);
    Sprite plot = area;
    plot.kind = 3;
    plot.texture = nullptr;
    plot.data = values;
    plot.count = count;
    plot.lineSize = thickness;
    plot.offset = offset;
    plot.scale = scale;
    plot.stride = 1.0f;
    host.AddSprite(plot);
}
