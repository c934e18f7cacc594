#include "recognition/NonRealTimeFilter.h"

#include "recognition/NoteFeatures.h"
#include "recognition/Playability.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>

namespace
{
// A weak note: its raw harmonic sum fell below this share of its value 11 hops ago...
constexpr float kFadedPeakStrength = 0.3f;
// ...or a semitone neighbour is more than this many times as strong.
constexpr float kNeighbourRatio = 2.0f;
// Notes this young must still be plausible for their hypothesis to stay a parent.
constexpr int kYoungNoteAgeLimit = 2;
// Notes younger than this take the louder of their own and the stored levels,
// older ones the quieter (a sustained note only decays).
constexpr bool kMergeLevelsByAge = true;
constexpr int kMaxMergeAge = 10;
// Ages saturate at 255: without merging by age every note counts as young.
constexpr int kMergeAge = kMergeLevelsByAge ? kMaxMergeAge : 256;
// Without this much recent spectral change (divided by notes + 1) no note is added.
constexpr double kAdditionChange = 0.002;
// A child whose quietest note peaks below 1/6 of its loudest is rebuilt without it.
constexpr float kBalanceRatio = 6.0f;
constexpr float kFallbackNormaliser = 0.01f;
constexpr float kNegligibleNormaliser = 0.00001f;
// Re-attack twins: the note must be louder than ratio x its stored levels
// (0.7 alone, 0.5 in a chord) and its notes at least this old.
constexpr float kReattackRatioSingle = 0.7f;
constexpr float kReattackRatioChord = 0.5f;
constexpr int kReattackMinAge = 2;
constexpr int kReattackAge = 3;
constexpr float kRiseTotal = 1.1f; // over three hops
constexpr float kRiseStep = 1.01f; // each hop
constexpr int kRiseLastStart = 13;
constexpr int kMaxAdditions = 8;
constexpr int kMaxChildNotes = 7; // a child this large drops the parent's weakest note
// Harmonic levels: a note claims a harmonic's peak unless 0.7 x its magnitude
// there does not exceed what a higher note already claimed.
constexpr float kClaimRatio = 0.7f;
constexpr float kEnvelopeTail = 0.01f;

int RowOf(int note) { return note - kLowestRecognisedNote; }

bool InRange(int note) { return note >= kLowestRecognisedNote && note <= kHighestRecognisedNote; }

NoteMask BitIfInRange(int note) { return InRange(note) ? NoteBit(note) : NoteMask { 0 }; }

int CountNotes(NoteMask mask) { return std::popcount(mask); }

// The notes of a mask from the highest downwards, at most six.
int ListNotesDescending(NoteMask mask, int notes[kMaxHypothesisNotes])
{
    int count = 0;
    while (mask != 0 && count < kMaxHypothesisNotes)
    {
        const int bit = 63 - std::countl_zero(mask);
        notes[count++] = kLowestRecognisedNote + bit;
        mask &= ~(NoteMask { 1 } << bit);
    }
    return count;
}

} // namespace

