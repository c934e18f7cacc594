#include "modules/harmonic/HarmonicPitchShift.h"

#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicPanelControls.h"

#include <cmath>

HarmonicPitchShift::HarmonicPitchShift(ModuleAPI* hostApi) : HarmonicProcessor(hostApi)
{
    for (int& layer : layers)
        layer = hostApi != nullptr ? hostApi->NextUniqueId() : 0;
}

float HarmonicPitchShift::FactorForKnob(float value)
{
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
    if (host == nullptr)
        return;
    for (const int layer : layers)
    {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->DrawStepKnobWidget(harmonicpanel::kStepKnobSteps, 0.0f);
    }
}

void HarmonicPitchShift::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);
    float value = GetKnob();
    if (harmonicpanel::StepKnobControl(*this, area, 0.0f, 0.2f, 1.0f, 0.21f, layers[0], value, mouse))
        SetKnob(value);
}
