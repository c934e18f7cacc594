// The bass tracker: what its preparation builds (bank bandwidths, tables,
// the lowest-note choices), its resonators, the candidate search and its
// decision, the bank choice, the voice rules, bass tones tracked end to end,
// its own note range, the edges of a block (before preparation, no samples,
// block formats), the spectrum it publishes, re-preparation while blocks
// run, the panel, and a block without allocations.

#include "modules/tracking/BassTrackerModule.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/frame/FrameOperations.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;

double NoteFrequency(double note)
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// A host with one note range for every module, as the application's, whose
// conversions follow that range. It records what the tracker tells it.
class SharedRangeHost : public ModuleAPI
{
public:
    void SetNoteRange(int low, int high) override
    {
        axis = WarpedAxis(low, high);
        ranges.emplace_back(low, high);
    }
    void GetNoteRange(int& low, int& high) override
    {
        low = axis.LowNote();
        high = axis.HighNote();
    }
    float AxisToFrequency(double x) override { return axis.AxisToFrequency(x); }
    float FrequencyToAxis(double f) override { return axis.FrequencyToAxis(f); }
    void Print(const char* text) override { printed.emplace_back(text); }

    WarpedAxis axis { 40, 103 };
    std::vector<std::pair<int, int>> ranges;
    std::vector<std::string> printed;
};

// Plucked bass notes: harmonics 1 to 8 at 0.3 / k, decaying by 1/e a second.
struct BassRig
{
    explicit BassRig(int rate = kRate) : rate(rate)
    {
        in->Reset();
        in->blockMs = in->historyBlockMs = kBlock * 1000.0f / static_cast<float>(rate);
        processor.Prepare(rate, kBlock);
    }

    void FillTone(const std::vector<double>& notes)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        block.SetStoredCount(kBlock);
        for (int i = 0; i < kBlock; ++i, ++t)
        {
            const double seconds = static_cast<double>(t) / rate;
            double s = 0.0;
            for (const double note : notes)
                for (int k = 1; k <= 8; ++k)
                    s += 0.3 / k * std::sin(2.0 * std::numbers::pi * k * NoteFrequency(note) * seconds);
            block.Channel1()[i] = static_cast<float>(s * std::exp(-seconds));
        }
    }

    // A plucked note from `onset` (seconds) on, silence before: the string's
    // higher harmonics die away faster, as a finger pluck's do.
    void FillPluck(double note, double onset, int count)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = count;
        block.SetStoredCount(count);
        for (int i = 0; i < count; ++i, ++t)
        {
            const double seconds = static_cast<double>(t) / rate - onset;
            double s = 0.0;
            if (seconds >= 0.0)
                for (int k = 1; k <= 8; ++k)
                    s += 0.3 / k * std::exp(-seconds * (1.0 + 2.0 * k))
                       * std::sin(2.0 * std::numbers::pi * k * NoteFrequency(note) * seconds);
            block.Channel1()[i] = static_cast<float>(s);
        }
    }

    CadenzFrame* Run(const std::vector<double>& notes)
    {
        FillTone(notes);
        return processor.Process(block, in.get());
    }

    int rate;
    SharedRangeHost host;
    Lowwire2Processor processor { &host, 1 };
    BassTrackerModule& module = processor.GetTracker();
    std::unique_ptr<CadenzFrame> in = std::make_unique<CadenzFrame>();
    AudioBlock block;
    long t = 0;
};

std::vector<int> Notes(const CadenzFrame& frame)
{
    std::vector<int> notes;
    for (int i = 0; i < frame.voiceCount; ++i)
        notes.push_back(frame.voices[i].note);
    return notes;
}

// The notes struck in a block, as the player tells them: voices of age 1
// that are not the very records it already saw in the block before (the
// tracker analyses once a hop, so a short block may show the last hop's
// voices unchanged).
class StrikeWatch
{
public:
    std::vector<int> Struck(const CadenzFrame& frame)
    {
        std::vector<int> notes;
        for (int i = 0; i < frame.voiceCount; ++i)
        {
            const FrameVoice& v = frame.voices[i];
            const bool seen = std::any_of(before.begin(), before.end(),
                                          [&](const FrameVoice& b) { return SameVoiceRecord(b, v); });
            if (v.age == 1 && !seen)
                notes.push_back(v.note);
        }
        before.assign(frame.voices, frame.voices + frame.voiceCount);
        return notes;
    }

private:
    std::vector<FrameVoice> before;
};

// A voice as the tracker keeps it: channel 1, rings filled with the pitch
// and the level.
void AddVoice(CadenzFrame& frame, int note, float pitch, float level, int age)
{
    FrameVoice& v = frame.voices[frame.voiceCount++];
    ResetVoice(v);
    v.channel = 1;
    v.note = note;
    v.age = age;
    for (int k = 0; k < kVoiceHistoryLength; ++k)
    {
        v.pitchHistory[k] = pitch;
        v.levelHistory[k] = level;
    }
}

float Newest(const FrameVoice& v)
{
    return FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex);
}

BassCandidateList List(std::initializer_list<BassCandidate> notes)
{
    BassCandidateList list;
    for (const BassCandidate& c : notes)
        list.Append(c);
    return list;
}

// A watch that has seen `list` chosen for `ms`, in blocks of 5.33 ms.
BassNoteWatch Watched(const BassCandidateList& list, float ms = 20.0f)
{
    BassNoteWatch watch;
    for (float seen = 0.0f; seen < ms - 0.01f; seen += 5.33f)
        watch.Follow(list, 5.33f);
    return watch;
}

// Applies `list` as chosen for 20 ms already.
void Update(CadenzFrame& frame, const BassCandidateList& list)
{
    UpdateBassVoices(frame, list, Watched(list), 23, 70, 5.33f, 5.33f);
}

// The voice's level was higher one block ago: past the ring-up of its pluck.
void LevelFell(FrameVoice& v)
{
    v.levelHistory[(v.levelIndex + kVoiceHistoryLength - 1) % kVoiceHistoryLength] *= 1.5f;
}

// A spectrum of Gaussian bumps at the first ten harmonics of each note.
std::vector<float> HarmonicSpectrum(const WarpedAxis& axis, std::initializer_list<double> notes)
{
    std::vector<float> spectrum(BassTrackerSetUp::kAxisPoints, 0.0f);
    for (const double note : notes)
        for (int k = 1; k <= 10; ++k)
        {
            const float x = axis.FrequencyToAxis(k * NoteFrequency(note));
            for (int j = 0; j < BassTrackerSetUp::kAxisPoints; ++j)
            {
                const float d = static_cast<float>(j) - x;
                spectrum[static_cast<std::size_t>(j)] += 0.3f / static_cast<float>(k) * std::exp(-0.6f * d * d);
            }
        }
    return spectrum;
}
} // namespace

