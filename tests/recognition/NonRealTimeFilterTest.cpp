/*
 * Exercises harmonic-level ownership and the NonRealTimeFilter hypothesis tracker. AnalysisBuilder
 * produces hand-made spectra with chosen peaks and note harmonic bins. ToneAnalyser builds real
 * analyses by running synthetic audio through an STFT and AnalyseHarmonicCandidates.
 * NonRealTimeFilterTestPeer seeds hypotheses and drives single steps (BeginHop, Evaluate, Next).
 * Update advances one hop at a time, after which Hypotheses, SelectBest and AndMasks expose or
 * narrow the stored records.
 */
#include "recognition/NonRealTimeFilter.h"

#include "SyntheticAnalysis.h"
#include "SyntheticGuitar.h"
#include "recognition/NoteFeatures.h"
#include "recognition/STFT.h"
#include "recognition/SpectrumConditioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

using synthetic::AnalysisBuilder;
using synthetic::Hypothesis;
using synthetic::Mask;
using synthetic::NoteValues;

namespace
{
// This does a linear search over the first count records and returns the first record whose mask
// matches exactly, or nullptr.
const NoteSetHypothesis* FindRecord(const HypothesisSet& set, NoteMask mask)
{
    for (int r = 0; r < set.count; ++r)
        if (set.records[r].mask == mask)
            return &set.records[r];
    return nullptr;
}

// Without histories the filter runs with no temporal tracking. Only the reattack test supplies
// them.
std::unique_ptr<NonRealTimeFilter> MakeFilter(const TemporalTracking* histories = nullptr)
{
    return std::make_unique<NonRealTimeFilter>(histories, StringTuning::Standard());
}

// These are the output buffers of ComputeNoteHarmonicLevels, indexed [note][harmonic]. The
// expectations put harmonic k at index k and leave index 0 at zero.
struct Levels
{
    int ownedBin[kNoteSlots][12];
    float level[kNoteSlots][12];
};

TEST(ComputeNoteHarmonicLevels, SharedHarmonicsAreCappedByTheEnvelopeOfOwnedOnes)
{
    // Odd harmonics 1, 3, 5 are owned; the even ones are capped by the
    // straight lines between owned harmonics: harmonic 2 by the line from
    // harmonic 1 (1.0) to harmonic 5 (0.4), i.e. 0.85, below its own 0.9.
    auto a = AnalysisBuilder()
                 .Peak(20, 1.0f)
                 .Peak(40, 0.9f)
                 .Peak(60, 0.5f)
                 .Peak(80, 0.2f)
                 .Peak(100, 0.4f)
                 .Note(40, { 20, 40, 60, 80, 100 })
                 .Build();
    auto out = std::make_unique<Levels>();
    // Note 40 is the only note in the mask, so the ownership shown comes from the odd/even rule,
    // not from a competing note.
    ComputeNoteHarmonicLevels(*a, Mask({ 40 }), out->ownedBin, out->level);

    const int expectedOwned[12] = { 0, 20, 0, 60, 0, 100, 0, 0, 0, 0, 0, 0 };
    // The line from harmonic 1 (1.0) to harmonic 5 (0.4) falls by 0.15 per harmonic. It caps
    // harmonic 2 at 0.85 instead of its own 0.9, and harmonic 4 at 0.55, which leaves its own 0.2
    // unchanged.
    const float expectedLevel[12] = { 0.0f, 1.0f, 0.85f, 0.5f, 0.2f, 0.4f, 0, 0, 0, 0, 0, 0 };
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ(out->ownedBin[40][k], expectedOwned[k]) << "harmonic " << k;
        EXPECT_FLOAT_EQ(out->level[40][k], expectedLevel[k]) << "harmonic " << k;
    }
}

struct ClaimCase
{
    int lowerHarmonic;   // harmonic of the lower note that falls into the higher note's third-harmonic peak
    float lowerToHigher; // magnitude at the lower note's bin over the magnitude at the higher note's bin
    bool lowerOwns;
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << "harmonic " << c.lowerHarmonic << " at " << c.lowerToHigher << " x";
}

