#include "modules/harmonic/RawModelStream.h"
#include "modules/harmonic/BuiltInModelStreams.h"

#include "ModelTestHelpers.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using harmonic_test::Bytes;

namespace
{
// One model shared by the tests of this file. Every test starts from a
// fresh loader (all cells 255).
TapotronData& SharedModel()
{
    static const std::shared_ptr<TapotronData> model = TapotronData::Create();
    return *model;
}

juce::String Load(TapotronDataLoader& loader, const Bytes& bytes, int* records = nullptr)
{
    return LoadModelStream(loader, bytes.data.data(), bytes.data.size(), records);
}

// A stream of one record (pitch, layer) whose harmonic 1 has the points.
Bytes OneTrack(int pitch, int layer, std::initializer_list<std::pair<int, int>> points)
{
    Bytes b;
    b.I32(73).I32(pitch).I32(layer).I32(1).I32(static_cast<std::int32_t>(points.size()));
    for (const auto& [step, level] : points)
        b.Point(step, level);
    return b;
}
} // namespace

TEST(RawModelStream, ATagAloneLoadsNothing)
{
    TapotronData& model = SharedModel();
    TapotronDataLoader loader(model, 255);
    const Bytes tag = Bytes().I32(73);
    EXPECT_FALSE(LoadEmbeddedModel(loader, tag.data.data(), tag.data.size()));
    EXPECT_FALSE(LoadEmbeddedModel(loader, nullptr, 0));
    EXPECT_EQ(model.Cell(0, 0, 0, 0), 255);
    EXPECT_EQ(model.Cell(127, 1023, 128, 1), 255);
}

TEST(RawModelStream, TracksBecomeStraightLinesBetweenTheirPoints)
{
    TapotronData& model = SharedModel();
    {
        // One point at row 10: rows before it stay empty, then a line
        // towards the empty row 1023 in steps of 155 / 1013.
        TapotronDataLoader loader(model, 255);
        ASSERT_TRUE(Load(loader, OneTrack(60, 0, { { 10, 100 } })).isEmpty());
        for (int r = 0; r < 10; ++r)
            EXPECT_EQ(model.Cell(60, r, 1, 0), 255) << r;
        EXPECT_EQ(model.Cell(60, 10, 1, 0), 100);
        double v = 100.0;
        for (int r = 11; r <= 1022; ++r)
        {
            v += 155.0 / 1013.0;
            ASSERT_EQ(model.Cell(60, r, 1, 0), static_cast<int>(std::floor(v + 0.5))) << r;
        }
        EXPECT_EQ(model.Cell(60, 1022, 1, 0), 255);
        EXPECT_EQ(model.Cell(60, 1023, 1, 0), 255);
        // The other layer, the other harmonics, the other pitches: empty.
        EXPECT_EQ(model.Cell(60, 100, 1, 1), 255);
        EXPECT_EQ(model.Cell(60, 100, 2, 0), 255);
        EXPECT_EQ(model.Cell(61, 100, 1, 0), 255);
    }
    {
        // Two points; a second point on the same row replaces the first; a
        // point of level 255 is no point; a point on row 1023 is kept.
        TapotronDataLoader loader(model, 255);
        ASSERT_TRUE(Load(loader, OneTrack(30, 1, { { 0, 40 }, { 4, 60 } })).isEmpty());
        const int rising[] = { 40, 45, 50, 55, 60 };
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ(model.Cell(30, r, 1, 1), rising[r]) << r;
        EXPECT_GT(model.Cell(30, 500, 1, 1), 60);

        ASSERT_TRUE(Load(loader, OneTrack(31, 1, { { 5, 90 }, { 0, 10 }, { 10, 255 }, { 5, 30 } })).isEmpty());
        EXPECT_EQ(model.Cell(31, 5, 1, 1), 10);
        EXPECT_EQ(model.Cell(31, 15, 1, 1), 23); // on the line from row 5 (10) to row 20 (30)
        EXPECT_EQ(model.Cell(31, 20, 1, 1), 30);

        ASSERT_TRUE(Load(loader, OneTrack(32, 0, { { 255, 0 }, { 255, 0 }, { 255, 0 }, { 255, 0 }, { 3, 0 } }))
                        .isEmpty());
        EXPECT_EQ(model.Cell(32, 1023, 1, 0), 0);
        EXPECT_EQ(model.Cell(32, 600, 1, 0), 0);
    }
}

