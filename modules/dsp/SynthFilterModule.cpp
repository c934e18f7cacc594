/*
 * Filters both four-lane runs of an eight-lane block through a nonlinear four-stage ladder at four
 * times the block rate, and draws the module's panel. Process reads the knobs once per block and
 * SettingsFromKnobs turns them into cutoff, resonance, drive and gains. FilterRun upsamples each
 * lane, runs SynthFilterKernel on all four lanes at once with MakeKernelCoefficients' values, and
 * downsamples back. Each run keeps its own ladder state and its own four resampler pairs from
 * `lanes`.
 */
#include "modules/dsp/SynthFilterModule.h"

#include "engine/frame/AudioBlock.h"

#include <cmath>

namespace SynthFilter
{
namespace
{
using simd::f32x4;

f32x4 Sqrt(f32x4 v)
{
    return f32x4 { std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3]) };
}

// sat(v) / v for sat(v) = m / sqrt(1 + m^2), m = v + d v^3.
f32x4 SaturationFactor(f32x4 v, float d)
{
    const f32x4 v2 = v * v;
    return (1.0f + d * v2) / Sqrt(1.0f + v2 + (2.0f * d + d * d * v2) * (v2 * v2));
}

struct LabelBox
{
    const char* text;
    float x, y, w, h;
};

constexpr LabelBox kLabels[] = {
    { "Filter", 0.05f, 0.57f, 0.45f, 0.07f },
    { "Resonance", 0.5f, 0.57f, 0.45f, 0.07f },
    { "Gain", 0.05f, 0.89f, 0.9f, 0.07f },
    { "Grit", 0.5f, 0.89f, 0.45f, 0.07f },
};

struct KnobBox
{
    int control;
    RangeKnobPlace place;
};

// In drawing order.
constexpr KnobBox kKnobs[] = {
    { SynthFilterModule::kFilter, { 0.0f, 0.3f, 0.6f, 0.25f } },
    { SynthFilterModule::kResonance, { 0.6f, 0.35f, 0.4f, 0.15f } },
    { SynthFilterModule::kGain, { 0.0f, 0.6f, 0.6f, 0.25f } },
    { SynthFilterModule::kGrit, { 0.6f, 0.6f, 0.4f, 0.15f } },
};

constexpr PanelPosition kControlPositions[] = {
    { 0.73f, 0.77f }, { 0.27f, 0.47f }, { 0.8f, 0.3f }, { 0.73f, 0.47f }, { 0.27f, 0.77f }, { 0.8f, 0.6f },
};
} // namespace

// g approximates tan(pi c) for c given as a fraction of the filter's rate. Example c = 0.1: w ≈
// 0.31416, s ≈ 0.30902, q ≈ 0.90451, and g ≈ 0.32492, which is tan(0.1 pi). Resonance maps
// linearly to the feedback: k = r * 4.444.
KernelCoefficients MakeKernelCoefficients(float c, float r, float d)
{
    // tan(pi c) as sin / sqrt(1 - sin^2), the sine by its series and the
    // reciprocal root refined by one Newton step.
    const double w = 3.14159265358979323846 * static_cast<double>(c);
    const double z = w * w;
    const double s = w + w * z * (-static_cast<double>(1.0f / 6.0f)
                                  + z * (static_cast<double>(1.0f / 120.0f) - z * static_cast<double>(1.0f / 5040.0f)));
    const double q = 1.0 - s * s;
    const double t = 1.0 / std::sqrt(q);
    const double g = s * t * (1.5 - 0.5 * q * t * t);
    return { static_cast<float>(g), r * 4.444444444444445f, d };
}

