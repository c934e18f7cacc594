#include "modules/tracking/BassTrackerAnalysis.h"

#include "dsp/VectorSinCos.h"
#include "engine/frame/FrameOperations.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kAxisPoints = BassTrackerSetUp::kAxisPoints;
constexpr int kHarmonics = BassTrackerSetUp::kHarmonics;
constexpr int kSearched = BassTrackerSetUp::kSearchedCandidates;
constexpr int kPeakNeighbours = 10;
constexpr int kTopPeaks = 8;
constexpr float kLowestFundamental = 4.0f;  // axis position a fundamental must lie above
constexpr float kOddShare = 0.33f;          // of the harmonic sum, for a single note
constexpr float kPairAdvantage = 1.4f;      // a pair beats a single note by this factor
constexpr float kPairHarmonicReach = 2.0f;  // axis points
constexpr float kBankThreshold = 0.001f;
constexpr float kSameNote = 0.25f;          // semitones
constexpr float kNearestReach = 48.0f;      // semitones
constexpr float kAttackWindowMs = 100.0f;
constexpr float kAttackLevelFactor = 2.0f;
constexpr float kConfirmMs = 10.0f;         // a new note is chosen this long before it starts
constexpr int kNewVoiceRingEntries = 16;
constexpr float kRepluckMinAgeMs = 60.0f;   // a voice this young is still its own pluck
constexpr float kRepluckLevelRise = 1.25f;  // over the voice's lowest level of the window
constexpr float kRepluckWindowMs = 50.0f;
constexpr float kRepluckSettleMs = 25.0f;   // a pluck of another note would have started it by then

std::atomic<std::uint64_t> setUpSerials { 0 };

double NoteFrequency(int note)
{
    return 440.0 * std::exp2((note - 69) / 12.0);
}

// sqrt(S(x)), and whether the position lies inside the spectrum.
bool RootAt(const WarpedAxis& axis, float x, const float* spectrum, float& root)
{
    float value;
    if (!axis.SampleTableAtAxis(x, spectrum, &value))
        return false;
    root = std::sqrt(value);
    return true;
}

float RootSumAt(const WarpedAxis& axis, const float* positions, int count, const float* spectrum)
{
    float sum = 0.0f;
    float root;
    for (int k = 0; k < count; ++k)
        if (RootAt(axis, positions[k], spectrum, root))
            sum += root;
    return sum;
}

float RootSumAtMidpoints(const WarpedAxis& axis, const float* positions, int count, const float* spectrum)
{
    float sum = 0.0f;
    float root;
    for (int k = 0; k + 1 < count; ++k)
        if (RootAt(axis, (positions[k] + positions[k + 1]) * 0.5f, spectrum, root))
            sum += root;
    return sum;
}

// The positions of harmonics 1, 2, ... 7 of candidate i's fundamental (at
// axis position 0.1 i), up to the first that lies at the axis end or beyond:
// the set-up's table holds them.
int HarmonicPositionsBelowEnd(const BassTrackerSetUp& setUp, int candidate, float (&positions)[kHarmonics])
{
    const float* table = setUp.harmonicPositions[candidate];
    int count = 0;
    while (count < kHarmonics && table[count] < static_cast<float>(kAxisPoints))
    {
        positions[count] = table[count];
        ++count;
    }
    return count;
}

struct Peak
{
    float value = -1.0f;
    int index = -1;

    float Position() const { return 0.1f * static_cast<float>(index); }
};

// The eight greatest non-zero local maxima of the scores: a peak greater
// than a kept one goes before it, an equal one after it.
void TopPeaks(const float* scores, Peak (&top)[kTopPeaks])
{
    for (int i = 0; i < kSearched; ++i)
    {
        const float score = scores[i];
        if (score == 0.0f)
            continue;
        // The nearest neighbours first: they rule out most candidates.
        bool isPeak = true;
        for (int d = 1; d <= kPeakNeighbours && isPeak; ++d)
            isPeak = (i - d < 0 || !(scores[i - d] > score)) && (i + d >= kSearched || !(scores[i + d] > score));
        if (!isPeak)
            continue;
        for (int s = 0; s < kTopPeaks; ++s)
        {
            if (score > top[s].value)
            {
                for (int t = kTopPeaks - 1; t > s; --t)
                    top[t] = top[t - 1];
                top[s] = { score, i };
                break;
            }
        }
    }
}