void ComputeNoteHarmonicLevels(const SpectrumAnalysis& analysis, NoteMask mask, int ownedBin[kNoteSlots][12],
                               float level[kNoteSlots][12])
{
    // Higher notes claim first: a low note's harmonic that shares a peak with
    // a higher note's harmonic is usually the higher note's partial.
    int notes[kMaxHypothesisNotes];
    const int count = ListNotesDescending(mask, notes);

    int owner[kSpectrumBins] = {};
    float claim[kSpectrumBins] = {};
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
        for (int k = 0; k < 12; ++k)
        {
            ownedBin[n][k] = 0;
            level[n][k] = 0.0f;
        }

    const float* magnitude = analysis.magnitude;
    for (int i = 0; i < count; ++i)
    {
        const int note = notes[i];
        for (int k = 1; k <= kNoteHarmonics; ++k)
        {
            const int b = analysis.harmonicBin[note][k - 1];
            if (b == 0)
                continue;
            if (!(kClaimRatio * magnitude[b] > claim[b]))
                continue;
            claim[b] = magnitude[b];
            const int p = analysis.peakOfBin[b];
            if (p < 0 || p >= analysis.peakCount)
                continue; // a hop without peaks: the peak tables hold nothing of this hop
            for (int j = analysis.peakStart[p]; j < analysis.peakEnd[p]; ++j)
            {
                claim[j] = std::min(magnitude[b], magnitude[j]);
                if (k % 2 == 1) // even harmonics never take a peak from another note
                    owner[j] = note;
            }
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const int note = notes[i];
        const int* bins = analysis.harmonicBin[note];
        ownedBin[note][1] = bins[0];
        for (int k = 2; k <= kNoteHarmonics; ++k)
            if (owner[bins[k - 1]] == note)
                ownedBin[note][k] = bins[k - 1];

        auto owns = [&](int k) { return owner[bins[k - 1]] == note; };

        // Envelope through the harmonics the note owns: a harmonic it shares
        // cannot be louder than the line between its owned neighbours.
        float e[12] = {};
        for (int k = 1; k <= kNoteHarmonics && bins[k - 1] != 0; ++k)
        {
            if (k != 1 && !owns(k))
                continue;
            e[k] = magnitude[bins[k - 1]];
            for (int j = k + 1; j <= kNoteHarmonics && bins[j - 1] != 0; ++j)
            {
                if (!owns(j) && j != kNoteHarmonics)
                    continue;
                e[j] = j == kNoteHarmonics ? kEnvelopeTail : magnitude[bins[j - 1]];
                const float vk = e[k];
                const float vj = e[j];
                for (int m = k + 1; m < j; ++m)
                    e[m] = std::max(e[m], vk + (vj - vk) * static_cast<float>(m - k) / static_cast<float>(j - k));
            }
        }

        for (int k = 1; k <= kNoteHarmonics; ++k)
            level[note][k] = std::min(magnitude[bins[k - 1]], e[k]);
        level[note][0] = 0.0f;
    }
}

NonRealTimeFilter::NonRealTimeFilter(const TemporalTracking* h, const StringTuning& t) : histories(h), tuning(t)
{
    InitHypothesisSet(current);
    InitHypothesisSet(next);
    current.count = 1;
    current.records[0].score = 1.0; // the empty hypothesis
    std::memset(childOwnedBin, 0, sizeof childOwnedBin);
    std::memset(childLevel, 0, sizeof childLevel);
}

void NonRealTimeFilter::InitHypothesisSet(HypothesisSet& set) const
{
    std::memset(&set, 0, sizeof set);
}

int NonRealTimeFilter::CollectParentHypotheses(NoteSetHypothesis* parents[kMaxParents])
{
    NoteSetHypothesis* survivors[HypothesisSet::kCapacity];
    int survivorCount = 0;
    const int setCount = std::clamp(current.count, 0, HypothesisSet::kCapacity);
    for (int r = 0; r < setCount; ++r)
    {
        NoteSetHypothesis& record = current.records[r];
        int notes[kMaxHypothesisNotes];
        const int count = ListNotesAscending(record.mask, notes, kMaxHypothesisNotes);
        bool keep = true;
        for (int i = 0; i < count && keep; ++i)
        {
            const int note = notes[i];
            if (record.age[RowOf(note)] <= kYoungNoteAgeLimit
                && !IsNotePlausible(*analysis, note, record.mask & ~NoteBit(note), false))
                keep = false;
        }
        if (keep)
            survivors[survivorCount++] = &record;
    }

    // Best first; equal scores keep their set order (insertion sort is stable).
    for (int i = 1; i < survivorCount; ++i)
    {
        NoteSetHypothesis* moving = survivors[i];
        int j = i;
        while (j > 0 && survivors[j - 1]->score < moving->score)
        {
            survivors[j] = survivors[j - 1];
            --j;
        }
        survivors[j] = moving;
    }

    const int parentCount = std::min(survivorCount, kMaxParents);
    for (int i = 0; i < parentCount; ++i)
        parents[i] = survivors[i];

    // Scores stay bounded: every hop the parents give up half of the weakest one's score.
    if (parentCount > 0)
    {
        double lowest = parents[0]->score;
        for (int i = 1; i < parentCount; ++i)
            lowest = std::min(lowest, parents[i]->score);
        const float lowestAsFloat = static_cast<float>(lowest);
        if (lowestAsFloat > 0.0f)
            for (int i = 0; i < parentCount; ++i)
                parents[i]->score -= static_cast<double>(lowestAsFloat) * 0.5;
    }
    return parentCount;
}

void NonRealTimeFilter::Update(SpectrumAnalysis& hopAnalysis, const CandidateList& candidates,
                               const NoteCandidate* additions, int additionCount,
                               [[maybe_unused]] const float onsetWeight[kNoteSlots],
                               const float harmonicPeakStrength[kNoteSlots], int maxNotes, float recentChange)
{
    // The onset weights reach the plausibility test through the analysis
    // record, where the recogniser has copied them.
    analysis = &hopAnalysis;
    InitHypothesisSet(next);

    NoteSetHypothesis* parents[kMaxParents];
    const int parentCount = CollectParentHypotheses(parents);

    NoteMask weak = 0;
    const float* strength = hopAnalysis.noteStrength;
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        const float above = n + 1 < kNoteSlots ? strength[n + 1] : 0.0f;
        const float below = strength[n - 1];
        if (harmonicPeakStrength[n] < kFadedPeakStrength || strength[n] < above / kNeighbourRatio
            || strength[n] < below / kNeighbourRatio)
            weak |= NoteBit(n);
    }

    const int usedAdditions = std::clamp(additionCount, 0, kMaxAdditions);
    for (int i = 0; i < parentCount; ++i)
        ExpandHypothesis(*parents[i], weak, candidates, additions, usedAdditions, maxNotes, recentChange);

    current = next;
    ++hopCounter;
}

