#pragma once

// "Poly Filter": filters each of the eight voice lanes of an eight-lane block
// on its own through a four-pole low-pass ladder with resonance, input drive
// and a saturating nonlinearity, at four times the sample rate between a 4x
// upsampler and a 4x downsampler per lane. The frame passes through.
//
// Knobs (control index: range end that processing reads):
//   0 Gain (low)  1 Grit (low)  4 Filter (high)  5 Resonance (low)
// Each knob keeps its value and range in the control table (value, low,
// high), where the panel writes them whole and the audio thread reads them
// once per block. The selector's three filter names are names only: every
// lane always runs the same filter.
//
// Threads: Process on the audio thread (no allocation; the oversampled work
// buffer lives on the stack); the panel on the GL thread, touching only the
// control table. Filter states and oversampler histories are never reset.

#include "dsp/VectorSinCos.h"
#include "engine/CadenzModule.h"
#include "modules/dsp/Oversampler.h"
#include "modules/dsp/RangeKnob.h"

#include <memory>

namespace SynthFilter
{
// Per lane of a run of four: the four stage states and the previous input.
struct LadderState4
{
    simd::f32x4 s0 {}, s1 {}, s2 {}, s3 {}, xp {};
};

// The ladder's coefficients for one block: g = tan(pi c) for the cutoff c (a
// fraction of the oversampled rate), the feedback k = 4.444 r for the
// resonance r (0..1), and the drive d of the saturation.
struct KernelCoefficients
{
    float g;
    float k;
    float d;
};
KernelCoefficients MakeKernelCoefficients(float c, float r, float d);

// One oversampled step of four lanes through the ladder.
simd::f32x4 SynthFilterKernel(LadderState4& state, const KernelCoefficients& coefficients, simd::f32x4 x);

// The per-block constants that the knobs give.
struct FilterSettings
{
    float cutoff;
    float resonance;
    float drive;
    float inputGain;
    float outputGain;
};
FilterSettings SettingsFromKnobs(float filter, float resonance, float grit, float gain);

class SynthFilterModule : public CadenzModule
{
public:
    static constexpr int kGain = 0;
    static constexpr int kGrit = 1;
    static constexpr int kFilter = 4;
    static constexpr int kResonance = 5;

    class Selector : public CadenzModule::SlotMachineInstance
    {
    public:
        explicit Selector(SynthFilterModule* owner) : owner(owner) {}
        int GetNumItems() override { return 3; }
        const char* GetItemName(int index) override;
        void SelectItem(int /*index*/) override {}

    private:
        SynthFilterModule* owner;
    };

    explicit SynthFilterModule(ModuleAPI* host);

    void Prepare(int flag, int sampleRate) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    std::uint32_t GetPanelColour() override { return 0xff50208fu; }
    int GetPanelWidth() override { return 2; }
    PanelPosition GetControlPosition(int index) override;

    Selector& GetSelector() { return selector; }

private:
    struct FilterLane
    {
        Oversampler<float, float, float> up { 4, 1, OversamplerUpTable() };
        Oversampler<float, float, float> down { 1, 4, OversamplerDownTable() };
    };

    void FilterRun(float* run, int n, LadderState4& state, std::unique_ptr<FilterLane>* lanes,
                   const FilterSettings& settings);

    Selector selector { this };
    int selectorLayerId = 0;
    int sampleRate = 0;
    LadderState4 stateA;
    LadderState4 stateB;
    std::unique_ptr<FilterLane> lanes[8];
    float display = 0.5f;
    RangeKnobDrag drags[4];
};
} // namespace SynthFilter