class HarmonicOwnership : public ::testing::TestWithParam<ClaimCase>
{
};

TEST_P(HarmonicOwnership, HigherNoteKeepsASharedPeakUnlessAnOddLowerHarmonicIsMuchLouder)
{
    // lowerHarmonic is 1-based, so it selects which of note 40's three listed bins moves to 91.
    const ClaimCase c = GetParam();
    // Note 52 has harmonics at bins 30, 60, 90; note 40's chosen harmonic
    // lies at bin 91, inside the peak of 52's third harmonic.
    std::vector<int> lowerBins = { 10, 50, 120 };
    lowerBins[c.lowerHarmonic - 1] = 91;
    auto a = AnalysisBuilder()
                 .Peak(10, 1.0f)
                 .Peak(30, 1.0f)
                 .Peak(50, 1.0f)
                 .Peak(60, 1.0f)
                 .Peak(90, 1.0f)
                 .Peak(120, 1.0f)
                 .Note(52, { 30, 60, 90 })
                 .Note(40, lowerBins)
                 .Build();
    // This runs after Build, so it overrides whatever the builder put at bin 91 and sets the exact
    // ratio to the higher note's third-harmonic bin.
    a->magnitude[91] = c.lowerToHigher * a->magnitude[90];

    auto out = std::make_unique<Levels>();
    ComputeNoteHarmonicLevels(*a, Mask({ 40, 52 }), out->ownedBin, out->level);

    // An odd lower harmonic at 1.44 times the height exceeds 1/0.7 and takes the bin. At 1.42 it
    // does not, and an even harmonic never does, even at 3 times the height.
    EXPECT_EQ(out->ownedBin[40][c.lowerHarmonic], c.lowerOwns ? 91 : 0);
    EXPECT_EQ(out->ownedBin[52][3], c.lowerOwns ? 0 : 90);
    EXPECT_EQ(out->ownedBin[52][1], 30); // a fundamental is always listed
}

// The claim threshold is 1/0.7 = 1.4286.
INSTANTIATE_TEST_SUITE_P(ClaimRule, HarmonicOwnership,
                         ::testing::Values(ClaimCase { 3, 1.42f, false }, ClaimCase { 3, 1.44f, true },
                                           ClaimCase { 2, 3.0f, false }));

// With an empty spectrum, only the empty hypothesis survives, and its score halves every hop: 0.5,
// 0.25, 0.125, 0.0625.
TEST(NonRealTimeFilter, SilenceKeepsOnlyTheEmptyHypothesisWithItsScoreHalvingEveryHop)
{
    auto filter = MakeFilter();
    auto a = AnalysisBuilder().Build();
    const NoteValues onset(0.0f);
    // NaN peak strengths must be tolerated without spreading into the score.
    const NoteValues peakStrength(std::numeric_limits<float>::quiet_NaN()); // 0/0 after silence

    double expected = 1.0;
    for (int hop = 1; hop <= 4; ++hop)
    {
        filter->Update(*a, a->candidates, nullptr, 0, onset.values, peakStrength.values, 6, 0.0f);
        expected *= 0.5;
        const HypothesisSet& set = filter->Hypotheses();
        ASSERT_EQ(set.count, 1) << "hop " << hop;
        EXPECT_EQ(set.records[0].mask, 0u);
        EXPECT_DOUBLE_EQ(set.records[0].score, expected);
        EXPECT_EQ(filter->HopCounter(), hop);
    }
    std::uint8_t ages[kNoteSlots];
    float levels[kNoteSlots][12];
    // The best record's mask is empty, so SelectBest reports no notes.
    EXPECT_EQ(filter->SelectBest(ages, levels), 0u);
}

struct SlideCase
{
    int parentNote;
    int strongestCandidate;
    int expectedAgeOf46; // -1: no hypothesis {46}
};

void PrintTo(const SlideCase& c, std::ostream* os)
{
    *os << c.parentNote << " with strongest candidate " << c.strongestCandidate;
}

class SemitoneSlide : public ::testing::TestWithParam<SlideCase>
{
};

