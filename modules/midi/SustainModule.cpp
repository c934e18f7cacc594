/*
 * Implements the Sustain machine. Each block, Process first applies any pedal change made by the
 * panel button. It then replays the input through the MidiTransformer step, whose callbacks reach
 * NoteOn and HandleMidiMessage. Last, it refreshes every own voice from its matching input voice.
 * While pedalApplied is set, a note end goes to Hold: the voice stays in outputFrame and its
 * channel and note join the held array, and ApplyPedal ends them all on a lift. The atomic pedal
 * byte is shared with the GL-thread panel, and pedalApplied is the audio thread's copy of it.
 */
#include "modules/midi/SustainModule.h"

#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/FrameOperations.h"
#include "modules/midi/MachinePanelControls.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
constexpr const char* kModeNames[3] = {
    "Piano-type sustain",
    "Hold synth, switch to guitar",
    "Forward CC64 to synth",
};
// Returned by Selector::GetItemValue, in the same order as kModeNames.
constexpr double kModeValues[3] = { 0.01, 0.02, 0.03 };
constexpr int kSwitchGlyph = 32;

// Without a host, each layer id is 0 instead of a fresh unique id.
int NextId(ModuleAPI* host)
{
    return host != nullptr ? host->NextUniqueId() : 0;
}
} // namespace

const char* SustainModule::Selector::GetItemName(int index)
{
    return index >= 0 && index < 3 ? kModeNames[index] : nullptr;
}

double SustainModule::Selector::GetItemValue(int index)
{
    return index >= 0 && index < 3 ? kModeValues[index] : 0.0;
}

SustainModule::SustainModule(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kMidiMachine), selectorLayer(NextId(hostApi)), buttonLayer(NextId(hostApi))
{
    // A null input to Process returns this frame as it was reset here.
    outputFrame.Reset();
}

CadenzFrame* SustainModule::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return &outputFrame;

    // A lift by the button ends the held notes as the controller's does.
    ApplyPedal(pedal.load() != 0);
    // The events come back through HandleMidiMessage, without the pedal's.
    RunMachineStep(*in, heldPairs, outputFrame, MachineEvents::rebuilt);
    // This runs after the replay, so voices that NoteOn added in this block also get their first
    // history entry here.
    RefreshVoices(*in);
    // Copies the input's splitter record onto the output frame.
    outputFrame.externalAnalysis = in->externalAnalysis;
    return &outputFrame;
}

void SustainModule::RefreshVoices(const CadenzFrame& in)
{
    // Several notes at once sound at whole notes; a single note bends.
    const bool rounding = outputFrame.voiceCount >= 2;
    for (int k = 0; k < outputFrame.voiceCount; ++k)
    {
        FrameVoice& own = outputFrame.voices[k];
        const int source = FindVoice(in, own.channel, own.note);
        // A voice with no matching input, such as a held note, repeats its own newest pitch and
        // level, unrounded. Its history keeps advancing at a constant value.
        float pitch = FrameVoice::NewestEntry(own.pitchHistory, own.pitchIndex);
        float level = FrameVoice::NewestEntry(own.levelHistory, own.levelIndex);
        if (source >= 0)
        {
            const FrameVoice& v = in.voices[source];
            own.string = v.string;
            own.brightness = v.brightness;
            own.extraValue = v.extraValue;
            pitch = FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex);
            if (rounding)
                pitch = std::floor(pitch + 0.5f);
            level = FrameVoice::NewestEntry(v.levelHistory, v.levelIndex);
        }
        // The floor of 1 keeps every pushed level at 1 or above.
        FrameVoice::PushHistory(own, pitch, std::fmax(level, 1.0f), in.blockMs);
    }
}

void SustainModule::NoteOn(int channel, int note, int velocity)
{
    if (velocity >= 1)
    {
        // Any result other than 1 means the note did not sound. The function returns early and
        // leaves the held list untouched.
        if (InsertNoteIntoFrame(outputFrame, channel, note, 1, static_cast<float>(velocity)) != 1)
            return;
        // Its first history push in this block makes it a new note.
        --outputFrame.voices[outputFrame.voiceCount - 1].age;
        // A restrike takes the note out of the held list, so a later pedal lift does not end the
        // newly started note.
        Unhold(channel, note);
        return;
    }
    if (pedalApplied)
        Hold(channel, note);
    else
        EndNote(channel, note);
}

