#pragma once

// The voices a MIDI machine module creates in its own output frame.

#include "engine/frame/CadenzFrame.h"

// Appends a voice for a note the machine starts: channel and note as given,
// settled pitch = note, history entries 1 to 16 holding the note (pitch ring)
// and `level` (level ring), all three ring indices 16, and age 0, so that
// its first history push in the same block shows it as a new note. Refused
// (false) when a voice of this note already sounds on `channel` (on any
// channel when it is 0), when 32 voices sound, or for a level that is not
// positive.
bool AddOwnVoice(CadenzFrame& frame, int channel, int note, float level);

// Removes the voice at `index`; later voices move down one place.
void RemoveOwnVoice(CadenzFrame& frame, int index);
