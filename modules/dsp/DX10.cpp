/*
 * A two-operator FM synthesiser that renders a block of MIDI into identical left and right
 * outputs. A bank of programs supplies the parameter snapshot p, from which Update derives the
 * coefficients in k using the sample rate. Process first picks up bank edits, then applies every
 * message of the block through Apply, which drives NoteOn, Bend and the controller state. It then
 * renders each voice with a shared LFO, a recursive-sine modulator and a polynomial carrier.
 * SetSampleRate always recomputes k, while TakeProgram does so only when the bank reports edits.
 */
#include "modules/dsp/DX10.h"

#include <cmath>
#include <cstdio>

namespace
{
// Voice and modulator envelopes below this level count as silent and are zeroed at the end of each
// block.
constexpr float kSilence = 0.0003f;
constexpr int kLfoPeriod = 100; // the LFO advances once every 101 samples

// The names are indexed the same way as p in Update and as the cases in ParameterDisplay: for
// example 3 is Coarse, 11 is Octave and 15 is LFO Rate.
const char* const kNames[DX10::kParameters] = { "Attack  ", "Decay   ", "Release ", "Coarse  ", "Fine    ",
                                                "Mod Init", "Mod Dec ", "Mod Sus ", "Mod Rel ", "Mod Vel ",
                                                "Vibrato ", "Octave  ", "FineTune", "Waveform", "Mod Thru",
                                                "LFO Rate" };

const char* const kLabels[DX10::kParameters] = { "%", "%", "%", "ratio", "ratio", "%", "%", "%",
                                                 "%", "%", "%", "",  "cents", "%", "%", "Hz" };

int NameIndex(int index)
{
    // Any out-of-range index maps to the last entry.
    return index >= 0 && index < DX10::kParameters ? index : DX10::kParameters - 1;
}

float CoarseRatio(float v)
{
    // Example: v = 0.5 gives floor(10.025) = 10, and v = 1 gives 40.
    return std::floor(40.1f * v * v);
}

float FineRatio(float v)
{
    if (v < 0.5f)
        return 0.2f * v * v;
    // From 0.5 up the ratio goes in steps. For example, v = 0.5 gives int(4.45) = 4, so 0.25, and
    // v = 1 gives 8, so 0.75.
    switch (static_cast<int>(8.9f * v))
    {
        case 4: return 0.25f;
        case 5: return 0.3333333f;
        case 6: return 0.5f;
        case 7: return 0.6666667f;
        default: return 0.75f;
    }
}

int OctaveSteps(float v)
{
    // Gives -3 at v = 0, 0 at v = 0.5 and +3 at v = 1.
    return static_cast<int>(6.9f * v) - 3;
}

// exp(-T·exp(x)) in double precision, as a float.
float Decaying(double T, double x)
{
    // Turns a rate exp(x), in units per second, into a per-sample coefficient over the period T.
    return static_cast<float>(std::exp(-T * std::exp(x)));
}

juce::String Format(const char* format, double value)
{
    char text[32];
    // Longer text is cut off at 31 characters.
    std::snprintf(text, sizeof(text), format, value);
    return text;
}
} // namespace

DX10::DX10() : bank(kDX10FactoryPrograms)
{
    TakeProgram();
}

void DX10::SetSampleRate(float rate)
{
    // The coefficients depend on the rate even without edits, so the snapshot is always retaken
    // here and pending edits are marked as seen.
    sampleRate = rate;
    bank.Snapshot(p);
    bank.TakeEdits(seenEdits);
    Update();
}

void DX10::TakeProgram()
{
    // Recomputes only when the bank reports edits since seenEdits.
    if (!bank.TakeEdits(seenEdits))
        return;
    bank.Snapshot(p);
    Update();
}

