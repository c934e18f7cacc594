// The player's block from input to host MIDI: incoming MIDI and tracked
// voices meeting in the note frame, the MIDI the host receives, the note
// display, the input copy and its level envelope, the output stage's
// hand-over and limits, the modulator curves, the outgoing ring, the
// tracking slot's load and the absence of allocations in steady blocks.

#include "engine/CadenzEngine.h"
#include "engine/CadenzModule.h"
#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/GravAmpWiring.h"
#include "engine/ModuleAPI.h"
#include "platform/Clock.h"

#include "tests/engine/frame/FrameTestHelpers.h"
#include "tests/support/AllocationCounter.h"
#include "tests/engine/PlayerProbe.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<int>;
using MidiList = std::vector<Bytes>;

class FakeLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

class FakeHost : public ModuleAPI
{
};

class PassSplitter : public CadenzModule
{
public:
    explicit PassSplitter(ModuleAPI* host) : CadenzModule(host, kHarmonicProcessor) { own.Reset(); }
    void Prepare(int, int) override {}
    CadenzFrame* Process(AudioBlock&, CadenzFrame*) override
    {
        ++processed;
        return &own;
    }
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}

    CadenzFrame own;
    int processed = 0;
};

// A slot processor scripted by the test: it may ask for a bend range, return
// a frame of its own (as a tracker returns its tracked voices) and run a
// hook on each block.
class Probe : public testsupport::StubEffect
{
public:
    explicit Probe(int bendRange = 0) : StubEffect("probe", "probe"), bendRange(bendRange)
    {
        own.Reset();
        samples.reserve(AudioBlock::kMaxSamples); // recording must not allocate in a block
    }

    void Prepare(int, int) override {}

    void FillFrameSettings(FrameSettings& settings) override
    {
        if (bendRange != 0)
            settings.pitchBendRange = bendRange;
    }
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override
    {
        ++processed;
        samples.assign(block.Channel1(), block.Channel1() + block.numSamples);
        receivedBendRange = in != nullptr ? in->settings.pitchBendRange : -1;
        if (hook)
            hook(block);
        return returnsFrame ? &own : nullptr;
    }

    int bendRange;
    bool returnsFrame = false;
    CadenzFrame own;
    std::function<void(AudioBlock&)> hook;
    std::vector<float> samples;
    int processed = 0, receivedBendRange = 0;
};

// A tracked voice on channel 1 as a tracker writes it: its newest pitch and
// level as given.
FrameVoice& TrackVoice(CadenzFrame& frame, int note, float pitch, float level, int age = 1)
{
    FrameVoice& v = testframes::AddVoice(frame, 1, note, level, age);
    v.pitchHistory[v.pitchIndex] = pitch;
    return v;
}

// The tracker's next analysis hop: every voice ages and takes a new level.
void Hop(CadenzFrame& frame, float level = 80.0f)
{
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        FrameVoice& v = frame.voices[i];
        ++v.age;
        v.levelIndex = (v.levelIndex + 1) % kVoiceHistoryLength;
        v.levelHistory[v.levelIndex] = level;
    }
}

// The tracker rebuilds a voice record with the same fields, over bytes that
// hold `poison` (the padding between fields is never written).
void RewriteOver(FrameVoice& v, unsigned char poison)
{
    const FrameVoice fields = v;
    std::memset(&v, poison, sizeof v);
    v.age = fields.age;
    v.bent = fields.bent;
    v.onsetPitch = fields.onsetPitch;
    v.channel = fields.channel;
    v.note = fields.note;
    v.auxLevel = fields.auxLevel;
    v.string = fields.string;
    v.brightness = fields.brightness;
    v.extraValue = fields.extraValue;
    std::copy(std::begin(fields.pitchHistory), std::end(fields.pitchHistory), v.pitchHistory);
    v.pitchIndex = fields.pitchIndex;
    std::copy(std::begin(fields.levelHistory), std::end(fields.levelHistory), v.levelHistory);
    v.levelIndex = fields.levelIndex;
    std::copy(std::begin(fields.scoreHistory), std::end(fields.scoreHistory), v.scoreHistory);
    v.scoreIndex = fields.scoreIndex;
    for (int i = 0; i < kVoiceHarmonics; ++i)
    {
        v.harmonics[i].frequency = fields.harmonics[i].frequency;
        v.harmonics[i].level = fields.harmonics[i].level;
    }
    v.renderer = fields.renderer;
}

// Bytes in use on the heap. The allocation counter sees operator new only;
// the framework's containers allocate with malloc, so a block that grows one
// of them shows here instead. 0 where the C library cannot tell.
std::size_t HeapInUse()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

Bytes BytesOf(const juce::MidiMessage& m)
{
    return Bytes(m.getRawData(), m.getRawData() + m.getRawDataSize());
}