TEST(RawModelStream, TheLastStreamWinsForEachPitchAndLayer)
{
    TapotronData& model = SharedModel();
    TapotronDataLoader loader(model, 255);
    // First stream: pitch 50 (harmonics 1 and 2) and pitch 51; second
    // stream: pitch 50 with harmonic 1 only.
    Bytes first;
    first.I32(73);
    first.I32(50).I32(0).I32(2).I32(1).Point(20, 10).I32(1).Point(20, 11);
    first.I32(51).I32(0).I32(1).I32(1).Point(20, 12);
    const Bytes second = OneTrack(50, 0, { { 20, 99 } });
    int records = 0;
    ASSERT_TRUE(Load(loader, first, &records).isEmpty());
    EXPECT_EQ(records, 2);
    ASSERT_TRUE(Load(loader, second).isEmpty());
    EXPECT_EQ(model.Cell(50, 20, 1, 0), 99);
    EXPECT_EQ(model.Cell(50, 20, 2, 0), 255); // cleared by the later record
    EXPECT_EQ(model.Cell(51, 20, 1, 0), 12);
}

// A record replaces all that an earlier record of its pitch and layer
// wrote, so the earlier one is never written: a megabyte of records costs
// what the last record of each pitch and layer costs (each clears 132,096
// cells), not 87,000 times that.
TEST(RawModelStream, RecordsThatALaterOneReplacesAreNotWritten)
{
    Bytes stream = OneTrack(60, 0, { { 20, 40 } });
    for (int i = 0; i < 87000; ++i)
        stream.I32(i % 128).I32(i / 128 % 2).I32(0);
    stream.I32(61).I32(1).I32(1).I32(1).Point(20, 99);

    TapotronData& model = SharedModel();
    TapotronDataLoader loader(model, 255);
    int records = 0;
    ASSERT_TRUE(Load(loader, stream, &records).isEmpty());
    EXPECT_EQ(records, 256) << "one record written per pitch and layer";
    EXPECT_EQ(model.Cell(60, 20, 1, 0), 255) << "replaced by a later empty record";
    EXPECT_EQ(model.Cell(61, 20, 1, 1), 99);
}

TEST(RawModelStream, StreamsLoadedTogetherGiveWhatTheyGiveLoadedInTurn)
{
    // Random streams over a few pitches and both layers, so that later
    // records replace earlier ones within a stream and across them, with
    // points of every level (255 among them) and one stream cut short
    // (refused as a whole). Loaded together only the winning record of each
    // pitch and layer is written: every cell must come out the same.
    const unsigned seed = 4711;
    std::mt19937 random(seed);
    std::vector<Bytes> streams(5);
    for (Bytes& b : streams)
    {
        b.I32(73);
        for (int record = 0; record < 6; ++record)
        {
            const int tracks = static_cast<int>(random() % 4);
            b.I32(60 + static_cast<int>(random() % 3)).I32(static_cast<int>(random() % 2)).I32(tracks);
            for (int h = 0; h < tracks; ++h)
            {
                const int points = static_cast<int>(random() % 6);
                b.I32(points);
                for (int p = 0; p < points; ++p)
                    b.Point(static_cast<int>(random() % 200), p == 2 ? 255 : static_cast<int>(random() % 256));
            }
        }
    }
    streams[3].data.resize(streams[3].data.size() - 3);

    const auto inTurn = TapotronData::Create();
    const auto together = TapotronData::Create();
    {
        TapotronDataLoader loader(*inTurn, 255);
        for (const Bytes& b : streams)
            LoadEmbeddedModel(loader, b.data.data(), b.data.size());
    }
    {
        TapotronDataLoader loader(*together, 255);
        std::vector<ModelStreamBytes> bytes;
        for (const Bytes& b : streams)
            bytes.emplace_back(b.data.data(), b.data.size());
        EXPECT_EQ(LoadEmbeddedModels(loader, bytes), 4) << "seed " << seed;
    }
    for (int pitch = 59; pitch <= 63; ++pitch)
        for (int row = 0; row < TapotronData::kRows; ++row)
            for (int h = 0; h < 5; ++h)
                for (int layer = 0; layer < TapotronData::kLayers; ++layer)
                    ASSERT_EQ(together->Cell(pitch, row, h, layer), inTurn->Cell(pitch, row, h, layer))
                        << "seed " << seed << ": pitch " << pitch << " row " << row << " harmonic " << h
                        << " layer " << layer;
}

