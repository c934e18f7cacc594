// The live-track display: block levels and their three-block peak, the
// level FIFO (full, and between two threads), the level line's window,
// note numbers and track colours, tracks opened and closed by the
// splitter's entries (also beyond the table's size), what the panel draws,
// and a block without allocations.

#include "modules/tracking/LiveTracksModule.h"

#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "modules/host/SecretModuleAPI.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

using LiveTracks::LiveTracksModule;

namespace
{
const float kTanhOne = std::tanh(1.0f);

struct Display
{
    explicit Display(int rate = 48000, int blockSize = 256)
    {
        in->Reset();
        processor.Prepare(rate, blockSize);
    }

    // A mono block of constant value.
    void Run(float value, int samples = 256)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = samples;
        std::fill(block.Channel1(), block.Channel1() + AudioBlock::kMaxSamples, value);
        EXPECT_EQ(processor.Process(block, in.get()), nullptr);
    }

    float Newest()
    {
        processor.PaintControls(&panel, nullptr, nullptr);
        processor.GetHostAPI().ClearSprites();
        return module.GetLevelDisplay()[255];
    }

    LiveTracksProcessor processor { nullptr, 1 };
    LiveTracksModule& module = processor.GetLiveTracks();
    std::unique_ptr<CadenzFrame> in = std::make_unique<CadenzFrame>();
    AudioBlock block;
    Sprite panel = MakeAreaSprite(0, 0, 300, 100);
};

// The amplitude whose block level is the given one.
float AmplitudeOfLevel(float level)
{
    return std::atanh(level);
}

// Entry k of a splitter record active (or not) at a frequency.
void SetEntry(SplitterAnalysis& record, int k, bool active, double hz = 440.0, int rate = 48000)
{
    record.age[k] = active ? 5 : 0;
    record.fundamental[k] = active ? static_cast<float>(hz / rate) : 0.0f;
    record.releaseMarker[k] = 0;
}
} // namespace

TEST(LiveTracks, BlockLevelIsTanhOfTheRmsOfTheSummedChannels)
{
    struct Case
    {
        const char* what;
        int format;
        float value; // every channel or lane
        int samples;
        float level;
    };
    const Case cases[] = {
        { "silence", AudioBlock::kMono, 0.0f, 256, 0.0f },
        { "constant 1.0", AudioBlock::kMono, 1.0f, 256, kTanhOne },
        { "two channels of 0.5", AudioBlock::kStereo, 0.5f, 256, kTanhOne },
        { "eight lanes of 0.125", AudioBlock::kEightLane, 0.125f, 64, kTanhOne },
        { "no audio", AudioBlock::kNoAudio, 1.0f, 256, 0.0f },
        { "no samples", AudioBlock::kMono, 1.0f, 0, 0.0f },
    };
    for (const Case& c : cases)
    {
        Display d;
        d.block.format = c.format;
        d.block.numSamples = c.samples;
        std::fill(d.block.data, d.block.data + AudioBlock::kBufferFloats, c.value);
        d.processor.Process(d.block, d.in.get());
        EXPECT_NEAR(d.Newest(), c.level, 1e-5f) << c.what;
    }
}

TEST(LiveTracks, ALoudBlockShowsForTwoMoreBlocks)
{
    Display d;
    d.Run(1.0f);
    EXPECT_NEAR(d.Newest(), kTanhOne, 1e-5f);
    for (int b = 0; b < 2; ++b)
    {
        d.Run(0.0f);
        EXPECT_NEAR(d.Newest(), kTanhOne, 1e-5f) << b;
    }
    d.Run(0.0f);
    EXPECT_EQ(d.Newest(), 0.0f);
}

TEST(LiveTracks, AFullFifoDropsTheNewestLevels)
{
    Display d;
    // Rising levels, so that each block's peak is its own level.
    auto level = [](int b) { return 0.1f + 0.8f * static_cast<float>(b) / 6000.0f; };
    for (int b = 0; b < 5000; ++b)
        d.Run(AmplitudeOfLevel(level(b)));
    EXPECT_NEAR(d.Newest(), level(4094), 1e-5f) << "4095 levels wait at most; later ones were dropped";
    d.Run(AmplitudeOfLevel(level(5000)));
    EXPECT_NEAR(d.Newest(), level(5000), 1e-5f);
}

TEST(LiveTracks, LevelsArriveInOrderWhileBlocksRunOnAnotherThread)
{
    Display d;
    constexpr int kBlocks = 20000;
    std::atomic<bool> done { false };
    std::thread audio([&] {
        AudioBlock block;
        block.format = AudioBlock::kMono;
        block.numSamples = 64;
        for (int b = 0; b < kBlocks; ++b)
        {
            const float amplitude = AmplitudeOfLevel(0.05f + 0.9f * static_cast<float>(b) / kBlocks);
            std::fill(block.Channel1(), block.Channel1() + 64, amplitude);
            d.processor.Process(block, d.in.get());
        }
        done = true;
    });
    float previous = 0.0f;
    bool ordered = true;
    while (!done)
    {
        const float newest = d.Newest();
        ordered = ordered && newest >= previous;
        previous = newest;
    }
    audio.join();
    EXPECT_TRUE(ordered);
    EXPECT_GT(d.Newest(), 0.05f);
}

