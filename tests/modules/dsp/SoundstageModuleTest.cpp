// The soundstage: a point for each occupied slot of its list in the slot's
// colour, points that follow the mouse, a fresh scatter with every static
// paint, and audio that passes untouched.

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/PlayerSlot.h"
#include "engine/frame/AudioBlock.h"
#include "modules/dsp/SoundstageModule.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Discards every log line, so the engine can be built without writing anywhere.
class SilentLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

// Records the points the module places.
class PointHost : public ModuleAPI
{
public:
    // One placed point: the colour last set before it was added, its layer, and a copy of the
    // parent sprite, whose rectangle in panel pixels is where the point is drawn.
    struct Point
    {
        std::uint32_t colour;
        int layer;
        Sprite sprite;
    };

    void SetColour(std::uint32_t argb) override { colour = argb; }
    // The checks demand a child rectangle of 0, 0, 1, 1, so each point covers its parent sprite
    // exactly and the tests can read its position and size from the copied parent.
    void AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float) override
    {
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.0f);
        EXPECT_EQ(w, 1.0f);
        EXPECT_EQ(h, 1.0f);
        points.push_back({ colour, layerId, parent });
    }
    // Counts up from 1, so each id the module asks for differs from every earlier one.
    int NextUniqueId() override { return ++ids; }

    std::uint32_t colour = 0;
    int ids = 0;
    std::vector<Point> points;
};

class Soundstage : public ::testing::Test
{
protected:
    Soundstage()
    {
        engine = std::make_unique<CadenzEngine>(log);
        player = new CadenzPlayer(&host, engine.get());
        // The module is given this engine, and occupying this player's slots changes what it
        // paints.
        engine->AddPlayer(player.get());
        module = std::make_unique<SoundstageModule>(&host, engine.get());
        // The tests below derive the point sizes and the inner stage area from these two figures.
        panel.w = 400.0f;
        panel.h = 200.0f;
    }

    // Installing a stub effect is enough to make a slot count as occupied.
    void Occupy(int slot) { InstallProcessor(player->slots[slot], new testsupport::StubEffect("stub", "stub")); }

    // Returns only the points placed by this one paint, since the record is cleared first.
    std::vector<PointHost::Point> Paint(MouseState mouse = {})
    {
        host.points.clear();
        module->PaintControls(&panel, nullptr, &mouse);
        return host.points;
    }

    SilentLog log;
    PointHost host;
    std::unique_ptr<CadenzEngine> engine;
    CadenzPlayer::Ptr player;
    std::unique_ptr<SoundstageModule> module;
    Sprite panel;
};
} // namespace

TEST_F(Soundstage, DrawsOnePointPerOccupiedListedSlotInItsColour)
{
    Texture texture;
    module->PaintPanel(&panel, &texture, nullptr);
    EXPECT_FALSE(texture.brightness.IsEmpty());
    EXPECT_TRUE(Paint().empty());

    Occupy(8);
    Occupy(27); // the reverb slot is not on the stage
    auto points = Paint();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].colour, 0xffc95d63u); // 201, 93, 99
    EXPECT_EQ(points[0].layer, module->layerIds[0]);

    for (const int slot : { 12, 13, 14, 15, 16, 20 })
        Occupy(slot);
    points = Paint();
    ASSERT_EQ(points.size(), 7u);
    const std::uint32_t colours[] = { 0xffc95d63u, 0xff804880u, 0xff804880u, 0xff804880u,
                                      0xff804880u, 0xff8063cau, 0xff266dd3u };
    // Points come in slot order, and each slot's layer index is the slot minus 8: slot 8 gives 0,
    // slot 12 gives 4, slot 20 gives 12.
    const int layers[] = { 0, 4, 5, 6, 7, 8, 12 };
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_EQ(points[i].colour, colours[i]) << i;
        EXPECT_EQ(points[i].layer, module->layerIds[layers[i]]) << i;
        // Each point is 0.18 of the stage's width and height: 72 by 28.8 pixels, the stage being
        // the lower 160 of the panel's 200 pixels.
        EXPECT_FLOAT_EQ(points[i].sprite.w, 0.18f * 400.0f);
        EXPECT_FLOAT_EQ(points[i].sprite.h, 0.18f * 160.0f);
    }
}

TEST_F(Soundstage, PointsFollowTheMouseAndScatterAnewWithEveryStaticPaint)
{
    Occupy(8);
    Occupy(12);
    module->PaintPanel(&panel, nullptr, nullptr);
    for (const int slot : { 8, 12 })
    {
        EXPECT_GE(module->GetX(slot), 0.0f);
        EXPECT_LT(module->GetX(slot), 1.0f);
    }
    const auto before = Paint();
    const float x12 = module->GetX(12), y12 = module->GetY(12);

    // Pressed inside point 8 and dragged 20 pixels right and 10 down: the
    // mouse is still inside, and the point moves to it.
    MouseState mouse;
    mouse.down = 1;
    // Rounding the point's corner up to whole pixels and adding 2 puts the press just inside the
    // 72 by 28.8 pixel point.
    mouse.x = static_cast<int>(std::ceil(before[0].sprite.x)) + 2;
    mouse.y = static_cast<int>(std::ceil(before[0].sprite.y)) + 2;
    mouse.dragX = 20;
    mouse.dragY = 10;
    const float mx = static_cast<float>(mouse.x + mouse.dragX);
    const float my = static_cast<float>(mouse.y + mouse.dragY);
    const auto after = Paint(mouse);
    // The inner stage starts 5 % in from each edge of the stage and spans 90 % of it: x from 20
    // over 360 pixels, y from 48 over 144.
    const float innerX = 0.05f * 400.0f, innerW = 0.9f * 400.0f;
    const float innerY = 0.2f * 200.0f + 0.05f * 160.0f, innerH = 0.9f * 160.0f;
    EXPECT_FLOAT_EQ(module->GetX(8), (mx - innerX) / innerW);
    EXPECT_FLOAT_EQ(module->GetY(8), (my - innerY) / innerH);
    // The point's left edge lies half its width, 36 = 0.1 × 360 pixels, left of the mouse, so the
    // point is centred on it horizontally.
    EXPECT_NEAR(after[0].sprite.x, mx - 0.1f * innerW, 1e-3f);

    // Point 12 follows only if the mouse happened to lie on it as well.
    const Sprite& other = before[1].sprite;
    // Whether the drag's end falls inside point 12's earlier rectangle depends on the scatter, so
    // either outcome is accepted as long as point 12's movement agrees with it.
    const bool under = mx >= other.x && mx < other.x + other.w && my >= other.y && my < other.y + other.h;
    EXPECT_EQ(module->GetX(12) != x12 || module->GetY(12) != y12, under);

    // A new static paint scatters them again.
    const float draggedX = module->GetX(8);
    module->PaintPanel(&panel, nullptr, nullptr);
    EXPECT_NE(module->GetX(8), draggedX);
}

TEST_F(Soundstage, LeavesTheAudioAndTheFrameAlone)
{
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 3;
    block.SetStoredCount(3);
    block.Channel1()[0] = 0.5f;
    block.Channel1()[1] = -0.25f;
    block.Channel1()[2] = 1.0f;
    CadenzFrame frame;
    EXPECT_EQ(module->Process(block, &frame), nullptr); // the input frame passes on
    EXPECT_EQ(block.format, AudioBlock::kMono);
    EXPECT_EQ(block.Channel1()[1], -0.25f);
    // The second argument is the sample rate the module reports afterwards.
    module->Prepare(0, 48000);
    EXPECT_EQ(module->GetSampleRate(), 48000);
}