struct BlockFixture : ::testing::Test
{
    void SetUp() override
    {
        engine = std::make_unique<CadenzEngine>(log);
        player = new CadenzPlayer(&host, engine.get());
        engine->AddPlayer(player.get());
        // Prepared as a host prepares it: what the tests install is prepared
        // on installation, never by a block.
        engine->PrepareToPlay(44100, 256);
        midi.ensureSize(4096);
        hostMidi.ensureSize(4096);
    }

    // One block straight into the player; returns the MIDI the host got.
    MidiList Block(int n = 256, int rate = 44100, float left = 0.0f, float right = 0.0f, int outChannels = 2)
    {
        juce::AudioBuffer<float> in(2, n);
        juce::FloatVectorOperations::fill(in.getWritePointer(0), left, n);
        juce::FloatVectorOperations::fill(in.getWritePointer(1), right, n);
        out.setSize(outChannels, n);
        out.clear();
        hostMidi.clear();
        EXPECT_EQ(player->ProcessPlayerBlock(in, out, midi, &hostMidi, 0, rate, -1), 1);
        midi.clear();
        MidiList sent;
        for (const auto m : hostMidi)
        {
            EXPECT_EQ(m.samplePosition, 0);
            sent.push_back(Bytes(m.data, m.data + m.numBytes));
        }
        return sent;
    }

    void Send(const juce::MidiMessage& m) { midi.addEvent(m, 0); }

    Probe* Install(int slot, int bendRange = 0)
    {
        auto* probe = new Probe(bendRange);
        InstallProcessor(player->slots[slot], probe);
        return probe;
    }
    Probe* InstallTracker(int bendRange = 0)
    {
        Probe* tracker = Install(CadenzPlayer::kTrackingSlot, bendRange);
        tracker->returnsFrame = true;
        return tracker;
    }

    std::shared_ptr<GravAmpWiring> MakeStage()
    {
        return std::make_shared<GravAmpWiring>(&host, [](ModuleAPI* h) { return std::make_unique<PassSplitter>(h); });
    }

    const FrameVoice* BlockVoice(int note) const
    {
        const int i = FindVoice(player->GetBlockFrame(), 0, note);
        return i < 0 ? nullptr : &player->GetBlockFrame().voices[i];
    }

    FakeLog log;
    FakeHost host;
    std::unique_ptr<CadenzEngine> engine;
    CadenzPlayer::Ptr player;
    juce::MidiBuffer midi;
    juce::MidiBuffer hostMidi;
    juce::AudioBuffer<float> out;
};

const Bytes kCentre = { 0xE0, 0x00, 0x40 };

TEST_F(BlockFixture, HostNoteOnGivesACentredBendAndTheNoteOnceThenItsNoteOff)
{
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    EXPECT_EQ(Block(), (MidiList { kCentre, { 0x90, 0x3C, 0x64 } }));
    ASSERT_EQ(player->GetBlockFrame().voiceCount, 1);
    EXPECT_EQ(player->GetBlockFrame().voices[0].age, 1);
    EXPECT_EQ(player->GetBlockFrame().voices[0].CurrentPitch(), 60.0f);
    EXPECT_EQ(player->GetBlockFrame().voices[0].CurrentLevel(), 100.0f);

    EXPECT_EQ(Block(), MidiList {});
    EXPECT_EQ(player->GetBlockFrame().voices[0].age, 2);

    Send(juce::MidiMessage::noteOff(1, 60));
    EXPECT_EQ(Block(), (MidiList { { 0x80, 0x3C, 0x00 } }));
    EXPECT_EQ(player->GetBlockFrame().voiceCount, 0);
    EXPECT_EQ(Block(), MidiList {});
}

