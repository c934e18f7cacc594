#include "modules/dsp/SampleTables.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

double NoteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// A small deterministic noise source (64-bit linear congruential), so that a
// table is the same in every process.
class Noise
{
public:
    explicit Noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Uniform in -1..1.
    double Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    std::uint64_t state;
};

// One partial: amplitude A at the key, falling to A·sustain with the time
// constant tau and staying there.
struct Partial
{
    double hz;
    double amplitude;
    double sustain;
    double tau;
};

struct Tone
{
    double rate;
    std::vector<Partial> partials;
    double onset;       // s: the rise of the key's attack
    double thump;       // level of the strike noise
    double thumpTau;    // s
    double thumpCutoff; // Hz, one-pole low-pass of the noise
    std::uint64_t seed;
    double peak;        // of the finished segment, in full scale
};

// Renders a tone into table[first .. loopEnd + 1] and scales it to its
// peak. The tone is struck at its exact frequencies; while it settles, each
// partial glides to the nearest frequency that fits a whole number of
// cycles into the loop and its decaying share fades out completely, so that
// from the loop's first sample on the tone is exactly periodic in the loop
// length: the loop repeats without a seam, and the sample after its end is
// its first again.
void RenderLoopedTone(const Tone& tone, const SampleKeyGroup& g, std::int16_t* table)
{
    const int length = g.loopEnd - g.first + 2; // with the sample after the loop's end
    const int loopStart = std::max(1, g.loopEnd - g.loopLength + 1 - g.first);
    const double settle = loopStart / tone.rate;
    std::vector<double> x(static_cast<std::size_t>(length), 0.0);
    constexpr int kGlideStep = 32; // samples between retunings while a partial glides

    Noise noise(tone.seed);
    for (const Partial& p : tone.partials)
    {
        const double exact = kTwoPi * p.hz / tone.rate;
        const double cycles = std::max(1.0, std::round(p.hz * g.loopLength / tone.rate));
        const double looped = kTwoPi * cycles / g.loopLength;
        const double phase = kTwoPi * 0.5 * (noise.Next() + 1.0);
        double re = std::cos(phase), im = std::sin(phase);

        // The decaying share, shaped to reach exactly 0 at the loop's start.
        const double tau = std::min(p.tau, settle / 4.0) * tone.rate;
        const double floor = std::exp(-loopStart / tau);
        const double fast = p.amplitude * (1.0 - p.sustain) / (1.0 - floor);
        const double steady = p.amplitude * p.sustain;

        const double fall = std::exp(-1.0 / tau);
        double envelope = 1.0;
        double stepRe = std::cos(looped), stepIm = std::sin(looped);
        for (int i = 0; i < length; ++i)
        {
            if (i < loopStart && i % kGlideStep == 0)
            {
                // A raised-cosine glide from the exact to the looped frequency.
                const double along = std::min(1.0, (i + 0.5 * kGlideStep) / loopStart);
                const double w = exact + (looped - exact) * (0.5 - 0.5 * std::cos(3.141592653589793 * along));
                stepRe = std::cos(w);
                stepIm = std::sin(w);
            }
            else if (i == loopStart)
            {
                stepRe = std::cos(looped);
                stepIm = std::sin(looped);
            }
            const double decaying = i < loopStart ? fast * (envelope - floor) : 0.0;
            envelope *= fall;
            x[static_cast<std::size_t>(i)] += (steady + decaying) * im;
            const double t = re * stepRe - im * stepIm;
            im = re * stepIm + im * stepRe;
            re = t;
        }
    }

    // The strike: low-passed noise, faded to nothing before the loop.
    const double thumpTau = std::min(tone.thumpTau, settle / 8.0) * tone.rate;
    const double pole = std::exp(-kTwoPi * tone.thumpCutoff / tone.rate);
    double lowPassed = 0.0;
    for (int i = 0; i < loopStart; ++i)
    {
        lowPassed = (1.0 - pole) * noise.Next() + pole * lowPassed;
        const double fade = 0.5 + 0.5 * std::cos(3.141592653589793 * i / loopStart);
        x[static_cast<std::size_t>(i)] += tone.thump * std::exp(-i / thumpTau) * fade * lowPassed * 4.0;
    }

    // The key's attack.
    const double onset = tone.onset * tone.rate;
    for (int i = 0; i < std::min(static_cast<int>(onset * 8.0), loopStart); ++i)
        x[static_cast<std::size_t>(i)] *= 1.0 - std::exp(-i / onset);

    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::abs(v));
    const double scale = peak > 0.0 ? tone.peak * 32767.0 / peak : 0.0;
    for (int i = 0; i < length; ++i)
        table[g.first + i] = static_cast<std::int16_t>(std::lround(x[static_cast<std::size_t>(i)] * scale));
}

