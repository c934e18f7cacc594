#include "recognition/NoteFeatures.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{
// ---------------------------------------------------------------------------
// Fundamental estimate: bin / k for k = 2..11, as single-precision multipliers.
constexpr float kHarmonicReciprocal[kNoteHarmonics + 1] = {
    0.0f,
    1.0f,
    0.5f,
    static_cast<float>(1.0 / 3.0),
    0.25f,
    0.2f,
    static_cast<float>(1.0 / 6.0),
    static_cast<float>(1.0 / 7.0),
    0.125f,
    static_cast<float>(1.0 / 9.0),
    0.1f,
    static_cast<float>(1.0 / 11.0),
};

constexpr int kMaxMedianValues = 29;
constexpr int kMaxIntervalRatios = 22;
constexpr int kMaxNotesPerMask = 6;     // peak weights and plausibility list at most six notes
constexpr int kMaxOwnershipNotes = 12;  // ownership maps hold at most twelve notes

// Harmonic ratio test
constexpr float kOddHarmonicShare = 0.5f;
constexpr float kFundamentalBoost = 2.0f;
constexpr float kUpperHarmonicBoost = 1.2f;

// Harmonic sum ratio: notes above this have no octave and twelfth to compare with.
constexpr int kHighestSumRatioNote = 72;

// Interval scores
constexpr double kSemitoneDown = 0.9438743126810656;
constexpr double kSemitoneUp = 1.05946309436;
constexpr float kFifthBelowFactor = 0.6666667f;
constexpr float kOctaveBelowFactor = 0.5f;
constexpr float kTwelfthBelowDivisor = 3.0f;

// HarmonicConsistencyTest
constexpr float kConsistencyAboveFloor = 1.0f;
constexpr float kConsistencyAboveShare = 0.7f;
constexpr float kConsistencySumRatio = 0.9f;
constexpr int kHalfStepCombLowestNote = 52;
constexpr int kThirdStepCombLowestNote = 59;
constexpr int kCombCount = 5;
constexpr int kHalfStepCombTop = 22;  // half multiples up to 11
constexpr int kThirdStepCombTop = 34; // third multiples up to 11 1/3
constexpr float kCombLimit = 10.0f;
constexpr float kCombProductRequired = 1.2f;

struct CombThresholds
{
    float r2, r1, os, ts, t2, t1;
};
constexpr CombThresholds kInnerNoteCombs { 1.02f, 1.01f, 0.95f, 0.95f, 1.03f, 1.03f };
constexpr CombThresholds kTopNoteCombs { 1.03f, 1.02f, 1.0f, 1.0f, 1.05f, 1.05f };
constexpr float kInsideChordComb = 0.95f;

constexpr float kInnerIntervalRequired = 1.1f;
constexpr float kTopSemitoneRequired = 1.1f;
constexpr float kTopIntervalRequired = 1.2f;

struct LowerNoteGain
{
    int interval;
    float required; // relative weight the note must add to its lower note's
};
constexpr LowerNoteGain kTopNoteGains[3] = { { 7, 0.1f }, { 12, 0.15f }, { 19, 0.15f } };

// IsNotePlausible
constexpr float kClearWinnerMargin = 1.5f;
constexpr float kClearWinnerShare = 0.2f;
constexpr float kFallbackNormaliser = 0.01f;
constexpr float kMinimumOnsetWeight = 0.05f;
constexpr int kChordLowestBelow = 8;
constexpr int kChordHighestBelow = 4;
constexpr int kChordLowestAbove = 4;
constexpr float kWeakestStrengthShare = 0.45f;
constexpr float kStrongestStrengthShare = 0.33f;
constexpr int kModeInner = 0;
constexpr int kModeTop = 1;
constexpr int kModeInsideChord = 2;
constexpr float kSpacingLimit = 10.0f;
constexpr float kTopSpacingRequired = 1.1f;
constexpr float kInnerSpacingRequired = 1.05f;
constexpr float kTopSemitoneBelowRequired = 1.4f;
constexpr float kTopLowerIntervalRequired = 1.33f;
constexpr int kFifthCheckLowestNote = 35;
constexpr int kOctaveCheckLowestNote = 40;
constexpr int kTwelfthCheckLowestNote = 47;
constexpr float kUncoveredRequired = 0.33f;

// ---------------------------------------------------------------------------

