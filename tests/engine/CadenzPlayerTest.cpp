// The player: construction, instrument changes, preparation and release,
// the modulator table and instrument names, the slot runner and what the
// block already does (settings pass, tracking slot, snapshot hand-over).

#include "engine/frame/AudioBlock.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/ModuleAPI.h"
#include "engine/SlotRunner.h"
#include "engine/ThreadContracts.h"

#include "tests/support/AllocationCounter.h"
#include "tests/engine/PlayerProbe.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
// Accepts every engine log line and drops it, so the engine can be built without any output.
class FakeLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

// Keeps each printed text in order, so a test can compare exactly what the player printed, such as
// "Set Instrument: 20".
class FakeHost : public ModuleAPI
{
public:
    void Print(const char* text) override { printed.add(text); }
    juce::StringArray printed;
};

// Adds each log message to a journal shared with the processors, as "name level text". This gives
// one ordered record across observers and processors. It also keeps the blockMs of each frame the
// engine hands it.
class LogObserver : public CadenzEngineObserver
{
public:
    LogObserver(juce::StringArray& journal, const juce::String& name) : journal(journal), name(name) {}
    void LogMessage(int level, const juce::String& text) override
    {
        journal.add(name + " " + juce::String(level) + " " + text);
    }
    // Only blockMs is kept; the snapshot test uses it to tell which block's frame a tick
    // delivered.
    void PlayerFrame(CadenzPlayer*, CadenzFrame& frame) override { frameBlockMs.push_back(frame.blockMs); }

    juce::StringArray& journal;
    juce::String name;
    std::vector<float> frameBlockMs;
};

// Records each Prepare call as a {rate, size} pair, so a test can check both the last call and the
// number of calls.
class FakeStage : public CadenzPlayer::OutputProcessing
{
public:
    void Prepare(double rate, int size) override { prepared.push_back({ rate, static_cast<double>(size) }); }
    std::vector<std::vector<double>> prepared;
};

// A slot processor that records its calls in a shared journal.
class ScriptedProcessor : public testsupport::StubEffect
{
public:
    // A bendRange of 0 means FillFrameSettings leaves pitchBendRange untouched, so only processors
    // given a range take part in the settings pass.
    ScriptedProcessor(juce::StringArray& journal, const juce::String& name, int bendRange = 0)
        : StubEffect(name, name), journal(journal), bendRange(bendRange)
    {
    }


    void Prepare(int rate, int size) override
    {
        // The tests match this entry text literally, for example "slot1 prepare 48000 64".
        journal.add(GetName() + " prepare " + juce::String(rate) + " " + juce::String(size));
    }
    void ReleaseResources() override
    {
        journal.add(GetName() + " release");
        // The base release runs as well; the preparation test expects IsPrepared to be false after
        // the engine's release.
        Effect::ReleaseResources();
    }
    void FillFrameSettings(FrameSettings& settings) override
    {
        if (bendRange != 0)
            settings.pitchBendRange = bendRange;
    }
    // The destructor's entry lets the destruction test see when the player drops its processors.
    ~ScriptedProcessor() override { journal.add(GetName() + " destroyed"); }

    // Records what the processor saw. The first and last samples of Channel1 show the mixed input,
    // and incomingBendRange is -1 when no frame was passed in.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override
    {
        blockSamples = block.numSamples;
        storedCount = block.StoredCount();
        firstSample = block.Channel1()[0];
        lastSample = block.Channel1()[block.numSamples - 1];
        incomingBendRange = in != nullptr ? in->settings.pitchBendRange : -1;
        ranOnAudioThread = threads::IsAudioThread();
        ++processed;
        // Returning its own frame only on request lets the slot-runner test see whether the runner
        // passes the processor's frame back.
        return returnOwnFrame ? &own : nullptr;
    }

    juce::StringArray& journal;
    int bendRange;
    bool returnOwnFrame = false;
    CadenzFrame own {};
    int processed = 0, blockSamples = 0, storedCount = 0, incomingBendRange = 0;
    float firstSample = 0.0f, lastSample = 0.0f;
    bool ranOnAudioThread = false;
};

