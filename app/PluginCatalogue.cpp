/*
 * Keeps one list of plug-in descriptions per slot-loading kind, plus two side lists, each with a
 * table from display name to entry index, and a separate set of per-plug-in preferences read from
 * and written to small binary files. Every change to a list is made under listsMutex and followed
 * by IndexList for that list, so the name table's indices always match the entries. Rebuild and
 * ReplaceLists build and de-duplicate the new contents before taking the lock, so the lock is held
 * only for the swap. The metadata tables have their own mutex. ReloadMetadata replaces all three
 * tables at once, and SaveMetadata copies one name's values out of them before writing its file.
 */
#include "app/PluginCatalogue.h"

#include "app/FactoryFiles.h"
#include "app/PluginRecords.h"
#include "engine/BoundedXml.h"
#include "engine/MessageText.h"
#include "engine/VSTHostProcessor.h"

#include <algorithm>

bool IsNumberedIdentifier(const juce::String& text)
{
    // Any mix of digits and underscores passes, in any order: "12", "_1_" and "100_7" all do.
    return text.containsOnly("0123456789_");
}

int NumberedIdentifierKind(const juce::String& identifier)
{
    // Text without an underscore, such as "12", is no numbered identifier of a kind and gives 0.
    if (!IsNumberedIdentifier(identifier) || !identifier.contains("_"))
        return 0;
    const int kind = identifier.upToFirstOccurrenceOf("_", false, false).getIntValue();
    const juce::int64 seed = identifier.fromFirstOccurrenceOf("_", false, false).getLargeIntValue();
    // "100_7" gives kind 100 with seed 7, so 100; "3_0" has seed 0 and gives 0; "1_0" is the one
    // zero-seed text that still gives its kind, 1.
    return seed != 0 || identifier == "1_0" ? kind : 0;
}

juce::String PluginDisplayName(const juce::PluginDescription& description)
{
    const juce::String& format = description.pluginFormatName;
    if (format == "VST")
        return description.name + " (VST)";
    if (format == "VST3")
        return description.name + " (VST3)";
    if (format == "LV2")
        return description.name + " (LV2)";
    if (format == "AudioUnit")
        return description.name + " (AU)";
    if (format == "SFZ")
        return description.name + " (SFZ)";
    // A built-in entry named "Room" with identifier "100_7" shows as "Room (100_7)"; a built-in
    // with any other identifier keeps its plain name, as does any unknown format.
    if (format == "Built-in" && IsNumberedIdentifier(description.fileOrIdentifier))
        return description.name + " (" + description.fileOrIdentifier + ")";
    return description.name;
}

juce::String SlotPluginIdentifier(VSTHostProcessor& processor)
{
    juce::PluginDescription description;
    processor.FillInPluginDescription(description);
    return PluginDisplayName(description);
}

juce::String MetadataFileName(const juce::String& displayName)
{
    juce::String result;
    juce::juce_wchar previous = 0;
    for (auto p = displayName.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // A dot at either end, or beside another, could make "." or ".."
        // with what surrounds it.
        const bool unsafe = c == '%' || c == '/' || c == '\\' || c < 0x20 || c == 0x7f
                            || (c == '.' && (previous == 0 || previous == '.' || p.isEmpty() || *p == '.'));
        if (unsafe)
            result << "%" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
        else
            result << juce::String::charToString(c);
        previous = c;
    }
    return result + ".txt";
}

// ----- Lists -----

namespace
{
size_t KindList(int kind)
{
    // Kinds 8 and 9 (kAuxiliary, kTools) also map to 0 here, so AddEntry, GetTypes and
    // FindByDisplayName never reach those two lists.
    return static_cast<size_t>(kind >= 0 && kind < PluginCatalogue::kKinds ? kind : 0);
}
} // namespace

void PluginCatalogue::AddEntry(int kind, const juce::PluginDescription& entry)
{
    const size_t list = KindList(kind);
    const std::lock_guard<std::mutex> lock(listsMutex);
    auto& entries = lists[list];
    // After the insert at the front, every later index has shifted by one, so IndexList must run
    // again or the name table would point at the wrong entries.
    entries.insert(entries.begin(), entry);
    entries = WithoutDuplicates(std::move(entries));
    IndexList(list);
}

