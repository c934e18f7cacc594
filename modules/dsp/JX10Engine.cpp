/*
 * Renders a subtractive synthesizer block by block into a mono signal copied to both channels.
 * Each block takes any program edits from the bank, applies the block's MIDI messages (note events
 * are queued and all act at the block's start; controllers set wheel, volume, pedal and bend
 * state), then runs every audible voice: two oscillators whose difference is integrated into a
 * saw, plus noise, through a resonant filter scaled by the amplitude envelope. Derive turns the
 * program values into the Coefficients that the voice code reads; it runs on a sample-rate change
 * and whenever the bank reports edits. Filter envelope, cutoff and glide advance only on LFO
 * ticks, while the amplitude envelope advances every sample.
 */
#include "modules/dsp/JX10Engine.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr float kSilence = 0.001f;
constexpr int kLfoPeriod = 32; // the LFO ticks once every 33 samples

// A one-pole coefficient 1 - exp(-samplesPerStep·e^x/rate); x = 0 at 48 kHz with one sample per
// step gives about 2.08e-5, and a larger x approaches the target faster.
float Rate(double x, double samplesPerStep, double rate)
{
    return static_cast<float>(1.0 - std::exp(-samplesPerStep * std::exp(x) / rate));
}
} // namespace

JX10Engine::JX10Engine() : bank(kJX10FactoryPrograms)
{
    TakeProgram();
}

void JX10Engine::SetSampleRate(float rate)
{
    sampleRate = rate;
    // The result of TakeEdits is not needed here: a new rate alone makes every rate-based
    // coefficient stale.
    bank.TakeEdits(seenEdits);
    bank.Snapshot(p);
    k = Derive(p, sampleRate);
}

void JX10Engine::TakeProgram()
{
    if (!bank.TakeEdits(seenEdits))
        return;
    bank.Snapshot(p);
    k = Derive(p, sampleRate);
}

JX10Engine::Coefficients JX10Engine::Derive(const float* v, float rate)
{
    const double F = rate;
    Coefficients c;
    // Mode bits: 4 makes the engine monophonic, 2 enables glide, 1 glides even with no note held;
    // v[3] = 0.5 gives 3.
    c.mode = static_cast<int>(7.9f * v[3]);
    c.noiseMix = 0.06f * v[21] * v[21];
    c.volumeTrim = (3.2f - v[0] - 1.5f * v[21] * v[21]) * (1.5f - 0.5f * v[7]);
    c.oscMix = v[0];
    c.semitones = std::floor(48.0f * v[1]) - 24.0f;
    // The detune steps are cubed: v[2] = 0.5 gives 0, and v[2] = 1 gives floor(7.938³) = 500, i.e.
    // 50 cents.
    const double steps = std::floor(std::pow(15.876 * v[2] - 7.938, 3.0));
    c.cents = static_cast<float>(0.1 * steps);
    // A period ratio for the second oscillator: 12 semitones up with no steps gives about 0.5.
    c.detune = static_cast<float>(std::pow(2.0, 0.0833334 * (-c.semitones - 0.001 * steps)));
    c.tune = static_cast<float>(F * std::pow(2.0, 0.0833334 * (-23.376 - 2.0 * v[23] - 12.0 * std::floor(4.9 * v[22]))));
    c.pwmDepth = 0.2f * (v[20] - 0.5f) * (v[20] - 0.5f);
    // v[20] is bipolar: pwmDepth is 0.05 at either end and 0 at the middle; below 0.5 StartVoice
    // uses pulse-width mode, above it the same depth also drives vibrato.
    c.vibrato = v[20] < 0.5f ? 0.0f : c.pwmDepth;
    c.lfoHz = std::exp(7.0f * v[19] - 4.0f);
    c.lfoStep = static_cast<float>(c.lfoHz * 201.06192982974676 / F);
    c.filterFreq = 8.0f * v[6] - 1.5f;
    c.filterQ = (1.0f - v[7]) * (1.0f - v[7]);
    c.filterLfo = 2.5f * v[9] * v[9];
    c.filterEnvAmount = 12.0f * v[8] - 6.0f;
    // With velocity switched off, NoteOn and StartVoice use velocity 80 for cutoff and level.
    if (v[10] < 0.05f)
    {
        c.filterVelocity = 0.0f;
        c.velocityOff = 1;
    }
    else
    {
        c.filterVelocity = 0.1f * v[10] - 0.05f;
        c.velocityOff = 0;
    }
    c.attack = Rate(5.5 - 7.5 * v[15], 1.0, F);
    c.decay = Rate(5.5 - 7.5 * v[16], 1.0, F);
    c.sustainLevel = v[17];
    // The lowest release settings give a fixed fast release of 0.1 per sample.
    c.release = v[18] < 0.01f ? 0.1f : Rate(5.5 - 7.5 * v[18], 1.0, F);
    c.filterAttack = Rate(5.5 - 7.5 * v[11], 32.0, F);
    c.filterDecay = Rate(5.5 - 7.5 * v[12], 32.0, F);
    c.filterSustain = v[13] * v[13];
    c.filterRelease = Rate(5.5 - 7.5 * v[14], 32.0, F);
    // A glide coefficient of 1 makes the period reach its target on the first tick.
    c.glide = v[4] < 0.02f ? 1.0f : Rate(6.0 - 7.0 * v[4], 32.0, F);
    const float bend = 6.604f * v[5] - 3.302f;
    // The cube spans about ±36, used by StartVoice as an offset of the glide's starting pitch.
    c.glideBend = bend * bend * bend;
    return c;
}

