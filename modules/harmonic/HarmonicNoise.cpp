/*
 * Binds the block's noise amount to one stepped knob. The panel resets all three layers when it is
 * painted, the knob in the first layer writes the amount atomically, and FillFrameSettings copies
 * it into every block.
 */
#include "modules/harmonic/HarmonicNoise.h"

#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicPanelControls.h"

#include <iterator>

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
    if (host != nullptr)
        harmonicpanel::PaintStepKnobLayers(*host, layers, static_cast<int>(std::size(layers)));
}

void HarmonicNoise::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // The knob works on a copy, so the atomic is written only on a frame the control reports as a
    // change.
    float value = GetAmount();
    if (harmonicpanel::PanelStepKnobControl(*this, *host, *panel, layers[0], value, mouse))
        SetAmount(value);
}
