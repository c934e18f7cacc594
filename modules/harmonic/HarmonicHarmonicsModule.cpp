/*
 * Scales the amplitudes of the frame's listed partials by a gain per harmonic. Each block it marks
 * axis positions with the harmonic number of the sounding voices that land there. It then measures
 * each partial's frequency from its phase advance and applies the gain of the mark at that
 * position. Finally it publishes a frame copy that points at its own amplitude arrays. The panel's
 * eight faders set the gains, which start at 1, and show each harmonic's peak as a meter.
 */
#include "modules/harmonic/HarmonicHarmonicsModule.h"

#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/HarmonicPanelControls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr int kSounding = 2; // voices older than this many blocks sound
constexpr int kToggleGlyph = 'O';

int NextId(ModuleAPI* host)
{
    return host != nullptr ? host->NextUniqueId() : 0;
}

// 440 * 2^((p - 69) / 12) in single precision.
float NoteFrequency(float pitch)
{
    constexpr float kLn2 = 0.6931472f;
    // 6.875 is 440 / 64, and the ln2/4 term multiplies by 2^(1/4), so pitch 69 gives 6.875 *
    // 2^(5.75 + 0.25) = 440.
    return 6.875f * std::exp(pitch * kLn2 / 12.0f + kLn2 / 4.0f);
}

bool OnAxis(int b)
{
    return b >= 0 && b < HarmonicHarmonicsModule::kAxis;
}
} // namespace

HarmonicHarmonicsModule::HarmonicHarmonicsModule(ModuleAPI* hostApi) : CadenzModule(hostApi, kInstrument)
{
    frame.Reset();
    for (auto& g : gains)
        g.store(1.0f, std::memory_order_relaxed);
    for (int& layer : controlLayers)
        layer = NextId(hostApi);
    // Without a host, every layer id is 0.
    toggleLayer = NextId(hostApi);
    ampLayer = NextId(hostApi);
    tuneLayer = NextId(hostApi);
    filterLayer = NextId(hostApi);
    backgroundLayer = NextId(hostApi);
}

void HarmonicHarmonicsModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = rate;
}

void HarmonicHarmonicsModule::MarkHarmonics(const CadenzFrame& in, int (&marks)[kAxis])
{
    // 0 means no harmonic; marks from 1 to kHarmonics are harmonic numbers.
    std::fill(std::begin(marks), std::end(marks), 0);
    const int voices = ClampedCount(in.voiceCount, kFrameMaxVoices);
    float f0[kFrameMaxVoices];
    for (int v = 0; v < voices; ++v)
    {
        const FrameVoice& voice = in.voices[v];
        // Computed for every voice, young ones too, because the second pass reads f0 by voice
        // index.
        f0[v] = NoteFrequency(FrameVoice::NewestEntry(voice.pitchHistory, voice.pitchIndex));
        if (voice.age <= kSounding)
            continue;
        for (int h = 1; h <= kHarmonics; ++h)
        {
            const int b = host->FrequencyToAxisRounded(static_cast<double>(h) * f0[v]);
            // Where two voices' harmonics meet, the lower number wins. Voices at 100 and 200 Hz
            // both land at 200 Hz, as harmonics 2 and 1, so the mark there is 1.
            if (OnAxis(b) && (marks[b] == 0 || marks[b] > h))
                marks[b] = h;
        }
    }

    // Each harmonic claims two positions on either side, lower harmonics
    // first.
    for (int h = 1; h <= kHarmonics; ++h)
    {
        for (int v = 0; v < voices; ++v)
        {
            if (in.voices[v].age <= kSounding)
                continue;
            const int b = host->FrequencyToAxisRounded(static_cast<double>(f0[v]) * h);
            // Neighbours only fill unmarked positions, so exact hits from the first pass are never
            // overwritten. Within one harmonic, earlier voices and the order +1, +2, -1, -2 decide
            // contested positions.
            for (const int near : { b + 1, b + 2, b - 1, b - 2 })
                if (OnAxis(near) && marks[near] == 0)
                    marks[near] = h;
        }
    }
}

