#pragma once

// Turns one block's frame into MIDI 1.0 channel messages: the frame's own
// events, note-offs for notes that stopped since the previous block, a
// centred pitch bend and a note-on for every new voice, optional channel or
// polyphonic pressure, and, while exactly one voice sounds, a pitch bend that
// follows it. Audio thread. `out` is cleared and refilled: reserve its
// capacity up front so that the audio thread does not allocate.
//
// A receiver keeps the last bend of each channel, so a bend equal to the one
// sent before on its channel changes nothing there; with a SentBends record
// of the output (the host's, a device's) such bends are left out. Without one
// every bend goes out.

#include "engine/frame/CadenzFrame.h"

#include <cstdint>
#include <vector>

namespace juce
{
class MidiMessage;
}

// The last pitch bend that went out on each of the 16 channels of one
// output. Owned by whoever sends to that output; audio thread.
struct SentBends
{
    static constexpr std::int16_t kNone = -1;

    std::int16_t values[16] = { kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone };

    // Nothing known any more: the next bend of every channel goes out (a new
    // receiver, or one that may have been reset).
    void Forget();
};

// `held`: the (channel, note) pairs that sounded in the previous block.
// `bendRange`: semitones for a full bend; below 1 only the centring bends of
// new voices are sent. `sent` (may be null): the output's last bends, read to
// leave out repeated bends and updated with every bend that goes out,
// including bends among the frame's events.
void MidiFromVoices(const CadenzFrame& frame, const NotePairList& held, int bendRange,
                    std::vector<juce::MidiMessage>& out, SentBends* sent = nullptr);

// The 7-bit value (1..127) a level on the velocity scale becomes.
int LevelToMidiValue(float level);

// The 14-bit bend value (1..16383) of a pitch `pitch` around `note`.
int PitchBendValue(float pitch, int note, int bendRange);
