#include "app/SettingsStore.h"

#include "app/FactoryFiles.h"
#include "engine/BoundedFolderSearch.h"
#include "engine/BoundedXml.h"
#include "engine/MessageText.h"
#include "modules/dsp/CabinetSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <string>

namespace
{
constexpr const char* kSettingsRootTag = "PROPERTIES";

constexpr const char* kValueTag = "VALUE";
constexpr const char* kNameAttribute = "name";
constexpr const char* kValueAttribute = "val";

// Reads `file` into `settings` as the framework's properties file reads its
// XML (a value held as elements becomes their text, on one line). What
// keeps it from being read, or the empty text (also for a file that does
// not exist). `notes` receives a sentence about references read as U+FFFD.
juce::String ReadSettings(const juce::File& file, juce::PropertiesFile& settings, juce::StringArray& notes)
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
    if (read.note.isNotEmpty())
        notes.add("The settings file " + file.getFullPathName() + " " + read.note);
    if (read.xml->getTagName() != kSettingsRootTag)
    {
        const juce::String root = read.xml->getTagName();
        return "has the root element <" + (root.length() > 64 ? root.substring(0, 64) + juce::String::fromUTF8("\xe2\x80\xa6") : root)
               + ">, not <" + kSettingsRootTag + ">";
    }
    // A key given twice keeps its last value, as in the framework's store;
    // gathered first, so that a file of many values is read in one pass.
    std::map<juce::String, juce::String> values;
    for (const auto* e : read.xml->getChildWithTagNameIterator(kValueTag))
    {
        const juce::String name = e->getStringAttribute(kNameAttribute);
        if (name.isEmpty())
            continue;
        const auto* inner = e->getFirstChildElement();
        values[name] = inner != nullptr ? boundedxml::SingleLineText(*inner) : e->getStringAttribute(kValueAttribute);
    }
    settings.getAllProperties().addMap(values);
    return {};
}

// The elements `value` is, when they read back as the very same text (as
// the framework's save stores a value that is XML); else null.
std::unique_ptr<juce::XmlElement> AsElements(const juce::String& value)
{
    if (!value.trimStart().startsWithChar('<'))
        return nullptr;
    boundedxml::Bounds bounds = kSettingsBounds;
    bounds.depth -= 2; // inside the root and its VALUE
    boundedxml::Result read = boundedxml::Parse(value, bounds);
    if (read.xml == nullptr || read.note.isNotEmpty() || boundedxml::SingleLineText(*read.xml) != value)
        return nullptr;
    return std::move(read.xml);
}

// The document a save writes of the values.
juce::XmlElement MakeDocument(const juce::StringArray& keys, const juce::StringArray& values)
{
    juce::XmlElement document(kSettingsRootTag);
    // Put in from the last: the framework appends by walking the list.
    for (int i = keys.size(); --i >= 0;)
    {
        auto* element = new juce::XmlElement(kValueTag);
        element->setAttribute(kNameAttribute, keys[i]);
        if (auto inner = AsElements(values[i]))
            element->addChildElement(inner.release());
        else
            element->setAttribute(kValueAttribute, values[i]);
        document.prependChildElement(element);
    }
    return document;
}

// Writes the document into `text` and reads it back as the file is read at
// the next start, within `maxBytes` and `bounds`: what is wrong, or the
// empty text.
juce::String WriteAndCheck(const juce::XmlElement& document, juce::MemoryOutputStream& text, juce::int64 maxBytes,
                           const boundedxml::Bounds& bounds, const char* what = "the settings file")
{
    text.reset();
    document.writeTo(text, {});
    return boundedxml::CheckReadsBack(text.getData(), text.getDataSize(), document, maxBytes, bounds, what);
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

struct SettingsFile::DelayedSave : juce::Timer
{
    explicit DelayedSave(SettingsFile& file) : owner(file) {}

    void timerCallback() override
    {
        stopTimer();
        for (const juce::String& note : owner.SaveAndTell(true))
            std::cerr << note << std::endl;
    }

    SettingsFile& owner;
};

SettingsFile::SettingsFile(const juce::File& file, const Options& options, bool saved)
    : juce::PropertiesFile(juce::File(), [options] {
          // The framework's own store reads and writes nothing (it knows no
          // file); the reading and the saves are this class's.
          Options none = options;
          none.doNotSave = true;
          none.millisecondsBeforeSaving = -1;
          none.processLock = nullptr;
          return none;
      }()),
      path(file), saved(saved && !options.doNotSave),
      saveDelay(options.millisecondsBeforeSaving)
{
    if (this->saved && saveDelay > 0)
        delayedSave = std::make_unique<DelayedSave>(*this);
}

SettingsFile::~SettingsFile()
{
    if (delayedSave != nullptr)
        delayedSave->stopTimer();
    (void)SaveIfNeeded();
}

void SettingsFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();
    if (delayedSave != nullptr)
        delayedSave->startTimer(saveDelay);
}