// ----- Preparation -----

TEST(BassTrackerSetUp, BankBandwidthsFollowTheLowestNoteAtAnyRate)
{
    struct Case
    {
        int lowNote;
        int rate;
        double hz[4];
    };
    const Case cases[] = {
        { 23, 44100, { 7.72, 12.35, 20.58, 30.87 } },
        { 23, 96000, { 7.72, 12.35, 20.58, 30.87 } },
        { 41, 48000, { 21.83, 34.92, 58.21, 87.31 } },
    };
    for (const Case& c : cases)
    {
        const auto setUp = BassTrackerSetUp::Create(c.rate, c.lowNote, c.lowNote + 47);
        const SpectrumAnalyzerProcessor& bank = setUp->analyser;
        ASSERT_EQ(bank.count, 1024);
        for (int k = 0; k < 4; ++k)
            for (const int i : { 256 * k, 256 * k + 131, 256 * k + 255 })
            {
                EXPECT_NEAR(c.rate / setUp->bandwidthDivisors[i], c.hz[k], 0.01) << c.lowNote << " bank " << k;
                // The designed pole radius gives the same bandwidth back.
                const float* group = bank.coefficients + (i / 4) * SpectrumAnalyzerProcessor::kFloatsPerGroup;
                const double re = group[8 + i % 4];
                const double im = group[12 + i % 4];
                const double designed = -std::log(std::hypot(re, im)) * c.rate / std::numbers::pi;
                EXPECT_NEAR(designed, c.hz[k], 0.02) << c.lowNote << " bank " << k << " resonator " << i;
            }
        // Four identical banks over the axis frequencies, then the end of
        // the list.
        for (const int j : { 0, 100, 255 })
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(setUp->resonatorFrequencies[256 * k + j], setUp->axis.AxisToFrequency(j));
        EXPECT_EQ(setUp->resonatorFrequencies[1024], 0.0);
    }
}

TEST(BassTrackerSetUp, CandidateTablesHoldHarmonicsOneToSevenOnTheTrackersAxis)
{
    const auto setUp = BassTrackerSetUp::Create(kRate, 23, 71);
    const WarpedAxis& axis = setUp->axis;
    EXPECT_EQ(axis.UpperFrequency(), 1046.0f); // note 84, in whole hertz
    for (const int i : { 5, 175, 1279, 2549 })
    {
        const float f = axis.AxisToFrequency(0.1f * static_cast<float>(i));
        EXPECT_NEAR(setUp->harmonicPositions[i][0], 0.1f * static_cast<float>(i), 1e-3f);
        EXPECT_EQ(setUp->harmonicPositions[i][6], axis.FrequencyToAxis(7.0f * f)) << i; // the last entry is the 7th
        EXPECT_EQ(setUp->betweenPositions[i][0], axis.FrequencyToAxis(1.5f * f)) << i;
        EXPECT_EQ(setUp->betweenPositions[i][6], axis.FrequencyToAxis(7.5f * f)) << i;
    }
}

TEST(BassTracker, LowestNoteChoicesMoveTheWholeRangeAndPrepareAgain)
{
    BassRig rig;
    EXPECT_EQ(rig.host.ranges.front(), std::make_pair(23, 71)); // told at construction
    auto& list = rig.module.GetLowestNoteSelector();
    ASSERT_EQ(list.GetNumItems(), 19);
    EXPECT_STREQ(list.GetItemName(0), "B0");
    EXPECT_STREQ(list.GetItemName(18), "F2");
    EXPECT_EQ(list.GetItemName(19), nullptr);
    EXPECT_EQ(list.GetItemName(-1), nullptr);

    struct Case
    {
        int item;
        int low, high;
        float bank0Hz;
    };
    for (const Case& c : { Case { 0, 23, 70, 7.72f }, Case { 18, 41, 88, 21.83f }, Case { 5, 28, 75, 10.30f } })
    {
        rig.host.printed.clear();
        list.SelectItem(c.item);
        EXPECT_EQ(rig.module.GetLowNote(), c.low);
        EXPECT_EQ(rig.module.GetHighNote(), c.high);
        EXPECT_EQ(rig.host.ranges.back(), std::make_pair(c.low, c.high));
        EXPECT_EQ(rig.host.printed,
                  (std::vector<std::string> { "Initialising resonators", "Done Initialising resonators" }));
        ASSERT_TRUE(rig.module.WithSetUp([&](const BassTrackerSetUp& s) {
            EXPECT_EQ(s.lowNote, c.low);
            EXPECT_EQ(s.highNote, c.high);
            EXPECT_EQ(s.sampleRate, kRate);
            EXPECT_EQ(s.axis.UpperFrequency(), WarpedAxis(c.low, c.high).UpperFrequency());
            EXPECT_NEAR(kRate / s.bandwidthDivisors[0], c.bank0Hz, 0.01);
        }));
    }

    // The other two lists, and items beyond the list, change nothing.
    std::uint64_t serial = 0;
    rig.module.WithSetUp([&](const BassTrackerSetUp& s) { serial = s.serial; });
    rig.module.GetPolyphonySelector().SelectItem(1);
    for (int i = 0; i < 3; ++i)
        rig.module.GetLegatoSelector().SelectItem(i);
    list.SelectItem(19);
    rig.module.WithSetUp([&](const BassTrackerSetUp& s) { EXPECT_EQ(s.serial, serial); });
    EXPECT_EQ(rig.module.GetLowNote(), 28);
    EXPECT_STREQ(rig.module.GetPolyphonySelector().GetItemName(1), "Duophonic");
    EXPECT_STREQ(rig.module.GetLegatoSelector().GetItemName(2), "Legato infinie");
    EXPECT_EQ(rig.module.GetLegatoSelector().GetItemName(3), nullptr);
}

// ----- Resonators -----

