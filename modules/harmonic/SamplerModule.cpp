/*
 * Renders up to seven frame voices additively and writes each one into its own lane of an
 * eight-lane block. Process copies the incoming settings and runs voice assignment, then calls
 * RenderVoice once per allocatable renderer. StartVoice takes a sampler from the settings' factory
 * at kSamplerIndex. Each block, RenderVoice asks that sampler for 128 harmonic amplitudes, ramps
 * toward them from the previous block's amplitudes, and sums two phase-jittered copies under a
 * linear attack and an exponential release. RenderVoice also fills summary, displayAge and
 * displayString, which PaintControls reads on the GL thread to draw the voice curves and knob 0's
 * level.
 */
#include "modules/harmonic/SamplerModule.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "engine/RenderVoices.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/FrameExchange.h"
#include "modules/harmonic/GravAmpModule.h"
#include "engine/PanelPlot.h"
#include "modules/harmonic/RawPanelControls.h"
#include "modules/harmonic/VoiceContinuation.h"
#include "platform/RandomSeed.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn0001 = -6.907755278982137;

// The jitter's hash counter, shared by every instance.
std::atomic<std::uint32_t> hashCounter { 0 };

// Mixes the 32 bits of x with xor-shifts and multiplies; equal inputs always give equal outputs,
// so NextUniform varies only because its counter advances.
std::uint32_t Triple32(std::uint32_t x)
{
    x ^= x >> 17;
    x *= 0xed5ad4bbu;
    x ^= x >> 11;
    x *= 0xac4c1b51u;
    x ^= x >> 15;
    x *= 0x31848babu;
    x ^= x >> 14;
    return x;
}

// Equal-tempered frequency with note 69 at 440 Hz: note 81 gives 880 Hz and note 57 gives 220 Hz.
// Fractional notes work too, as RenderVoice passes an averaged pitch.
double NoteFrequency(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// The assignment that source k follows: 0 takes assignment1, 1 takes assignment3, 2 takes
// assignment2, and 3 or any other k takes assignment0.
const ModulationAssignment& Assignment(const FrameSettings& s, int k)
{
    switch (k)
    {
    case 0: return s.gravMods.assignment1;
    case 1: return s.gravMods.assignment3;
    case 2: return s.gravMods.assignment2;
    default: return s.gravMods.assignment0;
    }
}
} // namespace

double SamplerModule::NextUniform()
{
    // Each call gets its own count until the 32-bit counter wraps; relaxed ordering is enough
    // because only that count is used. The +1 makes the first call hash 1.
    const std::uint32_t k = hashCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    // Multiplying by 2^-32 maps the hash range 0..4294967295 into [0, 1), never reaching 1.
    return Triple32(k ^ 0x3622ef09u) * 2.3283064365386963e-10; // 2^-32
}

void SamplerModule::VoiceRenderer::StartVoice(VoiceRendererPool* pool, const FrameVoice* v, int rate, float /*blockMs*/)
{
    auto* module = static_cast<SamplerModule*>(pool);
    // A rate of zero or less falls back to 44100.
    const double r = rate > 0 ? rate : 44100.0;
    voice = *v;
    voiceGain = 0.0;
    levelGain = 0.0f;
    std::fill(std::begin(previous), std::end(previous), 0.0f);
    std::fill(std::begin(previousSine), std::end(previousSine), 0.0f);
    std::fill(std::begin(jitter), std::end(jitter), 0.0);
    std::fill(std::begin(phases), std::end(phases), 0.0);
    // Per-sample factor that lowers the gain by 0.001 (60 dB) over 0.1 s: at 44100 Hz, 4410
    // samples of this factor multiply to 0.001.
    releaseDecay = std::exp(kLn0001 / (0.1 * r));
    // A 7 ms attack in samples (308.7 at 44100 Hz), kept at least 1 so the per-sample step 1 /
    // attackLength stays finite.
    attackLength = std::clamp(0.007 * r, 1.0, r);
    harmonicCount = static_cast<int>(std::min(std::trunc(2909.090909090909 / std::pow(2.0, (v->note + 3) / 12.0)), 8.0));
    finished = 0;
    releaseMark = 0;
    const FrameSettings& s = module->settings;
    std::copy(std::begin(s.bandGains), std::end(s.bandGains), harmonicGains);
    // The factory is read from the settings Process last copied. Without one the slot stays empty,
    // RenderVoice's amplitudes stay zero, and the voice renders silence.
    if (CadenzSamplerFactory* factory = s.samplerFactories[kSamplerIndex])
        factory->CreateSampler(sampler);
    else
        sampler.Reset(); // no factory: the voice stays silent
    for (int k = 0; k < 4; ++k)
    {
        // Each source is reset before Start so no state from the previous voice carries over.
        sources[k] = ModulationSource {};
        sources[k].Start(Assignment(s, k));
    }
    // The fifth source, which RenderVoice reads for knob 1's jitter range, is reset but given no
    // assignment.
    sources[4] = ModulationSource {};
}