void DX10::Update()
{
    const double T = 1.0 / sampleRate;
    // 8.1758 Hz is the frequency of MIDI note 0. The exponent is the octave step plus 1, because
    // the carrier phase spans 2 per cycle, so the increment is twice the frequency times T.
    k.tune = static_cast<float>(T * 8.175798915644 * std::pow(2.0, static_cast<int>(6.9f * p[11]) - 2));
    k.coarseRatio = CoarseRatio(p[3]);
    k.fineRatio = FineRatio(p[4]);
    k.ratio = 1.5707964f * (k.coarseRatio + k.fineRatio);
    k.modDepth = 0.0002f * p[5] * p[5];
    k.modSustain = 0.0002f * p[7] * p[7];
    k.velocitySensitivity = p[9];
    k.vibratoDepth = 0.001f * p[10] * p[10];
    k.attack = 1.0f - Decaying(T, 8.0 - 8.0 * p[0]);
    // At the top of its range the decay multiplier is 1, so the note holds without decaying until
    // it is released.
    k.decay = p[1] > 0.98f ? 1.0f : Decaying(T, 5.0 - 8.0 * p[1]);
    k.release = Decaying(T, 5.0 - 5.0 * p[2]);
    k.modDecay = 1.0f - Decaying(T, 6.0 - 7.0 * p[6]);
    k.modRelease = 1.0f - Decaying(T, 5.0 - 8.0 * p[8]);
    k.richness = 0.5f - 3.0f * p[13] * p[13];
    k.modMix = 0.25f * p[14] * p[14];
    // Each LFO step covers about 2π·(25·p²)·100·T radians, which matches the displayed 25·v² Hz
    // because the LFO steps roughly once per 100 samples.
    k.lfoIncrement = static_cast<float>(15707.5 * T * p[15] * p[15]);
}

void DX10::NoteOn(int note, int velocity)
{
    if (velocity > 0)
    {
        // The quietest voice; ties keep the lower number, and voice 0 is
        // taken when every envelope is at 1.0 or above.
        int v = 0;
        float quietest = 1.0f;
        for (int i = 0; i < kVoices; ++i)
            if (voices[i].env < quietest)
            {
                quietest = voices[i].env;
                v = i;
            }
        Voice& voice = voices[v];

        // 0.057762265 is ln 2 / 12, so f = 2^((note − 1 + 2·p[12]) / 12). This gives exactly the
        // note at p[12] = 0.5 and one semitone either side at the ends, matching the ±100 cents
        // shown.
        const float f = std::exp(0.057762265f * (static_cast<float>(note) + 2.0f * p[12]) - 0.057762265f);
        voice.note = note;
        voice.phase = 0.0f;
        voice.unbentIncrement = k.tune * f;
        voice.increment = bendFactor * voice.unbentIncrement;

        // At velocity 64 the level is 64 whatever the sensitivity. With full sensitivity, velocity
        // 127 gives 127. The pitch factor f is capped at 50.
        const float l = (64.0f + k.velocitySensitivity * static_cast<float>(velocity - 64)) * (f < 50.0f ? f : 50.0f);
        voice.modEnv = k.modDepth * l;
        voice.modTarget = k.modSustain * l;
        voice.modRate = k.modDecay;

        voice.modStep = k.ratio * voice.increment;
        voice.modOut = 0.0f;
        // Starts the recursion y[n] = 2cos(w)·y[n−1] − y[n−2] at phase 0, so the modulator outputs
        // −sin(n·modStep).
        voice.modPrevious = std::sin(voice.modStep);
        voice.modCoefficient = 2.0f * std::cos(voice.modStep);

        voice.env = volume * static_cast<float>(velocity + 10) * (1.5f - p[13]);
        voice.smoothedEnv = 0.0f;
        voice.smoothingRate = k.attack;
        // smoothedEnv rises from 0 towards env at the attack rate while env itself decays by the
        // multiplier each sample.
        voice.multiplier = k.decay;
        // The smoothed gain is not reset: it glides from where it was.
        voice.gainTarget = static_cast<float>(velocity) * 0.007874016f;
        return;
    }

    for (Voice& voice : voices)
    {
        // Every voice on this note is released, including duplicates.
        if (voice.note != note)
            continue;
        if (sustain == 0)
        {
            voice.multiplier = k.release;
            // The release starts from the level currently heard. A smoothing rate of 1 makes
            // smoothedEnv follow env exactly from then on.
            voice.env = voice.smoothedEnv;
            voice.smoothingRate = 1.0f;
            voice.modTarget = 0.0f;
            voice.modRate = k.modRelease;
        }
        else
            voice.note = kPedalHeld;
    }
}

