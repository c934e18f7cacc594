#include "modules/harmonic/HarmonicAutoTune.h"

#include "engine/frame/AudioBlock.h"
#include "engine/ModuleAPI.h"
#include "Graphics/MouseState.h"
#include "engine/PanelPlot.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr float kTwoPi = static_cast<float>(2.0 * std::numbers::pi);
constexpr float kAssumedRate = 44100.0f;

// Into -pi..pi. A non-finite phase (from a broken spectrum) restarts at 0
// instead of staying non-finite for good.
float WrapDown(float phase)
{
    if (!std::isfinite(phase))
        return 0.0f;
    return static_cast<float>(std::remainder(static_cast<double>(phase), 2.0 * std::numbers::pi));
}
} // namespace

HarmonicAutoTune::HarmonicAutoTune(ModuleAPI* hostApi)
    : HarmonicProcessor(hostApi), layerId(hostApi != nullptr ? hostApi->NextUniqueId() : 0)
{
    frame.Reset();
}

CadenzFrame* HarmonicAutoTune::Process(AudioBlock& block, CadenzFrame* in)
{
    if (toggleRequest.exchange(0) != 0)
        bypassed.store(bypassed.load() != 0 ? 0 : 1);
    if (bypassed.load() != 0 || in == nullptr)
        return in;

    // The frame carries no per-bin targets: nothing to pull the bins to.
    const float* targetAdvances = nullptr;
    const float* spectrumBlock = nullptr;
    if (targetAdvances == nullptr || in->analysis.spectrumMagnitudes == nullptr
        || in->analysis.spectrumPhases == nullptr || in->analysis.spectrumFrequencies == nullptr)
        return in;
    return Retune(*in, block.ValidSamples(), targetAdvances, spectrumBlock);
}

CadenzFrame* HarmonicAutoTune::Retune(const CadenzFrame& in, int n, const float* targetAdvances,
                                      const float* spectrumBlock)
{
    const FrameAnalysis& a = in.analysis;
    const float blockLength = static_cast<float>(n > 0 ? n : 1);

    float targets[kBins];
    for (int k = 0; k < kBins; ++k)
    {
        const float advance = targetAdvances[k];
        targets[k] = advance > 0.0f && std::isfinite(advance) ? advance * kAssumedRate / kTwoPi / blockLength : 0.0f;
    }

    std::memcpy(previousPhases, currentPhases, sizeof previousPhases);
    std::memcpy(currentPhases, a.spectrumPhases, sizeof currentPhases);
    std::memcpy(inputMagnitudes, a.spectrumMagnitudes, sizeof inputMagnitudes);

    frame = in;
    frame.analysis.spectrumFrequencies = outputFrequencies;
    frame.analysis.spectrumMagnitudes = outputMagnitudes;
    frame.analysis.spectrumPhases = outputPhases;
    frame.analysis.spectrumExtra = aux;

    outputPhases[0] = WrapDown(currentPhases[0]);
    outputFrequencies[0] = 1.0;
    outputMagnitudes[0] = inputMagnitudes[0];
    levelDisplay[0] = spectrumBlock != nullptr ? spectrumBlock[0] : 0.0f;
    targetDisplay[0] = 0.0f;

    for (int k = 1; k < kBins; ++k)
    {
        const double f = a.spectrumFrequencies[k];
        if (targets[k] > 0.0f)
        {
            // The bin advances by exactly its target's phase step per block,
            // whatever it was measured at.
            outputPhases[k] = WrapDown(outputPhases[k] + kTwoPi * blockLength * targets[k] / kAssumedRate);
            outputFrequencies[k] = targets[k];
            targetDisplay[k] = -0.001f * targets[k];
        }
        else
        {
            outputPhases[k] = currentPhases[k];
            outputFrequencies[k] = f;
            targetDisplay[k] = 0.0f;
        }
        outputMagnitudes[k] = inputMagnitudes[k];
        levelDisplay[k] = 3.0f * std::sqrt(std::fmax(a.spectrumMagnitudes[k], 0.0f));
    }
    return &frame;
}

void HarmonicAutoTune::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    host->SelectLayer(layerId);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.2f);
}

void HarmonicAutoTune::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite display = host->MakeSprite(*panel, 0.05f, 0.3f, 0.9f, 0.3f, 0.0f);
    if (!IsBypassed())
    {
        AddLinePlot(*host, display, targetDisplay, kBins, 0.002f, 0.0f, 1.0f);
        AddLinePlot(*host, display, levelDisplay, kBins, 0.002f, 0.0f, 1.0f);
    }

    // The display is the switch, also while bypassed (that is how the bypass
    // is left). Only the frame the button went down counts, so holding it
    // flips once; a press taken by a view above does not reach the panel.
    if (mouse == nullptr || mouse->pressed == 0 || mouse->consumed != 0)
        return;
    const float x = static_cast<float>(mouse->x);
    const float y = static_cast<float>(mouse->y);
    if (display.x <= x && x < display.x + display.w && display.y <= y && y < display.y + display.h)
        RequestToggle();
}
