// Frames of the user-interface toolkit without a window: a rack's worth of
// textures (300 panels, knobs, faders, switches and buttons) packed into the
// atlas and replayed into its texels, as the renderer does each frame before
// uploading. Times are per frame.
//
//   FullRepack     the view is dirty (added, or the window resized): every
//                  texture is placed and replayed, the whole atlas rebuilt.
//   TenKnobsMoved  ten knobs repainted: packed in place, ten rectangles
//                  replayed.
//   SteadyFrame    nothing changed: the view updates and nothing is baked.
//   PackOnly       placing all 300 textures from scratch, without replay.

#include "Graphics/CompositePainters.h"
#include "Graphics/LayerCanvas.h"
#include "Graphics/Toolkit/AtlasImage.h"
#include "Graphics/Toolkit/Layout.h"
#include "Graphics/Toolkit/ViewFrame.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 1400;
constexpr int kHeight = 1000;

enum class Kind
{
    Panel,
    Knob,
    StepKnob,
    Fader,
    Switch,
    Glyph,
    Button,
};

struct Element
{
    Kind kind;
    std::int32_t id;
    float w, h;
    float value = 0.5f;
    bool repaint = true;
};

// A rack-like screen: 40 titled panels and 260 controls, placed with a grid
// layout, each painted once and again only when its value changes.
class RackBenchView final : public View
{
public:
    std::vector<Element> elements;
    std::vector<std::string> labels;

    RackBenchView()
        : View(nullptr)
    {
        auto add = [this](Kind kind, int count, float w, float h) {
            for (int i = 0; i < count; ++i)
                elements.push_back({kind, static_cast<std::int32_t>(elements.size() + 1), w, h});
        };
        add(Kind::Panel, 40, 240, 180);
        add(Kind::Knob, 120, 48, 48);
        add(Kind::StepKnob, 40, 40, 40);
        add(Kind::Fader, 30, 30, 120);
        add(Kind::Switch, 30, 28, 28);
        add(Kind::Glyph, 20, 32, 32);
        add(Kind::Button, 20, 90, 28);
        for (std::size_t i = 0; i < elements.size(); ++i)
            labels.push_back("MODULE " + std::to_string(i));
    }

    void Update(const Sprite& area, MouseState&, std::vector<Texture*>&) override
    {
        UI::GridLayout grid(area, 20, 15, 0.01f, 0.01f);
        for (std::size_t i = 0; i < elements.size(); ++i)
        {
            Element& e = elements[i];
            Texture* t = canvas.FindTexture(e.id);
            if (t == nullptr)
                t = canvas.CreateMappedTexture(e.id);
            if (t == nullptr)
                continue;
            if (e.repaint)
            {
                Paint(*t, e, labels[i].c_str());
                e.repaint = false;
            }
            const UI::CellRect c = grid.Cell();
            AddSprite(MakeAreaSprite(area.x + area.w * c.x, area.y + area.h * c.y, e.w, e.h, t));
            grid.Next();
        }
    }

private:
    static void Paint(Texture& t, const Element& e, const char* label)
    {
        t.ClearLists();
        switch (e.kind)
        {
            case Kind::Panel: PaintTitledPanel(t.brightness, 0xFF5A6E82u, label); break;
            case Kind::Knob: PaintKnob(t.relief, t.brightness, t.meter, 0, e.value, 0.1f, 0.9f); break;
            case Kind::StepKnob: PaintStepKnob(t.relief, t.brightness, t.meter, 6, e.value); break;
            case Kind::Fader: PaintFader(t.relief, t.brightness, t.meter, e.value); break;
            case Kind::Switch: PaintSwitch(t.relief, t.brightness, t.meter, e.value > 0.5f ? 1 : 0); break;
            case Kind::Glyph: PaintGlyphButton(t.relief, t.brightness, t.meter, 'A', 1); break;
            case Kind::Button:
                t.brightness.Clear();
                PaintButtonTexture(t, label, e.value > 0.5f, 0.6f);
                break;
        }
    }
};

struct Frame
{
    RackBenchView view;
    AtlasPacker packer;
    SoftwareAtlas atlas;
    std::vector<Texture*> toBake;
    MouseState mouse;

    int Run()
    {
        mouse = MouseState{};
        const int packed = RunViewFrame(view, kWidth, kHeight, mouse, packer, toBake);
        atlas.Bake(packer);
        return packed;
    }
};

void FullRepack(benchmark::State& state)
{
    Frame frame;
    frame.Run();
    for (auto _ : state)
    {
        frame.view.dirty = true;
        benchmark::DoNotOptimize(frame.Run());
    }
    state.counters["textures"] = static_cast<double>(frame.view.canvas.Count() - 1);
}
BENCHMARK(FullRepack)->Unit(benchmark::kMillisecond);

void TenKnobsMoved(benchmark::State& state)
{
    Frame frame;
    frame.Run();
    int step = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 10; ++k)
        {
            Element& knob = frame.view.elements[static_cast<std::size_t>(40 + (step * 10 + k) % 120)];
            knob.value = static_cast<float>((step + k) % 17) / 16.0f;
            knob.repaint = true;
        }
        ++step;
        benchmark::DoNotOptimize(frame.Run());
    }
}
BENCHMARK(TenKnobsMoved)->Unit(benchmark::kMillisecond);

void SteadyFrame(benchmark::State& state)
{
    Frame frame;
    frame.Run();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame.Run());
}
BENCHMARK(SteadyFrame)->Unit(benchmark::kMicrosecond);

void PackOnly(benchmark::State& state)
{
    Frame frame;
    frame.Run();
    std::vector<Texture*> all;
    frame.view.AllTextures(all);
    for (auto _ : state)
        benchmark::DoNotOptimize(PackTextures(frame.packer, all, true));
}
BENCHMARK(PackOnly)->Unit(benchmark::kMicrosecond);
} // namespace