// An engine with its one player, as the application builds them.
struct PlayerFixture : ::testing::Test
{
    // The controller is added after the player is created, and the first test expects the player
    // to be first among the observers.
    void SetUp() override
    {
        engine = std::make_unique<CadenzEngine>(log);
        player = new CadenzPlayer(&host, engine.get());
        engine->AddPlayer(player.get());
        engine->AddObserver(&controller);
    }

    // Fills each input channel with its own constant so a processor can check the mixed value.
    // Every block is expected to return 1.
    void RunBlock(int samples, int rate, float left = 0.0f, float right = 0.0f)
    {
        juce::AudioBuffer<float> in(2, samples);
        juce::FloatVectorOperations::fill(in.getWritePointer(0), left, samples);
        juce::FloatVectorOperations::fill(in.getWritePointer(1), right, samples);
        juce::AudioBuffer<float> out(2, samples);
        out.clear();
        juce::MidiBuffer midi;
        EXPECT_EQ(player->ProcessPlayerBlock(in, out, midi, nullptr, 0, rate, -1), 1);
    }

    FakeLog log;
    FakeHost host;
    juce::StringArray journal;
    LogObserver controller { journal, "controller" }; // outlives the engine
    std::unique_ptr<CadenzEngine> engine;
    // Declared after the engine, so the fixture drops its player reference before the engine is
    // destroyed.
    CadenzPlayer::Ptr player;
};

// After SetUp there are exactly two observers: the player itself first, then the controller. Every
// slot starts empty and is tied to the engine's release list.
TEST_F(PlayerFixture, NewPlayerStartsEmptyAndRegistered)
{
    ASSERT_EQ(engine->GetObservers().size(), 2);
    EXPECT_EQ(engine->GetObservers()[0], static_cast<CadenzEngineObserver*>(player.get()));
    EXPECT_EQ(player->observedEngine, nullptr);
    EXPECT_TRUE(player->playerNotifications);
    for (int i = 0; i < CadenzPlayer::kSlotCount; ++i)
    {
        const PlayerSlot& slot = player->slots[i];
        EXPECT_TRUE(slot.IsEmpty());
        EXPECT_EQ(slot.releaseOwner, &engine->GetReleaseList());
        EXPECT_EQ(player->GetSlotLoad(i), 0.0);
    }
    EXPECT_EQ(player->rackRoute.load(), 0);
    EXPECT_EQ(player->instrument, 0);
    EXPECT_EQ(player->polyphonyMode, 1);
    EXPECT_EQ(player->inputGain.load(), 1.0f);
    EXPECT_EQ(CadenzPlayerProbe::OutputStage(*player), nullptr);
    EXPECT_FALSE(CadenzPlayerProbe::HasPendingOutputStage(*player));
    EXPECT_EQ(player->tuning.stringCount, 6);
    EXPECT_EQ(player->tuning.openStringNote[6], 69);
    EXPECT_EQ(player->GetOutgoingMidi().GetNumStored(), 0);
    // The engine is not prepared yet: 44.1 kHz coefficients.
    EXPECT_NEAR(CadenzPlayerProbe::EnvelopeAttack(*player), 0.979331, 1e-6);
    EXPECT_NEAR(CadenzPlayerProbe::EnvelopeRelease(*player), 0.999478, 1e-6);
}

// Each call, with a positive or a negative code, prints once. It also logs "Tracking initialised"
// at level 0 to each observer in the order they were added, so the controller comes before third.
TEST_F(PlayerFixture, SetInstrumentPrintsTheCodeAndReportsToEveryObserverInOrder)
{
    LogObserver third(journal, "third");
    engine->AddObserver(&third);
    for (const int code : { 20, -3 })
    {
        host.printed.clear();
        journal.clear();
        player->SetInstrument(code);
        EXPECT_EQ(host.printed, juce::StringArray({ "Set Instrument: " + juce::String(code) }));
        EXPECT_EQ(journal, juce::StringArray({ "controller 0 Tracking initialised", "third 0 Tracking initialised" }));
        EXPECT_EQ(player->instrument, code);
    }
    // third lives on the stack while the engine lives on until the fixture is torn down, so it
    // must be removed here.
    engine->RemoveObserver(&third);
}

