/*
 * Checks how MidiTransformer turns a frame into note calls, and checks the MidiProcessor base
 * machine. RecordingTransformer writes each NoteOn, NotePressure, NoteBend and raw-message call as
 * one text line, so a test can compare the whole call sequence at once; bend amounts go to a
 * separate list as doubles so they can be compared exactly. The transformer tests cover the replay
 * order of released pairs, voices and events, the level-to-velocity and level-to-pressure rules,
 * and how ring indices and counts are bounded. The processor tests feed MakeFrame frames to
 * Process block by block and check held-pair releases, the block fields carried over, zero
 * allocations, the plugin description and the one-float-per-parameter state form.
 */
#include "modules/midi/MidiProcessor.h"
#include "modules/midi/MidiTransformer.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "tests/support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace
{
using miditest::AddVoice;
using miditest::MakeFrame;
using miditest::Pairs;

// Every call as one line of text, in order.
class RecordingTransformer : public MidiTransformer
{
public:
    // Released pairs also arrive here, with velocity 0, so ends and starts share one line form.
    void NoteOn(int channel, int note, int velocity) override
    {
        calls.push_back("on " + std::to_string(channel) + " " + std::to_string(note) + " " + std::to_string(velocity));
    }
    void NotePressure(int channel, int note, int pressure) override
    {
        calls.push_back("pressure " + std::to_string(channel) + " " + std::to_string(note) + " "
                        + std::to_string(pressure));
    }
    void NoteBend(int channel, int note, double semitones) override
    {
        // The amount is left out of the line so to_string's six decimals cannot blur it; bends
        // keeps the exact double.
        calls.push_back("bend " + std::to_string(channel) + " " + std::to_string(note));
        bends.push_back(semitones);
    }
    void HandleMidiMessage(const juce::MidiMessage& message) override
    {
        // Raw bytes become space-separated lowercase hex; for example, controller 7 with value 100
        // on channel 2 becomes "b1 07 64".
        calls.push_back("event " + juce::String::toHexString(message.getRawData(), message.getRawDataSize()).toStdString());
    }

    std::vector<std::string> calls;
    std::vector<double> bends;
};

// The frame is built with voices and events interleaved in any order, yet the expected lines put
// every end first, then voices in order, then events.
TEST(MidiTransformer, ReplaysEndsThenVoicesThenEventsInFixedOrder)
{
    auto frame = MakeFrame();
    // Level 126.6 gives velocity 127 by rounding and pressure 126 by truncation; pitch 60.25
    // against note 60 gives the 0.25 bend.
    AddVoice(*frame, 1, 60, 126.6f, 1, 60.25f);
    // Age 5 makes this a held voice, so there is no NoteOn line. Level 0.3 is raised to 1, and
    // pitch 61.5 against note 62 gives -0.5.
    AddVoice(*frame, 3, 62, 0.3f, 5, 61.5f);
    AddVoice(*frame, 1, 64, std::numeric_limits<float>::quiet_NaN(), 1, 64.0f);
    frame->AddEvent(juce::MidiMessage::controllerEvent(2, 7, 100));
    frame->AddEvent(juce::MidiMessage::programChange(1, 5));

    RecordingTransformer t;
    // The released pairs 1/40 and 2/41 each become a velocity-0 NoteOn.
    t.TransformFrame(*frame, Pairs({ { 1, 40 }, { 2, 41 } }));

    const std::vector<std::string> expected = {
        "on 1 40 0",      "on 2 41 0",                              // every end before any voice
        "on 1 60 127",    "pressure 1 60 126", "bend 1 60",         // new voice: on, pressure, bend
        "pressure 3 62 1", "bend 3 62",                             // held voice: no on
        "on 1 64 1",      "pressure 1 64 1",   "bend 1 64",         // NaN level counts as 1
        "event b1 07 64", "event c0 05",
    };
    EXPECT_EQ(t.calls, expected);
    // There is one bend per voice, in voice order.
    ASSERT_EQ(t.bends.size(), 3u);
    EXPECT_EQ(t.bends[0], 0.25);
    EXPECT_EQ(t.bends[1], -0.5);
    EXPECT_EQ(t.bends[2], 0.0);
}

TEST(MidiTransformer, VelocityRoundsHalfUpAndPressureTruncates)
{
    struct Case
    {
        float level;
        int velocity;
        int pressure;
    };
    // Velocity rounds half up (1.5 → 2, 2.5 → 3, 64.99 → 65), while pressure truncates (2.5 → 2,
    // 64.99 → 64). Any level under 1, including -20 and NaN, gives 1 for both. 300 passes
    // unchanged, and infinity stops at 1 << 30 = 1073741824.
    const Case cases[] = {
        { 0.3f, 1, 1 },     { -20.0f, 1, 1 },   { 1.49f, 1, 1 }, { 1.5f, 2, 1 },
        { 2.5f, 3, 2 },     { 64.99f, 65, 64 }, { 126.6f, 127, 126 },
        { std::numeric_limits<float>::quiet_NaN(), 1, 1 },
        // Levels beyond the MIDI scale are passed on (the modules use them as
        // levels); absurd ones are held below 2^30 instead of overflowing.
        { 300.0f, 300, 300 }, { std::numeric_limits<float>::infinity(), 1 << 30, 1 << 30 },
    };
    for (const Case& c : cases)
    {
        auto frame = MakeFrame();
        // No age is given, yet the voice still gets an on line, so it counts as starting here.
        AddVoice(*frame, 1, 50, c.level);
        RecordingTransformer t;
        t.TransformFrame(*frame, Pairs({}));
        // Exactly on, pressure and bend are expected: the frame has no releases and no events.
        ASSERT_EQ(t.calls.size(), 3u);
        EXPECT_EQ(t.calls[0], "on 1 50 " + std::to_string(c.velocity)) << "level " << c.level;
        EXPECT_EQ(t.calls[1], "pressure 1 50 " + std::to_string(c.pressure)) << "level " << c.level;
    }
}

TEST(MidiTransformer, ReadsTheNewestEntriesAndFormsTheBendInSinglePrecision)
{
    auto frame = MakeFrame();
    // Age 7 marks the voice as held, so pressure is the first line.
    FrameVoice& v = AddVoice(*frame, 1, 60, 10.0f, 7);
    // Indices past the ring wrap round it; the difference is a float32 one.
    v.levelIndex = 23;
    // The test expects level index 23 to land on slot 3, so 90.4 is the level read, truncated to
    // pressure 90.
    v.levelHistory[3] = 90.4f;
    v.pitchIndex = 5;
    // The bend is worked out as the float difference 60.1f - 60.0f and then widened, which is not
    // the double 0.1.
    v.pitchHistory[5] = 60.1f;
    frame->eventCount = 70; // more than the list holds: held to 64 empty events

    RecordingTransformer t;
    NotePairList released = Pairs({});
    // A negative released count must produce no end calls; the first line is already the voice's
    // pressure.
    released.count = -3;
    t.TransformFrame(*frame, released);
    ASSERT_GE(t.calls.size(), 2u);
    EXPECT_EQ(t.calls[0], "pressure 1 60 90");
    EXPECT_EQ(t.bends[0], static_cast<double>(60.1f - 60.0f));
    // There are two voice lines plus one line per event slot, so the bogus count of 70 never reads
    // past the list.
    EXPECT_EQ(t.calls.size(), 2u + kFrameMaxEvents);
}

// A machine that logs its note calls and keeps no voices.
class LoggingMachine : public MidiProcessor
{
public:
    LoggingMachine() : MidiProcessor(13) {}
    juce::String GetName() override { return "Chord Wheel"; }
    std::vector<std::string> calls;

protected:
    // Only NoteOn is overridden, so both releases (velocity 0) and starts are logged as
    // channel:note:velocity.
    void NoteOn(int channel, int note, int velocity) override
    {
        calls.push_back(std::to_string(channel) + ":" + std::to_string(note) + ":" + std::to_string(velocity));
    }
};

TEST(MidiProcessor, ReleasesEndedAndRestruckNotesAcrossBlocks)
{
    LoggingMachine machine;
    AudioBlock block;

    // First block: nothing held, every new voice starts.
    auto a = MakeFrame();
    AddVoice(*a, 1, 60, 50.0f, 1);
    AddVoice(*a, 0, 64, 40.0f, 1);
    AddVoice(*a, 2, 67, 30.0f, 1);
    machine.Process(block, a.get());
    // Starts come in the order the voices were added.
    EXPECT_EQ(machine.calls, (std::vector<std::string> { "1:60:50", "0:64:40", "2:67:30" }));

    // Second block: 60 struck again (age 1) is released and started in the
    // same call; the channel-0 pair stays held by note 64 on another
    // channel; 67 is gone.
    machine.calls.clear();
    auto b = MakeFrame();
    AddVoice(*b, 1, 60, 70.0f, 1);
    AddVoice(*b, 5, 64, 40.0f, 9);
    machine.Process(block, b.get());
    // Releases of ended and restruck notes come first, then the new start of 60.
    EXPECT_EQ(machine.calls, (std::vector<std::string> { "1:60:0", "2:67:0", "1:60:70" }));

    // Third block: no voices release every held pair.
    machine.calls.clear();
    auto c = MakeFrame();
    machine.Process(block, c.get());
    // Pair 64 is released on channel 5, the channel its voice had last, not channel 0 where it
    // began.
    EXPECT_EQ(machine.calls, (std::vector<std::string> { "1:60:0", "5:64:0" }));
    // A voiceless block empties the held-pair list.
    EXPECT_EQ(machine.GetHeldPairs().count, 0);
}

TEST(MidiProcessor, CarriesBlockDataAndAccumulatesFlagsWithoutTouchingVoices)
{
    LoggingMachine machine;
    AudioBlock block;

    // The argument to MakeFrame reaches out->blockMs, as checked below.
    auto in = MakeFrame(4.0f);
    in->historyBlockMs = 4.5f;
    in->flags = 1;
    in->lateNoteOffs = 1;
    in->polyPressure = 1;
    in->inputEnvelope = 0.75f;
    in->styleLow = 30;
    in->styleHigh = 90;
    in->AddEvent(juce::MidiMessage::controllerEvent(1, 64, 127));
    AddVoice(*in, 1, 60, 50.0f);
    // Process returns the machine's own output frame, not the input frame.
    CadenzFrame* out = machine.Process(block, in.get());

    ASSERT_EQ(out, &machine.GetOutputFrame());
    EXPECT_EQ(out->voiceCount, 0); // the subclass makes the voices
    EXPECT_EQ(out->flags, 1u);
    EXPECT_EQ(out->lateNoteOffs, 1);
    EXPECT_EQ(out->polyPressure, 1);
    EXPECT_EQ(out->blockMs, 4.0f);
    EXPECT_EQ(out->historyBlockMs, 4.5f);
    EXPECT_EQ(out->inputEnvelope, 0.75f);
    EXPECT_EQ(out->styleLow, 30);
    EXPECT_EQ(out->styleHigh, 90);
    ASSERT_EQ(out->eventCount, 1);
    EXPECT_TRUE(out->events[0].ToMessage().isSustainPedalOn());

    auto next = MakeFrame();
    next->flags = 16;
    // Events and lateNoteOffs are replaced each block, but flags are ORed in: 1 | 16 = 17.
    out = machine.Process(block, next.get());
    EXPECT_EQ(out->flags, 17u) << "flag bits are never cleared";
    EXPECT_EQ(out->eventCount, 0);
    EXPECT_EQ(out->lateNoteOffs, 0);
}

// Forty voices over all 16 channels plus a full event list are followed by an empty frame that
// releases them all. This covers both the start path and the release path.
TEST(MidiProcessor, ProcessAllocatesNothing)
{
    MidiProcessor machine(1);
    AudioBlock block;
    auto a = MakeFrame();
    for (int i = 0; i < 40; ++i)
        AddVoice(*a, 1 + i % 16, 30 + i, 60.0f, 1);
    for (int i = 0; i < kFrameMaxEvents; ++i)
        a->AddEvent(juce::MidiMessage::controllerEvent(1, 1, i));
    auto b = MakeFrame();

    // The counter starts after both frames are built, so only the two Process calls are counted.
    testsupport::AllocationCounter counter;
    machine.Process(block, a.get());
    machine.Process(block, b.get());
    EXPECT_EQ(counter.Stop(), 0u);
}

TEST(MidiProcessor, DescribesItselfAsABuiltInMidiMachine)
{
    LoggingMachine machine;
    juce::PluginDescription d;
    // A preset update time must come through FillInPluginDescription unchanged.
    d.lastInfoUpdateTime = juce::Time(123456789);
    machine.FillInPluginDescription(d);
    EXPECT_EQ(d.name, "Chord Wheel");
    EXPECT_EQ(d.descriptiveName, "Chord Wheel");
    EXPECT_EQ(d.fileOrIdentifier, "Chord Wheel");
    EXPECT_EQ(d.pluginFormatName, "MidiMachine");
    EXPECT_EQ(d.category, "MidiMachine");
    EXPECT_EQ(d.manufacturerName, "Velmora");
    EXPECT_EQ(d.version, "1.0");
    EXPECT_EQ(d.uniqueId, 0);
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 0);
    EXPECT_EQ(d.numOutputChannels, 0);
    EXPECT_EQ(d.lastInfoUpdateTime.toMilliseconds(), 123456789);

    // The expected file time is built as local time through mktime, so the comparison holds in any
    // time zone; tm_isdst -1 lets mktime decide daylight saving.
    std::tm date {};
    date.tm_year = 2015 - 1900;
    date.tm_mon = 1;
    date.tm_mday = 1;
    date.tm_hour = 1;
    date.tm_min = 1;
    date.tm_isdst = -1;
    // mktime gives seconds, while juce::Time counts milliseconds, hence the × 1000.
    EXPECT_EQ(d.lastFileModTime.toMilliseconds(), static_cast<juce::int64>(std::mktime(&date)) * 1000);

    EXPECT_EQ(machine.GetVendorName(), "Velmora");
    EXPECT_EQ(machine.GetNumPrograms(), 1);
    EXPECT_EQ(machine.GetNumParameters(), 0);
    juce::MemoryBlock state;
    machine.GetState(state);
    // A machine with no parameters writes an empty state.
    EXPECT_EQ(state.getSize(), 0u);
}