SamplerModule::SamplerModule(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kHarmonicProcessor),
      frame(std::make_unique<CadenzFrame>()),
      environment(platform::SeedSource::System())
{
    frame->Reset();
    settings.Reset();
    InitVoiceBank(ended);
    // -1 marks a renderer with no voice to show; RenderVoice writes it back when a renderer
    // finishes.
    for (float& s : displayString)
        s = -1.0f;
}

SamplerModule::~SamplerModule() = default;

void SamplerModule::Prepare(int /*flag*/, int rate)
{
    // Stored as given; the render paths treat zero or less as 44100.
    sampleRate = rate;
}

::VoiceRenderer* SamplerModule::AllocateVoiceRenderer()
{
    // Offers only the first kAllocatable renderers, matching the seven lanes Process writes.
    return ChooseFreeRenderer(renderers, kAllocatable);
}

CadenzFrame* SamplerModule::Process(AudioBlock& block, CadenzFrame* in)
{
    const int n = block.numSamples;
    // Larger blocks would overrun the stack buffer out below. Such a block, or a missing input
    // frame, yields no frame and leaves the block untouched.
    if (n > AudioBlock::kMaxSamples || in == nullptr)
        return nullptr;
    // A negative sample count is treated as an empty block.
    const int count = std::max(n, 0);
    const int rate = sampleRate > 0 ? sampleRate : 44100;
    settings = in->settings;
    // Block length in milliseconds, e.g. 128 samples at 48000 Hz gives 2.667 ms; the modulation
    // sources and the sampler advance by it.
    const float blockMs = static_cast<float>(count * 1000.0 / rate);

    // Clears every active flag before voice assignment, and ages each released, unfinished
    // renderer by one block, so a renderer released longer ago holds a larger mark.
    for (VoiceRenderer& r : renderers)
    {
        r.active = 0;
        if (!r.IsFinished() && r.releaseMark != 0)
            ++r.releaseMark;
    }
    RenderVoices(*this, *in, *frame, rate, ended);
    ContinueVoicesThatLeft(renderers, kRenderers, blockMs);

    // The block arrives in any format, an eight-lane one with the previous
    // slot's lanes among them: every lane starts silent, lane 7 (no
    // renderer) stays so.
    MakeBlockEightLane(block);
    // Count and silence are applied after the format change, so every lane, lane 7 included,
    // starts at zero.
    block.numSamples = count;
    block.SetStoredCount(count);
    block.Silence();
    float out[AudioBlock::kMaxSamples];
    for (int i = 0; i < kAllocatable; ++i)
    {
        // Cleared per renderer because RenderVoice returns without writing out for a finished
        // renderer.
        std::fill(out, out + count, 0.0f);
        RenderVoice(i, count, blockMs, out);
        // Lanes are interleaved in two runs of four. Renderer i below 4 goes to LaneRun1 at 4*s +
        // i; renderers 4 to 6 go to LaneRun2 at 4*s + i - 4, so renderer 5, sample 2 lands at
        // LaneRun2()[9].
        for (int s = 0; s < count; ++s)
            (i < 4 ? block.LaneRun1() + 4 * s + i : block.LaneRun2() + 4 * s + i - 4)[0] = out[s];
    }
    // Returns the module's own frame, which RenderVoices wrote into, not the input frame.
    return frame.get();
}

