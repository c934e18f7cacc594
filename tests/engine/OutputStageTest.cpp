// The output stage and its smoothed gain: the gliding gain on every block
// format, the parameter interface, the compact and rack routes with their
// frame and settings hand-on, meters, waveform traces and per-slot loads.

#include "engine/frame/AudioBlock.h"
#include "engine/CadenzModule.h"
#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/GravAmpWiring.h"
#include "engine/ModuleAPI.h"
#include "engine/SmoothBlockGain.h"
#include "platform/Clock.h"

#include "tests/engine/frame/FrameTestHelpers.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
class FakeHost : public ModuleAPI
{
};

// The splitter's stand-in: returns a frame of its own that follows the
// player's voices, and can take time on the stage's clock.
class StandInSplitter : public CadenzModule
{
public:
    explicit StandInSplitter(ModuleAPI* host, std::vector<std::vector<int>>* journal = nullptr)
        : CadenzModule(host, kHarmonicProcessor), journal(journal)
    {
        own.Reset();
    }
    ~StandInSplitter() override
    {
        if (journal != nullptr)
            journal->push_back({ -1 });
    }

    void Prepare(int flag, int sampleRate) override
    {
        if (journal != nullptr)
            journal->push_back({ flag, sampleRate });
    }
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override
    {
        ++processed;
        samples = block.numSamples;
        if (clock != nullptr)
            clock->Advance(ticks);
        own.voiceCount = in->voiceCount;
        own.blockMs = in->blockMs;
        own.flags = 0;
        return &own;
    }
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}

    std::vector<std::vector<int>>* journal;
    CadenzFrame own;
    int processed = 0, samples = 0;
    platform::ManualClock* clock = nullptr;
    std::uint64_t ticks = 0;
};

// A slot processor whose Process is scripted by the test.
class SlotProbe : public testsupport::StubEffect
{
public:
    using Script = std::function<CadenzFrame*(SlotProbe&, AudioBlock&, CadenzFrame*)>;

    explicit SlotProbe(Script script = nullptr) : StubEffect("probe", "probe"), script(std::move(script))
    {
        own.Reset();
    }

    void Prepare(int, int) override {}

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override
    {
        ++processed;
        received = in;
        receivedBendRange = in != nullptr ? in->settings.pitchBendRange : -1;
        return script ? script(*this, block, in) : nullptr;
    }

    Script script;
    CadenzFrame own;
    CadenzFrame* received = nullptr;
    int processed = 0, receivedBendRange = 0;
};

// ----- SmoothBlockGain -----

AudioBlock& FillBlock(AudioBlock& block, AudioBlock::Format format, int n, float value)
{
    block.format = AudioBlock::kMono;
    block.numSamples = n;
    block.SetStoredCount(n);
    std::fill(block.data + 1, block.data + AudioBlock::kBufferFloats, value);
    block.format = format;
    return block;
}

TEST(SmoothBlockGain, ScalesEveryFormatBySamplesGainAndLeavesOthersAlone)
{
    struct Case
    {
        AudioBlock::Format format;
        bool scaled;
    };
    for (const Case c : { Case { AudioBlock::kMono, true }, Case { AudioBlock::kStereo, true },
                          Case { AudioBlock::kEightLane, true }, Case { AudioBlock::kNoAudio, false } })
    {
        SmoothedGain g;
        g.target = 1.0f; // gliding up from 0
        AudioBlock block;
        FillBlock(block, c.format, 256, 2.0f);
        SmoothBlockGain(g, block);

        // Reference glide, sample by sample in double.
        double gain = 0.0;
        for (int i = 0; i < 256; ++i)
        {
            gain = 0.998576283454895 * gain + 0.0014237165451049805 * 1.0;
            const float expected = c.scaled ? static_cast<float>(2.0 * gain) : 2.0f;
            const float tolerance = 1e-5f;
            switch (c.format)
            {
                case AudioBlock::kMono:
                    ASSERT_NEAR(block.Channel1()[i], expected, tolerance) << i;
                    break;
                case AudioBlock::kStereo:
                    ASSERT_NEAR(block.Channel1()[i], expected, tolerance) << i;
                    ASSERT_NEAR(block.Channel2()[i], expected, tolerance) << i;
                    break;
                case AudioBlock::kEightLane:
                    for (int lane = 0; lane < 4; ++lane)
                    {
                        ASSERT_NEAR(block.LaneRun1()[4 * i + lane], expected, tolerance) << i;
                        ASSERT_NEAR(block.LaneRun2()[4 * i + lane], expected, tolerance) << i;
                    }
                    break;
                default:
                    ASSERT_EQ(block.Channel1()[i], expected);
                    break;
            }
        }
        // The glide advanced whatever the format.
        EXPECT_NEAR(g.current, static_cast<float>(gain), 1e-6f);
        EXPECT_EQ(g.applied.load(), g.current);
        EXPECT_EQ(g.moving.load(), 1);
    }
}

