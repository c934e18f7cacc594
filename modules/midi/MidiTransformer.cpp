#include "modules/midi/MidiTransformer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
int HeldCount(std::int32_t count, int capacity)
{
    return count < 0 ? 0 : (count > capacity ? capacity : count);
}

float RingEntry(const float (&ring)[kVoiceHistoryLength], std::int32_t index)
{
    const int i = ((index % kVoiceHistoryLength) + kVoiceHistoryLength) % kVoiceHistoryLength;
    return ring[i];
}

// An integer of a value at least 1; absurd (or infinite) levels are held
// below 2^30 so that the conversion cannot overflow.
int HeldInteger(float value)
{
    constexpr float kLimit = 1073741824.0f;
    return value < kLimit ? static_cast<int>(value) : static_cast<int>(kLimit);
}
} // namespace

void MidiTransformer::TransformFrame(const CadenzFrame& frame, const NotePairList& released)
{
    const int pairs = HeldCount(released.count, kFrameMaxNotePairs);
    for (int i = 0; i < pairs; ++i)
        NoteOn(released.pairs[i].channel, released.pairs[i].note, 0);

    const int voices = HeldCount(frame.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < voices; ++i)
    {
        const FrameVoice& v = frame.voices[i];
        // fmaxf is the IEEE maxNum: a NaN level counts as 1.
        const float level = std::fmax(RingEntry(v.levelHistory, v.levelIndex), 1.0f);
        const float pitch = RingEntry(v.pitchHistory, v.pitchIndex);
        if (v.age == 1)
            NoteOn(v.channel, v.note, HeldInteger(std::floor(level + 0.5f)));
        NotePressure(v.channel, v.note, HeldInteger(level));
        NoteBend(v.channel, v.note, static_cast<double>(pitch - static_cast<float>(v.note)));
    }

    const int events = HeldCount(frame.eventCount, kFrameMaxEvents);
    for (int i = 0; i < events; ++i)
    {
        // At most eight bytes: the message keeps them inline, nothing is allocated.
        const juce::MidiMessage message = frame.events[i].ToMessage();
        HandleMidiMessage(message);
    }
}