juce::Array<juce::PluginDescription> PluginCatalogue::GetTypes(int kind) const
{
    const std::lock_guard<std::mutex> lock(listsMutex);
    const auto& entries = lists[KindList(kind)];
    // The entries are copied while the lock is held, so the caller gets a snapshot that a later
    // Rebuild cannot change.
    return juce::Array<juce::PluginDescription>(entries.data(), static_cast<int>(entries.size()));
}

juce::Array<juce::PluginDescription> PluginCatalogue::GetUnsearchedTypes(int list) const
{
    const std::lock_guard<std::mutex> lock(listsMutex);
    // Any value other than kAuxiliary, including kinds 0 to 7, reads the kTools list.
    const auto& entries = lists[static_cast<size_t>(list == kAuxiliary ? kAuxiliary : kTools)];
    return juce::Array<juce::PluginDescription>(entries.data(), static_cast<int>(entries.size()));
}

juce::StringArray PluginCatalogue::GetStoppedSearches(int kind) const
{
    const std::lock_guard<std::mutex> lock(listsMutex);
    // Example: for kCabinets with a stopped record search, the result is the cabinet folder notes
    // and then the records note. For kEffects it holds only the records note, and for kinds 5 to 7
    // it is always empty.
    juce::StringArray stops =
        kind == kCabinets ? stoppedCabinetSearches : kind == kReverbs ? stoppedReverbSearches : juce::StringArray();
    if (kind >= kInstruments && kind <= kReverbs && stoppedRecordsSearch.isNotEmpty())
        stops.add(stoppedRecordsSearch);
    return stops;
}

juce::File PluginCatalogue::FindUnlistedImpulse(int kind, const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock(listsMutex);
    const juce::Array<juce::File>* unlisted =
        kind == kCabinets ? &unlistedCabinets : kind == kReverbs ? &unlistedReverbs : nullptr;
    if (unlisted == nullptr || name.isEmpty())
        return {};
    // Among several matches the shortest path in string order wins: "/a/Hall.wav" beats
    // "/b/Hall.wav". The result therefore does not depend on the order of the unlisted array. The
    // name match is exact and case-sensitive.
    juce::File first;
    for (const juce::File& file : *unlisted)
        if (file.getFileName() == name + ".wav"
            && (first == juce::File() || file.getFullPathName() < first.getFullPathName()))
            first = file;
    return first;
}

juce::StringArray PluginCatalogue::GetCutImpulseFolders(int kind) const
{
    const std::lock_guard<std::mutex> lock(listsMutex);
    return kind == kCabinets ? cutCabinetFolders : kind == kReverbs ? cutReverbFolders : juce::StringArray();
}

bool PluginCatalogue::FindByDisplayName(int kind, const juce::String& name, juce::PluginDescription& found) const
{
    const size_t list = KindList(kind);
    const std::lock_guard<std::mutex> lock(listsMutex);
    // `found` is written only on a hit; on a miss the caller's description is left unchanged.
    const auto place = displayNames[list].find(name);
    if (place == displayNames[list].end())
        return false;
    found = lists[list][place->second];
    return true;
}

void PluginCatalogue::IndexList(size_t list)
{
    auto& names = displayNames[list];
    names.clear();
    names.reserve(lists[list].size());
    for (size_t i = 0; i < lists[list].size(); ++i)
        names.try_emplace(PluginDisplayName(lists[list][i]), i); // the first of a name is found
}

// Leaves every list, including the MIDI machine list, exactly as it was.
void PluginCatalogue::DiscoverBuiltInMidiMachines() {}

void PluginCatalogue::DiscoverBuiltInMidiMachines(ModuleAPI* mother, const BuiltInProcessorRegistry& builtIns)
{
    DiscoverBuiltInMidiMachines(DescribeBuiltInMidiMachines(mother, builtIns));
}

void PluginCatalogue::DiscoverBuiltInMidiMachines(const std::vector<juce::PluginDescription>& machines)
{
    // De-duplicated before the lock is taken. Only the kMidiMachines list and its name table are
    // replaced; the other nine lists are untouched.
    PluginEntries entries = WithoutDuplicates(machines);
    const std::lock_guard<std::mutex> lock(listsMutex);
    lists[kMidiMachines] = std::move(entries);
    IndexList(kMidiMachines);
}

