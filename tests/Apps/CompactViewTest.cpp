/*
 * Tests the compact view: how its layout splits the area into live display, keyboard and buttons,
 * and which single overlay it shows (a block-size warning, the one-time introduction, then the
 * modules view). Each test builds the view on a shell whose render component keeps added and
 * removed overlays, runs frames through the fixture's Run, and checks what the shell and
 * controller recorded. The fixture clears the two static flags of TonewireEssentials before each
 * test, so state only carries over between views made within one test.
 */
#include "Apps/Rack/ModulesView.h"
#include "Apps/Rack/PluginView.h"
#include "Apps/TonewireEssentials/TonewireEssentials.h"
#include "Apps/Visualizations/KeyboardVisualization.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
void ExpectRect(const Sprite& s, float x, float y, float w, float h)
{
    // The 1e-3 tolerance absorbs float rounding in the layout's fractional values, such as
    // 87.9375.
    EXPECT_NEAR(s.x, x, 1e-3);
    EXPECT_NEAR(s.y, y, 1e-3);
    EXPECT_NEAR(s.w, w, 1e-3);
    EXPECT_NEAR(s.h, h, 1e-3);
}

// A shell whose render component keeps a real list of live views: the
// overlays added, less those removed; the last one is the overlay.
struct LiveShell : FakeShell
{
    // Keeps the order of owner.added, so the newest overlay that is still live comes last.
    std::vector<View*> Live()
    {
        std::vector<View*> live;
        for (View* v : owner.added)
            if (std::find(owner.removed.begin(), owner.removed.end(), v) == owner.removed.end())
                live.push_back(v);
        return live;
    }
    // Returns null when every added overlay has also been removed.
    View* Overlay() override
    {
        const auto live = Live();
        return live.empty() ? nullptr : live.back();
    }
    bool OnlyTopViewLive() override { return Live().empty(); }
};

struct CompactFixture : ::testing::Test
{
    LiveShell shell;
    FakeController controller;

    // The introduction and the live display load happen once per process through these statics.
    // Without resetting them, the test order would decide whether a test sees an introduction or a
    // load.
    CompactFixture()
    {
        TonewireEssentials::introductionShown = false;
        TonewireEssentials::liveDisplayRequested = false;
    }
    // The default point (-5, -5) lies outside the area, so a plain Run neither hovers nor clicks
    // anything.
    void Run(TonewireEssentials& view, MouseState m = At(-5, -5))
    {
        Frame(view, MakeAreaSprite(0, 0, shell.width, shell.height), m);
        // The overlays' own updates, as the render component runs them.
        for (View* overlay : shell.Live())
            Frame(*overlay, MakeAreaSprite(0, 0, shell.width, shell.height), m);
    }
};
} // namespace

// The expected values are tied together: k is w0 / 4 (703.5 / 4 = 175.875), and the keyboard
// starts where the live display ends (496.5625 + 87.9375 = 584.5).
TEST(CompactGeometry, StripKeyboardAndButtons)
{
    const auto g = TonewireEssentials::Layout(1000, 700, false);
    EXPECT_NEAR(g.T, 469, 1e-3);
    EXPECT_NEAR(g.x0, 148.25, 1e-3);
    EXPECT_NEAR(g.w0, 703.5, 1e-3);
    EXPECT_NEAR(g.k, 175.875, 1e-3);
    EXPECT_NEAR(g.y0, 496.5625, 1e-3);
    ExpectRect(g.Keyboard(), 148.25f, 584.5f, 703.5f, 87.9375f);
    ExpectRect(g.LiveDisplay(), 148.25f, 496.5625f, 703.5f, 87.9375f);

    // With the buttons shown, the keyboard gives up one k on its left (148.25 + 175.875 = 324.125,
    // 703.5 - 175.875 = 527.625). The two buttons split the keyboard's height in half (87.9375 / 2
    // = 43.96875) and are stacked at 584.5 and 628.46875.
    const auto s = TonewireEssentials::Layout(1000, 700, true);
    ExpectRect(s.Keyboard(), 324.125f, 584.5f, 527.625f, 87.9375f);
    ExpectRect(s.InterfaceButton(), 148.25f, 584.5f, 175.875f, 43.96875f);
    ExpectRect(s.WebsiteButton(), 148.25f, 628.46875f, 175.875f, 43.96875f);

    const auto wide = TonewireEssentials::Layout(2000, 400, false);
    EXPECT_NEAR(wide.T, 268, 1e-3);
    EXPECT_NEAR(wide.x0, 799, 1e-3);
    EXPECT_NEAR(wide.y0, 283.75, 1e-3);
    EXPECT_NEAR(wide.w0, 402, 1e-3);
    EXPECT_NEAR(wide.k, 100.5, 1e-3);

    // A 300 x 200 area still gets a k value, but Strip() is false, which the next test relies on.
    const auto small = TonewireEssentials::Layout(300, 200, false);
    EXPECT_NEAR(small.k, 50.25, 1e-3);
    EXPECT_FALSE(small.Strip());
}

