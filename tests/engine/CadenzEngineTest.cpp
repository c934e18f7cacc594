// The engine: its block entry (refusal, MIDI gathering, no allocation),
// preparation, shut-down, the deferred release of replaced processors and
// the tick's hand-over of the player's MIDI, snapshot and meters.

#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/ModuleAPI.h"
#include "engine/PlayerSlot.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <optional>
#include <vector>

namespace
{
// Collects every line the engine writes to its host, in order, so the constructor's sentences can
// be compared as a whole.
class FakeLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String& text) override { lines.add(text); }
    juce::StringArray lines;
};

// Keeps each printed text; the shut-down test clears it after setup so that only what teardown
// prints is compared.
class FakeHost : public ModuleAPI
{
public:
    void Print(const char* text) override { printed.add(text); }
    juce::StringArray printed;
};

// Records what the engine and the tick tell it, and in a shared journal
// when given one, so that the order across objects can be checked.
class RecordingObserver : public CadenzEngineObserver
{
public:
    // With a null journal the observer keeps only its own lists; several observers and actors can
    // share one journal to show the order across objects.
    explicit RecordingObserver(juce::StringArray* journal = nullptr) : journal(journal) {}

    // The own log prefixes the numeric level and a space, so expectations read "0 ..."; the
    // journal gets the bare text so it can interleave with FakeActor's plain lines.
    void LogMessage(int level, const juce::String& text) override
    {
        log.add(juce::String(level) + " " + text);
        if (journal != nullptr)
            journal->add(text);
    }
    void MidiMessage(CadenzPlayer*, const juce::MidiMessage& m) override { midi.push_back(m); }
    // Only the frame's blockMs is kept; the tick test uses the count of entries to see how many
    // frames each tick delivered.
    void PlayerFrame(CadenzPlayer*, CadenzFrame& frame) override { frameBlockMs.push_back(frame.blockMs); }
    // Meter values are kept in argument order; the tick test expects the newest value of each of
    // the player's three meter rings, with 0 for an empty ring.
    void MeterValues(CadenzPlayer*, std::int64_t a, std::int64_t b, std::int64_t c) override
    {
        meters.push_back({ a, b, c });
    }

    juce::StringArray* journal;
    juce::StringArray log;
    std::vector<juce::MidiMessage> midi;
    std::vector<float> frameBlockMs;
    std::vector<std::vector<std::int64_t>> meters;
};

// A player stand-in that records what the engine hands it.
class FakeActor : public CadenzActor
{
public:
    explicit FakeActor(juce::StringArray* journal = nullptr) : journal(journal) {}

    void PrepareToPlay(int rate, int size) override
    {
        if (journal != nullptr)
            journal->add("actor prepared " + juce::String(rate) + " " + juce::String(size));
    }
    // Records the MIDI, the reserved count, the rate, the file position and the output buffer of
    // the latest block only, and returns 1.
    int ProcessPlayerBlock(const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& out, juce::MidiBuffer& midi,
                           juce::MidiBuffer*, int reserved, int rate, int filePosition) override
    {
        ++blocks;
        // clear keeps the vector's capacity, so a later block with no more events than an earlier
        // one pushes without growing it, which keeps the allocation test's count to the engine's
        // own work.
        events.clear();
        for (const auto m : midi)
            events.push_back({ m.samplePosition, m.getMessage() });
        lastReserved = reserved;
        lastRate = rate;
        lastFilePosition = filePosition;
        // The address rather than the contents, so a test can check that the engine handed over
        // the caller's own output buffer.
        outSeen = &out;
        return 1;
    }

    struct Event
    {
        int position;
        juce::MidiMessage message;
    };
    juce::StringArray* journal;
    int blocks = 0;
    std::vector<Event> events;
    // The -1 starting values show a block never reached the actor.
    int lastReserved = -1, lastRate = -1, lastFilePosition = 0;
    juce::AudioBuffer<float>* outSeen = nullptr;
};

