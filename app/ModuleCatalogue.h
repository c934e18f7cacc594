#pragma once

// The module catalogue: every loadable entry of the system, in the ten lists
// the controller offers (an auxiliary list and a tool list besides the eight
// slot-loading kinds). Sources, in order: the built-in modules of this build,
// the scanned plug-in records of "Plugins64", the impulse files of the
// cabinet and reverb folders (ImpulseCatalogueFolders), and the script
// effects of the "Modules" folder (compiled and described
// beforehand, off the message thread: see modules/host/ScriptEffectLoader.h).
//
// Each list comes out in presentation order, the most recently added entry
// first: scripts, impulse files, scanned records (in descending name order),
// then the fixed entries. Built-in entries whose module this build
// does not make are left out; "Synth MOD", "Bass MOD", "Trombone MOD" and
// "EPiano MOD" name the modules "RAW Synth", "RAW Finger Bass",
// "RAW Trombone" and "RAW EPiano" (they are listed when those exist);
// "Mellow MOD", "Hornwire" and sample-bank files have no module and are not
// listed. A scanned record never replaces a built-in entry: a record with a
// built-in entry's identifier and id is dropped.
//
// Directory listings are sorted by full path, so the lists and the cut at
// 1000 impulse files per folder do not depend on the file system; a folder
// that holds more is named in the lists' cut folders, so that the files
// past the cut can be told apart from names that exist nowhere. The
// impulse folders are searched within bounds (engine/BoundedFolderSearch.h):
// a folder such as "/" or "/proc" costs a start no more than a few
// thousand folder entries.
//
// Threads: any thread but the audio thread; describing the built-in modules
// makes temporary processors (never prepared or run).

#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ScriptEffectLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <vector>

class ModuleAPI;

struct ModuleCatalogueLists
{
    std::vector<juce::PluginDescription> auxiliary, instruments, effects, cabinets, reverbs, midiMachines, tools,
        harmonicEffects, harmonicInstruments, trackers;
    // The impulse folders holding more "*.wav" files than are listed.
    juce::StringArray cutCabinetFolders, cutReverbFolders;
    // Why the search of an impulse folder, or of the scanned plug-in
    // records, stopped early (BoundedFolderSearch::DescribeStop): the files
    // it had not read are not listed. Empty when it saw them all.
    juce::StringArray stoppedCabinetSearches, stoppedReverbSearches;
    juce::String stoppedRecordsSearch;
    // What an impulse folder holds under a "*.wav" name that is no regular
    // file (a FIFO, a device, a folder): never listed.
    juce::Array<juce::File> unlistedCabinets, unlistedReverbs;
};

// A described script effect: its catalogue entry and its module kind.
struct ScriptCatalogueEntry
{
    juce::PluginDescription description;
    int moduleKind = 1;
};

struct ModuleCatalogueSources
{
    static constexpr int kMaxImpulseFiles = 1000;

    ModuleAPI* mother = nullptr;
    const BuiltInProcessorRegistry* builtIns = nullptr;
    juce::File recordsFolder;      // "Plugins64"; may not exist
    juce::StringArray cabinetFolders; // ImpulseCatalogueFolders; a missing one adds nothing
    juce::StringArray reverbFolders;
    // The fixed entries as DescribeBuiltInModules gave them for `builtIns`;
    // null: described anew.
    const ModuleCatalogueLists* builtInEntries = nullptr;
    std::vector<ScriptCatalogueEntry> scripts;
    std::function<void(const juce::String&)> log; // may be empty
};

// The built-in MIDI machines in presentation order: "MIDI Output",
// "Sustain", "Transposer", "Bassline", "MIDI Legato", "Dynamics" (those of
// this build).
std::vector<juce::PluginDescription> DescribeBuiltInMidiMachines(ModuleAPI* mother,
                                                                 const BuiltInProcessorRegistry& builtIns);

// The fixed entries of the lists: the built-in modules of this build, in
// order of addition (the trackers aside). They do not change while the
// registry lives: a controller describes them once and hands them to every
// build. Processors whose making is costly are described without being made
// (BuiltInProcessorRegistry::Describe); the others are made and released.
ModuleCatalogueLists DescribeBuiltInModules(ModuleAPI* mother, const BuiltInProcessorRegistry& builtIns);

ModuleCatalogueLists BuildModuleCatalogue(const ModuleCatalogueSources& sources);

// The script effects of the "Modules" folder as a start found them.
struct DescribedScripts
{
    std::vector<ScriptCatalogueEntry> entries;    // those that load
    std::map<juce::String, juce::String> failures; // file name ("Echo.cpp") -> reason
};

// The folders whose impulse files are listed, for `name` "cabinets" or
// "reverbs": the folder of that name in the user data folder, and the
// folder the settings value of the key `name` names when it is another
// (the same folder by another path is listed once).
juce::StringArray ImpulseCatalogueFolders(const juce::File& dataFolder, const juce::String& name,
                                          const juce::String& setting);

// For a cut impulse folder (ModuleCatalogueLists): the log line that says
// which files the lists leave out.
juce::String DescribeImpulseCut(const juce::String& folder);

// The impulse file `name` + ".wav" under a cut impulse folder, found within
// the same bounds as the listing; a name with wildcard characters, or one
// found nowhere, gives no file. Any thread but the audio thread.
juce::File FindImpulseFileInFolder(const juce::String& folder, const juce::String& name);

// Tries every "*.cpp", "*.dylib" and "*.so" file directly in the script
// folder (by name), each source compiled unless unchanged since it last
// compiled or failed (modules/host/ScriptLibraryCache.h) and each tried in
// a child process unless its library passed before (TryScriptEffect:
// nothing of a script runs in this process), and describes those that
// would load; `log` gets the reason of each that does not
// (ScriptFailureLines), and a line when TonewireScript.h is something else
// than a regular file (left alone). Slow (one compilation per changed
// source): run it off the message thread. The settings' stop request ends
// it early.
DescribedScripts DescribeScripts(ModuleAPI* mother, int instrumentCode, const ScriptLoaderSettings& settings,
                                 const std::function<void(const juce::String&)>& log);

// How many scripts of the folder the DescribeScripts of this process have
// begun to go over (to compile, try, or read what is kept of them), for a
// signal handler that names what a program was doing. Async-signal-safe.
int ScriptsBegun();

// The log lines of a script that did not load: "Script Echo.cpp not loaded:
// <reason>", or for a reason of several lines (a compiler's text) that
// heading and each line of it on its own, indented, so that the log cuts
// each alone and keeps the whole text.
juce::StringArray ScriptFailureLines(const juce::String& fileName, const juce::String& reason);

// The built-in entry styles.
juce::PluginDescription MakeBuiltInDescription(const juce::String& name, const juce::String& category);
juce::PluginDescription MakeHarmonicInstrumentDescription(const juce::String& name, const juce::String& identifier);