// One sample for four lanes, solved without iteration. u estimates the first stage's input from
// the mean of the previous and current x minus the feedback, and each stage's saturation is
// linearised by its factor at the current state.
f32x4 SynthFilterKernel(LadderState4& st, const KernelCoefficients& kc, f32x4 x)
{
    const float g = kc.g;
    const float k = kc.k;
    const f32x4 u = 0.5f * (st.xp + x) - k * st.s3;
    st.xp = x;

    const f32x4 tu = SaturationFactor(u, kc.d);
    const f32x4 t0 = SaturationFactor(st.s0, kc.d);
    const f32x4 t1 = SaturationFactor(st.s1, kc.d);
    const f32x4 t2 = SaturationFactor(st.s2, kc.d);
    const f32x4 t3 = SaturationFactor(st.s3, kc.d);

    const f32x4 g0 = g * t0, g1 = g * t1, g2 = g * t2, g3 = g * t3;
    // p3..p0 chain the stage gains from the last stage back, so p0 * g * tu is the gain from input
    // to output through all four stages.
    const f32x4 h0 = 1.0f / (1.0f + g0), h1 = 1.0f / (1.0f + g1), h2 = 1.0f / (1.0f + g2), h3 = 1.0f / (1.0f + g3);
    const f32x4 p3 = h3;
    const f32x4 p2 = p3 * g2 * h2;
    const f32x4 p1 = p2 * g1 * h1;
    const f32x4 p0 = p1 * g0 * h0;
    const f32x4 G = p0 * g * tu;

    // Closed-form solve of the feedback loop: the output appears on both sides as y = G (x - k y)
    // + state terms, which rearranges to this division.
    const f32x4 y = (G * x + p3 * st.s3 + p0 * st.s0 + p2 * st.s2 + p1 * st.s1) / (1.0f + k * G);

    const f32x4 e = (x - k * y) * tu;
    const f32x4 y0 = h0 * t0 * (st.s0 + g * e);
    const f32x4 y1 = h1 * t1 * (st.s1 + g * y0);
    const f32x4 y2 = h2 * t2 * (st.s2 + g * y1);

    // Each state moves by 2g times its stage's input minus its output, the trapezoidal integrator
    // update; the last stage uses t3 * y as its output.
    const float g2x = 2.0f * g;
    st.s0 += g2x * (e - y0);
    st.s1 += g2x * (y0 - y1);
    st.s2 += g2x * (y1 - y2);
    st.s3 += g2x * (y2 - t3 * y);
    return y;
}

// The Filter knob spans 96 semitones exponentially: 2^((96 f + 43) / 12) * 7.8125e-05 gives
// 0.000937 at 0, 0.0150 at 0.5 and 0.240 at 1. Gain 0 leaves both gains at 1; gain 1 gives input
// 101 and output 1/11. Grit maps linearly to a drive of up to 0.49.
FilterSettings SettingsFromKnobs(float filter, float resonance, float grit, float gain)
{
    constexpr double kLn2 = 0.69314718055994530942;
    FilterSettings s {};
    s.cutoff = static_cast<float>(std::exp(static_cast<double>(filter * 96.0f + 40.0f) * kLn2 / 12.0 + kLn2 / 4.0)
                                  * 7.8125e-05);
    s.resonance = resonance;
    s.drive = static_cast<float>(static_cast<double>(grit) * 0.49);
    s.inputGain = 1.0f + 100.0f * gain * gain;
    s.outputGain = 1.0f / (1.0f + std::sqrt(100.0f * gain));
    return s;
}

// Returns null outside 0..2, which PaintPanel skips.
const char* SynthFilterModule::Selector::GetItemName(int index)
{
    static const char* const kNames[] = { "Woog", "Wuno", "Worg" };
    return index >= 0 && index < 3 ? kNames[index] : nullptr;
}

SynthFilterModule::SynthFilterModule(ModuleAPI* host) : CadenzModule(host, kInstrument)
{
    // The selector layer id is taken once; the Gain control's third value starts at 1, and each of
    // the eight lanes gets its resampler pair here.
    selectorLayerId = host != nullptr ? host->NextUniqueId() : 0;
    controlValues[kGain][2].store(1.0f);
    for (auto& lane : lanes)
        lane = std::make_unique<FilterLane>();
}

void SynthFilterModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = rate;
}

