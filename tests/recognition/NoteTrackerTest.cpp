/*
 * Tests TrackNotes, which turns each hop's note mask into voices on a CadenzFrame: string
 * assignment, creation, restart and removal of voices, pitch from the waveform or from
 * harmonic-sum candidates, glides in bend mode, and harmonic levels. The fixture holds a
 * SpectrumAnalysis whose harmonic sums start far below zero so that only notes added with AddNote
 * count as candidates, a GuitarSpectrumProcessor whose STFT FillSine feeds with one window of
 * sine, per-note hypothesis ages, and level rows. AddVoice hand-builds a voice the way an earlier
 * hop would leave it, with 16 creation entries in its histories, so each test needs only one or a
 * few Track calls before checking voice fields. Tests that loop over cases call SetUp themselves
 * to reset the analysis and the frame between cases.
 */
#include "recognition/NoteTracker.h"

#include "engine/frame/CadenzFrame.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <bit>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kWindow = 2048;
constexpr int kFftLength = 8192;
constexpr float kBinWidth = 5.38330078125f; // 44100 / 8192

double Frequency(double pitch)
{
    // Converts a MIDI pitch to Hz with 69 at 440 Hz, so 81 gives 880; PitchOf is the inverse.
    return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
}

double PitchOf(double frequency)
{
    return 69.0 + 12.0 * std::log2(frequency / 440.0);
}

NoteMask Mask(std::initializer_list<int> notes)
{
    NoteMask mask = 0;
    for (int n : notes)
        mask |= NoteBit(n);
    return mask;
}

float HistoryBack(const float (&ring)[kVoiceHistoryLength], int index, int back)
{
    // The double modulo keeps a negative offset in range: index 0 and back 1 read the last slot.
    return ring[((index - back) % kVoiceHistoryLength + kVoiceHistoryLength) % kVoiceHistoryLength];
}

class NoteTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        analysis->Reset();
        analysis->binWidthHz = kBinWidth;
        for (int n = 0; n < kNoteSlots; ++n)
        {
            // A sum of -10000 keeps every note out of the candidate search unless a test calls
            // AddNote for it.
            analysis->harmonicSum[n] = -10000.0f;
            analysis->fundamentalBin[n] = 0.0f;
        }
        frame->Reset();
        // Hypotheses at least as old as any voice: no re-strikes unless a test asks.
        std::memset(ages, 255, sizeof ages);
    }

    // A harmonic-sum peak for `note` whose fundamental (on the quarter-bin
    // grid of the search) lies at `pitch`.
    void AddNote(int note, double pitch, float sum = 10.0f)
    {
        // The bin is rounded to quarter bins: pitch 69 gives 440 / 5.3833 = 81.73 bins, times 4 is
        // 326.9, rounded to 327, so 81.75.
        analysis->fundamentalBin[note] = std::round(Frequency(pitch) / kBinWidth * 4.0) / 4.0f;
        analysis->harmonicSum[note] = sum;
    }
    void AddNote(int note) { AddNote(note, note); }

    void FillSine(double hz, float amplitude = 0.5f)
    {
        std::vector<float> x(kWindow);
        // Pushes exactly one analysis window of a zero-phase sine into the processor's STFT.
        for (int i = 0; i < kWindow; ++i)
            x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kRate));
        processor->stft->PushSamples(x.data(), kWindow, 1.0f);
    }

    // A voice as an earlier hop would have left it; `pitches` oldest first,
    // pushed after 16 creation entries of the note.
    FrameVoice& AddVoice(int note, int age, const std::vector<float>& pitches = {}, int string = 0)
    {
        // Takes the next free slot and raises voiceCount; the memset clears every field, the
        // renderer pointer included.
        FrameVoice& v = frame->voices[frame->voiceCount++];
        std::memset(&v, 0, sizeof v);
        v.age = age;
        v.channel = 1;
        v.note = note;
        v.onsetPitch = static_cast<float>(note);
        v.string = string;
        // Pre-increment fills slots 1 to 16 and leaves the pitch and level indices at 16;
        // scoreIndex also reaches 16, but the scores stay at zero.
        for (int i = 0; i < 16; ++i)
        {
            v.pitchHistory[++v.pitchIndex] = static_cast<float>(note);
            v.levelHistory[++v.levelIndex] = 100.0f;
            ++v.scoreIndex;
        }
        for (float p : pitches)
        {
            // Further pitches wrap modulo the history length, so the last one given becomes the
            // current pitch.
            v.pitchIndex = (v.pitchIndex + 1) % kVoiceHistoryLength;
            v.pitchHistory[v.pitchIndex] = p;
        }
        return v;
    }

    void Track(NoteMask mask, int mode = 0, int range = 0)
    {
        // The final argument is the bin width in Hz, rate over FFT length; tests pass mode 2 with
        // range 2 for the bend paths.
        TrackNotes(frame.get(), mask, ages, mode, range, *analysis, rows, kRate, processor.get(),
                   static_cast<double>(kRate) / kFftLength);
    }

    const FrameVoice* VoiceOf(int note) const
    {
        // Returns the first voice on the note, or null when none has it.
        for (int i = 0; i < frame->voiceCount; ++i)
            if (frame->voices[i].note == note)
                return &frame->voices[i];
        return nullptr;
    }

    std::unique_ptr<SpectrumAnalysis> analysis = std::make_unique<SpectrumAnalysis>();
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();
    std::uint8_t ages[kNoteSlots] {};
    float rows[kNoteSlots][12] {};
    GuitarSpectrumProcessor::Ptr processor = new GuitarSpectrumProcessor(kWindow, kFftLength, 256);
};

