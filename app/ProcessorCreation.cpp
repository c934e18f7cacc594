#include "app/ProcessorCreation.h"

#include "app/ExternalAudioSystem.h"
#include "engine/CadenzEngine.h"
#include "engine/ThreadContracts.h"
#include "modules/dsp/RegisterDspProcessors.h"
#include "modules/harmonic/RegisterHarmonicProcessors.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/midi/RegisterMidiProcessors.h"
#include "modules/tracking/RegisterTrackingProcessors.h"

BuiltInProcessorRegistry MakeBuiltInProcessorRegistry(int instrumentCode)
{
    BuiltInProcessorRegistry registry;
    RegisterTrackingProcessors(registry);
    RegisterMidiProcessors(registry, instrumentCode);
    RegisterHarmonicProcessors(registry);
    RegisterDspProcessors(registry);
    return registry;
}

VSTHostProcessor::Ptr CreateProcessor(const BuiltInProcessorRegistry& builtIns, ModuleAPI* mother,
                                      CadenzEngine& engine, const juce::PluginDescription& description, int slot,
                                      juce::String& errorText, ExternalAudioSystem* audioSystem)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const juce::String& identifier = description.fileOrIdentifier;

    if (auto builtIn = builtIns.Create(mother, identifier, slot))
        return builtIn;

    if (identifier == "MIDI Output")
    {
        VSTHostProcessor::Ptr output(new MIDIOutputProcessor(
            mother, slot, audioSystem != nullptr ? audioSystem->GetRouteManager() : nullptr));
        // Every new MIDI output module sends to the virtual output.
        if (audioSystem != nullptr)
            audioSystem->SetMidiOutput(MidiOutputRouteManager::kVirtualOutputName);
        return output;
    }

    // External plug-ins: the first registered format of that name that may
    // hold the identifier.
    errorText = {};
    auto& formats = engine.GetPluginFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (int i = 0; i < formats.getNumFormats() && format == nullptr; ++i)
    {
        auto* candidate = formats.getFormat(i);
        if (candidate->getName() == description.pluginFormatName
            && candidate->fileMightContainThisPluginType(identifier))
            format = candidate;
    }
    if (format == nullptr)
    {
        errorText = "No compatible plug-in format exists for this plug-in";
        return nullptr;
    }
    // Hosting the instance itself arrives with the external-processor wrapper.
    errorText = "Could not create plugin instance";
    return nullptr;
}