// r(f·m): the bin nearest to a multiple of a fundamental, rounded as one
// fused multiply-add in single precision. Anything that is no bin at all
// comes back as kSpectrumBins, which every caller rejects.
int BinOf(float f, float m)
{
    const float x = std::floor(std::fma(f, m, 0.5f));
    if (!(x >= 0.0f && x < static_cast<float>(kSpectrumBins)))
        return x < 0.0f ? -1 : kSpectrumBins;
    return static_cast<int>(x);
}

// The same rounding of a product formed in double precision.
int BinOfDouble(double x)
{
    const double rounded = std::floor(x + 0.5);
    if (!(rounded >= 0.0 && rounded < static_cast<double>(kSpectrumBins)))
        return rounded < 0.0 ? -1 : kSpectrumBins;
    return static_cast<int>(rounded);
}

bool IsBin(int bin)
{
    return bin >= 0 && bin < kSpectrumBins;
}

// Keeps a NaN as it is: an undefined ratio must keep failing its thresholds.
float LimitTo(float value, float limit)
{
    return value > limit ? limit : value;
}

float MinimumKeepingNaN(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<float>::quiet_NaN();
    return std::min(a, b);
}

float SumOfWeights(const float weight[kPeakCapacity])
{
    float sum = 0.0f;
    for (int p = 0; p < kPeakCapacity; ++p)
        sum += weight[p];
    return sum;
}

// Median of the ratios between the note's harmonics and the partials of the
// note `step` times lower, one harmonic above and one below each.
float LowerIntervalScore(const SpectrumAnalysis& analysis, float f, float g, float step)
{
    const float* x = analysis.magnitude;
    float ratios[kMaxIntervalRatios];
    int count = 0;
    for (int k = 1; k <= kNoteHarmonics; ++k)
    {
        const int bin = BinOf(f, static_cast<float>(k));
        if (bin < 1 || bin > kSpectrumBins - 1)
            continue;
        const float multiple = step * static_cast<float>(k);
        const int lower = BinOf(g, multiple - 1.0f);
        if (lower >= 1 && lower < kSpectrumBins)
            ratios[count++] = x[bin] / x[lower];
        const int upper = BinOf(g, multiple + 1.0f);
        if (upper >= 1 && upper < kSpectrumBins)
            ratios[count++] = x[bin] / x[upper];
    }
    return MedianOfFloats(ratios, count);
}

// Quick-select of the k-th smallest value with median-of-three partitioning.
// The ends of each partition act as sentinels, and a NaN stops both scans
// like a value equal to the pivot, so the scans stay inside the array for
// any input.
float SelectKthSmallest(float* a, int count, int k)
{
    int left = 0;
    int right = count - 1;
    while (true)
    {
        if (right <= left + 1)
        {
            if (right == left + 1 && a[right] < a[left])
                std::swap(a[left], a[right]);
            return a[k];
        }
        const int middle = (left + right) / 2;
        std::swap(a[middle], a[left + 1]);
        if (a[left] > a[right])
            std::swap(a[left], a[right]);
        if (a[left + 1] > a[right])
            std::swap(a[left + 1], a[right]);
        if (a[left] > a[left + 1])
            std::swap(a[left], a[left + 1]);

        int i = left + 1;
        int j = right;
        const float pivot = a[left + 1];
        while (true)
        {
            do
                ++i;
            while (a[i] < pivot);
            do
                --j;
            while (a[j] > pivot);
            if (j < i)
                break;
            std::swap(a[i], a[j]);
        }
        a[left + 1] = a[j];
        a[j] = pivot;
        if (j >= k)
            right = j - 1;
        if (j <= k)
            left = i;
    }
}

float MedianOfFive(const float* v)
{
    float a[5] = { v[0], v[1], v[2], v[3], v[4] };
    // Sort the first two pairs, drop the smaller of their lower ends (it is
    // below three values), then the median of the remaining four follows.
    if (a[1] < a[0])
        std::swap(a[0], a[1]);
    if (a[3] < a[2])
        std::swap(a[2], a[3]);
    if (a[2] < a[0])
    {
        std::swap(a[0], a[2]);
        std::swap(a[1], a[3]);
    }
    // a[0] is now below a[1], a[2] and a[3]: discard it.
    if (a[4] < a[1])
        std::swap(a[1], a[4]);
    // Now a[1] <= a[4] and a[2] <= a[3]; the median is the second smallest
    // of a[1], a[4], a[2], a[3].
    if (a[2] < a[1])
    {
        std::swap(a[1], a[2]);
        std::swap(a[4], a[3]);
    }
    // a[1] is the smallest of the four: the median is min(a[4], a[2]).
    return std::min(a[4], a[2]);
}