TEST(SmoothBlockGain, GlidesWithATimeConstantOf702SamplesAndSnapsWithin0001)
{
    SmoothedGain g;
    g.target = 1.0f;
    AudioBlock block;
    std::vector<float> gains;
    for (int b = 0; b < 24; ++b) // 6144 samples
    {
        FillBlock(block, AudioBlock::kMono, 256, 1.0f);
        SmoothBlockGain(g, block);
        gains.insert(gains.end(), block.Channel1(), block.Channel1() + 256);
    }
    EXPECT_NEAR(gains[701], 1.0f - std::exp(-1.0f), 0.002f); // one time constant
    int snapped = -1;
    for (int i = 0; i < static_cast<int>(gains.size()); ++i)
        if (gains[i] == 1.0f)
        {
            snapped = i;
            break;
        }
    EXPECT_GT(snapped, 4800); // about 110 ms at 44.1 kHz
    EXPECT_LT(snapped, 4900);
    EXPECT_GT(1.0f - gains[snapped - 1], 0.0009f); // snaps only once inside 0.001
    for (int i = snapped; i < static_cast<int>(gains.size()); ++i)
        ASSERT_EQ(gains[i], 1.0f);
    EXPECT_EQ(g.moving.load(), 0);

    // An inactive record scales by its target, a block of 0 samples changes
    // nothing, and a target within 0.001 is reached at the first sample.
    g.target = 0.25f;
    FillBlock(block, AudioBlock::kMono, 4, 1.0f);
    SmoothBlockGain(g, block);
    EXPECT_EQ(block.Channel1()[0], 0.25f);
    EXPECT_EQ(g.current, 1.0f);

    g.SetTarget(1.0005f);
    EXPECT_EQ(g.moving.load(), 1);
    FillBlock(block, AudioBlock::kMono, 0, 1.0f);
    SmoothBlockGain(g, block);
    EXPECT_EQ(g.moving.load(), 1);
    EXPECT_EQ(block.Channel1()[0], 1.0f);
    FillBlock(block, AudioBlock::kMono, 2, 1.0f);
    SmoothBlockGain(g, block);
    EXPECT_EQ(block.Channel1()[0], 1.0005f);
    EXPECT_EQ(g.current, 1.0005f);
    EXPECT_EQ(g.moving.load(), 0);
}

// ----- The stage -----

struct StageFixture : ::testing::Test
{
    void SetUp() override
    {
        player = new CadenzPlayer(&host, nullptr);
        player->SetLoadClock(&clock);
        stage = std::make_shared<GravAmpWiring>(&host, [this](ModuleAPI* h) {
            auto s = std::make_unique<StandInSplitter>(h, &splitterJournal);
            splitter = s.get();
            return s;
        });
        stage->Prepare(44100.0, 256);
        frame = &playerFrame;
        frame->Reset();
        frame->blockMs = 256.0f * 1000.0f / 44100.0f;
    }