TEST(RawModelStream, AModelHoldsInMemoryOnlyThePitchesItWasGiven)
{
    // The process's memory in use grows by the pages written, not by the
    // table (34 MB): nothing for a table of one value, about one pitch's
    // 264 KB for a stream of one pitch.
    const auto resident = [] {
        long pages = 0, inUse = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &inUse) != 2)
            inUse = 0;
        if (statm != nullptr)
            std::fclose(statm);
        return static_cast<double>(inUse) * 4096.0;
    };
    const double before = resident();
    const auto model = TapotronData::Create();
    model->FillLevels(200);
    model->MapForReading();
    EXPECT_LT(resident() - before, 1e6);
    float out[128];
    EXPECT_EQ(LookupHarmonicLevels(*model, 60, out, 0.0f, 100.0f), 0.0f); // 200: silent

    TapotronDataLoader loader(*model, 255);
    ASSERT_TRUE(Load(loader, OneTrack(60, 0, { { 10, 100 } })).isEmpty());
    model->MapForReading();
    EXPECT_LT(resident() - before, 2e6);
    EXPECT_GT(LookupHarmonicLevels(*model, 60, out, 0.0f, 100.0f), 0.0f);
    EXPECT_EQ(LookupHarmonicLevels(*model, 61, out, 0.0f, 100.0f), 0.0f);
    EXPECT_EQ(model->Cell(61, 500, 1, 0), 255);
}

TEST(RawModelStream, RefusesStreamsThatLeaveTheTableOrEndEarly)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    std::vector<Case> cases;
    auto head = [](int pitch, int layer, int count) { return Bytes().I32(73).I32(pitch).I32(layer).I32(count); };
    cases.push_back({ "tag cut short", Bytes().U8(73).U8(0), "format tag" });
    cases.push_back({ "pitch -1", head(-1, 0, 0), "pitch -1" });
    cases.push_back({ "pitch 128", head(128, 0, 0), "pitch 128" });
    cases.push_back({ "layer 2", head(10, 2, 0), "layer 2" });
    cases.push_back({ "layer -1", head(10, -1, 0), "layer -1" });
    cases.push_back({ "129 tracks", head(10, 0, 129), "129 harmonic tracks" });
    cases.push_back({ "cursor 1024", Bytes(head(10, 0, 1)).I32(5).Point(255, 1).Point(255, 1).Point(255, 1)
                                         .Point(255, 1).Point(4, 1),
                      "row 1024" });
    cases.push_back({ "head cut short", Bytes().I32(73).I32(10).I32(0), "head" });
    cases.push_back({ "track missing", head(10, 0, 2).I32(1).Point(1, 1), "harmonic 2" });
    cases.push_back({ "points missing", head(10, 0, 1).I32(3).Point(1, 1), "3 points" });
    cases.push_back({ "huge point count", head(10, 0, 1).I32(0x7fffffff), "points" });
    cases.push_back({ "second record bad", OneTrack(10, 0, { { 1, 1 } }).I32(10).I32(0).I32(1).I32(1).Point(1, 1)
                                               .I32(200).I32(0).I32(0),
                      "record 3" });

    TapotronData& model = SharedModel();
    TapotronDataLoader loader(model, 255);
    ASSERT_TRUE(Load(loader, OneTrack(70, 1, { { 30, 7 } })).isEmpty());
    for (const Case& c : cases)
    {
        int records = -1;
        const juce::String error = Load(loader, c.bytes, &records);
        EXPECT_TRUE(error.contains(c.message)) << c.what << ": " << error;
        EXPECT_EQ(records, 0) << c.what;
        EXPECT_FALSE(LoadEmbeddedModel(loader, c.bytes.data.data(), c.bytes.data.size())) << c.what;
    }
    // Nothing of a refused stream reached the model; what was there stays.
    EXPECT_EQ(model.Cell(10, 1, 1, 0), 255);
    EXPECT_EQ(model.Cell(70, 30, 1, 1), 7);
}

