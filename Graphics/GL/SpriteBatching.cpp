/*
 * Turns a view's sprite list into draw batches and then into vertex data. ReorderByPass moves
 * pass-0 sprites ahead of the rest. BatchSprites splits the ordered list into runs that share a
 * value, red, green and blue, and a line or quad class. FrameGeometry::Append, called per batch
 * after Begin resets the counters, fills the quad position and UV arrays or the line point array
 * and returns a DrawCommand naming its vertex range. Polyline, bar and plot sprites take their
 * placement rectangle from the sprite just before them, and UIScale keeps the scale and size per
 * thread.
 */
#include "Graphics/GL/SpriteBatching.h"

#include "Graphics/Texture.h"
#include "Graphics/Toolkit/AtlasPacker.h"

#include <algorithm>
#include <cmath>

namespace
{
struct ScaleRecord
{
    float scale = 1.0f;
    float width = 1000.0f;
    float height = 700.0f;
};

ScaleRecord& ThreadScale()
{
    // Because the record is thread_local, each thread sees only the values it Set, and a thread
    // that never calls Set reads the defaults.
    static thread_local ScaleRecord record;
    return record;
}

// Halves away from zero.
float RoundAway(float v)
{
    return std::round(v);
}

bool IsLineKind(int kind)
{
    // Kinds 3 and 4 form line batches; every other kind forms a quad batch.
    return kind == 3 || kind == 4;
}

void ColourBytes(std::uint32_t abgr, std::uint8_t out[4])
{
    // Byte 0 is the lowest byte of the packed value: 0x11223344 gives 44, 33, 22, 11.
    out[0] = static_cast<std::uint8_t>(abgr & 0xFFu);
    out[1] = static_cast<std::uint8_t>((abgr >> 8) & 0xFFu);
    out[2] = static_cast<std::uint8_t>((abgr >> 16) & 0xFFu);
    out[3] = static_cast<std::uint8_t>((abgr >> 24) & 0xFFu);
}
} // namespace

float UIScale::Scale()
{
    return ThreadScale().scale;
}

float UIScale::Width()
{
    return ThreadScale().width;
}

float UIScale::Height()
{
    return ThreadScale().height;
}

void UIScale::Set(float scale, float width, float height)
{
    ThreadScale() = { scale, width, height };
}

void ReorderByPass(std::vector<Sprite>& sprites, std::vector<Sprite>& scratch)
{
    // A stable two-pass partition: pass-0 sprites keep their relative order, then all others keep
    // theirs. The swap leaves the old list in scratch for reuse.
    scratch.clear();
    for (const Sprite& s : sprites)
        if (s.pass == 0)
            scratch.push_back(s);
    for (const Sprite& s : sprites)
        if (s.pass != 0)
            scratch.push_back(s);
    sprites.swap(scratch);
}

void BatchSprites(const std::vector<Sprite>& sprites, std::vector<SpriteBatch>& out)
{
    int start = 0;
    // The sentinels make the first sprite open a batch unless it matches them; if it does match,
    // start 0 still lets the final close cover it.
    float value = -999.0f;
    int kind = 0;
    std::uint8_t colour[4] = { 255, 0, 0, 255 };
    float light[4] = { 0.5f, 0.5f, 0.5f, 0.5f };

    auto close = [&](int end) {
        // Empty runs are skipped, for example close(0) before the first sprite.
        if (end - start <= 0)
            return;
        SpriteBatch b;
        b.kind = IsLineKind(kind) ? 1 : 0;
        b.first = start;
        b.count = end - start;
        b.value = value;
        std::copy(colour, colour + 4, b.colour);
        b.lightX = light[0];
        b.lightY = light[1];
        b.lightIntensity = light[2];
        b.lightDistance = light[3];
        out.push_back(b);
    };

    const int n = static_cast<int>(sprites.size());
    for (int i = 0; i < n; ++i)
    {
        const Sprite& s = sprites[static_cast<size_t>(i)];
        std::uint8_t c[4];
        ColourBytes(s.colour, c);
        // A batch breaks on a new value, on each kind-6 sprite, on a switch between line and quad
        // kinds, or on a change of red, green or blue; alpha alone never splits a batch.
        const bool starts = s.value != value || s.kind == 6 || IsLineKind(s.kind) != IsLineKind(kind)
                            || c[0] != colour[0] || c[1] != colour[1] || c[2] != colour[2];
        if (!starts)
            continue;
        close(i);
        kind = s.kind;
        value = s.value;
        std::copy(c, c + 4, colour);
        start = i;
        // A kind-6 sprite sets the light for its batch and all later ones. x and y replace the
        // light position only when nonzero; w and h always set intensity and distance.
        if (s.kind == 6)
        {
            if (s.x != 0.0f)
                light[0] = s.x;
            if (s.y != 0.0f)
                light[1] = s.y;
            light[2] = s.w;
            light[3] = s.h;
        }
    }
    close(n);
}