// ---------------------------------------------------------------------------
// String assignment

TEST(StringAssignmentCostTest, KeepsOnlyStrictlyCheaperPlacements)
{
    int strings[6] = { -1, -1, -1, -1, -1, -1 };
    // Starting from a cost of 1e9 lets the first candidate placement win.
    StringAssignment best { 1.0e9f, strings };

    // A note below its string's open note pays six extra frets: 57 - 59 - 6 = -8, squared 64.
    const int below[6] = { -1, -1, -1, -1, 57, -1 }; // 57 below open 59: six frets further, (-8)^2
    StringAssignmentCost(best, below);
    EXPECT_EQ(best.cost, 64.0f);
    EXPECT_EQ(strings[4], 57);

    const int same[6] = { -1, -1, -1, 57, -1, -1 }; // 57 on open 55: 2^2... cheaper
    StringAssignmentCost(best, same);
    EXPECT_EQ(best.cost, 4.0f);
    EXPECT_EQ(strings[3], 57);
    // The whole candidate array is copied into the strings, so string 4 is back to -1.
    EXPECT_EQ(strings[4], -1);

    const int tie[6] = { -1, 50, -1, -1, -1, -1 }; // 50 on 45: 25 > 4, refused
    StringAssignmentCost(best, tie);
    const int equal[6] = { -1, -1, 52, -1, -1, -1 }; // 52 on 50: also 4, refused (not strictly cheaper)
    StringAssignmentCost(best, equal);
    EXPECT_EQ(best.cost, 4.0f);
    EXPECT_EQ(strings[3], 57);
    EXPECT_EQ(strings[2], -1);
}

TEST_F(NoteTrackerTest, NewVoicesGetTheCheapestStrings)
{
    struct Case
    {
        std::vector<int> notes;
        std::vector<int> strings;
    };
    // In the last case strings 2, 3, 4 cost 0 + 1 + 64 (57 lies below open 59) and strings 1, 2, 3
    // cost 25 + 36 + 4: both 65.
    const Case cases[] = {
        { { 64 }, { 5 } },         // open top string
        { { 69 }, { 5 } },         // fret 5 (25) beats fret 10 of string 4 (100)
        { { 40, 45 }, { 0, 1 } },  // both open
        { { 50, 56, 57 }, { 2, 3, 4 } }, // ties with (1,2,3) at 65; the earlier placement wins
    };
    for (const Case& c : cases)
    {
        frame->Reset();
        NoteMask mask = 0;
        for (int n : c.notes)
            mask |= NoteBit(n);
        Track(mask);
        ASSERT_EQ(frame->voiceCount, static_cast<int>(c.notes.size()));
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            const FrameVoice* v = VoiceOf(c.notes[i]);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->string, c.strings[i]) << "note " << c.notes[i];
        }
    }
}

