#pragma once

// The RAW instrument: a module that owns the harmonic model of a real
// instrument and offers it to the instruments that play harmonic spectra.
// It makes no sound itself. Every block it publishes its sampler factory
// (its model and the current settings of its knobs "Tone" and "Morph") in
// the block's settings, and it shows on its knobs how far the voices'
// modulation sources have moved (the meter values in the frame it receives).
//
// The model comes from a file in the user's "RAWModels" folder, named after
// the instrument, or from built-in streams; it is loaded (or taken from the
// model library, which keeps one copy per model) when the module is
// prepared. A model file that cannot be used (a missing one too) or is
// refused leaves the instrument silent, with one line in the log ("Warning:
// model file refused: <path>: no such file"), said again only when the
// reason changes.
//
// Parameters (control triples value, range low, range high): 0 "Tone"
// (the samplers' tone record), 2 "Morph" (their level record, 1.0 at
// construction); 1 and 3 have no knob but travel in the factory too.
//
// Threads: Prepare on the preparation or loader thread (loads, allocates);
// FillFrameSettings and Process on the audio thread (no allocation); the
// panel on the GL thread, reading the meter displays (atomics) and the
// control values.

#include "modules/harmonic/CadenzSampler.h"
#include "modules/harmonic/HarmonicProcessor.h"

#include <atomic>
#include <vector>

class RawModule : public HarmonicProcessor
{
public:
    static constexpr int kTone = 0;
    static constexpr int kMorph = 2;

    // `modelName` (may be null) names the file in "RAWModels".
    RawModule(ModuleAPI* host, const char* modelName);
    // Drops the model and lets the model library free what nobody uses.
    ~RawModule() override;

    // Built-in streams to load instead of a file, in this order (the
    // factory's "RAW EPiano": stream 18). Before the first Prepare.
    void SetBuiltInStreams(std::vector<int> streams) { builtInStreams = std::move(streams); }

    // Stores the rate and loads the model: the built-in streams when there
    // are any, else the named file; otherwise the model stays empty. The
    // analyser and resynthesiser are not prepared: the module renders
    // nothing.
    void Prepare(int flag, int sampleRate) override;

    // Refreshes the factory's records from the controls and publishes it
    // (nothing when all four fields are taken).
    void FillFrameSettings(FrameSettings& settings) override;

    // Meter display k = the largest of 0 and meter value k of the frame's
    // exchange records. Returns the frame; the block passes untouched.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Controls 0 to 2: the knob of that parameter.
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 2; }
    PanelPosition GetControlPosition(int index) override;

    const TapotronDataPtr& GetModel() const { return model; }
    const CadenzSamplerFactory1& GetFactory() const { return factory; }
    float MeterDisplay(int k) const { return meterDisplays[k].load(std::memory_order_relaxed); }

protected:
    // Redraws the knob of parameter `control` into the selected layer.
    void DrawKnob(int control);
    // Stores the meter displays from the frame's exchange records.
    void UpdateMeterDisplays(const CadenzFrame& frame);
    // Log a model file that was refused.
    void ReportModelError(const juce::String& error);
    // What the last load of the file said (empty: nothing).
    juce::String reportedError;

    TapotronDataPtr model;
    const char* modelName;
    std::vector<int> builtInStreams;
    CadenzSamplerFactory1 factory;
    std::atomic<float> meterDisplays[4] {};
};

// Opaque grey 26 (the labels of the RAW panels).
constexpr std::uint32_t kRawLabelColour = 0xff1a1a1au;
