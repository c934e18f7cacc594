/*
 * Tests the module base class. Its frame dispatch turns released note pairs into note-offs, then
 * each voice into an optional NoteOn plus Level and Bend, then the frame's MIDI events, all
 * without allocating and with corrupt counts held to the array sizes. The tests also cover
 * construction defaults, layer ids taken from the host's counter, and the default methods that
 * report failed assertions. Modulation records are stored and read back, and a reader on one
 * thread must never see half of a record written on another. FakeModule records every hook call
 * into a pre-reserved vector, and PutVoice hides each voice's newest pitch and level among decoy
 * values.
 */
#include "engine/CadenzModule.h"

#include "engine/frame/AudioBlock.h"
#include "engine/ModuleAPI.h"
#include "engine/RenderVoices.h"

#include "tests/engine/frame/FrameTestHelpers.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using testframes::MakeFrame;

// Host services that count what a module reports and hand out ids from 7.
class RecordingHost : public ModuleAPI
{
public:
    // Only a false condition is counted; the message text is ignored.
    void AssertTrue(bool condition, const char*) override
    {
        if (!condition)
            ++failedAssertions;
    }
    // Hands out ids upward from 7, one per call, so the order of construction decides which module
    // gets which ids.
    int NextUniqueId() override { return nextId++; }

    int failedAssertions = 0;
    int nextId = 7;
};

// One hook call as the fake module saw it.
struct HookCall
{
    // Fields a hook does not use stay 0 or null, and the defaulted equality compares every field,
    // the voice address included.
    enum Type { On, Off, Level, Bend, Event } type;
    int channel = 0;
    int note = 0;
    int velocity = 0;
    float value = 0.0f;             // level or bend
    const FrameVoice* voice = nullptr;
    int eventStatus = 0;

    bool operator==(const HookCall&) const = default;
};

// A module whose Process dispatches the frame it receives, the way a note
// module uses the hooks.
class FakeModule : public CadenzModule
{
public:
    FakeModule(ModuleAPI* host, int kind = kMidiMachine, int width = 2)
        : CadenzModule(host, kind)
        , width(width)
    {
        calls.reserve(512); // recording must not allocate inside the measured dispatch
    }

    CadenzFrame* Process(AudioBlock&, CadenzFrame* in) override
    {
        // Dispatches with the module's own released pairs and returns the frame unchanged.
        DispatchFrameEvents(*in, released);
        return in;
    }
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    int GetPanelWidth() override { return width; }
    // Counts calls and then runs the base method, so the base behaviour stays under test.
    void SetModulationState(int index, int state, float a, float b, float c) override
    {
        ++stateCalls;
        CadenzModule::SetModulationState(index, state, a, b, c);
    }

    void NoteOn(const FrameVoice* v, int channel, int note, int velocity) override
    {
        calls.push_back({ HookCall::On, channel, note, velocity, 0.0f, v, 0 });
    }
    void NoteOff(int channel, int note, int velocity) override
    {
        calls.push_back({ HookCall::Off, channel, note, velocity, 0.0f, nullptr, 0 });
    }
    void NoteLevel(float level, const FrameVoice* v, int channel, int note) override
    {
        calls.push_back({ HookCall::Level, channel, note, 0, level, v, 0 });
    }
    void NoteBend(float semitones, const FrameVoice* v, int channel) override
    {
        calls.push_back({ HookCall::Bend, channel, 0, 0, semitones, v, 0 });
    }
    void FrameEvent(const FrameMidiEvent& event) override
    {
        // Only the status byte is kept, enough to check the events' order.
        calls.push_back({ HookCall::Event, 0, 0, 0, 0.0f, nullptr, event.bytes[0] });
    }

    // Empty by default; each pair it holds becomes a NoteOff before any voice is dispatched.
    NotePairList released {};
    std::vector<HookCall> calls;
    int stateCalls = 0;

private:
    int width;
};