float MeterThreshold(float value)
{
    // Example: value 0.3 gives 0.69, values of 0.99 or more give 0, and values of -0.01 or less
    // give 1.
    return std::clamp(0.99f - value, 0.0f, 1.0f);
}

// The arrays are sized once to the fixed limits; per frame only the counters move.
FrameGeometry::FrameGeometry()
    : quadPositions(static_cast<size_t>(kQuadVertices) * 2, 0.0f),
      quadUVs(static_cast<size_t>(kQuadVertices) * 2, 0.0f),
      linePoints(static_cast<size_t>(kLinePoints) * 2, 0.0f)
{
}

void FrameGeometry::Begin()
{
    triangles = 0;
    lineVertices = 0;
    // Begin must run before each frame's Append calls, as the vertex indices restart at zero.
    uvsWritten = false;
}

void FrameGeometry::PutTriangleVertex(int vertex, float x, float y)
{
    quadPositions[static_cast<size_t>(vertex) * 2] = x;
    quadPositions[static_cast<size_t>(vertex) * 2 + 1] = y;
}

void FrameGeometry::AppendQuad(const Sprite& sprite, float x0, float y0, float x1, float y1)
{
    // Two triangles, (x1,y1),(x1,y0),(x0,y1) and (x1,y0),(x0,y0),(x0,y1), take six vertices
    // starting at index triangles * 3, with UVs written for the same triangle slot.
    const int v = triangles * 3;
    PutTriangleVertex(v + 0, x1, y1);
    PutTriangleVertex(v + 1, x1, y0);
    PutTriangleVertex(v + 2, x0, y1);
    PutTriangleVertex(v + 3, x1, y0);
    PutTriangleVertex(v + 4, x0, y0);
    PutTriangleVertex(v + 5, x0, y1);
    TextureQuadUVs(triangles, sprite, quadUVs.data());
    uvsWritten = true;
    triangles += 2;
}

void FrameGeometry::AppendLinePoint(float x, float y, int width, int height)
{
    // Pixels are converted to clip space here with y flipped (x 0 gives -1, x = width gives 1),
    // and each point is written four times.
    const float nx = 2.0f * x / static_cast<float>(width) - 1.0f;
    const float ny = 1.0f - 2.0f * y / static_cast<float>(height);
    for (int k = 0; k < 4; ++k)
    {
        linePoints[static_cast<size_t>(lineVertices) * 2] = nx;
        linePoints[static_cast<size_t>(lineVertices) * 2 + 1] = ny;
        ++lineVertices;
    }
}

