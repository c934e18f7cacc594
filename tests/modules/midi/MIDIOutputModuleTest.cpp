#include "modules/midi/MIDIOutputModule.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using miditest::AddVoice;
using miditest::MakeFrame;
using miditest::MakeRecordingDevice;
using miditest::PortLog;

// The routing as the module sees it: a current output the test exchanges,
// and a switch that makes the module's single try fail. Like the real
// routing it keeps every output it handed out, so the module never drops a
// last reference.
class FakeSource : public MidiOutputSource
{
public:
    bool TryGetCurrentOutput(MidiOutputDevice::Ptr& out) noexcept override
    {
        if (busy)
            return false;
        out = current;
        return true;
    }

    void Select(const MidiOutputDevice::Ptr& device)
    {
        if (device != nullptr)
            kept.push_back(device);
        current = device;
    }

    MidiOutputDevice::Ptr current;
    std::vector<MidiOutputDevice::Ptr> kept;
    bool busy = false;
};

// What a receiver makes of a message list, one text per message.
std::vector<std::string> Describe(const std::vector<juce::MidiMessage>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
    {
        const int ch = m.getChannel();
        if (m.isNoteOn())
            out.push_back("on " + std::to_string(ch) + " " + std::to_string(m.getNoteNumber()) + " "
                          + std::to_string(m.getVelocity()));
        else if (m.isNoteOff())
            out.push_back("off " + std::to_string(ch) + " " + std::to_string(m.getNoteNumber()));
        else if (m.isPitchWheel())
            out.push_back("bend " + std::to_string(ch) + " " + std::to_string(m.getPitchWheelValue()));
        else if (m.isChannelPressure())
            out.push_back("pressure " + std::to_string(ch) + " " + std::to_string(m.getChannelPressureValue()));
        else
            out.push_back("other");
    }
    return out;
}

// A module between a fake source and the script of input frames.
struct Output
{
    Output() : module(std::make_unique<MIDIOutputModule>(nullptr, &source)) {}

    // One block whose input holds the given (channel, note, level, pitch)
    // voices; `fresh` notes are new in this block.
    const CadenzFrame* Run(std::vector<std::tuple<int, int, float, float, bool>> voices)
    {
        input = MakeFrame();
        for (const auto& [ch, note, level, pitch, fresh] : voices)
            AddVoice(*input, ch, note, level, fresh ? 1 : 2, pitch);
        return module->Process(block, input.get());
    }

    FakeSource source;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
    std::unique_ptr<MIDIOutputModule> module;
};

TEST(MidiOutput, SendsMidiOneOnChannelOneAndMpeOnEachVoicesChannel)
{
    auto log = std::make_shared<PortLog>();
    {
        Output o;
        o.source.Select(MakeRecordingDevice(log, "Synth"));
        o.module->SetMpe(false);
        o.Run({ { 2, 60, 64.0f, 60.0f, true }, { 3, 64, 100.0f, 64.0f, true } });
        EXPECT_EQ(Describe(log->Messages()),
                  (std::vector<std::string> { "bend 1 8192", "on 1 60 64", "on 1 64 100" }));
        log->Clear();
        o.Run({});
        EXPECT_EQ(Describe(log->Messages()), (std::vector<std::string> { "off 1 60", "off 1 64" }));
    }
    log->Clear();
    {
        Output o;
        o.source.Select(MakeRecordingDevice(log, "Synth"));
        const CadenzFrame* out = o.Run({ { 2, 60, 64.0f, 60.0f, true }, { 3, 64, 100.0f, 64.0f, true } });
        EXPECT_EQ(Describe(log->Messages()),
                  (std::vector<std::string> { "bend 2 8192", "on 2 60 64", "pressure 2 64", "bend 3 8192",
                                              "on 3 64 100", "pressure 3 100" }));
        EXPECT_EQ(out->afterTouch, 1);
        EXPECT_EQ(out->voices[1].channel, 3);
        log->Clear();
        // The lone voice's bend equals the centring bend its channel got: it stays out.
        o.Run({ { 2, 60, 50.0f, 60.0f, false } });
        EXPECT_EQ(Describe(log->Messages()), (std::vector<std::string> { "off 3 64", "pressure 2 50" }));
        log->Clear();
        o.Run({ { 2, 60, 50.0f, 60.5f, false } });
        o.Run({ { 2, 60, 50.0f, 60.5f, false } });
        EXPECT_EQ(Describe(log->Messages()),
                  (std::vector<std::string> { "pressure 2 50", "bend 2 10240", "pressure 2 50" }));
    }
    EXPECT_TRUE(log->Hanging().empty());
}