TEST_F(BlockFixture, IncomingMidiBecomesVoicesAndEvents)
{
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    Send(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 90));
    Block();

    // The same note again restarts it at the end of the list; a note on
    // another channel is a voice of its own; bends stay out of the frame.
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 70));
    Send(juce::MidiMessage::noteOn(2, 62, (juce::uint8) 50));
    Send(juce::MidiMessage::pitchWheel(1, 10000));
    Send(juce::MidiMessage::controllerEvent(1, 64, 127));
    const MidiList sent = Block();
    const CadenzFrame& f = player->GetBlockFrame();
    ASSERT_EQ(f.voiceCount, 3);
    EXPECT_EQ(f.voices[0].note, 62);
    EXPECT_EQ(f.voices[0].age, 2);
    EXPECT_EQ(f.voices[1].note, 60);
    EXPECT_EQ(f.voices[1].age, 1);
    EXPECT_EQ(f.voices[1].CurrentLevel(), 70.0f);
    EXPECT_EQ(f.voices[2].channel, 2);
    ASSERT_EQ(f.eventCount, 1);
    EXPECT_EQ(BytesOf(f.events[0].ToMessage()), (Bytes { 0xB0, 64, 127 }));
    EXPECT_EQ(f.events[0].timeStamp, 0.0);
    // The host hears the event, the restart as a note-off and a new note-on
    // (channel 1 is centred already: no second centring bend).
    EXPECT_EQ(sent, (MidiList { { 0xB0, 64, 127 }, { 0x80, 60, 0 }, { 0x90, 60, 70 }, { 0xE1, 0, 0x40 },
                                { 0x91, 62, 50 } }));

    // A note-off on channel 2 ends only that voice; velocity 0 is a note-off.
    Send(juce::MidiMessage::noteOff(2, 62));
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 0));
    EXPECT_EQ(Block(), (MidiList { { 0x80, 60, 0 }, { 0x81, 62, 0 } }));
    ASSERT_EQ(player->GetBlockFrame().voiceCount, 1);
    EXPECT_EQ(player->GetBlockFrame().voices[0].note, 62);
    EXPECT_EQ(player->GetBlockFrame().voices[0].channel, 1);

    // At 32 voices a further note-on is ignored, and so is its note-off.
    for (int note = 0; note < 31; ++note)
        Send(juce::MidiMessage::noteOn(3, note, (juce::uint8) 10));
    Block();
    ASSERT_EQ(player->GetBlockFrame().voiceCount, 32);
    Send(juce::MidiMessage::noteOn(4, 100, (juce::uint8) 10));
    EXPECT_EQ(Block(), MidiList {});
    Send(juce::MidiMessage::noteOff(4, 100));
    EXPECT_EQ(Block(), MidiList {});
    EXPECT_EQ(player->GetBlockFrame().voiceCount, 32);

    // At most 64 events per block.
    for (int i = 0; i < 70; ++i)
        Send(juce::MidiMessage::controllerEvent(1, 1, i));
    Block();
    EXPECT_EQ(player->GetBlockFrame().eventCount, 64);
    EXPECT_EQ(player->GetBlockFrame().events[63].bytes[2], 63);
}

TEST_F(BlockFixture, ALoneTrackedVoiceAtPitch61WithBendRange2BendsTo12288)
{
    Probe* tracker = InstallTracker(2);
    TrackVoice(tracker->own, 60, 61.0f, 90.0f);
    // 12288 = 0x3000: LSB 0, MSB 0x60.
    EXPECT_EQ(Block(), (MidiList { kCentre, { 0x90, 60, 90 }, { 0xE0, 0x00, 0x60 } }));
    EXPECT_EQ(tracker->receivedBendRange, 2);
    // The same bend is not sent again; a new one is (60.5: 10240 = 0x2800).
    Hop(tracker->own);
    EXPECT_EQ(Block(), MidiList {});
    Hop(tracker->own);
    tracker->own.voices[0].pitchHistory[tracker->own.voices[0].pitchIndex] = 60.5f;
    EXPECT_EQ(Block(), (MidiList { { 0xE0, 0x00, 0x50 } }));
}

TEST_F(BlockFixture, TrackedNotesEnterFollowAndLeaveTheNoteFrame)
{
    Probe* tracker = InstallTracker();
    FrameVoice& e = TrackVoice(tracker->own, 52, 52.0f, 0.25f); // a level below 1 enters as 1
    EXPECT_EQ(Block(), (MidiList { kCentre, { 0x90, 52, 1 } }));
    ASSERT_NE(BlockVoice(52), nullptr);
    EXPECT_EQ(BlockVoice(52)->age, 1);

    // The next block carries the tracker's histories; the voice keeps its age.
    e.age = 7;
    e.pitchHistory[e.pitchIndex] = 52.3f;
    e.string = 4;
    Block();
    EXPECT_EQ(BlockVoice(52)->age, 2);
    EXPECT_EQ(BlockVoice(52)->CurrentPitch(), 52.3f);
    EXPECT_EQ(BlockVoice(52)->string, 4);

    // Struck again (the tracker's voice is new): note-off and note-on in
    // the same block, the voice new again (its channel still centred).
    tracker->own.voiceCount = 0;
    TrackVoice(tracker->own, 52, 52.0f, 90.0f);
    EXPECT_EQ(Block(), (MidiList { { 0x80, 52, 0 }, { 0x90, 52, 90 } }));
    EXPECT_EQ(BlockVoice(52)->age, 1);

    // Gone from the tracker: gone from the frame in the same block.
    tracker->own.voiceCount = 0;
    EXPECT_EQ(Block(), (MidiList { { 0x80, 52, 0 } }));
    EXPECT_EQ(player->GetBlockFrame().voiceCount, 0);
}