BassCandidate CandidateAt(const WarpedAxis& axis, float a, const float* spectrum)
{
    return { BassPitchAtAxis(axis, a), HarmonicSum(axis, a, spectrum) };
}

int NearestVoice(const CadenzFrame& frame, float pitch)
{
    int nearest = -1;
    float distance = kNearestReach;
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        const FrameVoice& v = frame.voices[i];
        if (v.channel != 1)
            continue;
        const float d = std::fabs(FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex) - pitch);
        if (d < distance)
        {
            distance = d;
            nearest = i;
        }
    }
    return nearest;
}

// Removes voice i together with its marks.
void RemoveMarkedVoice(CadenzFrame& frame, bool (&updated)[kFrameMaxVoices], bool (&held)[kFrameMaxVoices], int i)
{
    for (int j = i; j + 1 < frame.voiceCount; ++j)
    {
        updated[j] = updated[j + 1];
        held[j] = held[j + 1];
    }
    updated[frame.voiceCount - 1] = false;
    held[frame.voiceCount - 1] = false;
    RemoveVoice(frame, i);
}

// Whether the voice's level has fallen anywhere in the history it holds
// (entry by entry, newest first). Until then the bank is still ringing up
// on its pluck and a rising level is no new attack.
bool HasPassedItsRingUp(const FrameVoice& v)
{
    const int span = std::min(v.age, kVoiceHistoryLength - 1);
    for (int back = 0; back < span; ++back)
        if (FrameVoice::HistoryAt(v.levelHistory, v.levelIndex, back)
            < FrameVoice::HistoryAt(v.levelHistory, v.levelIndex, back + 1))
            return true;
    return false;
}

// The voice's lowest level over the last 50 ms of its history (at least
// its newest entry).
float LowestRecentLevel(const FrameVoice& v, float blockMs)
{
    const int entries = blockMs > 0.0f ? static_cast<int>(std::ceil(kRepluckWindowMs / blockMs)) : 1;
    const int span = std::clamp(std::min(entries, v.age), 1, kVoiceHistoryLength);
    float lowest = FrameVoice::NewestEntry(v.levelHistory, v.levelIndex);
    for (int back = 1; back < span; ++back)
        lowest = std::min(lowest, FrameVoice::HistoryAt(v.levelHistory, v.levelIndex, back));
    return lowest;
}

void AppendNewVoice(CadenzFrame& frame, int note, float level)
{
    FrameVoice& v = frame.voices[frame.voiceCount++];
    ResetVoice(v);
    v.age = 0;
    v.bent = 0;
    v.channel = 1;
    v.note = note;
    v.onsetPitch = static_cast<float>(note);
    v.string = 0;
    v.brightness = 0.0f;
    v.extraValue = 0.0f;
    for (int k = 1; k <= kNewVoiceRingEntries; ++k)
    {
        v.pitchHistory[k] = static_cast<float>(note);
        v.levelHistory[k] = level;
        v.scoreHistory[k] = 0.0f;
    }
    v.pitchIndex = kNewVoiceRingEntries;
    v.levelIndex = kNewVoiceRingEntries;
    v.scoreIndex = kNewVoiceRingEntries;
}
} // namespace

std::unique_ptr<BassTrackerSetUp> BassTrackerSetUp::Create(int rate, int low, int high)
{
    auto s = std::make_unique<BassTrackerSetUp>();
    s->sampleRate = rate;
    s->lowNote = low;
    s->highNote = high;
    s->axis = WarpedAxis(low, high);
    s->serial = setUpSerials.fetch_add(1, std::memory_order_relaxed) + 1;
    const WarpedAxis& axis = s->axis;

    for (int i = 0; i < kCandidates; ++i)
    {
        const float a = 0.1f * static_cast<float>(i);
        const float f = axis.AxisToFrequency(a);
        for (int k = 1; k <= kHarmonics; ++k)
        {
            s->harmonicPositions[i][k - 1] = axis.FrequencyToAxis(static_cast<float>(k) * f);
            s->betweenPositions[i][k - 1] = axis.FrequencyToAxis((static_cast<float>(k) + 0.5f) * f);
        }
    }
    for (int i = 0; i < kSearchedCandidates; ++i)
    {
        s->harmonicTerms[i].Take(s->harmonicPositions[i], kHarmonics);
        s->betweenTerms[i].Take(s->betweenPositions[i], kHarmonics);
    }

    for (int i = 0; i < kAxisPoints; ++i)
    {
        const double f = axis.AxisToFrequency(i);
        for (int bank = 0; bank < kBanks; ++bank)
            s->resonatorFrequencies[bank * kAxisPoints + i] = f;
    }
    // Bank k's bandwidth, rate / D, is 2 f(low) / m(k) Hz.
    const double halfRateOverLowest = (rate / 2.0) / NoteFrequency(low);
    for (int bank = 0; bank < kBanks; ++bank)
        for (int i = 0; i < kAxisPoints; ++i)
            s->bandwidthDivisors[bank * kAxisPoints + i] = kBandwidthFactors[bank] * halfRateOverLowest;

    // The bank takes the frequencies up to the first that is not positive.
    int n = 0;
    while (n < kResonators && s->resonatorFrequencies[n] > 0.0)
    {
        s->analyser.frequencies[n] = static_cast<float>(s->resonatorFrequencies[n]);
        ++n;
    }
    s->analyser.Design(n, s->bandwidthDivisors, rate);
    s->plucks.Design(rate);
    return s;
}