TEST(LiveTracks, TheLevelLineSpansFourSeconds)
{
    // 256 samples at 48 kHz: 5.333 ms a block, 750 blocks in the window;
    // the oldest point lies 747 blocks back.
    Display d(48000, 256);
    auto level = [](int b) { return 0.001f * static_cast<float>(b + 1); };
    for (int b = 0; b < 800; ++b)
        d.Run(AmplitudeOfLevel(level(b)));
    d.Newest();
    EXPECT_NEAR(d.module.GetLevelDisplay()[255], level(799), 1e-5f);
    EXPECT_NEAR(d.module.GetLevelDisplay()[0], level(799 - 747), 1e-5f);

    // Blocks of 16 samples at 192 kHz would reach 48,000 blocks back, far
    // beyond the 4096 held: the line starts at the oldest one held.
    Display shortBlocks(192000, 16);
    for (int b = 0; b < 4200; ++b)
    {
        shortBlocks.Run(AmplitudeOfLevel(0.0001f * static_cast<float>(b + 1)), 16);
        if (b % 1000 == 999)
            shortBlocks.Newest();
    }
    shortBlocks.Newest();
    EXPECT_NEAR(shortBlocks.module.GetLevelDisplay()[255], 0.42f, 1e-4f);
    EXPECT_NEAR(shortBlocks.module.GetLevelDisplay()[0], 0.0001f * (4200 - 4095), 1e-5f);
}

TEST(LiveTracks, NotesAndColours)
{
    EXPECT_NEAR(LiveTracksModule::NoteOfFrequency(440.0), 69.0f, 1e-4f);
    EXPECT_NEAR(LiveTracksModule::NoteOfFrequency(27.5), 21.0f, 1e-4f);
    EXPECT_EQ(LiveTracksModule::NoteOfFrequency(0.99), 0.0f);

    struct Case
    {
        int note;
        std::uint32_t colour;
    };
    const Case cases[] = {
        { 60, 0xFFAAFFAAu },  // C: fifths position 0, hue 4/12
        { 67, 0xFFD4FFAAu },  // G: position 1, hue 3/12
        { 62, 0xFFFEFFAAu },  // D: hue 2/12, at the start of its sector
        { 64, 0xFFFFAAAAu },  // E: hue 0
        { 69, 0xFFFFD4AAu },  // A: hue 1/12
        { 71, 0xFFFFAAD4u },  // B: hue 11/12
        { -37, 0xFFFFAAD4u }, // a note below 0 keeps its pitch class (B)
        { 0, 0xFFAAFFAAu },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveTracksModule::TrackColour(c.note), c.colour) << c.note;
}

TEST(LiveTracks, SplitterEntriesOpenAndCloseTracks)
{
    Display d;
    auto record = std::make_unique<SplitterAnalysis>();
    std::memset(record.get(), 0, sizeof(SplitterAnalysis));

    d.Run(0.1f); // no splitter record: nothing moves
    EXPECT_EQ(d.module.BlockCount(), 0);

    d.in->externalAnalysis = record.get();
    SetEntry(*record, 2, true);
    record->age[5] = 3; // released: not shown
    record->fundamental[5] = 0.01f;
    record->releaseMarker[5] = 9;
    for (int b = 0; b < 3; ++b)
        d.Run(0.1f);
    ASSERT_EQ(d.module.TrackCount(), 1);
    const auto& first = d.module.GetTrack(0);
    EXPECT_EQ(first.candidate.load(), 2);
    EXPECT_EQ(first.startBlock.load(), 0);
    EXPECT_EQ(first.entries.load(), 3);
    EXPECT_NEAR(first.history[0].load(), 69.0f, 1e-4f);
    EXPECT_NEAR(first.history[1].load(), 69.0f, 1e-4f);
    EXPECT_EQ(d.module.BlockCount(), 3);

    // Inactive for one block: closed for good; active again: a new track.
    SetEntry(*record, 2, false);
    d.Run(0.1f);
    EXPECT_EQ(first.candidate.load(), -1);
    SetEntry(*record, 2, true, 110.0);
    d.Run(0.1f);
    ASSERT_EQ(d.module.TrackCount(), 2);
    EXPECT_EQ(d.module.GetTrack(1).candidate.load(), 2);
    EXPECT_EQ(d.module.GetTrack(1).startBlock.load(), 4);
    EXPECT_NEAR(d.module.GetTrack(1).history[0].load(), 45.0f, 1e-4f);
    EXPECT_EQ(first.entries.load(), 3);

    // A track stops growing at 792 entries and stays open.
    for (int b = 0; b < 800; ++b)
        d.Run(0.1f);
    EXPECT_EQ(d.module.GetTrack(1).entries.load(), 792);
    EXPECT_EQ(d.module.GetTrack(1).candidate.load(), 2);
}

