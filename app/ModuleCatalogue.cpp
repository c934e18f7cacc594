#include "app/ModuleCatalogue.h"

#include "engine/BoundedFolderSearch.h"
#include "app/PluginRecords.h"
#include "engine/ThreadContracts.h"
#include "engine/VSTHostProcessor.h"
#include "platform/FileKind.h"

#include <algorithm>
#include <cstdint>

namespace
{
// The seeds of the six synthesised cabinets: patches and slot loading name a
// cabinet by "1_<seed>", so they never change.
constexpr std::uint64_t kCabinetSeeds[6] = { 1801053456648607582ULL, 1681741292344781854ULL,
                                             3756670761186685747ULL, 3198799312243377214ULL,
                                             7208130393260858084ULL, 2352597776958060087ULL };
constexpr const char* kDefaultReverbWord = "2751769258435193524";

// A list kept the way the framework's list keeps one: a new entry goes
// first; an entry with the identifier and id of one already there replaces
// it in place.
class EntryList
{
public:
    explicit EntryList(std::vector<juce::PluginDescription>& entries) : entries(entries) {}

    void Add(const juce::PluginDescription& d)
    {
        if (auto* same = Find(d))
            *same = d;
        else
            entries.insert(entries.begin(), d);
    }
    juce::PluginDescription* Find(const juce::PluginDescription& d)
    {
        for (auto& e : entries)
            if (Same(e, d))
                return &e;
        return nullptr;
    }
    // The entries so far are the fixed ones.
    void MarkFixed() { fixedCount = entries.size(); }
    // Whether `d` has the identifier and id of a fixed entry.
    bool IsFixed(const juce::PluginDescription& d) const
    {
        return std::any_of(entries.end() - static_cast<std::ptrdiff_t>(fixedCount), entries.end(),
                           [&](const juce::PluginDescription& e) { return Same(e, d); });
    }

private:
    static bool Same(const juce::PluginDescription& a, const juce::PluginDescription& b)
    {
        return a.fileOrIdentifier == b.fileOrIdentifier && a.uniqueId == b.uniqueId;
    }

    std::vector<juce::PluginDescription>& entries;
    std::size_t fixedCount = 0;
};

void Log(const ModuleCatalogueSources& sources, const juce::String& line)
{
    if (sources.log)
        sources.log(line);
}

juce::PluginDescription BareEntry(const juce::String& name, const juce::String& format,
                                  const juce::String& category = {})
{
    juce::PluginDescription d;
    d.name = name;
    d.fileOrIdentifier = name;
    d.pluginFormatName = format;
    d.category = category;
    return d;
}

juce::PluginDescription ListedMidiMachine(const juce::String& name)
{
    juce::PluginDescription d;
    BuiltInDescription fields;
    fields.name = fields.descriptiveName = fields.identifier = name;
    fields.formatName = fields.category = "MidiMachine";
    fields.uniqueId = 0;
    fields.channels = 0;
    fields.year = 2021;
    FillBuiltInDescription(d, fields);
    return d;
}

juce::PluginDescription HarmonicEffectEntry(const juce::String& name)
{
    juce::PluginDescription d;
    BuiltInDescription fields;
    fields.name = fields.identifier = name;
    fields.formatName = "Built-in";
    fields.category = "meta";
    fields.uniqueId = 4;
    fields.channels = 2;
    fields.version = "3.0";
    fields.year = 2021;
    FillBuiltInDescription(d, fields);
    return d;
}

juce::PluginDescription ImpulseEntry(const juce::String& name, const juce::String& identifier, bool cabinet)
{
    juce::PluginDescription d;
    BuiltInDescription fields;
    fields.name = fields.descriptiveName = name;
    fields.identifier = identifier;
    fields.formatName = cabinet ? "Built-in" : "Reverb";
    fields.category = cabinet ? "Cabinet" : "Reverb";
    fields.uniqueId = cabinet ? 2 : 100;
    fields.channels = 2;
    fields.year = cabinet ? 2015 : 2016;
    FillBuiltInDescription(d, fields);
    return d;
}

// The first 1000 "*.wav" files under `folder` by full path, found by a
// search that stays small whatever the folder (engine/BoundedFolderSearch.h);
// a search that had to stop early says so in the log.
juce::Array<juce::File> ImpulseFilesUnder(const juce::String& folder, const ModuleCatalogueSources& sources)
{
    if (folder.isEmpty() || !juce::File::isAbsolutePath(folder) || !juce::File(folder).isDirectory())
        return {};
    BoundedFolderSearch search;
    search.maxFiles = ModuleCatalogueSources::kMaxImpulseFiles;
    BoundedFolderSearch::Result found = search.Find(juce::File(folder), "*.wav");
    if (found.stopped.isNotEmpty())
        Log(sources, BoundedFolderSearch::DescribeStop(juce::File(folder), found));
    // An impulse is read only from inside its folder (CheckImpulseFile,
    // modules/dsp/ImpulseFiles.h): a file that a link leads out to would be
    // listed and then refused, so it is not listed.
    std::string base = platform::RealPath(folder.toRawUTF8());
    if (base.empty() || base.back() != '/')
        base += '/';
    found.files.removeIf([&base](const juce::File& file) {
        return platform::RealPath(file.getFullPathName().toRawUTF8()).rfind(base, 0) != 0;
    });
    return found.files;
}
} // namespace

