#include "modules/midi/MidiLegatoModule.h"

#include "engine/frame/FrameOperations.h"
#include "modules/midi/OwnVoices.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr const char* kChoiceNames[MidiLegatoModule::kChoices] = {
    "Disabled",
    "Legato / No added sustain",
    "Legato / 5 ms",
    "Legato / 10 ms",
    "Legato / 20 ms",
    "Legato / 50 ms",
    "Legato / 100 ms",
    "Legato / 250 ms",
    "Legato / 500 ms",
    "Legato / 1 second",
    "Legato / Infinite sustain",
};

constexpr int kChoiceMs[MidiLegatoModule::kChoices] = { 0, 0, 5, 10, 20, 50, 100, 250, 500, 1000, 0 };

// Long enough to outlast any session; a cut short brings it to one block.
constexpr int kEndless = INT_MAX;
} // namespace

const char* MidiLegatoModule::LegatoSelector::GetItemName(int index)
{
    return index >= 0 && index < kChoices ? kChoiceNames[index] : "-";
}

void MidiLegatoModule::LegatoSelector::SelectItem(int index)
{
    module.SetChoice(index);
}

MidiLegatoModule::MidiLegatoModule(ModuleAPI* hostApi) : CadenzModule(hostApi, kMidiMachine)
{
    outputFrame.Reset();
    heldPairs.count = 0;
}

void MidiLegatoModule::SetChoice(int index)
{
    if (index >= 0 && index < kChoices)
        choice.store(index, std::memory_order_relaxed);
}

int MidiLegatoModule::ChoiceMilliseconds(int index)
{
    return index >= 0 && index < kChoices ? kChoiceMs[index] : 0;
}

int MidiLegatoModule::EndCountdown() const
{
    if (blockChoice == kInfiniteSustain)
        return kEndless;
    if (blockChoice == kNoAddedSustain)
        return 1;
    // floor(time / block + 0.5) blocks, at least two; a block duration that
    // is missing or not finite gives the minimum.
    const double blockMs = outputFrame.blockMs;
    const double blocks = blockMs > 0.0 ? std::floor(kChoiceMs[blockChoice] / blockMs + 0.5) : 2.0;
    return blocks >= 2.0 ? static_cast<int>(std::min(blocks, 1.0e9)) : 2;
}

void MidiLegatoModule::EndNote(int note, int channel)
{
    const int index = FindVoice(outputFrame, channel, note);
    if (index >= 0)
        RemoveOwnVoice(outputFrame, index);
    // One deferred end per note: an end on a second channel of the same note
    // overwrote the first one's channel. Whatever own voice of this note has
    // no input left goes too, instead of sounding forever.
    if (input == nullptr)
        return;
    for (int k = outputFrame.voiceCount - 1; k >= 0; --k)
    {
        const FrameVoice& own = outputFrame.voices[k];
        if (own.note == note && FindVoice(*input, own.channel, own.note) < 0)
            RemoveOwnVoice(outputFrame, k);
    }
}

CadenzFrame* MidiLegatoModule::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return &outputFrame;
    input = in;
    blockChoice = choice.load(std::memory_order_relaxed);

    // Deferred ends, note 0 included.
    for (int m = 0; m < 128; ++m)
    {
        if (endCountdown[m] < 1)
            continue;
        if (--endCountdown[m] == 0 && outputFrame.voiceCount > 0)
            EndNote(m, endChannel[m]);
    }

    RunMachineStep(*in, heldPairs, outputFrame);

    for (int k = 0; k < outputFrame.voiceCount; ++k)
    {
        FrameVoice& own = outputFrame.voices[k];
        const int source = FindVoice(*in, own.channel, own.note);
        // A note whose input has ended keeps its last pitch and level.
        const FrameVoice& from = source >= 0 ? in->voices[source] : own;
        const float pitch = FrameVoice::NewestEntry(from.pitchHistory, from.pitchIndex);
        const float level = std::fmax(FrameVoice::NewestEntry(from.levelHistory, from.levelIndex), 1.0f);
        FrameVoice::PushHistory(own, pitch, level, in->blockMs);
    }

    outputFrame.externalAnalysis = nullptr;
    input = nullptr;
    return &outputFrame;
}

void MidiLegatoModule::NoteOn(int channel, int note, int velocity)
{
    if (note < 0 || note > 127)
        return;

    if (velocity <= 0)
    {
        if (blockChoice == kDisabled)
        {
            const int index = FindVoice(outputFrame, channel, note);
            if (index >= 0)
                RemoveOwnVoice(outputFrame, index);
            endCountdown[note] = 0;
            return;
        }
        endCountdown[note] = EndCountdown();
        endChannel[note] = channel;
        return;
    }

    if (blockChoice != kDisabled)
        for (int m = 0; m < 128; ++m)
            if (m != note && endCountdown[m] >= 1)
                endCountdown[m] = 1;

    const int existing = FindVoice(outputFrame, channel, note);
    if (existing >= 0)
    {
        const FrameVoice& own = outputFrame.voices[existing];
        if (std::fmax(FrameVoice::NewestEntry(own.levelHistory, own.levelIndex), 1.0f) >= static_cast<float>(velocity))
        {
            endCountdown[note] = 0; // sounds on, no new start
            return;
        }
        RemoveOwnVoice(outputFrame, existing);
    }

    // Refused when the note still sounds on this channel (any channel for
    // channel 0) or when 32 own voices sound.
    AddOwnVoice(outputFrame, channel, note, static_cast<float>(velocity));
    if (existing >= 0)
        endCountdown[note] = 0;
}

void MidiLegatoModule::PaintControls(const Sprite*, Texture*, MouseState*)
{
    // The choice list is drawn and driven by the panel toolkit's selector,
    // which reaches the module through GetSelector().
}

MidiLegatoProcessor::MidiLegatoProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "MIDI Legato", id)
{
    SetModule(std::make_unique<MidiLegatoModule>(&GetHostAPI()));
}
