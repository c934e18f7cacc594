/*
 * RAW Synth's behaviour: a model-free sampler computes a fixed power-law spectrum, then reshapes
 * it each block from four evaluated sources. FillFrameSettings rebuilds the records and publishes
 * the saw factory, whose CreateSampler builds the sampler that runs RenderHarmonics. Prepare only
 * keeps the rate, and the paint methods draw three knobs with their labels.
 */
#include "modules/harmonic/RawSynth.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/RawPanelControls.h"

#include <algorithm>
#include <cmath>

bool RawSynth::CadenzSamplerSaw::RenderHarmonics(const FrameVoice& voice, float out[128], float* detune,
                                                 float* /*clear*/, float meters[4], float morph, float blockMs,
                                                 ModulationEnvironment& environment)
{
    out[0] = 0.0f;
    // With morph at 0 the exponent is -3, so harmonic 2 starts at 0.125 and harmonic 4 at 0.015625
    // of harmonic 1; morph above 1 is capped at exponent -2.
    const double slope = std::min(static_cast<double>(morph), 1.0) - 3.0;
    float sum = 0.0f;
    for (int h = 1; h < 128; ++h)
    {
        out[h] = static_cast<float>(std::pow(static_cast<double>(h), slope));
        sum += out[h];
    }
    // Normalises harmonics 1..127 to sum to 10.
    for (int h = 1; h < 128; ++h)
        out[h] = out[h] * 10.0f / sum;

    float p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = Evaluate(k, voice, blockMs, meters, environment);
    if (detune != nullptr)
        *detune = p[0];

    float s = 0.0f;
    for (int h = 1; h < 128; ++h)
        s += out[h];
    // Source 1 maps 0..1 onto an exponent of -1..1: at 0.5 the spectrum is unchanged, and at 1
    // harmonic h is multiplied by h before the rescale.
    const double tilt = 2.0 * static_cast<double>(p[1]) - 1.0;
    float tilted[128];
    float t = 0.0f;
    for (int h = 1; h < 128; ++h)
    {
        tilted[h] = out[h] * static_cast<float>(std::pow(static_cast<double>(h), tilt));
        t += tilted[h];
    }
    // Keeps the divisor positive.
    t = std::max(t, 0.0001f);
    // Makes the tilted series sum to the untilted sum times source 3. Source 2 scales the even
    // harmonics after this rescale, so it changes the total.
    const double scale = static_cast<double>(s) * static_cast<double>(p[3]) / static_cast<double>(t);
    for (int h = 1; h < 128; ++h)
    {
        const float v = h % 2 == 0 ? tilted[h] * p[2] : tilted[h];
        out[h] = static_cast<float>(v * scale);
    }
    return true;
}

CadenzSampler* RawSynth::SawSamplerFactory::CreateSampler(SamplerSlot& slot) const
{
    return slot.Emplace<CadenzSamplerSaw>(records);
}

void RawSynth::Prepare(int /*flag*/, int rate)
{
    sampleRate = static_cast<float>(rate);
}

void RawSynth::FillFrameSettings(FrameSettings& settings)
{
    sawFactory.kind = 0;
    // Records are rebuilt from the module's current state on every call, before publishing.
    sawFactory.records = StandardSamplerRecords(*this);
    PublishSamplerFactory(settings, sawFactory);
}

void RawSynth::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    list.SetColour(kRawLabelColour);
    list.Text("Tone", 1, DrawFont::Bebas, 0.0f, 0.35f, 0.5f, 0.07f);
    list.SetColour(kRawLabelColour);
    list.Text("Waveform", 1, DrawFont::Bebas, 0.5f, 0.35f, 0.5f, 0.07f);
    list.SetColour(kRawLabelColour);
    list.Text("Morph", 1, DrawFont::Bebas, 0.0f, 0.7f, 1.0f, 0.07f);
}

void RawSynth::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // The knob rectangles below are fractions of this area, not of the panel.
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.15f, 0.9f, 0.6f, 0.0f);
    rawpanel::Knob(*this, area, layerIds[kTone], kTone, mouse, 0.0f, 0.05f, 0.5f, 0.3f, MeterDisplay(1));
    rawpanel::Knob(*this, area, layerIds[kWaveform], kWaveform, mouse, 0.5f, 0.05f, 0.5f, 0.3f, MeterDisplay(2));
    rawpanel::Knob(*this, area, layerIds[kMorph], kMorph, mouse, 0.0f, 0.5f, 1.0f, 0.4f, MeterDisplay(3));
}

PanelPosition RawSynth::GetControlPosition(int index)
{
    // Indices 0 to 2 are the three knob centres; any other index gets the origin.
    switch (index)
    {
    case 0:
        return { 0.25f, 0.25f };
    case 1:
        return { 0.75f, 0.25f };
    case 2:
        return { 0.5f, 0.55f };
    default:
        return { 0.0f, 0.0f };
    }
}