void BassPluckDetector::Design(int sampleRate)
{
    // A Butterworth-like high-pass section (Q = 1/sqrt 2), used twice.
    const double w0 = 2.0 * 3.14159265358979323846 * kCutoffHz / sampleRate;
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double c = std::cos(w0);
    const double a0 = 1.0 + alpha;
    b[0] = (1.0 + c) / 2.0 / a0;
    b[1] = -(1.0 + c) / a0;
    b[2] = b[0];
    a[0] = -2.0 * c / a0;
    a[1] = (1.0 - alpha) / a0;
    smoothing = std::exp(-1000.0 / (kSmoothingMs * sampleRate));
    windowReadings = std::clamp(static_cast<int>(std::ceil(kWindowMs * 0.001 * sampleRate / kStep)), 1, kReadings);
    for (auto& section : state)
        for (double& value : section)
            value = 0.0;
    envelope = 0.0;
    readingCount = 0;
    newest = -1;
    untilReading = kStep;
    armed = true;
    rise = 0.0f;
}

float BassPluckDetector::RiseOfNewest() const
{
    const int span = std::min(readingCount, windowReadings);
    float lowest = readings[newest];
    for (int back = 1; back < span; ++back)
        lowest = std::min(lowest, readings[(newest - back + kReadings) % kReadings]);
    return readings[newest] - lowest;
}

bool BassPluckDetector::Run(const float* x, int n)
{
    bool plucked = false;
    for (int i = 0; i < n; ++i)
    {
        double y = x[i];
        for (auto& s : state)
        {
            const double out = b[0] * y + b[1] * s[0] + b[2] * s[1] - a[0] * s[2] - a[1] * s[3];
            s[1] = s[0];
            s[0] = y;
            s[3] = s[2];
            s[2] = out;
            y = out;
        }
        envelope = smoothing * envelope + (1.0 - smoothing) * y * y;
        if (--untilReading > 0)
            continue;
        untilReading = kStep;
        newest = (newest + 1) % kReadings;
        readingCount = std::min(readingCount + 1, kReadings);
        readings[newest] = std::max(kFloorDb, static_cast<float>(10.0 * std::log10(envelope + 1e-30)));
        rise = RiseOfNewest();
        if (armed && rise >= kRiseDb)
        {
            armed = false;
            plucked = true;
        }
        else if (!armed && rise < kRearmDb)
            armed = true;
    }
    // Denormal guard: a decayed filter settles at exact zero.
    for (auto& s : state)
        for (double& value : s)
            if (std::fabs(value) < 1e-30)
                value = 0.0;
    return plucked;
}

void BassPluckCue::Follow(bool plucked, float blockMs)
{
    if (plucked)
        pendingMs = 0.0f;
    else if (Pending())
        pendingMs = pendingMs + blockMs > kLifeMs ? -1.0f : pendingMs + blockMs;
}

