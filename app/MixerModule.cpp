#include "app/MixerModule.h"

#include "app/ExternalAudioSystem.h"
#include "app/MidiOutputRouting.h"

#include <map>

namespace
{
constexpr float kEntryGrey = 0.8f;

// A list drawn with `centred` in its middle row and its neighbours above and
// below, in the list's own layer.
void DrawEntries(ModuleAPI* host, int layerId, CadenzModule::SlotMachineInstance& list, int centred, float top)
{
    host->SelectLayer(layerId);
    constexpr float kRow = 0.06f;
    for (int row = -1; row <= 1; ++row)
        if (const char* text = list.GetItemName(centred + row))
            host->DrawText(text, 1, 1, 0.05f, top + kRow * static_cast<float>(row + 1), 0.9f, 0.05f,
                           row == 0 ? kEntryGrey : 0.5f * kEntryGrey);
}
} // namespace

const char* MixerModule::OutputSelector::GetItemName(int index)
{
    if (index < 0 || index >= entries.size())
        return nullptr;
    return entries[index].toRawUTF8();
}

void MixerModule::OutputSelector::SelectItem(int index)
{
    if (index < 0 || index >= entries.size() || module.audioSystem == nullptr)
        return;
    module.audioSystem->SetMidiOutput(entries[index]);
}

MixerModule::FormatSelector::FormatSelector()
{
    entries.add("MIDI 1.0");
    entries.add("MIDI 2.0");
    entries.add("MIDI 2.0 MPE");
}

const char* MixerModule::FormatSelector::GetItemName(int index)
{
    if (index < 0 || index >= entries.size())
        return nullptr;
    return entries[index].toRawUTF8();
}

MixerModule::MixerModule(ModuleAPI* host, ExternalAudioSystem* audioSystem)
    : CadenzModule(host, kMidiMachine)
    , audioSystem(audioSystem)
    , outputSelector(*this)
{
    emptyFrame.Reset();
    outputSelector.entries.add(kNoOutput);
    if (auto* routes = audioSystem != nullptr ? audioSystem->GetRouteManager() : nullptr)
    {
        routes->RefreshOutputs();
        // By device index, the virtual output (-1) first; a later output of
        // the same index replaces an earlier one.
        std::map<int, juce::String> byIndex;
        for (const MidiOutputEntry& entry : routes->GetOutputs())
            byIndex[entry.index] = entry.name;
        for (const auto& [index, name] : byIndex)
            outputSelector.entries.add(name);
    }
    outputSelectorId = host != nullptr ? host->NextUniqueId() : 0;
    formatSelectorId = host != nullptr ? host->NextUniqueId() : 0;
}

CadenzFrame* MixerModule::Process(AudioBlock&, CadenzFrame*)
{
    // A slot after this one may write into the frame it receives; what it
    // wrote must not reach the next block.
    emptyFrame.voiceCount = 0;
    emptyFrame.eventCount = 0;
    return &emptyFrame;
}

void MixerModule::PaintPanel(const Sprite*, Texture*, MouseState*)
{
    if (host == nullptr)
        return;
    DrawEntries(host, outputSelectorId, outputSelector, 0, 0.2f);
    DrawEntries(host, formatSelectorId, formatSelector, 0, 0.6f);
}

MixerProcessor::MixerProcessor(ModuleAPI* mother, int id, ExternalAudioSystem* audioSystem)
    : ModuleHostProcessor(mother, "Mixer", juce::String(), id)
{
    SetModule(std::make_unique<MixerModule>(&GetHostAPI(), audioSystem));
}