// A processor that reports its own destruction.
class TrackedProcessor : public testsupport::StubEffect
{
public:
    // The counter belongs to the test and outlives the processor, so it can still be read after
    // the destructor ran.
    explicit TrackedProcessor(int* destroyed) : StubEffect("Tracked", "Tracked"), destroyed(destroyed) {}
    // Counts destructions, so a test sees exactly at which tick or reset the last reference went.
    ~TrackedProcessor() override { ++*destroyed; }


    int* destroyed;
};

// Sizes are compared first, so memcmp never reads past the end of the shorter message.
bool SameBytes(const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    return a.getRawDataSize() == b.getRawDataSize()
           && std::memcmp(a.getRawData(), b.getRawData(), static_cast<std::size_t>(a.getRawDataSize())) == 0;
}

// Tests fill with non-zero values so that any clearing by the engine shows in IsSilent.
juce::AudioBuffer<float> Filled(int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, samples);
    return buffer;
}

// True only if every sample of every channel is exactly zero; a buffer with no channels or samples
// counts as silent.
bool IsSilent(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample(c, i) != 0.0f)
                return false;
    return true;
}

// An engine with a stand-in player and two keyboard messages in its ring.
struct EngineWithActor : ::testing::Test
{
    // The engine is built but not prepared; after AddPlayer it owns the actor, and the two ring
    // messages let each test check whether a block drained the ring or left it untouched.
    void SetUp() override
    {
        engine = std::make_unique<CadenzEngine>(log);
        actor = new FakeActor();
        engine->AddPlayer(actor);
        // Pushed in this order, note-on before controller, which is the order the block tests
        // expect after the host's events.
        PushMidiDropOldest(engine->GetMidiRing(), juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
        PushMidiDropOldest(engine->GetMidiRing(), juce::MidiMessage::controllerEvent(1, 7, 90));
    }

    FakeLog log;
    std::unique_ptr<CadenzEngine> engine;
    FakeActor* actor = nullptr; // owned by the engine
};

TEST(CadenzEngine, ConstructionWritesItsSentencesAndRegistersWithThePlatform)
{
    FakeLog log;
    CadenzEngine engine(log);
    EXPECT_EQ(log.lines, juce::StringArray({ "Initializing platform", "Platform initialized",
                                             "Initializing audio formats", "Initializing plugin formats",
                                             "CadenzEngine is ready" }));
    // The engine registers itself as an observer of its own platform during construction.
    ASSERT_NE(engine.GetPlatform(), nullptr);
    EXPECT_TRUE(engine.GetPlatform()->HasObserver(&engine));
    EXPECT_EQ(engine.GetMidiRing().GetNumStored(), 0);
    // The sample rate stays 0 until PrepareToPlay gives one.
    EXPECT_EQ(engine.GetSampleRate(), 0);
}

// The platform answers for this system: its name, the message thread, a
// wall clock in milliseconds with 1000 ticks a second.
TEST(CadenzEngine, ThePlatformAnswersForThisSystem)
{
    FakeLog log;
    CadenzEngine engine(log);
    const Platform& platform = *engine.GetPlatform();
    EXPECT_EQ(platform.GetName(), "Linux");
    EXPECT_EQ(platform.GetTicksPerSecond(), 1000);

    // The second argument is divided by 1000 and truncated: 345678 adds 345 to 1700000012000, and
    // 999 adds nothing.
    EXPECT_EQ(Platform::MillisecondsAt(1700000012, 345678), 1700000012345);
    EXPECT_EQ(Platform::MillisecondsAt(0, 999), 0);
    // Reading the wall clock on both sides shows the counter runs on the same millisecond clock.
    const std::int64_t before = juce::Time::currentTimeMillis();
    const std::int64_t now = platform.GetMillisecondCounter();
    const std::int64_t after = juce::Time::currentTimeMillis();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);