// Trace: 48000/512 changes the rate and reinitialises, printing once. 48000/256 keeps the rate and
// prints nothing. 0 is a new rate again and falls back to the 44.1 kHz coefficients. Every call
// resets the envelope to 0 and prepares the output stage.
TEST_F(PlayerFixture, PrepareReinitialisesTheInstrumentOnlyWhenTheRateChanges)
{
    auto stage = std::make_shared<FakeStage>();
    CadenzPlayerProbe::OutputStage(*player) = stage;
    CadenzPlayerProbe::EnvelopeValue(*player) = 0.7;

    struct Case
    {
        int rate, size;
        bool reinitialises;
        double attack, release;
    };
    const Case cases[] = {
        { 48000, 512, true, 0.980995, 0.999520 },
        { 48000, 256, false, 0.980995, 0.999520 },
        { 0, 512, true, 0.979331, 0.999478 }, // no rate: 44.1 kHz coefficients
    };
    for (const Case& c : cases)
    {
        host.printed.clear();
        // The envelope is set again before each case so that each case proves its own reset.
        CadenzPlayerProbe::EnvelopeValue(*player) = 0.7;
        player->PrepareToPlay(c.rate, c.size);
        EXPECT_EQ(host.printed.size(), c.reinitialises ? 1 : 0) << c.rate << " " << c.size;
        EXPECT_EQ(CadenzPlayerProbe::PreparedRate(*player), c.rate);
        EXPECT_EQ(CadenzPlayerProbe::EnvelopeValue(*player), 0.0);
        EXPECT_NEAR(CadenzPlayerProbe::EnvelopeAttack(*player), c.attack, 1e-6);
        EXPECT_NEAR(CadenzPlayerProbe::EnvelopeRelease(*player), c.release, 1e-6);
        ASSERT_FALSE(stage->prepared.empty());
        EXPECT_EQ(stage->prepared.back(), std::vector<double>({ static_cast<double>(c.rate), double(c.size) }));
    }
    // The output stage was prepared once per call, reinitialising or not.
    EXPECT_EQ(stage->prepared.size(), 3u);
}

TEST_F(PlayerFixture, PreparationPreparesAndReleaseUnpreparesEachLoadedProcessorInSlotOrder)
{
    // With nothing loaded and nothing prepared, release adds no journal entry.
    player->ReleaseResources(); // nothing loaded: nothing happens
    EXPECT_TRUE(journal.isEmpty());

    // The processors' own entries (the engine's log lines go to the journal too).
    const auto processorEntries = [this] {
        juce::StringArray entries;
        for (const auto& entry : journal)
            if (entry.startsWith("slot"))
                entries.add(entry);
        return entries;
    };
    // Installed out of order (99, 1, 24), yet prepared below in slot order (1, 24, 99).
    for (const int slot : { 99, 1, 24 })
        InstallProcessor(player->slots[slot], new ScriptedProcessor(journal, "slot" + juce::String(slot)));
    EXPECT_TRUE(journal.isEmpty()) << "the engine is not prepared yet";
    engine->PrepareToPlay(48000, 64);
    EXPECT_EQ(processorEntries(), juce::StringArray({ "slot1 prepare 48000 64", "slot24 prepare 48000 64",
                                                      "slot99 prepare 48000 64" }));

    // Installed into a prepared engine: prepared by the installing thread.
    journal.clear();
    InstallProcessor(player->slots[3], new ScriptedProcessor(journal, "slot3"));
    EXPECT_EQ(journal, juce::StringArray({ "slot3 prepare 48000 64" }));

    journal.clear();
    engine->ReleaseResources();
    // Slot 3, installed later, is released in its slot position, between 1 and 24.
    EXPECT_EQ(journal, juce::StringArray({ "slot1 release", "slot3 release", "slot24 release", "slot99 release" }));
    for (const int slot : { 1, 3, 24, 99 })
        EXPECT_FALSE(player->slots[slot].GetProcessor()->IsPrepared()) << slot;

    // A block never prepares; the next preparation does, for its rate and size.
    journal.clear();
    // The block runs after release without preparing; preparing comes only from the engine's
    // PrepareToPlay.
    RunBlock(32, 44100);
    EXPECT_TRUE(journal.isEmpty());
    engine->PrepareToPlay(44100, 32);
    EXPECT_EQ(processorEntries(), juce::StringArray({ "slot1 prepare 44100 32", "slot3 prepare 44100 32",
                                                      "slot24 prepare 44100 32", "slot99 prepare 44100 32" }));
}

