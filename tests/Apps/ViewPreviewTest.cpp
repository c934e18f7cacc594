/*
 * Renders three views into preview images and checks a few pixels of each: the compact essentials
 * view together with the modules view it hands to its shell, the CPU overlay, and the rack in two
 * module line-ups. Each test fills a FakeController's slots with FakeProcessor modules and then
 * calls Frame to lay the view out over a 1000x700 or 1400x1000 area. It then passes the sprites
 * the view collected to RenderViewPreview. The pictures go to disk only when an environment
 * variable names a directory, so normal runs only check the pixel reds.
 */
#include "Apps/Rack/ModulesView.h"
#include "Apps/Rack/Rack.h"
#include "Apps/TonewireEssentials/TonewireEssentials.h"
#include "Apps/ViewPreview.h"
#include "Apps/Visualizations/CPUUsageView.h"
#include "Apps/Visualizations/KeyboardVisualization.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace viewtests;

namespace
{
// Set TONEWIRE_VIEW_PREVIEW_DIR to keep the pictures as PNG files.
void Keep(const juce::Image& image, const char* name)
{
    // Without the variable nothing is written. When it is set, a failed write is reported as a
    // test failure, but the pixel checks that follow still run.
    if (const char* dir = std::getenv("TONEWIRE_VIEW_PREVIEW_DIR"))
    {
        EXPECT_TRUE(WritePreviewPng(image, juce::File(dir).getChildFile(name)));
    }
}

// The pointer is reference counted, so the controller slot it is stored in shares ownership of the
// fake module.
juce::ReferenceCountedObjectPtr<FakeProcessor> Module(const char* name, int parameters, int units)
{
    juce::ReferenceCountedObjectPtr<FakeProcessor> p = new FakeProcessor;
    p->name = name;
    p->parameters = parameters;
    p->units = units;
    return p;
}
} // namespace

TEST(ViewPreview, TheCompactViewWithItsModulesAndKeyboard)
{
    // Both are assigned through the class name, so they are static and stay set for any later test
    // in the same process.
    TonewireEssentials::introductionShown = true;
    TonewireEssentials::liveDisplayRequested = true;
    // The shell's owner deletes the modules view, whose plug-in views hand
    // their processors back to the controller: the controller outlives it.
    FakeController controller;
    FakeShell shell;
    controller.slots[1] = Module("Tracker", 4, 3);
    controller.slots[3] = Module("Splitter", 7, 3);
    controller.slots[8] = Module("Synth", 5, 2);
    controller.slots[24] = Module("Master", 3, 2);
    controller.slots[29] = Module("LiveTrack", 0, 6);
    // One played entry, so the keyboard has a lit key for the darker-pixel check below.
    controller.played[40] = NoteDisplayEntry { 3, 0, 40.0f, 5, 0, 0, 0 };

    TonewireEssentials view(&shell, &controller);
    // Frame lays the view out over the whole area with the pointer at (-5, -5), outside it.
    Frame(view, MakeAreaSprite(0, 0, 1000, 700), At(-5, -5));
    // The compact view does not frame its modules view itself but adds it to the shell's owner.
    // Exactly one view must have been added, and the test frames it separately over the same area.
    ASSERT_EQ(shell.owner.added.size(), 1u);
    View& modules = *shell.owner.added[0];
    Frame(modules, MakeAreaSprite(0, 0, 1000, 700), At(-5, -5));

    // The modules view's sprites are appended after the view's own, so they are rendered after it.
    std::vector<Sprite> all = view.sprites;
    all.insert(all.end(), modules.sprites.begin(), modules.sprites.end());
    const juce::Image picture = RenderViewPreview(all, 1000, 700);
    Keep(picture, "compact-1000x700.png");

    // A white key (grey 0xB0) in the keyboard's row, a lit key darker, and
    // the panel grey of a module header in the stage.
    const auto g = TonewireEssentials::Layout(1000, 700, false);
    const Sprite k = g.Keyboard();
    const auto kb = KeyboardView::Layout(k.x, k.y, k.w, k.h);
    // At 1.4 and 2.4 key steps the probes fall inside the second and third keys, at 90% of the
    // keyboard's height.
    EXPECT_EQ(picture.getPixelAt(int(kb.x + kb.Step() * 1.4f), int(kb.y + kb.h * 0.9f)).getRed(), 0xB0);
    EXPECT_EQ(picture.getPixelAt(int(kb.x + kb.Step() * 2.4f), int(kb.y + kb.h * 0.9f)).getRed(), 0x80);
    // The cast relies on the added view being a ModulesView. editorAreas.at(1) throws if slot 1
    // has no area, which fails the test.
    const auto& modulesView = static_cast<ModulesView&>(modules);
    const Sprite first = modulesView.editorAreas.at(1);
    EXPECT_EQ(picture.getPixelAt(int(first.x + first.w / 2), int(first.y + first.h * 0.5f)).getRed(), 0x54);
}

