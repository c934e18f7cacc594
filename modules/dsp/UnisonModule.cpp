/*
 * Plays up to eight exchange records of the incoming frame as additive sound, one record per lane
 * of an eight-lane block. For each record, Process checks the fields and calls PlayRecord.
 * PlayRecord steps the record's modulation, derives a pitch increment and per-harmonic amplitude
 * ramps, and renders four detuned copies into a mono buffer. Process then scales that buffer by
 * 0.25 and the record's envelope and interleaves it into the lane runs. The panel methods draw the
 * Pitch and Spread range knobs from the control table.
 */
#include "modules/dsp/UnisonModule.h"

#include "dsp/FourLaneAdditive.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/ExchangeRecord.h"
#include "platform/RandomSeed.h"

#include <algorithm>
#include <cmath>

namespace Unison
{
UnisonModule::UnisonModule(ModuleAPI* host)
    : CadenzModule(host, kInstrument), environment(platform::SeedSource::System())
{
    // Every phase starts at π. A record's first block (state 1) overwrites them from its start
    // phase.
    for (auto& lanes : phases)
        std::fill(std::begin(lanes), std::end(lanes), 3.1415927f);
}

void UnisonModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = rate;
    ComputeDetuneFactors(detune);
}

CadenzFrame* UnisonModule::Process(AudioBlock& block, CadenzFrame* in)
{
    // The conversion happens before any early return, so the block always leaves as eight lanes.
    MakeBlockEightLane(block);
    const int n = block.ValidSamples();
    if (in == nullptr || n == 0)
        return in;
    for (int r = 0; r < kRecords; ++r)
    {
        // Records 0..3 go to the first lane run and 4..7 to the second. Sample s of record r sits
        // at index 4·s + (r & 3).
        float* run = r < 4 ? block.LaneRun1() : block.LaneRun2();
        float rendered[AudioBlock::kMaxSamples];
        const ExchangeRecordFields f = ReadExchangeRecord(in->analysis.analysisRecords[r]);
        // A record is skipped when it is not yet sounding, has no harmonics, or lacks an array it
        // needs. A start block (state 1) also needs its start phases.
        if (f.state < 1 || f.harmonicCount < 1 || f.envelope == nullptr || f.previousAmplitudes == nullptr
            || f.currentAmplitudes == nullptr || (f.state == 1 && f.startPhases == nullptr))
            continue;
        PlayRecord(r, in->analysis.analysisRecords[r], in->blockMs, rendered, n);
        for (int s = 0; s < n; ++s)
            run[4 * s + (r & 3)] = static_cast<float>(static_cast<double>(rendered[s]) * 0.25 * f.envelope[s]);
    }
    return in;
}

void UnisonModule::PlayRecord(int r, const AnalysisRecord& record, float blockMs, float* out, int n)
{
    const ExchangeRecordFields f = ReadExchangeRecord(record);
    if (f.state == 1)
    {
        pitchSources[r].Start(GetModulation(kPitch));
        pitchSources[r].step = 1;
        spreadSources[r].Start(GetModulation(kSpread));
        spreadSources[r].step = 1;
    }
    FrameVoice voice {};
    voice.age = f.state;
    voice.channel = 1;
    // A block length that is not positive is replaced by 1 ms, so the modulation still gets a
    // positive step.
    const float stepMs = blockMs > 0.0f ? blockMs : 1.0f;
    const float m = ModulationSource::Evaluate(pitchSources[r], voice, stepMs, environment);
    (void)ModulationSource::Evaluate(spreadSources[r], voice, stepMs, environment);

    const float low = controlValues[kPitch][1].load();
    const float high = controlValues[kPitch][2].load();
    const float p = low + m * (high - low);
    // p = 0 gives 2^(−1/12), one semitone down, and p = 1 gives 2^(1/12), one semitone up.
    const double pitchFactor = std::exp2(static_cast<double>(p) / 6.0 - 1.0 / 12.0);
    const auto inc = static_cast<float>(pitchFactor * static_cast<double>(f.baseIncrement));

    if (f.state == 1)
        std::fill(std::begin(phases[r]), std::end(phases[r]),
                  static_cast<float>(f.startPhases[1] * 0.3183098861837907));

    // Harmonics above the record's count have no entries: they stay silent.
    const int count = std::min(f.harmonicCount, kFourLaneMaxHarmonics);
    float amplitudes[kFourLaneMaxHarmonics + 1] {};
    float steps[kFourLaneMaxHarmonics + 1] {};
    for (int k = 1; k <= count; ++k)
    {
        amplitudes[k] = static_cast<float>(f.previousAmplitudes[k]);
        // Amplitudes ramp linearly over the block. Example: 0.2 rising to 0.6 over 100 samples
        // gives a step of 0.004 per sample.
        steps[k] = static_cast<float>((f.currentAmplitudes[k] - f.previousAmplitudes[k]) / n);
    }

    const double below = 0.5 / static_cast<double>(inc);
    // Harmonics are limited to floor(0.5 / inc), capped at kFourLaneMaxHarmonics. Example: inc =
    // 0.01 gives 50. The negated test also chooses the cap when below is not a number.
    const int harmonics = !(below < kFourLaneMaxHarmonics) ? kFourLaneMaxHarmonics : static_cast<int>(std::floor(below));
    float increments[4];
    for (int i = 0; i < 4; ++i)
        increments[i] = inc * (0.3f + 0.7f * detune[i]);
    RenderFourLaneHarmonics(out, n, phases[r], increments, amplitudes, steps, harmonics, count);
}

void UnisonModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    host->SetColour(0xff1a1a1au);
    host->DrawText("Pitch", 1, 0, 0.0f, 0.4f, 1.0f, 0.07f, 26.0f / 255.0f);
    host->DrawText("Spread", 1, 0, 0.0f, 0.72f, 1.0f, 0.07f, 26.0f / 255.0f);
}

void UnisonModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    RangeKnob(*host, *panel, layerIds[kPitch], { 0.0f, 0.14f, 1.0f, 0.24f }, pitchDisplay, controlValues[kPitch][0],
              controlValues[kPitch][1], controlValues[kPitch][2], mouse, drags[0]);
    RangeKnob(*host, *panel, layerIds[kSpread], { 0.0f, 0.465f, 1.0f, 0.24f }, spreadDisplay,
              controlValues[kSpread][0], controlValues[kSpread][1], controlValues[kSpread][2], mouse, drags[1]);
}

void UnisonModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr || (control != kPitch && control != kSpread))
        return;
    // The knob widget is redrawn with the control's three stored values.
    host->DrawKnobWidget(1, 0, controlValues[control][0].load(), controlValues[control][1].load(),
                         controlValues[control][2].load());
}

PanelPosition UnisonModule::GetControlPosition(int index)
{
    if (index == kPitch)
        return { 0.5f, 0.4f };
    if (index == kSpread)
        return { 0.5f, 0.65f };
    // Any index other than the two knobs is placed at the origin.
    return { 0.0f, 0.0f };
}
} // namespace Unison