TEST(BassTracker, ResonatorsReadASinesAmplitudeAndTheirDeviationsItsFrequency)
{
    BassRig rig;
    const double hz = 82.0; // between two axis points
    AudioBlock& block = rig.block;
    for (int b = 0; b < 60; ++b)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        for (int i = 0; i < kBlock; ++i, ++rig.t)
            block.Channel1()[i] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * hz * rig.t / kRate));
        rig.processor.Process(block, rig.in.get());
    }
    rig.module.WithSetUp([&](const BassTrackerSetUp& s) {
        const int x = static_cast<int>(std::lround(s.axis.FrequencyToAxis(hz)));
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR(rig.module.GetMagnitudes()[256 * k + x], 0.25f, 0.02f) << "bank " << k;
            for (int j = x - 2; j <= x + 2; ++j)
            {
                const int i = 256 * k + j;
                const double measured = s.resonatorFrequencies[i] * (1.0 + rig.module.GetFrequencyDeviations()[i]);
                EXPECT_NEAR(measured, hz, 0.1) << "bank " << k << " point " << j;
            }
        }
    });
}

// As a note stops, or gives way to another, the narrow banks ring on after
// the wide ones have fallen. What rings on is never tracked (a narrow
// bank's spectrum is held to the wider ones'): a stopped note ends within
// 36 blocks (210 ms) of the silence, and after a change of note only the
// new one sounds, without a voice of the old one coming back.
TEST(BassTracker, ANoteThatStopsOrMakesWayLeavesNoGhostOfItself)
{
    struct Case
    {
        double first;
        double then; // from block 20 on; below 0: silence
        int from;    // the block from which only `then` (or nothing) sounds
    };
    const Case cases[] = {
        { 28, -1, 56 }, { 33, -1, 56 }, { 40, -1, 56 }, { 45, -1, 56 }, { 52, -1, 56 },
        { 40, 45, 31 }, { 45, 40, 31 }, { 28, 33, 31 }, { 33, 28, 31 },
    };
    for (const Case& c : cases)
    {
        BassRig rig;
        for (int b = 0; b < 80; ++b)
        {
            rig.FillTone({ b < 20 || c.then < 0 ? c.first : c.then });
            if (b >= 20 && c.then < 0)
                std::fill(rig.block.Channel1(), rig.block.Channel1() + kBlock, 0.0f);
            const std::vector<int> notes = Notes(*rig.processor.Process(rig.block, rig.in.get()));
            const std::string where = std::to_string(static_cast<int>(c.first)) + " then "
                                    + (c.then < 0 ? "silence" : std::to_string(static_cast<int>(c.then))) + ", block "
                                    + std::to_string(b);
            if (b == 19)
            {
                EXPECT_EQ(notes, std::vector<int> { static_cast<int>(c.first) }) << where;
            }
            const std::vector<int> after =
                c.then < 0 ? std::vector<int> {} : std::vector<int> { static_cast<int>(c.then) };
            if (b >= c.from && notes != after)
            {
                ADD_FAILURE() << where << ": " << ::testing::PrintToString(notes);
                break;
            }
        }
    }
}

// ----- Candidate search -----

TEST(BassTrackerAnalysis, SpectraOfOneNoteAndOfTwo)
{
    const auto setUp = BassTrackerSetUp::Create(kRate, 23, 70);
    struct Case
    {
        std::initializer_list<double> notes;
        int minNotes, maxNotes;
        std::vector<int> found; // rounded pitches, in any order
    };
    const Case cases[] = {
        { { 28 }, 1, 1, { 28 } },   { { 33 }, 1, 2, { 33 } },   { { 40 }, 1, 1, { 40 } },
        { { 40 }, 2, 2, {} },       // one note where two are asked: nothing
        { { 28, 32 }, 1, 2, { 28, 32 } }, { { 31, 36 }, 2, 2, { 31, 36 } },
        { { 28, 32 }, 1, 1, { 32 } }, // one note at most: the stronger series
    };
    for (const Case& c : cases)
    {
        const std::vector<float> spectrum = HarmonicSpectrum(setUp->axis, c.notes);
        BassCandidateList list;
        const float score = AnalyseBassCandidates(*setUp, spectrum.data(), c.minNotes, c.maxNotes, list);
        std::vector<int> found;
        for (int i = 0; i < list.count; ++i)
        {
            found.push_back(static_cast<int>(std::lround(list.notes[i].pitch)));
            EXPECT_NEAR(list.notes[i].pitch, static_cast<float>(found.back()), 0.1f);
            const float at = setUp->axis.FrequencyToAxis(NoteFrequency(list.notes[i].pitch));
            EXPECT_NEAR(list.notes[i].level, HarmonicSum(setUp->axis, at, spectrum.data()), 0.01f)
                << "the level is the harmonic sum at the note";
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << *c.notes.begin() << " (" << c.minNotes << ", " << c.maxNotes << ")";
        EXPECT_EQ(score > 0.0f, !c.found.empty());
    }
}

TEST(BassTrackerAnalysis, FourBanksAtOnceScoreAsEachBankAlone)
{
    // Four different spectra side by side: every candidate's score in each,
    // bit for bit, is the sum of sqrt(S) at its harmonics less the sum at
    // the positions between them, S interpolated by the axis, positions
    // outside the spectrum left out.
    const auto setUp = BassTrackerSetUp::Create(kRate, 23, 70);
    const WarpedAxis& axis = setUp->axis;
    const std::vector<float> spectra[4] = { HarmonicSpectrum(axis, { 28 }), HarmonicSpectrum(axis, { 33, 40 }),
                                            HarmonicSpectrum(axis, { 45 }), HarmonicSpectrum(axis, { 64 }) };
    float banks[4][BassTrackerSetUp::kAxisPoints];
    for (int k = 0; k < 4; ++k)
        std::copy(spectra[k].begin(), spectra[k].end(), banks[k]);
    auto lanes = std::make_unique<BassBankLanes>();
    lanes->Take(banks);
    struct Scores
    {
        float rows[4][BassTrackerSetUp::kSearchedCandidates];
    };
    auto scores = std::make_unique<Scores>();
    ScoreBassCandidates(*setUp, *lanes, scores->rows);

    const auto rootSum = [&](const float* positions, const float* spectrum) {
        float sum = 0.0f;
        for (int k = 0; k < 7; ++k)
        {
            float value;
            if (axis.SampleTableAtAxis(positions[k], spectrum, &value))
                sum += std::sqrt(value);
        }
        return sum;
    };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(scores->rows[k][0], 0.0f);
        for (int i = 1; i < BassTrackerSetUp::kSearchedCandidates; ++i)
        {
            const float expected = rootSum(setUp->harmonicPositions[i], banks[k])
                                 - rootSum(setUp->betweenPositions[i], banks[k]);
            ASSERT_EQ(scores->rows[k][i], expected) << "bank " << k << ", candidate " << i;
        }
    }
}