void SettingsFile::LeaveOutUnsavable(juce::StringArray& notes)
{
    juce::StringPairArray& values = getAllProperties();
    const juce::StringArray keys = values.getAllKeys();
    const juce::StringArray texts = values.getAllValues();
    juce::MemoryOutputStream text;
    for (int i = 0; i < keys.size(); ++i)
    {
        const juce::String problem =
            WriteAndCheck(MakeDocument({ keys[i] }, { texts[i] }), text, kMaxSettingsFileBytes - kSettingsRoomBytes,
                          kSettingsRoomyBounds, "one value");
        if (problem.isEmpty())
            continue;
        notes.add("The setting \"" + messagetext::Name(keys[i]) + "\" is left out: saved alone it " + problem);
        values.remove(juce::StringRef(keys[i]));
    }
}

juce::String SettingsFile::Save(juce::StringArray* notes)
{
    const juce::ScopedLock lock(getLock());
    if (!saved)
        return "is not saved: it could not be kept aside when it was read";

    const juce::StringPairArray& values = getAllProperties();
    juce::MemoryOutputStream text;
    juce::String refused = WriteAndCheck(MakeDocument(values.getAllKeys(), values.getAllValues()), text,
                                         kMaxSettingsFileBytes, kSettingsBounds);
    if (refused.isNotEmpty())
    {
        // One value that cannot be written keeps none of the others from
        // the file.
        juce::StringArray left;
        LeaveOutUnsavable(left);
        if (!left.isEmpty())
            refused = WriteAndCheck(MakeDocument(values.getAllKeys(), values.getAllValues()), text,
                                    kMaxSettingsFileBytes, kSettingsBounds);
        if (notes != nullptr)
            notes->addArray(left);
        if (refused.isNotEmpty())
            return refused;
    }

    if (!path.getParentDirectory().createDirectory())
        return "cannot be written: its folder cannot be made";
    if (!WriteFileWhole(path, text.getData(), text.getDataSize()))
        return "cannot be written";
    setNeedsToBeSaved(false);
    return {};
}

juce::String SettingsFile::SaveIfNeeded(juce::StringArray* notes)
{
    const juce::ScopedLock lock(getLock());
    return needsToBeSaved() ? Save(notes) : juce::String();
}

juce::StringArray SettingsFile::SaveAndTell(bool onlyIfNeeded)
{
    juce::StringArray notes;
    if (const juce::String refusal = onlyIfNeeded ? SaveIfNeeded(&notes) : Save(&notes); refusal.isNotEmpty())
        notes.add("The settings file " + path.getFullPathName() + " " + refusal);
    return notes;
}

juce::String SettingsFile::CheckSavesWithRoom(juce::StringArray& notes)
{
    const juce::ScopedLock lock(getLock());
    const juce::StringPairArray& values = getAllProperties();
    juce::MemoryOutputStream text;
    const auto check = [&] {
        return WriteAndCheck(MakeDocument(values.getAllKeys(), values.getAllValues()), text,
                             kMaxSettingsFileBytes - kSettingsRoomBytes, kSettingsRoomyBounds, "a file read");
    };
    if (check().isEmpty())
        return {};
    LeaveOutUnsavable(notes);
    const juce::String refused = check();
    if (refused.isEmpty())
        return {};
    return "could not be saved again with room for the values the system sets (as saved it " + refused + ")";
}

std::unique_ptr<SettingsFile> OpenSettingsStore(const juce::String& productName, juce::StringArray* notes)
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

