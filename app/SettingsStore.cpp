#include "app/SettingsStore.h"

#include "app/FactoryFiles.h"
#include "engine/BoundedFolderSearch.h"
#include "engine/BoundedXml.h"
#include "engine/MessageText.h"
#include "modules/dsp/CabinetSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr const char* kSettingsRootTag = "PROPERTIES";

constexpr const char* kValueTag = "VALUE";
constexpr const char* kNameAttribute = "name";
constexpr const char* kValueAttribute = "val";

bool IsDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// The keys whose values the system sets itself: the controller's, and the
// framework's standalone window's in its own file.
constexpr const char* kSystemKeys[] = {
    "patch", "audiosystem", "midiinput", "midioutput", "standalonepath64", "eula-standalone", "inputgain",
    "audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY", "lastStateFile",
};

// The keys the system reads that the user alone sets.
constexpr const char* kUserKeys[] = { "cabinets", "reverbs", "cabinetSearchTime", "pluginFolders64", "patchesFolder" };

bool IsOneOf(const juce::String& key, const auto& names)
{
    return std::any_of(std::begin(names), std::end(names), [&key](const char* name) { return key == name; });
}

// The keys and texts of the values the system sets (`system`), or of the
// others.
void ValuesSetBySystem(const juce::StringPairArray& values, bool system, juce::StringArray& keys,
                       juce::StringArray& texts)
{
    keys.clear();
    texts.clear();
    for (int i = 0; i < values.size(); ++i)
        if (IsSetBySystem(values.getAllKeys()[i]) == system)
        {
            keys.add(values.getAllKeys()[i]);
            texts.add(values.getAllValues()[i]);
        }
}