TEST(LiveTracks, BeyondTheTableTheOldestClosedTrackIsReused)
{
    Display d;
    auto record = std::make_unique<SplitterAnalysis>();
    std::memset(record.get(), 0, sizeof(SplitterAnalysis));
    d.in->externalAnalysis = record.get();
    SetEntry(*record, 7, true, 55.0); // held throughout: its track stays open
    for (int i = 0; i < 1030; ++i)
    {
        SetEntry(*record, 0, true);
        d.Run(0.1f);
        SetEntry(*record, 0, false);
        d.Run(0.1f);
    }
    EXPECT_EQ(d.module.TrackCount(), 1024);
    EXPECT_EQ(d.module.BlockCount(), 2060);
    // Entry 7 holds track 1 open throughout. Entry 0's first note took
    // track 0, its next ones tracks 2 to 1023; from then on each new note
    // took the oldest closed track: 0, then 2 to 7. Track 8 keeps its note
    // of block 14.
    EXPECT_EQ(d.module.GetTrack(1).candidate.load(), 7);
    EXPECT_EQ(d.module.GetTrack(1).entries.load(), 792);
    EXPECT_EQ(d.module.GetTrack(0).startBlock.load(), 2046);
    EXPECT_EQ(d.module.GetTrack(2).startBlock.load(), 2048);
    EXPECT_EQ(d.module.GetTrack(7).startBlock.load(), 2058);
    EXPECT_EQ(d.module.GetTrack(7).entries.load(), 1);
    EXPECT_EQ(d.module.GetTrack(7).candidate.load(), -1);
    EXPECT_EQ(d.module.GetTrack(8).startBlock.load(), 14);
}

TEST(LiveTracks, PanelDrawsTheTracksInTheWindowAndTheLevelLine)
{
    SpriteColourState colour;
    const ScopedSpriteColour scope(colour);
    Display d; // 750 blocks in the window
    SecretModuleAPI& api = d.processor.GetHostAPI();

    d.processor.PaintPanel(&d.panel, nullptr, nullptr);
    for (int i = 0; i < LiveTracksModule::kLayers; ++i)
        EXPECT_GT(api.GetTexture(d.module.GetLayers()[i])->brightness.Used(), 0) << i;

    auto record = std::make_unique<SplitterAnalysis>();
    std::memset(record.get(), 0, sizeof(SplitterAnalysis));
    d.in->externalAnalysis = record.get();
    SetEntry(*record, 0, true);
    for (int b = 0; b < 20; ++b)
        d.Run(0.1f);
    SetEntry(*record, 0, false);
    d.Run(0.1f);

    d.processor.PaintControls(&d.panel, nullptr, nullptr);
    const auto& sprites = api.GetSprites();
    ASSERT_EQ(sprites.size(), 4u); // the track's placement and plot, the level's
    const Sprite& place = sprites[0];
    EXPECT_EQ(place.texture, nullptr);
    EXPECT_FLOAT_EQ(place.x, 300.0f * (0 - 21 + 750) / 750.0f);
    EXPECT_FLOAT_EQ(place.w, 300.0f * 20 / 750.0f);
    EXPECT_EQ(place.y, 0.0f);
    EXPECT_EQ(place.h, 100.0f);
    const Sprite& plot = sprites[1];
    EXPECT_EQ(plot.kind, 3);
    EXPECT_EQ(plot.count, 3); // 20 / 8 + 1
    EXPECT_FLOAT_EQ(plot.data[0], 69.0f);
    EXPECT_FLOAT_EQ(plot.offset, 2.0f);
    EXPECT_FLOAT_EQ(plot.scale, -0.025f);
    const Sprite& level = sprites[3];
    EXPECT_EQ(level.kind, 3);
    EXPECT_EQ(level.count, 256);
    EXPECT_EQ(level.data, d.module.GetLevelDisplay());
    EXPECT_FLOAT_EQ(level.offset, 1.0f);
    EXPECT_FLOAT_EQ(level.scale, -0.2f);
    EXPECT_NE(plot.colour, level.colour);

    // 750 blocks after its last entry the track has scrolled out.
    api.ClearSprites();
    for (int b = 0; b < 748; ++b)
        d.Run(0.0f);
    d.processor.PaintControls(&d.panel, nullptr, nullptr);
    EXPECT_EQ(api.GetSprites().size(), 4u);
    api.ClearSprites();
    d.Run(0.0f);
    d.processor.PaintControls(&d.panel, nullptr, nullptr);
    EXPECT_EQ(api.GetSprites().size(), 2u);
}

TEST(LiveTracks, ABlockAllocatesNothing)
{
    Display d;
    auto record = std::make_unique<SplitterAnalysis>();
    std::memset(record.get(), 0, sizeof(SplitterAnalysis));
    d.in->externalAnalysis = record.get();
    for (int b = 0; b < 20; ++b)
    {
        SetEntry(*record, b % 8, b % 3 != 0);
        testsupport::AllocationCounter counter;
        d.Run(0.2f);
        ASSERT_EQ(counter.Stop(), 0u) << b;
    }
}