// A voice whose newest pitch and level sit at a ring index other than 0, with
// different values elsewhere in the rings, so that reading the wrong entry
// shows.
FrameVoice& PutVoice(CadenzFrame& frame, int channel, int note, int age, float pitch, float level)
{
    // ResetVoice clears whatever an earlier use left in the slot before the fields are set.
    FrameVoice& v = frame.voices[frame.voiceCount++];
    ResetVoice(v);
    v.channel = channel;
    v.note = note;
    v.age = age;
    // Every other entry gets decoy values, so a dispatch that reads the wrong index reports 100 or
    // 99.
    for (int i = 0; i < kVoiceHistoryLength; ++i)
    {
        v.pitchHistory[i] = 100.0f;
        v.levelHistory[i] = 99.0f;
    }
    v.pitchIndex = 7;
    v.levelIndex = 13;
    v.pitchHistory[7] = pitch;
    v.levelHistory[13] = level;
    return v;
}

TEST(CadenzModuleTest, DispatchCallsTheHooksInFrameOrderWithoutAllocating)
{
    RecordingHost host;
    FakeModule module(&host);
    auto frame = MakeFrame();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Age 1 marks a voice as new. Pitch 64.25 against note 64 gives a bend of 0.25, and 49.5
    // against 50 gives -0.5.
    const FrameVoice& quietNew = PutVoice(*frame, 1, 64, 1, 64.25f, 0.3f);
    const FrameVoice& sounding = PutVoice(*frame, 2, 50, 5, 49.5f, 7.6f);
    const FrameVoice& loudNew = PutVoice(*frame, 3, 70, 1, 70.0f, 7.6f);
    const FrameVoice& unmeasured = PutVoice(*frame, 4, 40, 1, 40.0f, nan);
    ASSERT_TRUE(frame->AddEvent(juce::MidiMessage::controllerEvent(1, 64, 127)));
    ASSERT_TRUE(frame->AddEvent(juce::MidiMessage::programChange(1, 5)));
    // The two released pairs become the first two calls, as note-offs with velocity 0.
    module.released = testframes::Pairs({ { 1, 40 }, { 2, 41 } });
    AudioBlock block;

    // Only the dispatch itself is measured; the frame and the pairs were set up before.
    testsupport::AllocationCounter counter;
    EXPECT_EQ(module.Process(block, frame.get()), frame.get());
    EXPECT_EQ(counter.Stop(), 0u);

    using C = HookCall;
    // A new voice's velocity is floor(level + 0.5), so 7.6 gives 8. The 0.3 and NaN levels are
    // raised to 1, and the Level hook also gets 1.0 for them while 7.6 passes unchanged. Frame
    // events come last, seen here by their status bytes.
    const std::vector<HookCall> expected = {
        { C::Off, 1, 40, 0, 0.0f, nullptr, 0 },
        { C::Off, 2, 41, 0, 0.0f, nullptr, 0 },
        { C::On, 1, 64, 1, 0.0f, &quietNew, 0 },    // level 0.3 counts as 1
        { C::Level, 1, 64, 0, 1.0f, &quietNew, 0 },
        { C::Bend, 1, 0, 0, 0.25f, &quietNew, 0 },
        { C::Level, 2, 50, 0, 7.6f, &sounding, 0 }, // not new: no NoteOn
        { C::Bend, 2, 0, 0, -0.5f, &sounding, 0 },
        { C::On, 3, 70, 8, 0.0f, &loudNew, 0 },     // floor(7.6 + 0.5)
        { C::Level, 3, 70, 0, 7.6f, &loudNew, 0 },
        { C::Bend, 3, 0, 0, 0.0f, &loudNew, 0 },
        { C::On, 4, 40, 1, 0.0f, &unmeasured, 0 },  // NaN counts as 1
        { C::Level, 4, 40, 0, 1.0f, &unmeasured, 0 },
        { C::Bend, 4, 0, 0, 0.0f, &unmeasured, 0 },
        { C::Event, 0, 0, 0, 0.0f, nullptr, 0xB0 },
        { C::Event, 0, 0, 0, 0.0f, nullptr, 0xC0 },
    };
    EXPECT_EQ(module.calls, expected);
}

TEST(CadenzModuleTest, DispatchHoldsCountsToTheRecords)
{
    RecordingHost host;
    FakeModule module(&host);
    AudioBlock block;
    auto frame = MakeFrame();

    module.Process(block, frame.get());
    EXPECT_TRUE(module.calls.empty()) << "an empty frame dispatches nothing";

    // Corrupt counts: no reading past the arrays, nothing for negative ones.
    frame->voiceCount = 1000;
    frame->eventCount = -3;
    module.released.count = 500;
    module.Process(block, frame.get());
    int offs = 0, levels = 0, events = 0;
    for (const HookCall& c : module.calls)
    {
        // Each comparison adds 1 when true and 0 otherwise.
        offs += c.type == HookCall::Off;
        levels += c.type == HookCall::Level;
        events += c.type == HookCall::Event;
    }
    EXPECT_EQ(offs, kFrameMaxNotePairs);
    EXPECT_EQ(levels, kFrameMaxVoices);
    EXPECT_EQ(events, 0);
}

