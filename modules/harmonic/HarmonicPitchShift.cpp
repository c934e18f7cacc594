/*
 * Sets up the pitch-shift module: the constructor takes three host layer ids, and the GL-thread
 * panel paints them as stepped-knob layers and runs the knob on the first. Each change stores the
 * knob and its factor together, so FillFrameSettings only reads the factor.
 */
#include "modules/harmonic/HarmonicPitchShift.h"

#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicPanelControls.h"

#include <cmath>
#include <iterator>

HarmonicPitchShift::HarmonicPitchShift(ModuleAPI* hostApi) : HarmonicProcessor(hostApi)
{
    for (int& layer : layers)
        layer = hostApi != nullptr ? hostApi->NextUniqueId() : 0;
}

float HarmonicPitchShift::FactorForKnob(float value)
{
    // Knob 0.25 gives exp2(-0.5) ≈ 0.707, and knob 0.75 gives about 1.414.
    return std::exp2(2.0f * value - 1.0f);
}

void HarmonicPitchShift::SetKnob(float value)
{
    knob.store(value, std::memory_order_relaxed);
    factor.store(FactorForKnob(value), std::memory_order_relaxed);
}

void HarmonicPitchShift::FillFrameSettings(FrameSettings& settings)
{
    settings.pitchShift = GetFactor();
}

void HarmonicPitchShift::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host != nullptr)
        harmonicpanel::PaintStepKnobLayers(*host, layers, static_cast<int>(std::size(layers)));
}

void HarmonicPitchShift::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    float value = GetKnob();
    // The knob edits a local copy, and only a change is written back through SetKnob.
    if (harmonicpanel::PanelStepKnobControl(*this, *host, *panel, layers[0], value, mouse))
        SetKnob(value);
}