struct CombRatios
{
    float r[kCombCount];
    float t[kCombCount];
    float halfStepMedian;
    float thirdStepMedian;
    float halfStepProduct;
    float thirdStepProduct;
};

// How much the note's harmonics stand above the spectrum at the half and
// third multiples between them: a note whose partials are really an octave
// or a twelfth lower fills those gaps.
CombRatios ComputeCombRatios(const SpectrumAnalysis& analysis, int note, float f)
{
    const float* x = analysis.magnitude;
    CombRatios c {};
    const bool halfSteps = note >= kHalfStepCombLowestNote;
    const bool thirdSteps = note >= kThirdStepCombLowestNote;
    const float half = f * 0.5f;
    const float third = f / 3.0f;

    const auto sumAt = [x](float g, int from, int to) {
        float sum = 0.0f;
        for (int j = from; j <= to; ++j)
        {
            const int bin = BinOf(g, static_cast<float>(j));
            if (IsBin(bin))
                sum += x[bin];
        }
        return sum;
    };

    for (int m = 1; m <= kCombCount; ++m)
    {
        const float harmonics = halfSteps || thirdSteps ? sumAt(f, m, kNoteHarmonics) : 0.0f;
        c.r[m - 1] = halfSteps ? LimitTo(harmonics / (0.5f * sumAt(half, 2 * m - 1, kHalfStepCombTop)), kCombLimit)
                               : kCombLimit;
        c.t[m - 1] = thirdSteps ? LimitTo(harmonics / (sumAt(third, 3 * m - 1, kThirdStepCombTop) / 3.0f), kCombLimit)
                                : kCombLimit;
    }
    c.halfStepMedian = MedianOfFloats(c.r, kCombCount);
    c.thirdStepMedian = MedianOfFloats(c.t, kCombCount);
    c.halfStepProduct = c.r[0] * c.r[1] * c.r[2] * c.r[3] * c.r[4];
    c.thirdStepProduct = c.t[0] * c.t[1] * c.t[2] * c.t[3] * c.t[4];
    return c;
}

bool PassesCombs(const CombRatios& c, const CombThresholds& limits)
{
    return c.r[1] >= limits.r2 && c.r[0] >= limits.r1 && c.halfStepMedian >= limits.os
           && c.thirdStepMedian >= limits.ts && c.t[1] >= limits.t2 && c.halfStepProduct >= kCombProductRequired
           && c.t[0] >= limits.t1 && c.thirdStepProduct >= kCombProductRequired;
}

// Whether the note's own harmonics add enough peak weight beyond the note an
// interval below, for each of the fifth, octave and twelfth.
bool AddsWeightBeyondLowerNotes(const SpectrumAnalysis& analysis, int note)
{
    for (const LowerNoteGain& gain : kTopNoteGains)
    {
        const int lower = note - gain.interval;
        if (lower < 0)
            continue;
        float weight[kPeakCapacity] = {};
        AddNotePeakWeights(analysis, weight, lower);
        const float lowerSum = SumOfWeights(weight);
        if (lowerSum > 0.0f)
        {
            AddNotePeakWeights(analysis, weight, note);
            const float sum = SumOfWeights(weight);
            if (!((sum - lowerSum) / lowerSum >= gain.required))
                return false;
        }
    }
    return true;
}

// Passes the noise-floor walk of the consistency test.
bool StandsAboveNoiseFloor(const SpectrumAnalysis& analysis, int note)
{
    const NoiseFloorWalk walk = WalkNoiseFloor(analysis, note, kConsistencyAboveFloor);
    return walk.PeakClearsFloor() && walk.AboveShare() > kConsistencyAboveShare;
}

