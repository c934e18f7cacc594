/*
 * Picks a spectrum for each block, either the incoming one or the module's analysis of the stereo
 * block. While not frozen it records live phases and magnitudes; while frozen it advances the last
 * output phases by the captured per-block step plus jitter. Either way the result goes into the
 * module's arrays, a frame copy points at them, and the base renders it. The panel plots the
 * display copy and queues toggles.
 */
#include "modules/harmonic/HarmonicFreeze.h"

#include "Graphics/MouseState.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/HarmonicPanelControls.h"
#include "engine/PanelPlot.h"
#include "platform/RandomSeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kAssumedRate = 44100.0f; // the resynthesis' own assumption
} // namespace

// Reset once here; each Process overwrites the frame with a copy of its input.
HarmonicFreeze::HarmonicFreeze(ModuleAPI* hostApi)
    : HarmonicProcessor(hostApi), jitter(static_cast<juce::int64>(platform::SeedSource::System().NextSeed()))
{
    frame.Reset();
}

CadenzFrame* HarmonicFreeze::Process(AudioBlock& block, CadenzFrame* in)
{
    if (in == nullptr)
        return in;
    const int n = block.ValidSamples();

    // 1: the spectrum to work on, the frame's or the module's analysis.
    MakeBlockStereo(block);
    // Done before any early return, so even a frame passed on unrendered leaves the block stereo
    // with n samples stored.
    block.SetStoredCount(n);
    const FrameAnalysis* working = &in->analysis;
    if (working->spectrumMagnitudes == nullptr)
    {
        frame = *in;
        // The analysis writes into the module's frame, so working points there until the frame is
        // overwritten further down.
        analyser->Analyse(block.data, frame);
        working = &frame.analysis;
    }
    const float* magnitudes = working->spectrumMagnitudes;
    const float* phases = working->spectrumPhases;
    const double* frequencies = working->spectrumFrequencies;
    if (magnitudes == nullptr || phases == nullptr || frequencies == nullptr)
        return in;

    // 2 and 3.
    if (toggleRequest.exchange(0, std::memory_order_relaxed) != 0)
        frozen.store(IsFrozen() ? 0 : 1, std::memory_order_relaxed);
    // The panel only sets the request, so the state read here holds for the whole block.
    const bool isFrozen = IsFrozen();
    if (!isFrozen)
    {
        // Shifting before capturing makes latest minus previous the phase step between the last
        // two live blocks. Freezing stops the shift, so that same step is reused every frozen
        // block.
        std::memcpy(previousPhases, latestPhases, sizeof previousPhases);
        std::memcpy(latestPhases, phases, sizeof latestPhases);
        std::memcpy(frozenMagnitudes, magnitudes, sizeof frozenMagnitudes);
    }

    // 4 and 5 (the frequencies are copied before the own frame replaces the
    // pointers the analysis may have left in it).
    std::copy(frequencies, frequencies + kBins, outputFrequencies);
    if (isFrozen)
    {
        for (int k = 0; k < kBins; ++k)
        {
            // r lies in [-1, 1). Example: n = 512 and a 440 Hz bin give expected = 2 pi * 512 *
            // 440 / 44100 ≈ 32.1 rad, so a jitter of up to about 0.32 rad.
            const float r = 2.0f * jitter.nextFloat() - 1.0f;
            const float expected = static_cast<float>(kTwoPi) * static_cast<float>(n)
                                   * static_cast<float>(outputFrequencies[k]) / kAssumedRate;
            // Starts from the previous output phase, which on the first frozen block is the last
            // live phase, so the frozen sound continues from where the live output ended.
            const double advanced = static_cast<double>(outputPhases[k])
                                    + (static_cast<double>(latestPhases[k]) - previousPhases[k])
                                    + static_cast<double>(kJitter * r * expected);
            // Kept in -pi..pi both ways, so that a long freeze keeps its precision.
            const float wrapped = static_cast<float>(std::remainder(advanced, kTwoPi));
            outputPhases[k] = std::isfinite(wrapped) ? wrapped : 0.0f;
            outputMagnitudes[k] = frozenMagnitudes[k];
        }
    }
    else
    {
        std::memcpy(outputMagnitudes, magnitudes, sizeof outputMagnitudes);
        std::memcpy(outputPhases, phases, sizeof outputPhases);
    }
    std::memcpy(magnitudeDisplay, outputMagnitudes, sizeof magnitudeDisplay);

    frame = *in;
    FrameAnalysis& out = frame.analysis;
    out.spectrumFrequencies = outputFrequencies;
    out.spectrumMagnitudes = outputMagnitudes;
    out.spectrumPhases = outputPhases;
    out.spectrumExtra = aux;

    // 7: rendered unless the frame asks to be passed on.
    return HarmonicProcessor::Process(block, &frame);
}

void HarmonicFreeze::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite display = host->MakeSprite(*panel, 0.05f, 0.3f, 0.9f, 0.3f, 0.0f);
    AddLinePlot(*host, display, magnitudeDisplay, kBins, 0.02f, 0.0f, 1.0f);
    // Any unconsumed click anywhere in the panel toggles, not only a click inside the plot.
    if (mouse != nullptr && mouse->clicked != 0 && mouse->consumed == 0 && harmonicpanel::Inside(*panel, *mouse))
        RequestToggle();
}