// Reads `file` into `settings` as the framework's properties file reads its
// XML (a value held as elements becomes their text, on one line; all of
// them, where the framework keeps the first child alone). What
// keeps it from being read, or the empty text (also for a file that does
// not exist). `notes` receives a sentence about references read as U+FFFD;
// `bytes` the file as it was read.
juce::String ReadSettings(const juce::File& file, juce::PropertiesFile& settings, juce::StringArray& notes,
                          juce::MemoryBlock& bytes)
{
    if (!file.exists())
        return {};
    juce::String error = boundedxml::ReadFileBytes(file, kMaxSettingsFileBytes, bytes);
    if (error.isNotEmpty())
        return error;
    juce::String text;
    error = boundedxml::DecodeFileText(bytes, text);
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
        if (e->getFirstChildElement() == nullptr)
        {
            values[name] = e->getStringAttribute(kValueAttribute);
            continue;
        }
        // "hello<a/>" is the text and the element, "<a/><b/>" both elements.
        juce::String value;
        for (const auto* inner = e->getFirstChildElement(); inner != nullptr; inner = inner->getNextElement())
            value << boundedxml::SingleLineText(*inner);
        values[name] = value;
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

// A reason of the XML reader without the line it ends with ("... at line
// 9210"), for a text that is not the file's: a line of it is in no file.
juce::String WithoutLine(const juce::String& problem)
{
    const int at = problem.lastIndexOf(" at line ");
    return at >= 0 && IsDigits(problem.substring(at + 9)) ? problem.substring(0, at) : problem;
}

// Writes the document into `text` and reads it back as the file is read at
// the next start, within `maxBytes` and `bounds`: what is wrong, or the
// empty text.
juce::String WriteAndCheck(const juce::XmlElement& document, juce::MemoryOutputStream& text, juce::int64 maxBytes,
                           const boundedxml::Bounds& bounds, const char* what = "the settings file")
{
    text.reset();
    document.writeTo(text, {});
    return WithoutLine(
        boundedxml::CheckReadsBack(text.getData(), text.getDataSize(), document, maxBytes, bounds, what));
}

// How large a value is in a save: what it adds to the document (its bytes
// as written, its elements and attributes, and names other than those every
// value has), with the greatest share of the room a file read leaves that
// it takes.
struct ValueSize
{
    double share = 0;
    std::size_t bytes = 0;

    // Larger: by the greater share, then by more bytes.
    bool operator>(const ValueSize& other) const
    {
        return share != other.share ? share > other.share : bytes > other.bytes;
    }
};

ValueSize SizeInSave(const juce::String& key, const juce::String& value)
{
    static const std::size_t emptyBytes = [] {
        juce::MemoryOutputStream empty;
        MakeDocument({}, {}).writeTo(empty, {});
        return empty.getDataSize();
    }();
    const juce::XmlElement document = MakeDocument({ key }, { value });
    juce::MemoryOutputStream text;
    document.writeTo(text, {});
    double elements = 0, attributes = 0;
    std::set<juce::String> names;
    std::vector<const juce::XmlElement*> pending;
    for (const auto* e = document.getFirstChildElement(); e != nullptr; e = e->getNextElement())
        pending.push_back(e);
    while (!pending.empty())
    {
        const juce::XmlElement* e = pending.back();
        pending.pop_back();
        ++elements;
        if (e->isTextElement())
            continue;
        names.insert(e->getTagName());
        for (int i = 0; i < e->getNumAttributes(); ++i)
            names.insert(e->getAttributeName(i));
        attributes += e->getNumAttributes();
        for (const auto* child = e->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            pending.push_back(child);
    }
    for (const char* everyValue : { kValueTag, kNameAttribute, kValueAttribute })
        names.erase(everyValue);
    ValueSize size;
    size.bytes = text.getDataSize() > emptyBytes ? text.getDataSize() - emptyBytes : 0;
    const boundedxml::Bounds& room = kSettingsRoomyBounds;
    const auto roomBytes = static_cast<double>(kMaxSettingsFileBytes - kSettingsRoomBytes);
    size.share = std::max({ static_cast<double>(size.bytes) / roomBytes, elements / room.elements,
                            attributes / room.attributes, static_cast<double>(names.size()) / room.names });
    return size;
}

// The whole text as a number (blanks around it allowed); false otherwise.
bool ReadNumber(const juce::String& text, double& value)
{
    auto p = text.getCharPointer();
    value = juce::CharacterFunctions::readDoubleValue(p);
    return p != text.getCharPointer().findEndOfWhitespace() && p.findEndOfWhitespace().isEmpty();
}
} // namespace

bool IsSetBySystem(const juce::String& key)
{
    return IsOneOf(key, kSystemKeys);
}

bool IsUserSetting(const juce::String& key)
{
    return IsOneOf(key, kUserKeys);
}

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

void SettingsFile::LeaveOutUnsavable(juce::StringArray& notes, bool systemOnly)
{
    juce::StringPairArray& values = getAllProperties();
    const juce::StringArray keys = values.getAllKeys();
    const juce::StringArray texts = values.getAllValues();
    juce::MemoryOutputStream text;
    for (int i = 0; i < keys.size(); ++i)
    {
        if (systemOnly && !IsSetBySystem(keys[i]))
            continue;
        const juce::String problem =
            WriteAndCheck(MakeDocument({ keys[i] }, { texts[i] }), text, kMaxSettingsFileBytes - kSettingsRoomBytes,
                          kSettingsRoomyBounds, "one value");
        if (problem.isEmpty())
            continue;
        notes.add("The setting \"" + messagetext::Name(keys[i]) + "\" is left out: saved alone it " + problem);
        values.remove(juce::StringRef(keys[i]));
    }
}

void SettingsFile::LeaveOutForSystemRoom(juce::StringArray& notes)
{
    juce::StringPairArray& values = getAllProperties();
    juce::MemoryOutputStream text;
    const auto tooMuch = [&] {
        juce::StringArray keys, texts;
        ValuesSetBySystem(values, true, keys, texts);
        return WriteAndCheck(MakeDocument(keys, texts), text, kSettingsRoomBytes, kSettingsSystemBounds, "they");
    };
    if (tooMuch().isEmpty())
        return;
    LeaveOutUnsavable(notes, true);
    // The largest first, one at a time: they are few.
    for (juce::String problem = tooMuch(); problem.isNotEmpty(); problem = tooMuch())
    {
        juce::String largest;
        ValueSize size;
        for (int i = 0; i < values.size(); ++i)
            if (const juce::String& key = values.getAllKeys()[i]; IsSetBySystem(key))
                if (const ValueSize candidate = SizeInSave(key, values.getAllValues()[i]);
                    largest.isEmpty() || candidate > size)
                {
                    largest = key;
                    size = candidate;
                }
        if (largest.isEmpty())
            return; // none left: the root alone always fits
        notes.add("The setting \"" + messagetext::Name(largest)
                  + "\" is left out, the largest of the values the system sets: saved together, they " + problem);
        values.remove(juce::StringRef(largest));
    }
}

juce::String SettingsFile::Save(juce::StringArray* notes)
{
    const juce::ScopedLock lock(getLock());
    if (!saved)
        return "is not saved: it could not be kept aside when it was read";

    const juce::StringPairArray& values = getAllProperties();
    // The values the system sets stay within their room, so that the next
    // start reads the file whole.
    juce::StringArray left;
    LeaveOutForSystemRoom(left);
    juce::MemoryOutputStream text;
    juce::String refused = WriteAndCheck(MakeDocument(values.getAllKeys(), values.getAllValues()), text,
                                         kMaxSettingsFileBytes, kSettingsBounds);
    if (refused.isNotEmpty())
    {
        // One value that cannot be written keeps none of the others from
        // the file.
        const int before = left.size();
        LeaveOutUnsavable(left);
        if (left.size() > before)
            refused = WriteAndCheck(MakeDocument(values.getAllKeys(), values.getAllValues()), text,
                                    kMaxSettingsFileBytes, kSettingsBounds);
    }
    if (notes != nullptr)
        notes->addArray(left);
    if (refused.isNotEmpty())
        return refused;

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
    AddDifferences(notes);
    return notes;
}

SettingsFile::Differences SettingsFile::GetDifferences() const
{
    const juce::ScopedLock lock(getLock());
    return differences;
}

void SettingsFile::AddDifferences(const juce::StringArray& sentences)
{
    const juce::ScopedLock lock(getLock());
    if (differences.count == 0 && !sentences.isEmpty())
        differences.first = sentences[0];
    differences.count += sentences.size();
}

void SettingsFile::LeaveOutForRoom(juce::StringArray& notes)
{
    const juce::ScopedLock lock(getLock());
    juce::StringPairArray& values = getAllProperties();
    // The values but those the system sets, which have the room to
    // themselves (LeaveOutForSystemRoom).
    juce::StringArray keys, texts;
    const auto others = [&] { ValuesSetBySystem(values, false, keys, texts); };
    juce::MemoryOutputStream text;
    const auto check = [&](const juce::StringArray& checkedKeys, const juce::StringArray& checkedTexts) {
        return WriteAndCheck(MakeDocument(checkedKeys, checkedTexts), text, kMaxSettingsFileBytes - kSettingsRoomBytes,
                             kSettingsRoomyBounds, "a file read");
    };
    others();
    if (check(keys, texts).isEmpty())
    {
        LeaveOutForSystemRoom(notes);
        return;
    }
    LeaveOutUnsavable(notes);
    LeaveOutForSystemRoom(notes);
    others();
    const juce::String tooMuch = check(keys, texts);
    if (tooMuch.isEmpty())
        return;

    // The largest first: by their greatest share, then by their bytes, then
    // in the order of their keys; the user's settings apart, to be left out
    // only when they do not fit alone.
    std::vector<std::pair<ValueSize, int>> unknown, user;
    for (int i = 0; i < keys.size(); ++i)
        (IsUserSetting(keys[i]) ? user : unknown).emplace_back(SizeInSave(keys[i], texts[i]), i);
    for (auto* largest : { &unknown, &user })
        std::stable_sort(largest->begin(), largest->end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
    const auto fitsWithout = [&](std::size_t userCount, std::size_t unknownCount) {
        std::vector<bool> out(static_cast<std::size_t>(keys.size()));
        for (std::size_t j = 0; j < userCount; ++j)
            out[static_cast<std::size_t>(user[j].second)] = true;
        for (std::size_t j = 0; j < unknownCount; ++j)
            out[static_cast<std::size_t>(unknown[j].second)] = true;
        juce::StringArray keptKeys, keptTexts;
        for (int i = 0; i < keys.size(); ++i)
            if (!out[static_cast<std::size_t>(i)])
            {
                keptKeys.add(keys[i]);
                keptTexts.add(texts[i]);
            }
        return check(keptKeys, keptTexts).isEmpty();
    };
    // The fewest of the largest without which the others fit, given that
    // they fit without `high` of them: leaving out more never makes a file
    // larger, so the count is searched by halves.
    const auto fewest = [](std::size_t high, const auto& fits) {
        std::size_t low = 0;
        while (low < high)
        {
            const std::size_t middle = low + (high - low) / 2;
            if (fits(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const std::size_t userOut =
        fitsWithout(0, unknown.size())
            ? 0
            : fewest(user.size(), [&](std::size_t n) { return fitsWithout(n, unknown.size()); });
    const std::size_t unknownOut = fewest(unknown.size(), [&](std::size_t n) { return fitsWithout(userOut, n); });
    // Each with the rank it was left out by.
    std::vector<std::pair<int, juce::String>> leftOut;
    const auto rank = [](std::size_t count, const char* one, const char* many) {
        return count == 1 ? juce::String(one)
                          : juce::String(many).replace("N", juce::String(static_cast<juce::int64>(count)));
    };
    for (std::size_t j = 0; j < unknownOut; ++j)
        leftOut.emplace_back(unknown[j].second, rank(unknownOut, "the largest value the system does not read",
                                                     "one of the N largest values the system does not read"));
    for (std::size_t j = 0; j < userOut; ++j)
        leftOut.emplace_back(user[j].second, rank(userOut, "the largest of the settings the system reads",
                                                  "one of the N largest settings the system reads"));

    // A sentence for each of the first few, and one for the rest.
    constexpr std::size_t kNamed = 10;
    const juce::String why = "to keep room for the values the system sets: the others, saved together, " + tooMuch;
    for (std::size_t j = 0; j < leftOut.size(); ++j)
    {
        const juce::String& key = keys[leftOut[j].first];
        if (j < kNamed)
            notes.add("The setting \"" + messagetext::Name(key) + "\" is left out, " + leftOut[j].second + ", " + why);
        values.remove(juce::StringRef(key));
    }
    if (leftOut.size() > kNamed)
        notes.add(juce::String(static_cast<juce::int64>(leftOut.size() - kNamed)) + " more settings are left out, "
                  + why);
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

namespace
{
// The names a settings file is kept under, in turn: "<name>.bad",
// "<name>.bad2", "<name>.bad3" ... "<name>.bad1000". Whatever stands at one
// of them (a file, a folder, a link, one that leads nowhere too) is never
// replaced: the next name is taken.
constexpr int kKeptNames = 1000;

juce::File KeptName(const juce::File& file, int n)
{
    return file.getSiblingFile(file.getFileName() + ".bad" + (n > 1 ? juce::String(n) : juce::String()));
}

// Renames `file` to the first kept name that nothing holds; the name, or no
// file when every one is taken or the rename fails.
juce::File KeepAside(const juce::File& file)
{
    const std::string from = file.getFullPathName().toStdString();
    for (int n = 1; n <= kKeptNames; ++n)
    {
        const juce::File candidate = KeptName(file, n);
        const std::string to = candidate.getFullPathName().toStdString();
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // A file system that cannot be asked not to replace: the name must
        // hold nothing just before.
        struct stat status {};
        if (::lstat(to.c_str(), &status) == 0 || errno != ENOENT)
            continue;
        return ::rename(from.c_str(), to.c_str()) == 0 ? candidate : juce::File();
    }
    return {};
}

// Whether `file` is a regular file of exactly `bytes`.
bool HoldsBytes(const juce::File& file, const juce::MemoryBlock& bytes)
{
    struct stat status {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::size_t>(status.st_size) != bytes.getSize())
        return false;
    juce::MemoryBlock there;
    return boundedxml::ReadFileBytes(file, static_cast<juce::int64>(bytes.getSize()), there).isEmpty()
           && there == bytes;
}

// Writes `bytes`, the settings file as it was read, under the first kept
// name that nothing holds, unless a kept name holds them already (a start
// that left out the same values and was ended before its save): a file is
// kept once. Into `kept`; what went wrong, or the empty text.
juce::String KeepCopy(const juce::File& file, const juce::MemoryBlock& bytes, juce::File& kept)
{
    struct stat original {};
    const mode_t mode = ::stat(file.getFullPathName().toRawUTF8(), &original) == 0 ? (original.st_mode & 0777) : 0600;
    for (int n = 1; n <= kKeptNames; ++n)
    {
        const juce::File candidate = KeptName(file, n);
        if (HoldsBytes(candidate, bytes))
        {
            kept = candidate;
            return {};
        }
        const std::string path = candidate.getFullPathName().toStdString();
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor < 0 && errno == EEXIST)
            continue;
        if (descriptor < 0)
            return "cannot be written: " + juce::String(std::strerror(errno));
        const auto* data = static_cast<const char*>(bytes.getData());
        std::size_t written = 0;
        int failure = 0;
        while (written < bytes.getSize() && failure == 0)
        {
            const ssize_t w = ::write(descriptor, data + written, bytes.getSize() - written);
            if (w > 0)
                written += static_cast<std::size_t>(w);
            else if (w == 0)
                failure = ENOSPC;
            else if (errno != EINTR)
                failure = errno;
        }
        if (::close(descriptor) != 0 && failure == 0)
            failure = errno;
        if (failure != 0)
        {
            ::unlink(path.c_str());
            return "cannot be written: " + juce::String(std::strerror(failure));
        }
        kept = candidate;
        return {};
    }
    return "cannot be written: every name for it is taken";
}

// OpenPropertiesFile after the sweep of temporaries.
std::unique_ptr<SettingsFile> ReadStore(const juce::File& file, const juce::PropertiesFile::Options& options,
                                        juce::StringArray& notes)
{
    auto store = std::make_unique<SettingsFile>(file, options);
    juce::StringArray read;
    juce::MemoryBlock bytes;
    const juce::String reason = ReadSettings(file, *store, read, bytes);
    if (reason.isEmpty())
    {
        notes.addArray(read);
        // A file that is read can be saved again with room for the values
        // a run sets: what keeps it from that is left out, with a sentence
        // each, and stays in a copy of the file as it was.
        juce::StringArray left;
        store->LeaveOutForRoom(left);
        notes.addArray(left);
        if (left.isEmpty())
            return store;
        juce::File kept;
        const juce::String copyFailed = KeepCopy(file, bytes, kept);
        if (copyFailed.isEmpty())
        {
            notes.add("The settings file " + file.getFullPathName()
                      + " is kept as it was, with the values left out, as " + kept.getFullPathName());
            store->setNeedsToBeSaved(true);
            return store;
        }
        // The values left out would be lost with the next save: the run uses
        // the others and never writes the file.
        store->setNeedsToBeSaved(false);
        notes.add("The settings file " + file.getFullPathName() + " cannot be kept with the values left out (its copy "
                  + copyFailed + "): the settings are not saved");
        auto unsaved = std::make_unique<SettingsFile>(file, options, false);
        unsaved->getAllProperties().addArray(store->getAllProperties());
        return unsaved;
    }
    store->getAllProperties().clear();

    // An earlier file kept aside stays.
    if (const juce::File kept = KeepAside(file); kept != juce::File())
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
} // namespace

std::unique_ptr<SettingsFile> OpenPropertiesFile(const juce::File& file, const juce::PropertiesFile::Options& options,
                                                 juce::StringArray& notes)
{
    for (const juce::File& removed : RemoveStaleSaveTemporaries(file))
        notes.add("Removed the temporary file of an unfinished settings save: " + removed.getFullPathName());
    juce::StringArray found;
    auto store = ReadStore(file, options, found);
    store->AddDifferences(found);
    notes.addArray(found);
    return store;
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
        juce::String problem = WithoutLine(boundedxml::CheckForFramework(value, kSettingsBounds));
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
