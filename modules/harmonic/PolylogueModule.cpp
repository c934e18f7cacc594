/*
 * Implements Polylogue's voices and panel. Each of the eight SVoiceRenderer objects owns a
 * SAWSynth. For each block, the SAWSynth evaluates six modulation sources and maps the knob ranges
 * onto tune, teeth and noise. It then takes harmonic targets from the block's sound set or from a
 * power-law spectrum and ramps four detuned lanes toward them. Process renders every unfinished
 * renderer into its lane of the eight-lane block and gathers the display maxima. On the GL thread,
 * the selector loads sets, an atomic pointer swaps them in, and a replaced set is freed once the
 * block counter shows that its last reader has ended.
 */
#include "modules/harmonic/PolylogueModule.h"

#include "dsp/FourLaneAdditive.h"
#include "engine/RenderVoices.h"
#include "engine/frame/AudioBlock.h"
#include "modules/dsp/Oversampler.h"
#include "engine/PanelPlot.h"
#include "modules/harmonic/TapotronSoundSet.h"
#include "platform/RandomSeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Polylogue
{
namespace
{
// Each lane phase is reset to this value at every voice start, so all four lanes begin in step.
constexpr float kStartPhase = 3.1415927f;
// Per-sample gain factor after release. Starting from 1, the gain falls below kFinishedGain after
// 1838 samples (0.995^1838 ≈ 0.0000998), about 42 ms at 44100 Hz.
constexpr double kReleaseFactor = 0.995;
constexpr double kFinishedGain = 0.0001;

// Display slot of each knob (Teeth, Tune, spare, Noise, Filter, Resonance, Amp).
constexpr int kDisplaySlot[6] = { 6, 1, 0, 3, 4, 5 };

// Pairs a control index with its knob's place. PaintControls walks kKnobs in order and hands
// drags[0..5] to the knobs in that same order.
struct KnobBox
{
    int control;
    RangeKnobPlace place;
};

constexpr KnobBox kKnobs[] = {
    { SAWSynth::kTune, { 0.0f, 0.33f, 0.33f, 0.25f } },        { SAWSynth::kTeeth, { 0.33f, 0.33f, 0.33f, 0.25f } },
    { SAWSynth::kNoise, { 0.67f, 0.33f, 0.33f, 0.25f } },      { SAWSynth::kFilter, { 0.0f, 0.65f, 0.33f, 0.25f } },
    { SAWSynth::kResonance, { 0.28f, 0.75f, 0.33f, 0.15f } }, { SAWSynth::kAmp, { 0.67f, 0.65f, 0.33f, 0.25f } },
};

// Label text and top-left corner as panel fractions. PaintPanel draws each label in a 0.297 by
// 0.07 box.
struct LabelBox
{
    const char* text;
    float x, y;
};

constexpr LabelBox kLabels[] = {
    { "Tune", 0.05f, 0.57f },   { "Teeth", 0.347f, 0.57f },     { "Noise", 0.644f, 0.57f },
    { "Filter", 0.05f, 0.89f }, { "Resonance", 0.347f, 0.89f }, { "Amp", 0.644f, 0.89f },
};

// Indexed by control number (Amp, Tune, Teeth, Noise, Filter, Resonance). GetControlPosition
// returns entry i.
constexpr PanelPosition kControlPositions[] = {
    { 0.73f, 0.77f }, { 0.27f, 0.47f }, { 0.80f, 0.30f }, { 0.73f, 0.47f }, { 0.27f, 0.77f }, { 0.80f, 0.60f },
};

// Maps modulation value m onto the knob's low..high range, held in slots 1 and 2 of the control
// table. For example, low 0.2, high 0.8 and m 0.5 give 0.5. Nothing clamps m, and a high below low
// inverts the sweep.
float Effective(const PolylogueModule& module, int knob, float m)
{
    const float low = module.controlValues[knob][1].load();
    const float high = module.controlValues[knob][2].load();
    return low + m * (high - low);
}
} // namespace

// ----- SAWSynth -----

void SAWSynth::Start(PolylogueModule& owner)
{
    // Renderers are reused from voice to voice, so every field a block reads is reset here. Source
    // i is rebuilt from the module's modulation record i, so each source follows the knob of the
    // same index.
    module = &owner;
    sampleCount = 0;
    released = false;
    std::fill(std::begin(amplitudes), std::end(amplitudes), 0.0f);
    std::fill(std::begin(phases), std::end(phases), kStartPhase);
    std::fill(std::begin(lastValues), std::end(lastValues), 0.0f);
    for (int i = 0; i < 6; ++i)
    {
        sources[i] = ModulationSource {};
        sources[i].Start(owner.GetModulation(i));
    }
}

float SAWSynth::GetAgeSeconds() const
{
    // Returns 0 while no module or positive sample rate is known.
    const int rate = module != nullptr ? module->GetSampleRate() : 0;
    return rate > 0 ? static_cast<float>(sampleCount / rate) : 0.0f;
}

void SAWSynth::Targets(const FrameVoice& voice, float teeth, float* targets) const
{
    // The voice's newest level, raised to at least 1, is scaled by 0.00078125. A level of 1280
    // gives amplitude 1 for a harmonic of weight 1.
    const float level = std::max(FrameVoice::NewestEntry(voice.levelHistory, voice.levelIndex), 1.0f) * 0.00078125f;
    // Slot 0 stays 0; only harmonics 1..127 are filled.
    targets[0] = 0.0f;
    // blockSet is the pointer Process loaded for this block, so every voice in the block reads the
    // same set.
    const TapotronData* set = module->blockSet;
    if (set != nullptr)
    {
        const int rate = module->GetSampleRate();
        // The voice's age picks the set's levels at that point of the note: 22050 samples at 44100
        // Hz is 500 ms.
        const float ageMs = rate > 0 ? static_cast<float>(sampleCount) * 1000.0f / static_cast<float>(rate) : 0.0f;
        // Clamped so that a note outside the set's range reads the nearest end.
        const int note = std::clamp(voice.note, 0, TapotronData::kPitches - 1);
        float levels[128];
        // Tries morph 0, then morph 1. The first lookup that returns a positive value supplies all
        // levels and ends the method. A note with no stored levels falls through to the saw-like
        // spectrum.
        for (float morph : { 0.0f, 1.0f })
        {
            if (LookupHarmonicLevels(*set, note, levels, morph, ageMs) > 0.0f)
            {
                for (int k = 1; k < 128; ++k)
                    targets[k] = level * levels[k];
                return;
            }
        }
    }
    // The saw-like spectrum: 1/k^(3 - 2 Teeth).
    const float slope = 3.0f - 2.0f * teeth;
    // Teeth 1 gives slope 1 (1/k), and teeth 0 gives 1/k^3. At teeth 0.5 the second harmonic gets
    // level/4.
    for (int k = 1; k < 128; ++k)
        targets[k] = level / std::pow(static_cast<float>(k), slope);
}

void SAWSynth::Render(float* channel0, float* channel1, int n, const FrameVoice& voice)
{
    // Both outputs are cleared first, so an early return leaves silence.
    std::fill(channel0, channel0 + n, 0.0f);
    std::fill(channel1, channel1 + n, 0.0f);
    if (module == nullptr || n <= 0)
        return;
    const int rate = module->GetSampleRate();
    // Block length in ms for the modulation sources: 64 samples at 48000 Hz is 1.333 ms. An
    // unknown rate falls back to 1 ms.
    const float blockMs = rate > 0 ? static_cast<float>(n) * 1000.0f / static_cast<float>(rate) : 1.0f;

    const float pitch = FrameVoice::NewestEntry(voice.pitchHistory, voice.pitchIndex);
    // The pitch is snapped to the nearest semitone: 60.4 gives note 60, 261.63 Hz. A non-finite
    // pitch falls back to note 69, 440 Hz.
    const double note = std::isfinite(pitch) ? std::round(static_cast<double>(pitch)) : 69.0;
    const double hz = 440.0 * std::exp2((note - 69.0) / 12.0);

    float m[6];
    for (int i = 0; i < 6; ++i)
        m[i] = ModulationSource::Evaluate(sources[i], voice, blockMs, module->environment);
    // Released voices stop raising the display maxima, so the knobs show only held voices.
    if (!released)
    {
        for (int i = 0; i < 6; ++i)
            module->maxima[kDisplaySlot[i]] = std::max(module->maxima[kDisplaySlot[i]], m[i]);
        // Slot 2 has no knob and is only held at 0 or above.
        module->maxima[2] = std::max(module->maxima[2], 0.0f);
    }

    const double tuneLow = module->controlValues[kTune][1].load();
    const double tuneHigh = module->controlValues[kTune][2].load();
    const double tune = tuneLow + static_cast<double>(m[kTune]) * (tuneHigh - tuneLow);
    // Phase step in cycles per sample. Tune 0 lowers the pitch by 1/24 octave, 0.5 leaves it, and
    // 1 raises it by 1/24 octave. For example, 440 Hz at 44100 Hz with tune 0.5 gives 0.009977. An
    // unknown rate is treated as 44100.
    const auto inc = static_cast<float>(std::exp2((2.0 * tune - 1.0) / 24.0) * hz / (rate > 0 ? rate : 44100));
    const float teeth = Effective(*module, kTeeth, m[kTeeth]);
    const float noise = Effective(*module, kNoise, m[kNoise]);
    float increments[4];
    // Noise 0 keeps every lane at inc, noise 1 multiplies lane i by detune[i], and values in
    // between interpolate. Only detune[0..3] are read.
    for (int i = 0; i < 4; ++i)
        increments[i] = inc * (1.0f + noise * (module->detune[i] - 1.0f));

    float targets[128];
    Targets(voice, teeth, targets);
    // Per-sample slopes, so that each harmonic ramps linearly from last block's amplitude to this
    // block's target over the n samples.
    float steps[128] {};
    for (int k = 1; k < 128; ++k)
        steps[k] = (targets[k] - amplitudes[k]) / static_cast<float>(n);

    // Counts the harmonics below half the sample rate: inc 0.009977 gives below 50.1, so 50
    // harmonics render. A zero or non-finite inc makes below infinite or NaN, and the negated
    // comparison then picks kFourLaneMaxHarmonics.
    const double below = 0.5 / static_cast<double>(inc);
    const int harmonics = !(below < kFourLaneMaxHarmonics) ? kFourLaneMaxHarmonics : static_cast<int>(below);
    RenderFourLaneHarmonics(channel0, n, phases, increments, amplitudes, steps, harmonics);
    // Both channels carry the same mono signal.
    std::copy(channel0, channel0 + n, channel1);

    // The ramp ended on the targets, so the next block ramps on from here.
    std::copy(targets, targets + 128, amplitudes);
    // The display weights harmonic k by k; slot 0 shows 0.
    for (int k = 0; k < 127; ++k)
        module->harmonicDisplay[k] = amplitudes[k] * static_cast<float>(k);

    // Stored after the render, so LastValue reports the values this block used.
    lastValues[kTeeth] = teeth;
    lastValues[kTune] = static_cast<float>(tune);
    lastValues[kNoise] = noise;
    lastValues[kAmp] = Effective(*module, kAmp, m[kAmp]);
    lastValues[kFilter] = Effective(*module, kFilter, m[kFilter]);
    lastValues[kResonance] = Effective(*module, kResonance, m[kResonance]);
    sampleCount += n;
}

// ----- SVoiceRenderer -----

void PolylogueModule::SVoiceRenderer::StartVoice(VoiceRendererPool* pool, const FrameVoice* /*voice*/,
                                                 int /*sampleRate*/, float /*blockMs*/)
{
    // The pool is the module that owns this renderer, so the downcast recovers it. State left by
    // the renderer's previous voice is cleared.
    finished = 0;
    module = static_cast<PolylogueModule*>(pool);
    synth.Start(*module);
    releaseGain = 0.0;
    released = false;
    releaseMark = 0;
    renderedCount = 0;
}

int PolylogueModule::SVoiceRenderer::RenderBlock(void* /*context*/, float* buffer)
{
    std::int32_t count = 0;
    // The first float of the buffer carries the sample count as an int32, copied out bytewise.
    // ClampedCount keeps n within the scratch arrays.
    std::memcpy(&count, buffer, sizeof count);
    const int n = ClampedCount(count, AudioBlock::kMaxSamples);
    float scratch0[AudioBlock::kMaxSamples];
    float scratch1[AudioBlock::kMaxSamples];
    if (module != nullptr)
        synth.Render(scratch0, scratch1, n, voice);
    else
        std::fill(scratch0, scratch0 + n, 0.0f), std::fill(scratch1, scratch1 + n, 0.0f);

    float* out0 = buffer + AudioBlock::kChannel1;
    float* out1 = buffer + AudioBlock::kChannel2;
    // A held voice adds at full level and sets releaseGain to 1, so the fade after Release starts
    // from 1.
    if (!released)
    {
        for (int s = 0; s < n; ++s)
        {
            out0[s] += scratch0[s];
            out1[s] += scratch1[s];
        }
        releaseGain = 1.0;
    }
    else
    {
        // The gain shrinks before each sample is used, so the first released sample is already at
        // 0.995.
        for (int s = 0; s < n; ++s)
        {
            releaseGain *= kReleaseFactor;
            out0[s] += static_cast<float>(releaseGain * scratch0[s]);
            out1[s] += static_cast<float>(releaseGain * scratch1[s]);
        }
    }
    renderedCount += n;
    // Once the fade drops below kFinishedGain, the renderer reports finished and Process skips it
    // from then on.
    if (released && releaseGain < kFinishedGain)
    {
        synth.Stop();
        finished = 1;
    }
    return 1;
}

void PolylogueModule::SVoiceRenderer::Release()
{
    // Repeated calls are ignored, so releaseMark keeps the count at the first release.
    if (released)
        return;
    synth.Release();
    released = true;
    releaseMark = renderedCount;
}

// ----- Selector -----

const char* PolylogueModule::Selector::GetItemName(int index)
{
    // An out-of-range index names nothing, for example selectedEntry 0 with an empty list.
    if (index < 0 || index >= names.size())
        return "";
    return names[index].toRawUTF8();
}

void PolylogueModule::Selector::SelectItem(int index)
{
    if (index < 0 || index >= paths.size())
        return;
    // The file loads on the calling thread. A failed load prints the loader's error and leaves the
    // current set in place.
    LoadedSoundSet loaded = LoadSoundSetFile(juce::File(paths[index]));
    if (loaded.set == nullptr)
    {
        if (owner->GetHost() != nullptr)
            owner->GetHost()->Print(("Sound set not loaded: " + loaded.error).toRawUTF8());
        return;
    }
    owner->InstallSoundSet(std::move(loaded.set));
}

// ----- PolylogueModule -----

PolylogueModule::PolylogueModule(ModuleAPI* host)
    : CadenzModule(host, kInstrument), environment(platform::SeedSource::System())
{
    if (host != nullptr)
    {
        // Only a non-empty absolute data folder is searched. Each file found adds a path and a
        // name at the same index, which SelectItem and GetItemName rely on.
        const juce::String folder = host->GetDataFolder();
        if (folder.isNotEmpty() && juce::File::isAbsolutePath(folder))
            for (const juce::File& file : FindSoundSetFiles(juce::File(folder)))
            {
                selector.paths.add(file.getFullPathName());
                selector.names.add(file.getFileName());
            }
        selectorLayerId = host->NextUniqueId();
    }
    // Amp's high bound starts at 1; the other bounds keep their initial values.
    controlValues[SAWSynth::kAmp][2].store(1.0f);
    outputFrame.Reset();
    InitVoiceBank(endedVoices);
}

PolylogueModule::~PolylogueModule() = default;

void PolylogueModule::Prepare(int /*flag*/, int rate)
{
    // Render reads this rate. The detune factors are recomputed here, off the audio thread.
    sampleRate = rate;
    ComputeDetuneFactors(detune);
}

VoiceRenderer* PolylogueModule::AllocateVoiceRenderer()
{
    return ChooseFreeRenderer(renderers, kRenderers);
}

CadenzFrame* PolylogueModule::Process(AudioBlock& block, CadenzFrame* in)
{
    MakeBlockEightLane(block);
    const int n = block.ValidSamples();
    // The set is read once per block, so all voices see one set even if the GL thread swaps it
    // during the block. The pointer is cleared again before the block counter advances.
    blockSet = soundSet.load();
    if (in != nullptr)
        RenderVoices(*this, *in, outputFrame, sampleRate, endedVoices);

    // Whole lane runs are cleared, not just n samples, so the lanes of finished voices stay
    // silent.
    std::fill(block.LaneRun1(), block.LaneRun1() + 4 * AudioBlock::kMaxSamples, 0.0f);
    std::fill(block.LaneRun2(), block.LaneRun2() + 4 * AudioBlock::kMaxSamples, 0.0f);
    // Maxima restart every block. Render raises them, and the end of Process copies them to
    // display.
    std::fill(std::begin(maxima), std::end(maxima), 0.0f);

    // One count word plus two channels of kMaxSamples, the layout RenderBlock reads.
    float scratch[1 + 2 * AudioBlock::kMaxSamples];
    for (int k = 0; k < kRenderers; ++k)
    {
        if (renderers[k].IsFinished() || n == 0)
            continue;
        const std::int32_t count = n;
        std::memcpy(scratch, &count, sizeof count);
        std::fill(scratch + 1, scratch + 1 + 2 * AudioBlock::kMaxSamples, 0.0f);
        renderers[k].RenderBlock(&renderers[k].voice, scratch);
        // Renderers 0 to 3 fill LaneRun1 and 4 to 7 fill LaneRun2, with four lanes interleaved per
        // sample. For example, renderer 5 writes sample 2 to LaneRun2[9]. Only channel 1 is used.
        float* run = k < 4 ? block.LaneRun1() : block.LaneRun2();
        for (int s = 0; s < n; ++s)
            run[4 * s + (k & 3)] = scratch[AudioBlock::kChannel1 + s];
    }
    std::copy(std::begin(maxima), std::end(maxima), display);
    blockSet = nullptr;
    // Advanced after blockSet is cleared; FreeRetiredSets compares the stamps against this count.
    blocksDone.fetch_add(1);
    // Without an input frame no voices were updated, and no frame is passed on.
    return in != nullptr ? &outputFrame : nullptr;
}

void PolylogueModule::InstallSoundSet(std::shared_ptr<const TapotronData> set)
{
    // Frees the sets whose last block has ended before this call files another.
    FreeRetiredSets();
    // The new pointer is stored before the old set is filed, so the count read afterwards stamps
    // the only block that may still hold the old pointer. A null set is stored the same way and
    // still retires the previous one.
    soundSet.store(set.get());
    if (ownedSet != nullptr)
        retired.push_back({ std::move(ownedSet), blocksDone.load() });
    ownedSet = std::move(set);
}

void PolylogueModule::FreeRetiredSets()
{
    // A set replaced when the block counter read c was last read by the block
    // running then, which has ended once the counter has passed c.
    const std::uint64_t done = blocksDone.load();
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [done](const Retired& r) { return done > r.blocksAtSwap; }),
                  retired.end());
}

void PolylogueModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    host->SelectLayer(selectorLayerId);
    const char* name = selector.GetItemName(selectedEntry);
    host->DrawText(name, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    host->SetColour(0xff1a1a1au);
    for (const LabelBox& label : kLabels)
        host->DrawText(label.text, 1, 0, label.x, label.y, 0.297f, 0.07f, 26.0f / 255.0f);
}

void PolylogueModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // Retired sets are freed at every panel paint, on the GL thread.
    FreeRetiredSets();

    // The choice list: a click on it moves to the next set and loads it.
    host->AddSpriteAt(*panel, selectorLayerId, 0.1f, 0.15f, 0.8f, 0.15f, 0.0f);
    const Sprite list = host->MakeSprite(*panel, 0.1f, 0.15f, 0.8f, 0.15f, 0.0f);
    // Only an unconsumed click counts, and only when at least one file is listed. Consuming it
    // keeps other controls from acting on the same click.
    if (mouse != nullptr && mouse->clicked != 0 && mouse->consumed == 0 && selector.GetNumItems() > 0)
    {
        const auto x = static_cast<float>(mouse->x);
        const auto y = static_cast<float>(mouse->y);
        if (x >= list.x && x < list.x + list.w && y >= list.y && y < list.y + list.h)
        {
            mouse->consumed = 1;
            // Each click moves to the next file and wraps: with three files, entry 2 goes to 0.
            selectedEntry = (selectedEntry + 1) % selector.GetNumItems();
            selector.SelectItem(selectedEntry);
        }
    }

    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);
    int d = 0;
    for (const KnobBox& knob : kKnobs)
        RangeKnob(*host, area, layerIds[knob.control], knob.place, display[kDisplaySlot[knob.control]],
                  controlValues[knob.control][0], controlValues[knob.control][1], controlValues[knob.control][2],
                  mouse, drags[d++]);

    // The resampling check: a ramp, four times up, and down again.
    Oversampler<float, float, float> up(4, 1, OversamplerUpTable());
    Oversampler<float, float, float> down(1, 4, OversamplerDownTable());
    // A ramp from 0 to 0.5 in steps of 1/30, repeating every 16 samples, four times over the 64
    // samples.
    for (int i = 0; i < 64; ++i)
        plotInput[i] = static_cast<float>(i % 16) / 30.0f;
    AddLinePlot(*host, area, plotInput, 64, 0.01f, 0.0f, 1.0f);
    up.Process(plotInput, 64, plotUp, 256);
    host->SetColour(0xffffffffu);
    AddLinePlot(*host, area, plotUp, 256, 0.01f, 0.0f, 1.0f);
    down.Process(plotUp, 256, plotDown, 64);
    host->SetColour(0xff2070afu);
    AddLinePlot(*host, area, plotDown, 64, 0.01f, 0.0f, 1.0f);
}

void PolylogueModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Only controls 0 to 5 have knobs; any other control is ignored.
    if (host == nullptr || control < 0 || control > 5)
        return;
    host->DrawKnobWidget(1, 0, controlValues[control][0].load(), controlValues[control][1].load(),
                         controlValues[control][2].load());
}

PanelPosition PolylogueModule::GetControlPosition(int index)
{
    // Indices outside 0..5 get the panel origin.
    return index >= 0 && index < 6 ? kControlPositions[index] : PanelPosition { 0.0f, 0.0f };
}
} // namespace Polylogue