    // The mono input in AudioBlock layout: a count, then the samples.
    void SetInput(int n, const std::function<float(int)>& sample)
    {
        const std::int32_t count = n;
        std::memcpy(input, &count, sizeof count);
        for (int i = 0; i < std::min(n, 256); ++i)
            input[1 + i] = sample(i);
    }

    void RunRack(int n, int rate = 44100)
    {
        out.format = AudioBlock::kNoAudio;
        out.numSamples = n;
        out.SetStoredCount(n);
        flags = 0;
        stage->ProcessChainStereo(Chain(), input, out, frame, 0, rate, flags);
    }

    // The output stage's view of the player, as a block gives it.
    SlotChainContext& Chain()
    {
        chain = std::make_unique<SlotChainContext>(player->GetSlotChain());
        return *chain;
    }

    SlotProbe* Install(int slot, SlotProbe::Script script = nullptr)
    {
        auto* probe = new SlotProbe(std::move(script));
        // No engine here to prepare it: prepared as a loader thread would.
        probe->PrepareIfNeeded(44100, 256);
        InstallProcessor(player->slots[slot], probe);
        return probe;
    }

    FakeHost host;
    platform::ManualClock clock { 1.0e6 };
    CadenzPlayer::Ptr player;
    std::vector<std::vector<int>> splitterJournal;
    StandInSplitter* splitter = nullptr;
    std::shared_ptr<GravAmpWiring> stage;
    std::unique_ptr<SlotChainContext> chain;
    CadenzFrame playerFrame {}; // the player's note frame, as the block hands it on
    CadenzFrame* frame = nullptr;
    alignas(16) float input[1 + 2048] {};
    AudioBlock out;
    std::uint32_t flags = 0;
};

TEST_F(StageFixture, ParametersAreTheFourGainsAndMeters)
{
    const float targets[] = { 0.5f, 0.5f, 1.0f, 0.1f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(stage->gains[i].target.load(), targets[i]);
        EXPECT_EQ(stage->gains[i].moving.load(), 1);
        EXPECT_EQ(stage->GetDefaultParameter(i + 1), 0.0); // every gain glides up from silence
        EXPECT_EQ(stage->GetParameter(i + 1), 0.0);
    }

    stage->gains[0].moving = 0;
    stage->SetParameter(1, 0.5); // the target already: stays still
    EXPECT_EQ(stage->gains[0].moving.load(), 0);
    stage->SetParameter(1, 0.75);
    EXPECT_EQ(stage->gains[0].target.load(), 0.75f);
    EXPECT_EQ(stage->gains[0].moving.load(), 1);

    for (const int index : { 0, 5, -1 })
    {
        stage->SetParameter(index, 0.3);
        EXPECT_EQ(stage->GetParameter(index), 0.0);
        EXPECT_EQ(stage->GetDefaultParameter(index), 0.0);
    }
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(stage->gains[i].target.load(), targets[i]);

    // The applied gain is what the default reads back once blocks run.
    SetInput(256, [](int) { return 0.0f; });
    for (int b = 0; b < 30; ++b)
        RunRack(256);
    EXPECT_EQ(stage->GetDefaultParameter(2), 0.5);
    EXPECT_EQ(stage->GetDefaultParameter(4), static_cast<double>(0.1f));
}

TEST_F(StageFixture, PrepareBuildsAFreshSplitterWithFlagZeroAndTheTruncatedRate)
{
    const StandInSplitter* first = splitter;
    stage->Prepare(48000.9, 128);
    EXPECT_NE(stage->GetSplitter(), first);
    EXPECT_EQ(stage->GetSplitter(), splitter);
    EXPECT_EQ(splitterJournal, (std::vector<std::vector<int>> { { 0, 44100 }, { -1 }, { 0, 48000 } }));
}

