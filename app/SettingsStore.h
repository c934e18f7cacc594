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

// The maker's folder name inside the application-data folder.
inline constexpr const char* kMakerFolderName = "Velmora";

// The folder that holds the settings file and the user's data. It is not
// created here.
juce::File GetUserDataFolder();

// The largest settings file that is read, and what its document may hold.
// The system's settings are some 15 values in well under a kilobyte; the
// framework's store looks each value it reads up among those before it (a
// file of 300,000 values stalled the start).
inline constexpr juce::int64 kMaxSettingsFileBytes = juce::int64 { 64 } << 10;
inline constexpr boundedxml::Bounds kSettingsBounds { 256, 1000, 3000, 16384, juce::int64 { 1 } << 24 };

// The settings file of `productName`: "<productName>.settings" in the user
// data folder, XML, key names compared with regard to case, never saved by a
// timer (only by an explicit save). A missing file starts empty, and so does
// an unreadable one, which is first kept aside (OpenPropertiesFile), so that
// every reader gets its default. `notes` (when given) receives a sentence
// for the log about each file kept aside or removed.
std::unique_ptr<juce::PropertiesFile> OpenSettingsStore(const juce::String& productName,
                                                        juce::StringArray* notes = nullptr);

// Opens a properties file of the system, which is read only when it is one:
// a regular file of at most kMaxSettingsFileBytes holding well-formed XML
// within kSettingsBounds (engine/BoundedXml.h) with the root "PROPERTIES"
// (in capitals). Anything else (a 50,000-deep nesting would overflow the
// framework's parser at every start, a stray "<?" sent it into an endless
// loop) is renamed to "<name>.bad" beside it, replacing an older one, and
// the file starts empty. A value of a readable file that the framework's
// parser must not see is dropped alone (DropUnreadableXmlValues). Should even that rename fail, the store starts
// empty in memory and never saves, leaving the file as it is. Before that,
// the temporary files of saves that never finished are removed
// (RemoveStaleSaveTemporaries).
std::unique_ptr<juce::PropertiesFile> OpenPropertiesFile(const juce::File& file,
                                                         const juce::PropertiesFile::Options& options,
                                                         juce::StringArray& notes);

// Removes what an interrupted whole-file write (WriteFileWhole,
// app/FactoryFiles.h) of `file` left beside it: its hidden temporary
// ".<name>.<process id>-<16 hex digits>.tonewire-tmp", last changed more
// than a minute before `now` (a save under way in another process is left
// alone). Nothing of another name is touched: in particular not the
// framework's own temporaries "<name>_temp<hex>.<extension>", which cannot
// be told from a user's file of such a name ("Tonewire_temp1.settings").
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

// The framework parses every value that begins with "<" at each save (a
// value that is XML is stored as elements). Removes each such value that is
// no document within kSettingsBounds, which its parser might never finish
// (a patch may be named "<r><?p?>x</r>"), and returns a sentence for the
// log for each. Called when the file is opened and before every save.
juce::StringArray DropUnreadableXmlValues(juce::PropertiesFile& settings);

// The numeric keys hold values the system can use: "inputgain" a finite
// number above 0 and at most kMaxInputGain, "cabinetSearchTime" a whole
// number of seconds from 0 to the search's limit. A key that holds anything
// else is removed, so that its reader takes the default; returns a sentence
// for the log for each.
inline constexpr double kMaxInputGain = 100.0;
juce::StringArray ResetUnusableSettings(juce::PropertiesFile& settings);

// The child `name` of `base` (base itself for the empty name), created with
// any missing parents when it does not exist. Returned whether or not the
// creation succeeded: the caller then fails on its own terms.
juce::File MakeUserFolder(const juce::File& base, const juce::String& name);
