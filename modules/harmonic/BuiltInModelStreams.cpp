/*
 * Builds the built-in model streams byte by byte from per-family timbre recipes, and caches each
 * stream on its first request. GenerateStream walks a recipe's pitch range. For each pitch,
 * Normalisation first finds a level offset from the loud layer's peak spectrum. PutRecord then
 * writes each layer, asking PeakAttenuation for every harmonic's peak attenuation and Track for
 * its curve of (row, attenuation) points. Jitter varies each curve slightly but is keyed only by
 * stream, pitch, layer, harmonic and point, so regenerating a stream reproduces the same bytes.
 */
#include "modules/harmonic/BuiltInModelStreams.h"

#include "modules/harmonic/RawModelStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace builtinmodels
{
namespace
{
enum class Family
{
    AltoSax,
    BaritoneSax,
    TenorSax,
    Trombone,
    Cello,
    DoubleBass,
    Viola,
    Brass,
    Bow,
    Reed,
    ElectricPiano,
};

// A bump in the spectral envelope: gainDb is subtracted from the attenuation with a Gaussian
// weight over the log2 distance from the centre, widthOctaves acting as its spread.
struct Formant
{
    double centreHz;
    double gainDb;
    double widthOctaves;
};

// The spectral envelope and time shape of one family.
struct Timbre
{
    double slopeDbPerOctave;  // fall of the harmonics above the fundamental
    double evenDb;            // extra attenuation of the even harmonics (fading out by harmonic 12)
    double cutoffHz;          // above it the harmonics fall faster ...
    double cutoffDbPerOctave; // ... by this much more
    std::array<Formant, 3> formants;
    double softTiltDbPerOctave; // the soft layer's extra darkness
    double attackMs;
    double overshootDb; // the attack peak above the sustain level
    bool decaying;      // electric piano: no sustain, a decay per harmonic
};

Timbre TimbreOf(Family family)
{
    switch (family)
    {
    case Family::AltoSax:
        return { 5.0, 0.0, 3500.0, 10.0, { { { 900, 8, 0.5 }, { 2200, 5, 0.4 }, { 0, 0, 1 } } }, 4.0, 35.0, 2.0, false };
    case Family::TenorSax:
        return { 5.0, 0.0, 3000.0, 10.0, { { { 700, 8, 0.5 }, { 1800, 5, 0.4 }, { 0, 0, 1 } } }, 4.0, 35.0, 2.0, false };
    case Family::BaritoneSax:
        return { 5.5, 0.0, 2500.0, 10.0, { { { 450, 8, 0.5 }, { 1300, 5, 0.4 }, { 0, 0, 1 } } }, 4.0, 40.0, 2.0, false };
    case Family::Trombone:
        return { 3.0, 0.0, 1200.0, 14.0, { { { 500, 6, 0.6 }, { 0, 0, 1 }, { 0, 0, 1 } } }, 8.0, 45.0, 3.0, false };
    case Family::Cello:
        return { 6.0, 0.0, 5000.0, 8.0, { { { 300, 6, 0.4 }, { 1000, 5, 0.5 }, { 2500, 4, 0.4 } } }, 5.0, 80.0, 1.0, false };
    case Family::DoubleBass:
        return { 6.5, 0.0, 3000.0, 8.0, { { { 150, 6, 0.4 }, { 600, 5, 0.5 }, { 0, 0, 1 } } }, 5.0, 90.0, 1.0, false };
    case Family::Viola:
        return { 6.0, 0.0, 5500.0, 8.0, { { { 400, 6, 0.4 }, { 1400, 5, 0.5 }, { 3000, 4, 0.4 } } }, 5.0, 70.0, 1.0, false };
    case Family::Brass:
        return { 2.5, 0.0, 1800.0, 12.0, { { { 600, 5, 0.6 }, { 0, 0, 1 }, { 0, 0, 1 } } }, 8.0, 40.0, 3.0, false };
    case Family::Bow:
        return { 6.0, 0.0, 5000.0, 8.0, { { { 500, 5, 0.5 }, { 1800, 4, 0.5 }, { 0, 0, 1 } } }, 5.0, 75.0, 1.0, false };
    case Family::Reed:
        return { 4.0, 14.0, 2500.0, 10.0, { { { 1500, 3, 0.5 }, { 0, 0, 1 }, { 0, 0, 1 } } }, 6.0, 25.0, 1.5, false };
    case Family::ElectricPiano:
        return { 14.0, 0.0, 4000.0, 6.0, { { { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 } } }, 6.0, 2.0, 0.0, true };
    }
    // Reached only for a value outside the enumeration; gives an all-zero timbre.
    return {};
}

struct StreamRecipe
{
    StreamInfo info;
    Family family;
    int variant; // 1: an instrument's first model, 2: its second (darker)
};

// Stream number n uses entry n - 1, so this order fixes the numbering; the electric piano has to
// stay last to match kElectricPianoStream.
const StreamRecipe kRecipes[kStreamCount] = {
    { { 49, 85, "alto saxophone, first model" }, Family::AltoSax, 1 },
    { { 49, 85, "alto saxophone, second model" }, Family::AltoSax, 2 },
    { { 36, 78, "baritone saxophone, first model" }, Family::BaritoneSax, 1 },
    { { 36, 78, "baritone saxophone, second model" }, Family::BaritoneSax, 2 },
    { { 28, 68, "trombone, loaded second" }, Family::Trombone, 1 },
    { { 36, 76, "cello, second model" }, Family::Cello, 2 },
    { { 36, 76, "cello, first model" }, Family::Cello, 1 },
    { { 23, 55, "double bass, second model" }, Family::DoubleBass, 2 },
    { { 23, 55, "double bass, first model" }, Family::DoubleBass, 1 },
    { { 23, 95, "brass corner" }, Family::Brass, 1 },
    { { 23, 95, "bow corner" }, Family::Bow, 1 },
    { { 23, 95, "reed corner" }, Family::Reed, 1 },
    { { 44, 74, "tenor saxophone, first model" }, Family::TenorSax, 1 },
    { { 44, 74, "tenor saxophone, second model" }, Family::TenorSax, 2 },
    { { 40, 72, "trombone, loaded first" }, Family::Trombone, 2 },
    { { 48, 83, "viola, second model" }, Family::Viola, 2 },
    { { 48, 83, "viola, first model" }, Family::Viola, 1 },
    { { 23, 95, "electric piano" }, Family::ElectricPiano, 1 },
};

// Equal temperament with pitch 69 at 440 Hz: pitch 81 gives 880 Hz, pitch 57 gives 220 Hz.
double PitchFrequency(int pitch)
{
    return 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
}

// A fixed pseudo-random value in [-1, 1] for one point of one track.
double Jitter(int stream, int pitch, int layer, int harmonic, int point)
{
    // Combines the scaled stream number with pitch, layer, harmonic and point shifted to different
    // bit positions, so neighbouring points start from different words.
    std::uint64_t x = static_cast<std::uint64_t>(stream) * 0x9E3779B97F4A7C15ull
                      ^ static_cast<std::uint64_t>(pitch) << 8 ^ static_cast<std::uint64_t>(layer) << 16
                      ^ static_cast<std::uint64_t>(harmonic) << 24 ^ static_cast<std::uint64_t>(point) << 40;
    x += 0x9E3779B97F4A7C15ull;
    // The shift-and-multiply rounds spread every input bit across the word, making the result
    // fixed for given inputs yet irregular between them.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits become a double in [0, 1), which is then scaled to [-1, 1).
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
}

// Attenuation (dB below the amplitude 10) of harmonic h at the attack peak
// of the loud layer, before the per-pitch normalisation.
double PeakAttenuation(const Timbre& t, int variant, int layer, double f0, int h)
{
    // Larger results mean quieter harmonics; a negative result (from formant boosts) means louder
    // than the reference. Alto saxophone, first model, loud layer, pitch 69, h = 2: the slope
    // gives 5 dB, 880 Hz is below the 3500 Hz cut-off, and the 900 Hz and 2200 Hz formants
    // subtract about 7.98 and 0.02 dB, leaving about -3.0 dB.
    const double octaves = std::log2(static_cast<double>(h));
    const double fh = f0 * h;
    // The second model moves the formant centres down by 15% and steepens the slope by 2 dB per
    // octave.
    const double formantShift = variant == 2 ? 0.85 : 1.0;
    double db = (t.slopeDbPerOctave + (variant == 2 ? 2.0 : 0.0)) * octaves;
    // Only even harmonics below 12 are cut, by a share that shrinks linearly: with the reed's 14
    // dB, h = 2 loses about 11.7 dB and h = 10 about 2.3 dB.
    if (h % 2 == 0 && h < 12)
        db += t.evenDb * (12.0 - h) / 12.0;
    const double cutoff = t.cutoffHz * (layer == 1 ? 1.0 : 0.7);
    if (fh > cutoff)
        db += t.cutoffDbPerOctave * std::log2(fh / cutoff);
    for (const Formant& f : t.formants)
    {
        // Zero-gain entries would contribute nothing, so they are skipped, which also keeps a zero
        // centre frequency out of the logarithm.
        if (f.gainDb == 0.0)
            continue;
        const double d = std::log2(fh / (f.centreHz * formantShift)) / f.widthOctaves;
        db -= f.gainDb * std::exp(-0.5 * d * d);
    }
    // The soft layer is 6 dB lower overall and loses softTiltDbPerOctave more per octave.
    if (layer == 0)
        db += 6.0 + t.softTiltDbPerOctave * octaves;
    return db;
}

struct TrackPoint
{
    int row;
    double db;
};

// Half-decibel steps: 12.3 dB becomes 25. Negative values clamp to 0 and anything past 127 dB
// clamps to 254.
std::uint8_t LevelByte(double db)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(2.0 * db), 0L, 254L));
}