double JX10Engine::Period(double note) const
{
    double period = k.tune * std::exp(-0.05776226505 * note);
    // Each doubling drops an octave until both oscillators' periods reach 3 samples, so the
    // highest notes sound lower rather than below that limit.
    for (int i = 0; i < 64 && (period < 3.0 || k.detune * period < 3.0); ++i)
        period *= 2.0;
    return period;
}

void JX10Engine::AddNoteEvent(int note, int velocity)
{
    // A full queue is played first, so no event is lost and their order is kept.
    if (noteEventCount == kNoteEventBatch)
        PlayNoteEvents();
    noteEvents[noteEventCount++] = { note, velocity };
}

void JX10Engine::PlayNoteEvents()
{
    for (int i = 0; i < noteEventCount; ++i)
    {
        if (noteEvents[i].velocity < 1)
            NoteOff(noteEvents[i].note);
        else
            NoteOn(noteEvents[i].note, noteEvents[i].velocity);
    }
    // Tells RenderBlock to render even when no voice was active.
    if (noteEventCount > 0)
        playedEvents = true;
    noteEventCount = 0;
}

void JX10Engine::ReleaseVoice(Voice& voice)
{
    voice.envTarget = 0.0f;
    voice.envRate = k.release;
    voice.filterEnvTarget = 0.0f;
    voice.filterEnvRate = k.filterRelease;
    // Note 0 marks the voice as free for the held count and the monophonic stack.
    voice.note = 0;
}

void JX10Engine::NoteOff(int note)
{
    Voice& first = voices[0];
    // Only the sounding note changes pitch; a released note that merely sits on the stack is
    // handled by the loop below.
    if ((k.mode & 4) != 0 && first.note == note)
    {
        // Monophonic: back to the latest note still held, without a new
        // attack; with none, the voice is released.
        int held = 0;
        for (int i = 1; i < kVoices && held == 0; ++i)
            if (voices[i].note > 0)
                held = i;
        if (held == 0)
        {
            ReleaseVoice(first);
            return;
        }
        const int previous = voices[held].note;
        voices[held].note = 0;
        const double period = Period(previous);
        first.targetPeriod = static_cast<float>(period);
        if ((k.mode & 2) == 0)
            first.period = static_cast<float>(period);
        first.cutoffRoot = static_cast<float>(1.0 / period);
        first.note = previous;
        return;
    }

    for (Voice& voice : voices)
    {
        if (voice.note != note)
            continue;
        // With the pedal down the voice keeps sounding under kPedalHeld; pedal release queues a
        // note-off for kPedalHeld, which releases all of them here.
        if (sustain == 0)
            ReleaseVoice(voice);
        else
            voice.note = kPedalHeld;
    }
}