TEST(CadenzModuleTest, ConstructionDefaultsAndLayerIds)
{
    RecordingHost host;
    FakeModule first(&host);
    FakeModule second(&host);

    // Every control's triple and its panel triple start at 0.5.
    for (int i = 0; i < CadenzModule::kControlCount; ++i)
        for (int j = 0; j < 3; ++j)
        {
            ASSERT_EQ(first.controlValues[i][j].load(), 0.5f);
            ASSERT_EQ(first.panelControlValues[i][j].load(), 0.5f);
        }
    // Index 99 is the last of the 100 controls; an untouched record has source 0, rate and amount
    // 0.5, scale 1, controller 0 and no external value.
    const ModulationAssignment record = first.GetModulation(99);
    EXPECT_EQ(record.source, 0);
    EXPECT_EQ(record.rate, 0.5f);
    EXPECT_EQ(record.amount, 0.5f);
    EXPECT_EQ(record.scale, 1.0f);
    EXPECT_EQ(record.controller, 0);
    EXPECT_EQ(record.external, nullptr);

    // Twenty ids each, in calling order, never shared between modules.
    for (int i = 0; i < CadenzModule::kLayerIdCount; ++i)
    {
        // The first module takes ids 7 to 26, the second 27 to 46.
        EXPECT_EQ(first.layerIds[i], 7 + i);
        EXPECT_EQ(second.layerIds[i], 27 + i);
    }

    // A module without host services still builds and reports nowhere.
    FakeModule orphan(nullptr);
    // With no host, every layer id stays 0.
    EXPECT_EQ(orphan.layerIds[0], 0);
    EXPECT_EQ(orphan.CadenzModule::Slot9(), 0);
}

TEST(CadenzModuleTest, DefaultsThatAModuleMustReplaceReportToTheHost)
{
    RecordingHost host;
    FakeModule module(&host);
    AudioBlock block;
    auto frame = MakeFrame();

    // Slot9, Prepare, AllocateVoiceRenderer and the base Process each report one failed assertion,
    // four in all; Slot9 returns 0 and the base Process returns null.
    EXPECT_EQ(module.Slot9(), 0);
    module.Prepare(0, 48000);
    EXPECT_EQ(module.AllocateVoiceRenderer(), nullptr);
    EXPECT_EQ(module.CadenzModule::Process(block, frame.get()), nullptr);
    EXPECT_EQ(host.failedAssertions, 4);

    // Voice rendering takes a module as its pool: a new voice finds no
    // renderer, and the pool's reports reach the host.
    host.failedAssertions = 0;
    testframes::AddVoice(*frame, 1, 60);
    auto output = MakeFrame();
    // The one new voice asks the module for a renderer, gets none and is left without one.
    RenderVoices(module, *frame, *output, 48000);
    EXPECT_GE(host.failedAssertions, 1);
    EXPECT_EQ(output->voices[0].renderer, nullptr);
}

TEST(CadenzModuleTest, KindAndPanelDefaults)
{
    RecordingHost host;
    EXPECT_TRUE(FakeModule(&host, CadenzModule::kInstrument).IsInstrument());
    EXPECT_FALSE(FakeModule(&host, CadenzModule::kEffect).IsInstrument());

    // Widths 2 and 3 count as narrow, 4 and 6 do not.
    const struct
    {
        int width;
        bool narrow;
    } widths[] = { { 2, true }, { 3, true }, { 4, false }, { 6, false } };
    for (const auto& w : widths)
        EXPECT_EQ(FakeModule(&host, CadenzModule::kEffect, w.width).IsNarrow(), w.narrow) << w.width;

    FakeModule module(&host);
    EXPECT_EQ(module.GetPanelColour(), 0xff000000u);
    EXPECT_EQ(module.GetPanelFactor(), 0.2f);
}

