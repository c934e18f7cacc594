// The module panel controls: knob drags and ranges, the shared hold counter,
// toggles, the vertical fader, the slot-machine selector, note markers and
// their colours.

#include "Graphics/Controls/PanelControls.h"

#include "engine/ModuleAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace PanelControls;

// Records what the controls ask of the host. Text drawn at grey 1.0 is marked with a trailing '*'.
// The note range defaults to 40..104. Every slider is expected to come with exactly two values.
class RecordingHost : public ModuleAPI
{
public:
    std::vector<int> selected;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> colours;
    std::vector<float> sliderWidths;
    std::vector<std::string> texts;
    int low = 40, high = 104;

    void SelectOwnParameter(int index) override { selected.push_back(index); }
    void SelectLayer(int id) override { calls.push_back("layer " + std::to_string(id)); }
    void ClearLayer() override { calls.push_back("clear"); }
    void DrawGlyphWidget(int glyph, int state) override
    {
        calls.push_back("glyph " + std::to_string(glyph) + " " + std::to_string(state));
    }
    void DrawFaderWidget(float) override { calls.push_back("fader"); }
    void DrawText(const char* text, int, int, float, float, float, float, float grey) override
    {
        texts.push_back(std::string(text) + (grey == 1.0f ? "*" : ""));
    }
    void GetNoteRange(int& l, int& h) override
    {
        l = low;
        h = high;
    }
    void SetColour(std::uint32_t argb) override { colours.push_back(argb); }
    void AddSlider(const Sprite&, const float*, int count, float width) override
    {
        EXPECT_EQ(count, 2);
        sliderWidths.push_back(width);
    }
};

// A bare effect module whose PaintControls draws nothing, so the tests call the control functions
// directly.
class Module : public CadenzModule
{
public:
    explicit Module(ModuleAPI* host) : CadenzModule(host, kEffect) {}
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
};

// A 100x100 panel at the origin, so (50, 50) is its centre, while (150, 50) and (500, 50) lie
// outside it.
Sprite Panel()
{
    return MakeAreaSprite(0.0f, 0.0f, 100.0f, 100.0f);
}

MouseState At(int x, int y)
{
    MouseState m;
    m.x = x;
    m.y = y;
    return m;
}

struct Knob
{
    float value = 0.25f, low = 0.25f, high = 0.25f;
};

// A press on the knob at (50, 50), then drag frames with the given offsets.
float DragKnob(Module& module, Knob& k, std::initializer_list<std::pair<int, int>> offsets)
{
    MouseState m = At(50, 50);
    m.down = m.pressed = 1;
    KnobControl(module, Panel(), 1, 3, k.value, k.low, k.high, m, 0, 0, 1, 1, 0.5f);
    // Each offset is measured from the press point, not from the previous frame, and each drag
    // frame must report a change.
    for (const auto& [dx, dy] : offsets)
    {
        MouseState d = At(50, 50);
        d.down = d.dragging = 1;
        d.dragX = dx;
        d.dragY = dy;
        EXPECT_TRUE(KnobControl(module, Panel(), 1, 3, k.value, k.low, k.high, d, 0, 0, 1, 1, 0.5f));
    }
    return k.value;
}