void JX10Engine::NoteOn(int note, int velocity)
{
    const int vel = k.velocityOff != 0 ? 80 : velocity;
    if ((k.mode & 4) != 0)
    {
        Voice& first = voices[0];
        if (first.note > 0)
        {
            // Monophonic with a note held: keep the earlier notes on the
            // stack of voices 1 to 7 and move to the new pitch.
            for (int i = kVoices - 1; i > 0; --i)
                voices[i].note = voices[i - 1].note;
            const double period = Period(note);
            first.targetPeriod = static_cast<float>(period);
            if ((k.mode & 2) == 0)
                first.period = static_cast<float>(period);
            first.cutoffRoot = static_cast<float>(std::exp(k.filterVelocity * (vel - 64)) / period);
            // Lifts an envelope that has decayed to silence above kSilence (0.001), so the render
            // loop does not skip it.
            first.env += 0.002f;
            first.note = note;
            first.velocityLevel = static_cast<float>(velocity) / 127.0f;
            return;
        }
        StartVoice(0, note, velocity, 0);
        return;
    }

    int held = 0;
    for (const Voice& voice : voices)
        if (voice.note > 0)
            ++held;
    // The quietest voice past its attack; voice 0 when every one is in attack.
    int choice = 0;
    // A voice whose envelope target is 2.0 is still in attack and is passed over.
    float threshold = 100.0f;
    for (int v = 0; v < kVoices; ++v)
        if (voices[v].env < threshold && voices[v].envTarget < 2.0f)
        {
            choice = v;
            threshold = voices[v].env;
        }
    StartVoice(choice, note, velocity, held);
}

void JX10Engine::StartVoice(int v, int note, int velocity, int held)
{
    Voice& voice = voices[v];
    const int vel = k.velocityOff != 0 ? 80 : velocity;

    const double period = Period(note + 0.002 * v);
    voice.targetPeriod = static_cast<float>(period);
    voice.detune = k.detune;

    // Starting from the last note's pitch: d = 12 with no bend starts at twice the period, one
    // octave low, and glides up; the start is clamped to 3 samples.
    const bool glides = (k.mode & 2) != 0 && (held > 0 || (k.mode & 1) != 0);
    const double d = glides ? note - lastNote : 0.0;
    const double start = period * std::pow(2.0, 0.08333333333293125 * (d - k.glideBend));
    voice.period = static_cast<float>(start < 3.0 ? 3.0 : start);

    lastNote = note;
    voice.note = note;
    voice.velocityLevel = static_cast<float>(velocity) / 127.0f;
    voice.cutoffRoot = static_cast<float>(std::exp(k.filterVelocity * (vel - 64)) / period);
    // Velocity 127 gives 0.004·191² − 8 ≈ 137.9 and velocity 80 about 74.9, before trim and
    // volume.
    voice.level = (0.004f * static_cast<float>((vel + 64) * (vel + 64)) - 8.0f) * k.volumeTrim * volume;
    voice.level2 = voice.level * k.oscMix;

    if (p[20] < 0.5f)
    {
        // Pulse-width mode: the second oscillator starts half a period
        // against the first.
        float x;
        // When oscillator 1 is stepping forward its position is mirrored about loopLength, and the
        // second oscillator takes the opposite step direction.
        if (voice.step > 0.0f)
        {
            x = 2.0f * voice.loopLength - voice.position;
            voice.step2 = -voice.step;
        }
        else
        {
            x = voice.position;
            voice.step2 = voice.step;
        }
        voice.position2 = voice.loopLength2 = static_cast<float>(x + kPi * voice.period);
        voice.sine02 = voice.sine12 = voice.sineCoefficient2 = voice.dcOffset2 = 0.0f;
    }

    voice.env += 0.002f;
    // Attack aims at 2.0; on a tick, once env passes 1.0, env + target exceeds 3 and the voice
    // turns to decay.
    voice.envTarget = 2.0f;
    voice.envRate = k.attack;
    voice.filterEnvTarget = 2.0f;
    voice.filterEnvRate = k.filterAttack;
}

