/*
 * Runs the vibrato module. Each block it copies the incoming frame and analyses the block itself
 * when the frame brings no spectrum. It then writes depth, rate and start phase into the copy's
 * resynthesis controls, advances the phase for the next block and lets the base class render the
 * copy. The panel pairs a range knob for depth with a stepped knob for speed, each with its own
 * label layer.
 */
#include "modules/harmonic/HarmonicVibrato.h"

#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/HarmonicPanelControls.h"

#include <cmath>
#include <numbers>

namespace
{
// The resynthesiser's vibrato step: 2 pi / 44100 per sample and Hz.
constexpr double kStepPerHz = 2.0 * std::numbers::pi / 44100.0;

int NextId(ModuleAPI* host)
{
    return host != nullptr ? host->NextUniqueId() : 0;
}
} // namespace

HarmonicVibrato::HarmonicVibrato(ModuleAPI* hostApi)
    : HarmonicProcessor(hostApi), depthLabelLayer(NextId(hostApi)), speedLabelLayer(NextId(hostApi)),
      depthKnobLayer(NextId(hostApi)), speedKnobLayer(NextId(hostApi))
{
    frame.Reset();
}

CadenzFrame* HarmonicVibrato::Process(AudioBlock& block, CadenzFrame* in)
{
    if (in == nullptr)
        return in;
    const int n = block.ValidSamples();

    // The module works on its own copy, so `in` stays as it came.
    frame = *in;
    MakeBlockStereo(block);
    block.SetStoredCount(n);
    // MakeBlockStereo runs first, so the analysis reads the block's two-channel data.
    if (frame.analysis.spectrumMagnitudes == nullptr)
        analyser->Analyse(block.data, frame);
    knobDisplay.store(0.0f, std::memory_order_relaxed);

    namespace rc = resynth_controls;
    const float s = GetSpeed();
    rc::VibratoDepth(frame.analysis) = GetDepth();
    rc::VibratoRate(frame.analysis) = s;
    rc::VibratoPhase(frame.analysis) = phase;

    // The phase this block ends at is where the next one starts.
    const double advanced = static_cast<double>(phase) + 8.0 * s * s * kStepPerHz * n;
    // With speed 0.5 over 512 samples the step is 8 × 0.25 × 2π/44100 × 512 ≈ 0.146 rad, and the
    // remainder keeps the phase within -π..π.
    const double wrapped = std::remainder(advanced, 2.0 * std::numbers::pi);
    // A non-finite result restarts the phase at kStartPhase instead of carrying it on.
    phase = std::isfinite(wrapped) ? static_cast<float>(wrapped) : kStartPhase;

    return HarmonicProcessor::Process(block, &frame);
}

void HarmonicVibrato::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    const auto label = [this](int layer, const char* text) {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
        host->DrawText(text, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.2f);
    };
    label(depthLabelLayer, "Depth");
    label(speedLabelLayer, "Speed");
    for (const int layer : { depthKnobLayer, speedKnobLayer })
    {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->DrawKnobWidget(1, 0, 0.0f, 0.0f, 0.0f);
    }
}

void HarmonicVibrato::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);

    float knob = DepthKnob();
    // The knob's range is the depth spread around 0.5, so depth 0.4 gives 0.3..0.7.
    float low = 0.5f - 0.5f * GetDepth();
    float high = 0.5f + 0.5f * GetDepth();
    if (harmonicpanel::KnobControl(*this, area, depthKnobLayer, 0, knob, low, high, mouse, 0.0f, 0.2f, 1.0f, 0.21f,
                                   knobDisplay.load(std::memory_order_relaxed)))
    {
        SetDepthKnob(knob);
        host->SelectOwnParameter(0);
        // Depth is read back from the range's wider side: low 0.2 and high 0.6 give 0.5 × max(0.8,
        // 0.6) = 0.4.
        SetDepth(0.5f * std::fmax(1.0f - low, high));
    }
    host->AddSpriteAt(area, depthLabelLayer, 0.0f, 0.4f, 1.0f, 0.075f, 0.0f);

    float s = GetSpeed();
    // The speed knob moves in steps of 0.05, and its value is stored as the speed itself; Process
    // uses its square for the phase step.
    if (harmonicpanel::StepKnobControl(*this, area, 0.0f, 0.5f, 1.0f, 0.21f, speedKnobLayer, s, mouse))
    {
        SetSpeed(s);
        host->SelectOwnParameter(1);
    }
    host->AddSpriteAt(area, speedLabelLayer, 0.0f, 0.7f, 1.0f, 0.075f, 0.0f);
}

// The indexes match the SelectOwnParameter numbers, 0 for depth and 1 for speed, and any other
// index gets (0, 0).
PanelPosition HarmonicVibrato::GetControlPosition(int index)
{
    switch (index)
    {
        case 0: return { 0.5f, 0.3f };
        case 1: return { 0.5f, 0.6f };
        default: return { 0.0f, 0.0f };
    }
}