    // Without a message manager no thread is the message thread.
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_FALSE(platform.IsMessageThread());
    {
        const juce::ScopedJuceInitialiser_GUI messageThread; // this thread becomes it
        EXPECT_TRUE(platform.IsMessageThread());
        bool elsewhere = true;
        // A second thread must not count as the message thread while this one is it.
        std::thread([&] { elsewhere = platform.IsMessageThread(); }).join();
        EXPECT_FALSE(elsewhere);
    }
    // Once the initialiser is gone no message manager remains, and the platform again names no
    // thread.
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_FALSE(platform.IsMessageThread());
}

TEST_F(EngineWithActor, RefusedBlocksStaySilentAndLeaveTheRingAlone)
{
    struct Case
    {
        int inSamples, outSamples;
    };
    // 257 samples is more than the engine accepts, and 256 in with 128 out has unequal lengths;
    // both are refused the same way.
    for (const Case c : { Case { 257, 257 }, Case { 256, 128 } })
    {
        const auto in = Filled(2, c.inSamples, 0.5f);
        auto out = Filled(2, c.outSamples, 0.25f);
        juce::MidiBuffer hostMidi;
        hostMidi.addEvent(juce::MidiMessage::noteOn(2, 40, (juce::uint8) 80), 3);
        juce::MidiBuffer midiOut;

        // The return is 0 whether the block is refused or accepted, so refusal is seen only in the
        // silence, the untouched actor and the full ring.
        EXPECT_EQ(engine->ProcessEngineBlock(in, out, hostMidi, &midiOut, -1), 0);
        EXPECT_TRUE(IsSilent(out)) << c.inSamples << "/" << c.outSamples;
        EXPECT_EQ(actor->blocks, 0);
        EXPECT_EQ(engine->GetMidiRing().GetNumStored(), 2);
        // The block size records the input length even for a refused block.
        EXPECT_EQ(engine->GetBlockSize(), c.inSamples);
    }

    // A block of exactly 256 samples passes, and takes the waiting messages.
    const auto in = Filled(2, 256, 0.5f);
    auto out = Filled(2, 256, 0.25f);
    juce::MidiBuffer hostMidi;
    EXPECT_EQ(engine->ProcessEngineBlock(in, out, hostMidi, nullptr, -1), 0);
    EXPECT_EQ(actor->blocks, 1);
    EXPECT_EQ(actor->events.size(), 2u);
    EXPECT_EQ(engine->GetMidiRing().GetNumStored(), 0);
    EXPECT_EQ(actor->outSeen, &out); // no intermediate buffer
    EXPECT_TRUE(IsSilent(out));      // cleared before the player writes
}

// The player's MIDI is the host's events in buffer order followed by the ring's messages in push
// order, with each one moved to sample position 0 whatever its host position (17 and 200 here).
TEST_F(EngineWithActor, BlockMidiIsTheHostsEventsThenTheRingsAllAtPositionZero)
{
    engine->PrepareToPlay(48000, 256);
    // A twelve-byte system-exclusive message, so the byte comparison also covers a message longer
    // than three bytes.
    const std::uint8_t sysexBytes[] = { 0xF0, 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7 };
    const juce::MidiMessage host0 = juce::MidiMessage::noteOn(3, 64, (juce::uint8) 90);
    const juce::MidiMessage host17(sysexBytes, static_cast<int>(sizeof sysexBytes));
    const juce::MidiMessage host200 = juce::MidiMessage::pitchWheel(3, 9000);
    juce::MidiBuffer hostMidi;
    hostMidi.addEvent(host0, 0);
    hostMidi.addEvent(host17, 17);
    hostMidi.addEvent(host200, 200);

    const auto in = Filled(1, 256, 0.0f);
    auto out = Filled(2, 256, 0.0f);
    // The last argument, 1234, must reach the actor unchanged as its file position.
    engine->ProcessEngineBlock(in, out, hostMidi, nullptr, 1234);

    const juce::MidiMessage expected[] = { host0, host17, host200, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100),
                                           juce::MidiMessage::controllerEvent(1, 7, 90) };
    ASSERT_EQ(actor->events.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(actor->events[i].position, 0) << i;
        EXPECT_TRUE(SameBytes(actor->events[i].message, expected[i])) << i;
    }
    // The reserved argument arrives as 0, and the rate is the one given to PrepareToPlay.
    EXPECT_EQ(actor->lastReserved, 0);
    EXPECT_EQ(actor->lastRate, 48000);
    EXPECT_EQ(actor->lastFilePosition, 1234);
}