// Harmonic energy of the note against the spectrum halfway between its
// harmonics (or a third of the way), over the harmonics the note owns alone.
float SpacingRatio(const SpectrumAnalysis& analysis, int note, float f, const int map[kSpectrumBins], bool thirds)
{
    const float* x = analysis.magnitude;
    const float third = f / 3.0f;
    float harmonics = 0.0f;
    float between = 0.0f;
    bool any = false;
    for (int k = 1; k <= kNoteHarmonics; ++k)
    {
        const int bin = BinOf(f, static_cast<float>(k));
        if (!IsBin(bin) || map[bin] != note)
            continue;
        const int lower = thirds ? BinOf(third, static_cast<float>(3 * k - 1)) : BinOf(f, static_cast<float>(k) - 0.5f);
        const int upper = thirds ? BinOf(third, static_cast<float>(3 * k + 1)) : BinOf(f, static_cast<float>(k) + 0.5f);
        if (lower < 1 || upper >= kSpectrumBins)
            continue;
        harmonics += x[bin];
        between += (x[lower] + x[upper]) / 2.0f;
        any = true;
    }
    return any ? harmonics / between : kSpacingLimit;
}

bool IsInsideChord(int note, const int* others, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const int a = others[i];
        if (a < note - kChordLowestBelow || a > note - kChordHighestBelow)
            continue;
        for (int j = 0; j < count; ++j)
            if (others[j] >= note + kChordLowestAbove && others[j] < a + 12)
                return true;
    }
    return false;
}
} // namespace

float EstimateFundamentalBin(const SpectrumAnalysis& analysis, int note)
{
    const int* bins = analysis.harmonicBin[note];
    for (int k = kNoteHarmonics; k >= 2; --k)
        if (bins[k - 1] > 0)
            return static_cast<float>(bins[k - 1]) * kHarmonicReciprocal[k];
    return static_cast<float>(std::max(bins[0], 0));
}

float MedianOfFloats(const float* values, int count)
{
    if (count <= 0 || count > kMaxMedianValues)
        return 0.0f;
    if (count == 3)
        return std::max(std::min(values[0], values[1]), std::min(std::max(values[0], values[1]), values[2]));
    if (count == 5)
        return MedianOfFive(values);

    float copy[kMaxMedianValues + 1];
    std::memcpy(copy, values, sizeof(float) * static_cast<std::size_t>(count));
    int n = count;
    if (n % 2 == 0)
        copy[n++] = FLT_MAX;
    return SelectKthSmallest(copy, n, (n - 1) / 2);
}

void AddNotePeakWeights(const SpectrumAnalysis& analysis, float weight[kPeakCapacity], int note)
{
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        const int bin = analysis.harmonicBin[note][k];
        if (bin == 0)
            break;
        if (analysis.sidelobe[bin] != 0.0f)
            continue;
        float& w = weight[analysis.peakOfBin[bin]];
        w = std::max(w, analysis.harmonicWeight[note][k]);
    }
}

void AccumulatePeakWeights(const SpectrumAnalysis& analysis, float weight[kPeakCapacity], NoteMask mask)
{
    const int count = std::popcount(mask);
    if (count == 0 || count > kMaxNotesPerMask)
        return;
    int notes[kMaxNotesPerMask] = {};
    ListNotesAscending(mask, notes, kMaxNotesPerMask);
    for (int i = 0; i < count; ++i)
        AddNotePeakWeights(analysis, weight, notes[i]);
}

void AssignBinsToNotes(const SpectrumAnalysis& analysis, const int* notes, int count, int map[kSpectrumBins])
{
    std::memset(map, 0, sizeof(int) * kSpectrumBins);
    for (int i = 0; i < count; ++i)
    {
        const int note = notes[i];
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const int bin = analysis.harmonicBin[note][k];
            if (bin == 0)
                continue;
            const int owner = map[bin] == 0 ? note : -1;
            const int peak = analysis.peakOfBin[bin];
            map[bin] = owner;
            for (int b = bin + 1; b < kSpectrumBins && analysis.peakOfBin[b] == peak; ++b)
                map[b] = owner;
            for (int b = bin - 1; b >= 0 && analysis.peakOfBin[b] == peak; --b)
                map[b] = owner;
        }
    }
}

float NoteHarmonicSum(const SpectrumAnalysis& analysis, int note, const int* map)
{
    if (analysis.harmonicBin[note][0] == 0)
        return 0.0f;
    float sum = 0.0f;
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        const int bin = analysis.harmonicBin[note][k];
        if (bin == 0)
            break;
        if (map == nullptr || map[bin] == 0)
            sum += analysis.harmonicRefined[note][k];
    }
    return sum;
}

