/*
 * Screening turns what a PluginRegistry lists into a case-insensitive table of record keys and
 * identifiers, and writes those pairs to "screening.txt". RunPluginScan then takes each candidate
 * without a file in turn: ScanOnePlugin creates an empty marker under the key, looks the plug-in
 * up and overwrites the marker with an XML record. Progress texts pass through a small
 * mutex-guarded ring to whichever thread reads them. ReadScannedPluginRecords works from the
 * folder alone, sorting record files by path and spreading their descriptions over five lists with
 * duplicates removed per list.
 */
#include "app/PluginRecords.h"

#include "app/FactoryFiles.h"
#include "engine/BoundedFolderSearch.h"
#include "engine/BoundedXml.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

// ----- Status texts -----

bool ScanStatusRing::Push(const juce::String& text)
{
    // The writer and the readers share both indices and the slots, so each Push and Pop holds the
    // lock for its whole step.
    const std::lock_guard<std::mutex> lock(mutex);
    // The index wraps, for example writeIndex 9 gives next 0. Full means next would reach
    // readIndex, so one slot always stays empty to tell full from empty, leaving nine usable.
    const int next = (writeIndex + 1) % kSlots;
    if (next == readIndex)
        return false;
    texts[static_cast<size_t>(writeIndex)] = text;
    writeIndex = next;
    return true;
}

bool ScanStatusRing::Pop(juce::String& text)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (readIndex == writeIndex)
        return false;
    text = std::move(texts[static_cast<size_t>(readIndex)]);
    // Clears the slot so it does not keep the text alive until the slot is next written.
    texts[static_cast<size_t>(readIndex)] = {};
    readIndex = (readIndex + 1) % kSlots;
    return true;
}

void ScanStatusRing::Report(const juce::String& text)
{
    // Push and Pop each lock on their own, so another reader may pop in between; the second Push's
    // result is not checked, and if it still finds the ring full the new text is lost.
    if (Push(text))
        return;
    juce::String dropped;
    if (Pop(dropped))
        Push(text);
}

// ----- Keys and folders -----

juce::String SafeRecordText(const juce::String& text)
{
    // Keys become file names, so every other character is dropped: "Simple Amp!" becomes
    // "SimpleAmp".
    return text.retainCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+");
}

juce::String MakeRecordKey(const juce::String& identifier, const juce::String& name)
{
    // Names that differ only in dropped characters or in letter case yield keys that the table
    // treats as one.
    return SafeRecordText(IdentifierFormat(identifier)) + "_" + SafeRecordText(name);
}

juce::File GetPluginRecordsFolder(const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile("Plugins64");
}

namespace
{
// The maker's own instrument-to-MIDI plug-ins, which are never hosted.
bool IsOwnPlugin(const juce::String& name)
{
    // Plain substring tests on the registered name, with letter case as written.
    return name.contains("Tonewire") || name.contains("Lowwire") || name.contains("Bowwire")
           || (name.contains("MIDI") && name.contains("Quillon"));
}

bool ShouldStop(const std::function<bool()>& shouldStop)
{
    // An empty function means the caller never asks to stop.
    return shouldStop != nullptr && shouldStop();
}

juce::File CandidateFile(const juce::File& recordsFolder, const juce::String& key)
{
    return recordsFolder.getChildFile(key + ".txt");
}

// Makes the empty crash marker: a new file, opened without waiting, and
// never whatever is there already, nor through a link (a link of the
// marker's name that leads nowhere would have the marker made wherever it
// points).
bool MakeMarker(const juce::File& file)
{
    // O_EXCL makes this fail when anything of that name already exists, including a record or an
    // earlier marker, so a plug-in is never looked up over an existing file.
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}
} // namespace

// ----- Screening -----

