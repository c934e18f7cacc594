#pragma once

#include "engine/ModuleAPI.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace harmonic_test
{
// Records the assertion reports a module sends its host.
class RecordingHost : public ModuleAPI
{
public:
    void AssertTrue(bool condition, const char* /*what*/) override
    {
        if (!condition)
            ++failures;
    }
    int failures = 0;
};

// Records what a module's panel asks of its host: the sprites it adds, the
// layer sprites it places, the parameter it selects and the widgets it draws.
class PanelHost : public RecordingHost
{
public:
    struct Widget
    {
        int kind; // 0 knob, 1 glyph
        int a;    // knob: style; glyph: the glyph
        int b;    // knob: flag; glyph: the state
        float value, low, high;
    };

    void AddSprite(const Sprite& sprite) override { sprites.push_back(sprite); }
    void AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect) override
    {
        Sprite placed = MakeSprite(parent, x, y, w, h, aspect);
        placed.count = layerId; // the layer placed, for the test
        layers.push_back(placed);
    }
    void SelectOwnParameter(int index) override { selected.push_back(index); }
    void DrawKnobWidget(int style, int flag, float value, float low, float high) override
    {
        widgets.push_back({ 0, style, flag, value, low, high });
    }
    void DrawGlyphWidget(int glyph, int state) override { widgets.push_back({ 1, glyph, state, 0, 0, 0 }); }
    int NextUniqueId() override { return ++lastId; }

    std::vector<Sprite> Plots() const
    {
        std::vector<Sprite> plots;
        for (const Sprite& s : sprites)
            if (s.kind == 3)
                plots.push_back(s);
        return plots;
    }

    std::vector<Sprite> sprites;
    std::vector<Sprite> layers;
    std::vector<int> selected;
    std::vector<Widget> widgets;
    int lastId = 0;
};

// A buffer in the audio-block layout: count word, first channel (256
// places), second channel (256 places).
struct BlockBuffer
{
    std::vector<float> data = std::vector<float>(1 + 2 * 256 + 4, 0.0f);

    void SetCount(std::int32_t n) { std::memcpy(data.data(), &n, sizeof n); }
    float* Buffer() { return data.data(); }
    float* Left() { return data.data() + 1; }
    float* Right() { return data.data() + 257; }
};

// Amplitude and phase of the component at `hz`, by a Hann-windowed direct
// DFT sum: a reference that shares no code with the analyser.
inline std::complex<double> Component(const std::vector<float>& x, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
        sum += w * x[i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        weight += w;
    }
    return 2.0 * sum / weight;
}

inline double Amplitude(const std::vector<float>& x, double hz, double rate)
{
    return std::abs(Component(x, hz, rate));
}

// The frequency in [low, high] with the largest windowed DFT amplitude: a
// search on a grid of `step` Hz, refined around the best point to a
// twentieth of it.
inline double PeakFrequency(const std::vector<float>& x, double low, double high, double step, double rate)
{
    double best = low;
    double bestAmplitude = -1.0;
    auto search = [&](double from, double to, double by) {
        for (double f = from; f <= to; f += by)
        {
            const double a = Amplitude(x, f, rate);
            if (a > bestAmplitude)
            {
                bestAmplitude = a;
                best = f;
            }
        }
    };
    search(low, high, step);
    search(best - step, best + step, step / 20.0);
    return best;
}
} // namespace harmonic_test
