/*
 * Builds a processor for a slot by trying, in a fixed order, the built-in registry, three named
 * modules, script effects, impulse cabinets and reverbs, numbered built-ins and finally the
 * engine's external formats. The first of these that takes the description returns. Failures reach
 * the caller through `errorText`. An external plug-in is screened with VST3LibraryRefusal, wrapped
 * in an ExternalPluginProcessor, prepared, and rejected if it still reports no sample rate.
 */
#include "app/ProcessorCreation.h"

#include "app/ExternalAudioSystem.h"
#include "app/MixerModule.h"
#include "app/PluginRegistry.h"
#include "engine/CadenzEngine.h"
#include "engine/ModuleAPI.h"
#include "engine/ThreadContracts.h"
#include "modules/dsp/ConvolutionCreation.h"
#include "modules/dsp/RegisterDspProcessors.h"
#include "modules/host/ExternalPluginProcessor.h"
#include "modules/host/ScriptEffectLoader.h"
#include "modules/harmonic/RegisterHarmonicProcessors.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/midi/RegisterMidiProcessors.h"
#include "modules/tracking/RegisterTrackingProcessors.h"

namespace
{
// A processor made with a problem worth reporting: an "Error" line for every
// engine observer.
void LogError(CadenzEngine& engine, const juce::String& text)
{
    if (text.isEmpty())
        return;
    for (auto* observer : engine.GetObservers())
        observer->LogMessage(2, text);
}

// Copies the maker's error text out, sends its log text to the observers, and takes one reference
// on the processor, which may be null.
VSTHostProcessor::Ptr Adopt(CadenzEngine& engine, const ConvolutionCreation& made, juce::String& errorText)
{
    errorText = made.errorText;
    LogError(engine, made.logText);
    return VSTHostProcessor::Ptr(made.processor);
}
} // namespace

juce::File ScriptModulesFolder(ModuleAPI* mother)
{
    const juce::String data = mother != nullptr ? mother->GetDataFolder() : juce::String();
    // A null `mother`, or a data folder that is empty or relative, gives an empty File.
    return juce::File::isAbsolutePath(data) ? juce::File(data).getChildFile("Modules") : juce::File();
}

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
                                      juce::String& errorText, ExternalAudioSystem* audioSystem,
                                      int instrumentCode, const std::atomic<bool>* stop)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const juce::String& identifier = description.fileOrIdentifier;

    // The registry is tried first, so a name it makes takes precedence over the named modules and
    // formats below.
    if (auto builtIn = builtIns.Create(mother, identifier, slot))
        return builtIn;

    if (identifier == "Soundstage")
        return CreateSoundstage(mother, slot, &engine);

    if (identifier == "Mixer")
        return new MixerProcessor(mother, slot, audioSystem);

    if (identifier == "MIDI Output")
    {
        // The route manager is null when there is no audio system.
        VSTHostProcessor::Ptr output(new MIDIOutputProcessor(
            mother, slot, audioSystem != nullptr ? audioSystem->GetRouteManager() : nullptr));
        // Every new MIDI output module sends to the virtual output.
        if (audioSystem != nullptr)
            audioSystem->SetMidiOutput(MidiOutputRouteManager::kVirtualOutputName);
        return output;
    }

    // Script effects of the user's "Modules" folder.
    if (description.pluginFormatName == "NHX" || description.pluginFormatName == "EQX")
    {
        // An empty script identifier returns null and leaves errorText as it came in.
        if (identifier.isEmpty())
            return nullptr;
        ScriptLoaderSettings settings;
        settings.modulesFolder = ScriptModulesFolder(mother);
        settings.stop = stop;
        // The logger holds the engine by reference. Script lines go out at level 1, while LogError
        // sends level 2.
        settings.log = [&engine](const juce::String& line) {
            for (auto* observer : engine.GetObservers())
                observer->LogMessage(1, line);
        };
        // A folder that cannot be made is logged, but the load is still tried.
        if (!settings.modulesFolder.isDirectory() && !settings.modulesFolder.createDirectory().wasOk())
            LogError(engine, "Could not create directory: " + settings.modulesFolder.getFullPathName());
        return VSTHostProcessor::Ptr(LoadScriptEffect(mother, slot, instrumentCode, identifier, errorText, settings));
    }

    // Cabinets and reverbs: impulse files, the numbered built-in ones.
    const int rate = engine.GetSampleRate();
    const int blockSize = engine.GetBlockSize();
    const std::atomic<bool>* offline = &engine.GetRenderingOffline();
    if (description.pluginFormatName == "Cabinet")
        return Adopt(engine, CreateFileCabinet(mother, identifier, rate, blockSize, offline), errorText);
    if (description.pluginFormatName == "Reverb")
        return Adopt(engine, CreateReverbFromEntry(mother, slot, identifier, rate, blockSize, offline), errorText);
    if (description.pluginFormatName == "Built-in" && identifier.containsOnly("0123456789_"))
    {
        const NumberedIdentifier numbered = ReadNumberedIdentifier(identifier);
        // Type 1 takes any nonzero seed plus the single identifier "1_0"; any other text that
        // reads as 0 falls through to the external formats.
        if (numbered.type == 1 && (numbered.value != 0 || identifier == "1_0"))
            return CreateSeededCabinet(description.name, numbered.value, rate, blockSize, offline);
        if (numbered.type == 100 && numbered.value != 0)
            return CreateSynthesisedReverb(mother, slot, numbered.value, rate, blockSize, offline);
    }

    // External plug-ins: the first registered format of that name that may
    // hold the identifier.
    errorText = {};
    auto& formats = engine.GetPluginFormats();
    juce::AudioPluginFormat* format = nullptr;
    // The loop stops at the first match; a format with the same name that rejects the identifier
    // is skipped.
    for (int i = 0; i < formats.getNumFormats() && format == nullptr; ++i)
    {
        auto* candidate = formats.getFormat(i);
        if (candidate->getName() == description.pluginFormatName
            && candidate->fileMightContainThisPluginType(identifier))
            format = candidate;
    }
    if (format == nullptr)
    {
        errorText = kNoPluginFormatText;
        return nullptr;
    }
    // Checked only after a format is found, so a VST3 that no format matches still gets
    // kNoPluginFormatText.
    if (description.pluginFormatName == "VST3")
        if (const juce::String refusal = VST3LibraryRefusal(identifier); refusal.isNotEmpty())
        {
            errorText = "The plug-in " + identifier + " is not loaded: " + refusal;
            return nullptr;
        }
    std::unique_ptr<juce::AudioPluginInstance> instance =
        format->createInstanceFromDescription(description, static_cast<double>(rate), blockSize, errorText);
    // Any text the format sets counts as failure, even with an instance, which is why errorText
    // was cleared before the search.
    if (errorText.isNotEmpty())
        return nullptr;
    if (instance == nullptr)
    {
        errorText = "Could not create plugin instance";
        return nullptr;
    }
    // Taken before the move, because the ExternalPluginProcessor then owns the instance.
    auto* hosted = instance.get();
    VSTHostProcessor::Ptr external(new ExternalPluginProcessor(std::move(instance)));
    external->Prepare(rate, blockSize);
    // Returning null here drops the new processor's only reference.
    if (hosted->getSampleRate() == 0.0)
    {
        errorText = "Could not create plugin processor";
        return nullptr;
    }
    return external;
}