TEST_F(StageFixture, CompactRouteRunsSplitterMachinesAndDisplaySlotAndWritesNoAudio)
{
    frame->settings.pitchBendRange = 7; // the block's settings
    SlotProbe* machine4 = Install(4, [](SlotProbe& p, AudioBlock&, CadenzFrame*) {
        p.own.flags = 16;
        return &p.own;
    });
    SlotProbe* machine5 = Install(5);
    SlotProbe* machine6 = Install(6, [](SlotProbe& p, AudioBlock&, CadenzFrame*) {
        p.own.flags = 2;
        return &p.own;
    });
    SlotProbe* display = Install(29);
    SlotProbe* chain = Install(12);

    SetInput(100, [](int i) { return 0.01f * static_cast<float>(i); });
    CadenzFrame* result = stage->ProcessChain(Chain(), input, frame, 0, 44100, flags);

    EXPECT_EQ(result, &splitter->own); // the splitter's frame, not the machines'
    EXPECT_EQ(splitter->samples, 100);
    EXPECT_EQ(machine4->received, &splitter->own);
    EXPECT_EQ(machine5->received, &machine4->own); // a returned frame feeds the next slot
    EXPECT_EQ(machine6->received, &machine4->own); // a slot returning none passes its input on
    EXPECT_EQ(machine5->receivedBendRange, 7);     // with the block's settings copied in
    EXPECT_EQ(display->received, &machine6->own);  // slot 29 gets the machines' frame
    EXPECT_EQ(machine6->own.flags, 18u);           // the flags of the chain collect in its last frame
    EXPECT_EQ(flags, 18u);
    EXPECT_EQ(chain->processed, 0);
    EXPECT_EQ(stage->GetEntry(0), nullptr); // no traces before a rack block

    SetInput(257, [](int) { return 0.0f; });
    EXPECT_EQ(stage->ProcessChain(Chain(), input, frame, 0, 44100, flags), nullptr);
    EXPECT_EQ(splitter->processed, 1);
}

TEST_F(StageFixture, RackRouteSumsTheGainedChainsThroughTheMasterSlots)
{
    for (auto& g : stage->gains)
        g.moving = 0; // settled: every sample gets the target
    // Chain 1 goes two-channel (x, 2x), chain 2 eight lanes with x in one lane.
    Install(13, [](SlotProbe&, AudioBlock& b, CadenzFrame*) {
        MakeBlockStereo(b);
        for (int i = 0; i < b.numSamples; ++i)
            b.Channel2()[i] = 2.0f * b.Channel1()[i];
        return nullptr;
    });
    Install(16, [](SlotProbe&, AudioBlock& b, CadenzFrame*) {
        const int n = b.numSamples;
        std::vector<float> x(b.Channel1(), b.Channel1() + n);
        MakeBlockEightLane(b);
        for (int i = 0; i < n; ++i)
            b.LaneRun2()[4 * i + 3] = x[static_cast<std::size_t>(i)];
        return nullptr;
    });
    SlotProbe* master = Install(25, [](SlotProbe& p, AudioBlock& b, CadenzFrame*) {
        EXPECT_EQ(b.format, AudioBlock::kStereo);
        p.own.flags = 4;
        return &p.own;
    });
    SlotProbe* reverb = Install(27);

    SetInput(64, [](int i) { return 0.5f + 0.001f * static_cast<float>(i); });
    RunRack(64);

    for (int i = 0; i < 64; ++i)
    {
        const float x = 0.5f + 0.001f * static_cast<float>(i);
        // Chain 1 (0.5 x, 1.0 x) + chain 2 (0.5 x) + chain 3 (1.0 x), master 0.1.
        ASSERT_NEAR(out.Channel1()[i], 0.1f * 2.0f * x, 1e-6f) << i;
        ASSERT_NEAR(out.Channel2()[i], 0.1f * 2.5f * x, 1e-6f) << i;
    }
    EXPECT_EQ(master->received, &splitter->own);
    EXPECT_EQ(reverb->received, &master->own);
    EXPECT_EQ(flags, 4u);

    // Levels: the largest sample of the gained block, over both channels for
    // two channels, the largest magnitude over the lanes for eight.
    const float peak = 0.5f + 0.063f;
    EXPECT_NEAR(stage->GetParameter(1), peak, 1e-6);
    EXPECT_NEAR(stage->GetParameter(2), 0.5f * peak, 1e-6);
    EXPECT_NEAR(stage->GetParameter(3), peak, 1e-6);
    EXPECT_NEAR(stage->GetParameter(4), 0.25f * peak, 1e-6);

    // All samples negative: level 0 for one and two channels, so the meters
    // fall by 0.98; eight lanes count the magnitude.
    SetInput(64, [](int) { return -1.0f; });
    RunRack(64);
    EXPECT_NEAR(stage->GetParameter(1), 0.98 * peak, 1e-6);
    EXPECT_NEAR(stage->GetParameter(2), 0.5, 1e-6);
    EXPECT_NEAR(stage->GetParameter(3), 0.98 * peak, 1e-6);
    EXPECT_NEAR(stage->GetParameter(4), 0.98 * 0.25 * peak, 1e-6);

    // An output of another length, or a longer input, runs nothing.
    const int processed = reverb->processed;
    SetInput(64, [](int) { return 1.0f; });
    out.format = AudioBlock::kMono;
    out.numSamples = 32;
    out.SetStoredCount(32);
    std::fill(out.Channel1(), out.Channel1() + 32, 3.0f);
    stage->ProcessChainStereo(Chain(), input, out, frame, 0, 44100, flags);
    EXPECT_EQ(out.Channel1()[31], 0.0f);
    EXPECT_EQ(reverb->processed, processed);
    SetInput(300, [](int) { return 1.0f; });
    RunRack(300);
    EXPECT_EQ(reverb->processed, processed);
}

