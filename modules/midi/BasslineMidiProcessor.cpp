/*
 * Turns each block's tracked input notes into the Bassline machine's output frame. Process copies
 * the atomic parameters into `block` and applies any pending emptying of the output. It then runs
 * a fixed order of steps: end released notes, choose and play at most one bass voice, pass the
 * other new notes, replay the input's events, and refresh every output voice's history. Pedal
 * control changes reach HandleMidiMessage during the step and can set or end the bass note. The
 * bass note's source (bassChannel, bassNote) and the sounding bass voice (bassVoiceChannel,
 * bassVoiceNote) are kept apart, because the octave shift and the pedal can make them differ.
 */
#include "modules/midi/BasslineMidiProcessor.h"

#include "engine/frame/FrameOperations.h"
#include "modules/host/ScriptedEffect.h"
#include "modules/midi/OwnVoices.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
// Added to the input's flags on every output frame.
constexpr std::uint32_t kOwnNotesFlag = 16;
constexpr int kTrackerId = 5;

// Indexed by the Parameter enum; GetParameterName returns "" for any index outside it.
const char* const kParameterNames[BasslineMidiProcessor::kParameterCount] = {
    "Highest Bass Pitch", "Velocity Threshold", "Octave",           "Only Bass",
    "Auto Bass",          "Bass MIDI Channel",  "Pedal MIDI CC",
};

float Level(const FrameVoice& v)
{
    // The floor of 1 means a threshold of 0 or 1 never rejects a voice.
    return std::fmax(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f);
}

float Pitch(const FrameVoice& v)
{
    return FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex);
}

// The voice of lowest current pitch, the earlier one on ties; -1 for none.
int LowestVoice(const CadenzFrame& frame)
{
    int lowest = -1;
    // Compares current, possibly bent, pitch rather than note numbers; the strict less-than keeps
    // the earlier voice on ties.
    for (int i = 0; i < ClampedCount(frame.voiceCount, kFrameMaxVoices); ++i)
        if (lowest < 0 || Pitch(frame.voices[i]) < Pitch(frame.voices[lowest]))
            lowest = i;
    return lowest;
}

bool IsMidiNote(int note)
{
    return note >= 0 && note <= 127;
}
} // namespace

// lowestNote is declared before highestBassPitch, so it is set first and the default ceiling
// becomes 28 + 10 = 38 for the bass instrument and 48 for any other.
BasslineMidiProcessor::BasslineMidiProcessor(int instrumentCode)
    : MidiProcessor(kTrackerId)
    , lowestNote(instrumentCode == ScriptedEffect::kBassInstrument ? 28 : 38)
    , highestBassPitch(lowestNote + 10)
{
}

juce::String BasslineMidiProcessor::GetParameterName(int index)
{
    return index >= 0 && index < kParameterCount ? kParameterNames[index] : "";
}

double BasslineMidiProcessor::GetParameter(int index)
{
    switch (index)
    {
        case kHighestBassPitch:
            return static_cast<double>(static_cast<float>(highestBassPitch.load()) * (1.0f / 127.0f));
        case kVelocityThreshold:
            return velocityThreshold.load() / 127.0;
        case kOctave:
            // Octave -2, -1 and 0 read as 0, 0.5 and 1.
            return (octave.load() + 2) * 0.5;
        case kOnlyBass:
            return onlyBass.load() ? 1.0 : 0.0;
        case kAutoBass:
            return autoBass.load() ? 1.0 : 0.0;
        case kBassMidiChannel:
            // The default channel 1 reads as 0.0625.
            return bassMidiChannel.load() / 16.0;
        case kPedalMidiCC:
            return pedalController.load() / 127.0;
        default:
            return 0.0;
    }
}

void BasslineMidiProcessor::SetParameter(int index, double value)
{
    // Set before the switch, so even an unknown index requests the emptying; Process takes the
    // flag with exchange, so several setter calls before one block empty the output once.
    voicesClearPending.store(true);
    switch (index)
    {
        case kHighestBassPitch:
            highestBassPitch.store(ParameterStep(value, 127));
            break;
        case kVelocityThreshold:
            velocityThreshold.store(ParameterStep(value, 127));
            break;
        case kOctave:
            octave.store(ParameterStep(value, 2) - 2); // floor(2v - 1.5)
            break;
        case kOnlyBass:
            onlyBass.store(value > 0.5);
            break;
        case kAutoBass:
            autoBass.store(value > 0.5);
            break;
        case kBassMidiChannel:
            bassMidiChannel.store(ParameterStep(value, 16));
            break;
        case kPedalMidiCC:
            pedalController.store(ParameterStep(value, 127));
            break;
        default:
            break;
    }
}