std::unique_ptr<SettingsFile> OpenPropertiesFile(const juce::File& file, const juce::PropertiesFile::Options& options,
                                                 juce::StringArray& notes)
{
    for (const juce::File& removed : RemoveStaleSaveTemporaries(file))
        notes.add("Removed the temporary file of an unfinished settings save: " + removed.getFullPathName());

    auto store = std::make_unique<SettingsFile>(file, options);
    juce::StringArray read;
    juce::String reason = ReadSettings(file, *store, read);
    if (reason.isEmpty())
    {
        // A file that is read can be saved again: values that cannot be
        // saved alone go (with a sentence each), and a file whose values
        // cannot be saved together is one the system cannot read.
        juce::StringArray left;
        reason = store->CheckSavesWithRoom(left);
        if (reason.isEmpty())
        {
            notes.addArray(read);
            notes.addArray(left);
            store->setNeedsToBeSaved(!left.isEmpty());
            return store;
        }
    }
    store->getAllProperties().clear();

    // An earlier file kept aside stays: the first free name of
    // "<name>.bad", "<name>.bad2", "<name>.bad3" ...
    juce::File kept;
    for (int n = 1; n <= 1000 && kept == juce::File(); ++n)
    {
        const juce::File candidate = file.getSiblingFile(file.getFileName() + ".bad" + (n > 1 ? juce::String(n) : ""));
        if (!candidate.exists() && !juce::File(candidate.getFullPathName()).isSymbolicLink())
            kept = candidate;
    }
    if (kept != juce::File() && file.moveFileTo(kept))
    {
        notes.add("The settings file " + file.getFullPathName() + " " + reason
                  + ": it is kept as " + kept.getFullPathName() + " and the settings start empty");
        return store;
    }
    // The file must not be replaced: the store never writes it.
    notes.add("The settings file " + file.getFullPathName() + " " + reason
              + " and cannot be kept aside: the settings start empty and are not saved");
    return std::make_unique<SettingsFile>(file, options, false);
}

namespace
{
// Deletes a save's temporary file last changed more than a minute before
// `now` (a save in progress touches it all the time); true when this call
// removed it. A save of another process may rename its temporary, or a
// start of another one remove it, at any moment: one that is gone by the
// time it is looked at was not removed here.
bool RemoveIfStale(const juce::File& temporary, juce::Time now)
{
    const std::string path = temporary.getFullPathName().toStdString();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
        return false;
    const juce::Time changed(static_cast<juce::int64>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);
    return changed < now - juce::RelativeTime::minutes(1) && ::unlink(path.c_str()) == 0;
}
} // namespace

juce::Array<juce::File> RemoveStaleSaveTemporaries(const juce::File& file, juce::Time now)
{
    juce::Array<juce::File> removed;
    // A save through a link leaves its temporary beside the file it leads to.
    juce::File written;
    if (!WholeFileWriteTarget(file, written))
        written = file;
    const juce::File folder = written.getParentDirectory();
    if (!folder.isDirectory())
        return removed;
    for (const juce::File& candidate : folder.findChildFiles(juce::File::findFiles, false, ".*.tonewire-tmp"))
        if (IsWholeFileTemporaryOf(candidate, written) && RemoveIfStale(candidate, now))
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

juce::StringArray DropUnreadableXmlValues(juce::PropertiesFile& settings, const juce::StringArray& keys)
{
    juce::StringArray notes;
    for (const juce::String& key : keys)
    {
        const juce::String value = settings.getValue(key);
        if (!value.trimStart().startsWithChar('<'))
            continue;
        juce::String problem = boundedxml::CheckForFramework(value, kSettingsBounds);
        // The framework's code writes the tree it reads back on one line.
        if (problem.isEmpty())
            if (const auto xml = juce::parseXML(value); xml != nullptr && boundedxml::BreaksSingleLineWriter(*xml))
                problem = "holds an element after text that the framework's writer cannot write on one line";
        if (problem.isEmpty())
            continue;
        notes.add("The setting \"" + key.substring(0, 40) + "\" is dropped: its value " + problem);
        settings.removeValue(key);
    }
    return notes;
}

juce::String SettingsNumberText(float value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof(text), value);
    if (error != std::errc())
        return juce::String(value);
    juce::String number(text, static_cast<size_t>(end - text));
    // A whole number is written as the framework writes a double: "1.0".
    if (number.trimCharactersAtStart("-").containsOnly("0123456789"))
        number << ".0";
    return number;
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