// Brute force over every set of strings: the cheapest placement, ties going
// to the lexicographically greatest string tuple.
std::vector<int> ReferenceStrings(const std::vector<int>& notes)
{
    const int open[6] = { 40, 45, 50, 55, 59, 64 };
    const int r = static_cast<int>(notes.size());
    long bestCost = -1;
    std::vector<int> best;
    // Enumerates all 64 subsets of the six strings and keeps those of exactly as many strings as
    // notes; ascending notes go onto ascending strings.
    for (int set = 0; set < 64; ++set)
    {
        std::vector<int> strings;
        for (int s = 0; s < 6; ++s)
            if (set & (1 << s))
                strings.push_back(s);
        if (static_cast<int>(strings.size()) != r)
            continue;
        long cost = 0;
        for (int i = 0; i < r; ++i)
        {
            const int o = open[strings[i]];
            const int d = notes[i] >= o ? notes[i] - o : notes[i] - o - 6;
            cost += d * d;
        }
        // Ties go to the lexicographically greater string vector, which the tracker must match in
        // every trial.
        if (bestCost < 0 || cost < bestCost || (cost == bestCost && strings > best))
        {
            bestCost = cost;
            best = strings;
        }
    }
    return best;
}

TEST_F(NoteTrackerTest, StringAssignmentMatchesBruteForce)
{
    // A fixed seed makes the 300 random chords the same on every run.
    std::mt19937 rng(1109);
    std::uniform_int_distribution<int> noteDist(28, 91);
    std::uniform_int_distribution<int> countDist(1, 5);
    for (int trial = 0; trial < 300; ++trial)
    {
        NoteMask mask = 0;
        const int count = countDist(rng);
        // Duplicate draws leave the popcount unchanged, so the loop ends with exactly `count`
        // distinct notes.
        while (std::popcount(mask) < count)
            mask |= NoteBit(noteDist(rng));
        std::vector<int> notes;
        for (int n = 28; n <= 91; ++n)
            if (MaskHasNote(mask, n))
                notes.push_back(n);

        frame->Reset();
        Track(mask);
        const std::vector<int> expected = ReferenceStrings(notes);
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const FrameVoice* v = VoiceOf(notes[i]);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(v->string, expected[i]) << "trial " << trial << " note " << notes[i];
        }
    }
}

TEST_F(NoteTrackerTest, SeventhNoteKeepsItsString)
{
    // With six new notes taking the six open strings, the existing voice on 69 keeps its string 3
    // rather than being moved.
    AddVoice(69, 5, {}, 3);
    Track(Mask({ 40, 45, 50, 55, 59, 64, 69 }));
    ASSERT_EQ(frame->voiceCount, 7);
    const int expected[6] = { 40, 45, 50, 55, 59, 64 };
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(VoiceOf(expected[s])->string, s);
    EXPECT_EQ(VoiceOf(69)->string, 3);
}

TEST_F(NoteTrackerTest, StringsStayWhenNoVoiceComesOrGoes)
{
    // The cheapest string for 60 is 4 (one fret); string 1 would cost 225, so keeping 1 shows no
    // reassignment ran.
    AddVoice(60, 5, {}, 1); // not where the assignment would put it
    Track(Mask({ 60 }));
    EXPECT_EQ(frame->voices[0].string, 1);
}

// ---------------------------------------------------------------------------
// Voice lifecycle

TEST_F(NoteTrackerTest, BendModeEmptyMaskEndsEveryVoice)
{
    AddVoice(40, 12);
    AddVoice(64, 12);
    Track(0, 2, 2);
    EXPECT_EQ(frame->voiceCount, 0);
}