TEST(RawModelStream, RandomStreamsAreLoadedOrRefusedWithoutStrayWrites)
{
    // Mutated copies of a valid stream and plain random bytes. Under the
    // sanitizer build a write outside the table or a read past a stream is
    // reported; here every stream is either loaded or refused.
    const unsigned seed = 26121;
    std::mt19937 random(seed);
    Bytes valid;
    valid.I32(73);
    for (int pitch = 40; pitch < 44; ++pitch)
    {
        valid.I32(pitch).I32(pitch % 2).I32(3);
        for (int h = 0; h < 3; ++h)
            valid.I32(3).Point(20, 30).Point(100, 60).Point(200, 90);
    }

    TapotronData& model = SharedModel();
    TapotronDataLoader loader(model, 255);
    int loaded = 0;
    int refused = 0;
    for (int round = 0; round < 400; ++round)
    {
        Bytes b = valid;
        if (round % 4 == 3)
        {
            b.data.resize(random() % 200);
            for (auto& byte : b.data)
                byte = static_cast<std::uint8_t>(random());
        }
        else
        {
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i)
                b.data[random() % b.data.size()] = static_cast<std::uint8_t>(random());
            if (round % 5 == 0)
                b.data.resize(random() % b.data.size());
        }
        (Load(loader, b).isEmpty() ? loaded : refused)++;
    }
    EXPECT_GT(loaded, 0) << "seed " << seed;
    EXPECT_GT(refused, 0) << "seed " << seed;
}