CadenzFrame* BasslineMidiProcessor::Process(AudioBlock&, CadenzFrame* in)
{
    // With no input, the previous block's output frame is returned as it is.
    if (in == nullptr)
        return &outputFrame;

    // Must be loaded before BeginMachineStep, because HandleMidiMessage reads
    // block.pedalController and the limits during the step.
    block = { highestBassPitch.load(), velocityThreshold.load(), octave.load(),       onlyBass.load(),
              autoBass.load(),         bassMidiChannel.load(),   pedalController.load() };

    if (voicesClearPending.exchange(false))
    {
        // bassNote and bassChannel survive here, so PassNewNotes still withholds the source note,
        // and without Auto Bass no new candidate is taken while they are set.
        outputFrame.voiceCount = 0;
        bassVoiceNote = -1;
    }
    if (resetPending)
    {
        // Only on the first block: this also forgets the bass note's source.
        outputFrame.voiceCount = 0;
        bassChannel = 0;
        bassNote = 0;
        bassVoiceNote = -1;
        resetPending = false;
    }

    // The events come back through HandleMidiMessage, without the pedal's.
    const NotePairList released = BeginMachineStep(*in, heldPairs, outputFrame, MachineEvents::rebuilt);
    outputFrame.flags = in->flags | kOwnNotesFlag;
    outputFrame.styleLow = static_cast<std::uint8_t>(lowestNote);
    outputFrame.styleHigh = static_cast<std::uint8_t>(block.highestBassPitch);

    EndReleasedNotes(released);
    const int candidate = ChooseCandidate(*in);
    // Note 0 cannot become the bass, because bassNote 0 means no bass note.
    if (candidate >= 0 && in->voices[candidate].note >= 1)
        PlayBass(in->voices[candidate]);
    // Runs after PlayBass, so the new bassNote is already set and the candidate's own note is not
    // passed a second time.
    PassNewNotes(*in);
    ReplayInput(*in, released);
    // Runs last, so voices added in this block also get this block's pitch and level.
    RefreshVoices(*in);
    return &outputFrame;
}

bool BasslineMidiProcessor::IsBassVoice(int index) const
{
    if (bassVoiceNote < 0 || index < 0)
        return false;
    const FrameVoice& v = outputFrame.voices[index];
    return v.channel == bassVoiceChannel && v.note == bassVoiceNote;
}

void BasslineMidiProcessor::RemoveBassVoice()
{
    // Found again by channel and note, because the voice's index can change between blocks.
    if (bassVoiceNote >= 0)
        RemoveOwnVoice(outputFrame, FindVoice(outputFrame, bassVoiceChannel, bassVoiceNote));
    bassVoiceNote = -1;
}

void BasslineMidiProcessor::EndReleasedNotes(const NotePairList& released)
{
    for (int i = 0; i < ClampedCount(released.count, kFrameMaxNotePairs); ++i)
    {
        const NotePair pair = released.pairs[i];
        const int own = FindVoice(outputFrame, pair.channel, pair.note);
        // The end of the bass note's source leaves the bass voice sounding;
        // any other voice of that note ends with it.
        if (own < 0 || (pair.channel == bassChannel && pair.note == bassNote && IsBassVoice(own)))
            continue;
        RemoveOwnVoice(outputFrame, own);
    }
}

int BasslineMidiProcessor::ChooseCandidate(const CadenzFrame& in) const
{
    // Only the lowest voice is considered; if it fails a test, no other voice is tried.
    const int lowest = LowestVoice(in);
    if (lowest < 0)
        return -1;
    const FrameVoice& v = in.voices[lowest];
    if (v.note > block.highestBassPitch || Level(v) < static_cast<float>(block.velocityThreshold))
        return -1;
    // With Auto Bass the lowest voice must be new this block (age 1). Without it, the pedal must
    // be down and no bass note set yet.
    if (block.autoBass ? v.age != 1 : (!pedalDown || bassNote != 0))
        return -1;

    // A bass voice of the note that is at least as loud stays.
    if (outputFrame.voiceCount > 0)
    {
        // Looks for the bass channel at the source note (unshifted).
        const int own = FindVoice(outputFrame, block.bassMidiChannel, bassNote);
        if (own >= 0 && Level(outputFrame.voices[own]) >= Level(v))
            return -1;
    }
    return lowest;
}