// A parent of 45 or 47 with strongest candidate 46 yields the child {46}. The child takes the
// parent's age plus one hop (7 → 8), clears the parent note's age slot, and records the parent as
// parentMask. Candidate 48 is two semitones from 45, so no {46} hypothesis appears.
TEST_P(SemitoneSlide, ASingleNoteMovedOntoTheStrongestCandidateKeepsItsAge)
{
    const SlideCase c = GetParam();
    auto a = AnalysisBuilder().HarmonicNote(45, 20, 4, 1.0f).HarmonicNote(46, 25, 4, 1.0f).Build();
    // A strong candidate score of 5.0 makes this note the strongest of the hop.
    a->candidates.Append(5.0f, c.strongestCandidate);
    const NoteValues onset(0.0f), peakStrength(1.0f);

    auto filter = MakeFilter();
    NonRealTimeFilterTestPeer::Seed(*filter, { Hypothesis({ c.parentNote }, 7, 1.0) });
    filter->Update(*a, a->candidates, nullptr, 0, onset.values, peakStrength.values, 6, 0.0f);

    const NoteSetHypothesis* moved = FindRecord(filter->Hypotheses(), Mask({ 46 }));
    if (c.expectedAgeOf46 < 0)
    {
        EXPECT_EQ(moved, nullptr);
        return;
    }
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->age[46 - kLowestRecognisedNote], c.expectedAgeOf46);
    EXPECT_EQ(moved->age[c.parentNote - kLowestRecognisedNote], 0);
    EXPECT_EQ(moved->parentMask, Mask({ c.parentNote }));
}

INSTANTIATE_TEST_SUITE_P(Slides, SemitoneSlide,
                         ::testing::Values(SlideCase { 45, 46, 8 }, SlideCase { 47, 46, 8 },
                                           SlideCase { 45, 48, -1 }));

TEST(NonRealTimeFilter, AChildWhoseQuietestNotePeaksBelowASixthOfTheLoudestLosesThatNote)
{
    // The loudest peak is 1.0, so the limit is a sixth of it. 0.16 × 6 = 0.96 falls short and note
    // 45 is dropped, while 0.17 × 6 = 1.02 keeps the pair.
    for (float quiet : { 0.16f, 0.17f })
    {
        auto a = AnalysisBuilder()
                     .Peak(15, 1.0f)
                     .Peak(20, quiet)
                     .Peak(30, 0.8f)
                     .Peak(40, quiet)
                     .Peak(45, 0.6f)
                     .Peak(60, quiet)
                     .Note(40, { 15, 30, 45 })
                     .Note(45, { 20, 40, 60 })
                     .Build();
        const NoteValues onset(0.0f), peakStrength(1.0f);
        auto filter = MakeFilter();
        NonRealTimeFilterTestPeer::Seed(*filter, { Hypothesis({ 40, 45 }, 5, 1.0) });
        filter->Update(*a, a->candidates, nullptr, 0, onset.values, peakStrength.values, 6, 0.0f);

        const bool balanced = quiet * 6.0f >= 1.0f;
        const HypothesisSet& set = filter->Hypotheses();
        EXPECT_EQ(FindRecord(set, Mask({ 40, 45 })) != nullptr, balanced) << quiet;
        const NoteSetHypothesis* rebuilt = FindRecord(set, Mask({ 40 }));
        ASSERT_EQ(rebuilt != nullptr, !balanced) << quiet;
        if (rebuilt != nullptr)
        {
            // The rebuilt {40} keeps the seeded age 5 plus one hop.
            EXPECT_EQ(rebuilt->age[40 - kLowestRecognisedNote], 6);
        }
    }
}