void JX10Engine::Apply(const juce::MidiMessage& message)
{
    const std::uint8_t* data = message.getRawData();
    const int size = message.getRawDataSize();
    // Messages under two bytes are ignored, and two-byte ones read data2 as 0.
    if (size < 2)
        return;
    const int data1 = data[1] & 127;
    const int data2 = size > 2 ? data[2] & 127 : 0;
    // Only the upper nibble is tested, so messages on every channel are accepted.
    switch (data[0] & 0xF0)
    {
        case 0x80:
            AddNoteEvent(data1, 0);
            break;
        case 0x90:
            AddNoteEvent(data1, data2);
            break;
        case 0xB0:
            switch (data1)
            {
                // Full mod wheel (127) gives about 0.081.
                case 1: modWheel = 0.000005f * static_cast<float>(data2 * data2); break;
                case 2:
                case 74: filterWheel = 0.02f * static_cast<float>(data2); break;
                case 3: filterWheel = -0.03f * static_cast<float>(data2); break;
                case 7: volume = 0.00000005f * static_cast<float>(data2 * data2); break;
                case 16:
                // Controller value 0 gives 1.001 and 127 about 0.176 as the resonance factor.
                case 71: resonanceWheel = 0.0065f * static_cast<float>(154 - data2); break;
                case 64:
                    // The pedal counts as down for values 64 and above.
                    sustain = data2 & 64;
                    if (sustain == 0)
                        AddNoteEvent(kPedalHeld, 0);
                    break;
                default:
                    // Controllers 123 to 127 silence every voice at once and clear the pedal.
                    if (data1 > 122)
                    {
                        for (Voice& voice : voices)
                        {
                            voice.envTarget = voice.env = 0.0f;
                            voice.envRate = 0.99f;
                            voice.note = 0;
                        }
                        sustain = 0;
                    }
                    break;
            }
            break;
        case 0xC0:
            // Program numbers beyond the bank are ignored.
            if (data1 < kJX10Programs)
            {
                bank.Select(data1);
                TakeProgram();
            }
            break;
        case 0xD0:
            pressure = 0.00001f * static_cast<float>(data1 * data1);
            break;
        case 0xE0:
            // A 14-bit bend centred at 8192: the top value gives about 1.122 for the cutoff factor
            // and 0.891 for the period factor.
            inversePitchBend = static_cast<float>(std::exp(0.000014102 * (data1 + 128 * data2 - 8192)));
            pitchBend = 1.0f / inversePitchBend;
            break;
        default:
            break;
    }
}

void JX10Engine::UpdateLfoTerms(float s, float& ff, float& pwm, float& vib) const
{
    ff = k.filterFreq + filterWheel + (k.filterLfo + pressure) * s;
    pwm = 1.0f + s * (k.pwmDepth + modWheel);
    vib = 1.0f + s * (k.vibrato + modWheel);
}

