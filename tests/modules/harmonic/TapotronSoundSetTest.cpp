#include "modules/harmonic/TapotronSoundSet.h"

#include "ModelTestHelpers.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>

using harmonic_test::Bytes;

namespace
{
juce::String Read(TapotronData& set, const Bytes& bytes, bool raw, const juce::String& name = "set")
{
    juce::MemoryInputStream in(bytes.data.data(), bytes.data.size(), false);
    return ReadTapotronSoundSet(set, name, in, raw);
}

// The compact curve level at index i after reconstruction, as the cell
// that holds it (rows 2i and 2i + 1).
int CellAtIndex(const TapotronData& set, int pitch, int layer, int harmonic, int i)
{
    const int a = set.Cell(pitch, 2 * i, harmonic, layer);
    EXPECT_EQ(a, set.Cell(pitch, 2 * i + 1, harmonic, layer)) << i;
    return a;
}

int CellOfLevel(int level)
{
    return level == 0 ? 240 : 255 - level;
}

struct TempFolder
{
    testsupport::ScratchFolder scratch { "tapotron-sets" };
    const juce::File root = scratch.Get();

    juce::File Write(const juce::String& relative, const Bytes& bytes) const
    {
        const juce::File f = root.getChildFile(relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithData(bytes.data.data(), bytes.data.size());
        return f;
    }
};
} // namespace

TEST(TapotronSoundSet, AnEmptyStreamGivesAnEmptyNamedSet)
{
    const auto set = TapotronData::Create();
    set->parameter = 3.0f;
    set->SetCell(5, 5, 5, 1, 7);
    EXPECT_TRUE(Read(*set, {}, false, "Choir").isEmpty());
    EXPECT_EQ(set->name, "Choir");
    EXPECT_EQ(set->parameter, 9.0f);
    EXPECT_EQ(set->Cell(5, 5, 5, 1), 240);
    float out[128];
    EXPECT_EQ(LookupHarmonicLevels(*set, 5, out, 0.9f, 0.0f), 0.0f);
}

TEST(TapotronSoundSet, CompactCurvesAreJoinedByStraightLines)
{
    const auto set = TapotronData::Create();
    // Pitch 60, layer 1, two blocks (harmonics 1 and 2):
    //   block 0: one point (10, 200), falling in a line to 0 at index 511;
    //   block 1: points (0, 100) and (4, 140).
    Bytes b;
    b.U8(60).U8(1).U8(1);
    b.I16(1).Point(10, 200);
    b.I16(2).Point(0, 100).Point(4, 140);
    ASSERT_TRUE(Read(*set, b, false).isEmpty());

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(CellAtIndex(*set, 60, 1, 1, i), 240);
    EXPECT_EQ(CellAtIndex(*set, 60, 1, 1, 10), CellOfLevel(200));
    for (int i = 11; i < 511; ++i)
    {
        const int level = static_cast<int>(std::floor(200.0 + (i - 10) * (0.0 - 200.0) / 501.0 + 0.5));
        ASSERT_EQ(CellAtIndex(*set, 60, 1, 1, i), CellOfLevel(level)) << i;
    }
    EXPECT_EQ(CellAtIndex(*set, 60, 1, 1, 511), 240);

    const int rising[] = { 100, 110, 120, 130, 140 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(CellAtIndex(*set, 60, 1, 2, i), CellOfLevel(rising[i]));
    EXPECT_GT(CellAtIndex(*set, 60, 1, 2, 40), CellOfLevel(140)); // falling after the last point

    // Untouched: the other layer, harmonic 3, other pitches.
    EXPECT_EQ(set->Cell(60, 20, 1, 0), 240);
    EXPECT_EQ(set->Cell(60, 20, 3, 1), 240);
    EXPECT_EQ(set->Cell(59, 20, 1, 1), 240);

    // The set sounds: harmonic 1 at index 10 (rows 20, 21) is a loudness of
    // 200, 27.5 dB below the loudest.
    float out[128];
    LookupHarmonicLevels(*set, 60, out, 0.9f, 0.0f);
    EXPECT_NEAR(out[1], 10.0f * std::pow(10.0f, -0.025f * 55.0f), 1e-5f);
}

TEST(TapotronSoundSet, RecordLengthsInBothVariants)
{
    // A count byte of 0x80 or more is a three-byte record that stores
    // nothing; a raw record with count 0 is 1027 bytes long.
    Bytes raw;
    raw.U8(200).U8(9).U8(0x80);                // skipped, its key bytes unread
    raw.U8(30).U8(0).U8(0);
    for (int r = 0; r < 1024; ++r)
        raw.U8(r % 256);
    raw.U8(31).U8(1).U8(0xff);
    raw.U8(32).U8(1).U8(1);                    // two curves, the second cut short
    for (int r = 0; r < 1024 + 10; ++r)
        raw.U8(7);

    const auto set = TapotronData::Create();
    ASSERT_TRUE(Read(*set, raw, true).isEmpty());
    for (int r : { 0, 1, 17, 255, 256, 1023 })
        EXPECT_EQ(set->Cell(30, r, 1, 0), CellOfLevel(r % 256)) << r;
    EXPECT_EQ(set->Cell(31, 100, 1, 1), 240);
    EXPECT_EQ(set->Cell(32, 1023, 1, 1), CellOfLevel(7));
    EXPECT_EQ(set->Cell(32, 9, 2, 1), CellOfLevel(7));
    EXPECT_EQ(set->Cell(32, 10, 2, 1), 240); // missing bytes read as 0

    Bytes compact;
    compact.U8(200).U8(9).U8(0x80);
    compact.U8(40).U8(0).U8(0).I16(1).Point(0, 90);
    ASSERT_TRUE(Read(*set, compact, false).isEmpty());
    EXPECT_EQ(set->Cell(40, 0, 1, 0), CellOfLevel(90));
}

TEST(TapotronSoundSet, ALaterRecordReplacesAnEarlierOne)
{
    Bytes b;
    b.U8(50).U8(0).U8(1).I16(1).Point(0, 250).I16(1).Point(0, 250);
    b.U8(50).U8(0).U8(0).I16(1).Point(0, 100);
    const auto set = TapotronData::Create();
    ASSERT_TRUE(Read(*set, b, false).isEmpty());
    EXPECT_EQ(set->Cell(50, 0, 1, 0), CellOfLevel(100));
    EXPECT_EQ(set->Cell(50, 0, 2, 0), 240); // harmonic 2 of the first record is gone
}

TEST(TapotronSoundSet, RefusesWhatDoesNotFitTheTable)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool raw;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({ "pitch 128", Bytes().U8(128).U8(0).U8(0).I16(0), false, "pitch 128" });
    cases.push_back({ "layer 2", Bytes().U8(10).U8(2).U8(0).I16(0), false, "layer 2" });
    cases.push_back({ "raw pitch 255", Bytes().U8(255).U8(0).U8(0), true, "pitch 255" });
    cases.push_back({ "cursor at 512", Bytes().U8(10).U8(0).U8(0).I16(3).Point(255, 1).Point(255, 1).Point(2, 1),
                      false, "index 512" });
    cases.push_back({ "cursor in a later record",
                      Bytes().U8(1).U8(0).U8(0).I16(0).U8(2).U8(1).U8(1).I16(0).I16(5).Point(200, 9).Point(200, 9)
                          .Point(200, 9).Point(0, 0).Point(0, 0),
                      false, "record 2" });
    const auto set = TapotronData::Create();
    for (const Case& c : cases)
    {
        const juce::String error = Read(*set, c.bytes, c.raw);
        EXPECT_TRUE(error.contains(c.message)) << c.what << ": " << error;
    }

    // The largest cursor that fits, index 511, is accepted.
    EXPECT_TRUE(Read(*set, Bytes().U8(10).U8(0).U8(0).I16(3).Point(255, 1).Point(255, 1).Point(1, 9), false)
                    .isEmpty());
    EXPECT_EQ(set->Cell(10, 1023, 1, 0), CellOfLevel(9));
}

TEST(TapotronSoundSet, RandomStreamsStayInsideTheTable)
{
    // Under the sanitizer build this shows that no byte sequence makes the
    // reader write or read outside its table and scratch.
    const unsigned seed = 26160;
    std::mt19937 random(seed);
    const auto set = TapotronData::Create();
    int refused = 0;
    for (int round = 0; round < 60; ++round)
    {
        Bytes b;
        const int length = static_cast<int>(random() % 3000);
        for (int i = 0; i < length; ++i)
            b.U8(static_cast<int>(random() % 256));
        // Plausible heads now and then, so that records get past the key bytes.
        if (length > 3 && round % 2 == 0)
        {
            b.data[0] = static_cast<std::uint8_t>(random() % 128);
            b.data[1] = static_cast<std::uint8_t>(random() % 2);
        }
        refused += Read(*set, b, round % 3 == 0).isNotEmpty() ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "seed " << seed;
}

TEST(TapotronSoundSet, FilesAreFoundReadAndNamedAfterThemselves)
{
    TempFolder folder;
    const Bytes compact = Bytes().U8(64).U8(0).U8(0).I16(1).Point(0, 200);
    Bytes raw;
    raw.U8(64).U8(0).U8(0);
    for (int r = 0; r < 1024; ++r)
        raw.U8(200);

    const juce::File a = folder.Write("Samplebanks/Strings.tapotron", compact);
    const juce::File b = folder.Write("Samplebanks/more/Choir.tapotronraw", raw);
    // Found only where the platform's case rules let the pattern match;
    // read raw when loaded all the same.
    const juce::File c = folder.Write("Samplebanks/Upper.TAPOTRON", raw);
    folder.Write("Samplebanks/notes.txt", compact);

    const juce::Array<juce::File> found = FindSoundSetFiles(folder.root);
    for (const juce::File& f : { a, b })
        EXPECT_TRUE(found.contains(f)) << f.getFullPathName();
    EXPECT_TRUE(FindSoundSetFiles(folder.root.getChildFile("nowhere")).isEmpty());

    EXPECT_FALSE(IsRawSoundSetFile(a));
    EXPECT_TRUE(IsRawSoundSetFile(b));
    EXPECT_TRUE(IsRawSoundSetFile(c));

    for (const juce::File& f : { a, b, c })
    {
        const LoadedSoundSet loaded = LoadSoundSetFile(f);
        ASSERT_NE(loaded.set, nullptr) << loaded.error;
        EXPECT_EQ(loaded.set->name, f.getFileNameWithoutExtension());
        // Read in its own variant: the compact curve falls from its point
        // to nothing at index 511 (rows 1022, 1023); the raw one stays.
        EXPECT_EQ(loaded.set->Cell(64, 0, 1, 0), CellOfLevel(200));
        EXPECT_EQ(loaded.set->Cell(64, 1023, 1, 0), f == a ? 240 : CellOfLevel(200)) << f.getFileName();
    }

    const LoadedSoundSet missing = LoadSoundSetFile(folder.root.getChildFile("Samplebanks/gone.tapotron"));
    EXPECT_EQ(missing.set, nullptr);
    EXPECT_TRUE(missing.error.contains("gone.tapotron"));

    // A FIFO among the sound sets is listed, but never opened: nobody writes
    // to it, and reading it would wait for ever.
    const juce::File fifo = folder.root.getChildFile("Samplebanks/Stall.tapotron");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const LoadedSoundSet stalled = LoadSoundSetFile(fifo);
    EXPECT_EQ(stalled.set, nullptr);
    EXPECT_TRUE(stalled.error.contains("Stall.tapotron")) << stalled.error;

    // A sparse file of gigabytes is refused by its size, before any of it is
    // read.
    const juce::File huge = folder.Write("Samplebanks/Huge.tapotron", compact);
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 3LL << 30), 0);
    const LoadedSoundSet oversized = LoadSoundSetFile(huge);
    EXPECT_EQ(oversized.set, nullptr);
    EXPECT_TRUE(oversized.error.contains("Huge.tapotron") && oversized.error.contains("more than")) << oversized.error;

