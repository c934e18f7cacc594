/*
 * Covers GravMods from several sides. It copies fader gains, parameter triples and modulation
 * assignments into FrameSettings in a fixed slot order. Each block it reduces the modulation
 * values of the analysis records to per-parameter display maxima. Mouse points are turned into a
 * 128-entry curve and the modulation tables built from it. The panel decides which widgets and
 * curves to draw, depending on the parameter selected on the host.
 */
#include "modules/harmonic/GravMods.h"

#include "EffectPanelHost.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;

// The instrument's modulation values of exchange record r, in the order
// "Amount", "Tone", "Blow", "Spread" (the last four floats of the record).
void SetModulationValues(CadenzFrame& frame, int r, float amount, float tone, float blow, float spread)
{
    const float values[4] = { amount, tone, blow, spread };
    AnalysisRecord& record = frame.analysis.analysisRecords[r];
    // The four floats are written into the last 16 bytes of the record's data, which is where
    // Process reads each parameter's modulation value.
    std::memcpy(record.data + sizeof record.data - sizeof values, values, sizeof values);
}

// A control holds three atomics: slot 0 is the value, and slots 1 and 2 are the low and high ends
// of its range.
void SetTriple(CadenzModule& m, int control, float v, float low, float high)
{
    m.controlValues[control][0].store(v);
    m.controlValues[control][1].store(low);
    m.controlValues[control][2].store(high);
}

void ExpectTriple(const float (&t)[3], float v, float low, float high)
{
    EXPECT_EQ(t[0], v);
    EXPECT_EQ(t[1], low);
    EXPECT_EQ(t[2], high);
}

// Panel of 400 x 200 pixels: the drawing area is x 40..360, y 40..120.
constexpr float kPanelW = 400.0f;
constexpr float kPanelH = 200.0f;

// These map a fraction of the drawing area to a fraction of the panel. For example, AreaX(0.5) =
// (40 + 160) / 400 = 0.5 and AreaY(0.25) = (40 + 20) / 200 = 0.3.
float AreaX(float x) { return (40.0f + 320.0f * x) / kPanelW; }
float AreaY(float y) { return (40.0f + 80.0f * y) / kPanelH; }
} // namespace

TEST(GravMods, FaderGainsAndParameterRecordsReachTheSettings)
{
    GravMods mods(nullptr);
    auto settings = std::make_unique<FrameSettings>();
    settings->Reset();
    mods.FillFrameSettings(*settings);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(settings->bandGains[i], 1.0f) << i;
    for (int i = 0; i < 128; ++i)
    {
        // With no point drawn, tables 0 and 2 stay zero. One point later makes table 0 all ones
        // and table 2 equal to 1 minus the curve.
        ASSERT_EQ(settings->modTables[0][i], 0.0f); // nothing drawn yet
        ASSERT_EQ(settings->modTables[2][i], 0.0f);
    }

    // Fader v gives (2 v)^2.
    const float faders[8] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f, 0.9f, 0.6f };
    for (int i = 0; i < 8; ++i)
        mods.controlValues[GravMods::kFirstHarmonic + i][0].store(faders[i]);

    // Each parameter a distinct triple; Tone and Spread modulated.
    SetTriple(mods, GravMods::kAmount, 0.11f, 0.12f, 0.13f);
    SetTriple(mods, GravMods::kTone, 0.21f, 0.22f, 0.23f);
    SetTriple(mods, GravMods::kSpread, 0.31f, 0.32f, 0.33f);
    SetTriple(mods, GravMods::kBlow, 0.41f, 0.42f, 0.43f);
    SetTriple(mods, GravMods::kPluck, 0.51f, 0.52f, 0.53f);
    ModulationAssignment tone;
    tone.source = 3;
    tone.rate = 0.7f;
    ModulationAssignment spread;
    spread.source = 8;
    spread.amount = -0.4f;
    mods.SetModulation(GravMods::kTone, tone);
    mods.SetModulation(GravMods::kSpread, spread);

    mods.FillFrameSettings(*settings);
    const float expected[8] = { 0.0f, 0.25f, 1.0f, 2.25f, 4.0f, 0.04f, 3.24f, 1.44f };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(settings->bandGains[i], expected[i]) << i;

    const GravModsSettings& g = settings->gravMods;
    ExpectTriple(g.tripleA, 0.51f, 0.52f, 0.53f); // Pluck
    ExpectTriple(g.tripleB, 0.21f, 0.22f, 0.23f); // Tone
    ExpectTriple(g.tripleC, 0.41f, 0.42f, 0.43f); // Blow
    ExpectTriple(g.tripleD, 0.31f, 0.32f, 0.33f); // Spread
    ExpectTriple(g.tripleE, 0.11f, 0.12f, 0.13f); // Amount
    EXPECT_EQ(g.assignment1.source, 3); // Tone's record
    EXPECT_EQ(g.assignment1.rate, 0.7f);
    EXPECT_EQ(g.assignment2.source, 8); // Spread's record
    EXPECT_EQ(g.assignment2.amount, -0.4f);
    // Slots 0 and 3 have no assignment, so they keep source 0.
    EXPECT_EQ(g.assignment0.source, 0);
    EXPECT_EQ(g.assignment3.source, 0);
}