void BasslineMidiProcessor::PlayBass(const FrameVoice& candidate)
{
    RemoveBassVoice();
    bassChannel = candidate.channel;
    bassNote = candidate.note;

    // For example, note 40 with octave -1 gives 28; note 5 with octave -2 gives -19, which is not
    // played, yet bassNote stays 5.
    const int shifted = bassNote + 12 * block.octave;
    // Removing both the unshifted and the shifted note on the bass channel keeps the new bass
    // voice from doubling an existing one.
    RemoveOwnVoice(outputFrame, FindVoice(outputFrame, block.bassMidiChannel, bassNote));
    RemoveOwnVoice(outputFrame, FindVoice(outputFrame, block.bassMidiChannel, shifted));
    // A bass note below MIDI note 0 is not played.
    if (IsMidiNote(shifted) && AddOwnVoice(outputFrame, block.bassMidiChannel, shifted, Level(candidate)))
    {
        bassVoiceChannel = block.bassMidiChannel;
        bassVoiceNote = shifted;
    }
}

void BasslineMidiProcessor::PassNewNotes(const CadenzFrame& in)
{
    for (int i = 0; i < ClampedCount(in.voiceCount, kFrameMaxVoices); ++i)
    {
        const FrameVoice& v = in.voices[i];
        // Only voices new this block pass; the bass note is skipped on every channel.
        if (v.age != 1 || v.note == bassNote)
            continue;
        if (block.onlyBass && (v.note > block.highestBassPitch || block.autoBass || pedalDown))
            continue;
        AddOwnVoice(outputFrame, v.channel, v.note, Level(v));
    }
}

void BasslineMidiProcessor::RefreshVoices(const CadenzFrame& in)
{
    for (int k = 0; k < outputFrame.voiceCount; ++k)
    {
        FrameVoice& own = outputFrame.voices[k];
        // The lookup uses the own voice's channel and note. A shifted bass voice, or one on a
        // channel the input does not use, finds no source.
        const int source = FindVoice(in, own.channel, own.note);
        if (source < 0)
        {
            // With no source, the voice repeats its own newest pitch and level, so it holds
            // steady.
            FrameVoice::PushHistory(own, Pitch(own), Level(own), in.blockMs);
            continue;
        }
        const FrameVoice& v = in.voices[source];
        own.string = v.string;
        own.brightness = v.brightness;
        own.extraValue = v.extraValue;
        // The bass note does not bend.
        const float pitch = v.note == bassNote ? static_cast<float>(v.note) : Pitch(v);
        FrameVoice::PushHistory(own, pitch, Level(v), in.blockMs);
    }
}

void BasslineMidiProcessor::HandleMidiMessage(const juce::MidiMessage& message)
{
    // The pedal is matched on any channel; every other message is passed on.
    if (!message.isController() || message.getControllerNumber() != block.pedalController)
    {
        outputFrame.AddEvent(message); // dropped beyond 64
        return;
    }

    // Values 64..127 count as pressed.
    pedalDown = message.getControllerValue() > 63;
    if (!pedalDown)
    {
        RemoveBassVoice();
        bassChannel = 0;
        bassNote = 0;
        return;
    }

    // The lowest note sounding now becomes the bass, if it could be one.
    const int lowest = LowestVoice(outputFrame);
    if (lowest < 0)
        return;
    const FrameVoice& own = outputFrame.voices[lowest];
    // The ceiling is shifted by the octave, because own bass voices sound shifted: a ceiling of 38
    // with octave -1 allows up to 26.
    if (own.note > block.highestBassPitch + 12 * block.octave || own.channel != block.bassMidiChannel
        || Level(own) < static_cast<float>(block.velocityThreshold))
        return;
    // Copied before RemoveBassVoice edits the output voices, so the values stay those of the
    // chosen voice.
    const int channel = own.channel;
    const int note = own.note;
    if (!IsBassVoice(lowest))
        RemoveBassVoice(); // a replaced bass note ends, as with a new candidate
    bassChannel = channel;
    bassNote = note;
    // Source and voice become the same own voice. A later release of an input note with this
    // channel and note then leaves it sounding.
    bassVoiceChannel = channel;
    bassVoiceNote = note;
}
