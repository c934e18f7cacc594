/*
 * Runs the slot's audio through a resonator bank designed in Prepare and turns each bin's
 * magnitude into a plot height, passing the audio and the frame on unchanged. Until Prepare has
 * run, Process only passes the frame on. A panel click flips the freeze flag, which Process checks
 * after running the bank and before updating the display.
 */
#include "modules/harmonic/SpectrumModule.h"

#include "Graphics/MouseState.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/HarmonicPanelControls.h"
#include "engine/PanelPlot.h"

#include <algorithm>
#include <cmath>

SpectrumModule::SpectrumModule(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kEffect), layerId(hostApi != nullptr ? hostApi->NextUniqueId() : 0)
{
    // 1 is the plot value for silence, so the display starts flat at silence.
    std::fill(std::begin(display), std::end(display), 1.0f);
}

void SpectrumModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = rate;
    double bandwidths[kBins];
    for (int k = 0; k < kBins; ++k)
    {
        // Bin k sits at 80 * 2^(kBinStep * k): bin 0 at 80 Hz, bin 255 at 3000 Hz.
        binFrequencies[k] = static_cast<float>(kLowestBin * std::exp2(kBinStep * k));
        bandwidths[k] = kRateToBandwidth;
    }
    bank.Initialise(binFrequencies, bandwidths, static_cast<float>(rate));
    prepared = true;
}

CadenzFrame* SpectrumModule::Process(AudioBlock& block, CadenzFrame* in)
{
    if (block.format != AudioBlock::kMono && block.format != AudioBlock::kStereo)
        return nullptr;
    if (!prepared)
        return in;

    const int n = block.ValidSamples();
    if (n > 0 && bank.windowLength == 3)
    {
        // Only the first channel feeds the bank.
        bank.Run(block.Channel1(), n);
        // A non-finite sample would leave the resonators so for good.
        if (!bank.StateIsFinite())
            bank.ClearState();
    }
    if (IsFrozen())
        return in;

    bank.ReadBins(binRe, binIm);
    for (int k = 0; k < kBins; ++k)
    {
        const float m = std::sqrt(binRe[k] * binRe[k] + binIm[k] * binIm[k]);
        // Magnitude to dB, floored at -100 and scaled by -0.01: -40 dB plots 0.4, 0 dB or louder
        // plots 0, and a zero magnitude plots 1.
        display[k] = m > 0.0f ? std::clamp(-0.01f * std::fmax(20.0f * std::log10(m), -100.0f), 0.0f, 1.0f) : 1.0f;
    }
    return in;
}

void SpectrumModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    host->SelectLayer(layerId);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.8f);
}

void SpectrumModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // Only a click inside the panel that no other control has consumed toggles the freeze.
    if (mouse != nullptr && mouse->clicked >= 1 && mouse->consumed == 0 && harmonicpanel::Inside(*panel, *mouse))
        ToggleFreeze();
    const Sprite plot = host->MakeSprite(*panel, 0.05f, 0.19f, 0.9f, 0.8f, 0.0f);
    host->SetColour(kPlotColour);
    AddLinePlot(*host, plot, display, kBins, 0.01f, 0.0f, 1.0f);
}

SpectrumProcessor::SpectrumProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Spectrum", id)
{
    SetModule(std::make_unique<SpectrumModule>(&GetHostAPI()));
}
