#include "Apps/Choosers/PatchSelectorView.h"
#include "Apps/Choosers/PluginBrowserView.h"
#include "Apps/Rack/Rack.h"
#include "Apps/Selectors/PopupSelector.h"
#include "tests/Apps/ChoiceFakes.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
struct HeaderFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;
    SpriteColourState colour;
    ScopedSpriteColour bound { colour };
    std::unique_ptr<Rack> rack;
    // The header cell: the whole main row.
    Sprite cell = MakeAreaSprite(0, 750, 1600, 250);

    HeaderFixture()
    {
        shell.width = 1600;
        shell.height = 1000;
        Rack::ForgetLiveTrackLoad();
        rack = std::make_unique<Rack>(&shell, &controller);
    }
    void Header(MouseState m = At(-5, -5))
    {
        rack->sprites.clear();
        rack->HeaderRackUnit(cell, m);
    }
    void ClickHeader(float f, float g) { Header(At(cell.x + f * cell.w, cell.y + g * cell.h, false, true)); }
};
} // namespace

TEST_F(HeaderFixture, PatchButtonLabel)
{
    struct Case
    {
        const char* patch;
        bool scanning;
        const char* label;
    };
    const Case cases[] = { { "", false, "Select Patch" },
                           { "Clean Lead", true, "Scanning for plugins..." },
                           { "Clean Lead", false, "Clean Lead" } };
    for (const Case& c : cases)
    {
        controller.patchName = c.patch;
        controller.scanning = c.scanning;
        Header();
        EXPECT_TRUE(rack->PatchButton()->brightness.ContainsText(c.label)) << c.label;
    }
}

TEST_F(HeaderFixture, SpriteOrderLightsAndPanels)
{
    Header();
    const auto& s = rack->sprites;
    ASSERT_EQ(s.size(), 1 + 1 + 3 + 1 + 3 + 1 + 1u); // light, title, product, patch, 3 buttons, light, panel
    EXPECT_EQ(s[0].kind, 6);
    EXPECT_FLOAT_EQ(s[0].x, 0.25f);
    EXPECT_FLOAT_EQ(s[0].y, -0.05f);
    EXPECT_EQ(s[1].texture, rack->TitleTexture());
    EXPECT_FLOAT_EQ(s[1].w, 0.375f * 1600);
    EXPECT_EQ(s[5].texture, rack->PatchButton());
    EXPECT_FLOAT_EQ(s[5].x, 0.1375f * 1600);
    EXPECT_FLOAT_EQ(s[5].y, 750 + 0.5f * 250);
    EXPECT_EQ(s[9].kind, 6);
    EXPECT_FLOAT_EQ(s[9].x, 0.67f);
    EXPECT_EQ(s[10].texture, rack->Decoration());
    EXPECT_FLOAT_EQ(s[10].x, 0.375f * 1600);
    EXPECT_EQ(s[10].colour, 0xFF808080u); // the theme's background colour
    EXPECT_EQ(rack->Decoration()->bakeDivX, 2);
}

TEST_F(HeaderFixture, TitleRepaintedOnlyWhenTheEditionChanges)
{
    Rack& r = *rack;
    Frame(r, cell, At(-5, -5));
    EXPECT_TRUE(r.TitleTexture()->brightness.ContainsText("Plugin Host"));
    EXPECT_TRUE(r.TitleTexture()->brightness.ContainsText(Rack::DevelopmentNotice().c_str()));
    const int used = r.TitleTexture()->relief.Used();
    r.TitleTexture()->relief.Clear();
    Frame(r, cell, At(-5, -5));
    EXPECT_TRUE(r.TitleTexture()->relief.IsEmpty()); // unchanged: not repainted

    controller.slots[1] = new FakeProcessor;
    controller.identifiers[1] = "Tonewire Guitar";
    Frame(r, cell, At(-5, -5));
    EXPECT_TRUE(r.TitleTexture()->brightness.ContainsText("TONEWIRE 3"));
    EXPECT_GT(r.TitleTexture()->relief.Used(), 0);
    EXPECT_NE(used, 0);
}

