/*
 * Keeps a patch as a ValueTree whose children are entries named by key, each holding its text in a
 * "value" property; integers and doubles are stored as that text. Module states are turned from
 * bytes into a size-prefixed Base64 text and back, and the reverse path refuses text whose size,
 * characters or decoded XML do not check. Helpers map instrument codes to names and tuning keys,
 * convert tuning masks to note lists, check patch names and build patch file paths. Patch files
 * are parsed within kPatchBounds and written only after a read-back check. Two built-in patch
 * texts close the file.
 */
#include "app/PatchFormat.h"

#include "app/FactoryFiles.h"
#include "engine/BoundedXml.h"
#include "engine/MessageText.h"

#include <array>

namespace patchformat
{
namespace
{
// The property under which every entry holds its text; an entry without it reads as absent,
// whatever else it carries.
const juce::Identifier kValue { "value" };

// An empty key gives an invalid tree instead of an identifier made from empty text. When several
// children share a name, the first is found, and writers change only that one.
juce::ValueTree FirstEntry(const juce::ValueTree& state, const juce::String& key)
{
    if (key.isEmpty())
        return {};
    return state.getChildWithName(juce::Identifier(key));
}

// Appends a child of that name only when none exists, so writing to a key twice leaves a single
// entry. The WritePatch functions reject an empty key before calling this.
juce::ValueTree EntryForWriting(juce::ValueTree& state, const juce::String& key)
{
    juce::ValueTree entry = FirstEntry(state, key);
    if (!entry.isValid())
    {
        entry = juce::ValueTree(juce::Identifier(key));
        state.appendChild(entry, nullptr);
    }
    return entry;
}
} // namespace

// An absent entry, or one without a value, gives defaultText; a present value, even an empty one,
// is returned as it is.
juce::String ReadPatchValue(const juce::ValueTree& state, const juce::String& key, const juce::String& defaultText)
{
    const juce::ValueTree entry = FirstEntry(state, key);
    if (!entry.isValid() || !entry.hasProperty(kValue))
        return defaultText;
    return entry.getProperty(kValue).toString();
}

// For example, key "instrument" reads the entry "instrument-64".
juce::String ReadPatchValue64(const juce::ValueTree& state, const juce::String& key, const juce::String& defaultText)
{
    return ReadPatchValue(state, key + "-64", defaultText);
}

// The default is used only when the value is absent; a present text that is not a number gives
// getIntValue's result, 0 for "abc".
std::int32_t ReadPatchValueInt(const juce::ValueTree& state, const juce::String& key, std::int32_t defaultValue)
{
    if (!HasPatchValue(state, key))
        return defaultValue;
    return ReadPatchValue(state, key, {}).getIntValue();
}

std::int64_t ReadPatchValueInt64(const juce::ValueTree& state, const juce::String& key, std::int64_t defaultValue)
{
    if (!HasPatchValue(state, key))
        return defaultValue;
    return ReadPatchValue(state, key, {}).getLargeIntValue();
}

bool HasPatchValue(const juce::ValueTree& state, const juce::String& key)
{
    const juce::ValueTree entry = FirstEntry(state, key);
    return entry.isValid() && entry.hasProperty(kValue);
}

void WritePatchValue(juce::ValueTree& state, const juce::String& key, const juce::String& text)
{
    if (key.isEmpty())
        return;
    EntryForWriting(state, key).setProperty(kValue, text, nullptr);
}

void WritePatchValueInt(juce::ValueTree& state, const juce::String& key, std::int32_t value)
{
    if (key.isEmpty())
        return;
    EntryForWriting(state, key).setProperty(kValue, juce::String(value), nullptr);
}

void WritePatchValueInt64(juce::ValueTree& state, const juce::String& key, std::int64_t value)
{
    if (key.isEmpty())
        return;
    // The juce::int64 cast selects the 64-bit String constructor.
    EntryForWriting(state, key).setProperty(kValue, juce::String(static_cast<juce::int64>(value)), nullptr);
}

void WritePatchValueDouble(juce::ValueTree& state, const juce::String& key, double value)
{
    if (key.isEmpty())
        return;
    EntryForWriting(state, key).setProperty(kValue, juce::var(value).toString(), nullptr);
}

// Key "instrument" with both true writes "instrument-32" and "instrument-64"; with both false,
// only the "-64" entry is written.
void WritePluginNameAndState(juce::ValueTree& state, const juce::String& key, const juce::String& text, bool both)
{
    if (both)
        WritePatchValue(state, key + "-32", text);
    WritePatchValue(state, key + "-64", text);
}

juce::ValueTree GetOrAddGroup(juce::ValueTree& state, const juce::String& name)
{
    return EntryForWriting(state, name);
}

juce::String StateToText(const juce::MemoryBlock& bytes)
{
    // An empty block gives empty text, which TextToState reads back as empty bytes with no
    // refusal.
    return bytes.getSize() == 0 ? juce::String() : bytes.toBase64Encoding();
}

// Reads the "count.characters" Base64 form of MemoryBlock. It returns empty on success or the
// refusal text otherwise, and bytes are left empty on every refusal.
juce::String TextToState(const juce::String& text, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (text.isEmpty())
        return {};
    const int dot = text.indexOfChar('.');
    const juce::String size = text.substring(0, dot);
    const juce::String characters = text.substring(dot + 1);
    if (dot < 0)
        return juce::String(kStateTextRefusal) + " holds no size";
    // At most ten digits keeps count below 10^10, so count * 8 below cannot overflow a 64-bit
    // integer.
    if (size.isEmpty() || !size.containsOnly("0123456789") || size.length() > 10)
        return juce::String(kStateTextRefusal) + "'s size \"" + size.substring(0, 20) + "\" is not a count of bytes";
    // For example, count 13 needs (104 + 5) / 6 = 18 characters, which is what the "13." reverb
    // state in the test piano text holds.
    const juce::int64 count = size.getLargeIntValue();
    // Every byte takes 8 of the 6 bits a character holds.
    if ((count * 8 + 5) / 6 != characters.length())
        return juce::String(kStateTextRefusal) + " claims " + juce::String(count) + " bytes but holds "
               + juce::String(characters.length()) + " characters";
    // One look per character: a state may be tens of megabytes.
    static const auto alphabet = [] {
        // Marks the 64 characters the encoding uses, looked up by code point; the range test
        // before the lookup keeps the index within 128.
        std::array<bool, 128> in {};
        for (const char* c = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"; *c != 0; ++c)
            in[static_cast<size_t>(*c)] = true;
        return in;
    }();
    for (const juce::juce_wchar c : characters)
        if (c < 0 || c >= 128 || !alphabet[static_cast<size_t>(c)])
            return juce::String(kStateTextRefusal) + " holds a character that encodes nothing";
    // The decoded size is checked against the claimed count as well as against decoding success.
    if (!bytes.fromBase64Encoding(text) || static_cast<juce::int64>(bytes.getSize()) != count)
    {
        bytes.reset();
        return juce::String(kStateTextRefusal) + " cannot be decoded";
    }
    // A state in the framework's binary form of XML is parsed by the
    // framework when it is set (a hosted VST3 plug-in's is): it must be a
    // document the bounded reader accepts.
    if (boundedxml::IsBinaryXml(bytes.getData(), bytes.getSize()))
        if (const juce::String refusal = boundedxml::CheckBinaryXmlForFramework(bytes.getData(), bytes.getSize());
            refusal.isNotEmpty())
        {
            bytes.reset();
            return juce::String(kStateTextRefusal) + " holds XML that " + refusal;
        }
    return {};
}

// Any code other than these four gives "UNDEFINED INSTRUMENT", so TuningKey then yields
// "tuning-undefined instrument".
juce::String InstrumentName(int instrumentCode)
{
    switch (instrumentCode)
    {
    case 10: return "Guitar";
    case 20: return "Bass";
    case 30: return "Violin";
    case 100: return "Quillon";
    default: return "UNDEFINED INSTRUMENT";
    }
}

juce::String TuningKey(int instrumentCode)
{
    return "tuning-" + InstrumentName(instrumentCode).toLowerCase();
}

// Bit k stands for note 28 + k, and the lowest set bits come first, at most seven of them; unused
// slots are zeroed. For example, mask 0b101 gives notes 28 and 30 and a count of 2. notes must
// have room for seven values.
int TuningNotesFromMask(std::int64_t mask, std::uint8_t notes[7])
{
    int count = 0;
    const auto bits = static_cast<std::uint64_t>(mask);
    for (int k = 0; k < 64 && count < 7; ++k)
        if ((bits >> k) & 1u)
            notes[count++] = static_cast<std::uint8_t>(28 + k);
    for (int i = count; i < 7; ++i)
        notes[i] = 0;
    return count;
}

// Notes outside 28..91 are dropped and duplicates set the same bit, so notes converted to a mask
// and back come out sorted and without duplicates.
std::int64_t TuningMaskFromNotes(const std::uint8_t* notes, int count)
{
    std::uint64_t mask = 0;
    for (int i = 0; i < count; ++i)
        if (notes[i] >= 28 && notes[i] < 28 + 64)
            mask |= std::uint64_t { 1 } << (notes[i] - 28);
    return static_cast<std::int64_t>(mask);
}

// Refuses an empty name, invalid UTF-8 (FirstInvalidUtf8 returns size when it finds none), several
// "/" parts unless allowSubfolder is set, and any empty part. It also refuses a part starting with
// '.', which excludes "." and "..", and any part with a control character.
bool IsSafePatchName(const juce::String& name, bool allowSubfolder)
{
    if (name.isEmpty())
        return false;
    const auto size = name.getNumBytesAsUTF8();
    if (boundedxml::FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(name.toRawUTF8()), size) != size)
        return false;
    const juce::StringArray parts = juce::StringArray::fromTokens(name, "/", {});
    if (parts.size() > 1 && !allowSubfolder)
        return false;
    for (const juce::String& part : parts)
    {
        if (part.isEmpty() || part.startsWithChar('.'))
            return false;
        for (const juce::juce_wchar c : part)
            if (c < 0x20 || c == 0x7f)
                return false;
    }
    return true;
}

juce::File PatchFileIn(const juce::File& folder, const juce::String& name)
{
    // An unsafe name or a default-constructed folder gives an invalid File.
    if (!IsSafePatchName(name, true) || folder == juce::File())
        return {};
    return juce::File(juce::File::addTrailingSeparator(folder.getFullPathName()) + name + ".opatch");
}

namespace
{
// Copies the error and note into whichever pointers are given, then hands the parsed tree over to
// the caller.
std::unique_ptr<juce::XmlElement> Taken(boundedxml::Result result, juce::String* error, juce::String* note)
{
    if (error != nullptr)
        *error = result.error;
    if (note != nullptr)
        *note = result.note;
    return std::move(result.xml);
}

// The longest element name a message quotes.
constexpr int kLongestQuotedName = 64;
} // namespace

std::unique_ptr<juce::XmlElement> ParsePatchText(const juce::String& text, juce::String* error, juce::String* note)
{
    return Taken(boundedxml::Parse(text, kPatchBounds), error, note);
}

std::unique_ptr<juce::XmlElement> ReadPatchFile(const juce::File& file, juce::String* error, juce::String* note)
{
    return Taken(boundedxml::ReadFile(file, kMaxPatchFileBytes, kPatchBounds), error, note);
}

// Returns empty when the root tag matches exactly; otherwise it returns a reason quoting the tag,
// escaped and shortened to kLongestQuotedName characters.
juce::String CheckPatchRoot(const juce::XmlElement& xml)
{
    if (xml.getTagName() == kPatchRootTag) // element names are case-sensitive
        return {};
    return "its root element is <" + messagetext::Escaped(xml.getTagName(), kLongestQuotedName) + ">, not <" + kPatchRootTag + ">";
}

// Returns empty on success or a short reason phrase such as "holds no patch". createXml gives null
// for an invalid state.
juce::String WritePatchFile(const juce::ValueTree& state, const juce::File& file)
{
    const std::unique_ptr<juce::XmlElement> xml = state.createXml();
    if (xml == nullptr)
        return "holds no patch";
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    juce::MemoryOutputStream text;
    xml->writeTo(text, format);

    // Read back as the patch reader reads a file: what it would refuse, or
    // read otherwise, is not written.
    if (const juce::String refused = boundedxml::CheckReadsBack(text.getData(), text.getDataSize(), *xml,
                                                                kMaxPatchFileBytes, kPatchBounds, "a patch");
        refused.isNotEmpty())
        return refused;

    // Through a hidden temporary file beside the patch, renamed over it only
    // once everything is on the disk: a save cut short leaves the patch as
    // it was, and nothing the patch list would show.
    if (!WriteFileWhole(file, text.getData(), text.getDataSize()))
        return "cannot be written";
    return {};
}

// A complete patch: the "-32" and "-64" entry pairs match what WritePluginNameAndState writes with
// both set.
const char* const kTestPianoText = R"(<?xml version="1.0" encoding="UTF-8"?>
<patch>
  <tool value="Keyboard"/>
  <polyphony value="6"/>
  <velocity-gain value="0.5"/>
  <velocity-tone value="0.54000002145767211914"/>
  <velocity-curve value="0"/>
  <instrument-gain value="0.62000000476837158203"/>
  <amp-gain value="0.68000000715255737305"/>
  <master-mix value="0.75"/>
  <master-gain value="1.75"/>
  <midimachine1 value="Sustain"/>
  <midimachine1-state value="8.Jb8H7....7C"/>
  <midimachine2 value="Transposer"/>
  <midimachine2-state value="20....f9....7C.....DHP.7......"/>
  <instrument-64 value="MDA Piano"/>
  <instrument-state-64 value="76......DtdT7C6QgqO....+....7yiBWeOWOJL+jBWO5C...vO...f+....7SamumO....+HjbocFZzAfauA...Pn....gB...A....."/>
  <reverb value="Reverb"/>
  <reverb-state value="13.kQqpdC5ijo.YCWOp9."/>
  <instrument-32 value="MDA Piano"/>
  <instrument-state-32 value="76......DtdT7C6QgqO....+....7yiBWeOWOJL+jBWO5C...vO...f+....7SamumO....+HjbocFZzAfauA...Pn....gB...A....."/>
  <description value="The built-in Piano."/>
</patch>
)";

// The Default patch holds only a description entry, so every key read from it falls back to its
// default.
const char* const kDefaultText = R"(<?xml version="1.0" encoding="UTF-8"?>
<patch>
  <description value="The Default patch has no modules loaded and thus will not output any sound. Add modules above."/>
</patch>
)";
} // namespace patchformat
