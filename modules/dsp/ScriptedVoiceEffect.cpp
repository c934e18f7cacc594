/*
 * Follows the voices of the incoming frame in the module's own frame, gives each one a pooled
 * Renderer, and runs every block sample through the renderers in voice order. Process copies the
 * input frame's shared fields and releases renderers whose note has left the input. It then adds
 * notes whose age is 1, pushes pitch and level history, drops voices whose renderer has finished,
 * and retunes each renderer's band filters from its history. Per sample, each renderer takes its
 * eight bands out of what earlier voices left and the script rewrites them; the remainder, after
 * the optional transient entry, plus the sum of the rewritten bands replaces the block's mono
 * channel.
 */
#include "modules/dsp/ScriptedVoiceEffect.h"

#include "engine/frame/AudioBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Equal-tempered frequency with pitch 69 at 440 Hz: pitch 81 gives 440 * 2^(12/12) = 880 Hz, and
// the fractional pitches from averaged history give in-between frequencies.
double NoteFrequency(double pitch)
{
    return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
}

// A search from `key`: channel 0 matches any channel.
bool SameKey(const FrameVoice& key, const FrameVoice& other)
{
    // Only `key`'s channel is wildcarded, so the test is not symmetric: Find(*in, own voice) and
    // Find(own, input voice) can disagree when exactly one side has channel 0.
    return key.note == other.note && (key.channel == 0 || key.channel == other.channel);
}

// Returns the first matching index or -1; the count is clamped to 0..kFrameMaxVoices, so a bad
// voiceCount neither reads past the array nor leaves the loop running with a negative bound.
int Find(const CadenzFrame& frame, const FrameVoice& key)
{
    const int count = std::clamp(frame.voiceCount, 0, kFrameMaxVoices);
    for (int i = 0; i < count; ++i)
        if (SameKey(key, frame.voices[i]))
            return i;
    return -1;
}
} // namespace

// ----- Renderer -----

void ScriptedNHXEffect::Renderer::Start(ScriptedNHXEffect* effect, double factor)
{
    // Resets every per-note field so a renderer handed back by RemoveVoice starts silent: gain 0
    // makes RenderSamples fade in from nothing, and the zeroed bands hold no filter state and no
    // coefficients until UpdateVoice sets them.
    owner = effect;
    sampleCount = 0;
    releasedAt = 0;
    done = false;
    inUse = true;
    std::memset(bands, 0, sizeof(bands));
    std::memset(followers, 0, sizeof(followers));
    gain = 0.0;
    releaseFactor = factor;
}

void ScriptedNHXEffect::Renderer::UpdateVoice(const FrameVoice* voice)
{
    // Smooths the tuning by averaging seven history entries read back from pitchIndex through
    // NewestEntry; the 1/7 is computed in float and then widened.
    double sum = 0.0;
    for (int back = 0; back < 7; ++back)
        sum += FrameVoice::NewestEntry(voice->pitchHistory, voice->pitchIndex - back);
    const double pitch = sum * static_cast<double>(1.0f / 7.0f);
    const double f0 = NoteFrequency(pitch);
    const float rate = owner->hostRecord.sampleRate;
    // k is the band-pass damping and varies inversely with the host record's bandQ, so a script
    // that raises bandQ narrows all eight bands alike.
    const double k = 0.5011872336269909 / owner->hostRecord.bandQ;
    // Bands at or above half the rate are kept just below it, where the
    // filter stays stable.
    const double limit = std::tan(kPi * 0.499);
    // Band h is centred on h times f0, with g the prewarped tan(pi f / rate) of a trapezoidal
    // state-variable filter and a1..a3 its update gains. Example: f0 = 220 Hz at 44100 Hz gives
    // band 3 a ratio of 0.01497 and g ≈ 0.0470. Without a rate every g is 0, so no band passes
    // anything.
    for (int h = 1; h <= kBands; ++h)
    {
        Band& band = bands[h - 1];
        band.g = rate > 0.0f ? std::min(std::tan(kPi * std::min(f0 * h / rate, 0.499)), limit) : 0.0;
        band.k = k;
        band.a1 = 1.0 / (1.0 + band.g * (band.g + k));
        band.a2 = band.g * band.a1;
        band.a3 = band.g * band.a2;
        Follower& follower = followers[h - 1];
        follower.attack = 0.0;
        // The release coefficient is exp(-C / span) with span = 300 * rate; without a rate a fixed
        // span keeps the exponent finite. attack stays 0, so the level jumps straight to any rise.
        const double span = rate > 0.0f ? 300.0 * rate : 13230000.0;
        follower.release = std::exp(-4605.17018598809 / span);
    }
}

