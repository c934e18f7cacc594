#include "modules/harmonic/HarmonicSustainer.h"

#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/HarmonicPanelControls.h"
#include "engine/PanelPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The lift is taken over the local peaks of the block's entries 513 .. 638.
constexpr int kFirstPeakEntry = 513;
constexpr int kPeakEntries = 126;

float FiniteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// The first channel that the block would have as two channels (a mono
// sample, the first channel, the sum of the eight lanes, or silence),
// written into `out` as a one-channel block's data; the block stays as it is.
void FirstChannelOf(const AudioBlock& block, float* out)
{
    const int n = block.ValidSamples();
    const std::int32_t count = n;
    std::memcpy(out, &count, sizeof count);
    float* samples = out + AudioBlock::kChannel1;
    for (int i = 0; i < n; ++i)
        samples[i] = block.FirstChannelSample(i);
}
} // namespace

HarmonicSustainer::HarmonicSustainer(ModuleAPI* hostApi)
    : HarmonicProcessor(hostApi), decayMs(kKnobToMs * SustainKnob()),
      knobLayer(hostApi != nullptr ? hostApi->NextUniqueId() : 0),
      backgroundLayer(hostApi != nullptr ? hostApi->NextUniqueId() : 0)
{
    frame.Reset();
}

CadenzFrame* HarmonicSustainer::Process(AudioBlock& block, CadenzFrame* in)
{
    if (in == nullptr)
        return in;
    const int n = block.ValidSamples();

    frame = *in;
    if (frame.analysis.spectrumMagnitudes == nullptr)
    {
        // No spectrum came: the module's own analysis of the block's sound.
        // The block passes on as it came, voice lanes included, for a
        // voice effect after the module.
        FirstChannelOf(block, analysisInput);
        analyser->Analyse(analysisInput, frame);
    }
    const float* magnitudes = frame.analysis.spectrumMagnitudes;
    if (magnitudes == nullptr)
        return in;

    std::fill(std::begin(spectrumBlock), std::end(spectrumBlock), 0.0f);
    for (int k = 0; k < kBins; ++k)
        spectrumBlock[kMagnitudesAt + k] = FiniteOrZero(magnitudes[k]);
    const float* current = spectrumBlock + kMagnitudesAt;

    // 1 and 2: the held peaks fall by d per block and rise to what sounds.
    const double t = decayMs.load(std::memory_order_relaxed);
    const float d = static_cast<float>(std::pow(std::exp(-kDecayPerSampleMs / t), n));
    for (int k = 0; k < kBins; ++k)
    {
        heldBlockPeaks[k] = std::fmax(current[k], d * heldBlockPeaks[k]);
        heldMagnitudePeaks[k] = std::fmax(current[k], d * heldMagnitudePeaks[k]);
    }

    // 3: the third smallest ratio of held peak to level over the local
    // peaks, 10 standing in for each missing one.
    float smallest[3] = { kMaxLift, kMaxLift, kMaxLift };
    for (int j = 0; j < kPeakEntries; ++j)
    {
        const float e = spectrumBlock[kFirstPeakEntry + j];
        if (!(e > 0.0f) || e < spectrumBlock[kFirstPeakEntry + j - 1] || e < spectrumBlock[kFirstPeakEntry + j + 1])
            continue;
        float ratio = heldBlockPeaks[1 + j] / e;
        for (float& s : smallest)
            if (ratio < s)
                std::swap(ratio, s);
    }
    const float g = std::clamp(smallest[2], 0.0f, kMaxLift);
    lastLift = g;

    for (int k = 0; k < kBins; ++k)
        outputMagnitudes[k] = std::fmin(g * current[k], heldMagnitudePeaks[k]);
    for (int i = 0; i < kBins; ++i)
        levelCurve[i] = 1.0f - static_cast<float>(i) / 2560.0f - std::sqrt(current[i]);

    frame.analysis.spectrumMagnitudes = outputMagnitudes;

    const float v = 0.1f * g;
    levelDisplay = v < levelDisplay ? v : 0.9f * levelDisplay + 0.1f * v;
    return &frame;
}

void HarmonicSustainer::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    host->SelectLayer(backgroundLayer);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.9f);
    host->SelectLayer(knobLayer);
    host->DrawStepKnobWidget(harmonicpanel::kStepKnobSteps, 0.0f);
}

void HarmonicSustainer::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite display = host->MakeSprite(*panel, 0.05f, 0.3f, 0.9f, 0.5f, 0.0f);
    AddLinePlot(*host, display, levelCurve, kBins, 0.005f, 0.0f, 1.0f);

    float knob = SustainKnob();
    if (harmonicpanel::SimpleKnobControl(*this, display, knobLayer, knob, mouse, 0.0f, 0.05f, 1.0f, 0.9f))
    {
        SetSustainKnob(knob);
        decayMs.store(kKnobToMs * static_cast<double>(knob), std::memory_order_relaxed);
    }
    // The level display would go to the host's level callback, which does
    // nothing with it.
}
