#pragma once

// Turns one block's frame into MIDI 1.0 channel messages: the frame's own
// events, note-offs for notes that stopped since the previous block, a
// centred pitch bend and a note-on for every new voice, optional channel or
// polyphonic pressure, and, while exactly one voice sounds, a pitch bend that
// follows it. Keeps no state; audio thread. `out` is cleared and refilled:
// reserve its capacity up front so that the audio thread does not allocate.

#include "engine/frame/CadenzFrame.h"

#include <vector>

namespace juce
{
class MidiMessage;
}

// `held`: the (channel, note) pairs that sounded in the previous block.
// `bendRange`: semitones for a full bend; below 1 only the centring bends of
// new voices are sent.
void MidiFromVoices(const CadenzFrame& frame, const NotePairList& held, int bendRange,
                    std::vector<juce::MidiMessage>& out);

// The 7-bit value (1..127) a level on the velocity scale becomes.
int LevelToMidiValue(float level);

// The 14-bit bend value (1..16383) of a pitch `pitch` around `note`.
int PitchBendValue(float pitch, int note, int bendRange);