void ScreenPlugins(CandidateTable& candidates, bool rescan, const juce::File& recordsFolder,
                   const juce::String& folderList, PluginRegistry& registry,
                   const std::function<bool()>& shouldStop)
{
    candidates.clear();
    // Deleting the whole folder removes records and markers alike, so every candidate is scanned
    // again.
    if (rescan)
        recordsFolder.deleteRecursively();
    if (!recordsFolder.isDirectory())
        recordsFolder.createDirectory();

    // Parses the ";"-separated setting into separate folders.
    const juce::FileSearchPath folders(folderList);

    const juce::File screening = recordsFolder.getChildFile("screening.txt");
    // If an old screening file cannot be deleted, the table stays empty and the scan that follows
    // finds nothing to do.
    if (screening.exists() && !screening.deleteFile())
        return;

    juce::String text;
    for (const auto& identifier : registry.FindIdentifiers(folders))
    {
        if (ShouldStop(shouldStop))
            break;
        const PluginRegistration registration = registry.GetRegistration(identifier);
        if (registration.midiOnly)
            continue;
        // A plug-in whose registration cannot be read is named by its
        // identifier; its scan then reports it.
        const juce::String name = registration.found ? registration.name : identifier;
        if (name.isEmpty() || IsOwnPlugin(name))
            continue;

        const juce::String key = MakeRecordKey(identifier, name);
        // The table ignores case, so a later plug-in with an equal key replaces the identifier but
        // keeps the key's first position.
        candidates.set(key, identifier);
        // Every accepted pair is written, so the screening file can list a key twice even though
        // the table holds only its last identifier.
        text << key << "\n" << identifier << "\n";
    }
    // Written even after an early stop, holding only the pairs reached so far.
    WriteFileWhole(screening, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// ----- Records -----

Candidate FindNextUnscannedPlugin(const CandidateTable& candidates, const juce::File& recordsFolder)
{
    if (!recordsFolder.isDirectory())
        return {};
    // The folder is listed once per call, and each call walks the candidates from the start, so
    // the loop in RunPluginScan costs candidates times files per step.
    const juce::Array<juce::File> listed = recordsFolder.findChildFiles(juce::File::findFiles, false, "*.txt");
    const juce::StringArray& keys = candidates.getAllKeys();
    const juce::StringArray& identifiers = candidates.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        const juce::File file = CandidateFile(recordsFolder, keys[i]);
        if (file.existsAsFile())
            continue;
        // On a case-sensitive file system a file named "lv2_foo.txt" still counts as the file of
        // key "LV2_Foo".
        const bool listedInOtherCase = std::any_of(listed.begin(), listed.end(), [&](const juce::File& other) {
            return other.getFullPathName().equalsIgnoreCase(file.getFullPathName());
        });
        if (!listedInOtherCase)
            return { keys[i], identifiers[i] };
    }
    // An empty key tells RunPluginScan that nothing is left.
    return {};
}

juce::String MakePluginRecordText(const juce::PluginDescription& description)
{
    juce::XmlElement element("PLUGIN");
    element.setAttribute("name", description.name);
    // Left out when equal to the name; the reader falls back to the name when the attribute is
    // absent.
    if (description.descriptiveName != description.name)
        element.setAttribute("descriptiveName", description.descriptiveName);
    element.setAttribute("format", description.pluginFormatName);
    element.setAttribute("category", description.category);
    element.setAttribute("manufacturer", description.manufacturerName);
    element.setAttribute("version", description.version);
    element.setAttribute("file", description.fileOrIdentifier);
    // Written in hex, matching the hex parsing of "uid", "fileTime" and "infoUpdateTime" in
    // ReadScannedPluginRecords.
    element.setAttribute("uid", juce::String::toHexString(description.uniqueId));
    element.setAttribute("isInstrument", description.isInstrument ? "1" : "0");
    element.setAttribute("fileTime", juce::String::toHexString(description.lastFileModTime.toMilliseconds()));
    element.setAttribute("infoUpdateTime", juce::String::toHexString(description.lastInfoUpdateTime.toMilliseconds()));
    element.setAttribute("numInputs", juce::String(description.numInputChannels));
    element.setAttribute("numOutputs", juce::String(description.numOutputChannels));
    element.setAttribute("isShell", description.hasSharedContainer ? "1" : "0");

    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return element.toString(format);
}

void ScanOnePlugin(ScanStatusRing& status, const juce::String& key, const juce::String& identifier,
                   const juce::File& recordsFolder, PluginRegistry& registry)
{
    const juce::File file = CandidateFile(recordsFolder, key);

    // The crash marker, in place before anything of the plug-in runs. Without
    // it a plug-in that crashes would crash every later scan, so a plug-in
    // whose marker cannot be made is not looked up.
    if (!MakeMarker(file))
        return;

    PluginDetails details;
    // A failed look-up leaves the empty marker, which the reader skips and a scan without rescan
    // passes over.
    if (!registry.LookUp(identifier, details))
    {
        status.Report("... Error: " + identifier + " could not be opened. Are you sure it's correctly installed?");
        return;
    }

    juce::PluginDescription description;
    description.name = details.name;
    description.descriptiveName = details.name;
    description.pluginFormatName = IdentifierFormat(identifier);
    description.manufacturerName = details.manufacturer;
    description.version = details.version;
    description.fileOrIdentifier = IdentifierWithinFormat(identifier);
    description.uniqueId = details.uniqueId;
    description.deprecatedUid = details.uniqueId;
    description.isInstrument = details.instrument;
    // The look-up gives no times or channel counts, so these are zero; category stays empty, which
    // sends the record to the instrument or effect list by its instrument flag.
    description.lastFileModTime = juce::Time(0);
    description.lastInfoUpdateTime = juce::Time(0);
    description.numInputChannels = 0;
    description.numOutputChannels = 0;
    description.hasSharedContainer = false;

    status.Report("Found: " + description.name);

    const juce::String text = MakePluginRecordText(description);
    // An empty document would look like a crash marker, so the marker is left as it is.
    if (text.isEmpty())
        return;
    // The record replaces the marker under the candidate's key, in one step:
    // a scan cut short leaves the marker, never half a record.
    WriteFileWhole(file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void RunPluginScan(PluginRegistry& registry, const juce::File& recordsFolder, const juce::String& folderList,
                   bool rescan, ScanStatusRing& status, const std::function<bool()>& shouldStop)
{
    // True makes keys compare ignoring case.
    CandidateTable candidates(true);
    ScreenPlugins(candidates, rescan, recordsFolder, folderList, registry, shouldStop);
    status.Report("Scanning for plugins...");

    for (;;)
    {
        if (ShouldStop(shouldStop))
            return;
        const Candidate candidate = FindNextUnscannedPlugin(candidates, recordsFolder);
        if (candidate.first.isEmpty())
            return;
        ScanOnePlugin(status, candidate.first, candidate.second, recordsFolder, registry);

        const juce::File file = CandidateFile(recordsFolder, candidate.first);
        // The file is missing only when the marker could not be created, since a failed look-up
        // still leaves it.
        if (!file.existsAsFile())
            status.Report("Error: Couldnt find " + file.getFullPathName());
        // Tried once: a candidate whose file cannot be made would otherwise
        // come back for ever.
        candidates.remove(juce::StringRef(candidate.first));
    }
}

// ----- Reading the records -----

int ReadScannedPluginRecords(const juce::File& recordsFolder, ScannedPluginLists lists,
                             const std::function<void(const juce::String&)>& log, juce::String* stopped)
{
    // Cleared up front so a caller never sees a stop text from an earlier call.
    if (stopped != nullptr)
        *stopped = {};
    if (!recordsFolder.isDirectory())
        return 0;

    // Within bounds (engine/BoundedFolderSearch.h): a link back up or to
    // "/" in the folder made every start walk without end.
    BoundedFolderSearch search;
    search.maxFiles = search.maxEntries;
    const BoundedFolderSearch::Result found = search.Find(recordsFolder, "*_*.txt");
    // The same description goes to the log and to `stopped`, both only when the search stopped
    // early.
    if (found.stopped.isNotEmpty() && log)
        log(BoundedFolderSearch::DescribeStop(recordsFolder, found));
    if (stopped != nullptr)
        *stopped = BoundedFolderSearch::DescribeStop(recordsFolder, found);
    // A FIFO or device of a record's name is read too: the reader refuses it
    // unopened, with its line in the log.
    juce::Array<juce::File> files;
    // Patterns compare with letter case; the break adds a file once even if more than one pattern
    // could match.
    for (const juce::Array<juce::File>* listed : { &found.files, &found.notRegular })
        for (const juce::File& file : *listed)
            for (const char* pattern : { "LV2_*.txt", "VST3_*.txt", "VST_*.txt", "AudioUnit_*.txt" })
                if (file.getFileName().matchesWildcard(pattern, false))
                {
                    files.add(file);
                    break;
                }
    // Sorting by full path fixes the order, which decides where WithoutDuplicates places each
    // surviving entry.
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

    // Index 0 to 4 pairs with the order of `targets`, which the list numbers below rely on.
    std::array<PluginEntries, 5> byList;
    const std::array<PluginEntries*, 5> targets { &lists.instruments, &lists.effects, &lists.midiMachines,
                                                  &lists.cabinets, &lists.reverbs };
    for (const auto& file : files)
    {
        juce::String text;
        boundedxml::Result read;
        read.error = boundedxml::ReadTextFile(file, kMaxPluginRecordBytes, text);
        // A readable file with no text is a marker left by a scan that did not complete.
        if (read.error.isEmpty() && text.isEmpty())
            continue; // a crash marker
        // After a read error `xml` stays null and `read.error` carries the reason into the log
        // line below.
        if (read.error.isEmpty())
            read = boundedxml::Parse(text, kPluginRecordBounds);
        const std::unique_ptr<juce::XmlElement>& xml = read.xml;
        // The root tag is compared ignoring case.
        if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("PLUGIN"))
        {
            if (log)
                log("Plug-in record skipped: " + file.getFullPathName() + " "
                    + (xml == nullptr ? read.error : "has the root element <" + xml->getTagName() + ">, not <PLUGIN>"));
            continue;
        }
        juce::PluginDescription description;
        description.name = xml->getStringAttribute("name");
        description.descriptiveName = xml->getStringAttribute("descriptiveName", description.name);
        description.pluginFormatName = xml->getStringAttribute("format");
        description.category = xml->getStringAttribute("category");
        description.manufacturerName = xml->getStringAttribute("manufacturer");
        description.version = xml->getStringAttribute("version");
        description.fileOrIdentifier = xml->getStringAttribute("file");
        description.uniqueId = xml->getStringAttribute("uid").getHexValue32();
        description.deprecatedUid = description.uniqueId;
        description.isInstrument = xml->getIntAttribute("isInstrument") == 1;
        description.lastFileModTime = juce::Time(xml->getStringAttribute("fileTime").getHexValue64());
        description.lastInfoUpdateTime = juce::Time(xml->getStringAttribute("infoUpdateTime").getHexValue64());
        description.numInputChannels = xml->getIntAttribute("numInputs");
        description.numOutputChannels = xml->getIntAttribute("numOutputs");
        description.hasSharedContainer = xml->getIntAttribute("isShell") == 1;

        // The category, compared with exact case, overrides the instrument flag: an instrument
        // with category "Reverb" goes to list 4.
        size_t list = description.isInstrument ? 0 : 1;
        if (description.category == "MidiMachine")
            list = 2;
        else if (description.category == "Cabinet")
            list = 3;
        else if (description.category == "Reverb")
            list = 4;
        byList[list].push_back(std::move(description));
    }

    int added = 0;
    for (size_t list = 0; list < byList.size(); ++list)
    {
        // Duplicates are removed within one list only, and not against entries the target already
        // held.
        PluginEntries unique = WithoutDuplicates(std::move(byList[list]));
        // The count is of entries after duplicates are dropped.
        added += static_cast<int>(unique.size());
        PluginEntries& target = *targets[list];
        target.insert(target.end(), std::make_move_iterator(unique.begin()), std::make_move_iterator(unique.end()));
    }
    return added;
}

PluginEntries WithoutDuplicates(PluginEntries entries)
{
    // The identity isDuplicateOf compares: the identifier and both ids.
    struct Identity
    {
        juce::String identifier;
        int deprecatedUid;
        int uniqueId;
        bool operator==(const Identity& other) const
        {
            return identifier == other.identifier && deprecatedUid == other.deprecatedUid
                   && uniqueId == other.uniqueId;
        }
    };
    struct IdentityHash
    {
        size_t operator()(const Identity& id) const noexcept
        {
            // Equal identities hash equally; the multiplied term keeps swapped ids from cancelling
            // each other out of the hash.
            return id.identifier.hash() ^ (std::hash<int>()(id.deprecatedUid) * 31u) ^ std::hash<int>()(id.uniqueId);
        }
    };
    const auto identityOf = [](const juce::PluginDescription& d) {
        return Identity { d.fileOrIdentifier, d.deprecatedUid, d.uniqueId };
    };

    // The first and the last place of every identity.
    std::unordered_map<Identity, std::pair<size_t, size_t>, IdentityHash> places;
    places.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The first time an identity is seen both places are i; each later sighting moves only the
        // last place.
        const auto [place, fresh] = places.try_emplace(identityOf(entries[i]), i, i);
        if (!fresh)
            place->second.second = i;
    }
    // Every identity was distinct, so the entries come back unchanged.
    if (places.size() == entries.size())
        return entries;

    PluginEntries unique;
    unique.reserve(places.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& [first, last] = places.at(identityOf(entries[i]));
        // With entries A0, B1, A2 the places are A (0, 2) and B (1, 1): i=0 is skipped, i=1 adds
        // B, i=2 adds entries[0], giving B then A with the fields of its first entry.
        if (last == i)
            unique.push_back(entries[first]);
    }
    return unique;
}