// ----- Piano -----

// Root, highest, start, end (the last position played), loop length.
const SampleKeyGroup kPianoGroups[kPianoKeyGroups] = {
    { 36, 37, 0, 36275, 14774 },       { 40, 41, 36278, 83135, 16268 },   { 43, 45, 83137, 146756, 33541 },
    { 48, 49, 146758, 204997, 21156 }, { 52, 53, 204999, 244908, 17191 }, { 55, 57, 244910, 290978, 23286 },
    { 60, 61, 290980, 342948, 18002 }, { 64, 65, 342950, 391750, 19746 }, { 67, 69, 391752, 436915, 22253 },
    { 72, 73, 436917, 468807, 8852 },  { 76, 77, 468809, 492772, 9693 },  { 79, 81, 492774, 532293, 10596 },
    { 84, 85, 532295, 560192, 6011 },  { 88, 89, 560194, 574121, 3414 },  { 93, 999, 574123, 586343, 2399 },
};

// A struck string: slightly inharmonic partials (stiffer towards the top),
// the spectrum of a hammer striking at about an eighth of the string,
// upper partials that fade fast after the strike, and the hammer's thump.
Tone PianoTone(int root, int group)
{
    Tone tone;
    tone.rate = kPianoTableRate;
    const double f0 = NoteHz(root);
    const double stiffness = 1.0e-4 * std::pow(2.0, (root - 48) / 18.0);
    const double brightness = 1800.0 + 40.0 * (root - 36);
    for (int k = 1; k <= 60; ++k)
    {
        // The fundamental stays on the note; the others stretch above it.
        const double hz = k * f0 * std::sqrt((1.0 + stiffness * k * k) / (1.0 + stiffness));
        if (hz > 0.45 * tone.rate)
            break;
        const double strike = 0.15 + 0.85 * std::abs(std::sin(3.141592653589793 * k / 7.5));
        Partial p;
        p.hz = hz;
        p.amplitude = strike / std::pow(k, 0.9) * std::exp(-hz / brightness);
        p.sustain = 0.6 * std::exp(-0.12 * (k - 1));
        p.tau = 0.35 / (1.0 + 0.25 * (k - 1));
        tone.partials.push_back(p);
    }
    tone.onset = 0.0015;
    tone.thump = 0.15;
    tone.thumpTau = 0.006;
    tone.thumpCutoff = 800.0;
    tone.seed = 1000 + static_cast<std::uint64_t>(group);
    tone.peak = 0.3;
    return tone;
}

std::vector<std::int16_t> MakePianoTable()
{
    std::vector<std::int16_t> table(kPianoTableSamples, 0);
    for (int g = 0; g < kPianoKeyGroups; ++g)
        RenderLoopedTone(PianoTone(kPianoGroups[g].root, g), kPianoGroups[g], table.data());
    return table;
}

// ----- Electric piano -----

struct EPianoLayout
{
    int root;
    int highest;
    int ranges[3][3]; // per velocity layer: first sample, last sample, loop length
};

const EPianoLayout kEPianoLayout[11] = {
    { 36, 39, { { 0, 8476, 4400 }, { 8477, 16248, 4903 }, { 16249, 34565, 6398 } } },
    { 43, 45, { { 34566, 41384, 3938 }, { 41385, 45760, 1633 }, { 45761, 65211, 5245 } } },
    { 48, 51, { { 65212, 72897, 2937 }, { 72898, 78626, 2203 }, { 78627, 100387, 6368 } } },
    { 55, 57, { { 100388, 116297, 10452 }, { 116298, 127661, 5217 }, { 127662, 144113, 3099 } } },
    { 60, 63, { { 144114, 152863, 4284 }, { 152864, 173107, 3916 }, { 173108, 192734, 2937 } } },
    { 67, 69, { { 192735, 204598, 4732 }, { 204599, 218995, 4733 }, { 218996, 233801, 2285 } } },
    { 72, 75, { { 233802, 248011, 4098 }, { 248012, 265287, 4099 }, { 265288, 282255, 3609 } } },
    { 79, 81, { { 282256, 293776, 2446 }, { 293777, 312566, 6278 }, { 312567, 330200, 2283 } } },
    { 84, 87, { { 330201, 348889, 2689 }, { 348890, 365675, 4370 }, { 365676, 383661, 5225 } } },
    { 91, 93, { { 383662, 393372, 2811 }, { 383662, 393372, 2811 }, { 393373, 406045, 4522 } } },
    { 96, 999, { { 406046, 414486, 2306 }, { 406046, 414486, 2306 }, { 414487, 422408, 2169 } } },
};