int ScriptedNHXEffect::Renderer::RenderSamples(const FrameVoice* voice, int mode, double* output, double* remainder,
                                                double input)
{
    const float rate = owner->hostRecord.sampleRate;
    // Before release the gain rises by 1/span per sample, where span is fadeInMs in samples
    // clamped to 1..rate. Example: 7 ms at 44100 Hz is 308.7 samples, so it takes 309 steps, and
    // the last step can take the gain slightly past 1.
    if (releasedAt < 1)
    {
        if (gain < 1.0)
        {
            const float span = std::max(1.0f, std::min(rate * 0.001f * static_cast<float>(owner->fadeInMs), rate));
            gain += static_cast<double>(1.0f / span);
        }
    }
    else
    {
        // After release the gain decays geometrically and is snapped to 0 below 1e-9 so that done
        // can be set; the script gets mode 3 whatever the caller passed.
        gain *= releaseFactor;
        if (gain < 1e-9)
            gain = 0.0;
        mode = 3;
    }

    // The input is rounded to float precision. Each band filters what the bands before it left in
    // x, so band 1 sees the whole input and later bands see less.
    double x = static_cast<float>(input);
    double samples[kBands];
    double levels[kBands];
    for (int h = 0; h < kBands; ++h)
    {
        Band& band = bands[h];
        // Trapezoidal SVF step: bp and lp are formed from the two states, then each state becomes
        // twice its output minus itself; the band's output is bp scaled by k.
        const double d = x - band.s2;
        const double bp = band.a1 * band.s1 + band.a2 * d;
        const double lp = band.s2 + band.a2 * band.s1 + band.a3 * d;
        band.s1 = 2.0 * bp - band.s1;
        band.s2 = 2.0 * lp - band.s2;
        const double b = band.k * bp;
        samples[h] = b;
        Follower& follower = followers[h];
        const double e = static_cast<float>(std::abs(b));
        // A rise uses attack (0), so the level jumps to e; a fall moves the level toward e by the
        // release coefficient per sample.
        follower.level = e + (follower.level - e) * (e <= follower.level ? follower.release : follower.attack);
        levels[h] = static_cast<float>(follower.level);
        // The remainder keeps b * (1 - gain) of this band: at gain 0 the band stays in x
        // untouched, at gain 1 it leaves x and returns only through *output, so the fade
        // crossfades the dry band with the processed one.
        x = (x - b) + b * (1.0 - gain);
    }

    // ProcessVoice is called without a null check; Process only runs renderers after table.Has
    // confirms the entry. The script may rewrite `samples` in place, and the rewritten values are
    // summed next.
    owner->BindScript();
    owner->table.Get<ScriptEntryTable::ProcessVoice>(ScriptEntryTable::kProcessVoice)(
        static_cast<std::int8_t>(voice->note), mode, samples, levels);

    double sum = 0.0;
    for (double b : samples)
        sum += b;
    *output = sum * gain;
    *remainder = x;
    // done is set only after release and a full fade to zero; Process removes the voice at its
    // next block.
    if (releasedAt > 0 && gain == 0.0)
        done = true;
    ++sampleCount;
    return 1;
}

void ScriptedNHXEffect::Renderer::Release()
{
    // Only the first release counts. releasedAt is at least 1 even if the renderer never rendered,
    // because RenderSamples treats 0 as not released.
    if (releasedAt == 0)
        releasedAt = sampleCount > 0 ? sampleCount : 1;
}

// ----- Effect -----

ScriptedNHXEffect::ScriptedNHXEffect(ModuleAPI* host, int kind)
    : CadenzModule(host, kind)
    , voiceFrame(std::make_unique<CadenzFrame>())
    , renderers(std::make_unique<std::array<Renderer, kMaxVoices>>())
{
    voiceFrame->Reset();
}

ScriptedNHXEffect::~ScriptedNHXEffect() = default;

void ScriptedNHXEffect::Prepare(int instrumentCode, int sampleRate)
{
    // The defaults are restored before the script's Prepare, which gets pointers to fadeInMs,
    // releaseMs and the host record and may change them. The coefficients use 44100 when the rate
    // is below 1, while hostRecord.sampleRate keeps the raw value.
    hostRecord.sampleRate = static_cast<float>(sampleRate);
    hostRecord.bandQ = 10.0;
    fadeInMs = 7;
    releaseMs = 100;
    const double rate = sampleRate < 1 ? 44100.0 : static_cast<double>(sampleRate);
    hostRecord.attackCoefficient = std::exp(-4605.17018598809 / (10.0 * rate));
    hostRecord.releaseCoefficient = std::exp(-4605.17018598809 / (1000.0 * rate));
    hostRecord.envelope = 0.0;
    // Without a Prepare entry the defaults stand and BindScript is not called.
    if (const auto prepare = table.Get<ScriptEntryTable::Prepare>(ScriptEntryTable::kPrepare))
    {
        BindScript();
        prepare(nullptr, instrumentCode, sampleRate, kBands, &fadeInMs, &releaseMs, &hostRecord);
    }
}