CadenzFrame* HarmonicHarmonicsModule::Process(AudioBlock& block, CadenzFrame* in)
{
    // MarkHarmonics calls the host without checking it, so this test must stay before that call.
    if (in == nullptr || host == nullptr)
        return in;

    int marks[kAxis];
    MarkHarmonics(*in, marks);

    std::fill(std::begin(meters), std::end(meters), 0.0f);
    // Last block's scaled amplitudes become the frame's previous amplitudes below.
    std::memcpy(previousAmplitudes, amplitudes, sizeof previousAmplitudes);

    const FramePartials& partials = in->partials;
    const int count = ClampedCount(partials.count, kPartials);
    const int n = block.ValidSamples();
    const bool listed = partials.phases != nullptr && partials.prevPhases != nullptr && partials.amplitudes != nullptr;
    if (listed && n > 0)
    {
        // Example: 44100 Hz and n = 512 give about 13.7 Hz per radian, so an advance of 32.1 rad
        // reads as 440 Hz.
        const double hzPerRadian = static_cast<double>(sampleRate) / (2.0 * std::numbers::pi) / n;
        for (int j = 0; j < count; ++j)
        {
            const double advance =
                static_cast<double>(partials.phases[j]) - static_cast<double>(partials.prevPhases[j]);
            const float f = static_cast<float>(hzPerRadian * advance);
            if (!std::isfinite(f))
                continue;
            const int b = host->FrequencyToAxisRounded(f);
            if (!OnAxis(b))
                continue;
            const int h = marks[b];
            // Partials on unmarked positions pass at unity and feed meters[0]. Each meter holds
            // the largest scaled amplitude for its harmonic in this block.
            const float gain = h >= 1 ? GetGain(h) : 1.0f;
            amplitudes[j] = partials.amplitudes[j] * gain;
            meters[h] = std::fmax(meters[h], amplitudes[j]);
        }
    }

    frame = *in;
    // Only the flag and the two amplitude pointers change; the phase pointers still refer to the
    // input's arrays.
    frame.partials.flag = 0;
    frame.partials.prevAmplitudes = previousAmplitudes;
    frame.partials.amplitudes = amplitudes;
    return &frame;
}

void HarmonicHarmonicsModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    // Each layer is cleared and filled before its label is drawn, because DrawText writes into the
    // layer selected last.
    const auto background = [this](int layer) {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
    };
    background(backgroundLayer);
    background(ampLayer);
    host->DrawText("Amp", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.9f);
    background(tuneLayer);
    host->DrawText("Tune", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.2f);
    background(filterLayer);
    host->DrawText("Filter", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.2f);

    host->SelectLayer(toggleLayer);
    host->ClearLayer();
    host->DrawGlyphWidget(kToggleGlyph, 0);
    for (const int layer : controlLayers)
    {
        host->SelectLayer(layer);
        host->ClearLayer();
        host->DrawFaderWidget(0.5f);
    }
}

void HarmonicHarmonicsModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.0f, 0.9f, 1.0f, 0.0f);
    const Sprite toggle = host->MakeSprite(*panel, 0.8f, 0.0f, 0.13f, 0.13f, 0.0f);

    bool on = ToggleState();
    // ToggleControl updates on and reports whether it changed; only then is the new state stored.
    if (harmonicpanel::ToggleControl(*this, toggle, toggleLayer, 0, on, kToggleGlyph, mouse, 0.5f))
        toggleState.store(on ? 1.0f : 0.0f, std::memory_order_relaxed);

    host->SetColour(0xff404040u);
    for (int h = 1; h <= kHarmonics; ++h)
    {
        float value = GetGain(h);
        float low = 1.0f;
        float high = 0.0f;
        // Column h - 1 sits one eighth of the area further right per harmonic. low and high are
        // scratch for the call and are not kept afterwards.
        if (harmonicpanel::KnobRangeControl(*this, area, controlLayers[h - 1], 0, value, low, high, mouse,
                                            static_cast<float>(h - 1) * 0.125f, 0.2f, 0.111f, 0.65f, meters[h]))
            SetGain(h, value);
    }
}
