/*
 * Runs the Poly Tuner. The MidiProcessor base handles the block first, and note starts and ends
 * from it arrive through NoteOn, which adds or removes the tuner's own voices. Process then
 * copies, for each own voice, the newest pitch and level of the input voice with the same channel
 * and note. It returns null in every case, so the tuner's frame is only read from outside.
 */
#include "modules/midi/PolyTuneProcessor.h"

#include "engine/frame/FrameOperations.h"
#include "modules/midi/OwnVoices.h"

#include <cmath>

namespace
{
constexpr int kTrackerId = 12;
} // namespace

PolyTuneProcessor::PolyTuneProcessor() : MidiProcessor(kTrackerId) {}

CadenzFrame* PolyTuneProcessor::Process(AudioBlock& block, CadenzFrame* in)
{
    if (in == nullptr)
        return nullptr;
    MidiProcessor::Process(block, in);

    for (int k = 0; k < outputFrame.voiceCount; ++k)
    {
        FrameVoice& own = outputFrame.voices[k];
        const int source = FindVoice(*in, own.channel, own.note);
        if (source < 0)
            continue; // keeps its last pitch and level
        const FrameVoice& v = in->voices[source];
        own.string = v.string;
        own.brightness = v.brightness;
        own.extraValue = v.extraValue;
        // The level is floored at 1, so an input level of 0.3 is pushed as 1.0 and an own voice
        // never records a level below 1.
        FrameVoice::PushHistory(own, FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex),
                                std::fmax(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f),
                                in->blockMs);
    }
    return nullptr;
}

void PolyTuneProcessor::NoteOn(int channel, int note, int velocity)
{
    if (velocity < 1)
    {
        // A velocity below 1 is a note end. The voice is looked up by channel and note in the
        // tuner's own frame, not in the input.
        RemoveOwnVoice(outputFrame, FindVoice(outputFrame, channel, note));
        return;
    }
    // Refused when the note is held already or 32 notes are.
    AddOwnVoice(outputFrame, channel, note, static_cast<float>(velocity));
}