TEST_F(NoteTrackerTest, NewVoiceHasCreationValues)
{
    // A stale voice more than 48 semitones away: not a glide source, it ends,
    // and the new voice lands on its record.
    FrameVoice& stale = AddVoice(28, 30, { 28.3f }, 4);
    stale.auxLevel = 3.0f;
    stale.extraValue = 5.0f;
    stale.bent = 1;
    // A non-null dummy pointer shows that the new voice clears the renderer.
    stale.renderer = reinterpret_cast<VoiceRenderer*>(&stale);
    stale.harmonics[3] = { 123.0, 4.0f };
    stale.scoreHistory[5] = 0.7f;

    Track(Mask({ 80 }), 2, 2);

    ASSERT_EQ(frame->voiceCount, 1);
    const FrameVoice& v = frame->voices[0];
    EXPECT_EQ(v.age, 1);
    EXPECT_EQ(v.bent, 0);
    EXPECT_EQ(v.onsetPitch, 80.0f);
    EXPECT_EQ(v.channel, 1);
    EXPECT_EQ(v.note, 80);
    EXPECT_EQ(v.string, 5);
    EXPECT_EQ(v.auxLevel, 0.0f);
    EXPECT_EQ(v.extraValue, 0.0f);
    EXPECT_EQ(v.brightness, 0.0f);
    EXPECT_EQ(v.renderer, nullptr);
    // Pitch and score indices stay at 16 after creation, while the level index moves to 17 because
    // the hop's level is pushed.
    EXPECT_EQ(v.pitchIndex, 16);
    EXPECT_EQ(v.scoreIndex, 16);
    EXPECT_EQ(v.levelIndex, 17); // the hop's level follows the 16 creation entries
    for (int i = 0; i < kVoiceHistoryLength; ++i)
    {
        const bool creation = i >= 1 && i <= 16;
        EXPECT_EQ(v.pitchHistory[i], creation ? 80.0f : 0.0f) << i;
        EXPECT_EQ(v.scoreHistory[i], 0.0f) << i;
        EXPECT_EQ(v.levelHistory[i], creation ? 100.0f : 0.0f) << i; // rows are zero: level 0
    }
    for (const HarmonicEntry& h : v.harmonics)
    {
        EXPECT_EQ(h.frequency, 0.0);
        EXPECT_EQ(h.level, 0.0f);
    }
}

TEST_F(NoteTrackerTest, ThirtyThirdNoteWaitsForRoom)
{
    NoteMask mask = 0;
    for (int n = 28; n < 60; ++n)
    {
        AddVoice(n, 3);
        mask |= NoteBit(n);
    }
    // With 32 voices already present the frame has no free slot, so note 60 gets no voice this
    // hop.
    Track(mask | NoteBit(60));
    EXPECT_EQ(frame->voiceCount, 32);
    EXPECT_EQ(VoiceOf(60), nullptr);

    // Once note 28 drops out its slot frees, and note 60 starts as a new voice of age 1.
    Track((mask & ~NoteBit(28)) | NoteBit(60));
    EXPECT_EQ(frame->voiceCount, 32);
    EXPECT_EQ(VoiceOf(28), nullptr);
    ASSERT_NE(VoiceOf(60), nullptr);
    EXPECT_EQ(VoiceOf(60)->age, 1);
}

TEST_F(NoteTrackerTest, ReStrikeRestartsTheVoice)
{
    AddVoice(45, 12);
    AddVoice(60, 12);
    // A hypothesis age of 3, younger than the voice's 12, marks a re-strike: the voice restarts at
    // age 1 with its pitch index back to 16.
    ages[60] = 3; // the hypothesis re-detected the note
    Track(Mask({ 45, 60 }));

    ASSERT_EQ(frame->voiceCount, 2);
    EXPECT_EQ(frame->voices[0].note, 45);
    EXPECT_EQ(frame->voices[0].age, 13);
    // The restart counts as a voice arriving, so strings are reassigned, unlike the case where no
    // voice comes or goes.
    EXPECT_EQ(frame->voices[0].string, 1); // strings reassigned: 45 open, 60 at fret 1 of string 4
    EXPECT_EQ(frame->voices[1].note, 60);
    EXPECT_EQ(frame->voices[1].age, 1);
    EXPECT_EQ(frame->voices[1].string, 4);
    EXPECT_EQ(frame->voices[1].pitchIndex, 16);
}

