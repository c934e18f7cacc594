#include "recognition/NoteSetDecision.h"

#include "recognition/NoteFeatures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// Mask score: unexplained peaks are looked for this many peaks either side of an explained one.
constexpr int kUnexplainedReach = 6;

// Harmonic support: a harmonic passes when twice its level reaches its
// neighbours'; a failing one is excused when another note has a harmonic this close.
constexpr float kSupportFactor = 2.0f;
constexpr int kSupportExcuseBins = 10;

// Hold tests for new notes.
constexpr float kMinCoverage = 0.75f;
constexpr float kMinHarmonicSupport = 1.75f;
constexpr float kMinGoodShapeShare = 0.499f;
constexpr float kMinHigherShare = 0.9f;
constexpr float kNoiseFloorAbove = 1.33f;
constexpr float kMinAboveShare = 0.9f;
constexpr int kHoldWeak = 1;
constexpr int kHoldNeighbourPeaks = 2;

// The decision chain.
constexpr float kPoorlyExplained = 0.55f; // at or below: keep only confirmed notes
constexpr int kConfirmationHops = 6;
constexpr float kMinHoldOnsetWeight = 0.5f;
constexpr float kEnvelopeDecay = 0.95f;
constexpr float kChangeDecay = 0.92f;
constexpr int kRecentChangeHops = 10;
constexpr int kQuietSpellHops = 10;
constexpr float kContinuityAfterQuiet = 0.0272f;
constexpr float kContinuity = 0.0204f;
// The continuity rule looks at the spectral change of the hops 3 to 9 before
// the current one: a fresh note's own attack is not yet counted.
constexpr int kContinuityChangeFirst = 3;
constexpr int kContinuityChangeLast = 9;
constexpr int kStringNotes = 7; // entries of StringTuning::openStringNote
constexpr int kFinalMaskRingSize = 20;
constexpr int kChangeRingSize = 50;
static_assert(sizeof(NoteSetDecision::finalMaskRing) == kFinalMaskRingSize * sizeof(NoteMask));
static_assert(sizeof(NoteSetDecision::spectralChangeRing) == kChangeRingSize * sizeof(float));

int CountNotes(NoteMask mask) { return std::popcount(mask); }

// A single note that is `reference` itself or `reference` slid by a semitone.
bool IsSingleNoteOrSemitoneOf(NoteMask mask, NoteMask reference)
{
    return CountNotes(mask) == 1 && (reference == mask || reference == (mask >> 1) || reference == (mask << 1));
}

void Hold(int holdCount[kNoteSlots], int note, int hops) { holdCount[note] = std::max(holdCount[note], hops); }

int PeakCount(const SpectrumAnalysis& analysis) { return std::clamp(analysis.peakCount, 0, kMaxPeaks); }

float RefinedAt(const SpectrumAnalysis& analysis, int bin)
{
    // Harmonics sit at least one bin inside the spectrum, but their shape
    // test looks two bins either side: keep those reads inside it.
    return analysis.refinedSpectrum[std::clamp(bin, 0, kSpectrumBins - 1)];
}
} // namespace

float NoteMaskScore(const SpectrumAnalysis& analysis, NoteMask mask)
{
    float weight[kPeakCapacity] = {};
    AccumulatePeakWeights(analysis, weight, mask);

    const int peaks = PeakCount(analysis);
    bool visited[kPeakCapacity] = {};
    float explained = 0.0f;
    int explainedCount = 0;
    for (int p = 0; p < peaks; ++p)
    {
        if (!(weight[p] > 0.0f))
            continue;
        for (int i = analysis.peakStart[p]; i < analysis.peakEnd[p]; ++i)
            explained += std::min(weight[p], analysis.magnitude[i]);
        ++explainedCount;
        visited[p] = true;
    }

    float unexplained = 0.0f;
    int unexplainedCount = 0;
    auto visit = [&](int q) {
        if (visited[q])
            return;
        for (int i = analysis.peakStart[q]; i < analysis.peakEnd[q]; ++i)
            unexplained += analysis.magnitude[i];
        ++unexplainedCount;
        visited[q] = true;
    };
    for (int p = 0; p < peaks; ++p)
    {
        if (!(weight[p] > 0.0f))
            continue;
        for (int q = p - 1; q >= std::max(p - kUnexplainedReach, 0); --q)
            visit(q);
        for (int q = p + 1; q <= std::min(p + kUnexplainedReach, peaks - 1); ++q)
            visit(q);
    }

    if (explained <= 0.0f)
        return 0.0f;
    if (unexplained <= 0.0f)
        return 1.0f;
    const float a = explained / static_cast<float>(explainedCount);
    const float u = unexplained / static_cast<float>(unexplainedCount);
    return a / (a + u);
}