void BassNoteWatch::Follow(const BassCandidateList& chosen, float blockMs)
{
    float ms[BassCandidateList::kCapacity] {};
    const int count = std::min(chosen.count, BassCandidateList::kCapacity);
    for (int c = 0; c < count; ++c)
    {
        float before = 0.0f;
        for (int p = 0; p < std::min(notes.count, BassCandidateList::kCapacity); ++p)
            if (std::fabs(notes.notes[p].pitch - chosen.notes[c].pitch) <= kSameNoteReach)
                before = std::max(before, chosenMs[p]);
        ms[c] = before + blockMs;
    }
    notes = chosen;
    notes.count = count;
    for (int c = 0; c < BassCandidateList::kCapacity; ++c)
        chosenMs[c] = ms[c];
}

float BassNoteWatch::ChosenMs(float pitch) const
{
    for (int c = 0; c < std::min(notes.count, BassCandidateList::kCapacity); ++c)
        if (notes.notes[c].pitch == pitch)
            return chosenMs[c];
    return 0.0f;
}

float BassPitchAtAxis(const WarpedAxis& axis, float x)
{
    const double f = axis.AxisToFrequency(x);
    if (!(f >= 1.0))
        return 0.0f;
    return static_cast<float>(12.0 * std::log2(f / 6.875) - 3.0);
}

float HarmonicSum(const WarpedAxis& axis, float x, const float* spectrum)
{
    const float f = axis.AxisToFrequency(x);
    float sum = 0.0f;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        float value;
        if (axis.SampleTableAtFrequency(static_cast<float>(k) * f, spectrum, &value))
            sum += value;
    }
    return 100.0f * sum;
}

void BassSampleTerms::Take(const float* positions, int positionCount)
{
    // The axis's own test and weight (warped_axis::SampleTable), once.
    count = 0;
    for (int k = 0; k < positionCount && k < kMaxTerms; ++k)
    {
        const float x = positions[k];
        if (!(x > 0.0f && x + 1.0f < static_cast<float>(kAxisPoints)))
            continue;
        const int entry = static_cast<int>(x);
        index[count] = entry;
        weight[count] = 1.0f - x + static_cast<float>(entry);
        ++count;
    }
}

void BassBankLanes::Take(const float (&banks)[BassTrackerSetUp::kBanks][kAxisPoints])
{
    for (int j = 0; j < kAxisPoints; ++j)
        for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
        {
            entries[j][k] = banks[k][j];
            steps[j][k] = j + 1 < kAxisPoints ? banks[k][j] - banks[k][j + 1] : 0.0f;
        }
}

namespace
{
static_assert(BassTrackerSetUp::kBanks == 4, "one bank per lane of a four-lane vector");

// The sum of sqrt(S) over one candidate's terms in the four banks at once.
// Lane by lane the arithmetic, and its order, is the scalar sum's.
simd::f32x4 RootSumLanes(const BassBankLanes& banks, const BassSampleTerms& terms)
{
    simd::f32x4 sum = simd::Splat(0.0f);
    for (int t = 0; t < terms.count; ++t)
    {
        const int j = terms.index[t];
        simd::f32x4 step, above;
        std::memcpy(&step, banks.steps[j], sizeof step);
        std::memcpy(&above, banks.entries[j + 1], sizeof above);
        const simd::f32x4 value = step * terms.weight[t] + above;
        simd::f32x4 root;
        for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
            root[k] = std::sqrt(value[k]);
        sum += root;
    }
    return sum;
}
} // namespace

void ScoreBassCandidates(const BassTrackerSetUp& setUp, const BassBankLanes& banks,
                         float (&scores)[BassTrackerSetUp::kBanks][kSearched])
{
    for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
        scores[k][0] = 0.0f;
    for (int i = 1; i < kSearched; ++i)
    {
        const simd::f32x4 score =
            RootSumLanes(banks, setUp.harmonicTerms[i]) - RootSumLanes(banks, setUp.betweenTerms[i]);
        for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
            scores[k][i] = score[k];
    }
}

float AnalyseBassCandidates(const BassTrackerSetUp& setUp, const float* spectrum, int minNotes, int maxNotes,
                            BassCandidateList& out)
{
    float banks[BassTrackerSetUp::kBanks][kAxisPoints];
    for (auto& bank : banks)
        std::memcpy(bank, spectrum, sizeof bank);
    BassBankLanes lanes;
    lanes.Take(banks);
    float scores[BassTrackerSetUp::kBanks][kSearched];
    ScoreBassCandidates(setUp, lanes, scores);
    return AnalyseBassCandidates(setUp, spectrum, scores[0], minNotes, maxNotes, out);
}

