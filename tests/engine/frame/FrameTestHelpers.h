#pragma once

#include "engine/frame/CadenzFrame.h"
#include "engine/frame/FrameOperations.h"

#include <memory>

namespace testframes
{
// A frame on the heap (they are tens of kilobytes), Reset and ready.
inline std::unique_ptr<CadenzFrame> MakeFrame(float blockMs = 5.0f)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    frame->blockMs = blockMs;
    frame->historyBlockMs = blockMs;
    return frame;
}

// Adds a voice and returns it; its newest pitch and level are set as given.
inline FrameVoice& AddVoice(CadenzFrame& frame, int channel, int note, float level = 100.0f, int age = 1)
{
    InsertNoteIntoFrame(frame, channel, note, 0, level);
    FrameVoice& v = frame.voices[frame.voiceCount - 1];
    v.age = age;
    return v;
}

inline NotePairList Pairs(std::initializer_list<NotePair> pairs)
{
    NotePairList list {};
    for (const auto& p : pairs)
        list.Append(p.channel, p.note);
    return list;
}
} // namespace testframes