float HarmonicRatioTest(const SpectrumAnalysis& analysis, int note)
{
    const int* h = analysis.harmonicBin[note]; // h[k - 1] is the bin of harmonic k
    const float* s = analysis.refinedSpectrum;
    const float* x = analysis.magnitude;

    // A note whose odd harmonics are weak next to its second and third looks
    // like a note an octave higher.
    if (s[h[0]] + s[h[4]] + s[h[6]] < kOddHarmonicShare * std::max(s[h[1]], s[h[2]]))
        return 0.0f;

    const bool passes = kFundamentalBoost * x[h[0]] >= std::min(x[h[1]], x[h[2]])
                        || kUpperHarmonicBoost * x[h[6]] >= std::min(x[h[5]], x[h[7]])
                        || kUpperHarmonicBoost * x[h[8]] >= std::min(x[h[7]], x[h[9]]);
    return passes ? 1.0f : 0.0f;
}

float HarmonicSumRatio(const SpectrumAnalysis& analysis, int note)
{
    if (note > kHighestSumRatioNote)
        return 1.0f;
    const float* x = analysis.magnitude;

    float own = 0.0f;
    for (int k = 0; k < kNoteHarmonics; ++k)
        own += x[analysis.harmonicBin[note][k]];

    // The octave above covers the even harmonics, the twelfth above the
    // harmonics 3, 9 and 15.
    float covered = 0.0f;
    for (int k = 0; k < 8; ++k)
        covered += x[analysis.harmonicBin[note + 12][k]];
    for (int k : { 0, 2, 4 })
        covered += x[analysis.harmonicBin[note + 19][k]];

    return own / covered;
}

float SemitoneBelowScore(const SpectrumAnalysis& analysis, int note)
{
    const float* x = analysis.magnitude;
    const float f = EstimateFundamentalBin(analysis, note);
    float ratios[kMaxIntervalRatios];
    int count = 0;
    for (int k = 3; k <= kNoteHarmonics; ++k)
    {
        const int bin = BinOf(f, static_cast<float>(k));
        const int lower = BinOfDouble(static_cast<double>(k) * f * kSemitoneDown);
        if (IsBin(bin) && lower >= 1)
            ratios[count++] = x[bin] / x[lower];
    }
    return MedianOfFloats(ratios, count);
}

float SemitoneAboveScore(const SpectrumAnalysis& analysis, int note)
{
    const float* x = analysis.magnitude;
    const float f = EstimateFundamentalBin(analysis, note);
    float ratios[kMaxIntervalRatios];
    int count = 0;
    for (int k = 3; k <= kNoteHarmonics; ++k)
    {
        const int bin = BinOf(f, static_cast<float>(k));
        const int upper = BinOfDouble(static_cast<double>(k) * f * kSemitoneUp);
        if (bin >= 1 && upper < kSpectrumBins)
            ratios[count++] = x[bin] / x[upper];
    }
    return MedianOfFloats(ratios, count);
}

float FifthBelowScore(const SpectrumAnalysis& analysis, int note)
{
    const float f = EstimateFundamentalBin(analysis, note);
    return LowerIntervalScore(analysis, f, f * kFifthBelowFactor, 1.5f);
}

float OctaveBelowScore(const SpectrumAnalysis& analysis, int note)
{
    const float f = EstimateFundamentalBin(analysis, note);
    return LowerIntervalScore(analysis, f, f * kOctaveBelowFactor, 2.0f);
}

float TwelfthBelowScore(const SpectrumAnalysis& analysis, int note)
{
    const float f = EstimateFundamentalBin(analysis, note);
    return LowerIntervalScore(analysis, f, f / kTwelfthBelowDivisor, 3.0f);
}

float UncoveredHarmonicScore(const SpectrumAnalysis& analysis, NoteMask others, int note)
{
    if (others == 0)
        return 1.0f;

    float weight[kPeakCapacity] = {};
    AccumulatePeakWeights(analysis, weight, others);
    float largest = 0.0f;
    for (int p = 0; p < kPeakCapacity; ++p)
        largest = std::max(largest, weight[p]);

    float added = 0.0f;
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        const int bin = analysis.harmonicBin[note][k];
        if (bin == 0)
            break;
        if (analysis.sidelobe[bin] != 0.0f)
            continue;
        added = std::max(added, analysis.harmonicWeight[note][k] - weight[analysis.peakOfBin[bin]]);
    }
    // With no weight among the others this is infinite when the note adds
    // any weight and undefined (failing every test) when it adds none.
    return added / largest;
}

