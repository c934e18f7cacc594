// The sample-bank creator with a store of a few rows per take at a low
// sample rate, so that a take of four seconds is a few dozen blocks.

#include "modules/harmonic/SampleBankCreator.h"

#include "HarmonicTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "tests/support/ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{
constexpr int kRate = 4000;
constexpr int kBlock = 256;
constexpr int kRows = 8;

class FolderHost : public harmonic_test::PanelHost
{
public:
    juce::String GetDataFolder() override { return folder.getFullPathName(); }
    void Print(const char* text) override { printed.add(juce::String::fromUTF8(text)); }
    testsupport::ScratchFolder scratch { juce::String::fromUTF8("Bänke") };
    const juce::File folder = scratch.Get();
    juce::StringArray printed;
};

double NoteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The instrument further down the chain: the partials h = 1, 2, 3 of the
// note the creator's frame asks for, at amplitude 0.5 / h.
constexpr int kPartials = 3;
double PartialAmplitude(int h)
{
    return 0.5 / h;
}

struct Rig
{
    FolderHost host;
    std::unique_ptr<SampleBankCreatorModule> creator;
    std::unique_ptr<CadenzFrame> in = std::make_unique<CadenzFrame>();
    AudioBlock block;
    long samples = 0;

    // `rate`: the rate the instrument plays at, which the test prepares
    // the creator for.
    const int rate;

    explicit Rig(int rows = kRows, int rate = kRate)
        : creator(std::make_unique<SampleBankCreatorModule>(&host, rows)), rate(rate)
    {
        in->Reset();
    }

    // One block of what the instrument plays for the creator's frame (the
    // block before a take's start is silent); returns the creator's frame.
    const CadenzFrame& Run(int n = kBlock)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = n;
        block.SetStoredCount(n);
        const CadenzFrame& asked = creator->OutputFrame();
        for (int i = 0; i < n; ++i)
        {
            double sample = 0.0;
            for (int v = 0; v < asked.voiceCount; ++v)
                for (int h = 1; h <= kPartials; ++h)
                    sample += PartialAmplitude(h)
                              * std::sin(2.0 * M_PI * h * NoteHz(asked.voices[v].note) * (samples + i) / rate);
            block.Channel1()[i] = static_cast<float>(sample);
        }
        samples += n;
        return *creator->Process(block, in.get());
    }

    int Sounding(int note) const { return FindVoice(creator->OutputFrame(), 1, note) >= 0 ? 1 : 0; }
};
} // namespace

// The store comes with the preparation; then the takes run (23, 30),
// (23, 120), (24, 30): each note sounds three seconds, the next take starts
// after four.
TEST(SampleBankCreator, TakesFollowTheirScheduleAndRecordIntoTheirPart)
{
    Rig rig;
    EXPECT_FALSE(rig.creator->HasStore());
    rig.creator->Prepare(0, kRate);
    ASSERT_TRUE(rig.creator->HasStore());

    rig.Run();
    EXPECT_TRUE(rig.creator->Recording());
    EXPECT_EQ(rig.creator->CurrentNote(), 23);
    EXPECT_EQ(rig.creator->CurrentVelocity(), 30);
    ASSERT_EQ(rig.Sounding(23), 1);
    EXPECT_EQ(rig.creator->OutputFrame().voices[0].CurrentLevel() > 0.0f, true);

    // The take's counter starts at the block after the start.
    long takeStart = rig.samples;
    int leftAt = -1, nextAt = -1;
    for (int b = 0; b < 80 && nextAt < 0; ++b)
    {
        rig.Run();
        const long counter = rig.samples - takeStart;
        if (leftAt < 0 && rig.Sounding(23) == 0)
            leftAt = static_cast<int>(counter);
        if (rig.creator->CurrentVelocity() == 120)
            nextAt = static_cast<int>(counter);
    }
    // The first block past 3 s (12000 samples) and past 4 s (16000).
    EXPECT_EQ(leftAt, (3 * kRate / kBlock + 1) * kBlock);
    EXPECT_EQ(nextAt, (4 * kRate / kBlock + 1) * kBlock);
    EXPECT_EQ(rig.creator->CurrentNote(), 23);
    EXPECT_EQ(rig.Sounding(23), 1);

    // Rows: two per block from the first recording block on, into the soft
    // part; the loud take writes the loud part.
    const float* soft = rig.creator->Row(23, 0, kRows - 1);
    ASSERT_NE(soft, nullptr);
    EXPECT_GT(soft[0] + soft[1] + soft[2], 0.0f);
    EXPECT_EQ(rig.creator->Row(23, 1, 0)[1], 0.0f);
    for (int b = 0; b < 5; ++b)
        rig.Run();
    EXPECT_GT(rig.creator->Row(23, 1, 0)[1], 0.0f);

    // Through the loud take to (24, 30).
    takeStart = rig.samples;
    while (rig.creator->CurrentNote() == 23)
        rig.Run();
    EXPECT_EQ(rig.creator->CurrentVelocity(), 30);
    EXPECT_EQ(rig.creator->TakesRecorded(), 3);
}