TEST_F(CompactFixture, TooSmallShowsNothingButStillDecidesOverlays)
{
    shell.width = 300;
    shell.height = 200;
    TonewireEssentials view(&shell, &controller);
    EXPECT_TRUE(controller.compactRoute);
    Run(view);
    // Only the drawing is skipped: the overlay decision still runs, so the introduction is added.
    EXPECT_EQ(view.Keyboard(), nullptr);
    EXPECT_TRUE(view.sprites.empty());
    EXPECT_TRUE(controller.loadsPosted.empty());
    ASSERT_EQ(shell.owner.added.size(), 1u);
    EXPECT_NE(dynamic_cast<IntroductionView*>(shell.owner.added[0]), nullptr);
}

TEST_F(CompactFixture, StandaloneButtonsSwitchAndOpenTheWebsite)
{
    controller.standalone = true;
    TonewireEssentials view(&shell, &controller);
    Run(view);
    ASSERT_NE(view.Keyboard(), nullptr);
    // The hit points are taken 5 pixels inside each button of the standalone layout.
    const auto g = TonewireEssentials::Layout(1000, 700, true);
    Run(view, At(g.InterfaceButton().x + 5, g.InterfaceButton().y + 5, false, true));
    EXPECT_EQ(shell.switches, std::vector<int>({ 3 }));
    Run(view, At(g.WebsiteButton().x + 5, g.WebsiteButton().y + 5, false, true));
    EXPECT_EQ(controller.pagesOpened, std::vector<std::string>({ ViewLinks::kWebsite }));

    controller.standalone = false;
    TonewireEssentials plugin(&shell, &controller);
    // A view built while standalone is false draws no website button, so the same click opens no
    // second page.
    Run(plugin, At(g.WebsiteButton().x + 5, g.WebsiteButton().y + 5, false, true));
    EXPECT_EQ(controller.pagesOpened.size(), 1u);
}

TEST_F(CompactFixture, OverlayPolicy)
{
    // 256 shows no warning; 257 does.
    controller.blockSize = 257;
    {
        TonewireEssentials view(&shell, &controller);
        Run(view);
        ASSERT_EQ(shell.owner.added.size(), 1u);
        EXPECT_NE(dynamic_cast<WarningView*>(shell.owner.added[0]), nullptr);
        // Overlay() still returns the live warning, which stops a second one from being added.
        Run(view); // the warning is up: no second one
        EXPECT_EQ(shell.owner.added.size(), 1u);

        // The host goes to 256: the warning removes itself, the introduction
        // comes (once), and after "Ok" the modules view.
        controller.blockSize = 256;
        // At 256 the warning removes itself and the introduction is added in the same frame.
        Run(view);
        ASSERT_EQ(shell.owner.removed.size(), 1u);
        EXPECT_EQ(shell.owner.removed[0], shell.owner.added[0]);
        ASSERT_EQ(shell.owner.added.size(), 2u);
        auto* intro = dynamic_cast<IntroductionView*>(shell.owner.added[1]);
        ASSERT_NE(intro, nullptr);
        Run(view);
        EXPECT_EQ(shell.owner.added.size(), 2u);

        const Sprite box = FiveByThreeBox(MakeAreaSprite(0, 0, 1000, 700));
        // The Ok button's hit point is at 45 % across and 55 % down the largest 5:3 box of the
        // 1000 x 700 area.
        const float okX = box.x + 0.45f * box.w, okY = box.y + 0.55f * box.h;
        controller.busy = true; // a load in progress holds the modules view back
        Run(view, At(okX, okY, false, true));
        EXPECT_EQ(shell.owner.removed.back(), intro);
        Run(view);
        EXPECT_EQ(shell.owner.added.size(), 2u);
        controller.busy = false;
        Run(view);
        ASSERT_EQ(shell.owner.added.size(), 3u);
        EXPECT_NE(dynamic_cast<ModulesView*>(shell.owner.added[2]), nullptr);
    }
    // A new compact view in the same process shows no second introduction
    // and posts no second load of the live display.
    EXPECT_EQ(controller.loadsPosted, std::vector<std::string>({ "29:2:LiveTrack" }));
    // Marking the modules view as removed leaves no overlay live for the new view. Otherwise
    // Overlay() would return it, and nothing new would be added.
    shell.owner.removed.push_back(shell.owner.added.back());
    TonewireEssentials again(&shell, &controller);
    Run(again);
    ASSERT_EQ(shell.owner.added.size(), 4u);
    // The modules view comes straight away, because introductionShown stayed set from the first
    // view.
    EXPECT_NE(dynamic_cast<ModulesView*>(shell.owner.added[3]), nullptr);
    EXPECT_EQ(controller.loadsPosted.size(), 1u);
}