TEST(CadenzModuleTest, ModulationIsStoredAndReadBack)
{
    RecordingHost host;
    FakeModule module(&host);
    float externalValue = 0.25f;

    // A modulation put in place leaves the control's triple alone.
    for (int j = 0; j < 3; ++j)
        module.controlValues[5][j] = 0.1f * static_cast<float>(j + 1);
    // Fields in order: source, rate, amount, scale, controller and the external value's address.
    const ModulationAssignment lfo { 8, 0.9f, -0.3f, 2.0f, 17, &externalValue };
    EXPECT_TRUE(module.SetModulation(5, lfo));
    ModulationAssignment back = module.GetModulation(5);
    EXPECT_EQ(back.source, 8);
    EXPECT_EQ(back.rate, 0.9f);
    EXPECT_EQ(back.amount, -0.3f);
    EXPECT_EQ(back.scale, 2.0f);
    EXPECT_EQ(back.controller, 17);
    EXPECT_EQ(back.external, &externalValue);
    // The triple keeps 0.1, 0.2 and 0.3, and SetModulationState is not called.
    EXPECT_EQ(module.ControlValue(5, 2), 0.3f);
    EXPECT_EQ(module.stateCalls, 0);

    // Removing it (source 0) puts the triple back to rest, through the
    // module's own SetModulationState, and still stores the whole record.
    const ModulationAssignment removed { 0, 0.7f, 0.6f, 1.5f, 0, nullptr };
    EXPECT_TRUE(module.SetModulation(5, removed));
    EXPECT_EQ(module.stateCalls, 1);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(module.ControlValue(5, j), 0.5f);
    back = module.GetModulation(5);
    EXPECT_EQ(back.source, 0);
    EXPECT_EQ(back.rate, 0.7f);
    EXPECT_EQ(back.scale, 1.5f);

    // An index outside the 100 parameters changes nothing anywhere.
    const ModulationAssignment other { 4, 0.1f, 0.1f, 0.1f, 1, nullptr };
    // Each out-of-range index returns false and changes nothing, whether the record adds a
    // modulation or removes one.
    for (int index : { -1, 100, 1000 })
    {
        EXPECT_FALSE(module.SetModulation(index, removed)) << index;
        EXPECT_FALSE(module.SetModulation(index, other)) << index;
        module.SetModulationState(index, 3, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(module.GetModulation(index).source, 0) << "outside: the default record";
    }
    // Afterwards only control 5 differs from the defaults, through its stored rate of 0.7.
    for (int i = 0; i < CadenzModule::kControlCount; ++i)
    {
        ASSERT_EQ(module.GetModulation(i).source, 0) << i;
        ASSERT_EQ(module.GetModulation(i).rate, i == 5 ? 0.7f : 0.5f) << i;
        for (int j = 0; j < 3; ++j)
            ASSERT_EQ(module.ControlValue(i, j), 0.5f) << i;
    }
}

TEST(CadenzModuleTest, AudioThreadNeverReadsHalfARecord)
{
    RecordingHost host;
    FakeModule module(&host);
    std::atomic<bool> stop { false };
    std::atomic<int> published { 0 };

    // The writer publishes records whose every field comes from one k, until
    // the reader has seen enough.
    std::thread writer([&] {
        for (int k = 1; !stop.load(std::memory_order_relaxed); ++k)
        {
            const float f = static_cast<float>(k);
            module.SetModulation(42, ModulationAssignment { k, f, f, f, k, nullptr });
            published.store(k, std::memory_order_relaxed);
        }
    });
    // The default record has source 0 but rate 0.5, which would fail the check, so reading starts
    // once the writer reports its first record.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return published.load() != 0; }, testsupport::WorkWatch(), {}, 1))
        << "the writer published no record";

    int lastK = 0;
    for (int read = 0; read < 300000; ++read)
    {
        const ModulationAssignment r = module.GetModulation(42);
        const float f = static_cast<float>(r.source);
        // A record fails if its fields disagree, or if its source is lower than the last one read.
        if (!(r.rate == f && r.amount == f && r.scale == f && r.controller == r.source) || r.source < lastK)
        {
            // The writer is stopped and joined before FAIL returns from the test, so the thread is
            // not left running.
            stop = true;
            writer.join();
            FAIL() << "torn or stale record at k = " << r.source << " after k = " << lastK;
        }
        lastK = r.source;
    }
    stop = true;
    writer.join();
    // Shows that the reader saw at least one record the writer published.
    EXPECT_GT(lastK, 0);
}
} // namespace