// What a dump holds for one record: the rows of (magnitude, phase) pairs.
struct DumpRecord
{
    int velocity = 0;
    int bins = 0;
    std::vector<float> values; // rows x bins x (magnitude, phase)

    float Magnitude(int row, int bin) const { return values[static_cast<size_t>((row * bins + bin) * 2)]; }
    float Phase(int row, int bin) const { return values[static_cast<size_t>((row * bins + bin) * 2 + 1)]; }
};

DumpRecord ReadRecord(const juce::MemoryBlock& dump, int note, int part)
{
    const auto* data = static_cast<const unsigned char*>(dump.getData());
    size_t offset = 4;
    for (int n = 23; n <= 95; ++n)
        for (int p = 0; p < 2; ++p)
        {
            if (offset + 5 > dump.getSize())
                return {};
            const int bins = 2 * data[offset + 2] + 2;
            const int rows = data[offset + 3] | (data[offset + 4] << 8);
            const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(bins) * 8;
            if (n == note && p == part && offset + 5 + bytes <= dump.getSize())
            {
                DumpRecord record;
                record.velocity = data[offset + 1];
                record.bins = bins;
                record.values.resize(bytes / 4);
                std::memcpy(record.values.data(), data + offset + 5, bytes);
                return record;
            }
            offset += 5 + bytes;
        }
    return {};
}