float AnalyseBassCandidates(const BassTrackerSetUp& setUp, const float* spectrum, const float* scores,
                            int minNotes, int maxNotes, BassCandidateList& out)
{
    const WarpedAxis& axis = setUp.axis;

    Peak top[kTopPeaks];
    TopPeaks(scores, top);
    // Each peak's harmonics, for the single notes and the pairs.
    float harmonics[kTopPeaks][kHarmonics];
    int harmonicCounts[kTopPeaks] {};
    for (int p = 0; p < kTopPeaks; ++p)
        if (top[p].Position() > kLowestFundamental)
            harmonicCounts[p] = HarmonicPositionsBelowEnd(setUp, top[p].index, harmonics[p]);

    float best = 0.0f;
    float bestA = 0.0f;
    for (int p = 0; p < kTopPeaks; ++p)
    {
        const float a = top[p].Position();
        if (!(a > kLowestFundamental))
            continue;
        const float* positions = harmonics[p];
        const int count = harmonicCounts[p];
        float odd = 0.0f;
        float root;
        for (int k = 0; k < count; k += 2) // harmonics 1, 3, 5, 7
            if (RootAt(axis, positions[k], spectrum, root))
                odd += root;
        const float all = RootSumAt(axis, positions, count, spectrum);
        const float between = RootSumAtMidpoints(axis, positions, count, spectrum);
        if (all > 0.0f && odd / all > kOddShare && all - between > best)
        {
            best = all - between;
            bestA = a;
        }
    }

    float pairBest = 0.0f;
    float pairA = 0.0f;
    float pairB = 0.0f;
    for (int p = 0; p < kTopPeaks - 1; ++p)
    {
        const float ap = top[p].Position();
        if (!(ap > kLowestFundamental))
            continue;
        const float* lp = harmonics[p];
        const int np = harmonicCounts[p];
        for (int q = p + 1; q < kTopPeaks; ++q)
        {
            const float aq = top[q].Position();
            if (!(aq > kLowestFundamental))
                continue;
            const float* lq = harmonics[q];
            const int nq = harmonicCounts[q];
            // Both lists ascend; on equal positions q's comes first, and
            // duplicates stay.
            float merged[2 * kHarmonics];
            int i = 0, j = 0, m = 0;
            while (i < np || j < nq)
                merged[m++] = (j < nq && (i >= np || lq[j] <= lp[i])) ? lq[j++] : lp[i++];
            const float score = RootSumAt(axis, merged, m, spectrum) - RootSumAtMidpoints(axis, merged, m, spectrum);
            if (score > pairBest)
            {
                pairBest = score;
                pairA = ap;
                pairB = aq;
            }
        }
    }

    switch (DecideBassNotes(axis, best, bestA, pairBest, pairA, pairB, minNotes, maxNotes))
    {
        case BassDecision::pair:
            out.Append(CandidateAt(axis, pairA, spectrum));
            out.Append(CandidateAt(axis, pairB, spectrum));
            return pairBest;
        case BassDecision::none:
            return 0.0f;
        case BassDecision::single:
            break;
    }
    out.Append(CandidateAt(axis, bestA, spectrum));
    return best;
}

BassDecision DecideBassNotes(const WarpedAxis& axis, float best, float bestA, float pairBest, float pairA,
                             float pairB, int minNotes, int maxNotes)
{
    if (maxNotes >= 2)
    {
        // A pair wins clearly, or it wins at all while its two notes sit on
        // the single note's second and third harmonics (two notes a fifth
        // apart whose common undertone looked like one note).
        const bool clearlyBetter = pairBest > kPairAdvantage * best;
        const bool onHarmonicsOfSingle = best < pairBest && pairBest <= kPairAdvantage * best
                                      && std::fabs(axis.TransposeAxis(bestA, 2.0f) - std::min(pairA, pairB))
                                             <= kPairHarmonicReach
                                      && std::fabs(axis.TransposeAxis(bestA, 3.0f) - std::max(pairA, pairB))
                                             <= kPairHarmonicReach;
        if (clearlyBetter || onHarmonicsOfSingle)
            return BassDecision::pair;
    }
    return minNotes > 1 ? BassDecision::none : BassDecision::single;
}

int ChooseBassBank(const float (&scores)[BassTrackerSetUp::kBanks])
{
    float best = kBankThreshold;
    int chosen = -1;
    for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
    {
        if (scores[k] > best)
        {
            best = scores[k];
            chosen = k;
        }
    }
    return chosen;
}