TEST(MidiOutput, BendsASingleVoiceWithinTheChosenRange)
{
    struct Case
    {
        int entry;
        float pitch;
        std::vector<std::string> expected;
    };
    // Full deflection is the range; the value is 8192 + 8192 * bend / range,
    // rounded, and held just inside the 14 bits.
    const Case cases[] = {
        { 2, 60.5f, { "bend 1 8192", "on 1 60 80", "pressure 1 80", "bend 1 10240" } },
        { 1, 59.5f, { "bend 1 8192", "on 1 60 80", "pressure 1 80", "bend 1 4096" } },
        { 5, 63.0f, { "bend 1 8192", "on 1 60 80", "pressure 1 80", "bend 1 10240" } },
        { 3, 70.0f, { "bend 1 8192", "on 1 60 80", "pressure 1 80", "bend 1 16383" } },
        { 0, 61.0f, { "bend 1 8192", "on 1 60 80", "pressure 1 80" } }, // "No Bends": the centring bend only
    };
    for (const Case& c : cases)
    {
        auto log = std::make_shared<PortLog>();
        Output o;
        o.source.Select(MakeRecordingDevice(log, "Synth"));
        o.module->GetBendRangeSelector().SelectItem(c.entry);
        FrameSettings settings;
        settings.Reset();
        o.module->FillFrameSettings(settings);
        EXPECT_EQ(settings.pitchBendRange, MIDIOutputModule::RangeOfEntry(c.entry));
        o.Run({ { 1, 60, 80.0f, c.pitch, true } });
        EXPECT_EQ(Describe(log->Messages()), c.expected) << "entry " << c.entry;
    }

    // With two voices no following bend is sent.
    auto log = std::make_shared<PortLog>();
    Output o;
    o.source.Select(MakeRecordingDevice(log, "Synth"));
    o.Run({ { 2, 60, 80.0f, 60.5f, true }, { 3, 67, 80.0f, 67.5f, true } });
    log->Clear();
    o.Run({ { 2, 60, 80.0f, 60.5f, false }, { 3, 67, 80.0f, 67.5f, false } });
    EXPECT_EQ(Describe(log->Messages()), (std::vector<std::string> { "pressure 2 80", "pressure 3 80" }));

    auto& s = o.module->GetBendRangeSelector();
    EXPECT_EQ(s.GetNumItems(), 9);
    EXPECT_STREQ(s.GetItemName(0), "No Bends");
    EXPECT_STREQ(s.GetItemName(8), "Bend, Range 48");
    EXPECT_STREQ(s.GetItemName(9), "-");
    EXPECT_STREQ(s.GetItemName(-1), "-");
}

TEST(MidiOutput, AFormatChangeMidNoteLeavesNoNoteHanging)
{
    auto log = std::make_shared<PortLog>();
    Output o;
    o.source.Select(MakeRecordingDevice(log, "Synth"));
    o.Run({ { 2, 60, 80.0f, 60.0f, true }, { 3, 64, 80.0f, 64.0f, true } });
    EXPECT_TRUE(log->ledger.IsSounding(2, 60));

    // MPE off: the notes on channels 2 and 3 end there.
    o.module->SetMpe(false);
    log->Clear();
    o.Run({ { 2, 60, 80.0f, 60.0f, false }, { 3, 64, 80.0f, 64.0f, false } });
    EXPECT_EQ(Describe(log->Messages()), (std::vector<std::string> { "off 2 60", "off 3 64" }));
    EXPECT_TRUE(log->Hanging().empty());

    // A new note in MIDI 1.0, then back to MPE mid-note.
    o.Run({ { 2, 60, 80.0f, 60.0f, false }, { 4, 67, 80.0f, 67.0f, true } });
    EXPECT_TRUE(log->ledger.IsSounding(1, 67));
    o.module->SetMpe(true);
    o.Run({ { 2, 60, 80.0f, 60.0f, false }, { 4, 67, 80.0f, 67.0f, false } });
    EXPECT_TRUE(log->Hanging().empty());
    o.Run({});
    EXPECT_TRUE(log->Hanging().empty());
}

TEST(MidiOutput, ADeviceChangeMidNoteEndsTheNotesWhereTheySounded)
{
    auto first = std::make_shared<PortLog>();
    auto second = std::make_shared<PortLog>();
    Output o;
    o.source.Select(MakeRecordingDevice(first, "First"));
    o.Run({ { 2, 60, 80.0f, 60.0f, true } });
    ASSERT_TRUE(first->ledger.IsSounding(2, 60));

    // Another output: the note ends on the first, nothing starts on the second,
    // which gets the bend the first had already.
    o.source.Select(MakeRecordingDevice(second, "Second"));
    o.Run({ { 2, 60, 80.0f, 60.0f, false } });
    EXPECT_TRUE(first->Hanging().empty());
    EXPECT_EQ(Describe(second->Messages()), (std::vector<std::string> { "pressure 2 80", "bend 2 8192" }));

    // A note on the second output, then no output at all: it ends there.
    o.Run({ { 2, 60, 80.0f, 60.0f, false }, { 3, 62, 70.0f, 62.0f, true } });
    ASSERT_TRUE(second->ledger.IsSounding(3, 62));
    o.source.Select(nullptr);
    o.Run({ { 2, 60, 80.0f, 60.0f, false }, { 3, 62, 70.0f, 62.0f, false } });
    EXPECT_TRUE(second->Hanging().empty());

    // While the output is being exchanged the module keeps the one it has.
    o.source.Select(MakeRecordingDevice(first, "First again"));
    o.source.busy = true;
    first->Clear();
    o.Run({ { 3, 62, 70.0f, 62.0f, false }, { 5, 65, 70.0f, 65.0f, true } });
    EXPECT_TRUE(first->Messages().empty());
    o.source.busy = false;
    o.Run({ { 5, 65, 70.0f, 65.0f, false }, { 6, 69, 70.0f, 69.0f, true } });
    EXPECT_TRUE(first->ledger.IsSounding(6, 69));
    o.Run({});
    EXPECT_TRUE(first->Hanging().empty());
    EXPECT_TRUE(second->Hanging().empty());
}

