/*
 * Builds one block's MIDI output from a frame. The frame's events are copied first. Next come
 * note-offs for held pairs whose voice has ended or was re-struck. Then, for each voice, a note-on
 * preceded by a centred bend, optional pressure, and a following bend when the frame has one
 * voice. Note-offs for pairs that were deferred go last. SendBend and the event loop keep
 * SentBends per channel so that a bend equal to the channel's last one is skipped.
 */
#include "engine/MidiFromVoices.h"

#include "engine/frame/FrameOperations.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
constexpr double kMaxBendDeflection = 0.9999;

std::uint8_t ChannelNibble(int channel)
{
    // Channels 1..16 become nibbles 0..15; out-of-range channels are pinned, so 0 gives 0 and 17
    // gives 15.
    const int c = channel - 1;
    return static_cast<std::uint8_t>(c < 0 ? 0 : (c > 15 ? 15 : c));
}

juce::MidiMessage Message(int status, int channel, int data1, int data2)
{
    // Data bytes are masked to 7 bits, so 200 becomes 72; the timestamp is left at 0.
    return juce::MidiMessage(static_cast<std::uint8_t>(status | ChannelNibble(channel)),
                             static_cast<std::uint8_t>(data1 & 127), static_cast<std::uint8_t>(data2 & 127), 0.0);
}

juce::MidiMessage TwoByteMessage(int status, int channel, int data1)
{
    return juce::MidiMessage(static_cast<std::uint8_t>(status | ChannelNibble(channel)),
                             static_cast<std::uint8_t>(data1 & 127), 0.0);
}

void SendNoteOff(std::vector<juce::MidiMessage>& out, const NotePair& pair)
{
    out.push_back(Message(0x80, pair.channel, pair.note, 0));
}

void SendBend(std::vector<juce::MidiMessage>& out, int channel, int value, SentBends* sent)
{
    if (sent != nullptr)
    {
        // The record is indexed by the same pinned nibble the message uses, so it matches the
        // channel that actually goes out.
        std::int16_t& last = sent->values[ChannelNibble(channel)];
        if (last == value)
            return; // the receiver's channel holds this bend already
        last = static_cast<std::int16_t>(value);
    }
    // The 14-bit value is split into low and high 7-bit bytes; 8192 gives 0 and 64.
    out.push_back(Message(0xE0, channel, value & 127, (value >> 7) & 127));
}

int Clamped(std::int32_t n, int limit)
{
    return n < 0 ? 0 : (n > limit ? limit : n);
}
} // namespace

void SentBends::Forget()
{
    for (auto& value : values)
        value = kNone;
}

int LevelToMidiValue(float level)
{
    // Levels below 1, and NaN because the comparison fails, become 1 so that a note-on never
    // carries velocity 0.
    const float l = level > 1.0f ? level : 1.0f; // NaN counts as silent
    if (l >= 127.0f)
        return 127;
    // Rounds half up: 63.5 gives 64.
    const int v = static_cast<int>(std::floor(l + 0.5f));
    return v < 1 ? 1 : (v > 127 ? 127 : v);
}

int PitchBendValue(float pitch, int note, int bendRange)
{
    if (bendRange < 1 || std::isnan(pitch))
        return 8192;
    double b = (static_cast<double>(pitch) - note) / bendRange;
    // The clamp keeps the result in 1..16383; a full upward deflection gives floor(0.9999*8192 +
    // 8192.5) = 16383.
    b = b < -kMaxBendDeflection ? -kMaxBendDeflection : (b > kMaxBendDeflection ? kMaxBendDeflection : b);
    // With pitch 61, note 60 and range 2, b is 0.5 and the result is floor(4096 + 8192.5) = 12288.
    return static_cast<int>(std::floor(b * 8192.0 + 8192.5));
}

void MidiFromVoices(const CadenzFrame& frame, const NotePairList& held, int bendRange,
                    std::vector<juce::MidiMessage>& out, SentBends* sent)
{
    out.clear();

    // Counts outside the fixed arrays are clamped, so a bad count cannot index past them.
    const int events = Clamped(frame.eventCount, kFrameMaxEvents);
    for (int i = 0; i < events; ++i)
    {
        out.push_back(frame.events[i].ToMessage());
        // Events always go out; a bend among them is what the channel holds next.
        if (sent != nullptr && out.back().isPitchWheel())
            sent->values[ChannelNibble(out.back().getChannel())] =
                static_cast<std::int16_t>(out.back().getPitchWheelValue());
    }

    // With late note-offs, notes that ended wait until after the block's
    // note-ons, so that a legato change sounds the new note before releasing
    // the old one; a re-struck note still gets its note-off first.
    NotePairList deferred;
    deferred.count = 0;
    const int pairs = Clamped(held.count, kFrameMaxNotePairs);
    for (int i = 0; i < pairs; ++i)
    {
        const NotePair& pair = held.pairs[i];
        const int v = FindVoice(frame, pair.channel, pair.note);
        // A found voice with age 1 started in this block, so the old note on that pair is released
        // before its new note-on.
        if (v >= 0 && frame.voices[v].age != 1)
            continue; // still sounding
        if (v < 0 && frame.lateNoteOffs)
            deferred.Append(pair.channel, pair.note);
        else
            SendNoteOff(out, pair);
    }

    const int voices = Clamped(frame.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < voices; ++i)
    {
        const FrameVoice& v = frame.voices[i];
        const int value = LevelToMidiValue(v.CurrentLevel());
        if (v.age == 1)
        {
            // Centring before the note-on makes the new note start unbent; with a record, this
            // bend is skipped when the channel already holds 8192.
            SendBend(out, v.channel, 8192, sent);
            out.push_back(Message(0x90, v.channel, v.note, value));
        }
        if (frame.afterTouch)
            out.push_back(TwoByteMessage(0xD0, v.channel, value));
        if (frame.polyPressure)
            out.push_back(Message(0xA0, v.channel, v.note, value));
        // Uses the unclamped voiceCount, so with several voices only the note-on centring bends go
        // out.
        if (bendRange >= 1 && frame.voiceCount == 1)
            SendBend(out, v.channel, PitchBendValue(v.CurrentPitch(), v.note, bendRange), sent);
    }

    // A deferred pair gets its note-off only if no voice sounds on it by this point.
    for (int i = 0; i < deferred.count; ++i)
        if (FindVoice(frame, deferred.pairs[i].channel, deferred.pairs[i].note) < 0)
            SendNoteOff(out, deferred.pairs[i]);
}