TEST_F(HeaderFixture, NewSaveEditOpenThePatchEditWindow)
{
    struct Case
    {
        float f, g;
        bool consumed;
        size_t switches;
    };
    const Case cases[] = {
        { 0.15f, 0.832f, false, 1 },                   // "New"
        { 0.22f, 0.9f, false, 2 },                     // "Save"
        { 0.3f, 0.9f, false, 3 },                      // "Edit"
        { 0.35125f, 0.9f, false, 3 },                  // right edge of "Edit": outside
        { 0.2f, 0.9f, true, 3 },                       // consumed
    };
    for (const Case& c : cases)
    {
        MouseState m = At(cell.x + c.f * cell.w, cell.y + c.g * cell.h, false, true);
        m.consumed = c.consumed ? 1 : 0;
        Header(m);
        EXPECT_EQ(shell.switches.size(), c.switches) << c.f;
    }
    for (int mode : shell.switches)
        EXPECT_EQ(mode, 5);
    // A press without a completed click does nothing.
    Header(At(cell.x + 0.2f * cell.w, cell.y + 0.9f * cell.h, true, false));
    EXPECT_EQ(shell.switches.size(), 3u);
}

TEST_F(HeaderFixture, ProductUnitRowsAndMidiChooser)
{
    const Sprite unit = MakeAreaSprite(10, 100, 180, 300);
    const auto click = [&](float y) {
        MouseState m = At(20, y, false, true);
        rack->sprites.clear();
        rack->ProductRackUnit(unit, m, nullptr);
    };
    // Rows: "Audio Device" from 112, "MIDI Input" from 159, "Plugins" from 206.
    click(105); // top band: no button
    EXPECT_TRUE(shell.owner.added.empty());
    EXPECT_TRUE(shell.switches.empty());
    click(158);
    EXPECT_EQ(shell.switches, (std::vector<int> { 4 })); // the audio device page
    click(100 + 0.04f * 300 + 0.15666667f * 300); // the lower edge of "Audio Device"
    EXPECT_EQ(shell.switches.size(), 1u);
    ASSERT_EQ(shell.owner.added.size(), 1u);
    ASSERT_EQ(rack->sprites.size(), 3u);

    EXPECT_EQ(Rack::MidiInputItems({ "USB Keys", "Tonewire Out", "my tonewire", "Pads" }),
              (std::vector<std::pair<std::string, double>> {
                  { "No MIDI Controller", 0 }, { "USB Keys", 1 }, { "my tonewire", 2 }, { "Pads", 3 } }));

    // The chooser posts the chosen device, the first item as no device.
    controller.midiDevices = { "USB Keys" };
    for (int row : { 1, 0 })
    {
        click(160);
        auto* chooser = dynamic_cast<PopupSelector*>(shell.owner.added.back());
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->ShownItems(), 2);
        EXPECT_EQ(chooser->currentValue, -1.0);
        const Sprite area = MakeAreaSprite(0, 0, 1600, 1000);
        const Sprite r = chooser->RowRect(area, row);
        Frame(*chooser, area, At(r.x + r.w / 2, r.y + r.h / 2, false, true));
    }
    EXPECT_EQ(controller.midiInputsPosted, (std::vector<std::string> { "USB Keys", "" }));
}

