#include "app/SettingsStore.h"

#include "app/FactoryFiles.h"
#include "engine/BoundedFolderSearch.h"
#include "engine/BoundedXml.h"
#include "modules/dsp/CabinetSearch.h"

#include <cmath>

namespace
{
constexpr const char* kSettingsRootTag = "PROPERTIES";

// What keeps `file` from being read as a properties file, or the empty text
// (also for a file that does not exist).
juce::String Unreadable(const juce::File& file)
{
    if (!file.exists())
        return {};
    juce::String text;
    const juce::String error = boundedxml::ReadTextFile(file, kMaxSettingsFileBytes, text);
    if (error.isNotEmpty())
        return error;
    if (text.trim().isEmpty())
        return "holds nothing";
    const boundedxml::Result read = boundedxml::Parse(text, kSettingsBounds);
    if (read.xml == nullptr)
        return read.error;
    if (read.xml->getTagName() != kSettingsRootTag)
        return "has the root element <" + read.xml->getTagName() + ">, not <" + kSettingsRootTag + ">";
    return {};
}

bool IsDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// The whole text as a number (blanks around it allowed); false otherwise.
bool ReadNumber(const juce::String& text, double& value)
{
    auto p = text.getCharPointer();
    value = juce::CharacterFunctions::readDoubleValue(p);
    return p != text.getCharPointer().findEndOfWhitespace() && p.findEndOfWhitespace().isEmpty();
}
} // namespace

juce::File GetUserDataFolder()
{
    // The framework answers ~/.config on Linux whatever $XDG_CONFIG_HOME
    // says; the variable, when it holds an absolute path, comes first.
    const juce::String configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const juce::File base = juce::File::isAbsolutePath(configHome)
                                ? juce::File(configHome)
                                : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return base.getChildFile(kMakerFolderName);
}

std::unique_ptr<juce::PropertiesFile> OpenSettingsStore(const juce::String& productName, juce::StringArray* notes)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = "settings";
    options.folderName = kMakerFolderName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = -1; // only explicit saves
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // The framework's own default location on Linux is a dot-folder in the
    // home folder; the settings belong in the application-data folder.
    const juce::File file = GetUserDataFolder().getChildFile(productName + ".settings");
    juce::StringArray lines;
    auto store = OpenPropertiesFile(file, options, lines);
    if (notes != nullptr)
        notes->addArray(lines);
    return store;
}

std::unique_ptr<juce::PropertiesFile> OpenPropertiesFile(const juce::File& file,
                                                         const juce::PropertiesFile::Options& options,
                                                         juce::StringArray& notes)
{
    for (const juce::File& removed : RemoveStaleSaveTemporaries(file))
        notes.add("Removed the temporary file of an unfinished settings save: " + removed.getFullPathName());

    const juce::String reason = Unreadable(file);
    if (reason.isEmpty())
    {
        auto store = std::make_unique<juce::PropertiesFile>(file, options);
        notes.addArray(DropUnreadableXmlValues(*store));
        return store;
    }

    const juce::File kept = file.getSiblingFile(file.getFileName() + ".bad");
    if (file.moveFileTo(kept))
    {
        notes.add("The settings file " + file.getFullPathName() + " " + reason
                  + ": it is kept as " + kept.getFullPathName() + " and the settings start empty");
        return std::make_unique<juce::PropertiesFile>(file, options);
    }
    // The store must not read the file: it gets a name that does not exist
    // in the same folder and never writes it.
    notes.add("The settings file " + file.getFullPathName() + " " + reason
              + " and cannot be kept aside: the settings start empty and are not saved");
    juce::PropertiesFile::Options unsaved = options;
    unsaved.doNotSave = true;
    return std::make_unique<juce::PropertiesFile>(file.getNonexistentSibling(false), unsaved);
}

namespace
{
// Deletes a save's temporary file last changed more than a minute before
// `now` (a save in progress touches it all the time); true when it went.
bool RemoveIfStale(const juce::File& temporary, juce::Time now)
{
    return temporary.getLastModificationTime() < now - juce::RelativeTime::minutes(1) && temporary.deleteFile();
}
} // namespace

juce::Array<juce::File> RemoveStaleSaveTemporaries(const juce::File& file, juce::Time now)
{
    juce::Array<juce::File> removed;
    const juce::File folder = file.getParentDirectory();
    if (!folder.isDirectory())
        return removed;
    for (const juce::File& candidate : folder.findChildFiles(juce::File::findFiles, false, ".*.tonewire-tmp"))
        if (IsWholeFileTemporaryOf(candidate, file) && RemoveIfStale(candidate, now))
            removed.add(candidate);
    return removed;
}

juce::Array<juce::File> RemoveStaleSaveTemporariesBelow(const juce::File& folder, const juce::StringArray& extensions,
                                                        juce::Time now)
{
    juce::Array<juce::File> removed;
    BoundedFolderSearch search;
    search.maxFiles = search.maxEntries;
    juce::String written;
    for (const juce::File& candidate : search.Find(folder, ".*.tonewire-tmp").files)
    {
        if (!IsWholeFileTemporaryName(candidate.getFileName(), written))
            continue;
        for (const juce::String& extension : extensions)
            if (written.endsWith(extension))
            {
                if (RemoveIfStale(candidate, now))
                    removed.add(candidate);
                break;
            }
    }
    return removed;
}

juce::StringArray DropUnreadableXmlValues(juce::PropertiesFile& settings)
{
    juce::StringArray notes;
    const juce::StringArray keys = settings.getAllProperties().getAllKeys();
    for (const juce::String& key : keys)
    {
        const juce::String value = settings.getValue(key);
        if (!value.trimStart().startsWithChar('<'))
            continue;
        const juce::String problem = boundedxml::CheckText(value, kSettingsBounds);
        if (problem.isEmpty())
            continue;
        notes.add("The setting \"" + key.substring(0, 40) + "\" is dropped: its value begins as XML but " + problem);
        settings.removeValue(key);
    }
    return notes;
}

juce::StringArray ResetUnusableSettings(juce::PropertiesFile& settings)
{
    juce::StringArray notes;
    const auto reset = [&](const char* key, const juce::String& wanted, const juce::String& fallback) {
        notes.add("The setting \"" + juce::String(key) + "\" holds \"" + settings.getValue(key).substring(0, 40)
                  + "\", not " + wanted + ": the default " + fallback + " is used");
        settings.removeValue(key);
    };

    if (settings.containsKey("inputgain"))
    {
        double gain = 0.0;
        if (!ReadNumber(settings.getValue("inputgain"), gain) || !std::isfinite(gain) || !(gain > 0.0)
            || gain > kMaxInputGain)
            reset("inputgain", "a number above 0 and at most " + juce::String(kMaxInputGain, 0), "1.0");
    }
    if (settings.containsKey("cabinetSearchTime"))
    {
        const juce::String text = settings.getValue("cabinetSearchTime").trim();
        if (!IsDigits(text) || text.length() > 4 || text.getIntValue() > static_cast<int>(kMaxCabinetSearchSeconds))
            reset("cabinetSearchTime",
                  "a whole number of seconds from 0 to " + juce::String(static_cast<int>(kMaxCabinetSearchSeconds)),
                  "1");
    }
    return notes;
}

juce::File MakeUserFolder(const juce::File& base, const juce::String& name)
{
    const juce::File folder = name.isEmpty() ? base : base.getChildFile(name);
    if (!folder.exists())
        folder.createDirectory(); // creates the missing parents too
    return folder;
}