TEST_F(NoteTrackerTest, ReStrikeKeyFollowsTheBendRange)
{
    struct Case
    {
        int range;
        int age60;
        int age61;
        bool restarts;
    };
    const Case cases[] = {
        { 0, 3, 12, true },   // keyed on the note
        { 0, 10, 3, false },  // min(age, 10) must exceed the hypothesis age
        { 2, 3, 12, false },  // keyed on the rounded pitch 61, which is old
        { 2, 12, 3, true },   // 61 is young: the flag lands on the voice's note 60
    };
    for (const Case& c : cases)
    {
        frame->Reset();
        // The voice's current pitch of 61.4 rounds to 61, the key used when the bend range is 2.
        AddVoice(60, 12, { 61.4f });
        ages[60] = static_cast<std::uint8_t>(c.age60);
        ages[61] = static_cast<std::uint8_t>(c.age61);
        Track(Mask({ 60, 61 }), 0, c.range);
        const FrameVoice* v = VoiceOf(60);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->age, c.restarts ? 1 : 13) << "range " << c.range << " ages " << c.age60 << "/" << c.age61;
        EXPECT_EQ(frame->voiceCount, 2);
    }
}

// ---------------------------------------------------------------------------
// Pitch estimates

TEST_F(NoteTrackerTest, SingleVoiceTakesTheWaveformPitch)
{
    const double frequencies[] = { 110.0, 442.0, 1000.0 };
    for (double hz : frequencies)
    {
        // The note is the rounded pitch, e.g. 442 Hz is pitch 69.04, note 69.
        const int note = static_cast<int>(std::lround(PitchOf(hz)));
        SetUp();
        AddNote(note, PitchOf(hz));
        FillSine(hz);
        AddVoice(note, 5);
        Track(Mask({ note }));
        ASSERT_EQ(frame->voiceCount, 1);
        // With one voice the pitch comes from the sine and must lie within 0.03 semitones of it.
        EXPECT_NEAR(frame->voices[0].CurrentPitch(), PitchOf(hz), 0.03) << hz << " Hz";
    }
}

TEST_F(NoteTrackerTest, SeveralVoicesTakeTheCandidatePitch)
{
    AddNote(45);
    AddNote(69);
    FillSine(110.0);
    AddVoice(45, 5);
    AddVoice(69, 5);
    Track(Mask({ 45, 69 }));
    const double grid = analysis->fundamentalBin[45] * kBinWidth; // quarter-bin grid, 5.6 cents off the sine
    EXPECT_NEAR(VoiceOf(45)->CurrentPitch(), PitchOf(grid), 1e-3);
    EXPECT_GT(PitchOf(grid) - 45.0, 0.05);
    // Harmonic frequencies come from the strongest fundamental at or next to the pitch.
    EXPECT_DOUBLE_EQ(VoiceOf(45)->harmonics[2].frequency,
                     3.0f * (analysis->fundamentalBin[45] * static_cast<float>(kRate / double(kFftLength))));
}

