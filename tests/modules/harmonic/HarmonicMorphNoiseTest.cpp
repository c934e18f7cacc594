/*
 * Drives three harmonic modules against EffectPanelHost, which records layers, widgets, texts and
 * clears, while PanelDriver turns panel-relative clicks and drags into mouse frames. The morph
 * tests read the stroke's first point from the frame settings, fill two selectors from a scratch
 * data folder and check that a name layer is cleared only when its name changes. The noise test
 * follows its amount through a stepping knob that wraps. The compressor test compares its output
 * with a ResynthProcessor fed the same advancing spectrum.
 */
#include "modules/harmonic/HarmonicCompressor.h"
#include "modules/harmonic/HarmonicMorph.h"
#include "modules/harmonic/HarmonicNoise.h"

#include "EffectPanelHost.h"
#include "EffectTestFrames.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>

namespace
{
using harmonic_test::EffectPanelHost;
using harmonic_test::PanelDriver;

// Panel of 300 x 200 pixels: the pad is (15, 40) .. (285, 160).
constexpr float kW = 300.0f;
constexpr float kH = 200.0f;
constexpr int kName0 = 21; // the name layers, after the base's twenty
constexpr int kName1 = 22;

// A user data folder of its own, removed at the end.
struct DataFolder
{
    testsupport::ScratchFolder scratch { "tonewire-morph-test" };
    // Must stay declared after scratch: members are built in declaration order, and root reads
    // scratch.Get().
    const juce::File root = scratch.Get();

    void Write(const juce::String& relative, const void* bytes, size_t size)
    {
        // Creates any missing parent folder first, so nested paths such as the Samplebanks/more
        // subfolder can be written.
        const juce::File file = root.getChildFile(relative);
        file.getParentDirectory().createDirectory();
        if (size == 0)
            file.create(); // the framework deletes a file replaced by no bytes
        else
            file.replaceWithData(bytes, size);
    }
};

// Linear search by item name; -1 means the name is not listed, which the callers turn into a
// failed assertion.
int IndexOf(HarmonicMorph::Selector& selector, const std::string& name)
{
    for (int i = 0; i < selector.GetNumItems(); ++i)
        if (name == selector.GetItemName(i))
            return i;
    return -1;
}
} // namespace

TEST(HarmonicMorph, TheFirstPointOfTheStrokeIsSentLimitedToZeroToOne)
{
    EffectPanelHost host;
    HarmonicMorph morph(&host);
    PanelDriver panel(morph, host, kW, kH);
    auto frame = harmonic_test::EmptyFrame();

    morph.FillFrameSettings(frame->settings);
    EXPECT_EQ(frame->settings.morphA, 0.0f); // nothing drawn yet
    EXPECT_EQ(frame->settings.morphB, 0.0f);

    // A click at the pad's centre, then a drag: only the first point is sent.
    panel.Click(150.0f / kW, 100.0f / kH);
    morph.FillFrameSettings(frame->settings);
    // The pad spans 270 by 120 pixels from (15, 40), so the centre (150, 100) maps to (150 - 15) /
    // 270 = 0.5 and (100 - 40) / 120 = 0.5.
    EXPECT_FLOAT_EQ(frame->settings.morphA, 0.5f);
    EXPECT_FLOAT_EQ(frame->settings.morphB, 0.5f);
    panel.Drag(60.0f / kW, 70.0f / kH, 50, 20);
    EXPECT_GT(morph.Pad().count, 1);
    morph.FillFrameSettings(frame->settings);
    // The drag begins a new stroke at (60, 70); although the pad now holds more than one point,
    // the values sent are its first point's: (60 - 15) / 270 = 45/270 and (70 - 40) / 120 =
    // 30/120.
    EXPECT_FLOAT_EQ(frame->settings.morphA, 45.0f / 270.0f);
    EXPECT_FLOAT_EQ(frame->settings.morphB, 30.0f / 120.0f);

    // A first point beyond the pad's rectangle is limited when sent; the
    // morph does not take the mouse from other controls.
    MouseState far = panel.At(150.0f / kW, 100.0f / kH);
    far.down = 1;
    far.pressed = 1;
    far.dragX = 400;
    far.dragY = -200;
    EXPECT_EQ(panel.Frame(far).consumed, 0);
    // The stored point keeps its unclamped x above 1; only the values sent are limited, to 1 for x
    // and 0 for y, as the point lies right of and above the pad.
    EXPECT_GT(morph.Pad().points[0], 1.0f);
    morph.FillFrameSettings(frame->settings);
    EXPECT_EQ(frame->settings.morphA, 1.0f);
    EXPECT_EQ(frame->settings.morphB, 0.0f);

    const auto points = host.SpritesOfKind(4);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].count, 1);
    EXPECT_FLOAT_EQ(points[0].lineSize, 0.03f);

    AudioBlock block;
    harmonic_test::FillMono(block, 32, 0.5f);
    // Processing returns the input frame and leaves the samples as they were, so the morph acts
    // only through the settings it fills.
    EXPECT_EQ(morph.Process(block, frame.get()), frame.get());
    EXPECT_EQ(block.Channel1()[31], 0.5f);
}