DrawCommand FrameGeometry::Append(const std::vector<Sprite>& sprites, const SpriteBatch& batch, int viewIndex,
                                  int width, int height)
{
    DrawCommand command;
    command.kind = batch.kind;
    command.viewIndex = viewIndex;
    std::copy(batch.colour, batch.colour + 4, command.colour);
    command.lightX = batch.lightX;
    command.lightY = batch.lightY;
    command.lightIntensity = batch.lightIntensity;
    command.lightDistance = batch.lightDistance;
    // end is clamped to the list, so a batch that reaches past the sprites is cut short.
    const int end = std::min(batch.first + batch.count, static_cast<int>(sprites.size()));

    if (batch.kind == 0)
    {
        command.sizeOrValue = batch.value;
        command.firstVertex = 3 * triangles;
        const int startTriangles = triangles;
        for (int i = batch.first; i < end; ++i)
        {
            const Sprite& s = sprites[static_cast<size_t>(i)];
            // Only kinds 0 to 2 that have a texture are drawn in a quad batch; other sprites are
            // skipped.
            if (s.texture == nullptr || s.kind < 0 || s.kind > 2)
                continue;
            if (s.kind == 0)
            {
                // A quad that does not fit is dropped, but later sprites are still tried.
                if (!RoomForTriangles(2))
                    continue;
                // Position and size are rounded separately: x 10.5 with w 20.4 spans 11 to 31.
                const float x0 = RoundAway(s.x), y0 = RoundAway(s.y);
                AppendQuad(s, x0, y0, x0 + RoundAway(s.w), y0 + RoundAway(s.h));
                continue;
            }
            // Kinds 1 and 2 are laid into the previous sprite's rectangle, with data holding
            // normalised point pairs scaled by its w and h.
            if (i == 0 || s.data == nullptr || s.count < 1)
                continue; // no rectangle to place it in, or nothing to place
            const Sprite& r = sprites[static_cast<size_t>(i - 1)];
            if (s.kind == 1)
            {
                polyPoints.clear();
                polyTriangles.clear();
                for (int k = 0; k < s.count; ++k)
                    polyPoints.push_back({ r.x + s.data[2 * k] * r.w, r.y + s.data[2 * k + 1] * r.h });
                // The stroke thickness is lineSize times the smaller side of that rectangle.
                TriangulatePolyline(polyTriangles, polyPoints, PolylineCap::Flat, std::min(r.w, r.h) * s.lineSize);
                const int added = static_cast<int>(polyTriangles.size()) / 3;
                if (!RoomForTriangles(added))
                    continue;
                // Every triangle samples one point: the texture's atlas corner plus one texel,
                // divided by 2048.
                const float u = static_cast<float>(s.texture->atlasX + 1) / 2048.0f;
                const float v = static_cast<float>(s.texture->atlasY + 1) / 2048.0f;
                int vertex = triangles * 3;
                for (const PolyPoint& p : polyTriangles)
                {
                    PutTriangleVertex(vertex, p.x, p.y);
                    quadUVs[static_cast<size_t>(vertex) * 2] = u;
                    quadUVs[static_cast<size_t>(vertex) * 2 + 1] = v;
                    ++vertex;
                }
                uvsWritten = true;
                triangles += added;
            }
            else if (s.count >= 2)
            {
                // Kind 2 draws one bar per consecutive point pair, from point k-1's x to point k's
                // x at point k-1's y, and every bar has the same height.
                const float barHeight = RoundAway(r.h * s.lineSize);
                for (int k = 1; k < s.count; ++k)
                {
                    // Once room runs out, the remaining bars of this sprite are dropped.
                    if (!RoomForTriangles(2))
                        break;
                    const float xa = r.x + s.data[2 * (k - 1)] * r.w, ya = r.y + s.data[2 * (k - 1) + 1] * r.h;
                    const float xb = r.x + s.data[2 * k] * r.w;
                    const float x0 = RoundAway(xa), y0 = RoundAway(ya);
                    AppendQuad(s, x0, y0, x0 + RoundAway(xb - xa), y0 + barHeight);
                }
            }
        }
        command.vertexCount = 3 * (triangles - startTriangles);
        return command;
    }

    command.firstVertex = lineVertices;
    // The batch's line size comes from its first sprite only.
    command.sizeOrValue = batch.first < end ? sprites[static_cast<size_t>(batch.first)].lineSize : 0.0f;
    const int start = lineVertices;
    for (int i = batch.first; i < end; ++i)
    {
        const Sprite& s = sprites[static_cast<size_t>(i)];
        const int n = PlotPointsDrawn(s.count);
        if (n < 1 || i == 0 || s.data == nullptr || !IsLineKind(s.kind))
            continue;
        // A plot that would overflow is not partly drawn, and the rest of the batch is dropped.
        if (lineVertices + 4 * n > kLineVertexLimit)
            break; // the element buffer ends here
        const Sprite& r = sprites[static_cast<size_t>(i - 1)];
        for (int k = 0; k < n; ++k)
        {
            float x, y;
            if (s.kind == 3)
            {
                // Kind 3 spreads samples evenly across the width. Stride 1 reads sample k; other
                // strides read sample round(stride * k), so stride 2.5 with k 3 reads data[8].
                const float v = s.stride == 1.0f ? s.data[k]
                                                 : s.data[static_cast<int>(RoundAway(s.stride * static_cast<float>(k)))];
                // With n equal to 1, the single point sits at the rectangle's left edge.
                x = r.x + r.w * (n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f);
                y = r.y + r.h * (s.offset + v * s.scale);
            }
            else
            {
                // Kind 4 reads x, y pairs. In both kinds, y is offset + value * scale within the
                // rectangle's height.
                x = r.x + r.w * s.data[2 * k];
                y = r.y + r.h * (s.offset + s.data[2 * k + 1] * s.scale);
            }
            AppendLinePoint(x, y, width, height);
        }
    }
    // The command's count is the number of line vertices this batch added.
    command.vertexCount = lineVertices - start;
    return command;
}