TEST(RawModelStream, ModelFilesAreReadFromTheUsersFolder)
{
    const testsupport::ScratchFolder scratch(juce::String::fromUTF8("Bénédicte ♪ models"));
    const juce::File& user = scratch.Get();
    TapotronData& model = SharedModel();
    {
        TapotronDataLoader loader(model, 255);
        EXPECT_EQ(LoadModelFile(loader, user, "bassoon"),
                  ModelFileFolder(user).getChildFile("bassoon").getFullPathName() + ": no such file");
        EXPECT_TRUE(ModelFileFolder(user).isDirectory()); // made even though the file is missing
        EXPECT_EQ(model.Cell(40, 100, 1, 0), 255);
    }
    const Bytes good = OneTrack(40, 0, { { 20, 12 } });
    ModelFileFolder(user).getChildFile("bassoon").replaceWithData(good.data.data(), good.data.size());
    {
        TapotronDataLoader loader(model, 255);
        EXPECT_TRUE(LoadModelFile(loader, user, "bassoon").isEmpty());
        EXPECT_EQ(model.Cell(40, 20, 1, 0), 12);
    }
    // A FIFO in a model's place is never opened: nobody writes to it, and
    // reading it would wait for ever.
    const juce::File fifo = ModelFileFolder(user).getChildFile("oboe");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    {
        TapotronDataLoader loader(model, 255);
        const juce::String error = LoadModelFile(loader, user, "oboe");
        EXPECT_TRUE(error.contains("oboe") && error.contains("not a regular file")) << error;
        EXPECT_EQ(model.Cell(40, 20, 1, 0), 255);
    }
    // Every built-in stream, saved as a user's file, is within the size a
    // model file may have; a file one byte larger is refused unread.
    for (int stream = 1; stream <= builtinmodels::kStreamCount; ++stream)
    {
        const std::vector<std::uint8_t>& bytes = builtinmodels::Stream(stream);
        ModelFileFolder(user).getChildFile("organ").replaceWithData(bytes.data(), bytes.size());
        TapotronDataLoader loader(model, 255);
        EXPECT_EQ(LoadModelFile(loader, user, "organ"), "") << stream;
    }
    // Files up to the largest stream the format describes (every row of
    // every harmonic, pitch and layer written once) are read; one byte more
    // is refused unread, with the sizes.
    struct Size
    {
        const char* name;
        int records; // full records of 128 tracks with a point on every row
        bool sparse; // a file of kMaxModelFileBytes + 1 that holds nothing
        const char* error;
    };
    const Size sizes[] = {
        { "twenty records, 5.3 MB", 20, false, "" },
        { "every pitch and layer, the largest", 256, false, "" },
        { "one byte more", 0, true, ": it is 67243013 bytes, more than the 67243012 bytes allowed" },
    };
    for (const Size& size : sizes)
    {
        SCOPED_TRACE(size.name);
        const juce::File file = ModelFileFolder(user).getChildFile("cello");
        file.deleteFile();
        if (size.sparse)
        {
            ASSERT_TRUE(file.create());
            ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), rawmodel::kMaxModelFileBytes + 1), 0);
        }
        else
        {
            juce::FileOutputStream out(file);
            out.writeInt(rawmodel::kFormatTag);
            for (int r = 0; r < size.records; ++r)
            {
                Bytes record;
                record.I32(r / 2).I32(r % 2).I32(rawmodel::kMaxHarmonicCount);
                for (int harmonic = 1; harmonic <= rawmodel::kMaxHarmonicCount; ++harmonic)
                {
                    record.I32(TapotronData::kRows).Point(0, harmonic);
                    for (int row = 1; row < TapotronData::kRows; ++row)
                        record.Point(1, (r + row) % 200);
                }
                ASSERT_TRUE(out.write(record.data.data(), record.data.size()));
            }
        }
        if (size.records == 256)
        {
            ASSERT_EQ(file.getSize(), rawmodel::kMaxModelFileBytes);
        }
        TapotronDataLoader loader(model, 255);
        const juce::String error = LoadModelFile(loader, user, "cello");
        EXPECT_EQ(error, juce::String(size.error).isEmpty() ? juce::String() : file.getFullPathName() + size.error);
        const int last = size.records - 1;
        EXPECT_EQ(model.Cell(0, 0, 5, 0), size.records > 0 ? 5 : 255);
        if (last >= 0)
        {
            EXPECT_EQ(model.Cell(last / 2, 1023, 128, last % 2), (last + 1023) % 200);
        }
    }
    ModelFileFolder(user).getChildFile("cello").deleteFile();

    const Bytes bad = Bytes().I32(73).I32(400).I32(0).I32(0);
    ModelFileFolder(user).getChildFile("tuba").replaceWithData(bad.data.data(), bad.data.size());
    {
        TapotronDataLoader loader(model, 255);
        const juce::String error = LoadModelFile(loader, user, "tuba");
        EXPECT_TRUE(error.contains("tuba")) << error;
        EXPECT_TRUE(error.contains("pitch 400")) << error;
    }
}