// A duplicate name is ignored and the first-added order is kept.
TEST_F(PlayerFixture, InstrumentNamesAreKeptOnce)
{
    player->AddInstrumentName("MDA Piano");
    player->AddInstrumentName("MDA Piano");
    player->AddInstrumentName("MDA E-Piano");
    EXPECT_EQ(player->instrumentNames, juce::StringArray({ "MDA Piano", "MDA E-Piano" }));
}

// The default table has sources 0..12 in records 0..12, 110 in records 13 and 14, and controller
// 19 in record 31. From the results, only records 13 to 19 take new sources: record 17 is taken
// below while record 0, also of source 0, is not.
TEST_F(PlayerFixture, FindOrAssignModulatorSearchesTwentyAndInstallsOnlyIntoAFreeRecord)
{
    // Collects the source of each record from first to last, inclusive.
    auto sources = [this](int first, int last) {
        std::vector<int> s;
        for (int k = first; k <= last; ++k)
            s.push_back(player->modulators[k].assignment.source);
        return s;
    };
    EXPECT_EQ(sources(0, 14), std::vector<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 110, 110 }));
    EXPECT_EQ(player->modulators[31].assignment.controller, 19);

    ModulationAssignment a;
    a.source = 5;
    EXPECT_EQ(player->FindOrAssignModulator(a), 5);
    a.source = 110;
    a.controller = 64;
    // Record 13 is matched by its source alone; its stored controller stays 1 although 64 was
    // asked for.
    EXPECT_EQ(player->FindOrAssignModulator(a), 13);
    EXPECT_EQ(player->modulators[13].assignment.controller, 1); // found, not stored

    // Every assignable record is in use: a new source is refused and no
    // record changes.
    const std::vector<int> before = sources(13, 19);
    a.source = 200;
    EXPECT_EQ(player->FindOrAssignModulator(a), -1);
    EXPECT_EQ(sources(13, 19), before);
    EXPECT_EQ(player->modulators[15].assignment.controller, 3);

    // A free record (source type 0) takes it; the others stay.
    player->modulators[17].assignment = ModulationAssignment {};
    player->modulators[16].value = 0.25f;
    // The rate is set so the test can show that the whole assignment is stored into the free
    // record.
    a.rate = 0.1f;
    EXPECT_EQ(player->FindOrAssignModulator(a), 17);
    EXPECT_EQ(player->modulators[17].assignment.source, 200);
    EXPECT_EQ(player->modulators[17].assignment.rate, 0.1f);
    EXPECT_EQ(player->modulators[16].assignment.source, 110);
    // The neighbouring record keeps both its source and its value.
    EXPECT_EQ(player->modulators[16].value, 0.25f);
    EXPECT_EQ(player->FindOrAssignModulator(a), 17); // 200 is found now
}