struct EPianoRecords
{
    SampleKeyGroup records[kEPianoRecords];

    EPianoRecords()
    {
        for (int g = 0; g < 11; ++g)
            for (int layer = 0; layer < 3; ++layer)
            {
                const int* r = kEPianoLayout[g].ranges[layer];
                // The voice plays to the last sample but one; interpolation
                // reads the last.
                records[3 * g + layer] = { kEPianoLayout[g].root, kEPianoLayout[g].highest, r[0], r[1] - 1, r[2] };
            }
    }
};

const EPianoRecords& EPianoLayoutRecords()
{
    static const EPianoRecords records;
    return records;
}

// A struck tine over a pickup: a strong fundamental, harmonics the pickup
// adds the more the harder the key (even ones strongest), which fade into a
// purer sustain, a bell-like overtone of the tine that rings only in the
// attack, and a soft strike. `drive` 0..1 is the velocity layer's strength.
Tone EPianoTone(int root, double drive, std::uint64_t seed)
{
    Tone tone;
    tone.rate = kEPianoTableRate;
    const double f0 = NoteHz(root);
    const double ratio = 0.12 + 0.5 * drive;
    for (int k = 1; k <= 10; ++k)
    {
        const double hz = k * f0;
        if (hz > 0.45 * tone.rate)
            break;
        Partial p;
        p.hz = hz;
        if (k == 1)
        {
            p.amplitude = 1.0;
            p.sustain = 0.6;
            p.tau = 0.5;
        }
        else
        {
            p.amplitude = std::pow(ratio, k - 1) * (k % 2 == 0 ? 1.4 : 0.8) / std::pow(k, 0.3);
            p.sustain = 0.35 * std::exp(-0.5 * (k - 2));
            p.tau = 0.25 / k;
        }
        tone.partials.push_back(p);
    }
    const double bell = 5.93 * f0;
    if (bell < 0.45 * tone.rate)
        tone.partials.push_back({ bell, 0.08 + 0.15 * drive, 0.0, 0.06 });
    tone.onset = 0.0008;
    tone.thump = 0.04 + 0.06 * drive;
    tone.thumpTau = 0.004;
    tone.thumpCutoff = 1500.0;
    tone.seed = seed;
    tone.peak = 0.35;
    return tone;
}

std::vector<std::int16_t> MakeEPianoTable()
{
    std::vector<std::int16_t> table(kEPianoTableSamples, 0);
    const EPianoRecords& layout = EPianoLayoutRecords();
    const double drives[3] = { 0.3, 0.6, 1.0 };
    for (int r = 0; r < kEPianoRecords; ++r)
    {
        const SampleKeyGroup& g = layout.records[r];
        // Records that share their samples with the one before are made once.
        if (r % 3 != 0 && g.first == layout.records[r - 1].first)
            continue;
        RenderLoopedTone(EPianoTone(g.root, drives[r % 3], 2000 + static_cast<std::uint64_t>(r)), g, table.data());
    }

    // The instrument's own loop-end blend over records 0 to 27, applied once
    // here rather than by every instance: the last 50 samples of each loop
    // glide into the samples one loop earlier.
    for (int r = 0; r <= 27; ++r)
    {
        const SampleKeyGroup& g = layout.records[r];
        int p0 = g.loopEnd + 1;
        int p1 = p0 - g.loopLength;
        for (int step = 50; step > 0; --step, --p0, --p1)
        {
            const double xf = step / 50.0;
            table[static_cast<std::size_t>(p0)] = static_cast<std::int16_t>(
                (1.0 - xf) * table[static_cast<std::size_t>(p0)] + xf * table[static_cast<std::size_t>(p1)]);
        }
    }
    return table;
}
} // namespace

const SampleKeyGroup& PianoKeyGroup(int group)
{
    return kPianoGroups[group];
}

const std::int16_t* PianoSampleTable()
{
    static const std::vector<std::int16_t> table = MakePianoTable();
    return table.data();
}

const SampleKeyGroup& EPianoRecord(int record)
{
    return EPianoLayoutRecords().records[record];
}

const std::int16_t* EPianoSampleTable()
{
    static const std::vector<std::int16_t> table = MakeEPianoTable();
    return table.data();
}