juce::PluginDescription MakeBuiltInDescription(const juce::String& name, const juce::String& category)
{
    juce::PluginDescription d;
    BuiltInDescription fields;
    fields.name = fields.descriptiveName = fields.identifier = name;
    fields.formatName = "Built-in";
    fields.category = category;
    fields.uniqueId = 4;
    fields.channels = 2;
    fields.year = 2021;
    FillBuiltInDescription(d, fields);
    return d;
}

juce::PluginDescription MakeHarmonicInstrumentDescription(const juce::String& name, const juce::String& identifier)
{
    juce::PluginDescription d = MakeBuiltInDescription(name, "Harmonic");
    d.descriptiveName = {};
    d.fileOrIdentifier = identifier;
    return d;
}

std::vector<juce::PluginDescription> DescribeBuiltInMidiMachines(ModuleAPI* mother,
                                                                 const BuiltInProcessorRegistry& builtIns)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    std::vector<juce::PluginDescription> entries;
    EntryList list(entries);
    for (const char* name : { "Dynamics", "MIDI Legato" })
        if (builtIns.CanCreate(name))
            list.Add(ListedMidiMachine(name));
    for (const char* name : { "Bassline", "Transposer", "Sustain" })
    {
        juce::PluginDescription d;
        if (builtIns.Describe(mother, name, d))
            list.Add(d);
    }
    list.Add(BareEntry("MIDI Output", {}));
    return entries;
}

ModuleCatalogueLists DescribeBuiltInModules(ModuleAPI* mother, const BuiltInProcessorRegistry& builtIns)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ModuleCatalogueLists lists;
    lists.midiMachines = DescribeBuiltInMidiMachines(mother, builtIns);

    EntryList auxiliary(lists.auxiliary), instruments(lists.instruments), effects(lists.effects),
        cabinets(lists.cabinets), reverbs(lists.reverbs), tools(lists.tools), harmonicEffects(lists.harmonicEffects),
        harmonicInstruments(lists.harmonicInstruments);

    // The fixed entries, in order of addition.
    const auto addProcessor = [&](const char* name, std::initializer_list<EntryList*> targets) {
        juce::PluginDescription d;
        if (builtIns.Describe(mother, name, d))
            for (auto* target : targets)
                target->Add(d);
    };
    addProcessor("MDA E-Piano", { &instruments });
    addProcessor("MDA Piano", { &instruments });
    addProcessor("Limiter", { &effects });
    addProcessor("Transient", { &effects, &auxiliary });
    if (builtIns.CanCreate("Grav Expressor"))
        effects.Add(BareEntry("Grav Expressor", "NHX"));
    addProcessor("Microphone", { &effects, &auxiliary });
    addProcessor("DudarErar", { &effects });
    for (const char* name : { "Mixer", "Soundstage" })
    {
        const juce::PluginDescription d = MakeBuiltInDescription(name, "Effects");
        reverbs.Add(d);
        auxiliary.Add(d);
    }
    addProcessor("Spectrum", { &effects });

    // Harmonic instruments: an entry whose own name is no module names the
    // module it stands for.
    const std::pair<const char*, const char*> harmonicInstrumentEntries[] = {
        { "Synth MOD", "RAW Synth" },   { "Mellow MOD", nullptr },        { "Bass MOD", "RAW Finger Bass" },
        { "Sax MOD", "Sax MOD" },       { "Bow MOD", "Bow MOD" },         { "Trombone MOD", "RAW Trombone" },
        { "EPiano MOD", "RAW EPiano" },
    };
    for (const auto& [name, module] : harmonicInstrumentEntries)
        if (module != nullptr && builtIns.CanCreate(module))
            harmonicInstruments.Add(MakeHarmonicInstrumentDescription(name, module));
    for (const char* name : { "Grav EQ", "Poly Filter" })
        if (builtIns.CanCreate(name))
            harmonicEffects.Add(HarmonicEffectEntry(name));

    for (int i = 0; i < 6; ++i)
        cabinets.Add(ImpulseEntry("Cabinet " + juce::String(i + 1),
                                  "1_" + juce::String(static_cast<juce::int64>(kCabinetSeeds[i])), true));
    reverbs.Add(ImpulseEntry("Reverb", kDefaultReverbWord, false));
    addProcessor("Poly Tuner", { &tools });
    addProcessor("Chord Wheel", { &tools });
    return lists;
}

