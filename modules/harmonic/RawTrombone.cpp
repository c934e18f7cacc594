/*
 * Sets up RAW Trombone and draws its panel. The constructor names the two built-in streams and
 * seeds three controls. FillFrameSettings publishes a sampler factory whose kind follows control
 * 5. The paint methods draw two knobs and their labels.
 */
#include "modules/harmonic/RawTrombone.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/RawPanelControls.h"

RawTrombone::RawTrombone(ModuleAPI* hostApi) : RawModule(hostApi, nullptr)
{
    SetBuiltInStreams({ kFirstStream, kSecondStream });
    // Each control has three entries, and all are seeded: Tone at 0.5, control 1 at 0 and Morph at
    // 1; control 1 has no knob here.
    for (int i = 0; i < 3; ++i)
    {
        controlValues[kTone][i].store(0.5f);
        controlValues[1][i].store(0.0f);
        controlValues[kMorph][i].store(1.0f);
    }
}

void RawTrombone::FillFrameSettings(FrameSettings& settings)
{
    // A value of exactly 0.5 keeps kind 0.
    factory.kind = ControlValue(kDropControl) > 0.5f ? -12 : 0;
    factory.records = StandardSamplerRecords(*this);
    PublishSamplerFactory(settings, factory);
}

void RawTrombone::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    list.SetColour(kRawLabelColour);
    list.Text("Tone", 1, DrawFont::Bebas, 0.0f, 0.43f, 1.0f, 0.07f);
    list.SetColour(kRawLabelColour);
    list.Text("Morph", 1, DrawFont::Bebas, 0.0f, 0.85f, 1.0f, 0.07f);
}

void RawTrombone::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.15f, 0.9f, 0.65f, 0.0f);
    // Tone fills the top 40% of the area and Morph the bottom 40%.
    rawpanel::Knob(*this, area, layerIds[kTone], kTone, mouse, 0.0f, 0.0f, 1.0f, 0.4f, MeterDisplay(1));
    rawpanel::Knob(*this, area, layerIds[kMorph], kMorph, mouse, 0.0f, 0.6f, 1.0f, 0.4f, MeterDisplay(3));
}

PanelPosition RawTrombone::GetControlPosition(int index)
{
    switch (index)
    {
    case 0:
        return { 0.33f, 0.4f };
    case 1:
        return { 0.67f, 0.4f };
    case 2:
        return { 0.5f, 0.7f };
    default:
        return { 0.0f, 0.0f };
    }
}