bool NeighbourDominance(const SpectrumAnalysis& analysis, int note, NoteMask others)
{
    const CandidateList& additions = analysis.additionCandidates;
    if (!additions.Contains(note))
        return false;

    int notes[kMaxOwnershipNotes] = {};
    const int count = ListNotesAscending(others, notes, kMaxOwnershipNotes);
    int map[kSpectrumBins];
    AssignBinsToNotes(analysis, notes, count, map);

    const auto sumOf = [&](int n) { return NoteHarmonicSum(analysis, n, MaskHasNote(others, n) ? nullptr : map); };

    const float sum = sumOf(note);
    if (!(sum > 0.0f))
        return false;
    if (additions.Contains(note - 1) && !(sum > sumOf(note - 1)))
        return false;
    if (additions.Contains(note + 1))
        return sum > sumOf(note + 1);
    return true;
}

bool HarmonicConsistencyTest(const SpectrumAnalysis& analysis, int note, bool isTopNote, bool insideChord)
{
    if (HarmonicRatioTest(analysis, note) != 1.0f)
        return false;
    if (!StandsAboveNoiseFloor(analysis, note))
        return false;
    if (!(HarmonicSumRatio(analysis, note) > kConsistencySumRatio))
        return false;

    const float f = EstimateFundamentalBin(analysis, note);
    const CombRatios combs = ComputeCombRatios(analysis, note, f);

    if (!isTopNote)
    {
        if (!insideChord)
        {
            if (!PassesCombs(combs, kInnerNoteCombs))
                return false;
        }
        else if (!(combs.halfStepMedian >= kInsideChordComb && combs.thirdStepMedian >= kInsideChordComb))
            return false;

        return FifthBelowScore(analysis, note) >= kInnerIntervalRequired
               && OctaveBelowScore(analysis, note) >= kInnerIntervalRequired
               && TwelfthBelowScore(analysis, note) >= kInnerIntervalRequired;
    }

    if (!PassesCombs(combs, kTopNoteCombs))
        return false;
    if (!AddsWeightBeyondLowerNotes(analysis, note))
        return false;
    return SemitoneBelowScore(analysis, note) >= kTopSemitoneRequired
           && SemitoneAboveScore(analysis, note) >= kTopSemitoneRequired
           && FifthBelowScore(analysis, note) >= kTopIntervalRequired
           && OctaveBelowScore(analysis, note) >= kTopIntervalRequired
           && TwelfthBelowScore(analysis, note) >= kTopIntervalRequired;
}