// A take analyses the note the instrument played for it, on the grid of
// the take's note: in the dump, the bins on the played note's partials
// (bins 2, 4, 6 without an octave shift: the grid is half the take's
// fundamental; bins 4, 8, 12 an octave up) read their amplitudes, the
// fundamental's is the loudest, the bins between them and above the last
// partial (below half the rate) are far below, and the fundamental's phase
// advances from row to row as the partial does. The grid follows each
// take's note, and reaches past 2.2 kHz for a high one.
TEST(SampleBankCreator, ATakesDumpHoldsThePartialsOfTheNotePlayed)
{
    constexpr int rows = 32; // one second of half-block rows at 4 kHz
    struct Case
    {
        const char* what;
        int rate;
        float octaveControl; // 0.5: no shift, 0.7: one octave up
        int shift;
        std::vector<std::pair<int, int>> takes; // (note, part)
    };
    const Case cases[] = {
        { "low notes", kRate, 0.5f, 0, { { 23, 0 }, { 23, 1 }, { 24, 0 } } },
        // Partials at 880, 1760 and 2640 Hz.
        { "a note whose partials pass 2.2 kHz", 3 * kRate / 2, 0.5f, 0, { { 81, 0 } } },
        // Note 35 sounds; the grid stays on 23's.
        { "one octave up", kRate, 0.7f, 1, { { 23, 0 }, { 24, 1 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig(rows, c.rate);
        rig.creator->controlValues[3][0].store(c.octaveControl);
        rig.creator->ApplyControl(3);
        ASSERT_EQ(rig.creator->OctaveShift(), c.shift);
        rig.creator->Prepare(0, c.rate);
        // Until the take after the last one asked for has started.
        const auto [lastNote, lastPart] = c.takes.back();
        while (rig.creator->TakesRecorded() <= 2 * (lastNote - 23) + lastPart + 1)
            rig.Run();
        const juce::File dump = rig.host.folder.getChildFile("samplebanks2").getChildFile("TMP");
        rig.creator.reset();
        juce::MemoryBlock bytes;
        ASSERT_TRUE(dump.loadFileAsData(bytes));

        const int spacing = 2 << c.shift; // bins from one played partial to the next
        for (const auto& [note, part] : c.takes)
        {
            SCOPED_TRACE(testing::Message() << "note " << note << ", part " << part);
            const DumpRecord record = ReadRecord(bytes, note, part);
            ASSERT_GT(record.bins, spacing * kPartials + 2);
            EXPECT_EQ(record.velocity, part == 0 ? 30 : 120);
            const int last = rows - 1;
            int loudest = 0;
            for (int u = 0; u < record.bins; ++u)
                if (record.Magnitude(last, u) > record.Magnitude(last, loudest))
                    loudest = u;
            EXPECT_EQ(loudest, spacing);
            for (int h = 1; h <= kPartials; ++h)
            {
                const float partial = record.Magnitude(last, spacing * h);
                EXPECT_NEAR(partial, PartialAmplitude(h), 0.1 * PartialAmplitude(h)) << "partial " << h;
                for (int between = spacing * (h - 1) + 1; between < spacing * h; ++between)
                    EXPECT_LT(record.Magnitude(last, between), 0.03f * partial) << "bin " << between;
            }
            const double binHz = NoteHz(note) / 2.0;
            for (int u = spacing * kPartials + 1; u < std::min(record.bins, 64) && u * binHz < c.rate / 2.0; ++u)
                EXPECT_LT(record.Magnitude(last, u), 0.01f * record.Magnitude(last, spacing)) << "bin " << u;

            // One row later the fundamental has turned by 2 pi f0 (hop) / rate.
            const double hop = kBlock / 2;
            const double turn = 2.0 * M_PI * NoteHz(note + 12 * c.shift) * hop / c.rate;
            const double moved = record.Phase(last, spacing) - record.Phase(last - 1, spacing);
            EXPECT_NEAR(std::remainder(moved - turn, 2.0 * M_PI), 0.0, 0.02);
        }
    }
}

// Whatever the loud velocity, soft and loud takes alternate and land in
// their own parts: 64 to 99 no longer repeats one note, 100 no longer
// writes the soft part.
TEST(SampleBankCreator, AnyLoudVelocityAdvancesAndRecordsTheLoudPart)
{
    for (int loud : { 70, 100 })
    {
        SCOPED_TRACE(loud);
        Rig rig;
        rig.creator->controlValues[2][0].store((static_cast<float>(loud) - 64.0f + 0.5f) / 63.0f);
        rig.creator->ApplyControl(2);
        ASSERT_EQ(rig.creator->LoudVelocity(), loud);
        rig.creator->Prepare(0, kRate);
        int blocks = 0;
        while (!(rig.creator->CurrentNote() == 24) && blocks < 200)
        {
            rig.Run();
            ++blocks;
        }
        EXPECT_EQ(rig.creator->CurrentNote(), 24);
        EXPECT_EQ(rig.creator->TakesRecorded(), 3);
        EXPECT_GT(rig.creator->Row(23, 1, 0)[1], 0.0f) << "loud rows in the loud part";
    }
}

// The played note keeps the octave shift its take started with, so it
// leaves the frame even when the shift changes during the take.
TEST(SampleBankCreator, TheNoteLeavesWithTheShiftItStartedWith)
{
    Rig rig;
    rig.creator->controlValues[3][0].store(0.7f);
    rig.creator->ApplyControl(3);
    ASSERT_EQ(rig.creator->OctaveShift(), 1);
    rig.creator->Prepare(0, kRate);
    rig.Run();
    ASSERT_EQ(rig.Sounding(35), 1);
    rig.creator->controlValues[3][0].store(0.5f);
    rig.creator->ApplyControl(3);
    ASSERT_EQ(rig.creator->OctaveShift(), 0);
    for (int b = 0; b < 3 * kRate / kBlock + 2; ++b)
        rig.Run();
    EXPECT_EQ(rig.creator->OutputFrame().voiceCount, 0);
}

TEST(SampleBankCreator, ABlockOfOneSampleRecordsNothing)
{
    Rig rig;
    rig.creator->Prepare(0, kRate);
    rig.Run();
    const float before = rig.creator->Row(23, 0, 2)[1];
    rig.Run(1);
    rig.Run(1);
    rig.Run(1);
    EXPECT_EQ(rig.creator->Row(23, 0, 2)[1], before);
    EXPECT_EQ(before, 0.0f);
}

// The dump: nothing from an idle creator (an existing bank stays), the
// format's size with takes, a clear report when it cannot be written.
TEST(SampleBankCreator, TheDumpIsWrittenOnlyWithTakesAndFailuresAreReported)
{
    FolderHost host;
    const juce::File target = host.folder.getChildFile("samplebanks2").getChildFile("TMP");
    target.getParentDirectory().createDirectory();
    ASSERT_TRUE(target.replaceWithText("an earlier bank"));
    {
        SampleBankCreatorModule idle(&host, kRows);
        idle.Prepare(0, kRate);
    }
    EXPECT_EQ(target.loadFileAsString(), "an earlier bank");

    auto creator = std::make_unique<SampleBankCreatorModule>(&host, kRows);
    creator->Prepare(0, kRate);
    auto in = std::make_unique<CadenzFrame>();
    in->Reset();
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = kBlock;
    block.SetStoredCount(kBlock);
    for (int i = 0; i < kBlock; ++i)
        block.Channel1()[i] = 0.1f;
    creator->Process(block, in.get());
    creator.reset();

    std::int64_t expected = 4;
    for (int note = 23; note <= 95; ++note)
    {
        const float f0 = 440.0f * std::pow(2.0f, static_cast<float>(note - 69) / 12.0f);
        const int k = static_cast<int>(std::min(std::trunc(20000.0f / f0), 127.0f));
        expected += 2 * (5 + static_cast<std::int64_t>(kRows) * (2 * k + 2) * 8);
    }
    EXPECT_EQ(target.getSize(), expected);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(target.loadFileAsData(bytes));
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    float period = 0.0f;
    std::memcpy(&period, data, 4);
    EXPECT_FLOAT_EQ(period, 128.0f / kRate);
    EXPECT_EQ(data[4], 23);
    EXPECT_EQ(data[5], 30);
    EXPECT_EQ(data[6], 127);
    EXPECT_EQ(data[7] | (data[8] << 8), kRows);
    EXPECT_EQ(host.folder.getChildFile("samplebanks2").getNumberOfChildFiles(juce::File::findFiles), 1);

    // A file where the folder should be: reported, nothing written.
    FolderHost blocked;
    ASSERT_TRUE(blocked.folder.getChildFile("samplebanks2").replaceWithText("not a folder"));
    SampleBankCreatorModule failing(&blocked, kRows);
    failing.Prepare(0, kRate);
    failing.Process(block, in.get());
    juce::String error;
    EXPECT_FALSE(failing.WriteDump(error));
    EXPECT_TRUE(error.contains("samplebanks2")) << error;
}

// Creators all write the same dump, so one records at a time, and only it
// holds a store: a second one passes its audio on, records nothing and
// reserves no memory while the first lives, and takes over, with a store
// of its own, once it is gone. The dump holds what the takes wrote and
// zeros for every other row.
TEST(SampleBankCreator, OneCreatorRecordsAtATime)
{
    Rig first;
    Rig second;
    first.creator->Prepare(0, kRate);
    second.creator->Prepare(0, kRate);
    EXPECT_TRUE(first.creator->HasStore());
    EXPECT_FALSE(second.creator->HasStore());
    first.Run();
    for (int b = 0; b < 5; ++b)
    {
        second.Run();
        EXPECT_EQ(second.Sounding(23), 0);
    }
    EXPECT_TRUE(first.creator->Recording());
    EXPECT_FALSE(second.creator->Recording());
    EXPECT_EQ(second.creator->TakesRecorded(), 0);
    EXPECT_FALSE(second.creator->HasStore());

    const juce::File dump = first.host.folder.getChildFile("samplebanks2").getChildFile("TMP");
    for (int b = 0; b < 2; ++b)
        first.Run();
    first.creator.reset();
    EXPECT_TRUE(second.creator->HasStore());
    juce::MemoryBlock bytes;
    ASSERT_TRUE(dump.loadFileAsData(bytes));
    // Note 23 soft: K = 127, 256 bins of (magnitude, phase); the take wrote
    // rows 0 to 3 (two in each block after the start), the rest are zeros.
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const auto floatAt = [&](size_t offset) {
        float f;
        std::memcpy(&f, data + offset, 4);
        return f;
    };
    const size_t rowBytes = 256 * 8;
    const size_t rows0 = 4 + 5;
    EXPECT_GT(floatAt(rows0 + 3 * rowBytes + 8), 0.0f);
    for (size_t r = 4; r < kRows; ++r)
        for (size_t u = 0; u < 512; ++u)
            ASSERT_EQ(floatAt(rows0 + r * rowBytes + 4 * u), 0.0f) << r << ", " << u;

    second.Run();
    EXPECT_TRUE(second.creator->Recording());
    EXPECT_EQ(second.Sounding(23), 1);
    EXPECT_EQ(second.creator->TakesRecorded(), 1);
}

// Sixteen creators, as a patch that names the creator in every module key
// makes them: one store (one recorder) at any time, however many are
// prepared, prepared again or ended; the role passes in the order of
// preparation, and the last one standing records.
TEST(SampleBankCreator, ManyCreatorsHoldOneStoreBetweenThem)
{
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < 16; ++i)
    {
        rigs.push_back(std::make_unique<Rig>());
        rigs.back()->creator->Prepare(0, kRate);
    }
    const auto holders = [&] {
        std::vector<int> held;
        for (size_t i = 0; i < rigs.size(); ++i)
            if (rigs[i] != nullptr && rigs[i]->creator->HasStore())
                held.push_back(static_cast<int>(i));
        return held;
    };
    EXPECT_EQ(holders(), std::vector<int> { 0 });
    rigs[3]->creator->Prepare(0, kRate); // prepared again: still waiting, first in line
    rigs[5].reset();                     // a waiting one goes: nothing changes
    EXPECT_EQ(holders(), std::vector<int> { 0 });
    rigs[0].reset();
    EXPECT_EQ(holders(), std::vector<int> { 1 });
    for (int i = 1; i < 15; ++i)
        if (rigs[static_cast<size_t>(i)] != nullptr)
            rigs[static_cast<size_t>(i)].reset();
    EXPECT_EQ(holders(), std::vector<int> { 15 });
    rigs[15]->Run();
    EXPECT_TRUE(rigs[15]->creator->Recording());
}