void PluginCatalogue::Rebuild(const juce::File& recordsFolder, const ModuleCatalogueSources* modules)
{
    // Built aside, off the lock: reading the records takes a while.
    std::array<std::vector<juce::PluginDescription>, kLists> fresh;
    juce::StringArray cutCabinets, cutReverbs, stoppedCabinets, stoppedReverbs;
    juce::String stoppedRecords;
    juce::Array<juce::File> unlistedCabinetFiles, unlistedReverbFiles;
    if (modules != nullptr)
    {
        // Works on a copy so that overriding the records folder leaves the caller's sources
        // unchanged.
        ModuleCatalogueSources sources = *modules;
        sources.recordsFolder = recordsFolder;
        ModuleCatalogueLists built = BuildModuleCatalogue(sources);
        fresh[kInstruments] = std::move(built.instruments);
        fresh[kEffects] = std::move(built.effects);
        fresh[kMidiMachines] = std::move(built.midiMachines);
        fresh[kCabinets] = std::move(built.cabinets);
        fresh[kReverbs] = std::move(built.reverbs);
        fresh[kHarmonicEffects] = std::move(built.harmonicEffects);
        fresh[kHarmonicInstruments] = std::move(built.harmonicInstruments);
        fresh[kTrackers] = std::move(built.trackers);
        fresh[kAuxiliary] = std::move(built.auxiliary);
        fresh[kTools] = std::move(built.tools);
        cutCabinets = built.cutCabinetFolders;
        cutReverbs = built.cutReverbFolders;
        stoppedCabinets = built.stoppedCabinetSearches;
        stoppedReverbs = built.stoppedReverbSearches;
        stoppedRecords = built.stoppedRecordsSearch;
        unlistedCabinetFiles = built.unlistedCabinets;
        unlistedReverbFiles = built.unlistedReverbs;
    }
    else
    {
        // Without modules, only the first five lists are filled from the records. Because
        // ReplaceLists replaces all ten, the harmonic, tracker, auxiliary and tool lists become
        // empty, and the cut, stopped-impulse and unlisted tables are cleared below.
        ReadScannedPluginRecords(recordsFolder,
                                 { fresh[kInstruments], fresh[kEffects], fresh[kMidiMachines], fresh[kCabinets],
                                   fresh[kReverbs] },
                                 {}, &stoppedRecords);
    }
    ReplaceLists(fresh);
    // The side tables are set in a second lock section after the lists were swapped. A reader in
    // between sees the new lists with the previous rebuild's notes.
    const std::lock_guard<std::mutex> lock(listsMutex);
    cutCabinetFolders = cutCabinets;
    cutReverbFolders = cutReverbs;
    stoppedCabinetSearches = stoppedCabinets;
    stoppedReverbSearches = stoppedReverbs;
    stoppedRecordsSearch = stoppedRecords;
    unlistedCabinets = unlistedCabinetFiles;
    unlistedReverbs = unlistedReverbFiles;
}

void PluginCatalogue::ReplaceScripts(const std::vector<ScriptCatalogueEntry>& previous,
                                     const std::vector<ScriptCatalogueEntry>& scripts)
{
    // The module kinds that are listed (BuildModuleCatalogue) are the
    // numbers of their lists' kinds.
    const auto listOf = [](int moduleKind) -> int {
        // Scripts of any other module kind, such as cabinets, reverbs or trackers, are neither
        // removed nor added.
        return moduleKind == kInstruments || moduleKind == kEffects || moduleKind == kMidiMachines
                       || moduleKind == kHarmonicEffects
                   ? moduleKind
                   : -1;
    };
    const std::lock_guard<std::mutex> lock(listsMutex);
    std::set<size_t> changed;
    // All removals run before any insertion, so a script present in both `previous` and `scripts`
    // ends up listed again. A list is marked changed even when nothing matched.
    for (const ScriptCatalogueEntry& script : previous)
        if (const int list = listOf(script.moduleKind); list >= 0)
        {
            auto& entries = lists[static_cast<size_t>(list)];
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const juce::PluginDescription& d) { return d.isDuplicateOf(script.description); }),
                          entries.end());
            changed.insert(static_cast<size_t>(list));
        }
    for (const ScriptCatalogueEntry& script : scripts)
        if (const int list = listOf(script.moduleKind); list >= 0)
        {
            auto& entries = lists[static_cast<size_t>(list)];
            // Each script goes to the front, so scripts S1 then S2 of one kind end up as S2, S1,
            // followed by the older entries.
            entries.insert(entries.begin(), script.description);
            changed.insert(static_cast<size_t>(list));
        }
    for (const size_t list : changed)
    {
        // De-duplicated and re-indexed only for lists that were touched; the other lists keep
        // their name tables.
        lists[list] = WithoutDuplicates(std::move(lists[list]));
        IndexList(list);
    }
}