TEST(PanelControlsTest, KnobDragsSixtyPixelsPerRangeAndWritesTheControlTable)
{
    RecordingHost host;
    Module module(&host);
    Knob k;
    // Sixty pixels cover the whole range, so 0.25 + 60 / 60 = 1.25 is clamped to 1.0.
    EXPECT_FLOAT_EQ(DragKnob(module, k, { { 60, 0 } }), 1.0f);
    EXPECT_FLOAT_EQ(DragKnob(module, k, { { 60, -60 } }), 1.0f);
    k = {};
    // The value moves by (dx - dy) / 60, so 30 right and 30 down cancel out and leave 0.25.
    EXPECT_FLOAT_EQ(DragKnob(module, k, { { 30, 30 } }), 0.25f);
    EXPECT_FLOAT_EQ(module.ControlValue(3, 0), 0.25f);
    EXPECT_FALSE(host.selected.empty());
    EXPECT_EQ(host.selected.back(), 3);

    // Without modulation the range follows the value; with a source it
    // widens to the extremes and never shrinks during the drag.
    k = {};
    // The value goes to 0.25 + 12 / 60 = 0.45 and then to 0.25 - 6 / 60 = 0.15. Without a source,
    // low and high follow it to 0.15.
    DragKnob(module, k, { { 12, 0 }, { -6, 0 } });
    EXPECT_FLOAT_EQ(k.low, k.value);
    EXPECT_FLOAT_EQ(k.high, k.value);
    ModulationAssignment a;
    a.source = 2;
    module.SetModulation(3, a);
    k = {};
    // With source 2 the value visits 0.45 and 0.15 and returns to 0.25, while the range keeps the
    // extremes 0.15 and 0.45.
    DragKnob(module, k, { { 12, 0 }, { -6, 0 }, { 0, 0 } });
    EXPECT_FLOAT_EQ(k.value, 0.25f);
    EXPECT_NEAR(k.high, 0.45f, 1e-6f);
    EXPECT_NEAR(k.low, 0.15f, 1e-6f);
    EXPECT_NEAR(module.ControlValue(3, 1), 0.15f, 1e-6f);

    // A consumed mouse or a pointer outside does nothing.
    MouseState m = At(50, 50);
    // The mouse is marked consumed, so even a drag of 30 is refused.
    m.consumed = 1;
    m.dragging = 1;
    m.dragX = 30;
    EXPECT_FALSE(KnobControl(module, Panel(), 1, 3, k.value, k.low, k.high, m, 0, 0, 1, 1, 0.5f));
    // The same drag with the pointer at x = 150 falls outside the panel.
    m = At(150, 50);
    m.dragging = 1;
    EXPECT_FALSE(KnobControl(module, Panel(), 1, 3, k.value, k.low, k.high, m, 0, 0, 1, 1, 0.5f));
}

