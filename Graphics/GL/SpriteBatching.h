#pragma once

// The renderer's work on a view's sprites that needs no OpenGL: the order of
// the drawing passes, runs of sprites drawn with one program and one set of
// uniform values (batches), and the vertices of each batch.
//
// Batches: a run ends where the meter value changes, at a light setter
// (kind 6), between quads and glowing plots (kinds 3, 4), and where the red,
// green or blue of the sprite colour changes (alpha is not compared). A
// light setter sets the light (x, y unless 0, intensity, distance) for the
// sprites after it, up to the next one.
//
// Vertices: quads (kind 0), thick polylines (kind 1) and step bars (kind 2)
// become triangles in user-interface pixels with atlas coordinates;
// glowing plots (kinds 3, 4) become points in normalised device coordinates,
// four vertices each, and every run of them is one strip. Kinds 1 to 4 are
// placed in the rectangle of the sprite just before them; such a sprite at
// the head of a list has no rectangle and is skipped. At most 256 points of
// a plot are drawn.
//
// The per-frame arrays have fixed capacities: what does not fit is
// dropped (never written past), and the line strip ends where the line-glow
// element buffer ends (16,384 vertices).
//
// GL thread only.

#include "Graphics/Sprite.h"
#include "Graphics/Toolkit/PolylineTriangulation.h"

#include <cstdint>
#include <vector>

// The size of the user interface for the frame being drawn, per render
// thread: the context's rendering scale and the framebuffer size in pixels.
struct UIScale
{
    static float Scale();
    static float Width();
    static float Height();
    static void Set(float scale, float width, float height);
};

struct SpriteBatch
{
    std::int32_t kind = 0; // 0 textured triangles, 1 glowing lines
    std::int32_t first = 0;
    std::int32_t count = 0;
    float value = 0.0f;
    std::uint8_t colour[4] = { 0, 0, 0, 0 }; // red, green, blue, alpha
    float lightX = 0.5f;
    float lightY = 0.5f;
    float lightIntensity = 0.5f;
    float lightDistance = 0.5f;
};

struct DrawCommand
{
    std::int32_t kind = 0;
    std::int32_t viewIndex = 0;
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;
    float sizeOrValue = 0.0f; // kind 1: line size; kind 0: the batch value
    std::uint8_t colour[4] = { 0, 0, 0, 0 };
    float lightX = 0.5f;
    float lightY = 0.5f;
    float lightIntensity = 0.5f;
    float lightDistance = 0.5f;
};

// Sprites of pass 0 first, then the others, each group in its order.
void ReorderByPass(std::vector<Sprite>& sprites, std::vector<Sprite>& scratch);

// Appends the batches of a (reordered) sprite list.
void BatchSprites(const std::vector<Sprite>& sprites, std::vector<SpriteBatch>& out);

// The composite shader's meter threshold for a batch value: 0.99 - value,
// held to [0, 1].
float MeterThreshold(float value);

// Plot points drawn of a sprite with `count` samples or points.
inline int PlotPointsDrawn(int count)
{
    return count < 1 ? 0 : (count > 256 ? 256 : count);
}

class FrameGeometry
{
public:
    static constexpr int kQuadVertices = 60000;
    static constexpr int kLinePoints = 600000;     // floats pairs
    static constexpr int kLineVertexLimit = 16384; // what the element buffer covers

    FrameGeometry();

    void Begin();

    // Appends the vertices of one batch of `sprites` for a frame of
    // width x height pixels and returns its draw command (vertex count 0
    // when nothing was added).
    DrawCommand Append(const std::vector<Sprite>& sprites, const SpriteBatch& batch, int viewIndex, int width,
                       int height);

    int Triangles() const { return triangles; }
    int LineVertices() const { return lineVertices; }
    const float* QuadPositions() const { return quadPositions.data(); }
    const float* QuadUVs() const { return quadUVs.data(); }
    const float* LinePoints() const { return linePoints.data(); }
    // Set when a quad's atlas coordinates were written since the last Begin.
    bool uvsWritten = false;

private:
    std::vector<float> quadPositions; // kQuadVertices pairs
    std::vector<float> quadUVs;
    std::vector<float> linePoints; // kLinePoints pairs
    int triangles = 0;
    int lineVertices = 0;
    std::vector<PolyPoint> polyPoints, polyTriangles;

    bool RoomForTriangles(int n) const { return (triangles + n) * 3 <= kQuadVertices; }
    void PutTriangleVertex(int vertex, float x, float y);
    void AppendQuad(const Sprite& sprite, float x0, float y0, float x1, float y1);
    void AppendLinePoint(float x, float y, int width, int height);
};