// A machine with three parameters, for the shared state form.
class ThreeKnobs : public MidiProcessor
{
public:
    ThreeKnobs() : MidiProcessor(5) {}
    int GetNumParameters() override { return 3; }
    double GetParameter(int i) override { return values[i]; }
    void SetParameter(int i, double v) override { values[i] = v; }
    // 1/3 has no exact float value, so a float round trip shows up in the comparisons below.
    double values[3] { 0.25, 0.5, 1.0 / 3.0 };
};

TEST(MidiProcessor, ParameterStateIsOneFloatPerParameter)
{
    ThreeKnobs source;
    juce::MemoryBlock block("ab", 2); // appended after what is there
    SaveParameterState(source, block);
    // Three parameters × 4 bytes = 12, added after the 2 bytes already in the block.
    ASSERT_EQ(block.getSize(), 2u + 12u);
    float stored[3];
    // Reads the stored floats back, skipping the 2-byte prefix, in host byte order.
    std::memcpy(stored, static_cast<const char*>(block.getData()) + 2, 12);
    EXPECT_EQ(stored[2], static_cast<float>(1.0 / 3.0));

    ThreeKnobs target;
    target.values[0] = target.values[1] = target.values[2] = 0.0;
    // Eleven bytes is one short of 12, so the load fails and leaves every value untouched.
    EXPECT_FALSE(LoadParameterState(target, static_cast<const char*>(block.getData()) + 2, 11));
    EXPECT_EQ(target.values[0], 0.0);
    EXPECT_TRUE(LoadParameterState(target, static_cast<const char*>(block.getData()) + 2, 12));
    EXPECT_EQ(target.values[0], 0.25);
    // The loaded value is 1/3 rounded to float and then widened, not the double 1/3.
    EXPECT_EQ(target.values[2], static_cast<double>(static_cast<float>(1.0 / 3.0)));

    LoggingMachine none;
    juce::MemoryBlock empty;
    // Zero parameters append nothing, even to an empty block.
    SaveParameterState(none, empty);
    EXPECT_EQ(empty.getSize(), 0u);
}
} // namespace
