#pragma once

// What the system knows of the installed external plug-ins, as files in the
// records folder "Plugins64" beside the settings file: one scanned plug-in
// record per plug-in (a small XML document with its description), an empty
// crash marker of the same name for a plug-in whose scan did not complete,
// and "screening.txt", which shows what the last screening found.
//
// Screening lists the installed plug-ins through a PluginRegistry, leaves
// out the system's own plug-ins (names holding "Tonewire", "Lowwire" or
// "Bowwire", or both "MIDI" and "Quillon"), plug-ins that only process MIDI
// and plug-ins without a name, and gives every other one a record key: its
// format, "_", and the safe form of its name (only the characters
// A-Z a-z 0-9 _ - + are kept), for example "LV2_Simpleamplifier". Keys
// compare ignoring case; a later plug-in with the same key replaces the
// earlier one in the candidate table.
//
// Scanning one candidate: the crash marker (an empty file named by the key
// plus ".txt") is created before the plug-in is looked up, and replaced by
// the record once the look-up succeeded. A look-up that crashes the process
// leaves the marker, and the next scan passes the candidate over (a rescan
// deletes the folder first). A candidate whose marker cannot be created is
// not looked up at all.
//
// Status texts of a scan: "Scanning for plugins..." after screening,
// "Found: <name>" per recorded plug-in, "... Error: <identifier> could not
// be opened. Are you sure it's correctly installed?" for a plug-in that is
// gone, "Error: Couldnt find <path>" for a candidate left without a file.
//
// Threads: everything here runs on the scanner's thread, but ScanStatusRing
// (one writer, any number of readers; a short lock) and
// ReadScannedPluginRecords (any thread but the audio thread).

#include "app/PluginRegistry.h"
#include "engine/BoundedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// The scan's progress texts: at most nine wait; when more come, the oldest
// are lost first.
class ScanStatusRing
{
public:
    static constexpr int kSlots = 10; // one stays free

    // True when written, false when the ring is full.
    bool Push(const juce::String& text);
    // The oldest text into `text`; false (and `text` unchanged) when empty.
    bool Pop(juce::String& text);
    // Push; when the ring is full, drops the oldest text and pushes again.
    void Report(const juce::String& text);

private:
    std::mutex mutex;
    std::array<juce::String, kSlots> texts;
    int readIndex = 0;
    int writeIndex = 0;
};

// Record key to identifier, in the order the keys were first set; keys
// compare ignoring case.
using CandidateTable = juce::StringPairArray;
using Candidate = std::pair<juce::String, juce::String>; // record key, identifier

juce::String SafeRecordText(const juce::String& text);
// The format of `identifier`, "_", and the safe form of `name`.
juce::String MakeRecordKey(const juce::String& identifier, const juce::String& name);
// "Plugins64" in `settingsFolder` (the folder of the settings file); not created here.
juce::File GetPluginRecordsFolder(const juce::File& settingsFolder);

// Fills `candidates` anew. With `rescan` the records folder is deleted
// first. `folderList` is the setting "pluginFolders64": folders separated
// by ";" (a part may be quoted), searched besides the usual places. Stops
// early (leaving the table as far as it got) when `shouldStop` says so.
void ScreenPlugins(CandidateTable& candidates, bool rescan, const juce::File& recordsFolder,
                   const juce::String& folderList, PluginRegistry& registry,
                   const std::function<bool()>& shouldStop = {});

// The first candidate without a file of its key in the records folder (a
// file whose name differs only in letter case counts); an empty key when
// none is left or the folder is missing.
Candidate FindNextUnscannedPlugin(const CandidateTable& candidates, const juce::File& recordsFolder);

// Marker, look-up, record (see above). Precondition: no file of the key exists.
void ScanOnePlugin(ScanStatusRing& status, const juce::String& key, const juce::String& identifier,
                   const juce::File& recordsFolder, PluginRegistry& registry);

// The whole scan on the calling thread: screening, then every candidate in
// turn; between candidates it stops when `shouldStop` says so. Every
// candidate is tried at most once.
void RunPluginScan(PluginRegistry& registry, const juce::File& recordsFolder, const juce::String& folderList,
                   bool rescan, ScanStatusRing& status, const std::function<bool()>& shouldStop = {});

// The record document of a description: the XML declaration, two CR LF, one
// "PLUGIN" element (attributes wrapped after 60 characters), CR LF.
juce::String MakePluginRecordText(const juce::PluginDescription& description);

// A list of plug-in entries, in list order.
using PluginEntries = std::vector<juce::PluginDescription>;

// The lists a record goes to by its category and instrument flag.
struct ScannedPluginLists
{
    PluginEntries& instruments;
    PluginEntries& effects;
    PluginEntries& midiMachines;
    PluginEntries& cabinets;
    PluginEntries& reverbs;
};

// `entries` as the framework's plug-in list (juce::KnownPluginList) holds
// them when they are added to it last to first: the descriptions that are
// duplicates of each other (juce::PluginDescription::isDuplicateOf: the
// same identifier and ids) stand once, in the place of the last of them,
// with the fields of the first. Built in one pass with a set of the
// identifiers seen, so a list of n entries costs time in proportion to n
// (adding them to the framework's list one by one searches the whole list
// for each).
PluginEntries WithoutDuplicates(PluginEntries entries);

// The largest record file that is read, and what its document may hold: a
// record is one element of some 15 attributes in a few hundred bytes.
inline constexpr juce::int64 kMaxPluginRecordBytes = 16 * 1024;
inline constexpr boundedxml::Bounds kPluginRecordBounds { 16, 16, 64, 4096, juce::int64 { 1 } << 22 };

// Appends one entry per record ("LV2_*.txt", "VST3_*.txt", "VST_*.txt",
// "AudioUnit_*.txt" in the folder and below it, in name order, found within
// bounds (engine/BoundedFolderSearch.h; a search that stopped early is a
// line to `log` and, when given, the text of `stopped`) that parses
// to a "PLUGIN" element: category "MidiMachine", "Cabinet" or "Reverb" to
// that list, else instruments to the instrument list and the rest to the
// effect list. Crash markers (empty files) are skipped; so are files that
// are larger than kMaxPluginRecordBytes, no well-formed XML within
// kPluginRecordBounds (engine/BoundedXml.h) or no "PLUGIN" element, each
// with a line to `log`
// (when given). Within each list the new entries are in file-name order
// without duplicates (WithoutDuplicates). Returns the number of entries
// added.
int ReadScannedPluginRecords(const juce::File& recordsFolder, ScannedPluginLists lists,
                             const std::function<void(const juce::String&)>& log = {},
                             juce::String* stopped = nullptr);