TEST(PanelControlsTest, HoldingAKnobFiresEveryThirtyFramesAndKnobsShareOneCounter)
{
    RecordingHost host;
    Module first(&host), second(&host);
    Knob a, b;
    a.low = 0.0f;
    a.high = 1.0f;
    auto hold = [&](Module& m, Knob& k, int x) {
        MouseState s = At(x, 50);
        s.down = 1;
        return KnobControl(m, Panel(), 1, 7, k.value, k.low, k.high, s, 0, 0, 1, 1, 0.5f);
    };
    // 29 frames on the first knob, then the 30th on the second knob's
    // module fires there: one counter for all knobs. Frames outside neither
    // count nor reset.
    for (int f = 0; f < 29; ++f)
        EXPECT_FALSE(hold(first, a, 50));
    EXPECT_FALSE(hold(first, a, 500)); // outside
    EXPECT_EQ(KnobHoldCounter(), 29);
    b.low = 0.0f;
    b.high = 1.0f;
    // The firing frame collapses the range to the current value of 0.25 and sets kHoldSource on
    // the second module only.
    EXPECT_TRUE(hold(second, b, 50));
    EXPECT_FLOAT_EQ(b.low, 0.25f);
    EXPECT_FLOAT_EQ(b.high, 0.25f);
    EXPECT_EQ(second.GetModulation(7).source, kHoldSource);
    EXPECT_EQ(first.GetModulation(7).source, 0);
    EXPECT_FLOAT_EQ(second.ControlValue(7, 2), 0.25f);

    // It fires again 30 frames later; an existing source stays.
    ModulationAssignment existing;
    existing.source = 3;
    second.SetModulation(7, existing);
    int fired = 0;
    // It fires once in 30 frames. The source already set is kept rather than replaced with
    // kHoldSource.
    for (int f = 0; f < 30; ++f)
        fired += hold(second, b, 50) ? 1 : 0;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(second.GetModulation(7).source, 3);

    // ValueDragControl sets source 5 whatever it was.
    float record[3] = { 0.4f, 0.0f, 1.0f };
    int source = 2;
    bool any = false;
    for (int f = 0; f < 30; ++f)
    {
        MouseState s = At(50, 50);
        s.down = 1;
        any = ValueDragControl(host, Panel(), 9, record, source, s) || any;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(source, kHoldSource);
    EXPECT_FLOAT_EQ(record[1], 0.4f);
    EXPECT_FLOAT_EQ(record[2], 0.4f);
}

TEST(PanelControlsTest, AToggleFlipsOncePerClickAndRepaintsOnPressAndRelease)
{
    RecordingHost host;
    Module module(&host);
    bool value = false;
    const Sprite place = MakeAreaSprite(10.0f, 10.0f, 20.0f, 20.0f);
    MouseState press = At(15, 15);
    press.down = press.pressed = 1;
    // The press repaints the glyph in state 1 but does not change the value, and returns false.
    EXPECT_FALSE(ToggleControl(module, place, 4, 2, value, 65, press, 0.5f));
    MouseState release = At(15, 15);
    release.clicked = 1;
    // The release flips the value and reports the change, repainting the glyph in state 0.
    EXPECT_TRUE(ToggleControl(module, place, 4, 2, value, 65, release, 0.5f));
    EXPECT_TRUE(value);
    MouseState idle = At(15, 15);
    // An idle frame over the toggle makes no host calls and leaves the value as it is.
    EXPECT_FALSE(ToggleControl(module, place, 4, 2, value, 65, idle, 0.5f));
    EXPECT_TRUE(value);
    const std::vector<std::string> expected { "layer 4", "clear", "glyph 65 1", "layer 4", "clear", "glyph 65 0" };
    EXPECT_EQ(host.calls, expected);
    EXPECT_FALSE(host.selected.empty());
    EXPECT_EQ(host.selected.back(), 2);
}

TEST(PanelControlsTest, TheVerticalFaderFollowsThePointer)
{
    const Sprite r = MakeAreaSprite(0.0f, 100.0f, 20.0f, 100.0f);
    struct Case
    {
        int y, dragY, clicked, dragging;
        float expected;
    };
    // The value is 1 - (y - top) / height: y = 100 gives 1 and y = 150 gives 0.5. A drag adds
    // dragY to y, so 150 + 80 = 230 is clamped to 0, and 150 - 25 = 125 gives 0.75.
    const Case cases[] = {
        { 100, 0, 1, 0, 1.0f },  // a click at the top edge
        { 150, 0, 1, 0, 0.5f },  // half way down
        { 150, 80, 0, 1, 0.0f }, // dragged below the rectangle
        { 150, -25, 0, 1, 0.75f },
    };
    for (const Case& c : cases)
    {
        float record[3] = { 0.3f, 0.3f, 0.3f };
        MouseState m = At(10, c.y);
        m.clicked = c.clicked;
        m.dragging = c.dragging;
        m.down = c.dragging;
        m.dragY = c.dragY;
        VerticalFaderControl(r, record, m);
        EXPECT_FLOAT_EQ(record[0], c.expected) << c.y << " " << c.dragY;
        // A drag widens low and high to include the new value, starting from 0.3.
        if (c.dragging)
        {
            EXPECT_FLOAT_EQ(record[1], std::min(0.3f, c.expected));
            EXPECT_FLOAT_EQ(record[2], std::max(0.3f, c.expected));
        }
    }
}

class Choices : public CadenzModule::SlotMachineInstance
{
public:
    std::vector<std::string> names { "zero", "one", "two", "three", "four" };
    std::vector<int> chosen;
    int GetNumItems() override { return static_cast<int>(names.size()); }
    const char* GetItemName(int i) override { return names[static_cast<size_t>(i)].c_str(); }
    void SelectItem(int i) override { chosen.push_back(i); }
};

TEST(PanelControlsTest, TheSelectorStepsOneItemPerClickAndWraps)
{
    RecordingHost host;
    Module module(&host);
    Choices choices;
    ListScrollState scroll;
    // The scroll position is 1 - index: item 2 gives -1, the last item (4) gives -3 and item 0
    // gives 1.
    PaintSelector(module, choices, scroll, 2, 5);
    EXPECT_DOUBLE_EQ(scroll.position, -1.0);
    EXPECT_DOUBLE_EQ(scroll.minimum, -3.0);
    EXPECT_DOUBLE_EQ(scroll.maximum, 1.0);
    // Three rows visible, the chosen one bright in the middle.
    EXPECT_EQ(host.texts, (std::vector<std::string> { "one", "two*", "three" }));

    const Sprite panel = Panel();
    auto click = [&] {
        MouseState m = At(50, 50);
        m.clicked = 1;
        SelectorControl(module, panel, 5, choices, scroll, m, 0, 0, 1, 1);
        // Sixty idle frames let the scroll settle before the next click reads the position.
        for (int f = 0; f < 60; ++f) // let it settle
        {
            MouseState idle = At(50, 50);
            SelectorControl(module, panel, 5, choices, scroll, idle, 0, 0, 1, 1);
        }
    };
    click();
    EXPECT_DOUBLE_EQ(scroll.position, -2.0);
    click();
    EXPECT_DOUBLE_EQ(scroll.position, -3.0);
    click();
    // After the last item a click wraps to item 0, position 1, so the chosen items are 3, 4 and 0.
    EXPECT_DOUBLE_EQ(scroll.position, 1.0);
    EXPECT_EQ(choices.chosen, (std::vector<int> { 3, 4, 0 }));
}

TEST(PanelControlsTest, NoteMarkersDrawAtMostSixNotesAndTheString)
{
    RecordingHost host;
    Module module(&host);
    float pitches[8] = { 40, 45, 50, 55, 59, 64, 70, 72 };
    float levels[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    float stringPoints[4];
    float notePoints[24];
    // There are eight pitches, but only six note markers are drawn.
    DrawNoteMarkers(module, Panel(), pitches, levels, 8, stringPoints, notePoints, 0.5f);
    EXPECT_EQ(host.sliderWidths.size(), 8u); // six notes, the string twice
    EXPECT_FLOAT_EQ(notePoints[2], 0.82f);
    // Pitch 40 equals the host's low end, which places it at u = 0.
    EXPECT_FLOAT_EQ(notePoints[3], 0.43f); // the lowest note at u = 0
    EXPECT_FLOAT_EQ(stringPoints[0], 0.15f);
    EXPECT_EQ(host.colours[6], 0x60ffffffu);

    RecordingHost quiet;
    Module none(&quiet);
    // A count of zero draws no sliders at all.
    DrawNoteMarkers(none, Panel(), pitches, levels, 0, stringPoints, notePoints, 0.5f);
    EXPECT_TRUE(quiet.sliderWidths.empty());

    // A note range of no width draws every note at the bottom, finitely.
    RecordingHost flat;
    // With low equal to high the range has no width, and the notes still get finite points at the
    // bottom.
    flat.low = flat.high = 60;
    Module same(&flat);
    DrawNoteMarkers(same, Panel(), pitches, levels, 2, stringPoints, notePoints, 0.5f);
    EXPECT_FLOAT_EQ(notePoints[3], 0.43f);
    EXPECT_TRUE(std::isfinite(notePoints[0]));
}

TEST(PanelControlsTest, NoteColoursFollowTheCircleOfFifths)
{
    EXPECT_EQ(NoteMarkerColour(60.0f), 0xff80ff80u); // C
    EXPECT_EQ(NoteMarkerColour(64.0f), 0xffff8080u); // E
    // The pitch is rounded to the nearest semitone before its colour is looked up, so 67.2 takes
    // the colour of 67.
    EXPECT_EQ(NoteMarkerColour(67.2f), 0xffbfff80u); // G, rounded to the nearest note
}
} // namespace
