#pragma once

// The controller's catalogue lists and the plug-in metadata.
//
// Lists: one list of loadable processors per slot-loading kind (0
// instrument, 1 effect, 2 MIDI machine, 3 cabinet, 4 reverb, 5 harmonic
// effect, 6 harmonic instrument, 7 tracker), and the display names by which
// selectors show, patches store and loading finds their entries. Rebuild
// fills them anew from the module catalogue and the scanned plug-in records
// (app/PluginRecords.h). It builds the new contents aside and replaces the
// lists under the catalogue's lock, which GetTypes and FindByDisplayName take
// too: a reader on another thread sees the old lists or the new ones, never
// a list half rebuilt. The lists hold their entries as the framework's
// plug-in list would (the duplicates of an identifier once), and a table of
// display names finds an entry without a search of its list: thousands of
// scanned records cost a start time in proportion to their number.
//
// Metadata: three preferences per plug-in, keyed by its display name and
// chosen in the plug-in browser: hidden or not, the window aspect (a code 0
// to 10) and a big window or not. Each plug-in whose preferences were ever
// changed has a file in the user folder "PluginsMetaData":
//   byte 0     1 when hidden, else 0
//   bytes 1-4  the window-aspect code, int32 little-endian (unaligned)
//   byte 5     1 for a big window, else 0
//   bytes 6-   the display name, UTF-8 (files without it name the plug-in
//              by their file name)
// Display names come from third parties, so the file name is a safe form
// of the name (MetadataFileName); the name itself is the one inside the
// file. A short file reads as zero for every missing part.
//
// Threads: Rebuild, ReloadMetadata and SaveMetadata on the message thread
// (or the constructor's); the getters, setters, GetTypes and
// FindByDisplayName from any thread but the audio thread (views on the GL
// thread, loaders on their threads). One lock guards the lists' replacement,
// another the three tables.

#include "app/ModuleCatalogue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

class VSTHostProcessor;

// The display name of a catalogue entry: the name with the format in
// parentheses for "VST", "VST3", "LV2", "AudioUnit" (AU) and "SFZ", with the
// identifier for numbered built-in items, else the plain name.
juce::String PluginDisplayName(const juce::PluginDescription& description);

// The display name of a slot processor's own plug-in description. Message
// and loader threads (where the description may be read).
juce::String SlotPluginIdentifier(VSTHostProcessor& processor);

// Whether `text` holds only digits and underscores (a numbered built-in
// item's identifier).
bool IsNumberedIdentifier(const juce::String& text);
// The kind of a synthesised item's identifier, "<kind>_<seed>" (1 a
// cabinet, 100 a reverb), when its seed is one a load takes (not 0, but for
// "1_0"); 0 for any other text.
int NumberedIdentifierKind(const juce::String& identifier);

// The metadata file name of a display name: the name plus ".txt", with "%",
// "/", "\", control characters and a dot at either end of the name or
// beside another dot written as "%" and two hexadecimal digits. Different
// names give different file names.
juce::String MetadataFileName(const juce::String& displayName);

class PluginCatalogue
{
public:
    static constexpr int kKinds = 8;
    static constexpr int kInstruments = 0;
    static constexpr int kEffects = 1;
    static constexpr int kMidiMachines = 2;
    static constexpr int kCabinets = 3;
    static constexpr int kReverbs = 4;
    static constexpr int kHarmonicEffects = 5;
    static constexpr int kHarmonicInstruments = 6;
    static constexpr int kTrackers = 7;
    // Two lists that slot loading never searches (views may offer them).
    static constexpr int kAuxiliary = 8;
    static constexpr int kTools = 9;
    static constexpr int kLists = 10;