TEST(BassTrackerAnalysis, SilenceScoresNothingInAnyBank)
{
    const auto setUp = BassTrackerSetUp::Create(kRate, 23, 70);
    const std::vector<float> silence(256, 0.0f);
    float scores[4];
    const int minNotes[4] = { 2, 2, 1, 1 };
    const int maxNotes[4] = { 2, 2, 2, 1 };
    for (int k = 0; k < 4; ++k)
    {
        BassCandidateList list;
        scores[k] = AnalyseBassCandidates(*setUp, silence.data(), minNotes[k], maxNotes[k], list);
        EXPECT_EQ(scores[k], 0.0f);
    }
    EXPECT_EQ(ChooseBassBank(scores), -1);
}

TEST(BassTrackerAnalysis, DecisionBetweenOneNoteAndTwo)
{
    const WarpedAxis axis(23, 70);
    const float single = 20.0f;
    const float second = axis.TransposeAxis(single, 2.0f);
    const float third = axis.TransposeAxis(single, 3.0f);
    struct Case
    {
        float best, pairBest, pairA, pairB;
        int minNotes, maxNotes;
        BassDecision expected;
    };
    const Case cases[] = {
        { 1.0f, 1.5f, 30.0f, 60.0f, 1, 2, BassDecision::pair },   // beats the single by more than 40 %
        { 1.0f, 1.4f, 30.0f, 60.0f, 1, 2, BassDecision::single }, // by exactly 40 %, elsewhere
        { 1.0f, 1.2f, 30.0f, 60.0f, 2, 2, BassDecision::none },   // two notes asked
        { 1.0f, 1.2f, third + 1.5f, second - 1.5f, 1, 2, BassDecision::pair }, // on the single's 2nd and 3rd
        { 1.0f, 1.2f, second, third + 2.5f, 1, 2, BassDecision::single },      // the third too far
        { 1.0f, 1.0f, second, third, 1, 2, BassDecision::single },             // not better
        { 1.0f, 1.5f, 30.0f, 60.0f, 1, 1, BassDecision::single },              // one note at most
        { 0.0f, 0.0f, 0.0f, 0.0f, 2, 2, BassDecision::none },
        { 0.0f, 0.3f, 30.0f, 60.0f, 2, 2, BassDecision::pair },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideBassNotes(axis, c.best, single, c.pairBest, c.pairA, c.pairB, c.minNotes, c.maxNotes),
                  c.expected)
            << c.best << " " << c.pairBest << " " << c.pairA << " " << c.pairB;
}

TEST(BassTrackerAnalysis, TheBankWithTheGreatestScoreAboveAThousandthWins)
{
    struct Case
    {
        float scores[4];
        int bank;
    };
    const Case cases[] = {
        { { 0.0005f, 0.3f, 0.3f, 0.2f }, 1 }, // a tie keeps the earlier bank
        { { 0.9f, 0.3f, 0.3f, 0.2f }, 0 },
        { { 0.2f, 0.1f, 0.5f, 0.5f }, 2 },
        { { 0.0f, 0.0f, 0.0f, 0.0011f }, 3 },
        { { 0.001f, 0.001f, 0.001f, 0.001f }, -1 },
        { { 0.0f, 0.0f, 0.0f, 0.0f }, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBassBank(c.scores), c.bank) << c.scores[0] << " " << c.scores[1];
}

// ----- Voices -----

TEST(BassVoices, OnlyNotesInsideTheRangeAreTaken)
{
    struct Case
    {
        float pitch;
        bool taken;
    };
    for (const Case& c : { Case { 22.9f, false }, Case { 23.0f, true }, Case { 70.0f, true }, Case { 70.1f, false } })
    {
        auto frame = std::make_unique<CadenzFrame>();
        frame->Reset();
        Update(*frame, List({ { c.pitch, 30.0f } }));
        EXPECT_EQ(frame->voiceCount, c.taken ? 1 : 0) << c.pitch;
    }
}

TEST(BassVoices, ANewNoteStartsAVoiceOfItsRoundedNote)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    Update(*frame, List({ { 40.6f, 30.0f } }));
    ASSERT_EQ(frame->voiceCount, 1);
    const FrameVoice& v = frame->voices[0];
    EXPECT_EQ(v.note, 41);
    EXPECT_EQ(v.channel, 1);
    EXPECT_EQ(v.age, 1);
    EXPECT_EQ(v.string, 0);
    EXPECT_FLOAT_EQ(Newest(v), 40.6f);
    for (int back = 1; back <= 16; ++back)
    {
        EXPECT_EQ(FrameVoice::HistoryAt(v.pitchHistory, v.pitchIndex, back), 41.0f) << back;
        EXPECT_EQ(FrameVoice::HistoryAt(v.levelHistory, v.levelIndex, back), 30.0f) << back;
    }
}

TEST(BassVoices, ACloseNoteContinuesItsVoiceUnlessItIsANewAttack)
{
    struct Case
    {
        const char* what;
        float voicePitch, voiceLevel;
        int age;
        float pitch, level;
        bool continues;
        bool ringingUp = false; // the voice's level has only risen so far
    };
    const Case cases[] = {
        { "53 ms, more than twice as loud: new attack", 40.0f, 10.0f, 10, 40.2f, 25.0f, false },
        { "107 ms: continues", 40.0f, 10.0f, 20, 40.2f, 25.0f, true },
        { "twice as loud: continues", 40.0f, 10.0f, 10, 40.2f, 20.0f, true },
        { "quiet voice counts as level 1", 40.0f, 0.3f, 2, 39.8f, 2.0f, true },
        { "quiet voice, louder than 2", 40.0f, 0.3f, 2, 39.8f, 2.1f, false },
        { "still ringing up: its own pluck, continues", 40.0f, 3.0f, 2, 40.1f, 7.0f, true, true },
        { "0.25 semitone is still close", 40.0f, 10.0f, 10, 40.25f, 10.0f, true },
        { "farther, same note: continues", 40.0f, 10.0f, 30, 40.3f, 10.0f, true },
        { "farther, same note, young and loud: continues", 40.0f, 3.0f, 2, 39.6f, 9.0f, true },
    };
    for (const Case& c : cases)
    {
        auto frame = std::make_unique<CadenzFrame>();
        frame->Reset();
        AddVoice(*frame, 40, c.voicePitch, c.voiceLevel, c.age);
        if (!c.ringingUp)
            LevelFell(frame->voices[0]);
        Update(*frame, List({ { c.pitch, c.level } }));
        ASSERT_EQ(frame->voiceCount, 1) << c.what;
        const FrameVoice& v = frame->voices[0];
        EXPECT_EQ(v.note, 40) << c.what;
        EXPECT_EQ(v.age, c.continues ? c.age + 1 : 1) << c.what;
        EXPECT_FLOAT_EQ(Newest(v), c.pitch) << c.what;
    }
}

