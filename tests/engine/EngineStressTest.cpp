// Slot processors replaced while blocks run. One thread runs engine blocks
// (the audio thread), one replaces slot processors, writes keyboard MIDI and
// ticks (loading and message thread), one takes counted references to slot
// processors as a view does. Every processor checks that it is alive
// whenever it is called; at the end every processor that left a slot must
// have been freed, and the rest go with the engine. Built with
// -DTONEWIRE_SANITIZE=thread this is the engine's data-race test. Loop
// counts are fixed and nothing is timed.

#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/ModuleAPI.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

namespace
{
constexpr std::uint32_t kAlive = 0xA11CE5u;
constexpr std::uint32_t kDead = 0xDEADu;

std::atomic<int> liveProcessors { 0 };
std::atomic<int> deadCalls { 0 };

class StressProcessor : public testsupport::StubEffect
{
public:
    explicit StressProcessor(int bendRange) : StubEffect("Stress", "Stress"), bendRange(bendRange) { ++liveProcessors; }
    ~StressProcessor() override
    {
        magic = kDead;
        --liveProcessors;
    }


    void Prepare(int, int) override { Check(); }
    void FillFrameSettings(FrameSettings& settings) override
    {
        Check();
        settings.pitchBendRange = bendRange;
    }
    CadenzFrame* Process(AudioBlock& block, CadenzFrame*) override
    {
        Check();
        float sum = 0.0f;
        for (int i = 0; i < block.ValidSamples(); ++i)
            sum += block.Channel1()[i];
        lastSum = sum; // the audio thread's own write into the processor
        return nullptr;
    }

    void Check() const
    {
        if (magic != kAlive)
            ++deadCalls;
    }

private:
    std::uint32_t magic = kAlive;
    int bendRange;
    float lastSum = 0.0f;
};

class QuietLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

constexpr int kSlots[] = { 1, 3, 6, 12, 20, 24, 27 };
constexpr int kMinBlocks = 5000;
constexpr int kMaxBlocks = 200000;
constexpr int kReplacements = 5000;
constexpr int kViewLookups = 20000;

TEST(EngineStress, ReplacingSlotProcessorsWhileBlocksRunIsRaceFreeAndLeaksNothing)
{
    QuietLog log;
    ModuleAPI host;
    auto engine = std::make_unique<CadenzEngine>(log);
    CadenzPlayer* player = new CadenzPlayer(&host, engine.get());
    engine->AddPlayer(player);
    engine->PrepareToPlay(48000, 64);
    for (const int slot : kSlots)
        InstallProcessor(player->slots[slot], new StressProcessor(slot));

    std::atomic<bool> loaderDone { false };
    std::atomic<int> blocksRun { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> in(2, 64);
        juce::AudioBuffer<float> out(2, 64);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                in.setSample(c, i, 0.01f * static_cast<float>(i % 7));
        juce::MidiBuffer hostMidi;
        hostMidi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), 5);
        juce::MidiBuffer midiOut;
        int blocks = 0;
        while (blocks < kMaxBlocks && (blocks < kMinBlocks || !loaderDone.load()))
        {
            engine->ProcessEngineBlock(in, out, hostMidi, &midiOut, -1);
            ++blocks;
        }
        blocksRun = blocks;
    });

    std::thread view([&] {
        std::mt19937 random(99);
        std::uniform_int_distribution<std::size_t> pick(0, std::size(kSlots) - 1);
        for (int i = 0; i < kViewLookups; ++i)
        {
            const VSTHostProcessor::Ptr processor = player->slots[kSlots[pick(random)]].GetProcessor();
            if (processor != nullptr)
                static_cast<StressProcessor*>(processor.get())->Check();
        }
    });

    std::thread loader([&] {
        std::mt19937 random(1234);
        std::uniform_int_distribution<std::size_t> pick(0, std::size(kSlots) - 1);
        std::uniform_int_distribution<int> chance(0, 7);
        for (int i = 0; i < kReplacements; ++i)
        {
            const int slot = kSlots[pick(random)];
            // Now and then the slot is emptied instead.
            VSTHostProcessor::Ptr next = chance(random) == 0 ? nullptr : new StressProcessor(i % 24);
            InstallProcessor(player->slots[slot], next);
            PushMidiDropOldest(engine->GetMidiRing(), juce::MidiMessage::noteOn(1, 40 + i % 40, (juce::uint8) 90));
            if (i % 3 == 0)
                engine->Tick();
        }
        loaderDone = true;
    });

    loader.join();
    view.join();
    audio.join();

    // With no block running, one tick per listed processor empties the list.
    const int listed = engine->GetNumDeferred();
    for (int i = 0; i < listed; ++i)
        engine->Tick();
    EXPECT_EQ(engine->GetNumDeferred(), 0);

    int occupied = 0;
    for (const int slot : kSlots)
        occupied += player->slots[slot].IsEmpty() ? 0 : 1;
    EXPECT_EQ(liveProcessors.load(), occupied);
    EXPECT_EQ(deadCalls.load(), 0);
    EXPECT_GE(blocksRun.load(), kMinBlocks);

    engine.reset();
    EXPECT_EQ(liveProcessors.load(), 0);
}
} // namespace
