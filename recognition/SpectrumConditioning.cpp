#include "recognition/SpectrumConditioning.h"

#include "recognition/NoteScoring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace
{
// ---------------------------------------------------------------------------
// Derived spectra

// ln(x / 3 + 1/e) shifted so that silence maps to 0; evaluated in double.
constexpr float kLogInputScale = 0.33333334f;
constexpr double kInverseE = 0.36787944117144233;
constexpr double kLogGain = 2.0 / 3.0;

// ---------------------------------------------------------------------------
// Noise floor: three running means of the magnitude, mixed.
struct FloorWindow
{
    int width;
    int leftReach;
    int rightReach;
    float mix;
};
constexpr FloorWindow kFloorWindows[3] = {
    { 19, 9, 9, 0.5f },
    { 70, 34, 35, 0.25f },
    { 150, 74, 75, 0.25f },
};

// ---------------------------------------------------------------------------
// Side lobes: a neighbouring peak counts as a side lobe of peak j when its
// height is below this multiple of peak j's height divided by their distance.
constexpr float kSidelobeFactor = 4.0f;

// ---------------------------------------------------------------------------
// Harmonic-sum search
constexpr int kSearchHarmonics = 11;
constexpr int kHighestSearchBin = 1022; // bin 1023 is never summed
constexpr float kNoHarmonicSum = -10000.0f;

constexpr double kReferenceHz = 440.0;
constexpr int kReferenceNote = 69;
constexpr double kSemitoneRatio = 1.0594630943592953;    // 2^(1/12)
constexpr double kQuarterToneRatio = 1.0293022366434920; // 2^(1/24)

constexpr float kBinWidth48k = 5.859375f;
constexpr float kBinWidth44k = 5.38330078125f;
constexpr int kFamilyTolerance = 199; // a base rate this close to 48000 selects the 48 kHz grid

// Grids in quarter bins: 11 .. 218.5 bins (48 kHz), 12 .. 230 bins (44.1 kHz).
constexpr int kLowQuarter48k = 44;
constexpr int kHighQuarter48k = 874;
constexpr int kLowQuarter44k = 48;
constexpr int kHighQuarter44k = 920;

constexpr int kMaxGridSize = kHighQuarter44k - kLowQuarter44k + 1;

// One grid fundamental, precomputed: where its harmonics fall and which note
// slot it competes for. Entries are stored in evaluation order, which is what
// decides ties between equal sums.
struct GridFundamental
{
    std::uint16_t bins[kSearchHarmonics] {};
    std::uint8_t harmonicCount = 0;
    std::uint8_t slot = 0;
    float fundamental = 0.0f;
};

struct SearchTable
{
    int count = 0;
    GridFundamental entries[kMaxGridSize] {};
};

// ⌊69 + 12·log2(hz / 440) + 0.5⌋, found by stepping across the slot edges
// 440·2^((n − 69 ± 0.5) / 12), so that the tables can be built at compile
// time. Every grid fundamental lies more than 1/2000 of a semitone from an
// edge, far beyond the rounding of these products.
constexpr int NearestNote(double hz)
{
    int note = kReferenceNote;
    double upper = kReferenceHz * kQuarterToneRatio;
    while (hz >= upper)
    {
        ++note;
        upper *= kSemitoneRatio;
    }
    double lower = upper / kSemitoneRatio;
    while (hz < lower)
    {
        --note;
        lower /= kSemitoneRatio;
    }
    return note;
}

constexpr void AppendGridFundamental(SearchTable& table, int quarter, double binWidthHz)
{
    GridFundamental& g = table.entries[table.count++];
    g.fundamental = static_cast<float>(quarter) * 0.25f;

    // k·f is a multiple of 0.25 bins, so the rounding to the nearest bin is
    // done exactly in quarter-bin integers (halves round up).
    int count = 0;
    for (int k = 1; k <= kSearchHarmonics; ++k)
    {
        const int bin = (k * quarter + 2) / 4;
        if (bin > kHighestSearchBin)
            break;
        g.bins[count++] = static_cast<std::uint16_t>(bin);
    }
    g.harmonicCount = static_cast<std::uint8_t>(count);
    g.slot = static_cast<std::uint8_t>(NearestNote(quarter * 0.25 * binWidthHz));
}

// From the top of the grid down to just above its half, each fundamental
// followed by its successive halvings while they stay on the grid: this
// visits every grid fundamental exactly once.
constexpr SearchTable BuildSearchTable(int lowQuarter, int highQuarter, double binWidthHz)
{
    SearchTable table;
    for (int q = highQuarter; q > highQuarter / 2; --q)
    {
        int x = q;
        while (true)
        {
            AppendGridFundamental(table, x, binWidthHz);
            if ((x & 1) != 0 || x / 2 < lowQuarter)
                break;
            x /= 2;
        }
    }
    return table;
}

constexpr SearchTable kSearchTable48k = BuildSearchTable(kLowQuarter48k, kHighQuarter48k, kBinWidth48k);
constexpr SearchTable kSearchTable44k = BuildSearchTable(kLowQuarter44k, kHighQuarter44k, kBinWidth44k);
static_assert(kSearchTable48k.count == 831 && kSearchTable44k.count == 873);

void RunHarmonicSumSearch(SpectrumAnalysis& analysis, const float refined[kSpectrumBins], const SearchTable& table)
{
    std::fill(std::begin(analysis.harmonicSum), std::end(analysis.harmonicSum), kNoHarmonicSum);
    std::fill(std::begin(analysis.fundamentalBin), std::end(analysis.fundamentalBin), 0.0f);

    for (int i = 0; i < table.count; ++i)
    {
        const GridFundamental& g = table.entries[i];
        float sum = 0.0f;
        for (int k = 0; k < g.harmonicCount; ++k)
            sum += refined[g.bins[k]];

        // Strictly greater: on a tie the fundamental visited first stays.
        if (sum > analysis.harmonicSum[g.slot])
        {
            analysis.harmonicSum[g.slot] = sum;
            analysis.fundamentalBin[g.slot] = g.fundamental;
        }
    }
}

// ---------------------------------------------------------------------------
// Conditioning steps

void ComputeMagnitude(SpectrumAnalysis& analysis, const float spectrum[kSpectrumBins])
{
    for (int i = 0; i < kSpectrumBins; ++i)
        analysis.magnitude[i] = std::sqrt(spectrum[i]);
}

void ComputeNoiseFloor(SpectrumAnalysis& analysis)
{
    const float* magnitude = analysis.magnitude;

    // Each window [start, end] grows from bin 0 until it has its full width,
    // then slides one bin per step, and stops moving at bin 1023. Its end and
    // its start each advance by at most one bin per step. The three windows
    // run side by side so that their running sums do not wait on each other.
    float sum[3] = {};
    int start[3] = {};
    int end[3] = {};
    for (int w = 0; w < 3; ++w)
    {
        end[w] = kFloorWindows[w].rightReach - 1;
        for (int i = 0; i <= end[w]; ++i)
            sum[w] += magnitude[i];
    }

    for (int i = 0; i < kSpectrumBins; ++i)
    {
        float floor = 0.0f;
        for (int w = 0; w < 3; ++w)
        {
            const FloorWindow& window = kFloorWindows[w];
            if (end[w] < std::min(i + window.rightReach, kSpectrumBins - 1))
                sum[w] += magnitude[++end[w]];
            if (start[w] < std::max(0, std::min(i - window.leftReach, kSpectrumBins - window.width)))
                sum[w] -= magnitude[start[w]++];
            // A running sum of non-negative values can drift a few ulps below
            // zero after a loud region; a mean is never negative.
            const float mean = std::max(sum[w], 0.0f) / static_cast<float>(end[w] - start[w] + 1);
            floor += window.mix * mean;
        }
        analysis.noiseFloor[i] = floor;
    }
}

void FindPeaks(SpectrumAnalysis& analysis)
{
    const float* m = analysis.magnitude;
    int count = 0;
    int rangeStart = 0;
    // One entry beyond the kept peaks: the start of the first dropped peak is
    // where the last kept range ends.
    int droppedStart = kSpectrumBins;

    for (int i = 1; i <= kSpectrumBins - 3; ++i)
    {
        if (m[i] <= m[i - 1] && m[i] < m[i + 1])
        {
            rangeStart = i + 1; // the next range begins just after a local minimum
        }
        else if (m[i] > m[i - 1] && (m[i] > m[i + 1] || (m[i] == m[i + 1] && m[i + 2] < m[i])))
        {
            if (count == kMaxPeaks)
            {
                droppedStart = rangeStart;
                break;
            }
            analysis.peakBin[count] = i;
            analysis.peakStart[count] = rangeStart;
            ++count;
        }
    }

    for (int j = 0; j + 1 < count; ++j)
        analysis.peakEnd[j] = analysis.peakStart[j + 1];
    if (count > 0)
        analysis.peakEnd[count - 1] = droppedStart;
    analysis.peakCount = count;
}

void AssignBinsToPeaks(SpectrumAnalysis& analysis)
{
    std::memset(analysis.peakOfBin, 0, sizeof analysis.peakOfBin);
    for (int j = 0; j < analysis.peakCount; ++j)
        for (int i = analysis.peakStart[j]; i < analysis.peakEnd[j]; ++i)
            analysis.peakOfBin[i] = j;
}

void MarkSidelobes(SpectrumAnalysis& analysis)
{
    std::fill(std::begin(analysis.sidelobe), std::end(analysis.sidelobe), 0.0f);

    const int count = analysis.peakCount;
    const auto markIfWeak = [&](int j, int n, float v) {
        const int distance = std::abs(analysis.peakBin[n] - analysis.peakBin[j]);
        if (analysis.magnitude[analysis.peakBin[n]] < v / static_cast<float>(distance))
            for (int i = analysis.peakStart[n]; i < analysis.peakEnd[n]; ++i)
                analysis.sidelobe[i] = 1.0f;
    };

    // Lower neighbours are only examined down to peak 1, so peak 0 is never
    // marked.
    for (int j = 0; j < count; ++j)
    {
        const float v = kSidelobeFactor * analysis.magnitude[analysis.peakBin[j]];
        if (j + 1 < count)
            markIfWeak(j, j + 1, v);
        if (j - 1 >= 1)
            markIfWeak(j, j - 1, v);
        if (j + 2 < count)
            markIfWeak(j, j + 2, v);
        if (j - 2 >= 1)
            markIfWeak(j, j - 2, v);
    }
}

float IntegerPower(float x, int exponent)
{
    float result = 1.0f;
    while (exponent > 0)
    {
        if ((exponent & 1) != 0)
            result *= x;
        x *= x;
        exponent >>= 1;
    }
    return result;
}

void SharpenSpectrum(SpectrumAnalysis& analysis, int exponent)
{
    float normalised[kSpectrumBins];
    std::memcpy(normalised, analysis.magnitude, sizeof normalised);

    for (int j = 0; j < analysis.peakCount; ++j)
    {
        const int start = analysis.peakStart[j];
        const int end = analysis.peakEnd[j];
        float highest = 0.0f;
        for (int i = start; i < end; ++i)
            highest = std::max(highest, normalised[i]);
        const float scale = 1.0f / highest;
        for (int i = start; i < end; ++i)
            normalised[i] *= scale;
    }

    for (int i = 0; i < kSpectrumBins; ++i)
        analysis.refinedSpectrum[i] = analysis.magnitude[i] * IntegerPower(normalised[i], exponent);
}
} // namespace