TEST(BassVoices, VoicesNotUpdatedEndAndTheOthersKeepTheirOrder)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    AddVoice(*frame, 40, 40.0f, 10.0f, 3); // struck again below: ends, a new 40 starts
    LevelFell(frame->voices[0]);
    AddVoice(*frame, 45, 45.0f, 10.0f, 30);
    AddVoice(*frame, 50, 50.0f, 10.0f, 30); // not in the list: ends
    Update(*frame, List({ { 45.1f, 10.0f }, { 40.1f, 30.0f } }));
    // The voice of 45 was continued before the old 40 went; its mark moved
    // with it.
    EXPECT_EQ(Notes(*frame), (std::vector<int> { 45, 40 }));
    EXPECT_EQ(frame->voices[0].age, 31);
    EXPECT_EQ(frame->voices[1].age, 1);

    Update(*frame, BassCandidateList {});
    EXPECT_EQ(frame->voiceCount, 0) << "an empty list ends every voice";
}

TEST(BassVoices, BeyondThirtyTwoVoicesANewNoteIsDropped)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    for (int i = 0; i < 32; ++i)
        AddVoice(*frame, 30 + i, 30.0f + static_cast<float>(i), 10.0f, 50);
    // 62 is new; its nearest voice, 61, must not take its pitch.
    Update(*frame, List({ { 35.0f, 10.0f }, { 62.0f, 30.0f } }));
    EXPECT_EQ(Notes(*frame), (std::vector<int> { 35 }));
    EXPECT_EQ(frame->voices[0].age, 51);
}

TEST(BassVoices, ANewNoteStartsOnceChosenForTenMilliseconds)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    AddVoice(*frame, 45, 45.0f, 10.0f, 30);
    BassNoteWatch watch;
    const auto step = [&](const BassCandidateList& list, float blockMs) {
        watch.Follow(list, blockMs);
        UpdateBassVoices(*frame, list, watch, 23, 70, blockMs, blockMs);
    };

    // A note seen once is not yet a note: the voice it would end is held.
    step(List({ { 47.2f, 3.0f } }), 5.33f);
    EXPECT_EQ(Notes(*frame), (std::vector<int> { 45 }));
    EXPECT_EQ(frame->voices[0].age, 31);
    EXPECT_FLOAT_EQ(Newest(frame->voices[0]), 45.0f);

    // Another note: the count starts again.
    step(List({ { 40.6f, 4.0f } }), 5.33f);
    EXPECT_EQ(Notes(*frame), (std::vector<int> { 45 }));

    // The same note within half a semitone in the next block: it starts.
    step(List({ { 40.9f, 6.0f } }), 5.33f);
    EXPECT_EQ(Notes(*frame), (std::vector<int> { 41 }));
    EXPECT_EQ(frame->voices[0].age, 1);

    // In shorter blocks it takes as many blocks as make 10 ms.
    frame->Reset();
    watch = BassNoteWatch {};
    for (int b = 0; b < 6; ++b)
    {
        step(List({ { 33.0f, 5.0f } }), 1.45f);
        EXPECT_EQ(frame->voiceCount, 0) << b;
    }
    step(List({ { 33.0f, 5.0f } }), 1.45f);
    EXPECT_EQ(Notes(*frame), (std::vector<int> { 33 }));

    // Silence still ends every voice at once.
    step(BassCandidateList {}, 1.45f);
    EXPECT_EQ(frame->voiceCount, 0);
}

// ----- End to end -----

TEST(BassTracker, TracksBassTonesWithinEightBlocks)
{
    struct Case
    {
        std::vector<double> notes;
        int rate;
        std::vector<int> expected; // voice notes from block 8 on (46 ms at 44.1 kHz)
        int fromBlock;
    };
    const Case cases[] = {
        { { 28 }, 44100, { 28 }, 8 },
        { { 33 }, 44100, { 33 }, 8 },
        { { 40 }, 44100, { 40 }, 8 },
        { { 33 }, 48000, { 33 }, 8 },
        { { 28, 32 }, 44100, { 32, 28 }, 12 }, // two notes, once both resonate
    };
    for (const Case& c : cases)
    {
        BassRig rig(c.rate);
        for (int b = 0; b < 60; ++b)
        {
            CadenzFrame* out = rig.Run(c.notes);
            ASSERT_EQ(out, &rig.module.GetFrame());
            if (b >= c.fromBlock)
            {
                ASSERT_EQ(Notes(*out), c.expected) << c.notes.front() << " at " << c.rate << ", block " << b;
            }
        }
        const FrameVoice& v = rig.module.GetFrame().voices[0];
        EXPECT_NEAR(Newest(v), static_cast<float>(c.expected[0]), 0.25f);
        EXPECT_GT(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 10.0f);
    }
}

TEST(BassTracker, APluckStartsOneVoiceOfItsNoteAndNoFragments)
{
    // While the bank rings up on a pluck, the first blocks' winners jump
    // between unrelated notes and the level doubles block by block; none
    // of that may start or restart a voice. One voice, its own note, soon.
    for (const double note : { 28.0, 33.0, 40.0, 45.0, 52.0 })
    {
        for (const int blockSize : { 256, 64 })
        {
            BassRig rig;
            const double onset = 0.0305; // inside a block
            std::vector<std::pair<int, long>> starts; // note, first sample of the block
            StrikeWatch strikes;
            for (long start = 0; start < kRate / 2; start += blockSize)
            {
                rig.FillPluck(note, onset, blockSize);
                rig.in->blockMs = rig.in->historyBlockMs = blockSize * 1000.0f / kRate;
                const CadenzFrame* out = rig.processor.Process(rig.block, rig.in.get());
                for (const int struck : strikes.Struck(*out))
                    starts.emplace_back(struck, start);
            }
            ASSERT_EQ(starts.size(), 1u) << note << " in blocks of " << blockSize << ", first start "
                                         << (starts.empty() ? 0 : starts[0].first);
            EXPECT_EQ(starts[0].first, static_cast<int>(note)) << blockSize;
            const double latencyMs = (starts[0].second + blockSize - onset * kRate) * 1000.0 / kRate;
            EXPECT_LT(latencyMs, 40.0) << note << " in blocks of " << blockSize;
        }
    }
}

