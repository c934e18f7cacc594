#pragma once

// Where the system keeps what must outlive a run of the host: one settings
// file of key-value pairs and the user's data folders, all inside the
// maker's folder of the user's application-data folder (on Linux the XDG
// configuration folder: $XDG_CONFIG_HOME when it holds an absolute path,
// else ~/.config).
//
// Threads: any thread. The properties file guards its values with its own
// lock; the folder functions touch only the file system.

#include "engine/BoundedXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

// The maker's folder name inside the application-data folder.
inline constexpr const char* kMakerFolderName = "Velmora";

// The folder that holds the settings file and the user's data. It is not
// created here.
juce::File GetUserDataFolder();

// The largest settings file that is read, and what its document may hold.
// The system's settings are some 15 values in well under a kilobyte, but a
// value may be any text the user gave (a patch name, a folder), which the
// framework's writer may write with ten bytes for each character. Reading
// takes time in proportion to the file. A save writes within these same
// bounds, so that a file a save wrote is never set aside at the next start.
inline constexpr juce::int64 kMaxSettingsFileBytes = juce::int64 { 16 } << 20;
inline constexpr boundedxml::Bounds kSettingsBounds { 256, 100000, 200000, 4096, juce::int64 { 1 } << 26 };

// What the values read from a file must fit, written as a save writes them:
// the bounds above less room for the values a run sets itself
// (IsSetBySystem), so that every file that is read can be saved again with
// them and the next start reads that save whole (the start leaves out the
// largest values of a file whose values do not fit). The values the system
// sets are measured apart: that room is theirs. A single value must fit
// these alone to be saved.
inline constexpr juce::int64 kSettingsRoomBytes = juce::int64 { 1 } << 20;
inline constexpr boundedxml::Bounds kSettingsRoomyBounds { 256, 100000 - 4096, 200000 - 8192, 4096 - 1024,
                                                           juce::int64 { 1 } << 26 };
// That room (with kSettingsRoomBytes): what the values the system sets,
// written together without the others as a save writes them, must fit (the
// patch, the MIDI devices and the paths, each at most a path's 4096
// characters, take at most 40 KiB each at ten bytes a character). Where
// they do not, their largest are left out, at the start and at every save,
// so that a file a save wrote is read whole.
inline constexpr boundedxml::Bounds kSettingsSystemBounds { 256, 4096, 8192, 1024, juce::int64 { 1 } << 26 };

// The keys whose values the system sets itself, in the settings of the
// controller ("patch", "audiosystem", "midiinput", "midioutput",
// "standalonepath64", "eula-standalone", and "inputgain", which every start
// writes back) and of the standalone window (its device set-up, whether the
// input is muted, the processor's state, its place and the last state file
// chosen).
bool IsSetBySystem(const juce::String& key);
// A value that a run sets itself (a key IsSetBySystem names), counted in
// the room of the values the system sets from the moment the file is read
// (kSettingsSystemBounds), so that a value of the file that the run's own
// values leave no room for leaves then, with its line and the file kept,
// rather than at a later save. With `replaces`, the run sets the key to
// `text` as soon as it starts: at the start `text` counts in place of the
// file's value, and at a save the value the store holds. Otherwise the run
// sets the key later, to a text it does not know yet, which takes at most
// the room of `text`: the larger of `text` and the value held counts, at
// the start and at every save alike (so that what a save writes the next
// start reads whole).
struct RunValue
{
    juce::String key;
    juce::String text;
    bool replaces = true;
};
using RunValues = std::vector<RunValue>;

// The keys the system reads that only the user sets: "cabinets", "reverbs",
// "cabinetSearchTime", "pluginFolders64", "patchesFolder". With the keys the
// system sets, the last to be left out for room.
bool IsUserSetting(const juce::String& key);