TEST_F(StageFixture, ChainSlotsPassTheirFramesOnWithTheBlocksSettings)
{
    frame->settings.pitchBendRange = 3;
    SlotProbe* first = Install(20, [](SlotProbe& p, AudioBlock&, CadenzFrame*) {
        p.own.settings.pitchBendRange = 11; // overwritten before the next slot
        p.own.flags = 1;
        return &p.own;
    });
    SlotProbe* second = Install(21);
    SlotProbe* third = Install(23);
    SetInput(32, [](int) { return 0.0f; });
    RunRack(32);
    EXPECT_EQ(first->received, &splitter->own);
    EXPECT_EQ(first->receivedBendRange, 3);
    EXPECT_EQ(second->received, &first->own);
    EXPECT_EQ(second->receivedBendRange, 3);
    EXPECT_EQ(third->received, &first->own);
    EXPECT_EQ(first->own.flags, 1u);
}

TEST_F(StageFixture, TracesFollowTheFirstVoicesPeriodAndShowTheHistories)
{
    for (auto& g : stage->gains)
        g.moving = 0;
    int counter = 0;
    auto ramp = [&counter](int) { return static_cast<float>(counter++); };

    EXPECT_EQ(stage->GetEntry(0), nullptr);
    SetInput(256, ramp);
    RunRack(256);
    ASSERT_NE(stage->GetEntry(4), nullptr);
    EXPECT_EQ(stage->GetEntry(5), nullptr);
    EXPECT_EQ(stage->GetEntry(-1), nullptr);
    EXPECT_EQ(frame->analysis.scopeTraces[4], stage->GetEntry(4));
    EXPECT_EQ(stage->GetScopePosition(), 0.0); // no voice: the position stays

    // With no voice the traces start at the oldest sample of the histories:
    // the input history holds 1792 zeros, then the 256 ramp samples.
    EXPECT_EQ(stage->GetEntry(0)[0], 0.0f);
    EXPECT_EQ(stage->GetEntry(0)[63], 0.0f); // 1008 samples in: still zeros

    // Note 69 at 44.1 kHz: the position falls by the block and rises by
    // whole periods of 100.227 samples, ending just at or above 0.
    testframes::AddVoice(*frame, 1, 69);
    const double period = 44100.0 / 440.0;
    double previous = stage->GetScopePosition();
    for (int b = 0; b < 12; ++b)
    {
        SetInput(256, ramp);
        RunRack(256);
        const double position = stage->GetScopePosition();
        const double periods = (position - previous + 256.0) / period;
        EXPECT_NEAR(periods, std::round(periods), 1e-9) << b;
        EXPECT_GE(position, -0.5) << b;
        EXPECT_LT(position, period - 0.5) << b;
        previous = position;
    }

    // Sample k of trace j is sample idx + 16 k of history j, counted from
    // the oldest: the input history ends with the newest ramp value.
    const int idx = static_cast<int>(std::floor(previous + 0.5));
    for (int k = 0; k < 64; ++k)
    {
        const float x = static_cast<float>(counter - 2048 + idx + 16 * k);
        ASSERT_EQ(stage->GetEntry(0)[k], x) << k;
        ASSERT_EQ(stage->GetEntry(3)[k], x) << k;                 // chain 3 at gain 1
        ASSERT_FLOAT_EQ(stage->GetEntry(4)[k], 0.1f * (2.0f * x)) << k; // the empty rack's master
    }
}