TEST(NonRealTimeFilter, TheSetTakes25ChildrenAndASameMaskChildOnlyWithAStrictlyHigherScore)
{
    // Nothing is explained in an empty spectrum, so a child's score is its parent's.
    auto a = AnalysisBuilder().Build();
    auto filter = MakeFilter();

    NonRealTimeFilterTestPeer::BeginHop(*filter, *a);
    const NoteSetHypothesis root = Hypothesis({}, 0, 1.0);
    // Notes 28 to 53 give 26 children of equal score. The set keeps the first 25, so 52 is in and
    // 53 is out.
    for (int note = 28; note < 28 + 26; ++note)
        NonRealTimeFilterTestPeer::Evaluate(*filter, root, Mask({ note }));
    const HypothesisSet& full = NonRealTimeFilterTestPeer::Next(*filter);
    EXPECT_EQ(full.count, 25);
    EXPECT_NE(FindRecord(full, Mask({ 52 })), nullptr);
    EXPECT_EQ(FindRecord(full, Mask({ 53 })), nullptr);

    NonRealTimeFilterTestPeer::BeginHop(*filter, *a);
    // The marker note in the parent's mask shows which parent produced the stored child.
    auto parentWith = [](int marker, double score) {
        NoteSetHypothesis h = Hypothesis({}, 0, score);
        h.mask = Mask({ marker }); // tells which parent made the stored child
        return h;
    };
    const NoteMask child = Mask({ 60 });
    // set is a reference to the live next set, so each read after Evaluate sees the current state.
    const HypothesisSet& set = NonRealTimeFilterTestPeer::Next(*filter);
    struct Step
    {
        int marker;
        double score;
        int expectedMarker;
    };
    // A tie (71 at 1.0) keeps the stored child from 70, 72 at 2.0 replaces it, and 73 at 0.5 does
    // not.
    for (const Step& s : { Step { 70, 1.0, 70 }, Step { 71, 1.0, 70 }, Step { 72, 2.0, 72 }, Step { 73, 0.5, 72 } })
    {
        NonRealTimeFilterTestPeer::Evaluate(*filter, parentWith(s.marker, s.score), child);
        ASSERT_EQ(set.count, 1);
        EXPECT_EQ(set.records[0].parentMask, Mask({ s.expectedMarker })) << "after parent " << s.marker;
    }
    // Nothing is explained in an empty spectrum, so the surviving child carries its parent's score
    // of 2.0.
    EXPECT_DOUBLE_EQ(set.records[0].score, 2.0);
}

// The recogniser's analysis of `audio` at 44.1 kHz, hop by hop (256 samples).
class ToneAnalyser
{
public:
    // The sizes 2048, 8192 and type 8 match the 44.1 kHz analysis sizes that the recogniser test
    // expects.
    explicit ToneAnalyser(std::vector<float> samples) : audio(std::move(samples)) {}

    // Analyses the next hop into `a`; false when the audio is used up.
    bool NextHop(SpectrumAnalysis& a)
    {
        // A partial final hop is dropped, like the whole-block feeding in the other tests.
        if (position + 256 > audio.size())
            return false;
        stft.PushSamples(audio.data() + position, 256, 0.33f);
        position += 256;
        float spectrum[kSpectrumBins];
        stft.Analyse(spectrum, kSpectrumBins);
        // Bin 0 is zeroed before candidate analysis, so any DC offset cannot form a peak.
        spectrum[0] = 0.0f;
        // The analysis is reset every hop, so after the loop it describes only the latest hop.
        a.Reset();
        PeakList peaks;
        AnalyseHarmonicCandidates(a, spectrum, peaks, 44100, 8, 1.5f);
        return true;
    }

private:
    std::vector<float> audio;
    std::size_t position = 0;
    STFT stft { 2048, 8192, 8 };
};

// A sustained synthetic string tone 0.3 s after its pluck.
std::unique_ptr<SpectrumAnalysis> AnalyseTone(double note)
{
    // 0.3 s is 13230 samples, so 51 hops run and the final analysis covers audio up to sample
    // 13056.
    ToneAnalyser analyser(synth::Render({ synth::Pluck { note, 0.0, 1.0, 0.3 } }, 0.3, 44100.0));
    auto a = std::make_unique<SpectrumAnalysis>();
    while (analyser.NextHop(*a))
    {
    }
    return a;
}

