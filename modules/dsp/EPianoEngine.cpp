/*
 * Implements the electric piano engine. Each Process call takes any new program edits from the
 * bank, applies the block's MIDI, then sums the active voices sample by sample through an
 * interpolating table player, a treble shelf and an LFO. Update turns the 0..1 parameter snapshot
 * p into the coefficients k. NoteOn uses those coefficients to set a voice's pitch step, sample
 * record, envelope, decay and pan. Voices sit packed in the first activeVoices slots.
 */
#include "modules/dsp/EPianoEngine.h"

#include <cmath>
#include <cstdio>

namespace
{
const char* const kNames[EPianoEngine::kParameters] = {
    "Envelope Decay", "Envelope Release", "Hardness",     "Treble Boost",  "Modulation",      "LFO Rate",
    "Velocity Sense", "Stereo Width",     "Polyphony",    "Fine Tuning",   "Random Detuning", "Overdrive",
};
const char* const kLabels[EPianoEngine::kParameters] = { "%", "%", "%", "%", "%", "Hz",
                                                         "%", "%", "voices", "cents", "cents", "%" };

// Envelope level below which a voice is dropped at the end of a block.
constexpr float kSilence = 0.0001f;

juce::String Format(const char* format, double value)
{
    char text[32];
    // Text longer than 31 characters is cut off by snprintf.
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

int Clamp(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}
} // namespace

const SynthFactoryProgram<EPianoEngine::kParameters> kEPianoFactoryPrograms[EPianoEngine::kPrograms] = {
    { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.0f } },
    { "Bright", { 0.5f, 0.5f, 1.0f, 0.8f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.5f } },
    { "Mellow", { 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
    { "Autopan", { 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
    { "Tremolo", { 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
};

// TakeProgram only snapshots when the bank reports edits not yet seen; seenEdits starts at 0.
EPianoEngine::EPianoEngine() : bank(kEPianoFactoryPrograms), samples(EPianoSampleTable())
{
    TakeProgram();
}

void EPianoEngine::SetSampleRate(float rate)
{
    sampleRate = rate;
    inverseRate = 1.0f / rate;
    // Unlike TakeProgram, the snapshot and Update run whether or not there were edits, because the
    // coefficients depend on the new rate.
    bank.TakeEdits(seenEdits);
    bank.Snapshot(p);
    Update();
}

void EPianoEngine::TakeProgram()
{
    if (!bank.TakeEdits(seenEdits))
        return;
    bank.Snapshot(p);
    Update();
}

void EPianoEngine::Update()
{
    const float T = inverseRate;
    // Truncates toward zero: Hardness 0.5 gives 0, 1 gives 6, 0 gives -6 and 0.3 gives -2.
    k.size = static_cast<int>(12.0f * p[2] - 6.0f);
    // Treble 0.5 gives 0 (flat), 1 gives 3 and 0 gives -1.
    k.trebleGain = 4.0f * p[3] * p[3] - 1.0f;
    k.trebleCoefficient = 1.0f - std::exp(-T * (p[3] > 0.5f ? 14000.0f : 5000.0f));
    // Above 0.5 both sides get the same depth, a tremolo. Below 0.5 the right side takes the
    // opposite sign, so 0.25 gives -0.5 left and +0.5 right, an auto-pan.
    k.leftDepth = k.rightDepth = 2.0f * p[4] - 1.0f;
    if (p[4] < 0.5f)
        k.rightDepth = 1.0f - 2.0f * p[4];
    k.lfoIncrement = 6.283f * T * std::exp(6.22f * p[5] - 2.61f);
    // Velocity Sense 0 gives 0.25 and 0.2 gives 1.25; at 0.25 both branches give 1.5.
    k.velocitySensitivity = p[6] < 0.25f ? 0.25f + 5.0f * p[6] : 1.0f + 2.0f * p[6];
    k.width = 0.03f * p[7];
    k.fine = p[9] - 0.5f;
    k.random = 0.077f * p[10] * p[10];
    k.overdrive = 1.8f * p[11];
}

void EPianoEngine::Release(int note)
{
    const double T = inverseRate;
    // A per-sample decay factor, faster for higher notes and for lower Envelope Release. Every
    // voice on the note takes it; if the note is not sounding, nothing changes.
    const float decay = static_cast<float>(std::exp(-T * std::exp(6.0 + 0.01 * note - 5.0 * p[1])));
    for (int v = 0; v < activeVoices; ++v)
        if (voices[v].note == note)
            voices[v].decay = decay;
}

void EPianoEngine::NoteOn(int note, int velocity)
{
    // Velocity 0 is treated as a note-off.
    if (velocity <= 0)
    {
        Release(note);
        return;
    }

    int v;
    // Free slots are used first; a sounding voice is taken only when all 32 are in use.
    if (activeVoices < kVoices)
        v = activeVoices++;
    else
    {
        // The quietest voice; ties keep the lower index.
        v = 0;
        // Starting at 99 lets any voice quieter than that win; if none is, slot 0 is reused.
        float quietest = 99.0f;
        for (int i = 0; i < kVoices; ++i)
            if (voices[i].env < quietest)
            {
                quietest = voices[i].env;
                v = i;
            }
    }
    Voice& voice = voices[v];

    const int key = (note - 60) * (note - 60);
    // A fixed detune per note from its squared distance to 60: note 62 gives key 4 and an offset
    // of random * -2.5.
    float t = k.fine + k.random * (static_cast<float>(key % 13) - 6.5f);

    int group = 0;
    // Key groups come three records apart, one record per velocity layer. The walk stops at the
    // first group whose highest note plus size reaches the note, or at the last group. A larger
    // size stops sooner, so the note plays a lower group's tone transposed further.
    while (group < kEPianoRecords - 3 && EPianoRecord(group).highest + k.size < note)
        group += 3;
    t += static_cast<float>(note - EPianoRecord(group).root);

    // The pitch step, in 16.16 fixed point, truncated to int.
    voice.increment = static_cast<int>(std::exp(0.05776226505f * t) * inverseRate * 2097152000.0f);
    voice.fraction = 0;

    // Velocity 1 to 48 plays layer 0, 49 to 80 layer 1, and 81 and up layer 2.
    const int layer = velocity > 48 ? (velocity > 80 ? 2 : 1) : 0;
    voice.record = group + layer;
    const SampleKeyGroup& record = EPianoRecord(voice.record);
    voice.position = record.first;
    voice.end = record.loopEnd;
    voice.loop = record.loopLength;

    const float vs = k.velocitySensitivity;
    // With sensitivity 1.5 and velocity 127 this gives 6 * 0.9906^1.5 = 5.92; a note 12 above 60
    // then scales it by exp(-0.12) = 0.887.
    voice.env = (3.0f + 2.0f * vs) * std::pow(0.0078f * static_cast<float>(velocity), vs);
    if (note > 60)
        voice.env *= std::exp(0.01f * static_cast<float>(60 - note));

    voice.note = note;
    const int n = Clamp(note, 12, 108);
    // Pan comes from the clamped key: at volume 0.2, width 0.015 and note 108, s = 0.144, so right
    // is 0.344 and left 0.056.
    const float s = volume * k.width * static_cast<float>(n - 60);
    voice.gainRight = volume + s;
    voice.gainLeft = volume - s;

    const double T = inverseRate;
    // Notes below 44 all decay at the rate of note 44; a higher Envelope Decay slows the decay.
    voice.decay = static_cast<float>(std::exp(-T * std::exp(0.03 * (n > 44 ? n : 44) - 1.0 - 2.0 * p[0])));
}

void EPianoEngine::Apply(const juce::MidiMessage& message)
{
    const std::uint8_t* data = message.getRawData();
    // Messages shorter than three bytes, such as program change, are ignored; the channel nibble
    // is never examined.
    if (message.getRawDataSize() < 3)
        return;
    const int data1 = data[1] & 127;
    const int data2 = data[2] & 127;
    switch (data[0] & 0xF0)
    {
        case 0x90:
            NoteOn(data1, data2);
            break;
        case 0x80:
            Release(data1);
            break;
        case 0xB0:
            // Volume follows a squared law: 127 gives 0.323 and 64 gives 0.082.
            if (data1 == 7)
                volume = 2e-5f * static_cast<float>(data2 * data2);
            else if (data1 == 1)
            {
                modWheel = 0.0078f * static_cast<float>(data2);
                // From value 7 upward (0.0546) the wheel overrides the program's depths but keeps
                // its tremolo or pan sign. Smaller values leave the depths alone, and the next
                // Update restores the program's.
                if (modWheel > 0.05f)
                {
                    k.leftDepth = k.rightDepth = modWheel;
                    if (p[4] < 0.5f)
                        k.rightDepth = -modWheel;
                }
            }
            else if (data1 >= 123)
            {
                // Controllers 123 and above set a short decay on every voice slot, sounding or
                // not.
                for (Voice& voice : voices)
                    voice.decay = 0.99f;
            }
            break;
        default:
            break;
    }
}

void EPianoEngine::Process(float* left, float* right, int n, const std::vector<juce::MidiMessage>& messages)
{
    TakeProgram();
    for (const juce::MidiMessage& message : messages)
        Apply(message);

    const float od = k.overdrive;
    const float tc = k.trebleCoefficient;
    const float tg = k.trebleGain;
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        for (int v = 0; v < activeVoices; ++v)
        {
            Voice& V = voices[v];
            V.fraction += V.increment;
            // The integer part of the 16.16 accumulator advances the position, and the fraction
            // keeps the low 16 bits.
            V.position += V.fraction >> 16;
            V.fraction &= 0xFFFF;
            // Past the loop end the position steps back by the loop length, so the tone sustains
            // on its loop.
            if (V.position > V.end)
                V.position -= V.loop;
            const int s0 = samples[V.position];
            const int s1 = samples[V.position + 1];
            // The product in 64 bits: 32 could overflow on a steep step.
            const int value = s0 + static_cast<int>((static_cast<std::int64_t>(s1 - s0) * V.fraction) >> 16);
            float x = V.env * (1.0f / 32768.0f) * static_cast<float>(value);
            V.env *= V.decay;
            // Overdrive bends only the positive half; the result is kept from dropping below -env,
            // which a large od could otherwise reach.
            if (x > 0.0f)
            {
                x -= od * x * x;
                if (x < -V.env)
                    x = -V.env;
            }
            l += V.gainLeft * x;
            r += V.gainRight * x;
        }

        // One-pole low-pass of the mix. Adding tg times the part above it lifts the treble when tg
        // > 0 and cuts it when tg < 0.
        trebleLeft += tc * (l - trebleLeft);
        trebleRight += tc * (r - trebleRight);
        l += tg * (l - trebleLeft);
        r += tg * (r - trebleRight);

        // Coupled rotation: updating sine first, then cosine from the new sine, keeps the pair
        // near unit amplitude without calling sin or cos.
        lfoSine += k.lfoIncrement * lfoCosine;
        lfoCosine -= k.lfoIncrement * lfoSine;

        // Each side is scaled by 1 + depth * cos, so equal depths give tremolo and opposite depths
        // give pan.
        left[i] = l + k.leftDepth * l * lfoCosine;
        right[i] = r + k.rightDepth * r * lfoCosine;
    }

    // Tiny filter states are flushed once per block so they do not decay into denormals.
    if (std::abs(trebleLeft) < 1e-10f)
        trebleLeft = 0.0f;
    if (std::abs(trebleRight) < 1e-10f)
        trebleRight = 0.0f;

    // A voice that fell silent gives its place to the last one, which is
    // looked at in the next block.
    for (int v = 0; v < activeVoices; ++v)
        if (voices[v].env < kSilence)
            voices[v] = voices[--activeVoices];
}

const char* EPianoEngine::ParameterName(int index)
{
    // Out-of-range indices read the last entry: "Overdrive" here and "%" in ParameterLabel.
    return kNames[index >= 0 && index < kParameters ? index : kParameters - 1];
}

const char* EPianoEngine::ParameterLabel(int index)
{
    return kLabels[index >= 0 && index < kParameters ? index : kParameters - 1];
}

juce::String EPianoEngine::ParameterDisplay(int index, float v)
{
    switch (index)
    {
        case 0:
        case 1:
        case 6: return Format("%.0f", 100.0 * v);
        case 2:
        case 3:
        case 9: return Format("%.0f", 100.0 * v - 50.0);
        // Above 0.5 shows Trem, at or below shows Pan: 0.75 gives "Trem 50", 0.25 "Pan 50" and 0.5
        // "Pan 0".
        case 4: return v > 0.5f ? Format("Trem %.0f", 200.0 * v - 100.0) : Format("Pan %.0f", 100.0 - 200.0 * v);
        // The LFO rate as Update computes it: 0.65 shows 4.19.
        case 5: return Format("%.2f", std::exp(6.22 * v - 2.61));
        case 7: return Format("%.0f", 200.0 * v);
        // Polyphony always shows 32, whatever the value.
        case 8: return juce::String(kVoices);
        // Random detuning grows with the square of the value: 0.146 shows 1.1.
        case 10: return Format("%.1f", 50.0 * v * v);
        case 11: return Format("%.1f", 100.0 * v);
        default: return Format("%.0f", 100.0 * v);
    }
}