// The second player is registered twice, once by its construction and once here. Dropping it
// removes both entries, logs at level 0 first, and then destroys its processor, leaving only the
// fixture's two observers.
TEST_F(PlayerFixture, DestroyingThePlayerRemovesEveryRegistrationAndReleasesItsProcessors)
{
    CadenzPlayer::Ptr second = new CadenzPlayer(&host, engine.get());
    engine->AddObserver(second.get()); // registered twice
    InstallProcessor(second->slots[3], new ScriptedProcessor(journal, "machine"));
    journal.clear();

    // The test held the only reference, so this assignment destroys the player.
    second = nullptr;
    EXPECT_EQ(journal, juce::StringArray({ "controller 0 Destroying Plugin Managers", "machine destroyed" }));
    ASSERT_EQ(engine->GetObservers().size(), 2);
    EXPECT_EQ(engine->GetObservers()[0], static_cast<CadenzEngineObserver*>(player.get()));
    EXPECT_EQ(engine->GetObservers()[1], &controller);
}

// Slots 1 and 5 are asked for settings in order, so the machine's 12 overrides the tracker's 2,
// and slot 28 is never asked. The tracker, in slot 1, receives the mean of the two input channels:
// (1.0 + 0.5) / 2 = 0.75, and in the second block (−0.5 + 0.5) / 2 = 0.
TEST_F(PlayerFixture, BlockAsksSlotsForSettingsThenRunsTheTrackingSlotOnTheMonoMix)
{
    auto* tracker = new ScriptedProcessor(journal, "tracker", 2);
    auto* machine = new ScriptedProcessor(journal, "machine", 12);
    auto* unasked = new ScriptedProcessor(journal, "unasked", 24);
    InstallProcessor(player->slots[1], tracker);
    InstallProcessor(player->slots[5], machine);
    InstallProcessor(player->slots[28], unasked);

    // Not prepared: neither asked for settings nor run.
    RunBlock(128, 48000, 1.0f, 0.5f);
    // Before the engine is prepared, the tracker is neither run nor asked.
    EXPECT_EQ(tracker->processed, 0);

    engine->PrepareToPlay(48000, 128);
    journal.clear();
    RunBlock(128, 48000, 1.0f, 0.5f);
    EXPECT_TRUE(journal.isEmpty()) << "the block prepares nothing";
    EXPECT_EQ(tracker->processed, 1);
    EXPECT_EQ(tracker->blockSamples, 128);
    EXPECT_EQ(tracker->storedCount, 128);
    EXPECT_EQ(tracker->firstSample, 0.75f); // the mean of the first two channels
    EXPECT_EQ(tracker->lastSample, 0.75f);
    EXPECT_EQ(tracker->incomingBendRange, 12); // the later slot's request wins; slot 28 is not asked

    RunBlock(64, 48000, -0.5f, 0.5f);
    EXPECT_EQ(tracker->processed, 2);
    EXPECT_EQ(tracker->firstSample, 0.0f);
    EXPECT_EQ(machine->processed, 0); // the routes run the other slots, not the block itself
    EXPECT_EQ(unasked->processed, 0);
}

// Counts allocations over the first two blocks after preparation, with a note-on in the MIDI. Even
// the first block must allocate nothing.
TEST_F(PlayerFixture, BlockAllocatesNothingFromTheFirstBlockOn)
{
    InstallProcessor(player->slots[1], new ScriptedProcessor(journal, "tracker", 2));
    InstallProcessor(player->slots[20], new ScriptedProcessor(journal, "amp", 5));
    engine->PrepareToPlay(48000, 256);
    juce::AudioBuffer<float> in(2, 256);
    in.clear();
    juce::AudioBuffer<float> out(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);

    testsupport::AllocationCounter counter;
    player->ProcessPlayerBlock(in, out, midi, nullptr, 0, 48000, -1);
    player->ProcessPlayerBlock(in, out, midi, nullptr, 0, 48000, -1);
    EXPECT_EQ(counter.Stop(), 0u);
}

