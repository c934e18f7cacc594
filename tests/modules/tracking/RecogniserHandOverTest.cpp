// The recogniser hand-over between the audio thread and the threads that
// replace the recogniser or reach into it: a recogniser that a block may be
// using is never freed, none is ever freed on the audio thread, and the
// switch swaps recognisers while blocks run (these tests are meant to run
// under ThreadSanitizer too).

#include "tests/modules/tracking/TrackerTestSupport.h"
#include "tests/support/WorkWatch.h"

#include "modules/tracking/RecogniserHandOver.h"
#include "modules/tracking/Tonewire2Module.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
thread_local bool onAudioThread = false;

struct Census
{
    std::atomic<int> alive { 0 };
    std::atomic<int> destroyedOnAudioThread { 0 };
    std::atomic<int> destroyedWhileInUse { 0 };
    std::atomic<int> staleBlocks { 0 };
};

// Touches its own memory in every block and checks a canary, so that a use
// after free shows (under the sanitizers for certain, without them most
// likely), and reports where and when it is destroyed.
class TouchingRecogniser : public RecognitionProcessor
{
public:
    static constexpr std::uint32_t kAlive = 0x600dcafe;

    explicit TouchingRecogniser(Census& census) : census(census) { census.alive.fetch_add(1); }
    ~TouchingRecogniser() override
    {
        if (onAudioThread)
            census.destroyedOnAudioThread.fetch_add(1);
        if (inUse.load())
            census.destroyedWhileInUse.fetch_add(1);
        canary = 0xdeadbeef;
        census.alive.fetch_sub(1);
    }

    int Process(const float* samples, int count, int, CadenzFrame*, RecognitionResult*) override
    {
        inUse.store(true);
        if (canary != kAlive)
            census.staleBlocks.fetch_add(1);
        for (int i = 0; i < count; ++i)
            history[static_cast<std::size_t>(i)] += samples[i];
        meter.store(history[0]);
        inUse.store(false);
        return 0;
    }
    float GetNoiseGate() override { return gate.load(); }
    void SetNoiseGate(float threshold) override { gate.store(threshold); }
    float GetGateMeter() override { return meter.load(); }

private:
    Census& census;
    std::uint32_t canary = kAlive;
    std::atomic<bool> inUse { false };
    std::atomic<float> gate { 0.15f };
    std::atomic<float> meter { 0.0f };
    std::array<float, 256> history {};
};
} // namespace

TEST(RecogniserHandOver, ARecogniserInUseIsFreedOnlyAfterTheBlock)
{
    Census census;
    {
        RecogniserHandOver handOver;
        handOver.Publish(std::make_unique<TouchingRecogniser>(census));
        RecognitionProcessor* first = handOver.BeginBlock();
        ASSERT_NE(first, nullptr);

        handOver.Publish(std::make_unique<TouchingRecogniser>(census)); // while the block runs
        EXPECT_EQ(handOver.ReleaseRetired(), 0);
        EXPECT_EQ(handOver.RetiredCount(), 1);
        float scratch[4] = {};
        first->Process(scratch, 4, 0, nullptr, nullptr); // still alive
        handOver.EndBlock();

        EXPECT_EQ(handOver.ReleaseRetired(), 1);
        EXPECT_EQ(census.alive.load(), 1);

        // The next block gets the new one; replacing it between blocks frees
        // the old one at the next release.
        RecognitionProcessor* second = handOver.BeginBlock();
        EXPECT_NE(second, first);
        handOver.EndBlock();
        handOver.Publish(nullptr);
        EXPECT_EQ(handOver.ReleaseRetired(), 1);
        EXPECT_EQ(handOver.BeginBlock(), nullptr);
        handOver.EndBlock();
        EXPECT_FALSE(handOver.With([](RecognitionProcessor&) {}));

        handOver.Publish(std::make_unique<TouchingRecogniser>(census));
        handOver.Publish(std::make_unique<TouchingRecogniser>(census));
        EXPECT_EQ(census.alive.load(), 2); // one current, one retired
    }
    EXPECT_EQ(census.alive.load(), 0); // the destructor frees both
    EXPECT_EQ(census.staleBlocks.load(), 0);
}