TEST_F(EngineWithActor, BlockEntryAllocatesNothingOnceItsMidiBufferHasGrown)
{
    const auto in = Filled(2, 128, 0.1f);
    auto out = Filled(2, 128, 0.0f);
    juce::MidiBuffer hostMidi;
    for (int i = 0; i < 3; ++i)
        hostMidi.addEvent(juce::MidiMessage::noteOn(1, 50 + i, (juce::uint8) 70), i * 10);
    engine->ProcessEngineBlock(in, out, hostMidi, nullptr, -1); // grows the buffer to five events

    // Refilling the ring makes the measured block gather the same five events as the first, so it
    // fits in the capacity the first one grew.
    PushMidiDropOldest(engine->GetMidiRing(), juce::MidiMessage::noteOff(1, 60));
    PushMidiDropOldest(engine->GetMidiRing(), juce::MidiMessage::noteOff(1, 61));
    testsupport::AllocationCounter counter;
    engine->ProcessEngineBlock(in, out, hostMidi, nullptr, -1);
    EXPECT_EQ(counter.Stop(), 0u);
    EXPECT_EQ(actor->blocks, 2);
}

// The engine reports its new settings to observers before it prepares any player, which the shared
// journal shows.
TEST(CadenzEngine, PrepareReportsBeforePreparingThePlayers)
{
    FakeLog log;
    juce::StringArray journal;
    RecordingObserver first(&journal), second; // outlive the engine, which reports to them
    CadenzEngine engine(log);
    engine.AddPlayer(new FakeActor(&journal));
    engine.AddObserver(&first);
    engine.AddObserver(&second);

    engine.PrepareToPlay(44100, 512);
    EXPECT_EQ(journal, juce::StringArray({ "CadenzEngine processing 44100 512", "actor prepared 44100 512" }));
    // The second observer has no journal but still receives the same report at level 0.
    EXPECT_EQ(second.log, juce::StringArray({ "0 CadenzEngine processing 44100 512" }));
    EXPECT_EQ(engine.GetSampleRate(), 44100);
    EXPECT_EQ(engine.GetBlockSize(), 512);
}

TEST(CadenzEngine, ShutDownReportsInOrderAndReleasesEverything)
{
    FakeLog log;
    FakeHost host;
    int destroyed = 0;
    RecordingObserver controller;
    auto engine = std::make_unique<CadenzEngine>(log);
    auto* player = new CadenzPlayer(&host, engine.get());
    engine->AddPlayer(player);
    engine->AddObserver(&controller);
    // Setting an instrument logs and prints, so both records are cleared afterwards to leave only
    // what teardown produces.
    player->SetInstrument(7);
    controller.log.clear();
    host.printed.clear();

    // No tick runs between the two installs, so the replaced processor stays in the deferred list
    // until teardown.
    InstallProcessor(player->slots[8], new TrackedProcessor(&destroyed));
    InstallProcessor(player->slots[8], new TrackedProcessor(&destroyed)); // the first waits in the list
    ASSERT_EQ(engine->GetNumDeferred(), 1);

    // Destroying the engine reports its stages in this order, and resets the player's instrument
    // to 0 through the host's Print.
    engine.reset();
    EXPECT_EQ(controller.log, juce::StringArray({ "0 Shutting down CADENZ Engine", "0 Stopping engine...",
                                                  "0 Tracking initialised", "0 Engine stopped",
                                                  "0 Destroying Plugin Managers" }));
    EXPECT_EQ(host.printed, juce::StringArray({ "Set Instrument: 0" }));
    EXPECT_EQ(destroyed, 2); // the slot's processor with the player, the listed one with the list
}

// ----- Deferred release -----