void JX10Engine::RenderBlock(const std::vector<juce::MidiMessage>& messages, float* left, float* right, int n)
{
    TakeProgram();
    noteEventCount = 0;
    playedEvents = false;
    for (const juce::MidiMessage& message : messages)
        Apply(message);
    // Every note event acts at the block's start.
    PlayNoteEvents();

    // activeVoices comes from the previous block; nothing sounding and nothing played leaves only
    // silence to write.
    if (activeVoices == 0 && !playedEvents)
    {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(n));
        return;
    }

    const float fq = k.filterQ * resonanceWheel;
    // A ceiling on the cutoff that drops as resonance rises: 1.97 with no resonance.
    const float fx = 1.97f - 0.85f * fq;
    float ff, pwm, vib;
    UpdateLfoTerms(std::sin(lfoPhase), ff, pwm, vib);
    float fz = filterZip;

    for (int i = 0; i < n; ++i)
    {
        noiseState = noiseState * 196314165u + 907633515u;
        const std::uint32_t bits = 0x40000000u | (noiseState & 0x007FFFFFu); // 2.0 .. 4.0
        float w;
        std::memcpy(&w, &bits, sizeof(w));
        // The float lies in 2.0 to 4.0, so subtracting 3 gives noise from −1 to 1 before the mix.
        const float noise = (w - 3.0f) * k.noiseMix;

        bool tick = false;
        if (--lfoCounter < 0)
        {
            double phase = static_cast<double>(lfoPhase) + k.lfoStep;
            // Keeps the phase in (−π, π].
            if (phase > kPi)
                phase -= 2.0 * kPi;
            lfoPhase = static_cast<float>(phase);
            UpdateLfoTerms(std::sin(lfoPhase), ff, pwm, vib);
            lfoCounter = kLfoPeriod;
            tick = true;
        }

        const float pb1 = pitchBend * vib;
        const float pb2 = pitchBend * pwm;
        float o = 0.0f;

        for (Voice& V : voices)
        {
            // Written as a negation, this also skips a voice whose envelope is not a number.
            if (!(V.env > kSilence))
                continue;

            float out1;
            float x = V.position + V.step;
            // Within a cycle the position runs up to loopLength and back down; the recursive sine
            // gives sin(x)/x without calling sin each sample.
            if (x > 1.0f)
            {
                if (x > V.loopLength)
                {
                    x = 2.0f * V.loopLength - x;
                    V.step = -V.step;
                }
                V.position = x;
                const float y = V.sineCoefficient * V.sine0 - V.sine1;
                V.sine1 = V.sine0;
                V.sine0 = y;
                out1 = y / x;
            }
            else
            {
                x = -x;
                V.position = x;
                const float t = pb1 * V.period;
                // The period (with bend and vibrato) is taken only when a cycle restarts, so pitch
                // changes act once per cycle; t = 100.3 gives h = 99.5.
                const float h = std::floor(t + 0.5f) - 0.5f;
                V.dcOffset = -0.5f * V.level / h;
                V.loopLength = static_cast<float>(kPi * h);
                V.step = V.loopLength / t;
                V.sine0 = V.level * std::sin(x);
                V.sine1 = V.level * std::sin(x - V.step);
                V.sineCoefficient = 2.0f * std::cos(V.step);
                // Near x = 0, sin(x)/x tends to 1, so the level is used directly instead of
                // dividing by a tiny x.
                out1 = x * x > 0.1f ? V.sine0 / x : V.level;
            }

            float out2;
            x = V.position2 + V.step2;
            if (x > 1.0f)
            {
                if (x > V.loopLength2)
                {
                    x = 2.0f * V.loopLength2 - x;
                    V.step2 = -V.step2;
                }
                V.position2 = x;
                const float y = V.sineCoefficient2 * V.sine02 - V.sine12;
                V.sine12 = V.sine02;
                V.sine02 = y;
                out2 = y / x;
            }
            else
            {
                x = -x;
                V.position2 = x;
                const float t = pb2 * V.period * V.detune;
                const float h = std::floor(t + 0.5f) - 0.5f;
                V.dcOffset2 = -0.5f * V.level2 / h;
                V.loopLength2 = static_cast<float>(kPi * h);
                V.step2 = V.loopLength2 / t;
                V.sine02 = V.level2 * std::sin(x);
                V.sine12 = V.level2 * std::sin(x - V.step2);
                V.sineCoefficient2 = 2.0f * std::cos(V.step2);
                out2 = x * x > 0.1f ? V.sine02 / x : V.level2;
            }

            // A leaky integrator of the oscillators' difference, with their offsets subtracted.
            V.saw = 0.997f * V.saw + out1 - out2 + V.dcOffset - V.dcOffset2;
            V.env += V.envRate * (V.envTarget - V.env);

            if (tick)
            {
                if (V.env + V.envTarget > 3.0f)
                {
                    V.envRate = k.decay;
                    V.envTarget = k.sustainLevel;
                }
                V.filterEnv += V.filterEnvRate * (V.filterEnvTarget - V.filterEnv);
                if (V.filterEnv + V.filterEnvTarget > 3.0f)
                {
                    V.filterEnvRate = k.filterDecay;
                    V.filterEnvTarget = k.filterSustain;
                }
                fz += 0.005f * (ff - fz);
                // The smoothed filter frequency, filter envelope, velocity root and bend set the
                // cutoff, with a floor of 0.005.
                V.cutoff = V.cutoffRoot * std::exp(fz + k.filterEnvAmount * V.filterEnv) * inversePitchBend;
                if (V.cutoff < 0.005f)
                    V.cutoff = 0.005f;
                V.period += k.glide * (V.targetPeriod - V.period);
                if (V.targetPeriod < V.period)
                    V.period += k.glide * (V.targetPeriod - V.period); // downward glides run twice as fast
            }
            // The ceiling is applied every sample, because fq may have changed since the last
            // tick.
            if (V.cutoff > fx)
                V.cutoff = fx;

            const float in = V.saw + noise;
            const float a = V.filter0 + V.cutoff * V.filter1;
            const float b = V.filter1 + V.cutoff * (V.filter2 + in - fq * V.filter1 - a);
            V.filter0 = a;
            // The cubic term limits the filter's band state as it grows.
            V.filter1 = b - 0.2f * b * b * b;
            V.filter2 = in;

            // Smooths velocity jumps at a 0.03 step per sample.
            V.smoothedLevel = static_cast<float>(0.97 * V.smoothedLevel + 0.03 * V.velocityLevel);
            o += V.filter0 * V.env * V.smoothedLevel;
        }
        left[i] = o;
        right[i] = o;
    }

    activeVoices = kVoices;
    for (Voice& V : voices)
    {
        // Voices below silence are zeroed, filter state included, so the next note starts clean;
        // the count left decides whether the next block may skip rendering.
        if (V.env < kSilence)
        {
            V.env = V.envTarget = 0.0f;
            V.filter0 = V.filter1 = V.filter2 = 0.0f;
            --activeVoices;
        }
    }
    // The smoothed filter frequency carries over into the next block.
    filterZip = fz;
}