void PluginCatalogue::ReplaceLists(std::array<std::vector<juce::PluginDescription>, kLists>& fresh)
{
    // De-duplication runs outside the lock. The entries of `fresh` are moved out below, so the
    // caller's array is left holding moved-from vectors.
    for (auto& entries : fresh)
        entries = WithoutDuplicates(std::move(entries));
    const std::lock_guard<std::mutex> lock(listsMutex);
    for (size_t list = 0; list < lists.size(); ++list)
    {
        lists[list] = std::move(fresh[list]);
        IndexList(list);
    }
}

// ----- Metadata -----

bool PluginCatalogue::IsHidden(const juce::String& displayName) const
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    return hidden.count(displayName) != 0;
}

void PluginCatalogue::SetHidden(const juce::String& displayName, bool isHidden)
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    if (isHidden)
        hidden.insert(displayName);
    else
        hidden.erase(displayName);
}

int PluginCatalogue::GetWindowAspect(const juce::String& displayName, int defaultAspect) const
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    const auto found = windowAspects.find(displayName);
    return found != windowAspects.end() ? found->second : defaultAspect;
}

bool PluginCatalogue::HasWindowAspect(const juce::String& displayName) const
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    return windowAspects.count(displayName) != 0;
}

void PluginCatalogue::SetWindowAspect(const juce::String& displayName, int aspect)
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    // Once set, HasWindowAspect is true for this name until ReloadMetadata clears the tables.
    windowAspects[displayName] = aspect;
}

bool PluginCatalogue::IsBigWindow(const juce::String& displayName) const
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    const auto found = bigWindows.find(displayName);
    // A name that was never set reads as no big window.
    return found != bigWindows.end() && found->second;
}

void PluginCatalogue::SetBigWindow(const juce::String& displayName, bool big)
{
    const std::lock_guard<std::mutex> lock(metadataMutex);
    bigWindows[displayName] = big;
}

void PluginCatalogue::ReloadMetadata(const juce::File& folder, const std::function<void(const juce::String&)>& log)
{
    // If creation fails, findChildFiles finds nothing and the tables end up empty.
    if (!folder.isDirectory())
        folder.createDirectory();

    std::set<juce::String> newHidden;
    std::map<juce::String, std::int32_t> newAspects;
    std::map<juce::String, bool> newBigWindows;
    juce::Array<juce::File> files = folder.findChildFiles(juce::File::findFiles, false, "*.txt");
    // Sorted by path so that when two files carry the same inner name, the later one's aspect wins
    // every time. Hidden and big-window flags from any such file are kept.
    files.sort();
    for (const auto& file : files)
    {
        if (file.isHidden())
            continue; // the temporary file of a save that was cut short
        // These files are tiny; one that is not is no metadata file and is
        // never read whole.
        juce::MemoryBlock content;
        if (const juce::String refusal = boundedxml::ReadFileBytes(file, kMaxMetadataFileBytes, content);
            refusal.isNotEmpty())
        {
            if (log)
                log("Plug-in metadata file skipped: " + file.getFullPathName() + " " + refusal);
            continue;
        }
        std::uint8_t bytes[6] = {};
        // At most six bytes are copied; each missing part stays zero.
        const int read = static_cast<int>(std::min(content.getSize(), sizeof(bytes)));
        content.copyTo(bytes, 0, static_cast<size_t>(read));
        const bool hiddenByte = read >= 1 && bytes[0] != 0;
        std::int32_t aspect = 0;
        // Bytes 01 00 00 00 give 1; FF FF FF FF give -1, because the unsigned value is cast back
        // to int32.
        if (read >= 5)
            aspect = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[1])
                                               | static_cast<std::uint32_t>(bytes[2]) << 8
                                               | static_cast<std::uint32_t>(bytes[3]) << 16
                                               | static_cast<std::uint32_t>(bytes[4]) << 24);
        const bool bigByte = read >= 6 && bytes[5] != 0;

        juce::String key;
        // The name is read only when the file has at least six bytes. A file of exactly six gives
        // an empty name and falls back to the file name, which is the escaped form and is not
        // decoded.
        if (read == 6)
            key = juce::String::fromUTF8(static_cast<const char*>(content.getData()) + 6,
                                         static_cast<int>(content.getSize()) - 6);
        if (key.isEmpty())
            key = file.getFileNameWithoutExtension();

        if (hiddenByte)
            newHidden.insert(key);
        if (bigByte)
            newBigWindows[key] = true;
        // Every file read records an aspect (0 when the file is short), so HasWindowAspect is true
        // for each file's key.
        newAspects[key] = aspect;
    }

    const std::lock_guard<std::mutex> lock(metadataMutex);
    hidden = std::move(newHidden);
    windowAspects = std::move(newAspects);
    bigWindows = std::move(newBigWindows);
}