TEST(GravMods, ShowsTheLargestModulationEachVoiceReached)
{
    GravMods mods(nullptr);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 8;
    block.Channel1()[3] = 0.25f;

    // No voice has reached anything: all zero.
    EXPECT_EQ(mods.Process(block, frame.get()), frame.get());
    for (int d = 0; d < GravMods::kDisplayCount; ++d)
        EXPECT_EQ(mods.DisplayValue(d), 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Record 0 carries a negative Blow and a NaN Spread. Each display takes the largest value over
    // the records: Amount max(0.2, 0.5) = 0.5, Tone max(0.7, 0.1) = 0.7, Blow 0.3, and Spread 0.9,
    // where the NaN does not win.
    SetModulationValues(*frame, 0, 0.2f, 0.7f, -1.0f, nan);
    SetModulationValues(*frame, 3, 0.5f, 0.1f, 0.3f, 0.9f);
    EXPECT_EQ(mods.Process(block, frame.get()), frame.get());
    EXPECT_EQ(mods.DisplayValue(GravMods::kShowAmount), 0.5f);
    EXPECT_EQ(mods.DisplayValue(GravMods::kShowTone), 0.7f);
    EXPECT_EQ(mods.DisplayValue(GravMods::kShowBlow), 0.3f);
    EXPECT_EQ(mods.DisplayValue(GravMods::kShowSpread), 0.9f);
    EXPECT_EQ(block.format, AudioBlock::kMono);
    // Process only reads the frame; the mono block and its samples pass through untouched.
    EXPECT_EQ(block.Channel1()[3], 0.25f);

    // Recomputed every block.
    frame->Reset();
    mods.Process(block, frame.get());
    EXPECT_EQ(mods.DisplayValue(GravMods::kShowSpread), 0.0f);
}

TEST(GravMods, OneDrawnPointShapesTheTables)
{
    EffectPanelHost host;
    GravMods mods(&host);
    PanelDriver panel(mods, host, kPanelW, kPanelH);

    panel.Click(AreaX(0.5f), AreaY(0.25f));
    ASSERT_EQ(mods.Drawing().count, 1);
    EXPECT_EQ(mods.Drawing().points[0], 0.5f);
    EXPECT_EQ(mods.Drawing().points[1], 0.25f);

    // Entry floor(0.5 * 127 + 0.5) = 64 holds the point; straight lines from
    // 1 before entry 0 and to 1 after entry 127.
    const float* curve = mods.Curve();
    EXPECT_EQ(curve[64], 0.25f);
    // As a worked value, entry 0 is 1 - 0.75 / 65 ≈ 0.98846 and entry 127 is 0.25 + 0.75 × 63 / 64
    // ≈ 0.98828, so neither end reaches 1.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(curve[i], 1.0f - 0.75f * static_cast<float>(i + 1) / 65.0f, 1e-6f) << i;
    for (int i = 65; i < 128; ++i)
        EXPECT_NEAR(curve[i], 0.25f + 0.75f * static_cast<float>(i - 64) / 64.0f, 1e-6f) << i;

    auto settings = std::make_unique<FrameSettings>();
    settings->Reset();
    mods.FillFrameSettings(*settings);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_EQ(settings->modTables[0][i], 1.0f) << i;
        ASSERT_EQ(settings->modTables[2][i], 1.0f - curve[i]) << i;
    }

    // The points are plotted over the drawing area.
    panel.Idle();
    // The point sprite points straight at Drawing().points, and its count is the number of points.
    const auto points = host.SpritesOfKind(4);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].count, 1);
    EXPECT_EQ(points[0].data, mods.Drawing().points);

    // A point on the top edge (y exactly 0) is no anchor: the curve is flat.
    panel.Click(AreaX(0.3f), AreaY(0.0f));
    ASSERT_EQ(mods.Drawing().count, 1);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_EQ(curve[i], 1.0f) << i;
        ASSERT_EQ(mods.ShapeB(i), 0.0f) << i;
    }
}

