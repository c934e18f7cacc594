#pragma once

// A frame replayed as note events: the one order in which the note view of
// a frame is given to whoever builds on it (the MIDI machines' transformer,
// the note hooks of the modules):
//   1. every pair of `released` (notes of the previous input that ended),
//      in order;
//   2. every voice, in voice order, with its level, the newest of its level
//      ring but at least 1 (a NaN level counts as 1), and its newest pitch;
//      whether it is new (age 1) the voice itself tells;
//   3. every event of the frame, in order.
// Counts outside their capacities are held to them. Allocates nothing.

#include "engine/frame/CadenzFrame.h"

#include <cmath>

// Calls released(const NotePair&), voice(const FrameVoice&, float level,
// float pitch) and event(const FrameMidiEvent&).
template <typename Released, typename Voice, typename Event>
void ReplayFrame(const CadenzFrame& frame, const NotePairList& released, Released&& onReleased, Voice&& onVoice,
                 Event&& onEvent)
{
    const int pairs = ClampedCount(released.count, kFrameMaxNotePairs);
    for (int i = 0; i < pairs; ++i)
        onReleased(released.pairs[i]);

    const int voices = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < voices; ++i)
    {
        const FrameVoice& v = frame.voices[i];
        // fmax is the IEEE maxNum: a NaN level counts as 1.
        const float level = std::fmax(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f);
        onVoice(v, level, FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex));
    }

    const int events = ClampedCount(frame.eventCount, kFrameMaxEvents);
    for (int i = 0; i < events; ++i)
        onEvent(frame.events[i]);
}