TEST(NonRealTimeFilter, NoHypothesisOfAChordHoldsMoreThanMaxNotes)
{
    // An E major chord of four strings, struck together.
    const std::vector<synth::Pluck> chord = { { 40, 0.05, 1.0 }, { 47, 0.05, 1.0 }, { 52, 0.05, 1.0 },
                                              { 56, 0.05, 1.0 } };
    const NoteValues peakStrength(1.0f);
    // With a cap of 2 the largest hypothesis must hold exactly 2 notes. With 6, the same four-note
    // chord must produce more than 2, showing that the cap was the limit.
    for (int maxNotes : { 2, 6 })
    {
        ToneAnalyser analyser(synth::Render(chord, 0.5, 44100.0));
        auto a = std::make_unique<SpectrumAnalysis>();
        auto filter = MakeFilter();
        int largest = 0;
        while (analyser.NextHop(*a))
        {
            // Every note counts as freshly struck and the spectrum as changing.
            std::fill(std::begin(a->onsetWeight), std::end(a->onsetWeight), 0.75f);
            // At most 8 addition candidates are passed, whatever the analysis found.
            filter->Update(*a, a->candidates, a->additionCandidates.entries,
                           std::min(a->additionCandidates.count, 8), a->onsetWeight, peakStrength.values, maxNotes,
                           1.0f);
            const HypothesisSet& set = filter->Hypotheses();
            for (int r = 0; r < set.count; ++r)
                largest = std::max(largest, std::popcount(set.records[r].mask));
        }
        if (maxNotes == 2)
            EXPECT_EQ(largest, 2);
        else
            EXPECT_GT(largest, 2); // the cap, not the evidence, limited the chord above
    }
}

TEST(NonRealTimeFilter, ANoteLouderThanItsStoredLevelsThatJustRoseIsReattacked)
{
    constexpr int note = 52;
    auto a = AnalyseTone(note);
    // This guards the premise: if the tone were not a plausible note by itself, the reattack
    // checks would mean nothing.
    ASSERT_TRUE(IsNotePlausible(*a, note, 0, true)) << "the tone should stand as a note of its own";
    const NoteValues onset(0.0f), peakStrength(1.0f);
    auto own = std::make_unique<Levels>();
    ComputeNoteHarmonicLevels(*a, Mask({ note }), own->ownedBin, own->level);

    // A single note counts as louder when 0.7 x what sounds now exceeds its
    // stored levels: stored at 0.68 of it, it is; at 0.72, not.
    struct Case
    {
        bool rose;
        float storedShare;
        bool reattacked;
    };
    // Reattack needs both a recent rise and louder sound. Without a rise, a nearly silent stored
    // level (0.001) is not reattacked. With a rise, 0.68 is below the 0.7 share and is reattacked,
    // while 0.72 is above it and is not.
    const Case cases[] = { { false, 0.001f, false }, { true, 0.001f, true }, { true, 0.68f, true },
                           { true, 0.72f, false } };
    for (const Case& c : cases)
    {
        const bool rose = c.rose;
        // Root and log harmonic sums over the last hops: flat, or rising
        // 5 %, 5 % and 9 % over the newest three.
        auto tracking = std::make_unique<TemporalTracking>();
        const float rise[4] = { 1.0f, 1.05f, 1.1f, 1.2f };
        float frame[kRecognisedNotes] = {};
        for (int hop = 0; hop < NoteHistory::kHops; ++hop)
        {
            const int fromEnd = NoteHistory::kHops - 1 - hop;
            // rise[3 - fromEnd] gives 1.2 for the newest hop, then 1.1 and 1.05, with 1.0 for all
            // older hops.
            frame[note - kLowestRecognisedNote] = rose && fromEnd < 3 ? rise[3 - fromEnd] : 1.0f;
            // Both histories receive the same frames, so both show the same rise.
            tracking->histories[0].Push(frame);
            tracking->histories[1].Push(frame);
        }

        // An old note whose stored levels are that share of what sounds now.
        NoteSetHypothesis old = Hypothesis({ note }, 20, 1.0);
        for (int k = 0; k < kNoteHarmonics; ++k)
            old.level[0][k] = c.storedShare * own->level[note][k + 1];
        auto filter = MakeFilter(tracking.get());
        NonRealTimeFilterTestPeer::Seed(*filter, { old });
        filter->Update(*a, a->candidates, nullptr, 0, onset.values, peakStrength.values, 6, 0.0f);

        // The twin restarts the note's age at 3 and, being young, takes the
        // louder levels: it scores higher and replaces the plain child.
        const NoteSetHypothesis* kept = FindRecord(filter->Hypotheses(), Mask({ note }));
        ASSERT_NE(kept, nullptr);
        // A reattacked note restarts at age 3. Otherwise the plain child continues from the seeded
        // 20 to 21.
        EXPECT_EQ(kept->age[note - kLowestRecognisedNote], c.reattacked ? 3 : 21)
            << "rose " << rose << ", stored share " << c.storedShare;
    }
}