void PluginCatalogue::SaveMetadata(const juce::File& folder, const juce::String& displayName, int defaultAspect,
                                   const std::function<void(const juce::String&)>& log) const
{
    const juce::String fileName = MetadataFileName(displayName);
    constexpr size_t kMaxFileNameBytes = 255;
    // A name of 84 three-byte UTF-8 characters makes 252 + 4 = 256 bytes and is refused; 83 such
    // characters make 255 and are written.
    if (fileName.getNumBytesAsUTF8() > kMaxFileNameBytes)
    {
        if (log)
            log("Plug-in metadata not saved for \"" + messagetext::Name(displayName) + "\": its file name would be "
                + juce::String(fileName.getNumBytesAsUTF8()) + " bytes, more than the "
                + juce::String(kMaxFileNameBytes) + " a file name may hold");
        return;
    }
    // A folder that is missing and cannot be created ends the save without a log line.
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return;
    // Joined as text: the framework's getChildFile reads a name that begins
    // with "~" ("~Echo (LV2).txt") as a home folder's path.
    const juce::File file(juce::File::addTrailingSeparator(folder.getFullPathName()) + fileName);
    // Compares the joined path's parent with the folder, so a file name that would resolve
    // elsewhere is refused before anything is written.
    if (file.getParentDirectory() != folder)
    {
        // Never written outside the folder.
        if (log)
            log("Plug-in metadata not saved for \"" + messagetext::Name(displayName) + "\": its file " + fileName
                + " would not lie in " + folder.getFullPathName());
        return;
    }
    std::uint8_t bytes[6] = {};
    {
        const std::lock_guard<std::mutex> lock(metadataMutex);
        // The values are copied under the lock and it is released before any file work, so other
        // threads' getters are not held up by disk writes.
        bytes[0] = hidden.count(displayName) != 0 ? 1 : 0;
        const auto aspect = windowAspects.find(displayName);
        // A negative default is written as its two's-complement bytes; ReloadMetadata reads them
        // back as the same value.
        const auto code = static_cast<std::uint32_t>(aspect != windowAspects.end() ? aspect->second : defaultAspect);
        for (int i = 0; i < 4; ++i)
            bytes[1 + i] = static_cast<std::uint8_t>(code >> (8 * i));
        const auto big = bigWindows.find(displayName);
        bytes[5] = big != bigWindows.end() && big->second ? 1 : 0;
    }

    // Written whole or not at all (the old file stays until the new one is
    // complete).
    juce::MemoryOutputStream content;
    content.write(bytes, sizeof(bytes));
    // The name follows byte 5 with no length or terminator; the reader takes the rest of the file
    // as the name.
    content.write(displayName.toRawUTF8(), displayName.getNumBytesAsUTF8());
    WriteFileWhole(file, content.getData(), content.getDataSize());
}