TEST_F(BlockFixture, AVoiceTheTrackerHoldsThroughOneHopIsStruckOnceIn64SampleBlocks)
{
    // The tracker analyses one hop every 256 samples: its frame changes in
    // every fourth 64-sample block only, and a new voice reads age 1 until
    // the next hop.
    Probe* tracker = InstallTracker();
    int block = 0;
    std::vector<MidiList> sent;
    auto run = [&](int blocks, const std::function<void(CadenzFrame&)>& hop) {
        for (int i = 0; i < blocks; ++i, ++block)
        {
            if (block % 4 == 0)
                hop(tracker->own);
            sent.push_back(Block(64));
        }
    };

    run(1, [](CadenzFrame& t) { TrackVoice(t, 60, 60.0f, 90.0f); });
    run(7, [](CadenzFrame& t) { Hop(t); });
    // Struck again in a later hop, and once more in the very next hop.
    run(4, [](CadenzFrame& t) {
        t.voiceCount = 0;
        TrackVoice(t, 60, 60.0f, 100.0f);
    });
    run(4, [](CadenzFrame& t) {
        t.voiceCount = 0;
        TrackVoice(t, 60, 60.0f, 95.0f);
    });

    const MidiList on90 = { kCentre, { 0x90, 60, 90 } };
    const MidiList again100 = { { 0x80, 60, 0 }, { 0x90, 60, 100 } };
    const MidiList again95 = { { 0x80, 60, 0 }, { 0x90, 60, 95 } };
    const std::vector<MidiList> expected = { on90, {}, {}, {}, {}, {}, {}, {}, again100, {}, {}, {},
                                             again95, {}, {}, {} };
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(BlockVoice(60)->age, 4);
}

TEST_F(BlockFixture, AHeldVoiceWhoseRecordIsRebuiltIsNotStruckAgain)
{
    // The voice still reads age 1 (no hop yet) in a record the tracker
    // wrote anew: the same fields over other bytes between them.
    Probe* tracker = InstallTracker();
    TrackVoice(tracker->own, 60, 60.0f, 90.0f);
    EXPECT_EQ(Block(64), (MidiList { kCentre, { 0x90, 60, 90 } }));
    for (const unsigned char poison : { 0xA5, 0x5A, 0xA5 })
    {
        RewriteOver(tracker->own.voices[0], poison);
        EXPECT_EQ(Block(64), MidiList {}) << "poison " << int(poison);
    }
    EXPECT_EQ(BlockVoice(60)->age, 4);
}

TEST_F(BlockFixture, AMidiNoteAndATrackedNoteOnOneChannelShareOneVoice)
{
    Probe* tracker = InstallTracker();
    Send(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 80)); // channel 1, as the tracker's
    Block();
    TrackVoice(tracker->own, 64, 64.2f, 60.0f);
    Block();
    ASSERT_EQ(player->GetBlockFrame().voiceCount, 1);
    EXPECT_EQ(player->GetBlockFrame().voices[0].age, 2);
    EXPECT_EQ(player->GetBlockFrame().voices[0].CurrentPitch(), 64.2f); // it follows the tracker

    Hop(tracker->own);
    Block();
    tracker->own.voiceCount = 0; // released without a note-off
    EXPECT_EQ(Block(), (MidiList { { 0x80, 64, 0 } }));
    EXPECT_EQ(player->GetBlockFrame().voiceCount, 0);
}

TEST_F(BlockFixture, TheNoteDisplayStaysLitNineBlocksAfterTheNote)
{
    for (const int note : { 64, 127 })
    {
        Send(juce::MidiMessage::noteOn(1, note, (juce::uint8) 77));
        for (int b = 0; b < 20; ++b)
            Block(58, 10000); // 5.8 ms
        const NoteDisplayEntry e = player->ReadNoteDisplay(note);
        EXPECT_EQ(e.countdown, 9);
        EXPECT_FLOAT_EQ(e.durationMs, 116.0f);
        EXPECT_EQ(e.pitch, static_cast<float>(note));
        EXPECT_EQ(e.level, 77.0f);

        Send(juce::MidiMessage::noteOff(1, note));
        for (int b = 1; b <= 9; ++b)
        {
            Block(58, 10000);
            EXPECT_EQ(player->ReadNoteDisplay(note).countdown, 9 - b) << note << " " << b;
        }
        Block(58, 10000);
        EXPECT_EQ(player->ReadNoteDisplay(note).countdown, 0);
    }
}