void SamplerModule::RenderVoice(int i, int n, float blockMs, float* out)
{
    VoiceRenderer& r = renderers[i];
    AnalysisRecord& record = frame->analysis.analysisRecords[i];
    // Once released, a voice's record values are cleared every block, its pitch stops being
    // tracked and its modulation values stop being published.
    const bool released = r.releaseMark != 0;
    if (released || r.IsFinished())
        exchange::ClearValues(record);
    // A finished renderer drops its sampler and clears its display slots and record; out stays as
    // the caller zeroed it.
    if (r.IsFinished())
    {
        r.sampler.Reset();
        displayAge[i] = 0.0f;
        displayString[i] = -1.0f;
        std::fill(std::begin(summary[i]), std::end(summary[i]), 0.0f);
        exchange::ResetRecord(record);
        return;
    }
    const double rate = sampleRate > 0 ? sampleRate : 44100.0;
    const FrameVoice& v = r.voice;

    double pitch = static_cast<double>(v.note);
    // While held, the pitch is the mean of the seven newest history entries; after release it is
    // the voice's note.
    if (!released)
    {
        double sum = 0.0;
        for (int back = 0; back < 7; ++back)
            sum += FrameVoice::HistoryAt(v.pitchHistory, v.pitchIndex, back);
        pitch = sum / 7.0;
    }
    const double f0 = NoteFrequency(pitch);

    float m[4];
    for (int k = 0; k < 4; ++k)
        m[k] = ModulationSource::Evaluate(r.sources[k], v, blockMs, environment);
    // Record slots 4 to 7 take m3, m0, m1, m2 in that order, only while the voice is held.
    if (!released)
    {
        exchange::SetValue(record, 4, m[3]);
        exchange::SetValue(record, 5, m[0]);
        exchange::SetValue(record, 6, m[1]);
        exchange::SetValue(record, 7, m[2]);
    }

    // For ages 0 to 9, levelGain can only rise, to the newest level (at least 1) times 0.0003125;
    // a level of 1600 gives 0.5. After that it is frozen.
    if (v.age <= 9)
        r.levelGain = std::max(r.levelGain, std::max(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f)
                                                * 0.0003125f);

    float amplitudes[128] {};
    if (CadenzSampler* sampler = r.sampler.Get())
    {
        // Parameters come from the current settings' factory each block, before rendering.
        if (CadenzSamplerFactory* factory = settings.samplerFactories[kSamplerIndex])
            factory->ApplyParameters(*sampler);
        float detune = 0.5f;
        float meters[4];
        // Record slots 0 to 3 go in as the sampler's meters, and its updated values are written
        // back.
        for (int k = 0; k < 4; ++k)
            meters[k] = exchange::Value(record, k);
        // The amplitudes are scaled by levelGain only when RenderHarmonics returns true.
        if (sampler->RenderHarmonics(v, amplitudes, &detune, nullptr, meters, r.levelGain, blockMs, environment))
            for (float& a : amplitudes)
                a *= r.levelGain;
        for (int k = 0; k < 4; ++k)
            exchange::SetValue(record, k, meters[k]);
    }
    amplitudes[0] = 0.0f;

    // The fundamental sine of each track: the sampler's first partial times
    // the first band gain.
    const float sine = amplitudes[1] * settings.bandGains[0];
    const int partials = GravAmpModule::PartialCount(v.note);
    float step[128] {};
    // Per-sample steps that ramp each harmonic from last block's amplitude to this block's over n
    // samples: 0.2 to 0.6 over 128 samples steps by 0.003125. An n of 0 is treated as 1.
    for (int h = 1; h < 128; ++h)
        step[h] = (amplitudes[h] - r.previous[h]) / static_cast<float>(std::max(n, 1));

    // Knob 1's range sets how far the two tracks' phases wander (a first-order
    // random walk per track).
    const float m5 = ModulationSource::Evaluate(r.sources[4], v, blockMs, environment);
    const float low = controlValues[kKnob1][1].load();
    const float high = controlValues[kKnob1][2].load();
    const double p5 = low + (high - low) * m5;
    // c lies between 1 / rate and 0.5: p5 = 5 gives 125 / 600 = 0.208 and keep = 0.978. Because
    // keep² + c² = 1, the jitter's variance settles at the uniform step's 1/12 whatever c is, so c
    // sets how fast the phase wanders.
    const double c = std::min(std::max(1.0 / rate, p5 * p5 * p5 / 600.0), 0.5);
    const double keep = std::sqrt(1.0 - c * c);
    const double w = kTwoPi * f0 / rate;

    for (int s = 0; s < n; ++s)
    {
        double sum = 0.0;
        // Both tracks advance by the same w and differ only through their independent jitter;
        // their sum is halved on output.
        for (int t = 0; t < 2; ++t)
        {
            r.jitter[t] = r.jitter[t] * keep + c * (NextUniform() - 0.5);
            r.phases[t] += w;
            // One subtraction is enough while w stays below 2π, that is, while f0 is below the
            // sample rate.
            if (r.phases[t] > kTwoPi)
                r.phases[t] -= kTwoPi;
            const double theta = r.phases[t] + r.jitter[t];
            const double sn = std::sin(theta);
            const double cs = std::cos(theta);
            sum += gravamp::SumPartials(1, partials, r.previous, step, s, sn, cs);
            // The fundamental sine ramps linearly from last block's value to this block's across
            // the n samples.
            sum += (r.previousSine[t] + s * (sine - r.previousSine[t]) / std::max(n, 1)) * sn;
        }
        // Held voices rise linearly to 1 over attackLength samples. Released voices decay by
        // releaseDecay per sample; from full gain they drop below 1e-9 after about 0.3 s, which
        // marks the renderer finished.
        if (!released)
            r.voiceGain = std::min(1.0, r.voiceGain + 1.0 / r.attackLength);
        else
        {
            r.voiceGain *= r.releaseDecay;
            if (r.voiceGain < 1e-9)
            {
                r.voiceGain = 0.0;
                r.finished = 1;
            }
        }
        out[s] = static_cast<float>(0.5 * sum * r.voiceGain);
    }
    // This block's amplitudes and sine become the starting points of next block's ramps.
    std::copy(std::begin(amplitudes), std::end(amplitudes), r.previous);
    r.previousSine[0] = r.previousSine[1] = sine;

    // Slot 0 holds the current frequency and slot 1 the voice gain; the age is converted to
    // milliseconds.
    summary[i][0] = static_cast<float>(NoteFrequency(v.CurrentPitch()));
    summary[i][1] = static_cast<float>(r.voiceGain);
    displayAge[i] = static_cast<float>(v.age) * blockMs;
    displayString[i] = static_cast<float>(v.string);
}

