// The XML reader (engine/BoundedXml.h) on any text, four ways:
//   - it ends on every input, within its bounds, without a fault the
//     sanitizers see;
//   - a tree it reads is written on one line as a settings start reads a
//     value held as elements and a save writes one (SingleLineText): the
//     framework's single-line format writes the same text wherever it can
//     write at all (BreaksSingleLineWriter; where it cannot, it would end
//     the process), and the text reads back; read back once, it is written
//     the same ever after (the first reading may change it: XML reads a
//     carriage return in a text as a line feed, and a CDATA section of
//     white space alone goes as a text of white space alone);
//   - what the framework's writer writes it reads back the same: the input
//     becomes the texts of a tree (attribute values, a text element, a
//     CDATA-free document of any characters a text can hold), which is
//     written and read again;
//   - a document it reads, and that the framework's own parser may be
//     handed (CheckForFramework), reads as that parser reads it, and that
//     parser ends on it. Compared on ASCII text only (the two know the name
//     characters of different editions of XML), and without references of
//     more digits than the framework reads. XML reads each line end in a
//     CDATA section as a line feed (as in text); the framework's parser
//     keeps it as it is, and is compared on the document with those line
//     ends written as XML reads them.

#include "engine/BoundedXml.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
bool IsAscii(const juce::String& text)
{
    for (const juce::juce_wchar c : text)
        if (c >= 128)
            return false;
    return true;
}

// Whether a character reference holds more than eight digits.
bool HasLongReference(const juce::String& text)
{
    for (int at = text.indexOf("&#"); at >= 0; at = text.indexOf(at + 2, "&#"))
    {
        int digits = 0;
        for (int i = at + 2; i < text.length() && juce::CharacterFunctions::isLetterOrDigit(text[i]); ++i)
            ++digits;
        if (digits > 8)
            return true;
    }
    return false;
}

// The well-formed document `text` with the line ends (CR LF, or a CR alone)
// inside its CDATA sections written as line feeds.
juce::String CdataLineEndsAsXmlReadsThem(const juce::String& text)
{
    const std::string in = text.toStdString();
    std::string out;
    out.reserve(in.size());
    // Copies the markup at `at` that opens with `open`, up to where `close`
    // ends it.
    const auto copyThrough = [&](std::size_t& at, const char* open, const char* close, bool lineEnds) {
        const std::size_t opened = at + std::strlen(open);
        const std::size_t end = std::min(in.find(close, opened), in.size());
        out.append(in, at, opened - at);
        for (at = opened; at < end; ++at)
        {
            if (lineEnds && in[at] == '\r')
            {
                out += '\n';
                if (at + 1 < end && in[at + 1] == '\n')
                    ++at;
            }
            else
                out += in[at];
        }
    };
    std::size_t at = 0;
    while (at < in.size())
    {
        if (in.compare(at, 4, "<!--") == 0)
            copyThrough(at, "<!--", "-->", false);
        else if (in.compare(at, 2, "<?") == 0)
            copyThrough(at, "<?", "?>", false);
        else if (in.compare(at, 9, "<![CDATA[") == 0)
            copyThrough(at, "<![CDATA[", "]]>", true);
        else if (in[at] == '<')
        {
            // A tag, its quoted attribute values passed over whole.
            char quote = 0;
            for (; at < in.size(); ++at)
            {
                out += in[at];
                if (quote != 0)
                    quote = in[at] == quote ? 0 : quote;
                else if (in[at] == '"' || in[at] == '\'')
                    quote = in[at];
                else if (in[at] == '>')
                {
                    ++at;
                    break;
                }
            }
        }
        else
            out += in[at++];
    }
    return juce::String(out);
}

void ReadsBackWhatTheWriterWrites(const juce::String& text)
{
    juce::XmlElement root("patch");
    root.setAttribute("value", text);
    auto* entry = root.createNewChildElement("description");
    entry->setAttribute("value", text.substring(text.length() / 2));
    entry->addTextElement(text);
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    const juce::String written = root.toString(format);
    const boundedxml::Result read = boundedxml::Parse(written);
    if (read.xml == nullptr)
        std::abort(); // refused what the framework's writer wrote
    // A text of white space alone is no element to the framework either.
    const juce::String value = read.xml->getStringAttribute("value");
    const auto* readEntry = read.xml->getChildByName("description");
    if (value != text || readEntry == nullptr
        || readEntry->getStringAttribute("value") != text.substring(text.length() / 2))
        std::abort(); // read other text than was written
    // The writer writes a text element's line ends raw, which every reader
    // of XML reads as line feeds.
    if (text.containsNonWhitespaceChars() && !text.containsChar('\r') && readEntry->getAllSubText() != text)
        std::abort();
}

void WritesBackOnOneLine(const juce::XmlElement& tree)
{
    const juce::String line = boundedxml::SingleLineText(tree);
    if (!boundedxml::BreaksSingleLineWriter(tree)
        && line != tree.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()))
        std::abort(); // other text than the framework writes
    const boundedxml::Result again = boundedxml::Parse(line);
    if (again.xml == nullptr)
        std::abort(); // refused what it wrote
    const juce::String settled = boundedxml::SingleLineText(*again.xml);
    const boundedxml::Result twice = boundedxml::Parse(settled);
    if (twice.xml == nullptr || boundedxml::SingleLineText(*twice.xml) != settled)
        std::abort(); // read back as another tree
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::String text;
    if (boundedxml::DecodeUtf8(data, size, text).isNotEmpty())
        return 0;
    ReadsBackWhatTheWriterWrites(text);

    const boundedxml::Result read = boundedxml::Parse(text);
    if ((read.xml == nullptr) == read.error.isEmpty())
        std::abort(); // a tree with an error, or neither
    if (read.xml != nullptr)
        WritesBackOnOneLine(*read.xml);
    const juce::String forFramework = boundedxml::CheckForFramework(text);
    if (forFramework.isNotEmpty() || !IsAscii(text) || HasLongReference(text))
        return 0;
    // The framework's parser ends on it (else the fuzzer's timeout tells).
    auto framework = juce::XmlDocument::parse(text);
    if (read.xml == nullptr || read.note.isNotEmpty())
        return 0;
    if (text.contains("<![CDATA[") && text.containsChar('\r'))
        framework = juce::XmlDocument::parse(CdataLineEndsAsXmlReadsThem(text));
    if (framework == nullptr || !framework->isEquivalentTo(read.xml.get(), false))
        std::abort(); // the framework reads it otherwise
    return 0;
}