float MaskCoverage(const SpectrumAnalysis& analysis, NoteMask mask)
{
    float weight[kPeakCapacity] = {};
    AccumulatePeakWeights(analysis, weight, mask);

    float explained = 0.0f;
    for (float w : weight)
        explained += w;
    float total = 0.0f;
    const int peaks = PeakCount(analysis);
    for (int p = 0; p < peaks; ++p)
    {
        const int bin = analysis.peakBin[p];
        if (weight[p] > 0.0f && !(analysis.sidelobe[bin] > 0.0f))
            total += analysis.refinedSpectrum[bin];
    }
    if (total == 0.0f)
        return explained > 0.0f ? 1.0f : 0.0f;
    return explained / total;
}

float NoteHarmonicSupport(const SpectrumAnalysis& analysis, int note, NoteMask mask)
{
    int others[kMaxHypothesisNotes];
    int otherCount = 0;
    {
        int listed[kMaxHypothesisNotes];
        const int count = ListNotesAscending(mask, listed, kMaxHypothesisNotes);
        for (int i = 0; i < count; ++i)
            if (listed[i] != note)
                others[otherCount++] = listed[i];
    }

    const int* bins = analysis.harmonicBin[note];
    auto s = [&](int k) { return analysis.refinedSpectrum[bins[k - 1]]; };

    int passes = 0;
    int faults = 0;
    for (int k = 1; k <= kNoteHarmonics; ++k)
    {
        const int b = bins[k - 1];
        if (b == 0)
            continue;
        float neighbours;
        if (k == 1)
            neighbours = std::min(s(2), s(3));
        else if (k < kNoteHarmonics)
            neighbours = std::min(s(k - 1), s(k + 1));
        else
            neighbours = s(kNoteHarmonics - 1);

        if (kSupportFactor * s(k) >= neighbours)
        {
            ++passes;
            continue;
        }
        // Another note's harmonic close by explains a dip in this one.
        bool excused = false;
        for (int i = 0; i < otherCount && !excused; ++i)
            for (int j = 0; j < kNoteHarmonics; ++j)
            {
                const int ob = analysis.harmonicBin[others[i]][j];
                if (ob != 0 && std::abs(ob - b) < kSupportExcuseBins)
                {
                    excused = true;
                    break;
                }
            }
        if (!excused)
            ++faults;
    }
    // No faults gives infinity (passes every threshold); nothing at all gives NaN (fails every one).
    return static_cast<float>(passes) / (2.0f * static_cast<float>(faults));
}