void DX10::Bend(int data1, int data2)
{
    const int b = 128 * data2 + data1 - 8192;
    // The 14-bit value is centred on 8192. Full up gives 1 + 8191 × 1.4951e-5 ≈ 2^(2/12), and full
    // down gives 1 − 8192 × 1.3318e-5 ≈ 2^(−2/12), so two semitones each way.
    bendFactor = b > 0 ? 1.0f + static_cast<float>(b) * 1.4951e-5f : 1.0f + static_cast<float>(b) * 1.3318e-5f;

    // The bend moves the notes that sound, not only the ones to come: the
    // carrier and, in proportion, the modulator are retuned, the modulator's
    // recursion keeping its amplitude and phase.
    for (Voice& voice : voices)
    {
        // Voices that were never started have no increment to scale.
        if (voice.increment == 0.0f || voice.unbentIncrement == 0.0f)
            continue;
        const float increment = bendFactor * voice.unbentIncrement;
        const double oldStep = voice.modStep;
        const double newStep = oldStep * increment / voice.increment;
        const double s = std::sin(oldStep);
        voice.increment = increment;
        // When sin(oldStep) is near 0 the quadrature cannot be recovered. The carrier is still
        // retuned, but the modulator keeps its old step.
        if (std::abs(s) < 1e-9)
            continue;
        const double y0 = voice.modOut;
        const double quadrature = (y0 * std::cos(oldStep) - voice.modPrevious) / s; // A·cos(phase)
        // Given y0 = A·sin φ, the previous sample for the new step w′ is A·sin(φ − w′) = y0·cos w′
        // − A·cos φ·sin w′.
        voice.modPrevious = static_cast<float>(y0 * std::cos(newStep) - quadrature * std::sin(newStep));
        voice.modCoefficient = static_cast<float>(2.0 * std::cos(newStep));
        voice.modStep = static_cast<float>(newStep);
    }
}

void DX10::Apply(const juce::MidiMessage& message)
{
    const std::uint8_t* data = message.getRawData();
    const int size = message.getRawDataSize();
    if (size < 2)
        return;
    // The channel nibble is dropped, so messages on every channel are obeyed.
    const int status = data[0] & 0xF0;
    const int data1 = data[1] & 127;
    // Two-byte messages get 0 as their second data byte.
    const int data2 = size > 2 ? data[2] & 127 : 0;
    switch (status)
    {
        case 0x90:
            NoteOn(data1, data2);
            break;
        case 0x80:
            NoteOn(data1, 0);
            break;
        case 0xB0:
            if (data1 == 64)
            {
                // Values 64 to 127 hold the pedal down.
                sustain = data2 & 64;
                if (sustain == 0)
                    NoteOn(kPedalHeld, 0);
            }
            else if (data1 == 7)
                volume = 3.5e-7f * static_cast<float>(data2 * data2);
            else if (data1 == 1)
                modWheel = 5e-8f * static_cast<float>(data2 * data2);
            else if (data1 >= 123)
            {
                for (Voice& voice : voices)
                    voice.multiplier = 0.99f;
                sustain = 0;
            }
            break;
        case 0xC0:
            // Program numbers beyond the bank are ignored.
            if (data1 < kPrograms)
            {
                bank.Select(data1);
                TakeProgram();
            }
            break;
        case 0xE0:
            Bend(data1, data2);
            break;
        default:
            break;
    }
}