TEST_F(NoteTrackerTest, CandidatePitchPrefersTheStrongerNeighbour)
{
    // Notes 59, 60 and 61 have fundamentals near f(60); a neighbour counts
    // only within 4 % of it (60.6: 3.5 % above; 60.75: 4.4 % above).
    struct Case
    {
        float sum59, sum60, sum61;
        double pitch61;
        float expected;
    };
    const Case cases[] = {
        { 0.0f, 10.0f, 20.0f, 60.6, 60.6f },   // k + 1 stronger
        { 0.0f, 20.0f, 20.0f, 60.6, 60.2f },   // a tie keeps k
        { 30.0f, 10.0f, 20.0f, 60.6, 59.6f },  // k - 1 stronger than both
        { 20.0f, 10.0f, 20.0f, 60.6, 60.6f },  // k - 1 only ties the best
        { 0.0f, 10.0f, 20.0f, 60.75, 60.2f },  // k + 1 stronger but too far off
    };
    for (const Case& c : cases)
    {
        SetUp();
        AddNote(59, 59.6, c.sum59);
        AddNote(60, 60.2, c.sum60);
        AddNote(61, c.pitch61, c.sum61);
        AddVoice(60, 5);
        // The voice on 40 makes two voices, so note 60 takes its pitch from the candidates instead
        // of the waveform.
        AddVoice(40, 5);
        Track(Mask({ 40, 60 }));
        EXPECT_NEAR(VoiceOf(60)->CurrentPitch(), c.expected, 0.05f)
            << c.sum59 << " " << c.sum60 << " " << c.sum61 << " at " << c.pitch61;
    }
}

// ---------------------------------------------------------------------------
// Glide path

class NoteTrackerGlideTest : public NoteTrackerTest
{
protected:
    void SetUp() override
    {
        NoteTrackerTest::SetUp();
        AddNote(61);
        AddNote(62);
        // Each glide case starts with candidates for 61 and 62, a sine at 61.1 and hypothesis 62
        // aged 10.
        FillSine(Frequency(61.1));
        ages[62] = 10;
    }
};

TEST_F(NoteTrackerGlideTest, SteadyVoiceGlidesOrStartsANewNote)
{
    struct Case
    {
        const char* name;
        std::vector<float> pitches; // h7 .. h0
        int age62;
        bool glides;
    };
    // Pitches within 0.2 semitones of 61.0 across all eight entries count as steady.
    const std::vector<float> steady = { 60.8f, 61.2f, 60.9f, 61.1f, 60.8f, 61.2f, 60.9f, 61.0f };
    const Case cases[] = {
        { "steady", steady, 10, true },
        { "steady offset three back", { 60.8f, 61.2f, 60.9f, 60.05f, 60.0f, 61.2f, 60.9f, 61.0f }, 10, false },
        { "far pitch", { 60.8f, 59.0f, 60.9f, 61.1f, 60.8f, 61.2f, 60.9f, 61.0f }, 10, false },
        { "young note", steady, 3, false },
        // A pitch already moving is judged on distance alone: the steady offset does not count.
        { "moving pitch", { 60.8f, 61.2f, 60.9f, 60.05f, 60.0f, 61.2f, 60.9f, 60.8f }, 10, true },
    };
    for (const Case& c : cases)
    {
        SetUp();
        ages[62] = static_cast<std::uint8_t>(c.age62);
        AddVoice(60, 10, c.pitches);
        // In bend mode with only 62 selected, the voice on 60 either glides to the sine's 61.1,
        // keeping note 60 and ageing to 11, or ends while a new voice starts on 62.
        Track(Mask({ 62 }), 2, 2);
        ASSERT_EQ(frame->voiceCount, 1) << c.name;
        const FrameVoice& v = frame->voices[0];
        if (c.glides)
        {
            EXPECT_EQ(v.note, 60) << c.name;
            EXPECT_EQ(v.age, 11) << c.name;
            EXPECT_NEAR(v.CurrentPitch(), 61.1f, 0.03f) << c.name;
            EXPECT_EQ(v.bent, 1) << c.name;
        }
        else
        {
            EXPECT_EQ(v.note, 62) << c.name;
            EXPECT_EQ(v.age, 1) << c.name;
        }
    }
}

