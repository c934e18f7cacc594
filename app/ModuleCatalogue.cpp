#include "app/ModuleCatalogue.h"

#include "engine/BoundedFolderSearch.h"
#include "engine/MessageText.h"
#include "app/PluginRecords.h"
#include "engine/ThreadContracts.h"
#include "engine/VSTHostProcessor.h"
#include "modules/host/ScriptLibraryCache.h"
#include "platform/FileKind.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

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
// it in place. It is built back to front, each new entry appended to the
// reversed list and found again through a table of the identities there,
// so that n additions cost time in proportion to n (a search of the whole
// list for each, and an insertion at its front, made 20,000 scanned
// records cost every start most of a minute). Finish puts the list in
// order; nothing reads it before.
class EntryList
{
public:
    explicit EntryList(std::vector<juce::PluginDescription>& entries) : entries(entries)
    {
        std::reverse(entries.begin(), entries.end());
        places.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            places[Identity(entries[i])] = i; // the most recent one is found
    }
    ~EntryList() { jassert(finished); }
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;

    void Add(const juce::PluginDescription& d)
    {
        const auto [place, fresh] = places.try_emplace(Identity(d), entries.size());
        if (fresh)
            entries.push_back(d);
        else
            entries[place->second] = d;
    }
    // The entries so far are the fixed ones.
    void MarkFixed()
    {
        fixed.clear();
        for (const auto& e : entries)
            fixed.insert(Identity(e));
    }
    // Whether `d` has the identifier and id of a fixed entry.
    bool IsFixed(const juce::PluginDescription& d) const { return fixed.count(Identity(d)) != 0; }
    // The entries in presentation order, the most recent first.
    void Finish()
    {
        std::reverse(entries.begin(), entries.end());
        finished = true;
    }

private:
    // What makes two entries the same: the identifier and the id.
    static juce::String Identity(const juce::PluginDescription& d)
    {
        return juce::String(d.uniqueId) + ":" + d.fileOrIdentifier;
    }
    struct Hash
    {
        size_t operator()(const juce::String& s) const noexcept { return s.hash(); }
    };