// The patch button opens a patch selector filled from the controller's list,
// "Plugins" a plug-in browser filled from its catalogue: a new one per click,
// none without a controller side to choose from.
TEST_F(HeaderFixture, PatchButtonAndPluginsOpenTheirChoosers)
{
    FakeChoiceController choices;
    choices.patches = { "Live\\Lead", "Solo" };
    juce::PluginDescription echo;
    echo.name = "Echo";
    choices.lists[1].add(echo);
    const Sprite unit = MakeAreaSprite(10, 100, 180, 300);
    const auto clickPlugins = [&] {
        MouseState m = At(20, 100 + 0.04f * 300 + 2.5f * 0.15666667f * 300, false, true);
        rack->ProductRackUnit(unit, m, nullptr);
    };

    ClickHeader(0.25f, 0.66f); // the patch button, no controller side
    clickPlugins();
    EXPECT_TRUE(shell.owner.added.empty());

    controller.choices = &choices;
    controller.patchChoices = &choices;
    for (int i = 1; i <= 2; ++i)
    {
        ClickHeader(0.25f, 0.66f);
        ASSERT_EQ(shell.owner.added.size(), size_t(2 * i - 1));
        auto* selector = dynamic_cast<PatchSelectorView*>(shell.owner.added.back());
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->folderNames, juce::StringArray({ "Live", "My Patches" }));
        EXPECT_EQ(selector->patchNames, juce::StringArray({ "Lead" }));
        clickPlugins();
        ASSERT_EQ(shell.owner.added.size(), size_t(2 * i));
        auto* browser = dynamic_cast<PluginBrowserView*>(shell.owner.added.back());
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->ItemCount(1), 1);
    }
    EXPECT_TRUE(shell.switches.empty());
}

// Help and MIDI-learn modes: hovering a texture that has a help text arms
// MIDI learn for modulator 12 only while one of the modes is on; the hover
// text is the help text in help mode only.
TEST_F(HeaderFixture, HoverArmsMidiLearnOnlyInHelpOrLearnMode)
{
    Texture* helped = rack->TitleTexture();
    helped->helpText = "Product";
    Texture* plain = rack->PatchButton();
    ASSERT_EQ(plain->helpText, nullptr);

    struct Case
    {
        bool help, learn;
        bool onHelped;
        int target;
        const char* hoverText;
    };
    const Case cases[] = {
        { false, false, true, -1, nullptr },   { true, false, true, 12, "Product" },
        { false, true, true, 12, nullptr },    { true, true, false, -1, nullptr },
        { false, true, false, -1, nullptr },
    };
    for (const Case& c : cases)
    {
        shell.helpFlag = c.help;
        shell.midiLearnFlag = c.learn;
        controller.learnTarget = -1;
        Texture* t = c.onHelped ? helped : plain;
        rack->MouseOver(Sprite {}, t, rack.get());
        EXPECT_EQ(controller.learnTarget, c.target) << c.help << c.learn << c.onHelped;
        const char* text = rack->GetHoverText(t);
        EXPECT_EQ(text == nullptr ? std::string("-") : std::string(text),
                  c.hoverText == nullptr ? std::string("-") : std::string(c.hoverText));
    }
}

// In MIDI-learn mode the header below its top 5 % is the mode's button: a
// click there ends the mode; its "Midi LEARN" face is sized to that cell.
TEST_F(HeaderFixture, MidiLearnModeEndsOnAHeaderClick)
{
    EXPECT_TRUE(rack->MidiLearnTexture(false)->brightness.ContainsText("Midi Learn"));
    EXPECT_TRUE(rack->MidiLearnTexture(true)->brightness.ContainsText("Midi LEARN"));

    ClickHeader(0.9f, 0.5f); // mode off: nothing to end
    EXPECT_FALSE(shell.midiLearnFlag);

    shell.midiLearnFlag = true;
    ClickHeader(0.9f, 0.02f); // the top 5 %
    EXPECT_TRUE(shell.midiLearnFlag);
    Header(); // no click
    EXPECT_TRUE(shell.midiLearnFlag);
    EXPECT_EQ(rack->MidiLearnTexture(true)->width, 1600);
    EXPECT_EQ(rack->MidiLearnTexture(true)->height, std::lround(0.95f * 250));
    ClickHeader(0.9f, 0.5f);
    EXPECT_FALSE(shell.midiLearnFlag);
}
