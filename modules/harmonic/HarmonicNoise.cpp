#include "modules/harmonic/HarmonicNoise.h"

#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicPanelControls.h"

HarmonicNoise::HarmonicNoise(ModuleAPI* hostApi) : HarmonicProcessor(hostApi)
{
    for (int& layer : layers)
        layer = hostApi != nullptr ? hostApi->NextUniqueId() : 0;
}

void HarmonicNoise::FillFrameSettings(FrameSettings& settings)
{
    settings.noiseAmount = GetAmount();
}

void HarmonicNoise::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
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

void HarmonicNoise::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);
    float value = GetAmount();
    if (harmonicpanel::StepKnobControl(*this, area, 0.0f, 0.2f, 1.0f, 0.21f, layers[0], value, mouse))
        SetAmount(value);
}
