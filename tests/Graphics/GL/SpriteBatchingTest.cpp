// Batching and vertex generation without OpenGL: where runs of sprites
// split, the meter threshold, plot points and strips, rectangles of quads.

#include "Graphics/GL/SpriteBatching.h"

#include "Graphics/Texture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
Sprite Quad(float x, float y, float w, float h, std::uint32_t abgr, float value = 0.5f, Texture* t = nullptr)
{
    Sprite s;
    s.kind = 0;
    s.texture = t;
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.colour = abgr;
    s.value = value;
    return s;
}

Sprite Plot(const float* data, int count, std::uint32_t abgr, float size = 0.01f)
{
    Sprite s;
    s.kind = 3;
    s.data = data;
    s.count = count;
    s.lineSize = size;
    s.colour = abgr;
    return s;
}

std::vector<SpriteBatch> Batch(const std::vector<Sprite>& sprites)
{
    std::vector<SpriteBatch> out;
    BatchSprites(sprites, out);
    return out;
}

TEST(SpriteBatchingTest, RunsSplitOnColourValueKindAndLightButNotOnAlpha)
{
    // Alpha differs only: one batch. Red differs: two.
    EXPECT_EQ(Batch({ Quad(0, 0, 1, 1, 0xff102030u), Quad(0, 0, 1, 1, 0x80102030u) }).size(), 1u);
    EXPECT_EQ(Batch({ Quad(0, 0, 1, 1, 0xff102030u), Quad(0, 0, 1, 1, 0xff102031u) }).size(), 2u);
    // A value change, and a plot after a quad, start runs.
    EXPECT_EQ(Batch({ Quad(0, 0, 1, 1, 0xffu), Quad(0, 0, 1, 1, 0xffu, 0.7f) }).size(), 2u);
    const float samples[2] = { 0.0f, 1.0f };
    const auto mixed = Batch({ Quad(0, 0, 1, 1, 0xffu), Plot(samples, 2, 0xffu), Plot(samples, 2, 0xffu) });
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].kind, 0);
    EXPECT_EQ(mixed[1].kind, 1);
    EXPECT_EQ(mixed[1].count, 2); // two plots of one colour: one strip

    // A light setter with x 0 keeps lightX and sets the rest for what follows.
    Sprite light;
    light.kind = 6;
    light.x = 0.0f;
    light.y = 0.3f;
    light.w = 4.0f;
    light.h = 2.0f;
    light.colour = 0xffu;
    const auto lit = Batch({ Quad(0, 0, 1, 1, 0xffu), light, Quad(0, 0, 1, 1, 0xffu) });
    ASSERT_EQ(lit.size(), 2u);
    EXPECT_FLOAT_EQ(lit[0].lightY, 0.5f);
    EXPECT_EQ(lit[1].first, 1);
    EXPECT_FLOAT_EQ(lit[1].lightX, 0.5f);
    EXPECT_FLOAT_EQ(lit[1].lightY, 0.3f);
    EXPECT_FLOAT_EQ(lit[1].lightIntensity, 4.0f);
    EXPECT_FLOAT_EQ(lit[1].lightDistance, 2.0f);
    EXPECT_EQ(lit[1].colour[0], 0xff);
}

TEST(SpriteBatchingTest, MeterThresholdIsHeldToTheUnitRange)
{
    EXPECT_FLOAT_EQ(MeterThreshold(0.5f), 0.49f);
    EXPECT_FLOAT_EQ(MeterThreshold(1.5f), 0.0f);
    EXPECT_FLOAT_EQ(MeterThreshold(-1.0f), 1.0f);
    EXPECT_FLOAT_EQ(MeterThreshold(0.0f), 0.99f);
}

TEST(SpriteBatchingTest, PassOneSpritesMoveBehindPassZeroInOrder)
{
    std::vector<Sprite> sprites { Quad(1, 0, 1, 1, 0), Quad(2, 0, 1, 1, 0), Quad(3, 0, 1, 1, 0), Quad(4, 0, 1, 1, 0) };
    sprites[0].pass = 1;
    sprites[2].pass = 1;
    std::vector<Sprite> scratch;
    ReorderByPass(sprites, scratch);
    const float order[] = { 2, 4, 1, 3 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sprites[static_cast<size_t>(i)].x, order[i]);
}

class GeometryTest : public ::testing::Test
{
protected:
    FrameGeometry geometry;
    Texture texture;

    void SetUp() override
    {
        geometry.Begin();
        texture.atlasX = 100;
        texture.atlasY = 200;
        texture.bakedWidth = 10;
        texture.bakedHeight = 20;
    }