void NonRealTimeFilter::ExpandHypothesis(const NoteSetHypothesis& parent, NoteMask weak,
                                         const CandidateList& candidates, const NoteCandidate* additions,
                                         int additionCount, int maxNotes, float recentChange)
{
    const NoteMask p = parent.mask;
    const int parentNoteCount = CountNotes(p);
    int notes[kMaxHypothesisNotes];
    const int listed = ListNotesAscending(p, notes, kMaxHypothesisNotes);

    int weakest = -1;
    float weakestStrength = FLT_MAX;
    for (int i = 0; i < listed; ++i)
        if (weakest < 0 || analysis->noteStrength[notes[i]] < weakestStrength)
        {
            weakest = notes[i];
            weakestStrength = analysis->noteStrength[notes[i]];
        }

    // Release of every note.
    EvaluateChildHypothesis(parent, p, 0, -1);

    // The parent continued, without its notes that faded or are dwarfed by a neighbour.
    const NoteMask kept = p & ~weak;
    if (CountNotes(kept) <= 1 || IsNoteSetPlayable(tuning, kept))
        EvaluateChildHypothesis(parent, p, kept, -1);

    // A single note sliding a semitone onto the hop's strongest candidate.
    if (parentNoteCount == 1 && !candidates.Empty())
    {
        const int strongest = candidates[0].note;
        const NoteMask up = (p << 1) & ~weak;
        if (up != 0 && up == BitIfInRange(strongest))
            EvaluateChildHypothesis(parent, p, up, -1);
        const NoteMask down = (p >> 1) & ~weak;
        if (down != 0 && down == BitIfInRange(strongest))
            EvaluateChildHypothesis(parent, p, down, -1);
    }

    if (parentNoteCount >= maxNotes)
        return;

    const double requiredChange = kAdditionChange / (parentNoteCount + 1);
    for (int a = 0; a < additionCount; ++a)
    {
        const int n = additions[a].note;
        if (!InRange(n) || MaskHasNote(p, n) || MaskHasNote(weak, n))
            continue;

        // A semitone neighbour of a single note may be its slide; any other
        // new note needs a recent change of the spectrum.
        const bool semitoneOfSingle = parentNoteCount == 1 && (n == notes[0] - 1 || n == notes[0] + 1);
        if (!semitoneOfSingle && static_cast<double>(recentChange) <= requiredChange)
            continue;

        NoteMask child = (p | NoteBit(n)) & ~weak;
        if (CountNotes(child) >= kMaxChildNotes)
        {
            if (!(analysis->noteStrength[n] > weakestStrength))
                continue;
            child &= ~BitIfInRange(weakest);
        }
        if (CountNotes(child) >= 2 && !IsNoteSetPlayable(tuning, child))
            continue;
        if (!IsNotePlausible(*analysis, n, child & ~NoteBit(n), false))
            continue;

        EvaluateChildHypothesis(parent, p, child & ~BitIfInRange(n - 1) & ~BitIfInRange(n + 1), -1);
    }
}

void NonRealTimeFilter::InitChildHypothesis(NoteSetHypothesis& child, const NoteSetHypothesis& parent,
                                            NoteMask parentMask, NoteMask childMask, int reattackedNote) const
{
    std::memset(&child, 0, sizeof child);
    child.hop = hopCounter;
    child.parentMask = parentMask;
    child.mask = childMask;
    child.score = 0.0;

    const bool semitoneMove = CountNotes(parentMask) == 1 && childMask != 0
                              && (childMask == parentMask >> 1 || childMask == parentMask << 1);
    if (semitoneMove)
    {
        // A slide keeps the note's history.
        const int from = std::countr_zero(parentMask);
        const int to = std::countr_zero(childMask);
        child.age[to] = AgedByOne(parent.age[from]);
    }
    else
    {
        for (int i = 0; i < kRecognisedNotes; ++i)
            if ((childMask >> i) & 1)
                child.age[i] = AgedByOne(parent.age[i]);
    }
    if (reattackedNote >= 0)
        child.age[RowOf(reattackedNote)] = kReattackAge;
}

