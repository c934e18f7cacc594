#include "engine/PlayerNoteFrame.h"

#include "engine/frame/FrameOperations.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace
{
constexpr int kDisplayBlocks = 9;

float AtLeastOne(float level)
{
    return level > 1.0f ? level : 1.0f; // NaN counts as 1
}

float NewestPitch(const FrameVoice& v)
{
    return FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex);
}

float NewestLevel(const FrameVoice& v)
{
    return FrameVoice::NewestEntry(v.levelHistory, v.levelIndex);
}

// A voice that the block's ageing brings to 1. InsertNoteIntoFrame refuses a
// note already sounding on the channel and any note once 32 voices sound.
void AddNewVoice(CadenzFrame& frame, int channel, int note, float level)
{
    if (InsertNoteIntoFrame(frame, channel, note, 0, level) == 1)
        frame.voices[frame.voiceCount - 1].age = 0;
}

void StoreEvent(CadenzFrame& frame, const juce::MidiMessageMetadata& m)
{
    if (frame.eventCount < 0)
        frame.eventCount = 0;
    if (frame.eventCount >= kFrameMaxEvents || m.numBytes > FrameMidiEvent::kMaxBytes)
        return;
    FrameMidiEvent& e = frame.events[frame.eventCount++];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.bytes, m.data, static_cast<std::size_t>(m.numBytes));
    e.size = m.numBytes;
    e.timeStamp = static_cast<double>(m.samplePosition);
}

// Whether T's voice was struck in this block: it is new to the tracker and
// not the very record that was already new in the previous block.
bool StruckNow(const FrameVoice& v, const TrackedStrikeMemory& strikes)
{
    if (v.age != 1)
        return false;
    for (int i = 0; i < ClampedCount(strikes.count, kFrameMaxVoices); ++i)
        if (SameVoiceRecord(strikes.voices[i], v))
            return false;
    return true;
}

template <typename T>
void Publish(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
} // namespace

void MergeIncomingMidi(CadenzFrame& noteFrame, const juce::MidiBuffer& midi)
{
    for (const juce::MidiMessageMetadata m : midi)
    {
        if (m.numBytes < 1)
            continue;
        const std::uint8_t status = m.data[0];
        const int kind = status & 0xF0;
        const bool channelMessage = status < 0xF0;

        if (channelMessage && (kind == 0x80 || kind == 0x90))
        {
            if (m.numBytes < 3)
                continue; // a note message without its data bytes carries no note
            const int channel = (status & 0x0F) + 1;
            const int note = m.data[1] & 0x7F;
            const int velocity = m.data[2] & 0x7F;
            const int sounding = FindVoice(noteFrame, channel, note);
            if (kind == 0x90 && velocity > 0)
            {
                // A note struck again restarts as the newest voice.
                RemoveVoice(noteFrame, sounding);
                AddNewVoice(noteFrame, channel, note, static_cast<float>(velocity));
            }
            else
            {
                RemoveVoice(noteFrame, sounding);
            }
        }
        else if (channelMessage && kind == 0xE0)
        {
            // Bends of the incoming MIDI do not reach the frame: the voices'
            // pitches are the tracker's.
        }
        else
        {
            StoreEvent(noteFrame, m);
        }
    }
}

void MergeTrackedVoices(CadenzFrame& noteFrame, const CadenzFrame& tracked, NotePairList& trackedNotes,
                        TrackedStrikeMemory& strikes)
{
    // The analysis up to and including analysisBlock; the records after it
    // stay the note frame's.
    constexpr std::size_t kHandedOver = offsetof(FrameAnalysis, analysisBlock) + sizeof(FrameAnalysis::analysisBlock);
    std::memcpy(&noteFrame.analysis, &tracked.analysis, kHandedOver);

    // Notes tracked in the previous block that T no longer holds, or holds
    // as a voice struck in this block.
    NotePairList released;
    released.count = 0;
    for (int i = 0; i < ClampedCount(trackedNotes.count, kFrameMaxNotePairs); ++i)
    {
        const NotePair& pair = trackedNotes.pairs[i];
        const int v = FindVoice(tracked, pair.channel, pair.note);
        if (v < 0 || StruckNow(tracked.voices[v], strikes))
            released.Append(pair.channel, pair.note);
    }

    const int trackedVoices = ClampedCount(tracked.voiceCount, kFrameMaxVoices);
    trackedNotes.count = 0;
    strikes.count = 0;
    for (int i = 0; i < trackedVoices; ++i)
    {
        const FrameVoice& v = tracked.voices[i];
        trackedNotes.Append(v.channel, v.note);
        if (v.age == 1)
            std::memcpy(&strikes.voices[strikes.count++], &v, sizeof(FrameVoice));
    }

    for (int i = 0; i < released.count; ++i)
        RemoveVoice(noteFrame, FindVoice(noteFrame, released.pairs[i].channel, released.pairs[i].note));

    for (int i = 0; i < trackedVoices; ++i)
    {
        const FrameVoice& v = tracked.voices[i];
        if (FindVoice(noteFrame, v.channel, v.note) < 0)
            AddNewVoice(noteFrame, v.channel, v.note, AtLeastOne(NewestLevel(v)));
    }

    // Every voice of a tracked note follows the tracker's voice.
    for (int i = 0; i < ClampedCount(noteFrame.voiceCount, kFrameMaxVoices); ++i)
    {
        FrameVoice& w = noteFrame.voices[i];
        for (int j = 0; j < trackedVoices; ++j)
        {
            const FrameVoice& v = tracked.voices[j];
            if (v.note == w.note && (w.channel == 0 || v.channel == w.channel))
            {
                const std::int32_t age = w.age;
                w = v;
                w.age = age;
                break;
            }
        }
    }
}

void RefreshNoteDisplay(NoteDisplayEntry (&display)[128], const CadenzFrame& blockFrame)
{
    for (NoteDisplayEntry& e : display)
        if (e.countdown > 0)
            Publish(e.countdown, e.countdown - 1);

    for (int i = 0; i < ClampedCount(blockFrame.voiceCount, kFrameMaxVoices); ++i)
    {
        const FrameVoice& v = blockFrame.voices[i];
        if (v.note < 0 || v.note > 127)
            continue;
        NoteDisplayEntry& e = display[v.note];
        Publish(e.durationMs, blockFrame.blockMs * static_cast<float>(v.age));
        Publish(e.pitch, NewestPitch(v));
        Publish(e.level, AtLeastOne(NewestLevel(v)));
        Publish(e.string, v.string);
        Publish(e.brightness, v.brightness);
        Publish(e.unspecifiedValue, v.extraValue);
        Publish(e.countdown, kDisplayBlocks);
    }
}