TEST(HarmonicMorph, SelectorsListLoadAndShowTheChosenSoundSet)
{
    DataFolder folder;
    folder.Write("Samplebanks/Flute.tapotron", "", 0); // an empty set reads as a set without notes
    const unsigned char refused[] = { 200, 0, 0 };     // a pitch byte outside the table
    folder.Write("Samplebanks/more/Broken.tapotronraw", refused, sizeof refused);
    folder.Write("Samplebanks/notes.txt", "x", 1);

    EffectPanelHost host;
    host.dataFolder = folder.root.getFullPathName();
    HarmonicMorph morph(&host);
    PanelDriver panel(morph, host, kW, kH);
    HarmonicMorph::Selector& first = morph.GetSelector(0);
    HarmonicMorph::Selector& second = morph.GetSelector(1);
    // Only the two sound-set files are listed, with Broken found inside the nested folder and
    // notes.txt left out; indexes outside 0..1 give an empty name.
    ASSERT_EQ(first.GetNumItems(), 2);
    EXPECT_EQ(std::string(first.GetItemName(2)), "");
    EXPECT_EQ(std::string(first.GetItemName(-1)), "");
    const int flute = IndexOf(first, "Flute");
    const int broken = IndexOf(first, "Broken");
    ASSERT_GE(flute, 0);
    ASSERT_GE(broken, 0);

    panel.PaintPanel();
    EXPECT_FALSE(panel.texture.relief.IsEmpty()); // the pad
    panel.Idle();
    EXPECT_EQ(host.Texts(kName0), std::vector<std::string> { "-" });
    EXPECT_EQ(host.Texts(kName1), std::vector<std::string> { "-" });
    ASSERT_NE(host.PlacementOf(kName1), nullptr);
    EXPECT_FLOAT_EQ(host.PlacementOf(kName1)->sprite.x, 150.0f);

    first.SelectItem(flute);
    second.SelectItem(broken); // refused: the slot keeps what it had
    EXPECT_EQ(first.GetChosen(), flute);
    EXPECT_EQ(second.GetChosen(), -1);
    ASSERT_NE(morph.GetSet(0), nullptr);
    EXPECT_EQ(morph.GetSet(1), nullptr);
    // Two idles follow the load but the clear count rises by one, so a name layer is cleared and
    // redrawn only when its text changes.
    const int clearsBefore = host.clears[kName0];
    panel.Idle();
    EXPECT_EQ(host.Texts(kName0), std::vector<std::string> { "Flute" });
    EXPECT_EQ(host.Texts(kName1), std::vector<std::string> { "-" });
    panel.Idle(); // unchanged names are not drawn again
    EXPECT_EQ(host.clears[kName0], clearsBefore + 1);

    // Neither a refused set nor an index past the list replaces the Flute already in slot 0.
    first.SelectItem(broken);
    first.SelectItem(7);
    EXPECT_EQ(morph.SetName(0), "Flute");
}