TEST_F(BlockFixture, TheMonoMixIsTheMeanAndTheEnvelopeFollowsChannelZero)
{
    Probe* tracker = InstallTracker();
    engine->PrepareToPlay(44100, 256);
    // The coefficients at 44.1 kHz: 1 % left after 5 ms and after 200 ms.
    const double attack = std::exp(-std::log(100.0) / (0.005 * 44100.0));
    const double release = std::exp(-std::log(100.0) / (0.2 * 44100.0));
    EXPECT_NEAR(CadenzPlayerProbe::EnvelopeAttack(*player), attack, 1e-9);
    EXPECT_NEAR(CadenzPlayerProbe::EnvelopeRelease(*player), release, 1e-9);

    // x and -x: the tracker hears silence, the envelope follows |x|. The
    // coefficient scales the step, so one sample of 0.5 lifts it to
    // attack * 0.5.
    Block(1, 44100, 0.5f, -0.5f);
    EXPECT_NEAR(player->GetBlockFrame().inputEnvelope, attack * 0.5, 1e-7);
    Block(256, 44100, -0.5f, 0.5f);
    EXPECT_EQ(tracker->samples, std::vector<float>(256, 0.0f));
    EXPECT_NEAR(player->GetBlockFrame().inputEnvelope, 0.5, 1e-6);
    // Falling, it follows closer still: one sample of 0 leaves (1 - release).
    Block(1, 44100, 0.0f, 0.0f);
    EXPECT_NEAR(player->GetBlockFrame().inputEnvelope, 0.5 * (1.0 - release), 1e-7);

    // Three channels: the mix is the mean of the first two.
    juce::AudioBuffer<float> in(3, 8);
    for (int c = 0; c < 3; ++c)
        juce::FloatVectorOperations::fill(in.getWritePointer(c), static_cast<float>(c + 1), 8);
    out.setSize(2, 8);
    player->ProcessPlayerBlock(in, out, midi, nullptr, 0, 44100, -1);
    EXPECT_EQ(tracker->samples, std::vector<float>(8, 1.5f));

    // Input gain 0: a silent copy, a falling envelope.
    player->inputGain = 0.0f;
    Block(256, 44100, 0.8f, 0.8f);
    EXPECT_EQ(tracker->samples, std::vector<float>(256, 0.0f));
    EXPECT_LT(player->GetBlockFrame().inputEnvelope, 1e-6f);
    EXPECT_FALSE(CadenzPlayerProbe::InputBuffer(*player).hasBeenCleared());
    player->inputGain = 0.5f;
    Block(4, 44100, 0.8f, 0.4f);
    EXPECT_EQ(tracker->samples, std::vector<float>(4, 0.3f));
}

TEST_F(BlockFixture, TheRackSettlesToTwoTenthsOfTheInputAndTheCompactRouteIsSilent)
{
    player->InstallOutputStage(MakeStage());
    engine->PrepareToPlay(44100, 256); // takes the stage over and prepares it
    ASSERT_NE(CadenzPlayerProbe::OutputStage(*player), nullptr);

    player->rackRoute = 1;
    for (int b = 0; b < 30; ++b)
        Block(256, 44100, 0.5f, 0.25f);
    for (int i = 0; i < 256; ++i)
    {
        // Channel 0 of the input, in both output channels.
        ASSERT_FLOAT_EQ(out.getSample(0, i), 0.2f * 0.5f) << i;
        ASSERT_FLOAT_EQ(out.getSample(1, i), 0.2f * 0.5f) << i;
    }

    // The compact route writes nothing, whatever the slots do.
    Probe* amp = Install(21);
    amp->hook = [](AudioBlock& b) { std::fill(b.Channel1(), b.Channel1() + b.numSamples, 1.0f); };
    Probe* display = Install(29);
    player->rackRoute = 0;
    Block(256, 44100, 0.5f, 0.25f);
    EXPECT_TRUE(out.hasBeenCleared());
    EXPECT_EQ(out.getMagnitude(0, 256), 0.0f);
    EXPECT_EQ(display->processed, 1);
    EXPECT_EQ(amp->processed, 0);
}

TEST_F(BlockFixture, TheOutputStageRunsOnlyWithinItsLimitsButTheHostAlwaysGetsMidi)
{
    auto stage = MakeStage();
    player->InstallOutputStage(stage);
    player->rackRoute = 1;
    Block(64, 44100); // the first block takes the stage over, prepared on installation
    const auto* splitter = dynamic_cast<const PassSplitter*>(stage->GetSplitter());
    ASSERT_NE(splitter, nullptr);
    ASSERT_EQ(splitter->processed, 1);

    struct Case
    {
        int rate, outChannels;
    };
    for (const Case c : { Case { 193000, 2 }, Case { 0, 2 }, Case { 44100, 1 } })
    {
        Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
        const MidiList sent = Block(64, c.rate, 1.0f, 1.0f, c.outChannels);
        ASSERT_FALSE(sent.empty()) << c.rate;
        EXPECT_EQ(sent.back(), (Bytes { 0x90, 60, 100 })) << c.rate;
        EXPECT_EQ(splitter->processed, 1) << c.rate;
        EXPECT_EQ(out.getMagnitude(0, 64), 0.0f);
        Send(juce::MidiMessage::noteOff(1, 60));
        Block(64, c.rate, 1.0f, 1.0f, c.outChannels);
    }
    Block(64, 192999);
    EXPECT_EQ(splitter->processed, 2);
}

