#pragma once

// A recording fake of the host services for the harmonic effect modules'
// panels, and a driver that plays scripted mouse input into a panel frame by
// frame, as the hosting processor does (controls, then its change detection
// for the first 20 controls).

#include "HarmonicTestHelpers.h"
#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/CadenzModule.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace harmonic_test
{
class EffectPanelHost : public RecordingHost
{
public:
    struct Widget
    {
        std::string kind; // "step", "knob", "fader", "glyph"
        float value = 0.0f;
        float low = 0.0f;  // knob: range low; glyph: the state
        float high = 0.0f; // knob: range high
        int extra = 0;     // step: steps; knob: style; glyph: the glyph
    };

    struct Layer
    {
        std::vector<std::string> texts;
        std::vector<Widget> widgets;
        std::vector<float> fills; // grey levels
    };

    struct Placement
    {
        int layer;
        Sprite sprite;
        float value;
    };

    // ----- Engine services -----
    juce::String GetDataFolder() override { return dataFolder; }
    // The warped display axis up to `upperFrequency`, rounded half away
    // from zero.
    int FrequencyToAxisRounded(double f) override
    {
        const double x = std::tanh(std::atanh(0.9) * f / upperFrequency) * 256.0 / 0.9;
        return static_cast<int>(std::lround(x));
    }
    void SelectOwnParameter(int index) override
    {
        selectedLog.push_back(index);
        selected = index;
    }
    bool GetSelectedParameter(int& slot, int& index) override
    {
        slot = selected >= 0 ? 5 : -1;
        index = selected;
        return selected >= 0;
    }
    int NextUniqueId() override { return ++lastId; }

    // ----- Sprites -----
    void AddSprite(const Sprite& sprite) override { sprites.push_back(sprite); }
    void AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect) override
    {
        placements.push_back({ layerId, MakeSprite(parent, x, y, w, h, aspect), 0.5f });
    }
    void AddValueSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect,
                          float value) override
    {
        placements.push_back({ layerId, MakeSprite(parent, x, y, w, h, aspect), value });
    }
    void SetColour(std::uint32_t argb) override { colours.push_back(argb); }

    // ----- Drawing into layers -----
    void SelectLayer(int id) override { current = id; }
    void ClearLayer() override
    {
        layers[current] = Layer {};
        ++clears[current];
    }
    void FillRect(float, float, float, float, float, float, float grey) override
    {
        layers[current].fills.push_back(grey);
    }
    bool FindText(const char* text) override
    {
        const auto& t = layers[current].texts;
        return std::find(t.begin(), t.end(), std::string(text)) != t.end();
    }
    void DrawText(const char* text, int, int, float, float, float, float, float) override
    {
        layers[current].texts.push_back(text);
    }
    void DrawStepKnobWidget(int steps, float value) override
    {
        layers[current].widgets.push_back({ "step", value, 0.0f, 0.0f, steps });
    }
    void DrawKnobWidget(int style, int, float value, float low, float high) override
    {
        layers[current].widgets.push_back({ "knob", value, low, high, style });
    }
    void DrawFaderWidget(float value) override { layers[current].widgets.push_back({ "fader", value }); }
    void DrawGlyphWidget(int glyph, int state) override
    {
        layers[current].widgets.push_back({ "glyph", 0.0f, static_cast<float>(state), 0.0f, glyph });
    }

    // ----- For the tests -----
    // Sprites and placements belong to one frame.
    void BeginFrame()
    {
        sprites.clear();
        placements.clear();
        colours.clear();
    }
    std::vector<Sprite> SpritesOfKind(int kind) const
    {
        std::vector<Sprite> found;
        for (const Sprite& s : sprites)
            if (s.kind == kind)
                found.push_back(s);
        return found;
    }
    const Placement* PlacementOf(int layer) const
    {
        for (auto it = placements.rbegin(); it != placements.rend(); ++it)
            if (it->layer == layer)
                return &*it;
        return nullptr;
    }
    const Widget* LastWidget(int layer)
    {
        const auto& w = layers[layer].widgets;
        return w.empty() ? nullptr : &w.back();
    }
    std::vector<std::string> Texts(int layer) { return layers[layer].texts; }

    juce::String dataFolder;
    double upperFrequency = 1000.0;
    int selected = -1;
    std::vector<int> selectedLog;
    int lastId = 0;
    int current = -1;
    std::map<int, Layer> layers;
    std::map<int, int> clears;
    std::vector<Sprite> sprites;
    std::vector<Placement> placements;
    std::vector<std::uint32_t> colours;
};