TEST(HarmonicMorph, KnobControlsRedrawTheirKnob)
{
    EffectPanelHost host;
    HarmonicMorph morph(&host);
    EXPECT_EQ(morph.GetPanelColour(), 0xFF8C5999u);
    morph.controlValues[1][0].store(0.7f);
    host.SelectLayer(5);
    // Two changes but one widget: layer 5 ends with a single knob carrying extra 1 and value 0.7,
    // so only one of the two calls draws a knob here.
    morph.ControlChanged(1, 5, 0.7f, 0.5f);
    morph.ControlChanged(2, 5, 0.7f, 0.5f);
    ASSERT_EQ(host.layers[5].widgets.size(), 1u);
    EXPECT_EQ(host.layers[5].widgets[0].kind, "knob");
    EXPECT_EQ(host.layers[5].widgets[0].extra, 1);
    EXPECT_FLOAT_EQ(host.layers[5].widgets[0].value, 0.7f);
}

TEST(HarmonicNoise, SendsItsAmountAndTheKnobStepsAndWraps)
{
    EffectPanelHost host;
    HarmonicNoise noise(&host);
    auto frame = harmonic_test::EmptyFrame();
    for (int b = 0; b < 3; ++b)
    {
        frame->settings.Reset();
        noise.FillFrameSettings(frame->settings);
        EXPECT_EQ(frame->settings.noiseAmount, 0.5f);
    }
    AudioBlock block;
    harmonic_test::FillMono(block, 32, 0.5f);
    EXPECT_EQ(noise.Process(block, frame.get()), frame.get());
    EXPECT_EQ(block.format, AudioBlock::kMono);

    PanelDriver panel(noise, host, 200.0f, 400.0f);
    panel.PaintPanel();
    for (int layer = 21; layer <= 23; ++layer)
    {
        ASSERT_NE(host.LastWidget(layer), nullptr);
        EXPECT_EQ(host.LastWidget(layer)->kind, "step");
        EXPECT_EQ(host.LastWidget(layer)->extra, 21);
    }

    // The knob is the box (10, 80) .. (190, 164): twenty clicks from 0 reach
    // 1, the next wraps to 0.
    noise.SetAmount(0.0f);
    // Clicking at (0.5, 0.3) of a 200 by 400 panel hits (100, 120), inside the knob; each click
    // adds 1/20 = 0.05.
    for (int c = 0; c < 20; ++c)
        panel.Click(0.5f, 0.3f);
    EXPECT_NEAR(noise.GetAmount(), 1.0f, 1e-6f);
    EXPECT_NEAR(host.LastWidget(21)->value, 1.0f, 1e-6f);
    noise.FillFrameSettings(frame->settings);
    EXPECT_NEAR(frame->settings.noiseAmount, 1.0f, 1e-6f);
    panel.Click(0.5f, 0.3f);
    // The twenty-first click wraps from 1 back to exactly 0, and the wrapped value is what the
    // settings then carry.
    EXPECT_EQ(noise.GetAmount(), 0.0f);
    noise.FillFrameSettings(frame->settings);
    EXPECT_EQ(frame->settings.noiseAmount, 0.0f);
}

TEST(HarmonicCompressor, RendersLikeTheHarmonicProcessorBase)
{
    harmonic_test::SpectrumFrame s;
    s.magnitudes[5] = 0.3f;
    s.magnitudes[17] = 0.1f;
    HarmonicCompressor compressor(nullptr);
    compressor.Prepare(0, 44100);
    ResynthProcessor reference(nullptr);
    harmonic_test::BlockBuffer expected;
    AudioBlock block;
    for (int b = 0; b < 3; ++b)
    {
        s.Advance(256);
        harmonic_test::FillMono(block, 256, 0.7f);
        EXPECT_EQ(compressor.Process(block, s.frame.get()), s.frame.get());
        expected.SetCount(256);
        RenderHarmonicFrame(reference, expected.Buffer(), *s.frame);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(block.Channel2()[i], expected.Left()[i]) << i;
    }
}
