/*
 * Maps built-in processor names to the functions that make and describe them. The name table fixes
 * the order of matching and whether a name must match exactly or in any case. The registry keeps
 * two arrays of function pointers in the table's order; Register fills them, and Find, Create,
 * CanCreate and Describe read them. A name that is in the table but was never registered is found,
 * yet it cannot be created or described.
 */
#include "modules/host/BuiltInProcessorFactory.h"

#include "engine/ThreadContracts.h"

#include <cstring>
#include <iterator>

namespace
{
enum class Match
{
    exact,
    anyCase
};

// A table entry: the name, and how Find compares a given name with it.
struct BuiltInName
{
    const char* name;
    Match match;
};

// Every built-in name, in the order of the tests. The first match decides.
// "Analyzer" is never made; "MIDI Output" is not here (processor creation
// from a description makes it).
const BuiltInName kBuiltInNames[] = {
    { "Dynamics", Match::exact },
    { "MIDI Legato", Match::exact },
    { "Transient", Match::exact },
    { "LiveTrack", Match::exact },
    { "Limiter", Match::exact },
    { "Polylogue", Match::exact },
    { "Tapotron", Match::exact },
    { "Unison", Match::exact },
    { "Poly Filter", Match::exact },
    { "Spectrum", Match::exact },
    { "Grav Amp", Match::exact },
    { "mda Piano", Match::exact },
    { "MDA Piano", Match::exact },
    { "mda ePiano", Match::exact },
    { "MDA E-Piano", Match::exact },
    { "mda JX10", Match::exact },
    { "JX10 AM Synth", Match::exact },
    { "mda DX10", Match::exact },
    { "DX10 FM Synth", Match::exact },
    { "Sustain", Match::anyCase },
    { "Transposer", Match::anyCase },
    { "Bassline", Match::anyCase },
    { "Arpeggiator", Match::anyCase },
    { "Poly Tuner", Match::anyCase },
    { "Chord Wheel", Match::anyCase },
    { "Lowwire 2", Match::anyCase },
    { "Bowwire", Match::anyCase },
    { "Tonewire 2", Match::anyCase },
    { "Tonewire 3", Match::anyCase },
    { "Harmonic Compressor", Match::anyCase },
    { "Noise", Match::anyCase },
    { "PolyMorph", Match::anyCase },
    { "Pitch Shift", Match::anyCase },
    { "Vibrato", Match::anyCase },
    { "Harmonics", Match::anyCase },
    { "Freeze", Match::anyCase },
    { "Grav Sustainer", Match::anyCase },
    { "Grav Mods", Match::exact },
    { "RAW Synth", Match::exact },
    { "LULLATRON", Match::exact },
    { "RAW Spectrum", Match::exact },
    { "RAW Range", Match::exact },
    { "Sax MOD", Match::exact },
    { "Bow MOD", Match::exact },
    { "RAW Trombone", Match::exact },
    { "RAW Bassoon", Match::exact },
    { "RAW English Horn", Match::exact },
    { "RAW Tuba", Match::exact },
    { "RAW Finger Bass", Match::exact },
    { "RAW Viola", Match::exact },
    { "RAW Cello", Match::exact },
    { "RAW Acoustic Guitar", Match::exact },
    { "RAW Clarinet", Match::exact },
    { "RAW Organ", Match::exact },
    { "RAW EPiano", Match::exact },
    { "RAW Oboe", Match::exact },
    { "Grav Tune", Match::exact },
    { "Analyzer", Match::exact },
    { "Microphone", Match::exact },
    { "Grav Expressor", Match::exact },
    { "Grav EQ", Match::exact },
    { "DudarErar", Match::exact },
    { "Compressor", Match::exact },
    { "SampleBankCreator", Match::exact },
    { "Peak Limiter", Match::exact }, // the limiter effect; "Limiter" is the limiter module
};

// Exact entries compare with case, so "mda Piano" and "MDA Piano" each need an entry, while
// "sustain" matches the any-case entry "Sustain".
bool Matches(const BuiltInName& entry, const juce::String& name)
{
    return entry.match == Match::exact ? name == entry.name : name.equalsIgnoreCase(entry.name);
}
} // namespace

// Both arrays start with one null slot per table entry, so an index from Find addresses them
// directly.
BuiltInProcessorRegistry::BuiltInProcessorRegistry()
    : makers(std::size(kBuiltInNames), nullptr), describers(std::size(kBuiltInNames), nullptr)
{
}

// Compares with strcmp, exactly, even for any-case entries, so the registered name must be spelled
// as in the table. Registering the same name again replaces the earlier pair.
bool BuiltInProcessorRegistry::Register(const char* name, BuiltInProcessorMaker make,
                                        BuiltInProcessorDescriber describe)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    for (std::size_t i = 0; i < std::size(kBuiltInNames); ++i)
    {
        if (std::strcmp(kBuiltInNames[i].name, name) == 0)
        {
            makers[i] = make;
            describers[i] = describe;
            return true;
        }
    }
    jassertfalse; // a family registers a name the table does not know
    return false;
}

// Returns the first entry that matches, in table order, or -1 when none does.
int BuiltInProcessorRegistry::Find(const juce::String& name) const
{
    for (std::size_t i = 0; i < std::size(kBuiltInNames); ++i)
        if (Matches(kBuiltInNames[i], name))
            return static_cast<int>(i);
    return -1;
}

// Null for an unknown name or one whose family never registered; otherwise the maker builds the
// processor for the given slot.
VSTHostProcessor::Ptr BuiltInProcessorRegistry::Create(ModuleAPI* mother, const juce::String& name, int slot) const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const int i = Find(name);
    return i >= 0 && makers[static_cast<std::size_t>(i)] != nullptr
               ? VSTHostProcessor::Ptr(makers[static_cast<std::size_t>(i)](mother, slot))
               : nullptr;
}

bool BuiltInProcessorRegistry::CanCreate(const juce::String& name) const
{
    const int i = Find(name);
    return i >= 0 && makers[static_cast<std::size_t>(i)] != nullptr;
}

// Clears the description before filling it. With a describer, no processor is built. Without one,
// a processor is created in slot 0 only to fill the description, and a failed creation returns
// false.
bool BuiltInProcessorRegistry::Describe(ModuleAPI* mother, const juce::String& name,
                                        juce::PluginDescription& description) const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const int i = Find(name);
    if (i < 0 || makers[static_cast<std::size_t>(i)] == nullptr)
        return false;
    description = juce::PluginDescription();
    if (const BuiltInProcessorDescriber describe = describers[static_cast<std::size_t>(i)])
    {
        describe(description);
        return true;
    }
    const VSTHostProcessor::Ptr processor = Create(mother, name, 0);
    if (processor == nullptr)
        return false;
    processor->FillInPluginDescription(description);
    return true;
}
