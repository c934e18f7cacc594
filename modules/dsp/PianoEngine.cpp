/*
 * Runs the piano voices. Each block first reloads p and the coefficients in k if the bank reports
 * edits, then applies the block's MIDI: note-ons fill a free voice slot or steal one and set its
 * step, level, filter, pan and decay, while note-offs only shorten the decay of voices on that
 * note. The sample loop walks each active voice through the shared 16-bit table in 16.16 fixed
 * point, scales and filters it, and sums the two channels. The sum feeds a short delay that is
 * added to one side and subtracted from the other. After the loop, voices whose level fell below
 * kSilence are removed by moving the last voice into their slot.
 */
#include "modules/dsp/PianoEngine.h"

#include <cmath>
#include <cstdio>

namespace
{
// Indexed by parameter number; ParameterName and ParameterLabel check the index, so these arrays
// are only read inside 0..kParameters-1.
const char* const kNames[PianoEngine::kParameters] = {
    "Envelope Decay",       "Envelope Release", "Hardness Offset", "Velocity to Hardness",
    "Muffling Filter",      "Velocity to Muffling", "Velocity Sensitivity", "Stereo Width",
    "Polyphony",            "Fine Tuning",      "Random Detuning", "Stretch Tuning",
};
const char* const kLabels[PianoEngine::kParameters] = { "%", "%", "%", "%", "%", "%",
                                                        "%", "%", "voices", "cents", "cents", "cents" };

// Between note-ons a level only shrinks, since every decay factor set here is below 1, so a voice
// under this level is dropped at the end of the block.
constexpr float kSilence = 0.0001f;

// snprintf truncates text longer than the 32-character buffer instead of writing past it.
juce::String Format(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

int Clamp(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

// s0 + (s1 - s0) * fraction / 65536 in integers; the product is taken in 64
// bits, where 32 could overflow on a steep step of the table.
int Interpolate(const std::int16_t* samples, int position, int fraction)
{
    const int s0 = samples[position];
    const int s1 = samples[position + 1];
    return s0 + static_cast<int>((static_cast<std::int64_t>(s1 - s0) * fraction) >> 16);
}
} // namespace

// Values are normalised to 0..1 and listed in parameter order, as the p array holds them.
const SynthFactoryProgram<PianoEngine::kParameters> kPianoFactoryPrograms[PianoEngine::kPrograms] = {
    { "Bright", { 0.5f, 0.5f, 0.5f, 0.5f, 0.803f, 0.251f, 0.333f, 0.5f, 0.33f, 0.5f, 0.246f, 0.5f } },
    { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.751f, 0.0f, 0.452f, 0.0f, 0.33f, 0.5f, 0.0f, 0.5f } },
    { "Compressed", { 0.902f, 0.399f, 0.623f, 0.5f, 1.0f, 0.331f, 0.299f, 0.499f, 0.33f, 0.5f, 0.0f, 0.5f } },
    { "Dance", { 0.399f, 0.251f, 1.0f, 0.5f, 0.672f, 0.124f, 0.127f, 0.249f, 0.33f, 0.5f, 0.283f, 0.667f } },
    { "Concert", { 0.648f, 0.5f, 0.5f, 0.5f, 0.298f, 0.602f, 0.55f, 0.85f, 0.356f, 0.5f, 0.339f, 0.66f } },
    { "Dark", { 0.5f, 0.602f, 0.0f, 0.5f, 0.304f, 0.2f, 0.336f, 0.651f, 0.33f, 0.5f, 0.317f, 0.5f } },
    { "School", { 0.45f, 0.598f, 0.626f, 0.5f, 0.603f, 0.5f, 0.174f, 0.331f, 0.33f, 0.5f, 0.421f, 0.801f } },
    { "Broken", { 0.05f, 0.957f, 0.5f, 0.5f, 0.299f, 1.0f, 0.0f, 0.5f, 0.33f, 0.45f, 0.718f, 0.0f } },
};

// TakeProgram fills p and k only if the bank reports edits it has not seen.
PianoEngine::PianoEngine() : bank(kPianoFactoryPrograms), samples(PianoSampleTable())
{
    TakeProgram();
}

void PianoEngine::Prepare(float rate)
{
    sampleRate = rate;
    inverseRate = 1.0f / rate;
    // Both masks index the same 256-entry array. The comb is cleared so that samples written under
    // another mask do not come out at the wrong delay.
    combMask = rate <= 64000.0f ? 127 : 255;
    for (float& c : comb)
        c = 0.0f;
    // TakeEdits is called here only to bring seenEdits up to date. The snapshot and Update run
    // whatever it returns, so p is current even with no pending edit.
    bank.TakeEdits(seenEdits);
    bank.Snapshot(p);
    Update();
}

void PianoEngine::TakeProgram()
{
    // With no edit newer than seenEdits, a block costs only this check.
    if (!bank.TakeEdits(seenEdits))
        return;
    bank.Snapshot(p);
    Update();
}

void PianoEngine::Update()
{
    // The cast truncates toward zero: p[2] = 0.5 gives 0, 0.9 gives int(4.8) = 4, and 0.1 gives
    // int(-4.8) = -4.
    k.size = static_cast<int>(12.0f * p[2] - 6.0f);
    k.sizeVelocity = 0.12f * p[3];
    k.muffVelocity = 5.0f * p[5] * p[5];
    // The two pieces meet at p[6] = 0.25, where both give 1.5; the lower piece is steep and the
    // upper one gentle.
    k.velocitySensitivity = p[6] < 0.25f ? 0.25f + 5.0f * p[6] : 1.0f + 2.0f * p[6];
    k.combDepth = p[7] * p[7];
    k.trim = 1.5f - 0.79f * p[7] * p[7];
    // Width is 0.04·p[7], capped at 0.03, which it reaches from p[7] = 0.75 up.
    k.width = 0.04f * p[7] < 0.03f ? 0.04f * p[7] : 0.03f;
    k.fine = p[9] - 0.5f;
    k.random = 0.077f * p[10] * p[10];
    // Spans ±0.000217 around zero, so p[11] = 0.5 means no stretch.
    k.stretch = 0.000434f * p[11] - 0.000217f;
}

void PianoEngine::NoteOn(int note, int velocity)
{
    const double T = inverseRate;
    // Velocity 0 is a release. It speeds up the decay of every voice on this note, faster for
    // higher notes and slower for larger p[1]. For example, note 60 with p[1] = 0.5 gives
    // exp(2.02) ≈ 7.5, so each sample's factor is exp(-7.5/44100) at 44.1 kHz.
    if (velocity <= 0)
    {
        if (note >= kFirstUndampedNote)
            return; // the top keys have no damper
        const float decay = static_cast<float>(std::exp(-T * std::exp(2.0 + 0.017 * note - 2.0 * p[1])));
        for (Voice& voice : voices)
            if (voice.note == note)
                voice.decay = decay;
        return;
    }

    // Velocities above 100 play as 100.
    const int v = velocity < 100 ? velocity : 100;

    int index;
    // While a slot is free, the next one in order is taken; a voice is stolen only when all
    // kVoices slots are in use.
    if (activeVoices < kVoices)
        index = activeVoices++;
    else
    {
        // The quietest voice; ties keep the lower index.
        index = 0;
        float quietest = 99.0f;
        for (int i = 0; i < kVoices; ++i)
            if (voices[i].level < quietest)
            {
                quietest = voices[i].level;
                index = i;
            }
    }
    Voice& voice = voices[index];

    // key is the squared distance from note 60. key mod 13 gives each note a fixed offset from
    // -6.5 to 5.5 units of k.random, and above 60 key also scales the stretch. For example, note
    // 62 gives key 4, an offset of -2.5·k.random, and 4·k.stretch added.
    const std::uint32_t key = static_cast<std::uint32_t>((note - 60) * (note - 60));
    float t = k.fine + k.random * (static_cast<float>(key % 13u) - 6.5f);
    if (note > 60)
        t += k.stretch * static_cast<float>(key);

    // s shifts which key group is chosen; each velocity step above 40 adds k.sizeVelocity before
    // truncation.
    int s = k.size;
    if (v > 40)
        s += static_cast<int>(k.sizeVelocity * static_cast<float>(v - 40));

    // Picks the first group whose highest key plus s reaches the note, or else the last group. A
    // positive s picks a lower group and a negative s a higher one, and t then carries the
    // distance from that group's root.
    int group = 0;
    while (group < kPianoKeyGroups - 1 && PianoKeyGroup(group).highest + s < note)
        ++group;
    const SampleKeyGroup& g = PianoKeyGroup(group);
    t += static_cast<float>(note - g.root);

    // The tuning t becomes a 16.16 step per output sample, scaled by the sample period. Playback
    // starts at the group's first sample and jumps back by loopLength once past loopEnd.
    voice.step = static_cast<int>(T * 1445068800.0 * std::exp(0.05776226505 * t));
    voice.fraction = 0;
    voice.position = g.first;
    voice.end = g.loopEnd;
    voice.loop = g.loopLength;
    voice.group = group;

    const float vs = k.velocitySensitivity;
    // The level grows as the vs-th power of the velocity. With vs = 1 and v = 100 it is 1.5 × 0.78
    // = 1.17.
    voice.level = (0.5f + vs) * std::pow(0.0078f * static_cast<float>(v), vs);

    // The cutoff combines p[4] with the controller-set muff, plus a velocity term above or below
    // 64. It is clamped to 55 + note/4 .. 210, and the coefficient is its square over the rate.
    // For example, p[4] = 0.803, muff = 160, p[5] = 0.251 and v = 100 give 50 + 103.2 + 11.3 ≈
    // 164.5, so the coefficient is about 164.5²/44100 ≈ 0.61.
    float c = 50.0f + p[4] * p[4] * muff + k.muffVelocity * static_cast<float>(v - 64);
    const float lowest = 55.0f + 0.25f * static_cast<float>(note);
    if (c < lowest)
        c = lowest;
    if (c > 210.0f)
        c = 210.0f;
    voice.filterCoeff = c * c * inverseRate;
    voice.filterOut = 0.0f;
    voice.lastInput = 0.0f;

    voice.note = note;
    // The clamped note is used only for pan and decay. spread moves notes above 60 to the right
    // and notes below to the left of the centre gain volume·k.trim.
    const int n = Clamp(note, 12, 108);
    const float gain = volume * k.trim;
    const float spread = static_cast<float>(n - 60) * k.width * gain;
    voice.gainRight = gain + spread;
    voice.gainLeft = gain - spread;

    // Below p[0] = 0.5, d is raised by 0.25 - 0.5·p[0]. With p[0] = 0.5 and note 60 the exponent
    // is -0.6 + 1.98 - 1 = 0.38, so the level falls by exp(-1.46/rate) per sample; notes below 44
    // decay as note 44 does.
    double d = 2.0 * p[0];
    if (d < 1.0)
        d += 0.25 - 0.5 * p[0];
    voice.decay = static_cast<float>(std::exp(-T * std::exp(-0.6 + 0.033 * (n > 44 ? n : 44) - d)));
}

void PianoEngine::Apply(const juce::MidiMessage& message)
{
    // Only three-byte messages reach the switch, and the channel nibble is masked off, so every
    // channel is treated alike.
    const std::uint8_t* data = message.getRawData();
    if (message.getRawDataSize() < 3)
        return;
    const int data1 = data[1] & 127;
    const int data2 = data[2] & 127;
    switch (data[0] & 0xF0)
    {
        case 0x90:
            NoteOn(data1, data2);
            break;
        // A note-off acts as a zero-velocity note-on, whatever its release velocity.
        case 0x80:
            NoteOn(data1, 0);
            break;
        case 0xB0:
            // Controllers 1 and 67 set muff from the inverted value squared (0 gives 161.29, 127
            // gives 0). Controller 7 sets volume (127 gives about 0.32). Numbers 123 and up set
            // every voice's decay to 0.99 per sample and reset muff to 160. New muff and volume
            // values reach only notes started afterwards.
            if (data1 == 1 || data1 == 67)
                muff = 0.01f * static_cast<float>((127 - data2) * (127 - data2));
            else if (data1 == 7)
                volume = 0.00002f * static_cast<float>(data2 * data2);
            else if (data1 >= 123)
            {
                for (Voice& voice : voices)
                    voice.decay = 0.99f;
                muff = 160.0f;
            }
            break;
        default:
            break;
    }
}

void PianoEngine::Process(float* left, float* right, int n, const std::vector<juce::MidiMessage>& messages)
{
    TakeProgram();
    for (const juce::MidiMessage& message : messages)
        Apply(message);

    const float combDepth = k.combDepth;
    // With no voice sounding, the comb still advances on zeros, so its last echo drains out
    // instead of stopping.
    if (activeVoices == 0)
    {
        // Only the stereo simulator's tail.
        for (int i = 0; i < n; ++i)
        {
            comb[combPosition] = 0.0f;
            combPosition = (combPosition + 1) & combMask;
            const float x = combDepth * comb[combPosition];
            left[i] = x;
            right[i] = -x;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        for (int v = 0; v < activeVoices; ++v)
        {
            Voice& V = voices[v];
            // fraction keeps the sub-sample part in 16 bits while whole steps move position. A
            // single subtraction of loop suffices as long as one step stays shorter than the loop.
            V.fraction += V.step;
            V.position += V.fraction >> 16;
            V.fraction &= 0xFFFF;
            if (V.position > V.end)
                V.position -= V.loop;
            // The 16-bit sample is scaled to ±1 before the level is applied, and the level then
            // decays once per sample.
            const float x = V.level * static_cast<float>(Interpolate(samples, V.position, V.fraction)) / 32768.0f;
            V.level *= V.decay;
            // A one-pole low-pass fed the sum of this input and the previous one, smoothing each
            // new sample into filterOut by filterCoeff.
            V.filterOut += V.filterCoeff * (x + V.lastInput - V.filterOut);
            V.lastInput = x;
            l += V.gainLeft * V.filterOut;
            r += V.gainRight * V.filterOut;
            // A runaway voice (or a NaN) never reaches the output.
            if (!(l > -2.0f && l < 2.0f))
                l = 0.0f;
            if (!(r > -2.0f && r < 2.0f))
                r = 0.0f;
        }
        // The read comes back to a value written combMask samples earlier: 127 or 255 samples,
        // depending on the rate. It is added on the left and subtracted on the right, so left plus
        // right is unchanged and only the difference carries the echo.
        comb[combPosition] = l + r;
        combPosition = (combPosition + 1) & combMask;
        const float x = combDepth * comb[combPosition];
        left[i] = l + x;
        right[i] = r - x;
    }

    // A voice that fell silent gives its place to the last one, which is
    // looked at in the next block.
    for (int v = 0; v < activeVoices; ++v)
        if (voices[v].level < kSilence)
            voices[v] = voices[--activeVoices];
}

const char* PianoEngine::ParameterName(int index)
{
    // An out-of-range index gives an empty string instead of reading past the array.
    return index >= 0 && index < kParameters ? kNames[index] : "";
}

const char* PianoEngine::ParameterLabel(int index)
{
    return index >= 0 && index < kParameters ? kLabels[index] : "";
}

// Hardness and the two tunings centre on zero (0.5 shows +0.0), muffling is shown inverted, and
// width is doubled to 0..200. Random detuning is 50·v² cents (0.246 shows 3.0), and polyphony
// always shows kVoices.
juce::String PianoEngine::ParameterDisplay(int index, float v)
{
    switch (index)
    {
        case 2:
        case 9:
        case 11: return Format("%+.1f", 100.0 * v - 50.0);
        case 4: return Format("%.0f", 100.0 - 100.0 * v);
        case 7: return Format("%.0f", 200.0 * v);
        case 8: return juce::String(kVoices);
        case 10: return Format("%.1f", 50.0 * v * v);
        default: return Format("%.0f", 100.0 * v);
    }
}