void NonRealTimeFilter::AdjustHoldCounts(NoteMask selection, NoteMask previousSelection, int holdCount[kNoteSlots],
                                         bool singleShift) const
{
    if (analysis == nullptr)
        return;
    const SpectrumAnalysis& a = *analysis;

    int fresh[kMaxHypothesisNotes];
    const int freshCount = ListNotesAscending(selection & ~previousSelection, fresh, kMaxHypothesisNotes);

    if (MaskCoverage(a, selection) < kMinCoverage)
        for (int i = 0; i < freshCount; ++i)
            Hold(holdCount, fresh[i], kHoldWeak);
    if (freshCount == 0)
        return;

    for (int i = 0; i < freshCount; ++i)
    {
        const int note = fresh[i];
        const int* bins = a.harmonicBin[note];

        if (!(NoteHarmonicSupport(a, note, selection) >= kMinHarmonicSupport))
            Hold(holdCount, note, kHoldWeak);

        // Harmonic shape: a real partial is a local maximum of the refined
        // spectrum (or the upper bin of a flat top).
        int good = 0, bad = 0;
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const int b = bins[k];
            if (b == 0)
                continue;
            if (a.sidelobe[b] > 0.0f)
            {
                ++bad;
                continue;
            }
            const float r = RefinedAt(a, b), r1 = RefinedAt(a, b + 1), r2 = RefinedAt(a, b + 2);
            const float l1 = RefinedAt(a, b - 1), l2 = RefinedAt(a, b - 2);
            if (r >= r1 && (r <= l1 || r1 >= r2))
                ++good;
            else if (l1 < r || l1 > l2)
                ++bad;
            else
                ++good;
        }
        const float goodShare = static_cast<float>(good) / static_cast<float>(good + bad);
        if (!(goodShare >= kMinGoodShapeShare))
            Hold(holdCount, note, kHoldWeak);

        // Neighbour peaks: the note's harmonics should stand above the peaks
        // beside them. A slide of one note is exempt.
        if (!singleShift)
        {
            const int peaks = PeakCount(a);
            int higher = 0, lower = 0;
            for (int k = 0; k < kNoteHarmonics; ++k)
            {
                const int b = bins[k];
                if (b == 0)
                    break;
                const int p = a.peakOfBin[b];
                const float m = a.magnitude[b];
                if (p + 1 < peaks)
                    (m > a.magnitude[a.peakBin[p + 1]] ? higher : lower) += 1;
                if (p >= 1)
                    (m > a.magnitude[a.peakBin[p - 1]] ? higher : lower) += 1;
            }
            const float higherShare = 2.0f * static_cast<float>(higher) / static_cast<float>(higher + lower);
            if (!(higherShare > kMinHigherShare))
                Hold(holdCount, note, kHoldNeighbourPeaks);
        }

        // Noise floor: enough harmonics must stand clear of it.
        const NoiseFloorWalk walk = WalkNoiseFloor(a, note, kNoiseFloorAbove);
        if (!walk.PeakClearsFloor() || !(walk.AboveShare() > kMinAboveShare))
            Hold(holdCount, note, kHoldWeak);
    }
}

void NoteSetDecision::Clear()
{
    std::memset(holdCount, 0, sizeof holdCount);
    previousSelection = 0;
    std::memset(finalMaskRing, 0, sizeof finalMaskRing);
    finalMaskIndex = 0;
    std::memset(spectralChangeRing, 0, sizeof spectralChangeRing);
    spectralChangeIndex = 0;
    std::memset(previousEnvelope, 0, sizeof previousEnvelope);
}

// Both rings keep the index of their newest entry and advance it before
// writing, so the entry pushed t hops ago is at (index - t) mod size.
//
// RecentChange feeds the filter's Update, which runs before Decide: it
// therefore sees the ten values up to the previous hop, never this hop's
// (Decide pushes it). Call it before Decide in every hop.
float NoteSetDecision::RecentChange() const
{
    constexpr int size = kChangeRingSize;
    float largest = spectralChangeRing[spectralChangeIndex];
    for (int t = 1; t < kRecentChangeHops; ++t)
        largest = std::max(largest, spectralChangeRing[(spectralChangeIndex - t + size) % size]);
    return largest;
}