// ----- Panel -----

void SamplerModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture != nullptr)
        gravamp::PaintStaticPanel(*panelTexture);
}

void SamplerModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite previews = host->MakeSprite(*panel, 0.09f, 0.15f, 0.36f, 0.3f, 0.0f);
    float level = 0.0f;
    for (int i = 0; i < kAllocatable; ++i)
    {
        // Renderers whose age is not above zero are skipped; NaN is skipped as well.
        if (!(displayAge[i] > 0.0f))
            continue;
        // Knob 0's indicator shows the largest levelGain among held voices.
        if (renderers[i].releaseMark == 0)
            level = std::max(level, renderers[i].levelGain);
        // Height offset by string: string 5 sits at 0.3 and string 0 at 0.8.
        const float base = 0.3f + 0.1f * (5.0f - displayString[i]);
        const float F = summary[i][0] * static_cast<float>(0.005 * 0.7978648009116934);
        for (int j = 0; j < 64; ++j)
        {
            float y = base;
            // Summary slots 1 to 8 act as sine coefficients at multiples of the scaled frequency;
            // each point is clamped to [0, 1].
            for (int c = 1; c <= 8; ++c)
                y += summary[i][c] * std::sin(static_cast<float>(c * j) * F);
            curves[i][j] = std::clamp(y, 0.0f, 1.0f);
        }
        AddLinePlot(*host, previews, curves[i], 64, 0.01f, 0.0f, 1.0f);
    }
    rawpanel::Knob(*this, *panel, layerIds[kKnob0], kKnob0, mouse, 0.5f, 0.65f, 0.5f, 0.2f, level);
    rawpanel::Knob(*this, *panel, layerIds[kKnob1], kKnob1, mouse, 0.0f, 0.65f, 0.5f, 0.2f, 0.0f);
    bool octave = controlValues[kOctaveSwitch][0].load() > 0.5f;
    const Sprite toggle = host->MakeSprite(*panel, 0.35f, 0.45f, 0.3f, 0.15f, 0.0f);
    // The stored switch value changes only when Toggle reports a click.
    if (rawpanel::Toggle(*this, toggle, layerIds[kOctaveSwitch], kOctaveSwitch, octave, 68, mouse))
        controlValues[kOctaveSwitch][0].store(octave ? 1.0f : 0.0f);
}

void SamplerModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    // Knobs redraw from their value and two range values; the switch redraws in its on or off
    // state.
    if (control == kKnob0 || control == kKnob1)
        host->DrawKnobWidget(0, 0, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
    else if (control == kOctaveSwitch)
        host->DrawGlyphWidget(68, controlValues[kOctaveSwitch][0].load() > 0.5f ? 1 : 0);
}