TEST(NonRealTimeFilter, SelectBestCopiesTheBestRecordsAgesAndLevelsByNote)
{
    auto filter = MakeFilter();
    NoteSetHypothesis weaker = Hypothesis({ 50 }, 3, 1.0);
    NoteSetHypothesis best = Hypothesis({ 40, 52 }, 9, 2.0);
    // Ties go to the earlier record, so best (seeded second) beats tie (seeded third) despite
    // equal scores.
    NoteSetHypothesis tie = Hypothesis({ 60 }, 4, 2.0); // equal score, later: loses
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        best.level[0][k] = 1.0f + static_cast<float>(k);
        best.level[1][k] = 100.0f + static_cast<float>(k);
    }
    NonRealTimeFilterTestPeer::Seed(*filter, { weaker, best, tie });

    std::uint8_t ages[kNoteSlots];
    float levels[kNoteSlots][12];
    // Ages are copied per note from the winning record, and notes outside it get 0.
    EXPECT_EQ(filter->SelectBest(ages, levels), Mask({ 40, 52 }));
    EXPECT_EQ(ages[40], 9);
    EXPECT_EQ(ages[52], 9);
    EXPECT_EQ(ages[50], 0);
    // SelectBest shifts each row up by one: level[row][k] lands at levels[note][k + 1], and index
    // 0 stays 0. Rows follow ascending note order, so 40 takes row 0 and 52 row 1.
    EXPECT_EQ(levels[40][0], 0.0f);
    EXPECT_EQ(levels[40][1], 1.0f);
    EXPECT_EQ(levels[40][11], 11.0f);
    EXPECT_EQ(levels[52][1], 100.0f);
    EXPECT_EQ(levels[50][1], 0.0f);
}
TEST(NonRealTimeFilter, NarrowingTheMasksKeepsEachNotesOwnLevelsAndAges)
{
    auto filter = MakeFilter();
    NoteSetHypothesis chord = Hypothesis({ 45, 50, 55 }, 4, 1.0);
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < kNoteHarmonics; ++k)
            chord.level[row][k] = 10.0f * static_cast<float>(row + 1) + static_cast<float>(k);
    NonRealTimeFilterTestPeer::Seed(*filter, { chord });

    // 60 is not in the chord and is not added. Only 50 is removed, leaving {45, 55}.
    filter->AndMasks(Mask({ 45, 55, 60 }));

    std::uint8_t ages[kNoteSlots];
    float levels[kNoteSlots][12];
    // 55 moves from row 2 to row 1 but keeps its own values (30 to 40) and its age.
    ASSERT_EQ(filter->SelectBest(ages, levels), Mask({ 45, 55 }));
    EXPECT_EQ(levels[45][1], 10.0f);
    EXPECT_EQ(levels[55][1], 30.0f) << "55 keeps its own row, not the removed 50's";
    EXPECT_EQ(levels[55][11], 40.0f);
    EXPECT_EQ(ages[55], 4);
    EXPECT_EQ(ages[50], 0);
    // The row left free after compaction is zeroed.
    EXPECT_EQ(filter->Hypotheses().records[0].level[2][0], 0.0f);
}
} // namespace
