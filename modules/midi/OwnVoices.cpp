#include "modules/midi/OwnVoices.h"

#include "engine/frame/FrameOperations.h"

#include <cstring>

bool AddOwnVoice(CadenzFrame& frame, int channel, int note, float level)
{
    if (InsertNoteIntoFrame(frame, channel, note, 0, level) != 1)
        return false;
    frame.voices[frame.voiceCount - 1].age = 0;
    return true;
}

void RemoveOwnVoice(CadenzFrame& frame, int index)
{
    const int n = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    if (index < 0 || index >= n)
        return;
    std::memmove(&frame.voices[index], &frame.voices[index + 1],
                 sizeof(FrameVoice) * static_cast<std::size_t>(n - index - 1));
    frame.voiceCount = n - 1;
}
