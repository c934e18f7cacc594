/*
 * Tests MidiFromVoices, which turns one frame's events and voices, together with the note pairs
 * held from the previous frame, into a list of MIDI messages. Judged by the expected texts, the
 * order is: the frame's events first, then note-offs for held notes that no voice carries, and for
 * each newly struck voice a centring bend and a note-on, optionally followed by pressures. A lone
 * sounding voice gets a following bend when a range is given. An optional SentBends record leaves
 * out bends that would not move a channel. LevelToMidiValue and PitchBendValue are also checked
 * directly, and Describe turns each output into a short text that the cases compare.
 */
#include "engine/MidiFromVoices.h"

#include "tests/engine/frame/FrameTestHelpers.h"
#include "tests/support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testframes::AddVoice;
using testframes::MakeFrame;
using testframes::Pairs;

// A compact text of the messages, e.g. "off1:60 bend1:8192 on1:62/100".
std::string Describe(const std::vector<juce::MidiMessage>& messages)
{
    // Only the kind, channel and main numbers go into the text; a controller shows its number but
    // not its value, so "cc2:64" is controller 64 on channel 2.
    std::string s;
    for (const auto& m : messages)
    {
        if (!s.empty())
            s += ' ';
        const std::string ch = std::to_string(m.getChannel());
        // Note-on is tested before note-off, so a message reads as "on" only when the framework
        // counts it as a note-on.
        if (m.isNoteOn())
            s += "on" + ch + ":" + std::to_string(m.getNoteNumber()) + "/" + std::to_string(m.getVelocity());
        else if (m.isNoteOff())
            s += "off" + ch + ":" + std::to_string(m.getNoteNumber());
        else if (m.isPitchWheel())
            s += "bend" + ch + ":" + std::to_string(m.getPitchWheelValue());
        else if (m.isChannelPressure())
            s += "cp" + ch + ":" + std::to_string(m.getChannelPressureValue());
        else if (m.isAftertouch())
            s += "pp" + ch + ":" + std::to_string(m.getNoteNumber()) + "/" + std::to_string(m.getAfterTouchValue());
        else if (m.isController())
            s += "cc" + ch + ":" + std::to_string(m.getControllerNumber());
        else
            s += "?";
    }
    return s;
}

std::string Convert(const CadenzFrame& frame, const NotePairList& held, int bendRange)
{
    std::vector<juce::MidiMessage> out;
    out.push_back(juce::MidiMessage()); // must be cleared first
    // If MidiFromVoices did not clear the list, the seeded default message would appear at the
    // front of the text and fail every comparison.
    MidiFromVoices(frame, held, bendRange, out);
    return Describe(out);
}

// The controller event comes before the note-offs. With an empty frame, each held pair ends, and
// its note-off follows the held list's order, channels included.
TEST(MidiFromVoices, EventsThenNoteOffsForEveryEndedNote)
{
    auto frame = MakeFrame();
    frame->AddEvent(juce::MidiMessage::controllerEvent(2, 64, 127));
    EXPECT_EQ(Convert(*frame, Pairs({ { 1, 60 }, { 1, 64 }, { 3, 67 } }), 2), "cc2:64 off1:60 off1:64 off3:67");
}

// Note 60 is held and struck again at age 1. Its note-off must precede its centring bend and
// note-on whether or not lateNoteOffs is set. Note 67 is new and only sounds.
TEST(MidiFromVoices, ReStruckNoteGetsItsNoteOffBeforeTheNewNoteOnInBothModes)
{
    for (int late : { 0, 1 })
    {
        auto frame = MakeFrame();
        frame->lateNoteOffs = static_cast<std::uint8_t>(late);
        AddVoice(*frame, 1, 60, 100.0f, 1);
        AddVoice(*frame, 1, 67, 100.0f, 1);
        EXPECT_EQ(Convert(*frame, Pairs({ { 1, 60 } }), 0), "off1:60 bend1:8192 on1:60/100 bend1:8192 on1:67/100")
            << "late note-offs " << late;
    }
}

// With lateNoteOffs, the new 62 is sounded before the note-off of 60, which no voice carries any
// more. 55 is still carried by a voice of age 8, so it gets no note-off.
TEST(MidiFromVoices, LateNoteOffsLetALegatoChangeSoundTheNewNoteFirst)
{
    auto frame = MakeFrame();
    frame->lateNoteOffs = 1;
    AddVoice(*frame, 1, 62, 90.0f, 1);
    AddVoice(*frame, 1, 55, 90.0f, 8); // still sounding: no note-off
    EXPECT_EQ(Convert(*frame, Pairs({ { 1, 60 }, { 1, 55 } }), 0), "bend1:8192 on1:62/90 off1:60");
}