NoteSetDecision::Outcome NoteSetDecision::Decide(SpectrumAnalysis& analysis, NonRealTimeFilter& filter,
                                                 NoteMask selection, const StringTuning& tuning,
                                                 const float onsetWeight[kNoteSlots], int ownedBin[kNoteSlots][12],
                                                 float levelRows[kNoteSlots][12])
{
    constexpr int maskRingSize = kFinalMaskRingSize;
    constexpr int changeRingSize = kChangeRingSize;
    auto finalMaskBack = [&](int t) { return finalMaskRing[(finalMaskIndex - t + maskRingSize) % maskRingSize]; };
    const NoteMask newestFinal = finalMaskBack(0);

    NoteMask s = selection;

    // Nothing sounds below the lowest string (an 8-bit sum, as the tuning stores notes).
    std::uint8_t lowest = 255;
    const int strings = std::min<int>(tuning.stringCount, kStringNotes);
    for (int i = 0; i < strings; ++i)
        lowest = std::min(lowest, static_cast<std::uint8_t>(tuning.openStringNote[i] + tuning.transpose));
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote && n < lowest; ++n)
        s &= ~NoteBit(n);

    // A poorly explained selection keeps only notes that sounded throughout
    // the last six hops, and so do all hypotheses.
    if (NoteMaskScore(analysis, s) <= kPoorlyExplained)
    {
        NoteMask confirmed = s;
        for (int t = 0; t < kConfirmationHops; ++t)
            confirmed &= finalMaskBack(t);
        s = confirmed;
        filter.AndMasks(confirmed);
    }

    const bool singleShift = IsSingleNoteOrSemitoneOf(s, previousSelection);
    filter.AdjustHoldCounts(s, previousSelection, holdCount, singleShift);

    // An onset that is not the top one is less certain: 0.5 waits one more hop.
    {
        int fresh[kMaxHypothesisNotes];
        const int freshCount = ListNotesAscending(s & ~previousSelection, fresh, kMaxHypothesisNotes);
        for (int i = 0; i < freshCount; ++i)
        {
            const float w = onsetWeight[fresh[i]];
            if (w >= kMinHoldOnsetWeight)
                holdCount[fresh[i]] += static_cast<int>(std::floor(1.0f / w + 0.5f)) - 1;
        }
    }

    // Held notes stay out, except for a single note sliding on from the last hop.
    NoteMask f = s;
    if (!IsSingleNoteOrSemitoneOf(s, newestFinal))
        for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
            if (holdCount[n] > 0)
                f &= ~NoteBit(n);

    // Spectral change: 1 - cosine between this hop's peak envelope and the
    // previous one's, decaying by 0.92 per hop.
    float envelope[kSpectrumBins];
    {
        const float* m = analysis.magnitude;
        envelope[0] = 0.0f;
        float h = 0.0f;
        for (int i = 1; i < kSpectrumBins; ++i)
        {
            const float v = m[i] > m[i - 1] ? m[i] : 0.0f;
            h = std::max(v, kEnvelopeDecay * h);
            envelope[i] = h;
        }
        h = 0.0f;
        for (int i = kSpectrumBins - 2; i >= 0; --i)
        {
            const float v = m[i] > m[i + 1] ? m[i] : 0.0f;
            h = std::max(v, kEnvelopeDecay * h);
            envelope[i] = std::max(envelope[i], h);
        }
    }
    double dot = 0.0, norm = 0.0, previousNorm = 0.0;
    for (int i = 0; i < kSpectrumBins; ++i)
    {
        dot += static_cast<double>(envelope[i]) * previousEnvelope[i];
        norm += static_cast<double>(envelope[i]) * envelope[i];
        previousNorm += static_cast<double>(previousEnvelope[i]) * previousEnvelope[i];
    }
    float change = 0.0f;
    if (norm > 0.0 && previousNorm > 0.0)
        change = std::clamp(static_cast<float>(1.0 - dot / std::sqrt(norm * previousNorm)), 0.0f, 1.0f);
    const float pushed = std::max(kChangeDecay * spectralChangeRing[spectralChangeIndex], change);
    spectralChangeIndex = (spectralChangeIndex + 1) % changeRingSize;
    spectralChangeRing[spectralChangeIndex] = pushed;
    std::memcpy(previousEnvelope, envelope, sizeof previousEnvelope);

    // Continuity: a poorly explained final mask without a recent spectral
    // change keeps only notes that already sounded. "3 to 9 hops before the
    // current one" counts this hop's push (just written) as 0.
    if (!IsSingleNoteOrSemitoneOf(f, newestFinal))
    {
        const float score = NoteMaskScore(analysis, f);
        bool quiet = true;
        for (int t = 0; t < kQuietSpellHops; ++t)
            quiet = quiet && finalMaskBack(t) == 0;
        const float threshold = quiet ? kContinuityAfterQuiet : kContinuity;
        float m = 0.0f;
        for (int t = kContinuityChangeFirst; t <= kContinuityChangeLast; ++t)
            m = std::max(m, spectralChangeRing[(spectralChangeIndex - t + changeRingSize) % changeRingSize]);
        if (score * score * std::sqrt(m) <= threshold)
            f &= newestFinal;
    }

    ComputeNoteHarmonicLevels(analysis, s, ownedBin, levelRows);

    Outcome outcome;
    outcome.finalMask = f;
    outcome.selection = s;
    outcome.finalScore = NoteMaskScore(analysis, f);
    outcome.changed = f != newestFinal;
    outcome.spectralChange = pushed;
    return outcome;
}

void NoteSetDecision::AfterTracking(const Outcome& outcome)
{
    constexpr int maskRingSize = kFinalMaskRingSize;
    finalMaskIndex = (finalMaskIndex + 1) % maskRingSize;
    finalMaskRing[finalMaskIndex] = outcome.finalMask;
    previousSelection = outcome.selection;
    for (int& h : holdCount)
        if (h > 0)
            --h;
}