// The settings in memory, as the framework's properties file holds them
// (its values and their lock; the system reads and changes them through
// juce::PropertiesFile), read and saved here rather than by the framework,
// whose parser copes with no crafted file and parses every value that
// begins with "<" at each save:
//   - the file is read by the bounded reader (OpenPropertiesFile), in one
//     pass over the file; a value held as elements becomes the text the
//     framework's single-line format writes of them, all of them in turn
//     (boundedxml::SingleLineText, which writes every tree); one held as
//     text alone (runs of text, CDATA sections), as a hand-edited file may
//     hold it, is that text, its references resolved, as a val is;
//   - a save writes what the framework's save writes (a root "PROPERTIES",
//     one "VALUE" per key with "name" and "val"; a value that is XML as its
//     elements), but a value goes as elements only when they read back as
//     the very same text, so every value comes back as it was stored;
//   - the text is read back as OpenPropertiesFile reads it before it goes
//     into the file, through a temporary file renamed over it;
//   - one value cannot keep the others from the file: a value that would
//     not read back as it is, or does not fit kSettingsRoomyBounds alone, is
//     left out of the file and the store, with a sentence for the log, and
//     the others are saved; so are the largest of the values the system
//     sets where they do not fit their room together (kSettingsRoomBytes,
//     kSettingsSystemBounds), at every save, so that what a save writes the
//     next start reads whole. Only values that do not fit together (more
//     than the room a file read leaves) refuse a save, with the reason; the
//     old file then stays.
// With a save delay in the options (millisecondsBeforeSaving above 0), a
// change is saved that long after the last change, on the message thread,
// as the framework's properties file does; a store that is saved so tells
// what it left out or why it was refused on the standard error stream, as
// it has no caller to tell. Without one, only explicit saves write.
// Threads: the values from any thread (the framework's lock); a save from
// one thread at a time.
class SettingsFile : public juce::PropertiesFile
{
public:
    // Empty; `saved` false: Save never writes (the file could not be kept
    // aside, which the start's line says: SaveAndTell says nothing more of
    // it). `runValues`: those the run sets, counted in the room of the
    // values the system sets at every save, and at the start by
    // LeaveOutForRoom.
    SettingsFile(const juce::File& file, const Options& options, bool saved = true, RunValues runValues = {});
    // Saves when needed, as the framework's properties file does.
    ~SettingsFile() override;

    // The settings file, which juce::PropertiesFile::getFile does not know.
    const juce::File& GetPath() const noexcept { return path; }

    // Writes every value into the file. What went wrong ("would be 17 MiB,
    // more than the 16 MiB the settings file may be"), or the empty text;
    // `notes` (when given) receives a sentence for each value left out.
    juce::String Save(juce::StringArray* notes = nullptr);
    // Save when a value changed since the last save or the reading.
    juce::String SaveIfNeeded(juce::StringArray* notes = nullptr);
    // Save, or SaveIfNeeded with `onlyIfNeeded`, and the sentences to tell
    // of it: one for each value left out and, for a refused save, "The
    // settings file <path> <why>". None when everything was saved.
    juce::StringArray SaveAndTell(bool onlyIfNeeded);

    // Leaves out what keeps the values from being saved with the room for
    // those the system sets (kSettingsRoomyBounds, kSettingsRoomBytes less
    // than a file may be, for the values but those the system sets): first
    // each value that cannot be saved alone (as Save does), then the
    // largest of the values the system sets that do not fit their room with
    // those the run sets (the run's values counted as RunValue says; never
    // one of those the run sets in place of the file's), then, if the
    // others still do not fit, the fewest of the largest of them (by their
    // share of a bound) without which they fit: those of keys the system
    // does not know first, the user's settings (IsUserSetting) only when
    // they do not fit alone. A sentence for each in `notes`. Writes nothing.
    void LeaveOutForRoom(juce::StringArray& notes);

    // The sentences for the log that told how this run's settings are not
    // the file's (the file set aside, values left out or reset to their
    // defaults, a value read otherwise than written, a save refused or
    // never made; not the removal of a temporary): the first of them and
    // how many. For a program that tells its user apart from the log.
    struct Differences
    {
        juce::String first;
        int count = 0;
    };
    Differences GetDifferences() const;
    void AddDifferences(const juce::StringArray& sentences);

    // The framework's own, which know no file here.
    bool save() = delete;
    bool saveIfNeeded() = delete;
    const juce::File& getFile() const = delete;

protected:
    void propertyChanged() override;

private:
    struct DelayedSave;

    // The values that cannot be saved alone leave the store, with a
    // sentence each: only those the system sets with `systemOnly`. Under
    // the lock.
    void LeaveOutUnsavable(juce::StringArray& notes, bool systemOnly = false);
    // The values the system sets fit their room with those the run has not
    // set yet, or the largest of them leave the store, with a sentence each;
    // `start`: the values the run sets in place of the file's count at the
    // run's text. Under the lock.
    void LeaveOutForSystemRoom(juce::StringArray& notes, bool start = false);

    const juce::File path;
    const bool saved;
    const RunValues runValues;
    bool toldUnsaved; // under the lock
    const int saveDelay;
    std::unique_ptr<DelayedSave> delayedSave;
    Differences differences; // under the lock
};

// The settings file of `productName`: "<productName>.settings" in the user
// data folder, XML, key names compared with regard to case, never saved by a
// timer (only by an explicit save). A missing file starts empty, and so does
// an unreadable one, which is first kept aside (OpenPropertiesFile), so that
// every reader gets its default. `notes` (when given) receives a sentence
// for the log about each file kept aside or removed.
// `runValues`: those the run sets itself (RunValue).
std::unique_ptr<SettingsFile> OpenSettingsStore(const juce::String& productName, juce::StringArray* notes = nullptr,
                                                const RunValues& runValues = {});