TEST(MidiOutput, AModuleThatGoesAwayMidNoteHasItsNotesEnded)
{
    auto log = std::make_shared<PortLog>();
    auto shared = MakeRecordingDevice(log, "Synth");

    // Two modules on one output, each with its own notes.
    Output a;
    Output b;
    a.source.Select(shared);
    b.source.Select(shared);
    a.Run({ { 2, 60, 80.0f, 60.0f, true } });
    b.Run({ { 3, 72, 80.0f, 72.0f, true } });

    // The first goes (off the audio thread): its note ends at the output's
    // next use by the other module.
    a.module.reset();
    EXPECT_TRUE(log->ledger.IsSounding(2, 60));
    EXPECT_TRUE(shared->HasPendingNoteOffs());
    b.Run({ { 3, 72, 80.0f, 72.0f, false } });
    EXPECT_FALSE(log->ledger.IsSounding(2, 60));
    EXPECT_TRUE(log->ledger.IsSounding(3, 72));

    // The second goes too and the output closes: the last note ends there.
    b.module.reset();
    a.source.kept.clear();
    b.source.kept.clear();
    a.source.current = nullptr;
    b.source.current = nullptr;
    EXPECT_FALSE(log->closed);
    shared = nullptr;
    EXPECT_TRUE(log->closed);
    EXPECT_TRUE(log->Hanging().empty());
}

TEST(MidiOutput, PassesOnAFlaggedCopyAndSendsNothingWithoutAnOutput)
{
    Output o;
    auto in = MakeFrame();
    in->flags = 16;
    in->settings.pitchBendRange = 7;
    in->AddEvent(juce::MidiMessage::controllerEvent(1, 64, 127));
    AddVoice(*in, 2, 60, 80.0f, 1);
    const CadenzFrame* out = o.module->Process(o.block, in.get());
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, in.get());
    EXPECT_EQ(out->flags, 18u);
    EXPECT_EQ(out->settings.pitchBendRange, 7);
    EXPECT_EQ(out->eventCount, 1);
    EXPECT_EQ(out->voiceCount, 1);
    EXPECT_EQ(o.module->GetHeldNotes().count, 1) << "notes are followed without an output too";
    EXPECT_EQ(o.module->Process(o.block, nullptr), nullptr);

    MIDIOutputModule unrouted(nullptr, nullptr);
    EXPECT_NE(unrouted.Process(o.block, in.get()), nullptr);
    EXPECT_TRUE(unrouted.GetMpe());
    EXPECT_EQ(unrouted.GetBendRange(), 2);
    EXPECT_EQ(unrouted.GetKind(), CadenzModule::kMidiMachine);
}

// Counts what it is sent, allocating nothing.
class CountingPort : public MidiOutputPort
{
public:
    explicit CountingPort(int& count) : count(count) {}
    void SendNow(const juce::MidiMessage&) override { ++count; }
    juce::String GetName() const override { return "Counting"; }

private:
    int& count;
};

TEST(MidiOutput, ProcessAllocatesNothing)
{
    int sent = 0;
    Output o;
    o.source.Select(new MidiOutputDevice(std::make_unique<CountingPort>(sent), "Synth"));
    auto a = MakeFrame();
    for (int n = 0; n < 40; ++n)
        AddVoice(*a, 1 + n % 16, 30 + n, 60.0f, 1);
    for (int i = 0; i < kFrameMaxEvents; ++i)
        a->AddEvent(juce::MidiMessage::controllerEvent(1, 1, i));
    a->polyPressure = 1;
    auto b = MakeFrame();
    AddVoice(*b, 1, 30, 60.0f, 2);
    MidiOutputDevice::Ptr other(new MidiOutputDevice(std::make_unique<CountingPort>(sent), "Other"));
    o.source.kept.push_back(other);

    testsupport::AllocationCounter counter;
    o.module->Process(o.block, a.get());
    o.source.current = other;
    o.module->Process(o.block, b.get());
    EXPECT_EQ(counter.Stop(), 0u);
    EXPECT_GT(sent, 2 * 40 + kFrameMaxEvents);
}
} // namespace