// The level curve of one harmonic: rows and attenuations of its points.
std::vector<TrackPoint> Track(const Timbre& t, int stream, int pitch, int layer, int h, double peakDb)
{
    // Divides rows into milliseconds in the decay formula and multiplies milliseconds into rows
    // for the attack.
    const double rowsPerMs = 0.34453125;
    std::vector<TrackPoint> points;
    if (t.decaying)
    {
        // Decay in dB per second: faster for higher harmonics and pitches.
        const double rate = (4.0 + 2.5 * h) * std::pow(2.0, (pitch - 60) / 24.0) * (layer == 0 ? 1.2 : 1.0);
        auto at = [&](int row) { return peakDb + rate * (row - 21) / rowsPerMs / 1000.0; };
        const int rows[] = { 20, 21, 60, 150, 300, 512 };
        points.push_back({ 20, peakDb + 3.0 });
        for (int i = 1; i < 6; ++i)
            points.push_back({ rows[i], at(rows[i]) + 0.5 * Jitter(stream, pitch, layer, h, i) });
        // From row 640 the curve holds the row-512 level, so the loop section is flat.
        const double rest = points.back().db;
        for (int row : { 640, 768, 896, 1023 })
            points.push_back({ row, rest });
        return points;
    }

    // The attack lengthens 3% per harmonic above the first and is capped at 150 rows. For the alto
    // saxophone at h = 1, 35 ms gives about 12.06 rows, so the peak lands at row 32 and the settle
    // point at row 72.
    const double attackRows = std::min(150.0, t.attackMs * rowsPerMs * (1.0 + 0.03 * (h - 1)));
    // At least one row after row 20, so the attack has a positive length.
    const int peakRow = 20 + std::max(1, static_cast<int>(std::lround(attackRows)));
    // The cap keeps the settle point before the first sustain row at 250; every step between
    // consecutive rows then stays below 256, as PutRecord's single delta byte needs.
    const int settleRow = std::min(peakRow + 40, 240);
    const double sustainDb = peakDb + t.overshootDb;
    // The attack starts 30 dB below the peak; the sustain sits overshootDb below it.
    points.push_back({ 20, peakDb + 30.0 });
    points.push_back({ peakRow, peakDb });
    points.push_back({ settleRow, sustainDb });
    const int sustainRows[] = { 250, 420, 512, 640, 768, 896 };
    double loopDb = sustainDb;
    for (int i = 0; i < 6; ++i)
    {
        const double db = sustainDb + 1.5 * Jitter(stream, pitch, layer, h, i + 3);
        points.push_back({ sustainRows[i], db });
        if (sustainRows[i] == 512)
            loopDb = db;
    }
    points.push_back({ 1023, loopDb }); // the loop's end meets its start
    return points;
}