// Cases: an empty slot gives null; an unprepared processor is not run and gives null; a prepared
// processor's null is passed on, and so is its own frame. A null incoming frame shows as -1 in the
// processor.
TEST(SlotRunner, RunsOnlyAPreparedProcessorAndPassesItsFrame)
{
    juce::StringArray journal;
    PlayerSlot slot;
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 128;
    block.SetStoredCount(128);
    CadenzFrame in {};
    in.Reset();

    EXPECT_EQ(RunSlotProcessor(slot, block, 0, 44100, &in), nullptr); // empty slot

    auto* processor = new ScriptedProcessor(journal, "p");
    InstallProcessor(slot, processor);
    processor->returnOwnFrame = true;
    EXPECT_EQ(RunSlotProcessor(slot, block, 0, 44100, &in), nullptr); // not prepared: not run
    EXPECT_EQ(processor->processed, 0);
    EXPECT_TRUE(journal.isEmpty()) << "the runner never prepares";

    // Prepared directly here, because the runner never prepares.
    processor->PrepareIfNeeded(44100, 128);
    processor->returnOwnFrame = false;
    EXPECT_EQ(RunSlotProcessor(slot, block, 0, 44100, &in), nullptr); // returns no frame
    processor->returnOwnFrame = true;
    EXPECT_EQ(RunSlotProcessor(slot, block, 0, 44100, nullptr), &processor->own);
    EXPECT_EQ(processor->incomingBendRange, -1);
    EXPECT_EQ(processor->processed, 2);
    // Only the slot's own reference remains once the runner returns.
    EXPECT_EQ(processor->getReferenceCount(), 1); // the runner takes no reference
}

// Not marked before the block, marked while the tracking slot runs, and unmarked again afterwards.
TEST_F(PlayerFixture, ABlockMarksItsThreadAsTheAudioThreadForTheSlotsItRuns)
{
    engine->PrepareToPlay(44100, 64);
    auto* tracker = new ScriptedProcessor(journal, "tracker");
    InstallProcessor(player->slots[CadenzPlayer::kTrackingSlot], tracker); // prepared on installation
    EXPECT_FALSE(threads::IsAudioThread());
    RunBlock(64, 44100);
    EXPECT_TRUE(tracker->ranOnAudioThread);
    EXPECT_FALSE(threads::IsAudioThread()); // only while the block runs

    // The outer mark stays alive until the end of the test, so the nested mark's end must not
    // clear it.
    const threads::AudioThreadMark outer;
    {
        const threads::AudioThreadMark nested;
    }
    EXPECT_TRUE(threads::IsAudioThread()); // marks nest
    bool elsewhere = true;
    // The check on another thread reads false while this thread holds a mark.
    std::thread other([&elsewhere] { elsewhere = threads::IsAudioThread(); });
    other.join();
    EXPECT_FALSE(elsewhere); // a mark belongs to its thread
}

// 96 samples at 48 kHz is 2 ms, and the tick delivers that snapshot. While the lock is held, the 1
// ms block updates the player's own frame but publishes nothing, so the tick still shows 2 ms. The
// next unlocked block publishes 1 ms.
TEST_F(PlayerFixture, SnapshotIsSkippedWhileTheMessageThreadHoldsTheLock)
{
    engine->PrepareToPlay(48000, 256);
    RunBlock(96, 48000); // 2 ms
    engine->Tick();
    ASSERT_EQ(controller.frameBlockMs.size(), 1u);
    EXPECT_FLOAT_EQ(controller.frameBlockMs.back(), 2.0f);

    {
        // As the tick holds it while copying: the block must neither wait nor publish.
        const juce::SpinLock::ScopedLockType tickHoldsTheLock(CadenzPlayerProbe::SnapshotLock(*player));
        RunBlock(48, 48000); // 1 ms
    }
    // The block's frame is still computed while its snapshot is skipped.
    EXPECT_FLOAT_EQ(player->GetBlockFrame().blockMs, 1.0f);
    engine->Tick();
    EXPECT_FLOAT_EQ(controller.frameBlockMs.back(), 2.0f); // the previous snapshot stays

    RunBlock(48, 48000);
    engine->Tick();
    EXPECT_FLOAT_EQ(controller.frameBlockMs.back(), 1.0f);
}
} // namespace
