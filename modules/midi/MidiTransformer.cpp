/*
 * Turns a frame into calls to the virtual note operations by handing ReplayFrame three callbacks:
 * one for released pairs, one per voice and one per raw event. BeginMachineStep prepares a block
 * (released notes, remembered pairs, carried data), and RunMachineStep follows it with the replay.
 */
#include "modules/midi/MidiTransformer.h"

#include "engine/FrameStateProcessor.h"
#include "engine/frame/FrameOperations.h"
#include "engine/frame/FrameReplay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
// An integer of a value at least 1; absurd (or infinite) levels are held
// below 2^30 so that the conversion cannot overflow.
int HeldInteger(float value)
{
    constexpr float kLimit = 1073741824.0f;
    // A value not below the limit converts the limit itself, which fits in an int, rather than the
    // value, whose conversion could overflow.
    return value < kLimit ? static_cast<int>(value) : static_cast<int>(kLimit);
}
} // namespace

void MidiTransformer::TransformFrame(const CadenzFrame& frame, const NotePairList& released)
{
    ReplayFrame(
        frame, released, [this](const NotePair& pair) { NoteOn(pair.channel, pair.note, 0); },
        [this](const FrameVoice& v, float level, float pitch) {
            // Only a voice's first block starts the note; level 63.5 gives velocity floor(64.0) =
            // 64, then pressure 63 on the next line.
            if (v.age == 1)
                NoteOn(v.channel, v.note, HeldInteger(std::floor(level + 0.5f)));
            NotePressure(v.channel, v.note, HeldInteger(level));
            // Pitch 60.25 on note 60 bends by 0.25 semitones.
            NoteBend(v.channel, v.note, static_cast<double>(pitch - static_cast<float>(v.note)));
        },
        [this](const FrameMidiEvent& event) {
            // At most eight bytes: the message keeps them inline, nothing is allocated.
            const juce::MidiMessage message = event.ToMessage();
            HandleMidiMessage(message);
        });
}

NotePairList BeginMachineStep(const CadenzFrame& in, NotePairList& heldPairs, CadenzFrame& out, MachineEvents events)
{
    NotePairList released;
    released.count = 0;
    // Released pairs must be collected before RememberVoicePairs overwrites heldPairs with this
    // input's notes, or no note would ever end.
    CollectReleasedNotes(in, heldPairs, released);
    RememberVoicePairs(in, heldPairs);
    CarryFrameData(in, out);
    // The events were copied by CarryFrameData just before, so clearing the count here leaves the
    // machine to rebuild the list itself.
    if (events == MachineEvents::rebuilt)
        out.eventCount = 0;
    return released;
}

void MidiTransformer::RunMachineStep(const CadenzFrame& in, NotePairList& heldPairs, CadenzFrame& out,
                                     MachineEvents events)
{
    const NotePairList released = BeginMachineStep(in, heldPairs, out, events);
    TransformFrame(in, released);
}