TEST(ViewPreview, TheCpuOverlay)
{
    FakeShell shell;
    FakeController controller;
    controller.slots[3] = Module("Splitter", 0, 3);
    controller.slots[12] = Module("Synth", 0, 3);
    // Loads are keyed by slot, and slots 1 and 26 get a load without a module in them.
    controller.loads[1] = 0.2;
    controller.loads[3] = 0.05;
    controller.loads[12] = 0.3;
    controller.loads[26] = 0.02;
    CPUUsageView view(&shell, &controller);
    Frame(view, MakeAreaSprite(0, 0, 1000, 700), At(-5, -5));
    const juce::Image picture = RenderViewPreview(view.sprites, 1000, 700);
    Keep(picture, "cpu-overlay-1000x700.png");
    // The shade darkens the background; the ring has colour.
    EXPECT_LT(picture.getPixelAt(50, 50).getRed(), 0x80);
}

TEST(ViewPreview, TheRackWithItsDefaultModulesAndWithASynthAndReverb)
{
    struct Variant
    {
        const char* file;
        const char* chainHead;
        const char* reverb;
    };
    const Variant variants[] = { { "rack-1400x1000.png", "Grav Bass", "Hall" },
                                 { "rack-synth-reverb-1400x1000.png", "FM Synth", "Plate Reverb" } };
    for (const Variant& v : variants)
    {
        // Called at the top of each variant, before a new shell, controller and rack are built.
        Rack::ForgetLiveTrackLoad();
        FakeShell shell;
        shell.width = 1400;
        shell.height = 1000;
        FakeController controller;
        controller.slots[1] = Module("Tonewire Guitar", 4, 3);
        controller.identifiers[1] = "Tonewire Guitar";
        controller.slots[3] = Module("Splitter", 2, 2);
        controller.slots[12] = Module(v.chainHead, 5, 2);
        controller.slots[16] = Module("Piano", 5, 2);
        controller.slots[24] = Module("Mixer", 3, 2);
        controller.slots[26] = Module("Cabinet", 1, 2);
        controller.slots[27] = Module(v.reverb, 3, 2);
        controller.slots[29] = Module("LiveTrack", 0, 6);
        controller.outputValues[1] = 0.7f;
        // 64 samples of a sine of amplitude 0.3 at 0.4 radians per sample. The array is declared
        // in the loop body, so it lives as long as this variant's rack.
        float trace[64];
        for (int i = 0; i < 64; ++i)
            trace[i] = 0.3f * std::sin(float(i) * 0.4f);
        controller.traces[1] = trace;
        SpriteColourState colour;
        // The colour state is bound only for this loop body and is released when the body ends.
        ScopedSpriteColour bound(colour);

        Rack rack(&shell, &controller);
        // Set after the rack is built and before Frame, so the first frame already uses this
        // scroll.
        shell.rackScroll.position = -3; // main row on top, live track and keyboard below
        Frame(rack, MakeAreaSprite(0, 0, 1400, 1000), At(-5, -5));
        const juce::Image picture = RenderViewPreview(rack.sprites, 1400, 1000);
        Keep(picture, v.file);

        // The title plate's darker strip and the background panel's grey.
        EXPECT_EQ(picture.getPixelAt(20, 200).getRed(), 0x59) << v.file;
        EXPECT_EQ(picture.getPixelAt(1390, 5).getRed(), 0x66) << v.file;
    }
}
