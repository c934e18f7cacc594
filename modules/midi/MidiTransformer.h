#pragma once

// The note-event view of a frame that the MIDI machines are written against:
// a frame is replayed as note starts and ends, pressures, bends and raw
// events, and each machine builds its own notes from those calls.
//
// TransformFrame is the one implemented operation and is never overridden;
// the four note operations are virtual and do nothing here. Audio thread: no
// allocation (the raw events are copied into stack-held messages), no lock.

#include "engine/frame/CadenzFrame.h"

namespace juce
{
class MidiMessage;
}

// What becomes of the input's MIDI events in a machine's own frame: copied
// as they are, or emptied after the copy for a machine that rebuilds the
// list from HandleMidiMessage (withholding some events).
enum class MachineEvents
{
    kept,
    rebuilt,
};

// The first half of a MIDI machine's block, for machines that work on the
// ended notes themselves before they replay the input (or instead of it):
// works out which pairs of `heldPairs` (the previous input's notes) have
// ended or started again in `in` and returns them, remembers the input's
// notes in `heldPairs`, and carries the input's block data into the
// machine's own frame `out` (CarryFrameData: flags, option bytes, both block
// durations, input level, note range, events). Audio thread; no allocation.
NotePairList BeginMachineStep(const CadenzFrame& in, NotePairList& heldPairs, CadenzFrame& out,
                              MachineEvents events = MachineEvents::kept);

class MidiTransformer
{
public:
    virtual ~MidiTransformer() = default;

    // A note starts, or, with velocity 0, a note ends.
    virtual void NoteOn(int /*channel*/, int /*note*/, int /*velocity*/) {}
    virtual void NotePressure(int /*channel*/, int /*note*/, int /*pressure*/) {}
    // The note's current pitch minus its note number, in semitones.
    virtual void NoteBend(int /*channel*/, int /*note*/, double /*semitones*/) {}
    // One raw event of the frame.
    virtual void HandleMidiMessage(const juce::MidiMessage& /*message*/) {}

    // Replays `frame`, in this fixed order:
    //   1. NoteOn(channel, note, 0) for every pair of `released`, in order;
    //   2. for every voice, in voice order, with L = max(current level, 1)
    //      (a NaN level counts as 1):
    //        NoteOn(channel, note, floor(L + 0.5))   new voices (age 1) only
    //        NotePressure(channel, note, trunc(L))
    //        NoteBend(channel, note, current pitch - note)  (float32 difference)
    //   3. HandleMidiMessage for every event of the frame, in order.
    // Counts outside 0..64 are held to that range; velocities and pressures
    // of absurd levels are held below 2^30.
    void TransformFrame(const CadenzFrame& frame, const NotePairList& released);

    // The part of a block that every MIDI machine shares: BeginMachineStep,
    // then the input replayed with TransformFrame. The machine then finishes
    // its own frame.
    void RunMachineStep(const CadenzFrame& in, NotePairList& heldPairs, CadenzFrame& out,
                        MachineEvents events = MachineEvents::kept);
};