void SustainModule::Hold(int channel, int note)
{
    if (FindVoice(outputFrame, channel, note) < 0)
        return; // nothing sounds to be held
    // A repeated end of the same note is ignored, so it is held once and ended once.
    for (int i = 0; i < heldCount; ++i)
        if (held[static_cast<std::size_t>(i)].channel == channel && held[static_cast<std::size_t>(i)].note == note)
            return;
    if (heldCount >= kHeldCapacity)
    {
        // Notes that a new one replaced (32 sounding) hold no voice any more.
        int kept = 0;
        for (int i = 0; i < heldCount; ++i)
        {
            const HeldNote h = held[static_cast<std::size_t>(i)];
            if (FindVoice(outputFrame, h.channel, h.note) >= 0)
                held[static_cast<std::size_t>(kept++)] = h;
        }
        heldCount = kept;
    }
    if (heldCount >= kHeldCapacity)
    {
        EndNote(channel, note); // cannot be held: ends now rather than never
        return;
    }
    held[static_cast<std::size_t>(heldCount++)] = { channel, note };
}

void SustainModule::Unhold(int channel, int note)
{
    // Keeps the remaining held notes in their order, so a lift still ends them in the order their
    // input ended.
    int kept = 0;
    for (int i = 0; i < heldCount; ++i)
    {
        const HeldNote h = held[static_cast<std::size_t>(i)];
        if (h.channel != channel || h.note != note)
            held[static_cast<std::size_t>(kept++)] = h;
    }
    heldCount = kept;
}

void SustainModule::EndNote(int channel, int note)
{
    RemoveVoice(outputFrame, FindVoice(outputFrame, channel, note));
}

void SustainModule::ApplyPedal(bool down)
{
    // A controller value that does not change the pedal state does nothing. Only a transition ends
    // the held notes or clears the list.
    if (down == pedalApplied)
        return;
    pedalApplied = down;
    if (!down)
        for (int i = 0; i < heldCount; ++i)
            EndNote(held[static_cast<std::size_t>(i)].channel, held[static_cast<std::size_t>(i)].note);
    heldCount = 0;
}

void SustainModule::HandleMidiMessage(const juce::MidiMessage& message)
{
    if (!message.isController() || message.getControllerNumber() != kPedalController)
    {
        outputFrame.AddEvent(message); // dropped beyond 64
        return;
    }
    // Values 64 to 127 put the pedal down, and 0 to 63 lift it.
    const bool down = message.getControllerValue() > 63;
    // The atomic is written only if it still holds the state from before this event. Example: the
    // pedal was up (0) and the controller presses, so 1 is stored only if no button press has
    // already changed the byte.
    std::uint8_t before = pedalApplied ? 1 : 0;
    ApplyPedal(down);
    // A button press in the meantime is not overwritten: the next block
    // applies it.
    pedal.compare_exchange_strong(before, down ? 1 : 0);
}

void SustainModule::PaintPanel(const Sprite*, Texture*, MouseState*)
{
    if (host == nullptr)
        return;
    // The button layer is cleared and redrawn with the glyph state taken from the atomic pedal.
    // The mode list is drawn at row GetMode() - 1, which is always row 0.
    host->SelectLayer(buttonLayer);
    host->ClearLayer();
    host->DrawGlyphWidget(kSwitchGlyph, IsPedalDown() ? 1 : 0);
    machinepanel::PaintChoiceRows(*host, selector, GetMode() - 1, selectorLayer);
}

void SustainModule::PaintControls(const Sprite* panel, Texture*, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // Positions are fractions of the panel. The mode list sits in the upper area and the button is
    // centred near the bottom.
    host->AddSpriteAt(*panel, selectorLayer, 0.12f, 0.16f, 0.76f, 0.28f, 0.0f);
    const Sprite placement = host->MakeSprite(*panel, 0.25f, 0.8f, 0.5f, 0.2f, 0.0f);
    bool down = IsPedalDown();
    // When ToggleButton reports a change, SetPedal stores the value `down` holds after the call.
    // The audio thread then acts on it at the start of its next block.
    if (machinepanel::ToggleButton(*this, placement, buttonLayer, kPedalParameter, down, down ? 1.0f : 0.0f,
                                   kSwitchGlyph, mouse))
        SetPedal(down);
}

PanelPosition SustainModule::GetControlPosition(int index)
{
    // Only two positions are defined; any other index gets (0, 0).
    if (index == 0)
        return { 0.5f, 0.2f };
    if (index == 1)
        return { 0.5f, 0.85f };
    return { 0.0f, 0.0f };
}

SustainProcessor::SustainProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Sustain", id)
{
    // The module gets this processor's host API, so its layer ids come from that host.
    SetModule(std::make_unique<SustainModule>(&GetHostAPI()));
}
