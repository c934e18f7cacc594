#include "modules/midi/MIDIOutputModule.h"

#include "engine/FrameStateProcessor.h"
#include "engine/MidiFromVoices.h"
#include "engine/ModuleAPI.h"

namespace
{
constexpr const char* kRangeNames[MIDIOutputModule::kRanges] = {
    "No Bends",       "Bend, Range 1",  "Bend, Range 2",  "Bend, Range 4",  "Bend, Range 8",
    "Bend, Range 12", "Bend, Range 24", "Bend, Range 36", "Bend, Range 48",
};
constexpr int kRangeSemitones[MIDIOutputModule::kRanges] = { 0, 1, 2, 4, 8, 12, 24, 36, 48 };

// The most one block can produce: every event, a note-off per held pair, and
// per voice a centring bend, a note-on, two pressures and a following bend.
constexpr std::size_t kMaxMessages = kFrameMaxEvents + kFrameMaxNotePairs + 5 * kFrameMaxVoices;

constexpr float kLabelGrey = 26.0f / 255.0f; // 0xFF1A1A1A
constexpr int kSwitchGlyph = 77;
} // namespace

const char* MIDIOutputModule::BendRangeSelector::GetItemName(int index)
{
    return index >= 0 && index < kRanges ? kRangeNames[index] : "-";
}

void MIDIOutputModule::BendRangeSelector::SelectItem(int index)
{
    if (index >= 0 && index < kRanges)
        module.bendRange.store(kRangeSemitones[index], std::memory_order_relaxed);
}

int MIDIOutputModule::RangeOfEntry(int index)
{
    return index >= 0 && index < kRanges ? kRangeSemitones[index] : 0;
}

MIDIOutputModule::MIDIOutputModule(ModuleAPI* hostApi, MidiOutputSource* sourceToUse)
    : CadenzModule(hostApi, kMidiMachine)
    , source(sourceToUse)
    , bendRangeSelectorId(hostApi != nullptr ? hostApi->NextUniqueId() : 0)
{
    outFrame.Reset();
    heldNotes.count = 0;
    messages.reserve(kMaxMessages);
}

MIDIOutputModule::~MIDIOutputModule()
{
    if (device == nullptr)
        return;
    // Not the audio thread: the notes go to the device, which ends them
    // where no other sender can be in the middle of a message.
    sounding.ForEach([this](int channel, int note) { device->LeaveNoteSounding(channel, note); });
}

void MIDIOutputModule::FillFrameSettings(FrameSettings& settings)
{
    settings.pitchBendRange = bendRange.load(std::memory_order_relaxed);
}

void MIDIOutputModule::EndSoundingNotes()
{
    if (device != nullptr)
        sounding.ForEach([this](int channel, int note) {
            device->Send(juce::MidiMessage(static_cast<std::uint8_t>(0x80 | (channel - 1)),
                                           static_cast<std::uint8_t>(note), std::uint8_t { 0 }, 0.0));
        });
    sounding.Clear();
}

CadenzFrame* MIDIOutputModule::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return nullptr;

    const bool multichannel = mpe.load(std::memory_order_relaxed) != 0;
    const int range = bendRange.load(std::memory_order_relaxed);

    outFrame = *in;
    if (!multichannel)
        for (int i = 0; i < kFrameMaxVoices; ++i)
            outFrame.voices[i].channel = 1;
    outFrame.afterTouch = multichannel ? 1 : 0;

    if (source != nullptr)
    {
        MidiOutputDevice::Ptr current;
        if (source->TryGetCurrentOutput(current) && current != device)
        {
            // Notes that went to the previous output end there, before the
            // module moves on (to another output or to none).
            EndSoundingNotes();
            device = current; // the routing still holds the old one: never the last reference
            // The new output has heard no bend from this module yet.
            sentBends.Forget();
        }
    }

    // Only bends that reach an output count as sent.
    MidiFromVoices(outFrame, heldNotes, range, messages, device != nullptr ? &sentBends : nullptr);
    RememberVoicePairs(outFrame, heldNotes);

    if (device != nullptr)
    {
        // Notes that a module which has gone away left on this output.
        device->SendPendingNoteOffs();
        for (const juce::MidiMessage& m : messages)
        {
            device->Send(m);
            sounding.Track(m);
        }
    }

    outFrame.flags = in->flags | 2u;
    return &outFrame;
}

void MIDIOutputModule::PaintPanel(const Sprite*, Texture*, MouseState*)
{
    if (host == nullptr)
        return;
    host->DrawText("MPE", 1, 1, 0.4f, 0.5f, 0.6f, 0.05f, kLabelGrey);
    host->DrawText("MULTICHANNEL", 1, 1, 0.4f, 0.54f, 0.6f, 0.05f, kLabelGrey);
    host->DrawText("EXPRESSION", 1, 1, 0.4f, 0.58f, 0.6f, 0.05f, kLabelGrey);
}

void MIDIOutputModule::PaintControls(const Sprite*, Texture*, MouseState*)
{
    // The bend-range list and the MPE switch are driven by the panel
    // toolkit's selector and toggle, which reach the module through
    // GetBendRangeSelector() and SetMpe().
}

void MIDIOutputModule::ControlChanged(int control, int, float, float)
{
    if (host == nullptr)
        return;
    if (control == 1)
        host->DrawGlyphWidget(kSwitchGlyph, 0);
    else if (control == 4)
        host->DrawKnobWidget(0, 1, controlValues[4][0].load(std::memory_order_relaxed), 0.0f, 1.0f);
}

MIDIOutputProcessor::MIDIOutputProcessor(ModuleAPI* mother, int id, MidiOutputSource* source)
    : ModuleHostProcessor(mother, "MIDI Output", juce::String(), id)
{
    SetModule(std::make_unique<MIDIOutputModule>(&GetHostAPI(), source));
}