void MergeChildLevels(NoteSetHypothesis& child, const NoteSetHypothesis& parent, const int* notes, int listed,
                      const int* parentNotes, int parentListed, const float hopLevels[kNoteSlots][12],
                      int maxMergeAge)
{
    for (int i = 0; i < listed; ++i)
    {
        const int note = notes[i];
        float* merged = child.level[i];
        for (int k = 0; k < kNoteHarmonics; ++k)
            merged[k] = hopLevels[note][k + 1];
        const int inParent = PositionOf(parentNotes, parentListed, note);
        if (inParent < 0)
            continue; // new to the chain: its own levels
        const float* stored = parent.level[inParent];
        const bool young = child.age[RowOf(note)] < maxMergeAge;
        for (int k = 0; k < kNoteHarmonics; ++k)
            merged[k] = young ? std::max(merged[k], stored[k]) : std::min(merged[k], stored[k]);
    }
}

float ExplainedPeakEnergy(const SpectrumAnalysis& analysis, const NoteSetHypothesis& child, const int* notes,
                          int listed)
{
    float weight[kPeakCapacity] = {};
    for (int i = 0; i < listed; ++i)
    {
        const int note = notes[i];
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const int b = analysis.harmonicBin[note][k];
            if (b == 0)
                break;
            if (analysis.sidelobe[b] > 0.0f)
                continue;
            const int p = analysis.peakOfBin[b];
            if (p < 0 || p >= kPeakCapacity)
                continue;
            const float explained =
                std::min({ analysis.harmonicAmplitude[note][k], analysis.refinedSpectrum[b], child.level[i][k] });
            weight[p] = std::max(weight[p], explained);
        }
    }
    float total = 0.0f;
    for (float w : weight)
        total += w;
    return total;
}

bool NonRealTimeFilter::NoteRoseRecently(int note) const
{
    if (histories == nullptr)
        return false;
    const NoteHistory& root = histories->histories[1];
    const NoteHistory& log = histories->histories[0];
    const int row = RowOf(note);
    for (int s = 0; s <= kRiseLastStart; ++s)
    {
        const float r0 = root.At(row, s), r1 = root.At(row, s + 1), r2 = root.At(row, s + 2), r3 = root.At(row, s + 3);
        const float q0 = log.At(row, s), q1 = log.At(row, s + 1), q2 = log.At(row, s + 2), q3 = log.At(row, s + 3);
        // A ratio of 0/0 is NaN and fails, x/0 is infinite and passes.
        if (r0 / r3 > kRiseTotal && r0 / r1 > kRiseStep && r1 / r2 > kRiseStep && r2 / r3 > kRiseStep
            && q0 / q1 > kRiseStep && q1 / q2 > kRiseStep && q2 / q3 > kRiseStep)
            return true;
    }
    return false;
}