// A finger pluck as a string gives it: 24 harmonics (the upper ones dying
// away faster) and a 3 ms burst of the finger's noise, optionally with
// vibrato (cents, Hz) from 0.3 s after the pluck.
double FingerPluck(double note, double seconds, double vibratoCents = 0.0, double vibratoHz = 5.5)
{
    if (seconds < 0.0)
        return 0.0;
    const double f = NoteFrequency(note);
    const double vibratoFrom = 0.3;
    double phase = f * seconds;
    if (vibratoCents > 0.0 && seconds > vibratoFrom)
    {
        const double depth = vibratoCents * std::log(2.0) / 1200.0;
        const double u = seconds - vibratoFrom;
        phase += f * depth * (1.0 - std::cos(2.0 * std::numbers::pi * vibratoHz * u)) / (2.0 * std::numbers::pi * vibratoHz);
    }
    double s = 0.0;
    for (int k = 1; k <= 24; ++k)
        s += 0.3 / k * std::exp(-seconds * (0.8 + 0.6 * k)) * std::sin(2.0 * std::numbers::pi * k * phase);
    if (seconds < 0.003)
    {
        // Deterministic noise from the sample's time.
        const auto n = static_cast<std::uint32_t>(seconds * 1e7) * 2654435761u;
        s += 0.02 * (static_cast<double>(n >> 8) / 16777216.0 - 0.5);
    }
    return s;
}

struct Start
{
    int note;
    double time;   // the end of its block
    bool restart;  // a voice of the note was sounding in the block before
};

// Runs the tracker over `seconds` of signal(t) in blocks of blockSize and
// returns the notes started (voice age 1).
template <typename Signal>
std::vector<Start> StartsOver(double seconds, int blockSize, Signal signal)
{
    BassRig rig;
    std::vector<Start> starts;
    std::vector<int> before;
    StrikeWatch strikes;
    long t = 0;
    while (t < static_cast<long>(seconds * kRate))
    {
        rig.block.format = AudioBlock::kMono;
        rig.block.numSamples = blockSize;
        rig.block.SetStoredCount(blockSize);
        for (int i = 0; i < blockSize; ++i, ++t)
            rig.block.Channel1()[i] = static_cast<float>(signal(static_cast<double>(t) / kRate));
        rig.in->blockMs = rig.in->historyBlockMs = blockSize * 1000.0f / kRate;
        const CadenzFrame* out = rig.processor.Process(rig.block, rig.in.get());
        for (const int struck : strikes.Struck(*out))
            starts.push_back({ struck, static_cast<double>(t) / kRate,
                               std::find(before.begin(), before.end(), struck) != before.end() });
        before = Notes(*out);
    }
    return starts;
}

std::string Describe(const std::vector<Start>& starts)
{
    std::string text;
    for (const Start& s : starts)
        text += std::to_string(s.note) + (s.restart ? "(again)" : "") + "@" + std::to_string(s.time) + " ";
    return text;
}

TEST(BassTracker, ARepluckOfTheSameNoteStartsItAgain)
{
    // The first pluck at 0.05 s; the finger stops the string to a share of
    // its level over 10 ms before it plucks again at 0.6 s: a shallow dip
    // (to 70 %) or a deep one (to 10 %). The note ends and starts again
    // once, within 50 ms of the second pluck, and is what sounds after.
    constexpr double kFirst = 0.05;
    constexpr double kSecond = 0.6;
    for (const double note : { 33.0, 45.0 })
        for (const double dip : { 0.7, 0.1 })
            for (const int blockSize : { 256, 64 })
            {
                const auto starts = StartsOver(0.9, blockSize, [&](double t) {
                    const double damping = t < kSecond - 0.01 ? 1.0
                                         : t < kSecond       ? 1.0 - (1.0 - dip) * (t - kSecond + 0.01) / 0.01
                                                             : dip;
                    return damping * FingerPluck(note, t - kFirst) + FingerPluck(note, t - kSecond);
                });
                const std::string where = std::to_string(note) + " dip " + std::to_string(dip) + " blocks "
                                        + std::to_string(blockSize) + ": " + Describe(starts);
                int again = 0;
                for (const Start& s : starts)
                    if (s.note == static_cast<int>(note) && s.time > kSecond)
                    {
                        ++again;
                        EXPECT_LT(s.time, kSecond + 0.05) << where;
                    }
                EXPECT_EQ(again, 1) << where;
                ASSERT_FALSE(starts.empty());
                EXPECT_EQ(starts.back().note, static_cast<int>(note)) << where;
            }
}

TEST(BassTracker, AHeldNoteWithVibratoIsNotStartedAgain)
{
    // One pluck left to decay, plain or with a vibrato of 30 cents: its
    // level only falls and its upper harmonics fade, so no voice of the
    // note ends to start again while it sounds.
    for (const double note : { 28.0, 40.0, 52.0 })
        for (const double cents : { 0.0, 30.0 })
            for (const int blockSize : { 256, 64 })
            {
                const auto starts = StartsOver(1.5, blockSize, [&](double t) {
                    return FingerPluck(note, t - 0.05, cents);
                });
                ASSERT_FALSE(starts.empty());
                EXPECT_EQ(starts.front().note, static_cast<int>(note));
                for (const Start& s : starts)
                    EXPECT_FALSE(s.restart) << note << " vibrato " << cents << " cents, blocks " << blockSize << ": "
                                            << Describe(starts);
            }
}