TEST_F(BlockFixture, InstalledStagesChangeHandsWithoutDyingOnTheAudioThread)
{
    struct CountedStage : CadenzPlayer::OutputProcessing
    {
        CountedStage(std::vector<std::vector<double>>& prepared, int& destroyed)
            : prepared(prepared), destroyed(destroyed)
        {
        }
        ~CountedStage() override { ++destroyed; }
        void Prepare(double rate, int size) override { prepared.push_back({ rate, double(size) }); }
        std::vector<std::vector<double>>& prepared;
        int& destroyed;
    };
    std::vector<std::vector<double>> preparedA, preparedB;
    int destroyedA = 0, destroyedB = 0;

    // While the engine is not prepared a stage waits: blocks neither prepare
    // nor run it, and PrepareToPlay prepares it and takes it over.
    engine->ReleaseResources();
    player->InstallOutputStage(std::make_shared<CountedStage>(preparedA, destroyedA));
    Block(64, 48000);
    EXPECT_TRUE(preparedA.empty());
    EXPECT_EQ(CadenzPlayerProbe::OutputStage(*player), nullptr);
    engine->PrepareToPlay(48000, 128);
    EXPECT_EQ(preparedA, (std::vector<std::vector<double>> { { 48000.0, 128.0 } }));

    // Once prepared, the installing thread prepares it and the block only
    // swaps; the replaced stage outlives the block until the message thread
    // releases it.
    player->InstallOutputStage(std::make_shared<CountedStage>(preparedB, destroyedB));
    EXPECT_EQ(preparedB, (std::vector<std::vector<double>> { { 48000.0, 128.0 } }));
    Block(64, 48000);
    EXPECT_EQ(preparedB.size(), 1u);
    EXPECT_EQ(destroyedA, 0);
    player->ReleaseRetiredOutputStage();
    EXPECT_EQ(destroyedA, 1);

    // A stage installed over one not yet taken over is dropped by the
    // installing thread.
    std::vector<std::vector<double>> preparedC;
    int destroyedC = 0;
    player->InstallOutputStage(std::make_shared<CountedStage>(preparedC, destroyedC));
    player->InstallOutputStage(MakeStage());
    EXPECT_EQ(destroyedC, 1);
    Block(64, 48000);
    EXPECT_EQ(destroyedB, 0);
    EXPECT_NE(dynamic_cast<GravAmpWiring*>(CadenzPlayerProbe::OutputStage(*player).get()), nullptr);
    player = nullptr;
    engine.reset(); // the player goes with it, and frees what is retired
    EXPECT_EQ(destroyedB, 1);
}

TEST_F(BlockFixture, StagesInstalledWhileBlocksRunAreAllRunOrDroppedAndAllFreed)
{
    // The audio thread runs blocks while the message thread installs new
    // stages and frees retired ones, and sets a gain of the current stage.
    // Built with -DTONEWIRE_SANITIZE=thread this is the hand-over's race test.
    struct Stage : GravAmpWiring
    {
        Stage(ModuleAPI* h, std::atomic<int>& live) : GravAmpWiring(h, nullptr), live(live) { ++live; }
        ~Stage() override { --live; }
        std::atomic<int>& live;
    };
    std::atomic<int> live { 0 };
    engine->PrepareToPlay(44100, 64);
    player->rackRoute = 1;

    std::atomic<bool> done { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> in(2, 64);
        juce::AudioBuffer<float> output(2, 64);
        juce::MidiBuffer none;
        in.clear();
        while (!done.load())
            engine->ProcessEngineBlock(in, output, none, nullptr, -1);
    });
    for (int i = 0; i < 300; ++i)
    {
        auto stage = std::make_shared<Stage>(&host, live);
        player->InstallOutputStage(stage);
        stage->SetParameter(1 + i % 4, 0.01 * (i % 50)); // the controller keeps its own reference
        if (i % 7 == 0)
            player->ReleaseRetiredOutputStage();
    }
    done.store(true);
    audio.join();

    player->ReleaseRetiredOutputStage();
    EXPECT_LE(live.load(), 2); // the current stage, and one still pending
    player = nullptr;
    engine.reset();
    EXPECT_EQ(live.load(), 0);
}

TEST_F(BlockFixture, TheSlotsSettingsReachTheSlotsTheRoutesRun)
{
    player->InstallOutputStage(MakeStage());
    player->rackRoute = 1;
    Install(5, 9);
    Probe* amp = Install(21);
    Probe* machine = Install(4);
    Block(64, 44100);
    EXPECT_EQ(machine->receivedBendRange, 9);
    EXPECT_EQ(amp->receivedBendRange, 9);
}

