#pragma once

// DudarErar, a guitar tone module: a fixed dip at 800 Hz, an adjustable low
// cut, a noise gate, an adjustable mid boost or cut, an input gain, level
// normalisation with a 1 ms look-ahead, a soft-clipping overdrive, an
// adjustable high cut and an output level (DudarErarGainProcessor.h holds
// the signal chain). It processes the left channel of the block and copies
// the result to the right.
//
// The module owns one gain processor for its whole life: the parameters
// live there, so the user's settings survive every preparation (which only
// restarts the signal state for the new rate) and travel in patches through
// the module's saved state, the gain processor's "Dudarerar" element.
//
// The panel: a response curve of the tone filters with three handles (low
// cut, mid, high cut) to drag, two knobs ("Gain" and "Noise Gate") bound to
// this module's parameters 0 and 1, and a switch that nothing reads.
//
// Threads: Prepare on the preparation thread (allocates; never during a
// block); Process on the audio thread (no allocation, no lock); the panel
// on the GL thread, which sets parameters through the framework's parameter
// objects; SaveState and LoadState on the loader or message thread. The
// switch's value is one process-wide atomic.

#include "engine/CadenzModule.h"
#include "modules/dsp/DudarErarGainProcessor.h"
#include "modules/dsp/PanelControls.h"
#include "modules/host/ModuleHostProcessor.h"

#include <atomic>
#include <memory>

namespace DudarErar
{
class DudarErarModule : public CadenzModule
{
public:
    static constexpr int kOwnLayers = 10;
    static constexpr int kCurveLength = 128;
    static constexpr int kComputedCurvePoints = 116; // notes 20 to 135
    static constexpr int kPlottedCurvePoints = 120;
    static constexpr int kFirstCurveNote = 20;
    static constexpr int kToggleGlyph = 79;
    static constexpr std::uint32_t kPanelColour = 0xFFCC4D4D;

    enum Handle
    {
        kNoHandle = -1,
        kLowCutHandle = 0,
        kMidHandle = 1,
        kHighCutHandle = 2,
    };

    // A plotted line: (x1, y1, x2, y2) as fractions of the curve area.
    using Line = float[4];

    // Builds the gain processor (at 44100 Hz, unprepared) and takes ten
    // layer ids of its own. Not the audio thread.
    explicit DudarErarModule(ModuleAPI* host);
    ~DudarErarModule() override;

    // Restarts the gain processor for the rate (its parameters stay) and
    // prepares it for two channels and blocks of up to 256 samples.
    void Prepare(int flag, int sampleRate) override;
    // Two channels; the left one processed, the right a copy of it; an
    // unprepared processor (a rate above 192000) leaves the audio as it
    // came. Returns `in`.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    std::uint32_t GetPanelColour() override { return kPanelColour; }
    int GetPanelWidth() override { return 3; }

    // The gain processor's state ("Dudarerar" element in binary).
    void SaveState(juce::MemoryBlock& state) override;
    void LoadState(const void* data, int size) override;

    GainProcessor& GetGainProcessor() { return *gainProcessor; }

    // Panel data, for the panel and its tests.
    const float* GetCurve() const { return curve; }
    const Line& GetMidMarkerLine() const { return midMarkerLine; }
    float GetHandle(int handle) const;
    int GetDraggedHandle() const { return draggedHandle; }
    const int* GetOwnLayers() const { return ownLayers; }

    // The response curve, handles and lines from the current parameters.
    void RecomputeCurve();

    // The switch's process-wide value (on at start).
    static bool GetSharedToggle();

private:
    void PaintKnob(int index, const Sprite& knobArea, MouseState* mouse);
    void HandleCurveMouse(const Sprite& curveArea, MouseState* mouse);

    std::unique_ptr<GainProcessor> gainProcessor;
    int sampleRate = 0;
    int ownLayers[kOwnLayers] {};
    float curve[kCurveLength];
    Line lowCutLine {};
    Line highCutLine {};
    Line midLine {};
    Line midMarkerLine {};
    float lowCutHandle = 0.0f;
    float highCutHandle = 1.0f;
    float midHandle = 0.5f;
    int draggedHandle = kNoHandle;

    panel::KnobDrag knobDrags[2];
    float drawnKnobs[2] = { -1.0f, -1.0f }; // values last drawn into the knob layers
    int drawnToggle = -1;
};
} // namespace DudarErar

// The processor that puts DudarErar into a slot: "DudarErar".
class DudarErarProcessor : public ModuleHostProcessor
{
public:
    DudarErarProcessor(ModuleAPI* mother, int id);
};