// The run interleaves four lanes, with lane L's sample i at run[4i + L]. Gains are applied before
// and after the kernel, and samples the downsampler did not produce come out as 0. n must not
// exceed AudioBlock::kMaxSamples, the size of the buffers.
void SynthFilterModule::FilterRun(float* run, int n, LadderState4& state, std::unique_ptr<FilterLane>* runLanes,
                                  const FilterSettings& settings)
{
    const KernelCoefficients kc = MakeKernelCoefficients(settings.cutoff, settings.resonance, settings.drive);
    float laneIn[AudioBlock::kMaxSamples];
    alignas(16) float upsampled[4][4 * AudioBlock::kMaxSamples];
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int i = 0; i < n; ++i)
            laneIn[i] = run[4 * i + lane];
        runLanes[lane]->up.Process(laneIn, n, upsampled[lane], 4 * AudioBlock::kMaxSamples);
    }
    for (int i = 0; i < 4 * n; ++i)
    {
        const f32x4 x = f32x4 { upsampled[0][i], upsampled[1][i], upsampled[2][i], upsampled[3][i] }
                        * settings.inputGain;
        const f32x4 y = SynthFilterKernel(state, kc, x) * settings.outputGain;
        for (int lane = 0; lane < 4; ++lane)
            upsampled[lane][i] = y[lane];
    }
    float laneOut[AudioBlock::kMaxSamples];
    for (int lane = 0; lane < 4; ++lane)
    {
        const int written = runLanes[lane]->down.Process(upsampled[lane], 4 * n, laneOut, AudioBlock::kMaxSamples);
        for (int i = 0; i < n; ++i)
            run[4 * i + lane] = i < written ? laneOut[i] : 0.0f;
    }
}

CadenzFrame* SynthFilterModule::Process(AudioBlock& block, CadenzFrame* in)
{
    MakeBlockEightLane(block);
    const int n = block.ValidSamples();
    // An empty block returns the frame unchanged, without touching either filter state.
    if (n == 0)
        return in;
    // Cutoff comes from the Filter control's third value and the rest from their second values;
    // both runs share these settings but use separate states and lanes 0-3 and 4-7.
    const FilterSettings settings =
        SettingsFromKnobs(controlValues[kFilter][2].load(), controlValues[kResonance][1].load(),
                          controlValues[kGrit][1].load(), controlValues[kGain][1].load());
    FilterRun(block.LaneRun1(), n, stateA, lanes, settings);
    FilterRun(block.LaneRun2(), n, stateB, lanes + 4, settings);
    return in;
}

void SynthFilterModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    host->SelectLayer(selectorLayerId);
    // Selector names fill three equal rows of the selector layer.
    for (int i = 0; i < 3; ++i)
        if (const char* name = selector.GetItemName(i))
            host->DrawText(name, 1, 0, 0.0f, static_cast<float>(i) / 3.0f, 1.0f, 1.0f / 3.0f, 1.0f);
    host->SetColour(0xff1a1a1au);
    for (const LabelBox& label : kLabels)
        host->DrawText(label.text, 1, 0, label.x, label.y, label.w, label.h, 26.0f / 255.0f);
}

void SynthFilterModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    host->AddSpriteAt(*panel, selectorLayerId, 0.1f, 0.15f, 0.8f, 0.15f, 0.0f);
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);
    // d advances with kKnobs so each knob keeps its own drag state; RangeKnob gets the control's
    // three stored values.
    int d = 0;
    for (const KnobBox& knob : kKnobs)
    {
        RangeKnob(*host, area, layerIds[knob.control], knob.place, display, controlValues[knob.control][0],
                  controlValues[knob.control][1], controlValues[knob.control][2], mouse, drags[d++]);
    }
}

void SynthFilterModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Only controls 0 to 5 redraw their knob widget, using their three stored values.
    if (host == nullptr || control < 0 || control > 5)
        return;
    host->DrawKnobWidget(1, 0, controlValues[control][0].load(), controlValues[control][1].load(),
                         controlValues[control][2].load());
}

PanelPosition SynthFilterModule::GetControlPosition(int index)
{
    // Out-of-range indices return the origin.
    return index >= 0 && index < 6 ? kControlPositions[index] : PanelPosition { 0.0f, 0.0f };
}
} // namespace SynthFilter