TEST_F(BlockFixture, ModulatorCurvesRestartAtANewLoudestVoiceAndShiftEveryFourth256SampleBlock)
{
    // No voice yet: the first block is an onset of the idle voice.
    Block();
    EXPECT_EQ(CadenzPlayerProbe::ModulationVoice(*player).age, 1);
    EXPECT_EQ(player->modulators[6].step, 64 * 4);
    EXPECT_EQ(player->modulators[2].step, 4);

    player->selectedModulation[0] = 5.0f; // seconds
    player->selectedModulation[1] = 0.5f;
    float* curve4 = CadenzPlayerProbe::ModulatorCurve(*player, 4);
    std::fill(curve4, curve4 + CadenzPlayer::kCurveLength, 7.0f);
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    Block();
    for (int k = 0; k < CadenzPlayer::kModulatorCount; ++k)
    {
        EXPECT_EQ(player->modulators[k].assignment.rate, 5.0f) << k;
        EXPECT_EQ(player->modulators[k].step, k < 5 ? 4 : 256) << k;
    }
    // Modulators 0 to 4 compute only their first value at an onset.
    EXPECT_NE(player->ReadModulatorCurve(4, 0), 7.0f);
    EXPECT_EQ(player->ReadModulatorCurve(4, 1), 7.0f);
    // A linear decay over 5 s, four blocks per value: 1 - 4 j / 862 (a step
    // is 5.805 ms).
    const float stepMs = 256.0f * 1000.0f / 44100.0f;
    for (int j = 0; j < 64; j += 21)
        EXPECT_NEAR(player->ReadModulatorCurve(6, j), 1.0f - 4.0f * j * 0.5f * stepMs / 5000.0f, 1e-5f) << j;

    std::vector<int> shiftedAt;
    for (int age = 2; age <= 14; ++age)
    {
        const float* curve6 = CadenzPlayerProbe::ModulatorCurve(*player, 6);
        std::vector<float> before(curve6, curve6 + 64);
        Block();
        ASSERT_EQ(BlockVoice(60)->age, age);
        const std::vector<float> after(curve6, curve6 + 64);
        if (after != before)
        {
            shiftedAt.push_back(age);
            EXPECT_TRUE(std::equal(before.begin() + 1, before.end(), after.begin())) << age;
        }
    }
    EXPECT_EQ(shiftedAt, (std::vector<int> { 5, 9, 13 }));
}

TEST_F(BlockFixture, AModulatorAssignmentInProgressPostponesTheBlocksModulatorsByOneBlock)
{
    Block(); // the idle voice's onset
    player->selectedModulation[0] = 2.0f;
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    {
        // As FindOrAssignModulator holds it while it rewrites the records.
        const juce::SpinLock::ScopedLockType assigning(CadenzPlayerProbe::ModulatorLock(*player));
        Block();
    }
    EXPECT_EQ(player->modulators[6].assignment.rate, 0.5f); // untouched during the assignment
    Block();
    EXPECT_EQ(player->modulators[6].assignment.rate, 2.0f); // the owed restart
    EXPECT_EQ(player->modulators[6].step, 256);
}

TEST_F(BlockFixture, TheLoudestVoiceIsTheFirstOfTheLoudestCountingLevelsAsAtLeastOne)
{
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 50));
    Send(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 90));
    Send(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90));
    Block();
    EXPECT_EQ(CadenzPlayerProbe::ModulationVoice(*player).note, 62);

    Send(juce::MidiMessage::allNotesOff(1));
    for (const int note : { 60, 62, 64 })
        Send(juce::MidiMessage::noteOff(1, note));
    Probe* tracker = InstallTracker();
    TrackVoice(tracker->own, 40, 40.0f, 0.2f);
    TrackVoice(tracker->own, 45, 45.0f, 0.5f);
    Block();
    EXPECT_EQ(CadenzPlayerProbe::ModulationVoice(*player).note, 40);

    // No voice: the last one stays and keeps ageing.
    tracker->own.voiceCount = 0;
    Block();
    const int age = CadenzPlayerProbe::ModulationVoice(*player).age;
    Block();
    EXPECT_EQ(CadenzPlayerProbe::ModulationVoice(*player).note, 40);
    EXPECT_EQ(CadenzPlayerProbe::ModulationVoice(*player).age, age + 1);
}

TEST_F(BlockFixture, TheOutgoingRingKeepsTheNewest199Events)
{
    for (int b = 0; b < 4; ++b)
    {
        for (int e = 0; e < 50; ++e)
            Send(juce::MidiMessage::controllerEvent(1, e, b));
        Block();
    }
    std::vector<Bytes> ring;
    juce::MidiMessage m;
    while (ReadMidiFifo(player->GetOutgoingMidi(), &m, 1) == 1)
        ring.push_back(BytesOf(m));
    ASSERT_EQ(ring.size(), 199u);
    EXPECT_EQ(ring.front(), (Bytes { 0xB0, 1, 0 }));
    EXPECT_EQ(ring.back(), (Bytes { 0xB0, 49, 3 }));
}