TEST(BassTracker, AnalysesEvery256SamplesWhateverTheBlockLength)
{
    // Three plucked notes, one re-plucked. Whatever the host's block
    // length, the voices after any block are those that 256-sample blocks
    // leave at the last multiple of 256 samples it reached: a short block
    // runs the bank over its samples and analyses only when a hop ends.
    const auto signal = [](double t) {
        return FingerPluck(33.0, t - 0.02) * (t < 0.3 ? 1.0 : 0.0) + FingerPluck(40.0, t - 0.3)
             + FingerPluck(40.0, t - 0.55);
    };
    constexpr long kSamples = kRate * 8 / 10;
    std::vector<float> x(kSamples);
    for (long t = 0; t < kSamples; ++t)
        x[static_cast<std::size_t>(t)] = static_cast<float>(signal(static_cast<double>(t) / kRate));

    const auto voicesOf = [](const CadenzFrame& f) {
        return std::vector<FrameVoice>(f.voices, f.voices + f.voiceCount);
    };
    // Field by field: the records' padding holds whatever was there before.
    const auto same = [](const std::vector<FrameVoice>& a, const std::vector<FrameVoice>& b) {
        const auto fields = [](const FrameVoice& v) {
            return std::make_tuple(v.age, v.bent, v.onsetPitch, v.channel, v.note, v.string,
                                   std::vector<float>(std::begin(v.pitchHistory), std::end(v.pitchHistory)),
                                   std::vector<float>(std::begin(v.levelHistory), std::end(v.levelHistory)),
                                   v.pitchIndex, v.levelIndex);
        };
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [&](const FrameVoice& x, const FrameVoice& y) { return fields(x) == fields(y); });
    };

    // The voices after each hop, in 256-sample blocks.
    std::vector<std::vector<FrameVoice>> hops { {} };
    {
        BassRig rig;
        for (long t = 0; t + kBlock <= kSamples; t += kBlock)
        {
            rig.block.format = AudioBlock::kMono;
            rig.block.numSamples = kBlock;
            rig.block.SetStoredCount(kBlock);
            std::copy_n(x.data() + t, kBlock, rig.block.Channel1());
            hops.push_back(voicesOf(*rig.processor.Process(rig.block, rig.in.get())));
        }
    }
    ASSERT_GT(std::count_if(hops.begin(), hops.end(), [](const auto& v) { return !v.empty(); }), 100);

    for (const int blockSize : { 16, 32, 64, 96, 100 })
    {
        BassRig rig;
        for (long t = 0; t + blockSize <= static_cast<long>(hops.size() - 1) * kBlock; t += blockSize)
        {
            rig.block.format = AudioBlock::kMono;
            rig.block.numSamples = blockSize;
            rig.block.SetStoredCount(blockSize);
            std::copy_n(x.data() + t, blockSize, rig.block.Channel1());
            rig.in->blockMs = rig.in->historyBlockMs = static_cast<float>(blockSize) * 1000.0f / kRate;
            const CadenzFrame* out = rig.processor.Process(rig.block, rig.in.get());
            const auto hop = static_cast<std::size_t>((t + blockSize) / kBlock);
            ASSERT_TRUE(same(voicesOf(*out), hops[hop]))
                << "blocks of " << blockSize << " ending at sample " << t + blockSize << ": notes "
                << ::testing::PrintToString(Notes(*out));
        }
    }
}

TEST(BassTracker, KeepsItsOwnRangeWhenAnotherModuleMovesTheHosts)
{
    BassRig rig;
    rig.host.SetNoteRange(38, 102); // what a guitar tracker's preparation does
    for (int b = 0; b < 30; ++b)
        rig.Run({ 28 });
    EXPECT_EQ(Notes(rig.module.GetFrame()), (std::vector<int> { 28 }));
}

TEST(BassTracker, NothingBeforePreparationAndNoChangeForAnEmptyBlock)
{
    SharedRangeHost host;
    Lowwire2Processor processor(&host, 1);
    auto in = std::make_unique<CadenzFrame>();
    in->Reset();
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = kBlock;
    EXPECT_EQ(processor.Process(block, in.get()), nullptr);
    processor.GetTracker().Prepare(0, 0); // no rate: still nothing to track with
    EXPECT_EQ(processor.Process(block, in.get()), nullptr);

    BassRig rig;
    for (int b = 0; b < 20; ++b)
        rig.Run({ 33 });
    ASSERT_EQ(rig.module.GetFrame().voiceCount, 1);
    const int age = rig.module.GetFrame().voices[0].age;
    rig.in->blockMs = rig.in->historyBlockMs = 0.0f; // as the tracking slot hands it
    rig.block.numSamples = 0;
    rig.block.SetStoredCount(0);
    const CadenzFrame* out = rig.processor.Process(rig.block, rig.in.get());
    ASSERT_EQ(out, &rig.module.GetFrame());
    EXPECT_EQ(out->blockMs, 0.0f);
    EXPECT_EQ(out->voiceCount, 1);
    EXPECT_EQ(out->voices[0].age, age);
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(std::isfinite(rig.module.GetFrequencyDeviations()[i])) << i;

    // Blocks go on afterwards with the tracker's own block duration.
    rig.Run({ 33 });
    EXPECT_EQ(Notes(rig.module.GetFrame()), (std::vector<int> { 33 }));
    EXPECT_EQ(rig.module.GetFrame().voices[0].age, age + 1);
}

TEST(BassTracker, TwoChannelsGiveTheFirstAndEightLanesTheirSum)
{
    BassRig mono, stereo, lanes;
    for (int b = 0; b < 12; ++b)
    {
        mono.Run({ 35 });
        stereo.FillTone({ 35 });
        lanes.FillTone({ 35 });
        stereo.block.format = AudioBlock::kStereo;
        for (int i = 0; i < kBlock; ++i)
            stereo.block.Channel2()[i] = 0.5f; // not heard
        stereo.processor.Process(stereo.block, stereo.in.get());

        float samples[kBlock];
        std::copy_n(lanes.block.Channel1(), kBlock, samples);
        lanes.block.format = AudioBlock::kEightLane;
        for (int i = 0; i < kBlock; ++i)
            for (int l = 0; l < 4; ++l)
            {
                lanes.block.LaneRun1()[4 * i + l] = samples[i] * 0.25f;
                lanes.block.LaneRun2()[4 * i + l] = 0.0f;
            }
        lanes.processor.Process(lanes.block, lanes.in.get());
    }
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(stereo.module.GetMagnitudes()[i], mono.module.GetMagnitudes()[i]) << i;
        ASSERT_NEAR(lanes.module.GetMagnitudes()[i], mono.module.GetMagnitudes()[i], 1e-6f) << i;
    }
}

TEST(BassTracker, PublishesItsResonatorSpectrumInItsFrame)
{
    BassRig rig;
    rig.Run({ 40 });
    const FrameAnalysis& a = rig.module.GetFrame().analysis;
    EXPECT_EQ(a.analysisWord, 1024);
    EXPECT_EQ(a.spectrumMagnitudes, rig.module.GetMagnitudes());
    EXPECT_EQ(a.spectrumExtra, rig.module.GetFrequencyDeviations());
    rig.module.WithSetUp([&](const BassTrackerSetUp& s) {
        EXPECT_EQ(a.spectrumFrequencies[255], s.resonatorFrequencies[255]);
        EXPECT_EQ(a.spectrumFrequencies[1023], s.resonatorFrequencies[1023]);
    });

    // The frequencies belong to the module, not to a set-up that a new
    // choice retires: they follow the new range from the next block.
    const double before = a.spectrumFrequencies[100];
    rig.module.GetLowestNoteSelector().SelectItem(18);
    EXPECT_EQ(a.spectrumFrequencies[100], before);
    rig.Run({ 40 });
    EXPECT_EQ(a.spectrumFrequencies[100], WarpedAxis(41, 88).AxisToFrequency(100));
    EXPECT_EQ(a.spectrumFrequencies[1024], 0.0);
}