TEST_F(CompactFixture, TheLiveDisplayEditorFollowsSlot29)
{
    TonewireEssentials view(&shell, &controller);
    Run(view);
    EXPECT_EQ(view.LiveDisplayEditor(), nullptr);
    juce::ReferenceCountedObjectPtr<FakeProcessor> first = new FakeProcessor;
    controller.slots[29] = first;
    Run(view);
    ASSERT_NE(view.LiveDisplayEditor(), nullptr);
    EXPECT_EQ(EditorProcessor(view.LiveDisplayEditor()), first.get());
    // A processor replaced in the slot gets a new editor.
    juce::ReferenceCountedObjectPtr<FakeProcessor> second = new FakeProcessor;
    controller.slots[29] = second;
    Run(view);
    EXPECT_EQ(EditorProcessor(view.LiveDisplayEditor()), second.get());
    // A count of 1 means only the local pointer still holds the first processor, so the view let
    // go of the old editor.
    EXPECT_EQ(first->getReferenceCount(), 1);
}

TEST_F(CompactFixture, DestroyingTheViewEndsAHeldKey)
{
    auto view = std::make_unique<TonewireEssentials>(&shell, &controller);
    const auto g = TonewireEssentials::Layout(1000, 700, false);
    const Sprite k = g.Keyboard();
    // The press lands 5 pixels in from the keyboard's left edge and 80 % of the way down its
    // height.
    Run(*view, At(k.x + 5, k.y + k.h * 0.8f, true));
    ASSERT_EQ(controller.notes.size(), 1u);
    view.reset();
    ASSERT_EQ(controller.notes.size(), 2u);
    // The destructor posts the same note with 0, ending the note that was still held.
    EXPECT_EQ(controller.notes[1], std::make_pair(controller.notes[0].first, 0));
}

TEST_F(CompactFixture, OverlayTextsAndTheOkPanelColour)
{
    EXPECT_EQ(IntroductionView::PanelColour(0xFF578B2Eu), 0xFF487426u);
    IntroductionView intro(&shell, &controller);
    const std::string text = IntroductionView::Text();
    // rfind with position 0 only matches at the start, so this checks the prefix. The link that
    // follows is checked only through the final period.
    EXPECT_EQ(text.rfind("This is an minimal version of Tonewire 2 with only basic MIDI features. MPE is limited to "
                         "the velocity dimention until Tonewire 3 comes out. More information: ",
                         0),
              0u);
    EXPECT_EQ(text.back(), '.');
    Texture* description = intro.canvas.FindTexture(std::int32_t(TextureKeyFromName("Description1")));
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(description->brightness.ContainsText(text.c_str()));

    controller.blockSize = 512;
    WarningView warning(&shell, &controller);
    const char* names[3] = { "Description1", "Description2", "Description3" };
    for (int i = 0; i < 3; ++i)
    {
        Texture* t = warning.canvas.FindTexture(std::int32_t(TextureKeyFromName(names[i])));
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->brightness.ContainsText(WarningView::kTexts[i]));
    }
    EXPECT_EQ(std::string(WarningView::kTexts[1]),
              "Logic will only run at low buffer sizes when the track is enabled for recording and input monitoring, "
              "so enable \"R\" and \"I\" on the track.");
    // The texts sit in the largest 5:3 box of the area.
    Frame(warning, MakeAreaSprite(0, 0, 1000, 469), At(-5, -5));
    ASSERT_EQ(warning.sprites.size(), 4u);
    const float bw = 469 * 5.0f / 3.0f;
    // The box width is 469 * 5 / 3 ≈ 781.67, so x = (1000 - 781.67) / 2 + 0.05 * 781.67 ≈ 148.25.
    EXPECT_NEAR(warning.sprites[1].x, (1000 - bw) / 2 + 0.05f * bw, 1e-3);
    // 0.6 * 469 = 281.4.
    EXPECT_NEAR(warning.sprites[3].y, 0.6f * 469, 1e-3);
}