TEST_F(BlockFixture, NotesThatEndWhileTheHostGetsNoMidiAreEndedInItsNextMidi)
{
    Send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    Block();
    // A block without a MIDI output: the note ends and a new one starts.
    Send(juce::MidiMessage::noteOff(1, 60));
    Send(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 100));
    juce::AudioBuffer<float> in(2, 64);
    in.clear();
    out.setSize(2, 64);
    player->ProcessPlayerBlock(in, out, midi, nullptr, 0, 44100, -1);
    midi.clear();
    // The host still holds 60: its note-off comes now. 67 is no longer new,
    // so the host never hears of it.
    EXPECT_EQ(Block(64), (MidiList { { 0x80, 60, 0 } }));
    Send(juce::MidiMessage::noteOff(1, 67));
    EXPECT_EQ(Block(64), (MidiList { { 0x80, 67, 0 } }));
}

TEST_F(BlockFixture, TheTrackingSlotsLoadIsMeasuredOnThePlayersClock)
{
    platform::ManualClock clock(1.0e6);
    player->SetLoadClock(&clock);
    Probe* tracker = InstallTracker();
    tracker->hook = [&clock](AudioBlock&) { clock.Advance(1000); }; // 1 ms

    Block(256, 48000); // 5.333 ms
    const double fraction = 1.0 / (256.0 * 1000.0 / 48000.0);
    EXPECT_NEAR(player->GetSlotLoad(1), 0.01 * fraction, 1e-7);
    Block(256, 48000);
    EXPECT_NEAR(player->GetSlotLoad(1), 0.99 * 0.01 * fraction + 0.01 * fraction, 1e-7);
    const double load = player->GetSlotLoad(1);
    Block(44, 48000); // 0.917 ms: kept
    EXPECT_EQ(player->GetSlotLoad(1), load);
}

TEST_F(BlockFixture, PreparedBlocksAllocateNothing)
{
    // A tracker that changes its notes every few blocks, MIDI events in
    // every block (enough to fill the outgoing ring and make it drop), the
    // rack route with an empty rack.
    Probe* tracker = InstallTracker(2);
    int block = 0;
    tracker->hook = [&tracker, &block](AudioBlock&) {
        CadenzFrame& t = tracker->own;
        if (block % 3 == 0)
        {
            t.voiceCount = 0;
            TrackVoice(t, 40 + block % 12, 40.3f + static_cast<float>(block % 12), 90.0f);
            if (block % 2 == 0)
                TrackVoice(t, 64, 64.0f, 70.0f);
        }
        else
        {
            Hop(t);
        }
    };
    player->InstallOutputStage(MakeStage());
    engine->PrepareToPlay(44100, 256);
    player->rackRoute = 1;

    juce::AudioBuffer<float> in(2, 256);
    in.clear();
    juce::AudioBuffer<float> output(2, 256);
    for (int i = 0; i < 256; ++i)
        in.setSample(0, i, std::sin(0.05f * static_cast<float>(i)));
    juce::MidiBuffer toHost;
    toHost.ensureSize(4096);
    juce::MidiBuffer fromHost;
    fromHost.ensureSize(4096);
    auto run = [&](int blocks, bool throughEngine) {
        for (int b = 0; b < blocks; ++b, ++block)
        {
            fromHost.clear();
            toHost.clear();
            fromHost.addEvent(juce::MidiMessage::controllerEvent(1, 7, block % 128), 0);
            if (block % 5 == 0)
                fromHost.addEvent(juce::MidiMessage::noteOn(2, 70, (juce::uint8) 100), 0);
            if (block % 5 == 2)
                fromHost.addEvent(juce::MidiMessage::noteOff(2, 70), 0);
            if (throughEngine)
            {
                engine->ProcessEngineBlock(in, output, fromHost, &toHost, -1);
            }
            else
            {
                output.clear();
                player->ProcessPlayerBlock(in, output, fromHost, &toHost, 0, 44100, -1);
            }
        }
    };

    // The player's own storage is allocated by its preparation: not even its
    // first blocks allocate.
    const std::size_t heap = HeapInUse();
    testsupport::AllocationCounter fromTheFirstBlock;
    run(300, false);
    EXPECT_EQ(fromTheFirstBlock.Stop(), 0u);
    EXPECT_EQ(HeapInUse(), heap);
    EXPECT_EQ(player->GetOutgoingMidi().GetNumStored(), MidiMessageFifo::kMaxStored);

    // The engine around it, once its MIDI buffer has grown to the load.
    run(10, true);
    testsupport::AllocationCounter steady;
    run(200, true);
    EXPECT_EQ(steady.Stop(), 0u);
    EXPECT_GT(toHost.getNumEvents(), 0);
    EXPECT_GT(output.getMagnitude(0, 256), 0.0f);
}
} // namespace