    const juce::File bad = folder.Write("Samplebanks/Bad.tapotron", Bytes().U8(10).U8(7).U8(0).I16(0));
    const LoadedSoundSet refused = LoadSoundSetFile(bad);
    EXPECT_EQ(refused.set, nullptr);
    EXPECT_TRUE(refused.error.contains("Bad.tapotron")) << refused.error;
    EXPECT_TRUE(refused.error.contains("layer 7")) << refused.error;
}

// A raw record carries up to 128 KiB, so a set of a few pitches passes
// 4 MiB; sets up to the largest one that writes every curve of the table
// once (compact curves with a point on each of their 512 entries) are
// read, and one byte more is refused unread, with the sizes.
TEST(TapotronSoundSet, FilesUpToTheLargestTheFormatDescribesAreRead)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        int records;  // full records (128 blocks), pitch r / 2, layer r % 2
        bool sparse;  // a file of kMaxFileBytes + 1 that holds nothing
        const char* error;
    };
    const Case cases[] = {
        { "Raw37.tapotronraw", 37, false, "" }, // 4.8 MB
        { "Full.tapotron", 256, false, "" },
        { "Over.tapotron", 0, true, "is 33620737 bytes, more than the 33620736 bytes allowed" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = folder.root.getChildFile(c.name);
        const bool raw = juce::String(c.name).endsWith("raw");
        if (c.sparse)
        {
            ASSERT_TRUE(file.create());
            ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), soundset::kMaxFileBytes + 1), 0);
        }
        else
        {
            juce::FileOutputStream out(file);
            for (int r = 0; r < c.records; ++r)
            {
                Bytes record;
                record.U8(r / 2).U8(r % 2).U8(soundset::kMaxBlocks - 1);
                for (int block = 0; block < soundset::kMaxBlocks; ++block)
                {
                    if (raw)
                        for (int entry = 0; entry < soundset::kRawCurveLength; ++entry)
                            record.U8(100 + block % 100);
                    else
                    {
                        record.I16(soundset::kCompactCurveLength).Point(0, 100 + block % 100);
                        for (int entry = 1; entry < soundset::kCompactCurveLength; ++entry)
                            record.Point(1, 100 + block % 100);
                    }
                }
                ASSERT_TRUE(out.write(record.data.data(), record.data.size()));
            }
        }
        if (c.records == 256)
        {
            ASSERT_EQ(file.getSize(), soundset::kMaxFileBytes);
        }
        if (c.records == 37)
        {
            ASSERT_GT(file.getSize(), 4800000);
        }
        const LoadedSoundSet loaded = LoadSoundSetFile(file);
        if (c.sparse)
        {
            EXPECT_EQ(loaded.set, nullptr);
            EXPECT_EQ(loaded.error, "cannot read the sound set " + file.getFullPathName() + ": " + c.error);
            continue;
        }
        ASSERT_NE(loaded.set, nullptr) << loaded.error;
        const int last = c.records - 1;
        // Block b holds harmonic b + 1, level 100 + b % 100 on every row.
        EXPECT_EQ(loaded.set->Cell(0, 0, 1, 0), CellOfLevel(100));
        EXPECT_EQ(loaded.set->Cell(last / 2, 1023, 128, last % 2), CellOfLevel(127));
        file.deleteFile();
    }
}