void RootSpectrum(const float spectrum[kSpectrumBins], float out[kSpectrumBins])
{
    out[0] = 0.0f;
    for (int i = 1; i < kSpectrumBins; ++i)
        out[i] = spectrum[i] >= 0.0f ? std::sqrt(spectrum[i]) : -std::sqrt(-spectrum[i]);
}

void LogSpectrum(const float spectrum[kSpectrumBins], float out[kSpectrumBins])
{
    out[0] = 0.0f;
    for (int i = 1; i < kSpectrumBins; ++i)
    {
        const double scaled = static_cast<double>(spectrum[i]) * static_cast<double>(kLogInputScale) + kInverseE;
        const double value = kLogGain * std::log(scaled) + kLogGain;
        // NaN (a negative input below -e/3) also maps to 0.
        out[i] = value > 0.0 ? static_cast<float>(value) : 0.0f;
    }
}

void HarmonicSumSearch48k(SpectrumAnalysis& analysis, const float refined[kSpectrumBins])
{
    RunHarmonicSumSearch(analysis, refined, kSearchTable48k);
}

void HarmonicSumSearch44k(SpectrumAnalysis& analysis, const float refined[kSpectrumBins])
{
    RunHarmonicSumSearch(analysis, refined, kSearchTable44k);
}

const float* AnalyseHarmonicCandidates(SpectrumAnalysis& analysis, const float spectrum[kSpectrumBins],
                                       PeakList& peaksOut, int baseRate, int exponent, float threshold)
{
    analysis.firstNote = 0;
    std::memset(analysis.consistencyCache, 0, sizeof analysis.consistencyCache);

    ComputeMagnitude(analysis, spectrum);
    ComputeNoiseFloor(analysis);
    FindPeaks(analysis);

    peaksOut.count = analysis.peakCount;
    std::memcpy(peaksOut.bins, analysis.peakBin, sizeof(int) * static_cast<std::size_t>(analysis.peakCount));

    AssignBinsToPeaks(analysis);
    MarkSidelobes(analysis);
    SharpenSpectrum(analysis, exponent);

    if (std::abs(baseRate - 48000) <= kFamilyTolerance)
    {
        analysis.binWidthHz = kBinWidth48k;
        HarmonicSumSearch48k(analysis, analysis.refinedSpectrum);
    }
    else
    {
        analysis.binWidthHz = kBinWidth44k;
        HarmonicSumSearch44k(analysis, analysis.refinedSpectrum);
    }

    ScoreNotesAndSelectCandidates(analysis, threshold);
    return analysis.refinedSpectrum;
}