void PutInt(std::vector<std::uint8_t>& out, std::int32_t v)
{
    // Least significant byte first, two's complement: 300 is written as 2C 01 00 00.
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xff));
}

// Record layout: pitch, layer and harmonic count as 32-bit ints, then, for each harmonic, a point
// count and one (row step, level byte) pair per point. Row steps are differences from the previous
// row and restart from 0 for each harmonic, so the first pair always stores row 20 as a step of
// 20.
void PutRecord(std::vector<std::uint8_t>& out, const StreamRecipe& recipe, int stream, int pitch, int layer,
               double normalisationDb)
{
    const Timbre t = TimbreOf(recipe.family);
    const double f0 = PitchFrequency(pitch);
    const int count = HarmonicLimit(pitch);
    PutInt(out, pitch);
    PutInt(out, layer);
    PutInt(out, count);
    for (int h = 1; h <= count; ++h)
    {
        // Both layers are shifted by the offset taken from the loud layer, so the soft layer keeps
        // its distance below the loud one.
        const double peakDb = PeakAttenuation(t, recipe.variant, layer, f0, h) + normalisationDb;
        const std::vector<TrackPoint> points = Track(t, stream, pitch, layer, h, peakDb);
        PutInt(out, static_cast<std::int32_t>(points.size()));
        int cursor = 0;
        for (const TrackPoint& p : points)
        {
            out.push_back(static_cast<std::uint8_t>(p.row - cursor));
            out.push_back(LevelByte(p.db));
            cursor = p.row;
        }
    }
}