TEST(CadenzEngineDeferredRelease, FreesOneIdleProcessorPerTickLatestFirst)
{
    FakeLog log;
    CadenzEngine engine(log);
    int destroyedA = 0, destroyedB = 0, destroyedC = 0;
    {
        // Both pointers end with the inner scope, leaving the list's references as the only ones.
        VSTHostProcessor::Ptr a = new TrackedProcessor(&destroyedA);
        VSTHostProcessor::Ptr b = new TrackedProcessor(&destroyedB);
        engine.DeferRelease(a);
        // A second deferral of the same processor and a null deferral are both ignored, so two
        // entries remain.
        engine.DeferRelease(a); // listed once
        engine.DeferRelease(nullptr);
        engine.DeferRelease(b);
        EXPECT_EQ(engine.GetNumDeferred(), 2);
        // One reference is the local pointer, the other the list's.
        EXPECT_EQ(a->getReferenceCount(), 2);
    }
    VSTHostProcessor::Ptr c = new TrackedProcessor(&destroyedC);
    engine.DeferRelease(c); // the latest, but still held here

    // Release looks from the latest entry back and frees at most one processor per tick; c is the
    // latest but still held here, so it is skipped and b goes.
    engine.Tick(); // c is busy: b goes, c does not hold it back
    EXPECT_EQ(std::vector<int>({ destroyedA, destroyedB, destroyedC }), std::vector<int>({ 0, 1, 0 }));
    engine.Tick();
    EXPECT_EQ(std::vector<int>({ destroyedA, destroyedB, destroyedC }), std::vector<int>({ 1, 1, 0 }));
    // Only c remains and it is still held, so this tick frees nothing.
    engine.Tick();
    EXPECT_EQ(destroyedC, 0);
    EXPECT_EQ(engine.GetNumDeferred(), 1);

    c = nullptr;
    EXPECT_EQ(destroyedC, 0); // the list still holds it: dropping here never deletes
    engine.Tick();
    // With no outside reference left, the next tick frees c and empties the list.
    EXPECT_EQ(destroyedC, 1);
    EXPECT_EQ(engine.GetNumDeferred(), 0);
}

TEST(CadenzEngineDeferredRelease, ReplacedProcessorOutlivesTheBlockThatReadIt)
{
    FakeLog log;
    CadenzEngine engine(log);
    PlayerSlot slot;
    // Pointing the slot at the engine's list makes each replaced processor go to the deferred list
    // instead of being freed at once.
    slot.releaseOwner = &engine.GetReleaseList();
    int destroyedA = 0, destroyedB = 0;

    VSTHostProcessor::Ptr a = new TrackedProcessor(&destroyedA);
    // InstallProcessor returns the installed processor; its two references are the local pointer
    // and the slot.
    EXPECT_EQ(InstallProcessor(slot, a), a);
    EXPECT_EQ(a->getReferenceCount(), 2);
    EXPECT_EQ(slot.GetProcessor(), a);

    // Kept in an optional so the scope can end in the middle of the test.
    std::optional<CadenzEngine::AudioBlockScope> block;
    // While the scope lives, a block counts as running, and a processor it read is not freed even
    // when the list's reference is the only one left.
    block.emplace(&engine);
    ASSERT_EQ(slot.AudioThreadProcessor(), a.get()); // the audio thread now uses a without a reference

    InstallProcessor(slot, new TrackedProcessor(&destroyedB));
    a = nullptr; // the list's reference is the only one left
    EXPECT_TRUE(engine.GetNumDeferred() == 1);
    // Two ticks pass with the block still open, and neither frees a.
    engine.Tick();
    engine.Tick();
    EXPECT_EQ(destroyedA, 0); // the block that read it still runs

    block.reset();
    engine.Tick();
    EXPECT_EQ(destroyedA, 1);

    // Replaced between blocks: nothing can be using it, the next tick frees it.
    InstallProcessor(slot, nullptr);
    EXPECT_TRUE(slot.IsEmpty());
    engine.Tick();
    // B was replaced with no block open, so a single tick frees it.
    EXPECT_EQ(destroyedB, 1);
}

