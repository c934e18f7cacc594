/*
 * Checks that GravEQModule turns each of its eight faders into a harmonic band gain in the frame
 * settings, and that Process returns the frame it was given with the audio block untouched. The
 * panel test paints the scale labels and reads back the fader widgets and their placement. It then
 * drives clicks and drags to show how a vertical mouse position sets fader 2's value and, from
 * that, its gain.
 */
#include "modules/harmonic/GravEQModule.h"

#include "EffectPanelHost.h"
#include "EffectTestFrames.h"

#include <gtest/gtest.h>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;
} // namespace

TEST(GravEQModule, FadersGiveTheHarmonicGainsAndTheFramePassesUnchanged)
{
    GravEQModule eq(nullptr);
    auto frame = harmonic_test::EmptyFrame();
    // Filling every gain with 7 first proves that FillFrameSettings overwrites all eight, rather
    // than keeping old values. The default faders then give exactly 1.
    for (float& g : frame->settings.bandGains)
        g = 7.0f;
    eq.FillFrameSettings(frame->settings);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(frame->settings.bandGains[i], 1.0f) << i;

    struct Case
    {
        float fader, gain;
    };
    // Each gain is twice the fader, squared. For example, 0.75 gives 1.5² = 2.25, 0.1 gives 0.2² =
    // 0.04, and 0.5 gives the neutral 1.
    const Case cases[8] = { { 0.5f, 1.0f }, { 1.0f, 4.0f }, { 0.25f, 0.25f }, { 0.0f, 0.0f },
                            { 0.75f, 2.25f }, { 0.1f, 0.04f }, { 0.9f, 3.24f }, { 0.5f, 1.0f } };
    for (int i = 0; i < 8; ++i)
        eq.controlValues[i][0].store(cases[i].fader);
    eq.FillFrameSettings(frame->settings);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(frame->settings.bandGains[i], cases[i].gain) << i;

    AudioBlock block;
    harmonic_test::FillMono(block, 100, 0.125f);
    // The module keeps no audio work here: the same frame pointer comes back, and the 100-sample
    // mono block keeps its values.
    EXPECT_EQ(eq.Process(block, frame.get()), frame.get());
    EXPECT_EQ(block.format, AudioBlock::kMono);
    EXPECT_EQ(block.numSamples, 100);
    EXPECT_EQ(block.Channel1()[99], 0.125f);
}

TEST(GravEQModule, PanelScaleLabelsAndFaders)
{
    EffectPanelHost host;
    GravEQModule eq(&host);
    PanelDriver panel(eq, host, 300.0f, 200.0f);
    panel.PaintPanel();
    for (const char* text : { "H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8", "root", "oct", "5th", "3rd", "b7th",
                              "+12", "+9", "+6", "+3", "+0", "-6", "-12", "-24", "-90",
                              "Adjust harmonic composition of each note" })
        EXPECT_TRUE(panel.texture.brightness.ContainsText(text)) << text;
    EXPECT_FALSE(panel.texture.relief.IsEmpty());

    panel.Idle();
    for (int i = 0; i < 8; ++i)
    {
        const auto* fader = host.LastWidget(eq.layerIds[i]);
        ASSERT_NE(fader, nullptr) << i;
        EXPECT_EQ(fader->kind, "fader");
        EXPECT_EQ(fader->value, 0.5f);
    }
    // Fader 2 is placed at (97.8, 40) .. (112.2, 120).
    const auto* placed = host.PlacementOf(eq.layerIds[2]);
    ASSERT_NE(placed, nullptr);
    EXPECT_NEAR(placed->sprite.x, 97.8f, 1e-3f);
    EXPECT_NEAR(placed->sprite.w, 14.4f, 1e-3f);
    EXPECT_NEAR(placed->sprite.h, 80.0f, 1e-3f);

    struct Gesture
    {
        float y;
        int dragDown; // 0: a click
        float value;
    };
    // A click on the top edge is 1, half way down 0.5; dragging below the
    // fader gives 0.
    for (const Gesture g : { Gesture { 40.0f, 0, 1.0f }, Gesture { 80.0f, 0, 0.5f }, Gesture { 100.0f, 100, 0.0f } })
    {
        if (g.dragDown == 0)
            panel.Click(105.0f / 300.0f, g.y / 200.0f);
        else
            panel.Drag(105.0f / 300.0f, g.y / 200.0f, 0, g.dragDown);
        EXPECT_FLOAT_EQ(eq.ControlValue(2), g.value) << g.y;
        EXPECT_FLOAT_EQ(host.LastWidget(eq.layerIds[2])->value, g.value) << g.y;
        // Fader 1, beside it, stays at its 0.5 default, so each gesture changes only the fader
        // under x 105.
        EXPECT_EQ(eq.ControlValue(1), 0.5f);
    }
    auto frame = harmonic_test::EmptyFrame();
    eq.FillFrameSettings(frame->settings);
    // Fader 2 dragged to 0 gives a gain of 0² = 0 for harmonic 3.
    EXPECT_EQ(frame->settings.bandGains[2], 0.0f);
}