ScriptedNHXEffect::Renderer* ScriptedNHXEffect::TakeRenderer()
{
    for (auto& renderer : *renderers)
        if (!renderer.inUse)
            return &renderer;
    return nullptr; // never: one renderer per followed voice
}

// The renderer goes back to the pool, and later voices shift down so the frame stays packed and in
// order, which matters because voices chain their remainders. The vacated last slot is reset so
// its stale renderer pointer is not seen again.
void ScriptedNHXEffect::RemoveVoice(int index)
{
    CadenzFrame& frame = *voiceFrame;
    if (auto* renderer = static_cast<Renderer*>(frame.voices[index].renderer))
        renderer->inUse = false;
    for (int i = index; i + 1 < frame.voiceCount; ++i)
        frame.voices[i] = frame.voices[i + 1];
    --frame.voiceCount;
    ResetVoice(frame.voices[frame.voiceCount]);
}

CadenzFrame* ScriptedNHXEffect::Process(AudioBlock& block, CadenzFrame* in)
{
    // Oversized blocks, a missing frame or a missing ProcessVoice entry leave both the block and
    // the followed frame untouched.
    if (block.numSamples > kMaxBlockSamples || in == nullptr)
        return nullptr;
    if (!table.Has(ScriptEntryTable::kProcessVoice))
        return nullptr;
    CadenzFrame& own = *voiceFrame;

    // Flags accumulate by OR across blocks; the other shared fields and all events are overwritten
    // each block.
    own.flags |= in->flags;
    own.lateNoteOffs = in->lateNoteOffs;
    own.polyPressure = in->polyPressure;
    own.styleLow = in->styleLow;
    own.styleHigh = in->styleHigh;
    own.blockMs = in->blockMs;
    own.inputEnvelope = in->inputEnvelope;
    own.eventCount = in->eventCount;
    std::memcpy(own.events, in->events, sizeof(own.events));

    // A followed voice missing from the input starts its release but stays in the frame, fading,
    // until its renderer finishes.
    const int inCount = std::clamp(in->voiceCount, 0, kFrameMaxVoices);
    // Voices whose note ended.
    for (int i = 0; i < own.voiceCount; ++i)
        if (Find(*in, own.voices[i]) < 0)
            if (auto* renderer = static_cast<Renderer*>(own.voices[i].renderer))
                renderer->Release();

    // New notes.
    for (int i = 0; i < inCount; ++i)
    {
        const FrameVoice& voice = in->voices[i];
        // Only notes in their first block (age 1) are taken. A note already followed, such as one
        // struck again while fading, takes the new data but keeps its renderer, which becomes
        // unreleased again and keeps its current gain instead of fading in from zero.
        if (voice.age != 1)
            continue;
        const int found = Find(own, voice);
        if (found >= 0)
        {
            VoiceRenderer* keep = own.voices[found].renderer;
            own.voices[found] = voice;
            own.voices[found].renderer = keep;
            own.voices[found].age = 0;
            if (auto* renderer = static_cast<Renderer*>(keep))
            {
                renderer->sampleCount = 0;
                renderer->releasedAt = 0;
                renderer->done = false;
            }
            continue;
        }
        // With 32 voices followed, further new notes are ignored.
        if (own.voiceCount >= kMaxVoices)
            continue;
        FrameVoice& added = own.voices[own.voiceCount++];
        ResetVoice(added);
        added.age = 0;
        added.channel = voice.channel;
        added.note = voice.note;
        // The histories of a new record are seeded with the note and its level (at least 1) in
        // entries 1 to 16, and the indices are set to 16, so UpdateVoice's seven-entry mean starts
        // at the note's pitch.
        added.onsetPitch = static_cast<float>(voice.note);
        const float level = std::max(voice.CurrentLevel(), 1.0f);
        for (int e = 1; e <= 16 && e < kVoiceHistoryLength; ++e)
        {
            added.pitchHistory[e] = static_cast<float>(voice.note);
            added.levelHistory[e] = level;
        }
        added.pitchIndex = added.levelIndex = added.scoreIndex = 16;
        added.renderer = nullptr;
    }

    // Histories.
    for (int i = 0; i < own.voiceCount; ++i)
    {
        FrameVoice& record = own.voices[i];
        const int found = Find(*in, record);
        // Voices missing from the input keep pushing their own latest pitch and level, so a
        // released voice holds its tuning while it fades.
        float pitch = record.CurrentPitch();
        float level = record.CurrentLevel();
        if (found >= 0)
        {
            const FrameVoice& source = in->voices[found];
            record.string = source.string;
            record.brightness = source.brightness;
            record.extraValue = source.extraValue;
            pitch = source.CurrentPitch();
            level = source.CurrentLevel();
        }
        FrameVoice::PushHistory(record, pitch, std::max(level, 1.0f), in->blockMs);
    }

    // Finished voices go.
    for (int i = 0; i < own.voiceCount;)
    {
        auto* renderer = static_cast<Renderer*>(own.voices[i].renderer);
        if (renderer != nullptr && renderer->IsFinished())
        {
            RemoveVoice(i);
            i = 0;
        }
        else
            ++i;
    }

    // Renderers.
    const double releaseFactor =
        std::exp(-9.210440366976517 / (hostRecord.sampleRate * 0.001 * static_cast<double>(releaseMs)));
    // Voices without a renderer take one, and every renderer is retuned once per block. A running
    // renderer keeps the releaseFactor it was started with, even if releaseMs has changed since.
    for (int i = 0; i < own.voiceCount; ++i)
    {
        FrameVoice& record = own.voices[i];
        if (record.renderer == nullptr)
            if (Renderer* renderer = TakeRenderer())
            {
                renderer->Start(this, releaseFactor);
                record.renderer = renderer;
            }
        if (record.renderer != nullptr)
            record.renderer->UpdateVoice(&record);
    }

    // ProcessFrame gets up to 32 input voices: their notes, ages in ms (blockMs times the age in
    // blocks), frequencies, and pointers to their eight harmonic levels.
    if (const auto frameEntry = table.Get<ScriptEntryTable::ProcessFrame>(ScriptEntryTable::kProcessFrame))
    {
        std::uint8_t notes[32] = {};
        float ages[32] = {};
        float frequencies[32] = {};
        float harmonicLevels[32][kBands] = {};
        const float* levelPointers[32] = {};
        const int count = std::min(inCount, 32);
        for (int i = 0; i < count; ++i)
        {
            const FrameVoice& voice = in->voices[i];
            notes[i] = static_cast<std::uint8_t>(voice.note);
            ages[i] = in->blockMs * static_cast<float>(voice.age);
            frequencies[i] = static_cast<float>(NoteFrequency(voice.CurrentPitch()));
            for (int h = 0; h < kBands; ++h)
                harmonicLevels[i][h] = voice.harmonics[h].level;
            levelPointers[i] = harmonicLevels[i];
        }
        BindScript();
        frameEntry(instance, inCount, notes, ages, frequencies, levelPointers);
    }

    const auto transient = table.Get<ScriptEntryTable::ProcessTransient>(ScriptEntryTable::kProcessTransient);
    // The block is made mono and channel 1 is processed in place.
    float* samples = MakeBlockMono(block) + AudioBlock::kChannel1;
    const int count = block.ValidSamples();
    // Voices run in frame order, each renderer's remainder feeding the next, so earlier voices
    // claim shared harmonics first. Mode is 1 only on the first sample for a record whose age is
    // 1, and 2 otherwise.
    for (int n = 0; n < count; ++n)
    {
        double x = samples[n];
        double sum = 0.0;
        for (int i = 0; i < own.voiceCount; ++i)
        {
            FrameVoice& record = own.voices[i];
            if (record.renderer == nullptr)
                continue;
            const int mode = n == 0 && record.age == 1 ? 1 : 2;
            double output = 0.0, remainder = 0.0;
            record.renderer->RenderSamples(&record, mode, &output, &remainder, x);
            sum += output;
            x = static_cast<float>(remainder);
        }
        // The transient entry sees what no voice took, along with an envelope follower using the
        // Prepare coefficients, and its result replaces that remainder.
        if (transient != nullptr)
        {
            const double e = std::abs(x);
            const double c =
                e <= hostRecord.envelope ? hostRecord.releaseCoefficient : hostRecord.attackCoefficient;
            hostRecord.envelope = e + (hostRecord.envelope - e) * c;
            BindScript();
            x = transient(x, static_cast<float>(hostRecord.envelope));
        }
        samples[n] = static_cast<float>(x + sum);
    }
    return nullptr;
}