// Opens a properties file of the system, which is read only when it is one:
// a regular file of at most kMaxSettingsFileBytes holding well-formed XML
// within kSettingsBounds (engine/BoundedXml.h: the bounds a save writes
// within) with the root "PROPERTIES" (in capitals). Anything else is renamed
// to "<name>.bad" beside it (or, when something stands there,
// "<name>.bad2", ".bad3" ...: nothing is ever replaced, not even a link that
// leads nowhere), and the settings start empty. Should even that rename
// fail, the store starts empty in memory and never saves, leaving the file
// as it is.
// The values of a file read (but those the system sets) must fit
// kSettingsRoomyBounds, and those the system sets their room with those the
// run sets (`runValues`), so that they can be saved again with the values
// the run sets and read whole by the next start: what does not is left out
// (SettingsFile::LeaveOutForRoom, a sentence each). What the reading passes
// over, as the framework's reading passes it over, has a sentence for each
// shape of it: a key given more than once (its last value is read), a VALUE
// with no name or an empty one, an element other than VALUE or text under
// the root, a val beside the elements or text of a value (those are read),
// an attribute other than name and val, a comment, a processing
// instruction; and so have references read as U+FFFD. Where anything is left out or passed over, the file as it was is
// written under the first of those names that nothing holds, unless one
// holds it already (it is kept once), so that what the first save removes
// stays there; should that copy fail, the store keeps the values read and
// never saves.
// Before all that, the temporary files of saves that never finished are
// removed (RemoveStaleSaveTemporaries). Every sentence but those of the
// removals is one of the store's differences (SettingsFile::GetDifferences).
std::unique_ptr<SettingsFile> OpenPropertiesFile(const juce::File& file, const juce::PropertiesFile::Options& options,
                                                 juce::StringArray& notes, const RunValues& runValues = {});

// Removes what an interrupted whole-file write (WriteFileWhole,
// app/FactoryFiles.h) of `file` left beside it (beside the file it leads
// to, when it is a link): its hidden temporary
// ".<name>.<process id>-<16 hex digits>.tonewire-tmp", last changed more
// than a minute before `now` (a save under way in another process is left
// alone). Only what is still there is removed and returned: another
// process may rename or remove a temporary meanwhile. Nothing of another
// name is touched: in particular not the framework's own temporaries
// "<name>_temp<hex>.<extension>", which cannot be told from a user's file
// of such a name ("Tonewire_temp1.settings").
// Returns the files removed.
juce::Array<juce::File> RemoveStaleSaveTemporaries(const juce::File& file,
                                                   juce::Time now = juce::Time::getCurrentTime());

// The same for every file in `folder` and below it (searched within bounds,
// engine/BoundedFolderSearch.h) that is the temporary of a whole-file write
// (patches, factory files, plug-in records and metadata) of a file whose
// name ends with one of `extensions`. Only those, and only when last
// changed more than a minute before `now`: a user's ".Solo_temp1.opatch"
// stays.
juce::Array<juce::File> RemoveStaleSaveTemporariesBelow(const juce::File& folder, const juce::StringArray& extensions,
                                                        juce::Time now = juce::Time::getCurrentTime());

// The framework's own parser reads some values as XML (the standalone
// window's device set-up, through juce::PropertySet::getXmlValue), and its
// code writes the tree back on one line (juce::PropertySet::setValue).
// Removes each of `keys` whose value begins as XML (after white space) and
// may not be handed to that parser (boundedxml::CheckForFramework), or whose
// tree that writer cannot write (boundedxml::BreaksSingleLineWriter), and
// returns a sentence for the log for each.
juce::StringArray DropUnreadableXmlValues(juce::PropertiesFile& settings, const juce::StringArray& keys);

// The text of a number as the settings keep it: the shortest that reads back
// as the same single-precision value ("0.06", not "0.05999999865889549"),
// with ".0" after a whole number ("1.0").
juce::String SettingsNumberText(float value);

// The numeric keys hold values the system can use: "inputgain" a finite
// number above 0 and at most kMaxInputGain, "cabinetSearchTime" a whole
// number of seconds from 0 to the search's limit. A key that holds anything
// else is removed, so that its reader takes the default; returns a sentence
// for the log for each.
inline constexpr double kMaxInputGain = 100.0;
// The longest text SettingsNumberText writes of a gain above 0 and at most
// kMaxInputGain (14 characters).
inline constexpr const char* kLongestGainText = "1.00000075e-36";
juce::StringArray ResetUnusableSettings(juce::PropertiesFile& settings);

// The child `name` of `base` (base itself for the empty name), created with
// any missing parents when it does not exist. Returned whether or not the
// creation succeeded: the caller then fails on its own terms.
juce::File MakeUserFolder(const juce::File& base, const juce::String& name);