void DX10::Process(float* left, float* right, int n, const std::vector<juce::MidiMessage>& messages)
{
    // Program and parameter changes made since the last block.
    TakeProgram();

    // With no sounding voice and no messages, the block is only cleared. The count of active
    // voices comes from the end of the previous block.
    if (activeVoices == 0 && messages.empty())
    {
        for (int i = 0; i < n; ++i)
            left[i] = right[i] = 0.0f;
        return;
    }

    // Every message takes effect at the start of the block, whatever its timestamp.
    for (const juce::MidiMessage& message : messages)
        Apply(message);

    const float richness = k.richness;
    const float modMix = k.modMix;
    for (int i = 0; i < n; ++i)
    {
        if (--controlCounter < 0)
        {
            // This coupled update keeps the sine and cosine pair at a stable amplitude without
            // calling trigonometric functions.
            lfoSine += k.lfoIncrement * lfoCosine;
            lfoCosine -= k.lfoIncrement * lfoSine;
            vibratoTerm = lfoCosine * (modWheel + k.vibratoDepth);
            controlCounter = kLfoPeriod;
        }

        float sum = 0.0f;
        for (Voice& v : voices)
        {
            // Written as a negation so that a NaN envelope is also skipped.
            if (!(v.env > kSilence))
                continue;
            const float e = v.env;
            v.env = v.multiplier * e;
            v.smoothedEnv += v.smoothingRate * (e - v.smoothedEnv);

            const float x = v.modCoefficient * v.modOut - v.modPrevious;
            v.modPrevious = v.modOut;
            v.modOut = x;
            v.modEnv += v.modRate * (v.modTarget - v.modEnv);

            // The phase advances by the bent increment, the shared vibrato and the modulator's
            // output scaled by its envelope. It is then wrapped into [−1, 1], one cycle being 2
            // wide.
            float c = v.phase + v.increment + vibratoTerm + v.modEnv * x;
            while (c > 1.0f)
                c -= 2.0f;
            while (c < -1.0f)
                c += 2.0f;
            v.phase = c;

            v.smoothedGain = static_cast<float>(0.03 * v.gainTarget + 0.97 * v.smoothedGain);
            // The polynomial is odd and is 0 at c = ±1, so the wrap causes no jump. Richness sets
            // the waveform, and modMix adds the modulator output directly.
            const float y = c + c * c * c * (richness * c * c - 1.0f - richness) + modMix * v.modPrevious;
            sum += v.smoothedEnv * y * v.smoothedGain;
        }
        left[i] = sum;
        right[i] = sum;
    }

    int silenced = 0;
    for (Voice& v : voices)
    {
        if (v.env < kSilence)
        {
            v.env = 0.0f;
            v.smoothedEnv = 0.0f;
            ++silenced;
        }
        // A settled, silent modulator is cleared; one that is still rising
        // towards a sustain keeps its target, whatever the block length.
        if (v.modEnv < kSilence && v.modTarget < kSilence)
        {
            v.modEnv = 0.0f;
            v.modTarget = 0.0f;
        }
    }
    // activeVoices decides whether the next block may skip rendering.
    activeVoices = kVoices - silenced;
}

const char* DX10::ParameterName(int index)
{
    return kNames[NameIndex(index)];
}

const char* DX10::ParameterLabel(int index)
{
    return kLabels[NameIndex(index)];
}

juce::String DX10::ParameterDisplay(int index, float v)
{
    switch (index)
    {
        case 3: return Format("%.0f", CoarseRatio(v));
        case 4: return Format("%.3f", FineRatio(v));
        case 11: return juce::String(OctaveSteps(v));
        // The fine tune is shown as −100 to +100 cents, matching the ±1 semitone used in NoteOn.
        case 12: return Format("%.0f", 200.0 * v - 100.0);
        case 15: return Format("%.2f", 25.0 * v * v);
        default: return Format("%.0f", 100.0 * v);
    }
}