TEST_F(NoteTrackerGlideTest, OlderSteadyOffsetNeedsAScoreDrop)
{
    // An offset pitch four back always makes a new note; five back it only
    // counts when the scores since then fell below 0.8 of the score back then
    // (the hop's own score is 0: no peaks).
    struct Case
    {
        int back;
        float olderScore;
        bool glides;
    };
    const Case cases[] = { { 5, 1.0f, false }, { 5, 0.55f, true }, { 4, 0.55f, false } };
    for (const Case& c : cases)
    {
        SetUp();
        // h7 .. h0, the offset pitch (60.0, held steady from 60.05) `back` entries back.
        const std::vector<float> pitches = c.back == 5
                                               ? std::vector<float> { 61.2f, 60.05f, 60.0f, 61.1f, 60.8f, 61.2f, 60.9f, 61.0f }
                                               : std::vector<float> { 61.2f, 61.1f, 60.05f, 60.0f, 60.8f, 61.2f, 60.9f, 61.0f };
        FrameVoice& v = AddVoice(60, 10, pitches);
        // Scores from the newest entry to back - 2 are set to 0.5, and the entry `back` hops old
        // gets the older score: 0.5 is below 0.8 x 1.0 but not below 0.8 x 0.55 = 0.44.
        for (int back = 0; back < c.back - 1; ++back)
            v.scoreHistory[(v.scoreIndex - back + 20) % 20] = 0.5f;
        v.scoreHistory[(v.scoreIndex - c.back + 20) % 20] = c.olderScore;
        Track(Mask({ 62 }), 2, 2);
        ASSERT_EQ(frame->voiceCount, 1);
        EXPECT_EQ(frame->voices[0].note, c.glides ? 60 : 62) << c.back << " back, score " << c.olderScore;
    }
}

TEST_F(NoteTrackerGlideTest, GlidePushesTheHopScoreAndEndsOtherVoices)
{
    AddVoice(40, 10);
    AddVoice(60, 10, { 60.8f, 61.2f, 60.9f, 61.1f, 60.8f, 61.2f, 60.9f, 61.0f }); // string 0
    Track(Mask({ 62 }), 2, 2);
    ASSERT_EQ(frame->voiceCount, 1);
    EXPECT_EQ(frame->voices[0].note, 60);
    // The glide pushes the hop's score, moving scoreIndex from 16 to 17.
    EXPECT_EQ(frame->voices[0].scoreIndex, 17);
    EXPECT_EQ(frame->voices[0].string, 4); // reassigned after the removal: 60 sits on string 4
}

// ---------------------------------------------------------------------------
// Levels

TEST_F(NoteTrackerTest, HarmonicLevelsFollowTheVoiceAge)
{
    struct Case
    {
        int ageAfter;
        float level;
        float row;
        float expected;
    };
    const Case cases[] = {
        { 3, 5.0f, 8.0f, 8.0f },  // young: follows rises
        { 3, 5.0f, 2.0f, 5.0f },  // ... but not falls
        { 5, 5.0f, 8.0f, 8.0f },
        { 6, 5.0f, 8.0f, 5.0f },
        { 7, 5.0f, 8.0f, 5.0f },  // settled: never rises
        { 7, 5.0f, 4.8f, 4.8f },  // falls to the row
        { 7, 5.0f, 0.0f, 4.5f },  // by at most 10 % per hop
    };
    for (const Case& c : cases)
    {
        SetUp();
        // The voice is made one hop younger because Track ages it by one before levels are
        // updated.
        FrameVoice& v = AddVoice(60, c.ageAfter - 1);
        for (auto& h : v.harmonics)
            h.level = c.level;
        for (int h = 1; h <= 11; ++h)
            rows[60][h] = c.row;
        Track(Mask({ 60 }));
        const FrameVoice& out = frame->voices[0];
        for (const HarmonicEntry& h : out.harmonics)
            EXPECT_FLOAT_EQ(h.level, c.expected) << "age " << c.ageAfter << " row " << c.row;
        // Sum of (h/11)^2 over h = 1..11 is 506/121.
        EXPECT_NEAR(out.CurrentLevel(), 110.0f * c.expected, 1e-3);
        // Brightness is 0.2 x L x 506 / 121 - 0.2, floored at 0: a level of 5 gives 3.98.
        EXPECT_NEAR(out.brightness, std::max(0.2 * c.expected * 506.0 / 121.0 - 0.2, 0.0), 1e-5);
    }
}