TEST_F(StageFixture, AVoiceWithoutAUsablePitchCannotStallTheTraces)
{
    FrameVoice& v = testframes::AddVoice(*frame, 1, 60);
    for (const float pitch : { std::nanf(""), 1.0e4f, -1000.0f, -1.0e30f })
    {
        v.pitchHistory[v.pitchIndex] = pitch;
        SetInput(256, [](int) { return 0.0f; });
        RunRack(256); // must return
        EXPECT_EQ(stage->GetScopePosition(), 0.0) << pitch;
    }
}

TEST_F(StageFixture, SlotLoadsMoveByOnePercentOfTheMeasuredFractionOfTheBlock)
{
    auto takes = [this](std::uint64_t ticks) {
        return [this, ticks](SlotProbe&, AudioBlock&, CadenzFrame*) {
            clock.Advance(ticks);
            return static_cast<CadenzFrame*>(nullptr);
        };
    };
    splitter->clock = &clock;
    splitter->ticks = 1000; // microseconds
    Install(3, takes(2000));
    Install(14, takes(500));
    Install(27, takes(4000));
    Install(29, takes(100));
    // A bench's counters of the raw ticks.
    std::uint64_t totals[SlotLoads::kEntries] {};
    player->SetLoadTickTotals(totals);

    // 256 samples at 48 kHz: 5.333 ms per block.
    frame->blockMs = 256.0f * 1000.0f / 48000.0f;
    SetInput(256, [](int) { return 0.0f; });
    RunRack(256, 48000);
    const double ms = 256.0 * 1000.0 / 48000.0;
    struct Expected
    {
        int entry;
        double loadMs;
    };
    const Expected expected[] = { { 2, 1.0 }, { 3, 2.0 }, { 4, 0.0 }, { 14, 0.5 }, { 27, 4.0 }, { 29, 0.1 } };
    for (const Expected e : expected)
    {
        EXPECT_NEAR(player->GetSlotLoad(e.entry), 0.01 * e.loadMs / ms, 1e-6) << e.entry;
        EXPECT_EQ(totals[e.entry], static_cast<std::uint64_t>(e.loadMs * 1000.0 + 0.5)) << e.entry;
    }

    // A 44-sample block at 48 kHz lasts under 1 ms: the loads stay, and
    // the bench's counters still count it.
    const double before = player->GetSlotLoad(27);
    frame->blockMs = 44.0f * 1000.0f / 48000.0f;
    SetInput(44, [](int) { return 0.0f; });
    RunRack(44, 48000);
    EXPECT_EQ(player->GetSlotLoad(27), before);
    EXPECT_NEAR(player->GetSlotLoad(2), 0.01 * 1.0 / ms, 1e-6);
    for (const Expected e : expected)
        EXPECT_EQ(totals[e.entry], static_cast<std::uint64_t>(2.0 * e.loadMs * 1000.0 + 0.5)) << e.entry;

    // Without counters nothing more is added.
    player->SetLoadTickTotals(nullptr);
    RunRack(44, 48000);
    EXPECT_EQ(totals[27], 8000u);
}
} // namespace
