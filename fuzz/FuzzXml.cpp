// The bounded XML check against expat, a parser fuzzed for years, as the
// judge of well-formedness: every document the check passes must be
// well-formed to expat, and the framework's parser (which every reader hands
// what the check passed) must end on it with the elements, attributes and
// text expat reads. A document the check refuses is not looked at further:
// it refuses more than XML does, by design (document types, processing
// instructions inside elements, names that differ only in case, bounds).
//
// Expat is compared on ASCII text only: it knows the name characters of an
// older edition of XML than the check does. Characters beyond ASCII still
// come in by reference.

#include "engine/BoundedXml.h"

#include <expat.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// What both parsers must agree on: per element its name, its attributes
// (white space taken as one blank: expat normalises it in attribute values,
// the framework does not) and its text without white space (the framework
// leaves out text of white space alone), in document order.
struct Outline
{
    juce::StringArray lines;
    std::vector<juce::String> text; // of each open element
};

juce::String Squeezed(const juce::String& value)
{
    juce::String out;
    bool blank = false;
    for (const juce::juce_wchar c : value)
    {
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (white && !blank)
            out << ' ';
        else if (!white)
            out << juce::String::charToString(c);
        blank = white;
    }
    return out;
}

juce::String WithoutWhiteSpace(const juce::String& text)
{
    return text.removeCharacters(" \t\r\n");
}

void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** attributes)
{
    auto& outline = *static_cast<Outline*>(user);
    juce::String line = "<" + juce::String::fromUTF8(name);
    for (int i = 0; attributes[i] != nullptr; i += 2)
        line << " " << juce::String::fromUTF8(attributes[i]) << "=" << Squeezed(juce::String::fromUTF8(attributes[i + 1]));
    outline.lines.add(line);
    outline.text.emplace_back();
}

void XMLCALL End(void* user, const XML_Char*)
{
    auto& outline = *static_cast<Outline*>(user);
    outline.lines.add("text " + WithoutWhiteSpace(outline.text.back()));
    outline.text.pop_back();
}

void XMLCALL Characters(void* user, const XML_Char* text, int length)
{
    static_cast<Outline*>(user)->text.back() << juce::String::fromUTF8(text, length);
}

void Describe(const juce::XmlElement& element, juce::StringArray& lines)
{
    juce::String line = "<" + element.getTagName();
    for (int i = 0; i < element.getNumAttributes(); ++i)
        line << " " << element.getAttributeName(i) << "=" << Squeezed(element.getAttributeValue(i));
    lines.add(line);
    juce::String text;
    for (const auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            text << child->getText();
        else
            Describe(*child, lines);
    }
    lines.add("text " + WithoutWhiteSpace(text));
}

bool IsAscii(const juce::String& text)
{
    for (const juce::juce_wchar c : text)
        if (c >= 128)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::String text;
    if (boundedxml::DecodeUtf8(data, size, text).isNotEmpty())
        return 0;
    const boundedxml::Result read = boundedxml::Parse(text);
    if (read.error.isNotEmpty() && read.error.startsWith("is not well-formed XML"))
        std::abort(); // the check passed what the framework's parser refused
    if (read.xml == nullptr || !IsAscii(text))
        return 0;

    Outline expected;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &expected);
    XML_SetElementHandler(parser, Start, End);
    XML_SetCharacterDataHandler(parser, Characters);
    const juce::String::CharPointerType::CharType* raw = text.toRawUTF8();
    const bool wellFormed = XML_Parse(parser, raw, static_cast<int>(text.getNumBytesAsUTF8()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!wellFormed)
        std::abort(); // the check passed what XML refuses

    juce::StringArray got;
    Describe(*read.xml, got);
    if (got != expected.lines)
        std::abort(); // the framework read other elements than expat
    return 0;
}