TEST_F(NoteTrackerTest, NewVoiceTakesItsLevelRow)
{
    for (int h = 1; h <= 11; ++h)
        rows[52][h] = static_cast<float>(h);
    rows[52][0] = 1000.0f; // entry 0 is not a harmonic
    Track(Mask({ 52 }));
    ASSERT_EQ(frame->voiceCount, 1);
    for (int h = 1; h <= 11; ++h)
        EXPECT_EQ(frame->voices[0].harmonics[h - 1].level, static_cast<float>(h));
    // Ten times 1 + 2 + ... + 11 = 66 gives 660.
    EXPECT_FLOAT_EQ(frame->voices[0].CurrentLevel(), 660.0f);
}

// ---------------------------------------------------------------------------
// Invalid pitches: a voice holds its last usable pitch

TEST_F(NoteTrackerTest, MissingCandidateHoldsTheLastPitch)
{
    AddVoice(60, 5, { 60.2f });
    AddVoice(40, 5);
    AddNote(40);
    // Note 60 has no candidate, its harmonic sum still at -10000, so the voice repeats 60.2 as its
    // newest pitch and one hop back.
    Track(Mask({ 40, 60 })); // nothing near 60 this hop
    const FrameVoice* v = VoiceOf(60);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->CurrentPitch(), 60.2f);
    EXPECT_EQ(HistoryBack(v->pitchHistory, v->pitchIndex, 1), 60.2f);
    EXPECT_EQ(v->bent, 0);
    for (const HarmonicEntry& h : v->harmonics)
        EXPECT_TRUE(std::isfinite(h.frequency));
}

TEST_F(NoteTrackerTest, TopNoteReadsNoSlotAboveTheTable)
{
    // Whatever lies after the last note slot must not be taken for note 92.
    AddNote(91, 91.3, 1.0f);
    // Slot 0 gets a non-zero bin that must not show up in the frequencies of the voice on note 91.
    analysis->fundamentalBin[0] = 50.0f;
    AddVoice(91, 5, { 91.3f });
    AddVoice(40, 5);
    Track(Mask({ 40, 91 }));
    const FrameVoice* v = VoiceOf(91);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->CurrentPitch(), 91.3f, 0.05f);
    EXPECT_FLOAT_EQ(static_cast<float>(v->harmonics[0].frequency),
                    analysis->fundamentalBin[91] * static_cast<float>(kRate / double(kFftLength)));
}

TEST_F(NoteTrackerTest, GlideBeyondTheTopNoteHoldsTheLastPitch)
{
    AddNote(91, 91.45);
    AddNote(90);
    // The sine at 91.6 lies above note 91, the top slot, so the voice cannot glide there and keeps
    // 91.45.
    FillSine(Frequency(91.6));
    AddVoice(91, 10, { 91.45f, 91.45f, 91.45f, 91.45f, 91.45f, 91.45f, 91.45f, 91.45f, 91.45f });
    Track(Mask({ 90 }), 2, 2);
    ASSERT_EQ(frame->voiceCount, 1);
    const FrameVoice& v = frame->voices[0];
    EXPECT_EQ(v.note, 91);
    EXPECT_EQ(v.CurrentPitch(), 91.45f);
    for (const HarmonicEntry& h : v.harmonics)
        EXPECT_TRUE(std::isfinite(h.frequency) && std::isfinite(h.level));
}

// ---------------------------------------------------------------------------

TEST_F(NoteTrackerTest, AllocatesNothing)
{
    AddNote(61);
    AddNote(62);
    AddNote(69);
    FillSine(Frequency(61.1));
    AddVoice(60, 10, { 60.8f, 61.2f, 60.9f, 61.1f, 60.8f, 61.2f, 60.9f, 61.0f });

    testsupport::AllocationCounter counter;
    // The four calls cover the waveform pitch, the glide path, creation with removal and string
    // assignment, and ending every voice, all under the allocation counter.
    Track(Mask({ 60 }));                 // one voice: waveform pitch
    Track(Mask({ 62 }), 2, 2);           // glide path
    Track(Mask({ 40, 45, 50, 55, 69 })); // creation, removal, strings
    Track(0, 2, 2);                      // everything ends
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
