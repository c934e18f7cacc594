/*
 * Keeps a row of faders whose positions become per-harmonic gains: FillFrameSettings maps each
 * fader value through GainForFader into settings.bandGains, the gains that Grav Amp's
 * band-tracking path multiplies into harmonics 1 to 8. The panel methods draw and edit the faders
 * through the shared harmonic panel controls, and GravEQProcessor hosts the module under the name
 * Grav EQ.
 */
#include "modules/harmonic/GravEQModule.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicFaderScale.h"
#include "modules/harmonic/HarmonicPanelControls.h"

namespace
{
constexpr float kFaderAspect = 0.18f;
}

GravEQModule::GravEQModule(ModuleAPI* hostApi) : CadenzModule(hostApi, kHarmonicProcessor)
{
    // Every fader starts mid-scale at 0.5.
    for (int i = 0; i < kFaders; ++i)
        controlValues[i][0].store(0.5f, std::memory_order_relaxed);
}

void GravEQModule::FillFrameSettings(FrameSettings& settings)
{
    // Relaxed loads suffice: only each value matters, not its order against other memory.
    for (int i = 0; i < kFaders; ++i)
        settings.bandGains[i] = GainForFader(controlValues[i][0].load(std::memory_order_relaxed));
}

void GravEQModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    harmonicpanel::PaintHarmonicFaderScale(*panelTexture, 0.1f, 0.1f);
    panelTexture->brightness.Text("Adjust harmonic composition of each note", 1, 1, 0.1f, 0.7f, 0.8f, 0.07f);
}

void GravEQModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite faders = host->MakeSprite(*panel, 0.1f, 0.2f, 0.8f, 0.4f, 0.0f);
    for (int i = 0; i < kFaders; ++i)
    {
        // Each column takes an eighth of the fader area, then is narrowed to the fader aspect.
        Sprite column = host->MakeSprite(faders, 0.125f * static_cast<float>(i), 0.0f, 0.125f, 1.0f, 0.0f);
        FitSpriteToAspect(column, kFaderAspect);
        float triple[3];
        for (int k = 0; k < 3; ++k)
            triple[k] = controlValues[i][k].load(std::memory_order_relaxed);
        harmonicpanel::VerticalFaderControl(column, triple[0], triple[1], triple[2], mouse);
        // Value and range are edited together by the fader control and stored back, so a drag
        // lands in the value slot.
        for (int k = 0; k < 3; ++k)
            controlValues[i][k].store(triple[k], std::memory_order_relaxed);
        host->AddValueSpriteAt(column, layerIds[i], 0.0f, 0.0f, 1.0f, 1.0f, kFaderAspect, 0.0f);
    }
}

void GravEQModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Controls outside the fader range are ignored.
    if (host == nullptr || control < 0 || control >= kFaders)
        return;
    host->ClearLayer();
    host->DrawFaderWidget(controlValues[control][0].load(std::memory_order_relaxed));
}

GravEQProcessor::GravEQProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Grav EQ", id)
{
    SetModule(std::make_unique<GravEQModule>(&GetHostAPI()));
}