TEST(MidiFromVoices, LevelsBecomeVelocitiesAndPressures)
{
    struct Case
    {
        float level;
        int value;
    };
    for (const Case c : { Case { 0.3f, 1 }, Case { 0.0f, 1 }, Case { -5.0f, 1 }, Case { NAN, 1 }, Case { 63.49f, 63 },
                          Case { 63.5f, 64 }, Case { 126.6f, 127 }, Case { 200.0f, 127 }, Case { INFINITY, 127 } })
        EXPECT_EQ(LevelToMidiValue(c.level), c.value) << c.level;

    auto frame = MakeFrame();
    // With both flags set, each new voice's note-on is followed by channel pressure and then poly
    // pressure, both carrying its velocity value (40, and 127 from 126.6).
    frame->afterTouch = 1;
    frame->polyPressure = 1;
    AddVoice(*frame, 4, 60, 40.0f, 1);
    AddVoice(*frame, 4, 64, 126.6f, 9);
    EXPECT_EQ(Convert(*frame, {}, 2), "bend4:8192 on4:60/40 cp4:40 pp4:60/40 cp4:127 pp4:64/127");
}

// The cases fit 8192 + (pitch − note) / range × 8192, clamped to 1..16383. Examples: 61 against 60
// with range 2 gives 8192 + 4096 = 12288; 60.5 with range 12 gives 8192 + 341.3, which is 8533; 64
// clamps to 16383; 40 clamps to 1; NaN stays centred at 8192.
TEST(MidiFromVoices, SingleVoiceBendFollowsItsPitch)
{
    struct Case
    {
        float pitch;
        int range;
        int value;
    };
    const Case cases[] = {
        { 61.0f, 2, 12288 }, { 60.0f, 2, 8192 },  { 59.0f, 2, 4096 }, { 64.0f, 2, 16383 },
        { 40.0f, 2, 1 },     { 60.5f, 12, 8533 }, { NAN, 2, 8192 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(PitchBendValue(c.pitch, 60, c.range), c.value) << c.pitch << " range " << c.range;

        auto frame = MakeFrame();
        // A voice of age 3 with its note held is already sounding, so only the following bend goes
        // out.
        FrameVoice& v = AddVoice(*frame, 1, 60, 100.0f, 3);
        v.pitchHistory[v.pitchIndex] = c.pitch;
        EXPECT_EQ(Convert(*frame, Pairs({ { 1, 60 } }), c.range), "bend1:" + std::to_string(c.value));
    }

    // 12288 goes out as the data bytes 0x00, 0x60.
    auto frame = MakeFrame();
    FrameVoice& v = AddVoice(*frame, 1, 60, 100.0f, 3);
    v.pitchHistory[v.pitchIndex] = 61.0f;
    std::vector<juce::MidiMessage> out;
    MidiFromVoices(*frame, {}, 2, out);
    // Nothing is held and the voice is not new, so the bend is the only message. 12288 is 0x3000:
    // the low seven bits give 0x00 and the value shifted right by seven gives 0x60.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getRawData()[1], 0x00);
    EXPECT_EQ(out[0].getRawData()[2], 0x60);
}

// Range 0 gives no following bend. Once a second voice exists, the sounding note 60 gets none
// either, and only the new 64 is centred and sounded.
TEST(MidiFromVoices, NoFollowingBendsWithoutARangeOrWithSeveralVoices)
{
    auto frame = MakeFrame();
    FrameVoice& v = AddVoice(*frame, 1, 60, 100.0f, 3);
    v.pitchHistory[v.pitchIndex] = 61.0f;
    EXPECT_EQ(Convert(*frame, Pairs({ { 1, 60 } }), 0), "");

    AddVoice(*frame, 1, 64, 100.0f, 1);
    EXPECT_EQ(Convert(*frame, Pairs({ { 1, 60 } }), 2), "bend1:8192 on1:64/100");
}

// With the output's record of sent bends, a bend that would leave the
// receiver's channel where it is stays out; every other bend goes.
TEST(MidiFromVoices, ABendEqualToTheLastOneSentOnItsChannelIsLeftOut)
{
    struct Step
    {
        int age;
        float pitch;
        int eventBend; // a bend among the frame's events, -1 none
        const char* expected;
    };
    // Trace: step 1 centres and strikes, and its following 8192 equals the centring bend, so it is
    // left out. Step 3's pitch 61 sends 12288, and step 4 repeats it, so nothing goes. In step 5
    // the event's 8192 moves the channel, so 12288 goes again. In step 6 the re-strike's centring
    // bend resets the record, so 12288 follows once more.
    const Step steps[] = {
        { 1, 60.0f, -1, "bend1:8192 on1:60/100" }, // the following bend equals the centring one
        { 2, 60.0f, -1, "" },
        { 3, 61.0f, -1, "bend1:12288" },
        { 4, 61.0f, -1, "" },
        { 5, 61.0f, 8192, "bend1:8192 bend1:12288" }, // the event moved the channel
        { 1, 61.0f, -1, "off1:60 bend1:8192 on1:60/100 bend1:12288" }, // struck again
    };
    SentBends sent;
    for (const Step& step : steps)
    {
        auto frame = MakeFrame();
        if (step.eventBend >= 0)
            frame->AddEvent(juce::MidiMessage::pitchWheel(1, step.eventBend));
        FrameVoice& v = AddVoice(*frame, 1, 60, 100.0f, step.age);
        v.pitchHistory[v.pitchIndex] = step.pitch;
        // Only the first step has no held pair, which is what makes its voice count as a first
        // strike.
        const NotePairList held = &step == steps ? NotePairList {} : Pairs({ { 1, 60 } });
        std::vector<juce::MidiMessage> out;
        MidiFromVoices(*frame, held, 2, out, &sent);
        EXPECT_EQ(Describe(out), step.expected) << "age " << step.age;
    }

    // Each channel has its own record; after Forget every bend goes again.
    auto other = MakeFrame();
    AddVoice(*other, 2, 60, 100.0f, 3);
    std::vector<juce::MidiMessage> out;
    MidiFromVoices(*other, Pairs({ { 2, 60 } }), 2, out, &sent);
    // The channel 2 voice's following bend is centred, and channel 2 has no record yet, so it
    // goes. The identical second call sends nothing. After Forget, the record is empty again.
    EXPECT_EQ(Describe(out), "bend2:8192");
    MidiFromVoices(*other, Pairs({ { 2, 60 } }), 2, out, &sent);
    EXPECT_EQ(Describe(out), "");
    sent.Forget();
    MidiFromVoices(*other, Pairs({ { 2, 60 } }), 2, out, &sent);
    EXPECT_EQ(Describe(out), "bend2:8192");
}

TEST(MidiFromVoices, ChannelZeroAndOutOfRangeChannels)
{
    auto frame = MakeFrame();
    AddVoice(*frame, 0, 60, 100.0f, 1);
    AddVoice(*frame, 20, 62, 100.0f, 1);
    // Channel 0 goes out on channel 1 and channel 20 on channel 16, so channels are kept within
    // 1..16.
    EXPECT_EQ(Convert(*frame, {}, 0), "bend1:8192 on1:60/100 bend16:8192 on16:62/100");

    // A held pair with channel 0 sounds on while any voice carries its note,
    // and its note-off goes out on channel 1.
    auto later = MakeFrame();
    AddVoice(*later, 7, 60, 100.0f, 4);
    // The held channel-0 pair matches a voice on channel 7 with the same note, so it is not ended.
    // With no voice at all, its note-off uses channel 1.
    EXPECT_EQ(Convert(*later, Pairs({ { 0, 60 } }), 0), "");
    EXPECT_EQ(Convert(*MakeFrame(), Pairs({ { 0, 60 } }), 0), "off1:60");
}

TEST(MidiFromVoices, AllocatesNothingWhenTheOutputHasRoom)
{
    auto frame = MakeFrame();
    frame->lateNoteOffs = 1;
    for (int i = 0; i < 6; ++i)
        AddVoice(*frame, 1, 40 + i, 100.0f, i == 0 ? 1 : 5);
    frame->AddEvent(juce::MidiMessage::controllerEvent(1, 7, 1));
    std::vector<juce::MidiMessage> out;
    // The reserve gives the output room ahead of time, so any allocation the counter sees comes
    // from MidiFromVoices itself.
    out.reserve(512);

    testsupport::AllocationCounter counter;
    // This case exercises every path at once: one new voice and five sounding, late note-offs, an
    // event, a held note 30 that ends and a held note 41 that still sounds.
    MidiFromVoices(*frame, Pairs({ { 1, 30 }, { 1, 41 } }), 2, out);
    EXPECT_EQ(counter.Stop(), 0u);
    EXPECT_FALSE(out.empty());
}
} // namespace