ModuleCatalogueLists BuildModuleCatalogue(const ModuleCatalogueSources& sources)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    jassert(sources.builtIns != nullptr);
    const BuiltInProcessorRegistry& builtIns = *sources.builtIns;

    ModuleCatalogueLists lists = sources.builtInEntries != nullptr
                                     ? *sources.builtInEntries
                                     : DescribeBuiltInModules(sources.mother, builtIns);
    EntryList instruments(lists.instruments), effects(lists.effects), cabinets(lists.cabinets),
        reverbs(lists.reverbs), midiMachines(lists.midiMachines), harmonicEffects(lists.harmonicEffects),
        trackers(lists.trackers);

    // Scanned records: sorted by name (naturally, ignoring case) and each
    // put first, so they come out in descending name order in front of the
    // fixed entries; none replaces a fixed entry.
    Log(sources, "Reading plugins List");
    {
        juce::KnownPluginList recordInstruments, recordEffects, recordMidi, recordCabinets, recordReverbs;
        ReadScannedPluginRecords(sources.recordsFolder,
                                 { recordInstruments, recordEffects, recordMidi, recordCabinets, recordReverbs },
                                 sources.log);
        const std::pair<juce::KnownPluginList*, EntryList*> routes[] = {
            { &recordMidi, &midiMachines }, { &recordCabinets, &cabinets }, { &recordReverbs, &reverbs },
            { &recordInstruments, &instruments }, { &recordEffects, &effects },
        };
        std::vector<std::pair<EntryList*, juce::PluginDescription>> records;
        for (const auto& [recordList, target] : routes)
        {
            target->MarkFixed();
            for (const auto& d : recordList->getTypes())
                records.emplace_back(target, d);
        }
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.second.name.compareNatural(b.second.name) < 0;
        });
        for (const auto& [target, d] : records)
            if (!target->IsFixed(d))
                target->Add(d);
    }

    // Impulse files of the user's folders.
    const auto addImpulseFolder = [&](const char* heading, const char* loading, const juce::String& folder,
                                      bool cabinet) {
        Log(sources, heading);
        if (folder.isEmpty() || !juce::File::isAbsolutePath(folder) || !juce::File(folder).isDirectory())
            return;
        Log(sources, loading + folder);
        for (const auto& file : ImpulseFilesUnder(folder, sources))
        {
            juce::PluginDescription d =
                ImpulseEntry(file.getFileNameWithoutExtension(), file.getFullPathName(), cabinet);
            if (cabinet)
                d.pluginFormatName = "Cabinet";
            (cabinet ? cabinets : reverbs).Add(d);
        }
    };
    addImpulseFolder("  - Cabinets", "Loading Cabinets from: ", sources.cabinetsFolder, true);
    addImpulseFolder("  - Reverbs", "Loading Reverbs from: ", sources.reverbsFolder, false);

    // Trackers ("Hornwire" has no module).
    for (const char* name : { "Tonewire 3", "Tonewire 2", "Lowwire 2", "Bowwire" })
        if (builtIns.CanCreate(name))
            trackers.Add(BareEntry(name, "Built-in", "Tracker"));

    // Script effects, by module kind; other kinds are not listed.
    for (const auto& script : sources.scripts)
    {
        switch (script.moduleKind)
        {
        case 0: instruments.Add(script.description); break;
        case 1: effects.Add(script.description); break;
        case 2: midiMachines.Add(script.description); break;
        case 5: harmonicEffects.Add(script.description); break;
        default: break;
        }
    }
    return lists;
}

std::vector<ScriptCatalogueEntry> DescribeScripts(ModuleAPI* mother, int instrumentCode,
                                                  const ScriptLoaderSettings& settings,
                                                  const std::function<void(const juce::String&)>& log)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    std::vector<ScriptCatalogueEntry> entries;
    // The folder, with the header that scripts include, is made sure of.
    if (!WriteScriptHeader(settings.modulesFolder))
        return entries;
    juce::Array<juce::File> files;
    for (const char* pattern : { "*.cpp", "*.dylib" })
    {
        auto found = settings.modulesFolder.findChildFiles(juce::File::findFiles, false, pattern);
        std::sort(found.begin(), found.end(),
                  [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        files.addArray(found);
    }
    for (const auto& file : files)
    {
        juce::String error;
        const VSTHostProcessor::Ptr processor(
            LoadScriptEffect(mother, 0, instrumentCode, file.getFullPathName(), error, settings));
        if (processor == nullptr)
        {
            if (log && error.isNotEmpty())
                log("Script " + file.getFileName() + " not loaded: " + error);
            continue;
        }
        ScriptCatalogueEntry entry;
        processor->FillInPluginDescription(entry.description);
        entry.moduleKind = static_cast<ModuleHostProcessor*>(processor.get())->GetModuleKind();
        entries.push_back(entry);
    }
    return entries;
}