    std::vector<juce::PluginDescription>& entries; // reversed until Finish
    std::unordered_map<juce::String, size_t, Hash> places;
    std::unordered_set<juce::String, Hash> fixed;
    bool finished = false;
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
// a search that had to stop early says so in the log and in `stops`. `cut`
// tells whether the folder holds more; `unlisted` gets the "*.wav" names
// that are no regular file.
juce::Array<juce::File> ImpulseFilesUnder(const juce::String& folder, const ModuleCatalogueSources& sources, bool& cut,
                                          juce::StringArray& stops, juce::Array<juce::File>& unlisted)
{
    cut = false;
    if (folder.isEmpty() || !juce::File::isAbsolutePath(folder) || !juce::File(folder).isDirectory())
        return {};
    BoundedFolderSearch search;
    search.maxFiles = ModuleCatalogueSources::kMaxImpulseFiles + 1; // one more tells of a cut
    BoundedFolderSearch::Result found = search.Find(juce::File(folder), "*.wav");
    if (found.stopped.isNotEmpty())
    {
        stops.add(BoundedFolderSearch::DescribeStop(juce::File(folder), found));
        Log(sources, stops[stops.size() - 1]);
    }
    unlisted.addArray(found.notRegular);
    unlisted.addArray(found.matchingFolders);
    // An impulse is read only from inside its folder (CheckImpulseFile,
    // modules/dsp/ImpulseFiles.h): a file that a link leads out to would be
    // listed and then refused, so it is not listed.
    std::string base = platform::RealPath(folder.toRawUTF8());
    if (base.empty() || base.back() != '/')
        base += '/';
    found.files.removeIf([&base](const juce::File& file) {
        return platform::RealPath(file.getFullPathName().toRawUTF8()).rfind(base, 0) != 0;
    });
    if (found.files.size() > ModuleCatalogueSources::kMaxImpulseFiles)
    {
        cut = true;
        found.files.removeRange(ModuleCatalogueSources::kMaxImpulseFiles, found.files.size());
    }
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
    list.Finish();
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
    for (EntryList* list : { &auxiliary, &instruments, &effects, &cabinets, &reverbs, &tools, &harmonicEffects,
                             &harmonicInstruments })
        list->Finish();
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
        PluginEntries recordInstruments, recordEffects, recordMidi, recordCabinets, recordReverbs;
        ReadScannedPluginRecords(sources.recordsFolder,
                                 { recordInstruments, recordEffects, recordMidi, recordCabinets, recordReverbs },
                                 sources.log, &lists.stoppedRecordsSearch);
        const std::pair<PluginEntries*, EntryList*> routes[] = {
            { &recordMidi, &midiMachines }, { &recordCabinets, &cabinets }, { &recordReverbs, &reverbs },
            { &recordInstruments, &instruments }, { &recordEffects, &effects },
        };
        std::vector<std::pair<EntryList*, juce::PluginDescription>> records;
        for (const auto& [recordList, target] : routes)
        {
            target->MarkFixed();
            for (const auto& d : *recordList)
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
    const auto addImpulseFolders = [&](const char* heading, const char* loading, const juce::StringArray& folders,
                                       bool cabinet) {
        Log(sources, heading);
        for (const juce::String& folder : folders)
        {
            if (folder.isEmpty() || !juce::File::isAbsolutePath(folder) || !juce::File(folder).isDirectory())
                continue;
            Log(sources, loading + folder);
            bool cut = false;
            for (const auto& file :
                 ImpulseFilesUnder(folder, sources, cut,
                                   cabinet ? lists.stoppedCabinetSearches : lists.stoppedReverbSearches,
                                   cabinet ? lists.unlistedCabinets : lists.unlistedReverbs))
            {
                juce::PluginDescription d =
                    ImpulseEntry(file.getFileNameWithoutExtension(), file.getFullPathName(), cabinet);
                if (cabinet)
                    d.pluginFormatName = "Cabinet";
                (cabinet ? cabinets : reverbs).Add(d);
            }
            if (cut)
                (cabinet ? lists.cutCabinetFolders : lists.cutReverbFolders).add(folder);
        }
    };
    addImpulseFolders("  - Cabinets", "Loading Cabinets from: ", sources.cabinetFolders, true);
    addImpulseFolders("  - Reverbs", "Loading Reverbs from: ", sources.reverbFolders, false);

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
    for (EntryList* list : { &instruments, &effects, &cabinets, &reverbs, &midiMachines, &harmonicEffects, &trackers })
        list->Finish();
    return lists;
}

juce::StringArray ImpulseCatalogueFolders(const juce::File& dataFolder, const juce::String& name,
                                          const juce::String& setting)
{
    juce::StringArray folders;
    if (dataFolder != juce::File())
        folders.add(dataFolder.getChildFile(name).getFullPathName());
    if (setting.isNotEmpty())
    {
        // Compared where both lead, links and ".." resolved.
        const std::string chosen = platform::RealPath(setting.toRawUTF8());
        const bool same = std::any_of(folders.begin(), folders.end(), [&](const juce::String& folder) {
            return folder == setting || (!chosen.empty() && platform::RealPath(folder.toRawUTF8()) == chosen);
        });
        if (!same)
            folders.add(setting);
    }
    return folders;
}

juce::String DescribeImpulseCut(const juce::String& folder)
{
    return "The search of " + folder + " stopped at " + juce::String(ModuleCatalogueSources::kMaxImpulseFiles)
           + " \"*.wav\" files: the files after them by path are not listed";
}

juce::File FindImpulseFileInFolder(const juce::String& folder, const juce::String& name)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (name.isEmpty() || name.containsAnyOf("*?/") || !juce::File::isAbsolutePath(folder))
        return {};
    const juce::String fileName = name + ".wav";
    for (const juce::File& file : BoundedFolderSearch().Find(juce::File(folder), fileName).files)
        if (file.getFileName() == fileName)
            return file;
    return {};
}
juce::StringArray ScriptFailureLines(const juce::String& fileName, const juce::String& reason)
{
    juce::StringArray lines;
    lines.addLines(reason.trimEnd());
    if (lines.size() <= 1)
        return { "Script " + fileName + " not loaded: " + messagetext::MidSentence(lines[0]) };
    for (auto& line : lines)
        line = "  " + line;
    lines.insert(0, "Script " + fileName + " not loaded:");
    return lines;
}

namespace
{
std::atomic<int> scriptsBegun { 0 };
} // namespace

int ScriptsBegun()
{
    return scriptsBegun.load();
}

DescribedScripts DescribeScripts(ModuleAPI* mother, int instrumentCode, const ScriptLoaderSettings& settings,
                                 const std::function<void(const juce::String&)>& log)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    DescribedScripts described;
    // The folder, with the header that scripts include, is made sure of.
    juce::String headerProblem;
    if (!WriteScriptHeader(settings.modulesFolder, &headerProblem))
        return described;
    if (log && headerProblem.isNotEmpty())
        log("Script header " + headerProblem);
    SweepScriptLeftovers(settings.modulesFolder);
    juce::Array<juce::File> files;
    for (const char* pattern : { "*.cpp", "*.dylib", "*.so" })
    {
        auto found = settings.modulesFolder.findChildFiles(juce::File::findFiles, false, pattern);
        std::sort(found.begin(), found.end(),
                  [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        files.addArray(found);
    }
    // Each file beside the sources is read once for the whole pass, however
    // many failures are remembered.
    const script_cache::SharedReading reading;
    for (const auto& file : files)
    {
        juce::String error;
        ScriptCatalogueEntry entry;
        if (settings.StopRequested())
            break;
        scriptsBegun.fetch_add(1);
        if (!TryScriptEffect(mother, instrumentCode, file.getFullPathName(), error, settings, entry.description))
        {
            if (settings.StopRequested())
                break; // not the script's failure
            if (error.isEmpty())
                error = "it could not be loaded";
            described.failures[file.getFileName()] = error;
            if (log)
                for (const juce::String& line : ScriptFailureLines(file.getFileName(), error))
                    log(line);
            continue;
        }
        entry.moduleKind = CadenzModule::kEffect; // every library script's module
        described.entries.push_back(entry);
    }
    return described;
}