    // Puts `entry` first in a kind's list (a kind outside 0 to 7 gives kind
    // 0's), in place of an entry it is a duplicate of
    // (juce::PluginDescription::isDuplicateOf), as the framework's list adds.
    void AddEntry(int kind, const juce::PluginDescription& entry);
    // The entries of a kind's list, in list order.
    juce::Array<juce::PluginDescription> GetTypes(int kind) const;
    // The first entry of a kind's list whose display name is `name`.
    bool FindByDisplayName(int kind, const juce::String& name, juce::PluginDescription& found) const;
    // The impulse folders of kCabinets or kReverbs that hold more files than
    // the last rebuild listed (ModuleCatalogueLists); none for other kinds.
    juce::StringArray GetCutImpulseFolders(int kind) const;
    // Why the searches that fill the list of `kind` stopped early at the
    // last rebuild (ModuleCatalogueLists): of kCabinets' or kReverbs'
    // impulse folders, then of the scanned plug-in records for the kinds
    // they fill (kInstruments to kReverbs); none when each saw all.
    juce::StringArray GetStoppedSearches(int kind) const;
    // What kCabinets' or kReverbs' impulse folders hold under the name
    // "<name>.wav" that is no regular file (ModuleCatalogueLists), the
    // first by path; no file when there is none.
    juce::File FindUnlistedImpulse(int kind, const juce::String& name) const;
    // The entries of kAuxiliary or kTools (any other value gives kTools').
    juce::Array<juce::PluginDescription> GetUnsearchedTypes(int list) const;

    // Start-up: the built-in MIDI machines (none without a registry).
    void DiscoverBuiltInMidiMachines();
    void DiscoverBuiltInMidiMachines(ModuleAPI* mother, const BuiltInProcessorRegistry& builtIns);
    // The same with the machines described already (DescribeBuiltInMidiMachines).
    void DiscoverBuiltInMidiMachines(const std::vector<juce::PluginDescription>& machines);
    // Refills every list from the records in `recordsFolder` and, with
    // `modules`, the module catalogue (app/ModuleCatalogue.h; its records
    // folder is `recordsFolder`).
    void Rebuild(const juce::File& recordsFolder, const ModuleCatalogueSources* modules = nullptr);
    // Puts the script entries `scripts` in place of `previous`, those the
    // lists were last built or patched with, where a rebuild with them
    // would list them (first, by module kind), without reading anything
    // again: the scripts are described after the lists are built.
    void ReplaceScripts(const std::vector<ScriptCatalogueEntry>& previous,
                        const std::vector<ScriptCatalogueEntry>& scripts);

    // ----- Metadata -----
    bool IsHidden(const juce::String& displayName) const;
    void SetHidden(const juce::String& displayName, bool hidden);
    // The aspect code, or `defaultAspect` when none was chosen.
    int GetWindowAspect(const juce::String& displayName, int defaultAspect) const;
    bool HasWindowAspect(const juce::String& displayName) const;
    void SetWindowAspect(const juce::String& displayName, int aspect);
    bool IsBigWindow(const juce::String& displayName) const;
    void SetBigWindow(const juce::String& displayName, bool big);

    // The largest metadata file that is read: six bytes and a name.
    static constexpr juce::int64 kMaxMetadataFileBytes = 4096;

    // Empties the three tables and reads every "*.txt" file of `folder`
    // (created when missing). A file larger than kMaxMetadataFileBytes, or
    // anything but a regular file, is skipped with a line to `log` (when
    // given).
    void ReloadMetadata(const juce::File& folder, const std::function<void(const juce::String&)>& log = {});
    // Writes the file of `displayName` from the tables, with `defaultAspect`
    // when no aspect was chosen. A name whose file name would pass the 255
    // bytes a file name may hold (84 CJK characters) is not written, with a
    // line to `log` (when given); a folder or file that cannot be written is
    // not reported.
    void SaveMetadata(const juce::File& folder, const juce::String& displayName, int defaultAspect,
                      const std::function<void(const juce::String&)>& log = {}) const;

private:
    void ReplaceLists(std::array<std::vector<juce::PluginDescription>, kLists>& fresh);
    // Fills the display-name table of one list anew. Under listsMutex.
    void IndexList(size_t list);

    struct StringHash
    {
        size_t operator()(const juce::String& s) const noexcept { return s.hash(); }
    };
    std::array<std::vector<juce::PluginDescription>, kLists> lists;
    // Per list: display name to the index of its first entry.
    std::array<std::unordered_map<juce::String, size_t, StringHash>, kLists> displayNames;
    juce::StringArray cutCabinetFolders, cutReverbFolders;
    juce::StringArray stoppedCabinetSearches, stoppedReverbSearches;
    juce::String stoppedRecordsSearch;
    juce::Array<juce::File> unlistedCabinets, unlistedReverbs;
    mutable std::mutex listsMutex; // held while the lists are replaced or read

    mutable std::mutex metadataMutex;
    std::set<juce::String> hidden;
    std::map<juce::String, std::int32_t> windowAspects;
    std::map<juce::String, bool> bigWindows;
};