TEST(RecogniserHandOver, SwapsWhileBlocksRunNeverFreeOnTheAudioThreadOrInUse)
{
    Census census;
    Tonewire2Processor processor(nullptr, 1);
    Tonewire2Module& module = processor.GetTracker();
    module.ReplaceRecogniser(std::make_unique<TouchingRecogniser>(census));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        onAudioThread = true;
        auto in = std::make_unique<CadenzFrame>();
        in->Reset();
        AudioBlock block;
        block.format = AudioBlock::kMono;
        block.numSamples = 64;
        std::fill(block.Channel1(), block.Channel1() + 64, 0.001f);
        while (!stop.load())
        {
            in->settings.pitchBendRange = blocks.load() % 3;
            processor.Process(block, in.get());
            blocks.fetch_add(1);
        }
    });
    std::thread message([&] {
        for (int i = 0; !stop.load(); ++i)
            processor.SetParameter(0, 0.001 * (i % 1000));
    });

    // The GL thread: replaces the recogniser, reads the knob and frees
    // what the audio thread has moved past.
    for (int swap = 0; swap < 2000; ++swap)
    {
        module.ReplaceRecogniser(std::make_unique<TouchingRecogniser>(census));
        (void)module.GetNoiseGate();
        (void)module.GetGateMeter();
        if (swap % 16 == 0)
            std::this_thread::yield();
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return blocks.load() >= 1000; }, testsupport::WorkWatch(), {}, 1))
        << "the audio thread stopped after " << blocks.load() << " blocks";
    stop.store(true);
    audio.join();
    message.join();

    module.ReleaseRetiredRecognisers();
    EXPECT_EQ(module.RetiredRecogniserCount(), 0);
    EXPECT_EQ(census.alive.load(), 1);
    EXPECT_EQ(census.destroyedOnAudioThread.load(), 0);
    EXPECT_EQ(census.destroyedWhileInUse.load(), 0);
    EXPECT_EQ(census.staleBlocks.load(), 0);
}

TEST(RecogniserHandOver, PolyphonicSwitchTogglesWhileTheRealRecognisersRun)
{
    Tonewire2Processor processor(nullptr, 1);
    Tonewire2Module& module = processor.GetTracker();
    processor.Prepare(44100, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        onAudioThread = true;
        auto in = std::make_unique<CadenzFrame>();
        in->Reset();
        in->settings.pitchBendRange = 2;
        AudioBlock block;
        block.format = AudioBlock::kStereo;
        block.numSamples = 256;
        for (int n = 0; !stop.load(); ++n)
        {
            for (int i = 0; i < 256; ++i)
            {
                const float x = 0.2f * std::sin(0.0257f * static_cast<float>(256 * n + i));
                block.Channel1()[i] = x;
                block.Channel2()[i] = x;
            }
            processor.Process(block, in.get());
            blocks.fetch_add(1);
        }
    });

    for (int toggle = 0; toggle < 12; ++toggle)
    {
        const int before = blocks.load();
        module.TogglePolyphonic();
        processor.PaintControls(nullptr, nullptr, nullptr); // the panel frees what it can
        if (!testsupport::WaitUntil([&] { return blocks.load() >= before + 3; }, testsupport::WorkWatch(), {}, 1))
        {
            ADD_FAILURE() << "the audio thread stopped after " << blocks.load() << " blocks";
            break;
        }
    }
    stop.store(true);
    audio.join();

    EXPECT_TRUE(module.IsPolyphonic()); // twelve flips from on
    module.ReleaseRetiredRecognisers();
    EXPECT_EQ(module.RetiredRecogniserCount(), 0);
    EXPECT_FLOAT_EQ(module.GetNoiseGate(), 0.15f);
}