bool IsNotePlausible(SpectrumAnalysis& analysis, int note, NoteMask others, bool strict)
{
    if (note < kLowestRecognisedNote || note > kHighestRecognisedNote)
        return false;

    int other[kMaxNotesPerMask] = {};
    const int count = ListNotesAscending(others, other, kMaxNotesPerMask);

    // 1. A note that clearly dominates the hop needs no further evidence.
    if (count == 0 && !strict && !analysis.candidates.Empty())
    {
        const float normaliser = analysis.normaliser > 0.0f ? analysis.normaliser : kFallbackNormaliser;
        const NoteCandidate& best = analysis.candidates[0];
        // A list of one has no runner-up: its best stands alone.
        const float runnerUp = analysis.candidates.count > 1 ? analysis.candidates[1].score : 0.0f;
        if (best.note == note && best.score > kClearWinnerMargin * runnerUp
            && analysis.noteScore[note] / normaliser > kClearWinnerShare)
            return true;
    }

    // 2. Without an onset, only the strict caller may propose the note.
    if (!strict && analysis.onsetWeight[note] < kMinimumOnsetWeight)
        return false;

    // 3. A note between a lower third-to-sixth and an upper note within the
    // octave of that lower note sits inside a chord shape.
    const bool insideChord = !strict && count >= 2 && IsInsideChord(note, other, count);

    // 4. A note far weaker than the others is most likely their overtone.
    if (!insideChord && count >= 1)
    {
        int weakest = other[0];
        int strongest = other[0];
        for (int i = 1; i < count; ++i)
        {
            if (analysis.noteStrength[other[i]] < analysis.noteStrength[weakest])
                weakest = other[i];
            if (analysis.noteStrength[other[i]] > analysis.noteStrength[strongest])
                strongest = other[i];
        }
        const float strength = analysis.noteStrength[note];
        if (kWeakestStrengthShare * analysis.noteStrength[weakest] > strength
            || kStrongestStrengthShare * analysis.noteStrength[strongest] > strength)
            return false;
    }

    // 5. The consistency test, once per hop, note and mode.
    const bool isTopNote = count == 0 || other[count - 1] < note;
    const int mode = isTopNote ? kModeTop : (insideChord ? kModeInsideChord : kModeInner);
    int& cached = analysis.consistencyCache[mode][note];
    if (cached == 0)
        cached = HarmonicConsistencyTest(analysis, note, isTopNote, insideChord) ? 1 : -1;
    if (cached < 0)
        return false;

    // 6. Spacing: the note's own harmonics must stand above the spectrum
    // between them.
    if (!insideChord)
    {
        int notes[kMaxNotesPerMask + 1];
        int n = 0;
        bool placed = false;
        for (int i = 0; i < count; ++i)
        {
            if (!placed && note < other[i])
            {
                notes[n++] = note;
                placed = true;
            }
            notes[n++] = other[i];
        }
        if (!placed)
            notes[n++] = note;
        int map[kSpectrumBins];
        AssignBinsToNotes(analysis, notes, n, map);

        const float f = EstimateFundamentalBin(analysis, note);
        const float halfSteps = note < kHalfStepCombLowestNote ? kSpacingLimit : SpacingRatio(analysis, note, f, map, false);
        const float thirdSteps = note < kThirdStepCombLowestNote ? kSpacingLimit : SpacingRatio(analysis, note, f, map, true);
        const float spacing = MinimumKeepingNaN(halfSteps, thirdSteps);

        if (isTopNote)
        {
            if (!(spacing >= kTopSpacingRequired))
                return false;
            if (MaskHasNote(others, note - 1) && !(SemitoneBelowScore(analysis, note) >= kTopSemitoneBelowRequired))
                return false;
            if (note >= kFifthCheckLowestNote && MaskHasNote(others, note - 7)
                && !(FifthBelowScore(analysis, note) >= kTopLowerIntervalRequired))
                return false;
            if (note >= kOctaveCheckLowestNote && MaskHasNote(others, note - 12)
                && !(OctaveBelowScore(analysis, note) >= kTopLowerIntervalRequired))
                return false;
            if (note >= kTwelfthCheckLowestNote && MaskHasNote(others, note - 19)
                && !(TwelfthBelowScore(analysis, note) >= kTopLowerIntervalRequired))
                return false;
        }
        else if (!(spacing >= kInnerSpacingRequired))
            return false;
    }

    // 7. Next to a semitone neighbour only dominance decides; otherwise the
    // note must also explain weight that the notes above it leave uncovered.
    const bool hasNeighbour = MaskHasNote(others, note - 1) || MaskHasNote(others, note + 1);
    bool othersAdjacent = count <= 2;
    NoteMask above = 0;
    for (int i = 0; i < count; ++i)
    {
        if (other[i] < note - 1 || other[i] > note + 1)
            othersAdjacent = false;
        if (other[i] > note)
            above |= NoteBit(other[i]);
    }
    if (hasNeighbour && othersAdjacent)
        return NeighbourDominance(analysis, note, others);
    return UncoveredHarmonicScore(analysis, above, note) >= kUncoveredRequired
           && NeighbourDominance(analysis, note, others);
}

NoiseFloorWalk WalkNoiseFloor(const SpectrumAnalysis& analysis, int note, float aboveRatio)
{
    NoiseFloorWalk walk;
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        const int bin = analysis.harmonicBin[note][k];
        if (bin == 0)
            break;
        const float amplitude = analysis.harmonicAmplitude[note][k];
        const float floor = analysis.noiseFloor[bin];
        if (floor > 0.0f)
        {
            const float ratio = amplitude / floor;
            walk.largestRatio = std::max(walk.largestRatio, ratio);
            (ratio > aboveRatio ? walk.above : walk.below) += 1;
        }
        else
        {
            (amplitude > 0.0f ? walk.above : walk.below) += 1;
        }
        if (walk.PeakClearsFloor() && walk.above >= 2 && walk.above / 2 > walk.below)
            break;
    }
    return walk;
}
