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
#include <functional>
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

// A sentence for the log of `count` things of one shape that a reading
// passed over: "holds a VALUE with no name (<VALUE val="1"/>), which is
// passed over", "holds 3 VALUE elements with no name (the first: ...),
// which are passed over".
juce::String PassedOver(int count, const juce::String& one, const juce::String& many, const juce::String& first)
{
    if (count == 1)
        return "holds " + one + " (" + first + "), which is passed over";
    return "holds " + juce::String(count) + " " + many + " (the first: " + first + "), which are passed over";
}

// An element of the file as a line quotes it: on one line, cut. (Its text
// is written whole first: it is at most the file.)
juce::String Quoted(const juce::XmlElement& element)
{
    return messagetext::Name(boundedxml::SingleLineText(element));
}

// How many values a line each names of those given twice, or of those
// whose val goes for their elements; one more line tells of the rest.
constexpr int kNamedPassedOver = 10;

// Reads `file` into `settings` as the framework's properties file reads its
// XML (a value held as elements becomes their text, on one line; all of
// them, where the framework keeps the first child alone; a key given twice
// keeps its last value), but a value held as text alone is that text, as a
// val is. What keeps it from being read, or the empty text
// (also for a file that does not exist). `bytes` receives the file as it
// was read; `notes` a sentence about each shape of what the reading passed
// over, which a save would remove from the file, and about references read
// as U+FFFD; `passedOver` whether there is any of those.
juce::String ReadSettings(const juce::File& file, juce::PropertiesFile& settings, juce::StringArray& notes,
                          juce::MemoryBlock& bytes, bool& passedOver)
{
    passedOver = false;
    if (!file.exists())
        return {};
    if (juce::String error = boundedxml::ReadFileBytes(file, kMaxSettingsFileBytes, bytes); error.isNotEmpty())
        return error;
    const boundedxml::Result read = boundedxml::ParseFileBytes(bytes, kSettingsBounds);
    if (read.xml == nullptr)
        return read.error == "holds no element" ? juce::String("holds nothing") : read.error;
    const juce::String aboutFile = "The settings file " + file.getFullPathName() + " ";
    juce::StringArray passed;
    if (read.note.isNotEmpty())
        passed.add(aboutFile + read.note);
    const juce::XmlElement& root = *read.xml;
    if (root.getTagName() != kSettingsRootTag)
    {
        const juce::String name = root.getTagName();
        return "has the root element <" + (name.length() > 64 ? name.substring(0, 64) + juce::String::fromUTF8("\xe2\x80\xa6") : name)
               + ">, not <" + kSettingsRootTag + ">";
    }
    // Gathered first, so that a file of many values is read in one pass.
    std::map<juce::String, juce::String> values;
    std::map<juce::String, int> given; // how many times each key is given
    juce::StringArray twice;           // the keys given more than once, in the file's order
    juce::StringArray valAndElements;  // a line for each value whose val goes for its elements or text
    int valsPassedOver = 0;
    // Each shape counted, the first of it quoted (only the first: a value
    // may be long).
    struct Shape
    {
        int count = 0;
        juce::String first;
        void Add(const std::function<juce::String()>& quote)
        {
            if (count++ == 0)
                first = quote();
        }
    } nameless, others, texts, attributes;
    const auto otherAttributes = [&attributes](const juce::XmlElement& e, const std::function<juce::String()>& of) {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            if (const juce::String& name = e.getAttributeName(i); name != kNameAttribute && name != kValueAttribute)
                attributes.Add([&] {
                    return messagetext::Name(name) + "=\"" + messagetext::Name(e.getAttributeValue(i)) + "\" of " + of();
                });
    };
    otherAttributes(root, [] { return "<" + juce::String(kSettingsRootTag) + ">"; });
    for (const auto* e = root.getFirstChildElement(); e != nullptr; e = e->getNextElement())
    {
        if (e->isTextElement())
        {
            texts.Add([e] { return "\"" + messagetext::Name(e->getText()) + "\""; });
            continue;
        }
        // In any case, as the framework finds them.
        if (!e->getTagName().equalsIgnoreCase(kValueTag))
        {
            others.Add([e] { return Quoted(*e); });
            continue;
        }
        const juce::String name = e->getStringAttribute(kNameAttribute);
        if (name.isEmpty())
        {
            nameless.Add([e] { return Quoted(*e); });
            continue;
        }
        const juce::String quotedName = "\"" + messagetext::Name(name) + "\"";
        otherAttributes(*e, [&quotedName] { return "the setting " + quotedName; });
        if (e->getFirstChildElement() == nullptr)
            values[name] = e->getStringAttribute(kValueAttribute);
        else
        {
            // Text alone (runs of it, CDATA sections) is the value as it
            // reads, as a val is: "R&amp;B" is "R&B", a CDATA section as it
            // stands. (The framework's reader would keep the text as its
            // writer writes it, "R&amp;B", which nobody who writes a folder
            // so means; its own saves never put text there.) With elements
            // the value is XML, every child in its order: "hello<a/>" is the
            // text and the element, "<a/>hello" the element and the text,
            // "<a/><b/>" both elements. A val beside them is passed over,
            // as the framework passes it over.
            bool textOnly = true;
            for (const auto* inner = e->getFirstChildElement(); inner != nullptr; inner = inner->getNextElement())
                textOnly = textOnly && inner->isTextElement();
            juce::String value;
            for (const auto* inner = e->getFirstChildElement(); inner != nullptr; inner = inner->getNextElement())
                value << (textOnly ? inner->getText() : boundedxml::SingleLineText(*inner));
            values[name] = value;
            const juce::String held = textOnly ? "text" : "elements";
            if (e->hasAttribute(kValueAttribute) && valsPassedOver++ < kNamedPassedOver)
                valAndElements.add("The setting " + quotedName + " holds " + held + " and a val: its " + held
                                   + " " + (textOnly ? "is" : "are") + " read, its val \""
                                   + messagetext::Name(e->getStringAttribute(kValueAttribute)) + "\" is passed over");
        }
        if (++given[name] == 2)
            twice.add(name);
    }

    // The framework's store, too, keeps the last value of a key given twice
    // (and files it saved may hold one): a user who adds a line rather than
    // change the old one means the last.
    for (int i = 0; i < std::min(twice.size(), kNamedPassedOver); ++i)
    {
        const int before = given[twice[i]] - 1;
        passed.add("The setting \"" + messagetext::Name(twice[i]) + "\" is given " + juce::String(before + 1)
                   + " times: the last value is read, "
                   + (before == 1 ? juce::String("the one before it is passed over")
                                  : "the " + juce::String(before) + " before it are passed over"));
    }
    if (twice.size() > kNamedPassedOver)
        passed.add(juce::String(twice.size() - kNamedPassedOver)
                   + " more settings are given more than once: the last value of each is read, those before it are "
                     "passed over");
    passed.addArray(valAndElements);
    if (valsPassedOver > kNamedPassedOver)
        passed.add(juce::String(valsPassedOver - kNamedPassedOver)
                   + " more settings hold elements or text and a val: their elements or text are read, their vals "
                     "are passed over");
    const juce::String under = juce::String(" under <") + kSettingsRootTag + ">";
    if (nameless.count > 0)
        passed.add(aboutFile + PassedOver(nameless.count, "a VALUE with no name", "VALUE elements with no name",
                                          nameless.first));
    if (others.count > 0)
        passed.add(aboutFile + PassedOver(others.count, "an element other than VALUE" + under,
                                          "elements other than VALUE" + under, others.first));
    if (texts.count > 0)
        passed.add(aboutFile + PassedOver(texts.count, "text outside a VALUE" + under, "texts outside a VALUE" + under,
                                          texts.first));
    if (attributes.count > 0)
        passed.add(aboutFile + PassedOver(attributes.count, "an attribute other than name and val",
                                          "attributes other than name and val", attributes.first));
    // A save writes none of them.
    if (read.comments > 0)
        passed.add(aboutFile + PassedOver(read.comments, "a comment", "comments", messagetext::Name(read.firstComment)));
    if (read.instructions > 0)
        passed.add(aboutFile + PassedOver(read.instructions, "a processing instruction", "processing instructions",
                                          messagetext::Name(read.firstInstruction)));
    notes.addArray(passed);
    passedOver = !passed.isEmpty();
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

// A reason of the XML reader without the line it names ("... at line
// 9210", "... at line 2, which is not read"), for a text that is not the
// file's: a line of it is in no file.
juce::String WithoutLine(const juce::String& problem)
{
    const int at = problem.lastIndexOf(" at line ");
    if (at < 0)
        return problem;
    int end = at + 9;
    while (end < problem.length() && juce::CharacterFunctions::isDigit(problem[end]))
        ++end;
    if (end == at + 9 || (end < problem.length() && problem[end] != ','))
        return problem;
    return problem.substring(0, at) + problem.substring(end);
}

// Writes the document into `text` and reads it back as the file is read at
// the next start, within `maxBytes` and `bounds`: what is wrong, or the
// empty text. Where `bounds` are a room narrower than the file's, a text
// that passes the room but reads back within the file's bounds is said to
// pass the room ("would hold more than 3072 distinct names of elements and
// attributes, more than one value may hold"), as a size is ("would be 16
// MiB, more than the 15 MiB one value may be"): it would read back.
juce::String WriteAndCheck(const juce::XmlElement& document, juce::MemoryOutputStream& text, juce::int64 maxBytes,
                           const boundedxml::Bounds& bounds, const char* what = "the settings file")
{
    text.reset();
    document.writeTo(text, {});
    const juce::String problem =
        WithoutLine(boundedxml::CheckReadsBack(text.getData(), text.getDataSize(), document, maxBytes, bounds, what));
    const juce::String notBack = "would not read back: it ";
    if (!problem.startsWith(notBack)
        || boundedxml::CheckReadsBack(text.getData(), text.getDataSize(), document, kMaxSettingsFileBytes,
                                      kSettingsBounds, what)
               .isNotEmpty())
        return problem;
    const juce::String reason = problem.substring(notBack.length());
    // "holds more than ..." and "nests deeper than ..." go on after
    // "holds" and "nests".
    if (reason.startsWith("holds more than "))
        return "would hold" + reason.substring(5) + ", more than " + what + " may hold";
    if (reason.startsWith("nests deeper than "))
        return "would nest" + reason.substring(5) + ", deeper than " + what + " may nest";
    return "would pass the room " + juce::String(what) + " may take: it " + reason;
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

SettingsFile::SettingsFile(const juce::File& file, const Options& options, bool saved, RunValues runValues)
    : juce::PropertiesFile(juce::File(), [options] {
          // The framework's own store reads and writes nothing (it knows no
          // file); the reading and the saves are this class's.
          Options none = options;
          none.doNotSave = true;
          none.millisecondsBeforeSaving = -1;
          none.processLock = nullptr;
          return none;
      }()),
      path(file), saved(saved && !options.doNotSave), runValues(std::move(runValues)),
      toldUnsaved(!saved), saveDelay(options.millisecondsBeforeSaving)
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

void SettingsFile::LeaveOutForSystemRoom(juce::StringArray& notes, bool start)
{
    juce::StringPairArray& values = getAllProperties();
    juce::MemoryOutputStream text;
    // The values the system sets, each of those the run sets counted as
    // RunValue says, written together as a save writes them: what is wrong,
    // or the empty text. `replaced` receives the keys whose values the
    // run's own replace, which leaving out would make no smaller.
    const auto tooMuch = [&](juce::StringArray& replaced) {
        juce::StringArray keys, texts;
        ValuesSetBySystem(values, true, keys, texts);
        replaced.clear();
        for (const RunValue& run : runValues)
        {
            const int at = keys.indexOf(run.key);
            if (at < 0)
            {
                keys.add(run.key);
                texts.add(run.text);
            }
            else if (run.replaces ? start : SizeInSave(run.key, run.text) > SizeInSave(run.key, texts[at]))
            {
                texts.set(at, run.text);
                replaced.add(run.key);
            }
        }
        return WriteAndCheck(MakeDocument(keys, texts), text, kSettingsRoomBytes, kSettingsSystemBounds, "they");
    };
    juce::StringArray replaced;
    if (tooMuch(replaced).isEmpty())
        return;
    LeaveOutUnsavable(notes, true);
    const juce::String together = runValues.empty() ? "saved together" : "saved together with those this run sets";
    // The largest first, one at a time: they are few.
    for (juce::String problem = tooMuch(replaced); problem.isNotEmpty(); problem = tooMuch(replaced))
    {
        juce::String largest;
        ValueSize size;
        for (int i = 0; i < values.size(); ++i)
            if (const juce::String& key = values.getAllKeys()[i]; IsSetBySystem(key) && !replaced.contains(key))
                if (const ValueSize candidate = SizeInSave(key, values.getAllValues()[i]);
                    largest.isEmpty() || candidate > size)
                {
                    largest = key;
                    size = candidate;
                }
        if (largest.isEmpty())
            return; // what is left is the run's own
        notes.add("The setting \"" + messagetext::Name(largest) + "\" is left out, the largest of the values the system "
                  "sets: " + together + ", they " + problem);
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
    const juce::ScopedLock lock(getLock());
    juce::StringArray notes;
    // A store that never saves says so once, not at every save: one that
    // could not keep the file aside said so when it was read.
    if (const juce::String refusal = onlyIfNeeded ? SaveIfNeeded(&notes) : Save(&notes);
        refusal.isNotEmpty() && !(toldUnsaved && !saved))
    {
        notes.add("The settings file " + path.getFullPathName() + " " + refusal);
        toldUnsaved = !saved;
    }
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
        LeaveOutForSystemRoom(notes, true);
        return;
    }
    LeaveOutUnsavable(notes);
    LeaveOutForSystemRoom(notes, true);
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

std::unique_ptr<SettingsFile> OpenSettingsStore(const juce::String& productName, juce::StringArray* notes,
                                                const RunValues& runValues)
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
    auto store = OpenPropertiesFile(file, options, lines, runValues);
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
    // Not compared as blocks: the framework compares two empty ones with a
    // memcmp of null pointers.
    juce::MemoryBlock there;
    return boundedxml::ReadFileBytes(file, static_cast<juce::int64>(bytes.getSize()), there).isEmpty()
           && there.getSize() == bytes.getSize()
           && (bytes.getSize() == 0 || std::memcmp(there.getData(), bytes.getData(), bytes.getSize()) == 0);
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
                                        juce::StringArray& notes, const RunValues& runValues)
{
    auto store = std::make_unique<SettingsFile>(file, options, true, runValues);
    juce::StringArray read;
    juce::MemoryBlock bytes;
    bool passedOver = false;
    const juce::String reason = ReadSettings(file, *store, read, bytes, passedOver);
    if (reason.isEmpty())
    {
        notes.addArray(read);
        // A file that is read can be saved again with room for the values
        // a run sets: what keeps it from that is left out, with a sentence
        // each. It stays in a copy of the file as it was, and so does what
        // the reading passed over, which the first save would remove.
        juce::StringArray left;
        store->LeaveOutForRoom(left);
        notes.addArray(left);
        if (left.isEmpty() && !passedOver)
            return store;
        const juce::String with = left.isEmpty() ? "what was passed over"
                                  : passedOver   ? "the values left out and what was passed over"
                                                 : "the values left out";
        juce::File kept;
        const juce::String copyFailed = KeepCopy(file, bytes, kept);
        if (copyFailed.isEmpty())
        {
            notes.add("The settings file " + file.getFullPathName() + " is kept as it was, with " + with + ", as "
                      + kept.getFullPathName());
            store->setNeedsToBeSaved(true);
            return store;
        }
        // What is not read would be lost with the next save: the run uses
        // the rest and never writes the file.
        store->setNeedsToBeSaved(false);
        notes.add("The settings file " + file.getFullPathName() + " cannot be kept with " + with + " (its copy "
                  + copyFailed + "): the settings are not saved");
        auto unsaved = std::make_unique<SettingsFile>(file, options, false, runValues);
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
    return std::make_unique<SettingsFile>(file, options, false, runValues);
}
} // namespace

std::unique_ptr<SettingsFile> OpenPropertiesFile(const juce::File& file, const juce::PropertiesFile::Options& options,
                                                 juce::StringArray& notes, const RunValues& runValues)
{
    for (const juce::File& removed : RemoveStaleSaveTemporaries(file))
        notes.add("Removed the temporary file of an unfinished settings save: " + removed.getFullPathName());
    juce::StringArray found;
    auto store = ReadStore(file, options, found, runValues);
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