void NonRealTimeFilter::EvaluateChildHypothesis(const NoteSetHypothesis& parent, NoteMask parentMask,
                                                NoteMask childMask, int reattackedNote)
{
    int parentNotes[kMaxHypothesisNotes];
    const int parentListed = ListNotesAscending(parentMask, parentNotes, kMaxHypothesisNotes);

    // A child that fails the balance check is replaced by the same child
    // without its quietest note, hence the loop.
    for (;;)
    {
        if (next.count >= HypothesisSet::kCapacity)
            return;

        NoteSetHypothesis child;
        InitChildHypothesis(child, parent, parentMask, childMask, reattackedNote);

        ComputeNoteHarmonicLevels(*analysis, childMask, childOwnedBin, childLevel);
        int notes[kMaxHypothesisNotes];
        const int listed = ListNotesAscending(childMask, notes, kMaxHypothesisNotes);
        MergeChildLevels(child, parent, notes, listed, parentNotes, parentListed, childLevel, kMergeAge);

        if (listed > 0)
        {
            float smallestPeak = 0.0f, largestPeak = 0.0f;
            int quietest = -1;
            for (int i = 0; i < listed; ++i)
            {
                float peak = 0.0f;
                for (int k = 0; k < kNoteHarmonics; ++k)
                    peak = std::max(peak, child.level[i][k]);
                if (quietest < 0 || peak < smallestPeak)
                {
                    smallestPeak = peak;
                    quietest = notes[i];
                }
                largestPeak = std::max(largestPeak, peak);
            }
            if (smallestPeak * kBalanceRatio < largestPeak)
            {
                childMask &= ~NoteBit(quietest);
                reattackedNote = -1;
                continue;
            }
        }

        // Explained energy: per peak the most that one of the notes' harmonics accounts for.
        const float total = ExplainedPeakEnergy(*analysis, child, notes, listed);
        const float normaliser = analysis->normaliser > 0.0f ? analysis->normaliser : kFallbackNormaliser;
        const double added = normaliser <= kNegligibleNormaliser ? 0.0
                                                                 : static_cast<double>(total) / static_cast<double>(normaliser);
        child.score = parent.score + added;

        int same = -1;
        for (int r = 0; r < next.count; ++r)
            if (next.records[r].mask == childMask)
            {
                same = r;
                break;
            }
        if (same < 0)
            next.records[next.count++] = child;
        else if (next.records[same].score < child.score)
            next.records[same] = child;

        if (reattackedNote >= 0)
            return;

        // Re-attack twins: a note of an established chain that is clearly
        // louder than its stored levels and has just risen may have been
        // struck again; a twin restarts its age.
        int youngestAge = 0;
        for (int i = 0; i < kRecognisedNotes; ++i)
            if (child.age[i] != 0 && (youngestAge == 0 || child.age[i] < youngestAge))
                youngestAge = child.age[i];
        if (youngestAge == 0 || youngestAge < kReattackMinAge)
            return;

        // Read everything from the scratch before a twin evaluation reuses it.
        const float ratio = CountNotes(childMask) == 1 ? kReattackRatioSingle : kReattackRatioChord;
        bool louder[kMaxHypothesisNotes] = {};
        for (int i = 0; i < listed; ++i)
        {
            const int note = notes[i];
            float own = 0.0f, stored = 0.0f;
            for (int k = 1; k <= kNoteHarmonics; ++k)
                if (childOwnedBin[note][k] != 0)
                {
                    own += childLevel[note][k];
                    stored += child.level[i][k - 1];
                }
            louder[i] = own * ratio > stored;
        }

        for (int i = 0; i < listed; ++i)
        {
            const int note = notes[i];
            if (louder[i] && NoteRoseRecently(note)
                && IsNotePlausible(*analysis, note, childMask & ~NoteBit(note), true))
                EvaluateChildHypothesis(parent, parentMask, childMask, note);
        }
        return;
    }
}

NoteMask NonRealTimeFilter::SelectBest(std::uint8_t ageOut[kNoteSlots], float levelOut[kNoteSlots][12]) const
{
    std::memset(ageOut, 0, kNoteSlots);
    for (int n = 0; n < kNoteSlots; ++n)
        for (int k = 0; k < 12; ++k)
            levelOut[n][k] = 0.0f;
    if (current.count <= 0)
        return 0;

    int best = 0;
    for (int r = 1; r < current.count; ++r)
        if (current.records[r].score > current.records[best].score)
            best = r;

    const NoteSetHypothesis& record = current.records[best];
    for (int i = 0; i < kRecognisedNotes; ++i)
        ageOut[kLowestRecognisedNote + i] = record.age[i];
    int notes[kMaxHypothesisNotes];
    const int listed = ListNotesAscending(record.mask, notes, kMaxHypothesisNotes);
    for (int i = 0; i < listed; ++i)
        for (int k = 1; k <= kNoteHarmonics; ++k)
            levelOut[notes[i]][k] = record.level[i][k - 1];
    return record.mask;
}

void NonRealTimeFilter::AndMasks(NoteMask keep)
{
    // A record's level rows follow the ascending notes of its mask, and its
    // ages are zero for notes outside the mask: keep both true for the
    // narrowed mask, so that the next hop merges each note with its own
    // levels rather than with a removed neighbour's.
    for (int r = 0; r < current.count; ++r)
    {
        NoteSetHypothesis& h = current.records[r];
        const NoteMask narrowed = h.mask & keep;
        int from = 0, to = 0;
        for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote && from < kMaxHypothesisNotes; ++n)
        {
            if (!MaskHasNote(h.mask, n))
                continue;
            if (MaskHasNote(narrowed, n))
            {
                if (to != from)
                    std::memcpy(h.level[to], h.level[from], sizeof h.level[to]);
                ++to;
            }
            ++from;
        }
        for (int i = to; i < kMaxHypothesisNotes; ++i)
            std::memset(h.level[i], 0, sizeof h.level[i]);
        for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
            if (!MaskHasNote(narrowed, n))
                h.age[n - kLowestRecognisedNote] = 0;
        h.mask = narrowed;
    }
}
