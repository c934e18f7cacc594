/*
 * Maps a processor identifier to a new host processor for a player slot. CreateBuiltInProcessor
 * walks the kBuiltInNames table in order, matching each entry exactly or ignoring case, and the
 * first match returns whatever its maker builds, or null. CreateProcessor tries that first, then
 * builds the MIDI Output host wired to the audio system's route manager, then looks for a
 * registered external plug-in format matching the description. Each host wrapper constructs its
 * base with a name, then installs its module through SetModule, handing the module the base's host
 * API.
 */
#include "app/BuiltInProcessorFactory.h"

#include "app/ExternalAudioSystem.h"
#include "engine/CadenzEngine.h"
#include "modules/harmonic/HarmonicAutoTune.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/midi/MidiLegatoModule.h"
#include "modules/midi/MidiVelocityModule.h"
#include "modules/tracking/Tonewire2Module.h"
#include "modules/tracking/Tonewire3Module.h"

#include <memory>

// Host wrappers of the modules the factory builds itself.
class MidiVelocityProcessor : public ModuleHostProcessor
{
public:
    // Uses the three-argument base constructor, like MidiLegatoProcessor, while
    // MIDIOutputProcessor and HarmonicHost also pass a display name.
    MidiVelocityProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Dynamics", id)
    {
        // GetHostAPI belongs to the already-built base, so the module can only be created here in
        // the body, after base construction.
        SetModule(std::make_unique<MidiVelocityModule>(&GetHostAPI(), kEditionFixedName));
    }
};

class MidiLegatoProcessor : public ModuleHostProcessor
{
public:
    MidiLegatoProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "MIDI Legato", id)
    {
        SetModule(std::make_unique<MidiLegatoModule>(&GetHostAPI()));
    }
};

class MIDIOutputProcessor : public ModuleHostProcessor
{
public:
    // source is null when CreateProcessor got no audio system, and is handed to the module as it
    // is.
    MIDIOutputProcessor(ModuleAPI* mother, int id, MidiOutputSource* source)
        : ModuleHostProcessor(mother, "MIDI Output", juce::String(), id)
    {
        SetModule(std::make_unique<MIDIOutputModule>(&GetHostAPI(), source));
    }
};