TEST(CadenzEngineDeferredRelease, AProcessorDeferredAgainWaitsForTheLaterBlock)
{
    // Listed while idle, put back into a slot by a loader that kept it,
    // read by a block and replaced again during that block.
    FakeLog log;
    CadenzEngine engine(log);
    PlayerSlot slot;
    slot.releaseOwner = &engine.GetReleaseList();
    int destroyed = 0, other = 0;

    VSTHostProcessor::Ptr kept = new TrackedProcessor(&destroyed);
    InstallProcessor(slot, kept);
    // kept is listed while the test still holds it, so it is not idle.
    InstallProcessor(slot, new TrackedProcessor(&other)); // kept is listed, no block ran
    InstallProcessor(slot, kept);                         // back in the slot

    std::optional<CadenzEngine::AudioBlockScope> block;
    block.emplace(&engine);
    ASSERT_EQ(slot.AudioThreadProcessor(), kept.get());
    // Replaced again while the block that read kept is still running.
    InstallProcessor(slot, nullptr);
    kept = nullptr;
    engine.Tick(); // frees the other one, the latest idle entry
    engine.Tick();
    EXPECT_EQ(other, 1);
    EXPECT_EQ(destroyed, 0);

    block.reset();
    // Only after the later block ends is kept freed; its earlier listing from an idle moment does
    // not let it go while that block runs.
    engine.Tick();
    EXPECT_EQ(destroyed, 1);
}

// ----- Tick -----

TEST(CadenzEngineTick, PlayerMidiAndMetersReachOnlyFlaggedObservers)
{
    FakeLog log;
    FakeHost host;
    RecordingObserver flagged, unflagged;
    // An observer with this flag cleared still gets log lines but no player MIDI, meters or
    // frames.
    unflagged.playerNotifications = false;
    CadenzEngine engine(log);
    CadenzPlayer::Ptr player = new CadenzPlayer(&host, &engine);
    engine.AddPlayer(player.get());
    engine.AddObserver(&flagged);
    engine.AddObserver(&unflagged);

    const juce::MidiMessage sent[] = { juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100),
                                       juce::MidiMessage::programChange(1, 5),
                                       juce::MidiMessage::controllerEvent(2, 74, 3) };
    // WriteMidiFifo returns how many messages it wrote; all three must fit.
    ASSERT_EQ(WriteMidiFifo(player->GetOutgoingMidi(), sent, 3), 3);
    // Ring 0 gets 1, 2 and 3, ring 1 nothing, ring 2 gets 7, so one tick reports {3, 0, 7}: the
    // newest value of each ring.
    for (std::int64_t v : { 1, 2, 3 })
        player->GetMeterRing(0).Push(v);
    player->GetMeterRing(2).Push(7);

    engine.Tick();
    ASSERT_EQ(flagged.midi.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(SameBytes(flagged.midi[i], sent[i])) << i;
    EXPECT_EQ(flagged.meters, std::vector<std::vector<std::int64_t>>({ { 3, 0, 7 } }));
    // One frame per player per tick.
    EXPECT_EQ(flagged.frameBlockMs.size(), 1u);
    EXPECT_TRUE(unflagged.midi.empty());
    EXPECT_TRUE(unflagged.meters.empty());
    EXPECT_TRUE(unflagged.frameBlockMs.empty());
    // The tick drains the player's outgoing MIDI, so the same messages are not delivered again.
    EXPECT_EQ(player->GetOutgoingMidi().GetNumStored(), 0);

    player->SetInstrument(3); // log lines reach every observer
    EXPECT_EQ(unflagged.log, juce::StringArray({ "0 Tracking initialised" }));

    engine.Tick(); // nothing new: empty rings give zero meters and no MIDI
    EXPECT_EQ(flagged.midi.size(), 3u);
    // Meters are still reported on a tick with empty rings, each as 0.
    EXPECT_EQ(flagged.meters.back(), std::vector<std::int64_t>({ 0, 0, 0 }));
}
} // namespace
