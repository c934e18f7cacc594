/*
 * Adds and removes the voices a MIDI machine creates in its own output frame, on top of the shared
 * frame operations.
 */
#include "modules/midi/OwnVoices.h"

#include "engine/frame/FrameOperations.h"


bool AddOwnVoice(CadenzFrame& frame, int channel, int note, float level)
{
    if (InsertNoteIntoFrame(frame, channel, note, 0, level) != 1)
        return false;
    frame.voices[frame.voiceCount - 1].age = 0;
    return true;
}

void RemoveOwnVoice(CadenzFrame& frame, int index)
{
    RemoveVoice(frame, index);
}