    DrawCommand Run(const std::vector<Sprite>& sprites, int width = 1000, int height = 500)
    {
        const auto batches = Batch(sprites);
        DrawCommand last;
        for (const auto& b : batches)
            last = geometry.Append(sprites, b, 0, width, height);
        return last;
    }
};

TEST_F(GeometryTest, AQuadIsTwoTrianglesOnRoundedPixelsAndNullTexturesDrawNothing)
{
    const DrawCommand c = Run({ Quad(10.5f, 20.4f, 30.5f, 40.6f, 0xffu, 0.5f, &texture), Quad(0, 0, 5, 5, 0xffu) });
    EXPECT_EQ(c.firstVertex, 0);
    EXPECT_EQ(c.vertexCount, 6); // the textureless quad adds nothing
    EXPECT_EQ(geometry.Triangles(), 2);
    const float* p = geometry.QuadPositions();
    // (X1,Y1), (X1,Y0), (X0,Y1), (X1,Y0), (X0,Y0), (X0,Y1) with X0 11, Y0 20, X1 42, Y1 61
    const float expected[12] = { 42, 61, 42, 20, 11, 61, 42, 20, 11, 20, 11, 61 };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(geometry.QuadUVs()[0], 110.0f / 2048.0f);
    EXPECT_FLOAT_EQ(geometry.QuadUVs()[1], 220.0f / 2048.0f);
    EXPECT_TRUE(geometry.uvsWritten);
}

TEST_F(GeometryTest, PlotsDrawAtMost256PointsAndJoinIntoOneStrip)
{
    std::vector<float> samples(600, 0.25f);
    for (int i = 0; i < 600; ++i)
        samples[static_cast<size_t>(i)] = static_cast<float>(i);
    Sprite rect = Quad(0, 0, 1000, 500, 0xffu);
    Sprite plot = Plot(samples.data(), 300, 0xffu, 0.02f);
    plot.scale = 0.0f;
    plot.offset = 0.5f;
    DrawCommand c = Run({ rect, plot });
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.vertexCount, 4 * 256);
    EXPECT_FLOAT_EQ(c.sizeOrValue, 0.02f);
    // First point at the left edge, mid height: NDC (-1, 0), four times.
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_FLOAT_EQ(geometry.LinePoints()[2 * v], -1.0f);
        EXPECT_FLOAT_EQ(geometry.LinePoints()[2 * v + 1], 0.0f);
    }
    EXPECT_FLOAT_EQ(geometry.LinePoints()[2 * (4 * 255)], 1.0f); // the last at the right edge

    // A stride of 2 takes sample round(2k); y follows the sample.
    geometry.Begin();
    plot.count = 3;
    plot.stride = 2.0f;
    plot.scale = 1.0f / 500.0f;
    plot.offset = 0.0f;
    c = Run({ rect, plot });
    EXPECT_EQ(c.vertexCount, 12);
    const float ySample4 = 1.0f - 2.0f * (500.0f * (4.0f / 500.0f)) / 500.0f;
    EXPECT_NEAR(geometry.LinePoints()[2 * 8 + 1], ySample4, 1e-6f);

    // Two plots of one colour and value: one command over both.
    geometry.Begin();
    plot.stride = 1.0f;
    c = Run({ rect, plot, plot });
    EXPECT_EQ(c.firstVertex, 0);
    EXPECT_EQ(c.vertexCount, 24);

    // One sample: four vertices and no segment; a plot first in its list
    // has no rectangle and is skipped.
    geometry.Begin();
    plot.count = 1;
    c = Run({ rect, plot });
    EXPECT_EQ(c.vertexCount, 4);
    EXPECT_FLOAT_EQ(geometry.LinePoints()[0], -1.0f);
    geometry.Begin();
    plot.count = 5;
    c = Run({ plot });
    EXPECT_EQ(c.vertexCount, 0);
}

TEST_F(GeometryTest, LinesStopAtTheElementBufferAndQuadsAtTheirArrays)
{
    std::vector<float> samples(256, 0.5f);
    std::vector<Sprite> sprites { Quad(0, 0, 100, 100, 0xffu) };
    for (int i = 0; i < 20; ++i) // 20 plots of 256 points: 20,480 vertices wanted
        sprites.push_back(Plot(samples.data(), 256, 0xffu));
    Run(sprites);
    EXPECT_EQ(geometry.LineVertices(), 16 * 1024);

    geometry.Begin();
    std::vector<Sprite> quads(40000, Quad(0, 0, 2, 2, 0xffu, 0.5f, &texture));
    const DrawCommand c = Run(quads);
    EXPECT_EQ(c.vertexCount, FrameGeometry::kQuadVertices);
}
} // namespace