TEST(BassTracker, ChoosingANoteWhileBlocksRunSwapsTheSetUpSafely)
{
    BassRig rig;
    std::atomic<bool> done { false };
    std::thread panel([&] {
        for (int i = 0; i < 60; ++i)
        {
            rig.module.GetLowestNoteSelector().SelectItem(i % 19);
            rig.processor.PaintControls(nullptr, nullptr, nullptr); // frees retired set-ups
        }
        rig.module.GetLowestNoteSelector().SelectItem(0);
        done = true;
    });
    int blocks = 0;
    while (!done || blocks < 10)
    {
        rig.Run({ 33 });
        ++blocks;
    }
    panel.join();
    rig.module.Prepare(0, kRate);
    EXPECT_EQ(rig.module.RetiredSetUpCount(), 0);
    for (int b = 0; b < 30; ++b)
        rig.Run({ 33 });
    EXPECT_EQ(Notes(rig.module.GetFrame()), (std::vector<int> { 33 }));
}

// ----- Panel -----

TEST(BassTracker, PanelFillsItsLayersAndShowsEveryListAtItsFirstItem)
{
    SpriteColourState colour;
    const ScopedSpriteColour scope(colour);
    BassRig rig;
    SecretModuleAPI& api = rig.processor.GetHostAPI();
    const Sprite panel = MakeAreaSprite(0, 0, 200, 400);
    auto& list = rig.module.GetLowestNoteSelector();
    list.view.position = list.view.target = -7.0; // scrolled down

    rig.processor.PaintPanel(&panel, nullptr, nullptr);
    for (BassTrackerModule::ChoiceList* l : { static_cast<BassTrackerModule::ChoiceList*>(&list),
                                              static_cast<BassTrackerModule::ChoiceList*>(&rig.module.GetPolyphonySelector()),
                                              static_cast<BassTrackerModule::ChoiceList*>(&rig.module.GetLegatoSelector()) })
    {
        EXPECT_EQ(l->view.rows, 3);
        EXPECT_EQ(l->view.position, 1.0);
        EXPECT_EQ(l->view.target, 1.0);
        EXPECT_EQ(l->view.velocity, 0.0);
        EXPECT_EQ(l->view.lowBound, 2.0 - l->GetNumItems());
        EXPECT_EQ(l->view.highBound, 1.0);
    }
    // Two fill layers after the base's twenty.
    EXPECT_GT(api.GetTexture(27)->brightness.Used(), 0);
    EXPECT_GT(api.GetTexture(28)->brightness.Used(), 0);

    // Controls in the right half: three lists, then the knob; after the
    // panel paint every control is drawn into its layer.
    rig.processor.PaintControls(&panel, nullptr, nullptr);
    const auto& sprites = api.GetSprites();
    ASSERT_EQ(sprites.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GE(sprites[static_cast<std::size_t>(i)].x, 100.0f) << i;
        EXPECT_EQ(sprites[static_cast<std::size_t>(i)].texture, api.GetTexture(rig.module.layerIds[i])) << i;
    }
    EXPECT_FLOAT_EQ(sprites[0].y, 40.0f);
    EXPECT_FLOAT_EQ(sprites[3].w, 100.0f); // the knob, square
    EXPECT_TRUE(api.GetTexture(rig.module.layerIds[0])->brightness.ContainsText("B0"));
    EXPECT_TRUE(api.GetTexture(rig.module.layerIds[0])->brightness.ContainsText("C1"));
    EXPECT_TRUE(api.GetTexture(rig.module.layerIds[2])->brightness.ContainsText("No Legato"));
    EXPECT_GT(api.GetTexture(rig.module.layerIds[3])->meter.Used(), 0);
}

TEST(BassTracker, KnobDragsItsValueWhichTheTrackingDoesNotRead)
{
    BassRig rig;
    const Sprite panel = MakeAreaSprite(0, 0, 200, 400); // knob (100, 290, 100, 100)
    MouseState mouse;
    mouse.x = 150;
    mouse.y = 320;
    mouse.down = 1;
    mouse.pressed = 1;
    rig.processor.PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(mouse.pressed, 0);
    mouse.dragging = 1;
    mouse.dragX = 6;
    mouse.dragY = -6; // (6 + 6) / 60
    rig.processor.PaintControls(&panel, nullptr, &mouse);
    EXPECT_FLOAT_EQ(rig.module.GetKnobValue(), 0.7f);
    EXPECT_FLOAT_EQ(rig.module.ControlValue(3, 0), 0.7f);
    EXPECT_FLOAT_EQ(rig.module.ControlValue(3, 1), 0.0f);
    EXPECT_FLOAT_EQ(rig.module.ControlValue(3, 2), 1.0f);
    mouse.dragX = -600;
    rig.processor.PaintControls(&panel, nullptr, &mouse);
    EXPECT_FLOAT_EQ(rig.module.GetKnobValue(), 0.0f);
}

TEST(BassTracker, ABlockAllocatesNothing)
{
    BassRig rig;
    for (int b = 0; b < 10; ++b)
        rig.Run({ 28, 35 });
    for (int b = 0; b < 30; ++b)
    {
        rig.FillTone({ 28, 35 });
        if (b % 3 == 1)
            rig.block.format = AudioBlock::kEightLane;
        testsupport::AllocationCounter counter;
        rig.processor.Process(rig.block, rig.in.get());
        ASSERT_EQ(counter.Stop(), 0u) << b;
    }
}

TEST(BassTracker, ProcessorIsLowwire2WithoutADisplayName)
{
    Lowwire2Processor p(nullptr, 1);
    EXPECT_EQ(p.GetName(), "Lowwire 2");
    EXPECT_EQ(p.GetModuleKind(), CadenzModule::kHarmonicProcessor);
    EXPECT_EQ(p.GetPanelWidth(6), 4);
    EXPECT_FALSE(p.IsNarrow());
    juce::PluginDescription d;
    p.FillInPluginDescription(d);
    EXPECT_EQ(d.fileOrIdentifier, "Lowwire 2");
    EXPECT_EQ(d.descriptiveName, "");
}