namespace
{
// A generic host of one harmonic module, with the table's two names.
template <typename Module>
class HarmonicHost : public ModuleHostProcessor
{
public:
    // name and displayName reach the base separately; the Grav Tune entry gives the same text for
    // both.
    HarmonicHost(ModuleAPI* mother, const juce::String& name, const juce::String& displayName, int id)
        : ModuleHostProcessor(mother, name, displayName, id)
    {
        SetModule(std::make_unique<Module>(&GetHostAPI()));
    }
};

// How an entry compares names: exact is case-sensitive equality, anyCase ignores case.
enum class Match
{
    exact,
    anyCase
};

using Maker = VSTHostProcessor* (*)(ModuleAPI* mother, int slot);

// One row of the lookup table; make is a plain function pointer, so every maker lambda in the
// table captures nothing.
struct BuiltInName
{
    const char* name;
    Match match;
    Maker make; // null: not part of this build yet (or "Analyzer", which is never made)
};

// Every built-in name, in the order of the tests. The first match decides.
const BuiltInName kBuiltInNames[] = {
    { "Dynamics", Match::exact, [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new MidiVelocityProcessor(m, s); } },
    { "MIDI Legato", Match::exact, [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new MidiLegatoProcessor(m, s); } },
    { "Transient", Match::exact, nullptr },
    { "LiveTrack", Match::exact, nullptr },
    { "Limiter", Match::exact, nullptr },
    { "Polylogue", Match::exact, nullptr },
    { "Tapotron", Match::exact, nullptr },
    { "Unison", Match::exact, nullptr },
    { "Poly Filter", Match::exact, nullptr },
    { "Spectrum", Match::exact, nullptr },
    { "Grav Amp", Match::exact, nullptr },
    { "mda Piano", Match::exact, nullptr },
    { "MDA Piano", Match::exact, nullptr },
    { "mda ePiano", Match::exact, nullptr },
    { "MDA E-Piano", Match::exact, nullptr },
    { "mda JX10", Match::exact, nullptr },
    { "JX10 AM Synth", Match::exact, nullptr },
    { "mda DX10", Match::exact, nullptr },
    { "DX10 FM Synth", Match::exact, nullptr },
    { "Sustain", Match::anyCase, nullptr },
    { "Transposer", Match::anyCase, nullptr },
    { "Bassline", Match::anyCase, nullptr },
    { "Arpeggiator", Match::anyCase, nullptr },
    { "Poly Tuner", Match::anyCase, nullptr },
    { "Chord Wheel", Match::anyCase, nullptr },
    { "Lowwire 2", Match::anyCase, nullptr },
    { "Bowwire", Match::anyCase, nullptr },
    { "Tonewire 2", Match::anyCase, [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new Tonewire2Processor(m, s); } },
    { "Tonewire 3", Match::anyCase, [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new Tonewire3Processor(m, s); } },
    { "Harmonic Compressor", Match::anyCase, nullptr },
    { "Noise", Match::anyCase, nullptr },
    { "PolyMorph", Match::anyCase, nullptr },
    { "Pitch Shift", Match::anyCase, nullptr },
    { "Vibrato", Match::anyCase, nullptr },
    { "Harmonics", Match::anyCase, nullptr },
    { "Freeze", Match::anyCase, nullptr },
    { "Grav Sustainer", Match::anyCase, nullptr },
    { "Grav Mods", Match::exact, nullptr },
    { "RAW Synth", Match::exact, nullptr },
    { "LULLATRON", Match::exact, nullptr },
    { "RAW Spectrum", Match::exact, nullptr },
    { "RAW Range", Match::exact, nullptr },
    { "Sax MOD", Match::exact, nullptr },
    { "Bow MOD", Match::exact, nullptr },
    { "RAW Trombone", Match::exact, nullptr },
    { "RAW Bassoon", Match::exact, nullptr },
    { "RAW English Horn", Match::exact, nullptr },
    { "RAW Tuba", Match::exact, nullptr },
    { "RAW Finger Bass", Match::exact, nullptr },
    { "RAW Viola", Match::exact, nullptr },
    { "RAW Cello", Match::exact, nullptr },
    { "RAW Acoustic Guitar", Match::exact, nullptr },
    { "RAW Clarinet", Match::exact, nullptr },
    { "RAW Organ", Match::exact, nullptr },
    { "RAW EPiano", Match::exact, nullptr },
    { "RAW Oboe", Match::exact, nullptr },
    { "Grav Tune", Match::exact,
      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new HarmonicHost<HarmonicAutoTune>(m, "Grav Tune", "Grav Tune", s); } },
    { "Analyzer", Match::exact, nullptr },
    { "Microphone", Match::exact, nullptr },
    { "Grav Expressor", Match::exact, nullptr },
    { "Grav EQ", Match::exact, nullptr },
    { "DudarErar", Match::exact, nullptr },
    { "Compressor", Match::exact, nullptr },
    { "SampleBankCreator", Match::exact, nullptr },
};

bool Matches(const BuiltInName& entry, const juce::String& name)
{
    // For example, "tonewire 2" matches the anyCase "Tonewire 2" entry, while "dynamics" misses
    // the exact "Dynamics" entry and ends up null.
    return entry.match == Match::exact ? name == entry.name : name.equalsIgnoreCase(entry.name);
}
} // namespace

VSTHostProcessor::Ptr CreateBuiltInProcessor(ModuleAPI* mother, const juce::String& name, CadenzEngine&, int slot)
{
    for (const BuiltInName& entry : kBuiltInNames)
    {
        // The first match ends the search even when its maker is null, so that name answers null
        // without later entries being tested.
        if (Matches(entry, name))
            return entry.make != nullptr ? VSTHostProcessor::Ptr(entry.make(mother, slot)) : nullptr;
    }
    // No entry matched: an unknown name answers null, the same as a null maker.
    return nullptr;
}

VSTHostProcessor::Ptr CreateProcessor(ModuleAPI* mother, CadenzEngine& engine,
                                      const juce::PluginDescription& description, int slot,
                                      juce::String& errorText, ExternalAudioSystem* audioSystem)
{
    const juce::String& identifier = description.fileOrIdentifier;

    // A non-null built-in wins; null falls through, including for "MIDI Output", which is not in
    // the table.
    if (auto builtIn = CreateBuiltInProcessor(mother, identifier, engine, slot))
        return builtIn;

    if (identifier == "MIDI Output")
    {
        // The module gets the route manager only when an audio system was passed.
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
    // Stops at the first format whose name equals the description's format name and that accepts
    // the identifier; later formats of the same name are not asked.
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
    // A matching format still yields null here, with errorText set to the instance-creation
    // message.
    return nullptr;
}