void UpdateBassVoices(CadenzFrame& frame, const BassCandidateList& chosen, const BassNoteWatch& watch,
                      int lowNote, int highNote, float blockMs, float historyBlockMs, BassPluckCue* pluck)
{
    frame.voiceCount = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    bool updated[kFrameMaxVoices] = {};
    // Voices that a note not yet confirmed would have ended.
    bool held[kFrameMaxVoices] = {};

    for (int c = 0; c < std::min(chosen.count, BassCandidateList::kCapacity); ++c)
    {
        const float pitch = chosen.notes[c].pitch;
        const float level = chosen.notes[c].level;
        if (!(static_cast<float>(lowNote) <= pitch && pitch <= static_cast<float>(highNote)))
            continue;

        const int nearest = NearestVoice(frame, pitch);
        const bool close = nearest >= 0
                        && std::fabs(FrameVoice::NewestEntry(frame.voices[nearest].pitchHistory,
                                                             frame.voices[nearest].pitchIndex)
                                     - pitch)
                               <= kSameNote;
        if (close)
        {
            FrameVoice& m = frame.voices[nearest];
            const float mLevel = FrameVoice::NewestEntry(m.levelHistory, m.levelIndex);
            // A pluck on the note a voice holds: the note starts again at
            // once, even where its level hardly dipped before.
            if (pluck != nullptr && pluck->pendingMs >= kRepluckSettleMs
                && blockMs * static_cast<float>(m.age) >= kRepluckMinAgeMs
                && level >= kRepluckLevelRise * LowestRecentLevel(m, blockMs) && level > 0.0f)
            {
                const int note = m.note;
                RemoveMarkedVoice(frame, updated, held, nearest);
                AppendNewVoice(frame, note, level);
                FrameVoice::PushHistory(frame.voices[frame.voiceCount - 1], pitch, level, historyBlockMs);
                updated[frame.voiceCount - 1] = true;
                pluck->pendingMs = -1.0f;
                continue;
            }
            if (blockMs * static_cast<float>(m.age) >= kAttackWindowMs
                || level <= kAttackLevelFactor * std::max(mLevel, 1.0f) || !HasPassedItsRingUp(m))
            {
                FrameVoice::PushHistory(m, pitch, level, historyBlockMs);
                updated[nearest] = true;
                continue;
            }
            // A new attack on the same note within its first 100 ms.
            RemoveMarkedVoice(frame, updated, held, nearest);
        }

        const int note = static_cast<int>(std::floor(pitch + 0.5f));
        if (!close)
        {
            // The voice's own note, farther than a quarter semitone from its
            // last pitch: the same string, not a new attack. It continues.
            const int sameNote = FindVoice(frame, 1, note);
            if (sameNote >= 0)
            {
                if (!updated[sameNote])
                    FrameVoice::PushHistory(frame.voices[sameNote], pitch, level, historyBlockMs);
                updated[sameNote] = true;
                continue;
            }
        }
        // A new note counts once it has been chosen for 10 ms: while the
        // bank rings up on a pluck, the first blocks' winners jump between
        // unrelated notes. Until then the voice it would end stays.
        if (watch.ChosenMs(pitch) < kConfirmMs)
        {
            if (nearest >= 0 && !close)
                held[nearest] = true;
            continue;
        }
        if (level > 0.0f && FindVoice(frame, 1, note) < 0)
        {
            // Beyond the limit a new note is dropped rather than pushed into
            // a voice of another note.
            if (frame.voiceCount >= kFrameNoteVoiceLimit)
                continue;
            AppendNewVoice(frame, note, level);
            if (pluck != nullptr)
                pluck->pendingMs = -1.0f; // the pluck was this new note's
        }
        const int target = NearestVoice(frame, static_cast<float>(note));
        if (target >= 0)
        {
            FrameVoice::PushHistory(frame.voices[target], pitch, level, historyBlockMs);
            updated[target] = true;
        }
    }

    // A held voice repeats its last pitch and level.
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        if (!held[i] || updated[i])
            continue;
        FrameVoice& v = frame.voices[i];
        FrameVoice::PushHistory(v, FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex),
                                FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), historyBlockMs);
        updated[i] = true;
    }

    for (int i = frame.voiceCount - 1; i >= 0; --i)
        if (!updated[i])
            RemoveVoice(frame, i);
}