TEST(GravMods, AStrokeTakes256PointsAndANewPressStartsOver)
{
    EffectPanelHost host;
    GravMods mods(&host);
    PanelDriver panel(mods, host, kPanelW, kPanelH);

    // The press flag is set only on frame 0. After that, each frame drags one pixel further right,
    // offering one new point per frame.
    MouseState m = panel.At(AreaX(0.2f), AreaY(0.5f));
    m.down = 1;
    m.pressed = 1;
    for (int f = 0; f < 300; ++f)
    {
        m.dragging = f > 0 ? 1 : 0;
        m.dragX = f;
        const MouseState after = panel.Frame(m);
        // Frames 0 to 255 add points 1 to 256 and report the mouse as consumed. From frame 256 on,
        // the stroke is full and the frames pass through.
        EXPECT_EQ(after.consumed, f < 256 ? 1 : 0) << f;
        m.pressed = 0;
    }
    EXPECT_EQ(mods.Drawing().count, 256);
    // The last point kept is the 256th: dragged 255 pixels.
    EXPECT_FLOAT_EQ(mods.Drawing().points[2 * 255], (AreaX(0.2f) * kPanelW + 255.0f - 40.0f) / 320.0f);

    MouseState up = panel.At(AreaX(0.2f), AreaY(0.5f));
    up.released = 1;
    // A release ends the stroke, so the next click begins a fresh drawing of one point.
    panel.Frame(up);
    panel.Click(AreaX(0.7f), AreaY(0.5f));
    EXPECT_EQ(mods.Drawing().count, 1);
}

TEST(GravMods, PanelFadersKnobsAndCurvesFollowTheMouse)
{
    EffectPanelHost host;
    GravMods mods(&host);
    PanelDriver panel(mods, host, kPanelW, kPanelH);
    panel.PaintPanel();
    for (const char* label : { "H1", "H8", "root", "b7th", "+12", "-24", "-90", "Pluck", "Spread", "Blow", "Tone",
                               "Amount" })
        EXPECT_TRUE(panel.texture.brightness.ContainsText(label)) << label;
    panel.Idle();
    // Every control drawn once: knobs for the parameters, faders for H1 .. H8.
    EXPECT_EQ(host.LastWidget(mods.layerIds[GravMods::kAmount])->kind, "knob");
    EXPECT_EQ(host.LastWidget(mods.layerIds[GravMods::kFirstHarmonic])->kind, "fader");

    // Fader H1 (x 42.8 .. 57.2, y 40 .. 120): a click on its top edge.
    panel.Click(50.0f / kPanelW, 40.0f / kPanelH);
    EXPECT_FLOAT_EQ(mods.ControlValue(GravMods::kFirstHarmonic), 1.0f);
    const auto* fader = host.LastWidget(mods.layerIds[GravMods::kFirstHarmonic]);
    ASSERT_NE(fader, nullptr);
    EXPECT_EQ(fader->kind, "fader");
    EXPECT_FLOAT_EQ(fader->value, 1.0f);
    auto settings = std::make_unique<FrameSettings>();
    settings->Reset();
    mods.FillFrameSettings(*settings);
    // Fader value 1 gives a gain of (2 × 1)² = 4 on harmonic 1.
    EXPECT_FLOAT_EQ(settings->bandGains[0], 4.0f);

    // The "Amount" knob (square 326.75 .. 379.25 x 135 .. 187.5): 30 pixels
    // up from 0.5 is 1.0, with the range on the value (no modulation).
    panel.Drag(353.0f / kPanelW, 160.0f / kPanelH, 0, -30);
    EXPECT_FLOAT_EQ(mods.ControlValue(GravMods::kAmount, 0), 1.0f);
    EXPECT_FLOAT_EQ(mods.ControlValue(GravMods::kAmount, 1), 1.0f);
    EXPECT_FLOAT_EQ(mods.ControlValue(GravMods::kAmount, 2), 1.0f);
    // The drag also selects the knob on the host, and that selection is what the curve display
    // below keys on.
    EXPECT_EQ(host.selected, GravMods::kAmount);
    const auto* knob = host.LastWidget(mods.layerIds[GravMods::kAmount]);
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->kind, "knob");
    EXPECT_FLOAT_EQ(knob->value, 1.0f);

    // Which curves show depends on the parameter under edit: "Tone" the
    // second curve only, "Spread" the drawn one only, others both; the
    // spread preview always.
    const auto plotted = [&](int selected) {
        host.selected = selected;
        panel.Idle();
        std::vector<const float*> data;
        for (const Sprite& s : host.SpritesOfKind(3))
            data.push_back(s.data);
        return data;
    };
    const float* drawn = mods.Curve();
    const float* preview = mods.SpreadPreview();
    auto tone = plotted(GravMods::kTone);
    ASSERT_EQ(tone.size(), 2u);
    EXPECT_EQ(tone[1], preview);
    // The first curve under Tone is a buffer apart from the drawn curve. Its entry 5 reads 0.9.
    EXPECT_NE(tone[0], drawn);
    EXPECT_EQ(tone[0][5], 0.9f);
    auto spread = plotted(GravMods::kSpread);
    ASSERT_EQ(spread.size(), 2u);
    EXPECT_EQ(spread[0], drawn);
    auto other = plotted(-1);
    // With nothing selected, three curves are plotted: the drawn one first, then the 0.9 curve,
    // then the spread preview.
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[0], drawn);
    EXPECT_EQ(other[1][5], 0.9f);
}