// Plays mouse input into a module's panel (a rectangle of w x h pixels at
// the origin). Positions are fractions of the panel, rounded to whole
// pixels.
class PanelDriver
{
public:
    PanelDriver(CadenzModule& m, EffectPanelHost& h, float w, float hgt) : module(m), host(h)
    {
        panel.w = w;
        panel.h = hgt;
    }

    // The static panel, as the hosting processor paints it: every control
    // marked as never drawn, then the module's PaintPanel.
    void PaintPanel()
    {
        for (auto& cached : module.panelControlValues)
            cached[0].store(-1.0f);
        module.PaintPanel(&panel, &texture, nullptr);
    }

    // One frame of controls with this mouse, then the change detection.
    MouseState Frame(MouseState m)
    {
        host.BeginFrame();
        module.PaintControls(&panel, &texture, &m);
        for (int i = 0; i < 20; ++i)
        {
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same = same && module.controlValues[i][k].load() == module.panelControlValues[i][k].load();
            if (same)
                continue;
            host.SelectLayer(module.layerIds[i]);
            host.ClearLayer();
            module.ControlChanged(i, module.layerIds[i], module.controlValues[i][0].load(),
                                  module.panelControlValues[i][0].load());
            for (int k = 0; k < 3; ++k)
                module.panelControlValues[i][k].store(module.controlValues[i][k].load());
        }
        return m;
    }

    MouseState Idle() { return Frame(At(0.999f, 0.999f)); }

    // Button down and up without moving.
    void Click(float fx, float fy)
    {
        MouseState down = At(fx, fy);
        down.down = 1;
        down.pressed = 1;
        Frame(down);
        MouseState up = At(fx, fy);
        up.clicked = 1;
        Frame(up);
    }

    // Press at (fx, fy), then `steps` frames moving by (dx, dy) pixels in
    // all, then release.
    void Drag(float fx, float fy, int dx, int dy, int steps = 4)
    {
        MouseState down = At(fx, fy);
        down.down = 1;
        down.pressed = 1;
        Frame(down);
        for (int s = 1; s <= steps; ++s)
        {
            MouseState move = At(fx, fy);
            move.down = 1;
            move.dragging = 1;
            move.dragX = dx * s / steps;
            move.dragY = dy * s / steps;
            Frame(move);
        }
        MouseState up = At(fx, fy);
        up.released = 1;
        Frame(up);
    }

    // Held without moving for `frames` frames (the press frame included).
    void Hold(float fx, float fy, int frames)
    {
        for (int f = 0; f < frames; ++f)
        {
            MouseState m = At(fx, fy);
            m.down = 1;
            m.pressed = f == 0 ? 1 : 0;
            Frame(m);
        }
        MouseState up = At(fx, fy);
        Frame(up);
    }

    void Wheel(float fx, float fy, float amount)
    {
        MouseState m = At(fx, fy);
        m.wheelY = amount;
        Frame(m);
    }

    MouseState At(float fx, float fy) const
    {
        MouseState m;
        m.x = static_cast<int>(std::lround(panel.w * fx));
        m.y = static_cast<int>(std::lround(panel.h * fy));
        return m;
    }

    CadenzModule& module;
    EffectPanelHost& host;
    Sprite panel;
    Texture texture;
};
} // namespace harmonic_test