// The offset that makes the loud layer's peak spectrum of a pitch sum to
// an amplitude of 10.
double Normalisation(const StreamRecipe& recipe, int pitch)
{
    const Timbre t = TimbreOf(recipe.family);
    const double f0 = PitchFrequency(pitch);
    double sum = 0.0;
    for (int h = 1; h <= HarmonicLimit(pitch); ++h)
        sum += 10.0 * std::pow(10.0, -PeakAttenuation(t, recipe.variant, 1, f0, h) / 20.0);
    // Adding this offset to every attenuation divides every amplitude by sum / 10: a sum of 20
    // gives about +6.02 dB, halving each amplitude so that the total is 10. The 1e-6 floor keeps
    // the logarithm finite when the sum is zero.
    return 20.0 * std::log10(std::max(sum, 1e-6) / 10.0);
}
} // namespace

const StreamInfo& Info(int number)
{
    // Out-of-range numbers get the range 0 to -1, so a loop from lowPitch to highPitch runs no
    // times.
    static const StreamInfo none { 0, -1, "" };
    return number >= 1 && number <= kStreamCount ? kRecipes[number - 1].info : none;
}

int HarmonicLimit(int pitch)
{
    // Pitch 69 gets 45 harmonics and pitch 95 (about 1975.5 Hz) gets 10; pitch 23 (about 30.9 Hz)
    // would allow 647 and is capped to 127.
    return std::min(127, static_cast<int>(std::floor(20000.0 / PitchFrequency(pitch))));
}

std::vector<std::uint8_t> GenerateStream(int number)
{
    std::vector<std::uint8_t> out;
    if (number < 1 || number > kStreamCount)
        return out;
    const StreamRecipe& recipe = kRecipes[number - 1];
    PutInt(out, rawmodel::kFormatTag);
    for (int pitch = recipe.info.lowPitch; pitch <= recipe.info.highPitch; ++pitch)
    {
        const double normalisation = Normalisation(recipe, pitch);
        for (int layer = 0; layer < 2; ++layer)
        {
            // The only record left out; the electric-piano stream starts pitch 23 with its loud
            // layer.
            if (number == kElectricPianoStream && pitch == 23 && layer == 0)
                continue;
            PutRecord(out, recipe, number, pitch, layer, normalisation);
        }
    }
    return out;
}

const std::vector<std::uint8_t>& Stream(int number)
{
    static std::mutex mutex;
    static std::array<std::vector<std::uint8_t>, kStreamCount + 1> streams;
    static std::array<bool, kStreamCount + 1> made {};
    // The lock is held through generation, so concurrent first calls for a number wait for a
    // single generation. An entry is never replaced once made, so the returned reference stays
    // valid after the lock is released.
    const std::lock_guard<std::mutex> lock(mutex);
    // Invalid numbers map to slot 0, which is never generated and stays empty.
    const int index = number >= 1 && number <= kStreamCount ? number : 0;
    if (index != 0 && !made[static_cast<std::size_t>(index)])
    {
        streams[static_cast<std::size_t>(index)] = GenerateStream(index);
        made[static_cast<std::size_t>(index)] = true;
    }
    return streams[static_cast<std::size_t>(index)];
}
} // namespace builtinmodels
