#include "engine/MessageText.h"

#include "engine/BoundedXml.h"

#include <cstring>

namespace messagetext
{
namespace
{
// "\x" and two hexadecimal digits.
juce::String HexEscape(int value)
{
    return "\\x" + juce::String::toHexString(value).paddedLeft('0', 2);
}

// The escape of a control character, or nothing for any other character.
juce::String EscapeOf(juce::juce_wchar c)
{
    switch (c)
    {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return HexEscape(static_cast<int>(c));
    if (c == 0x2028 || c == 0x2029)
        return "\\u" + juce::String::toHexString(static_cast<int>(c));
    return {};
}

// The length of the well-formed UTF-8 sequence that begins at `bytes`
// (which end at a zero byte), or 0 when none does. Reads no further than
// that sequence could reach.
std::size_t SequenceLength(const char* bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t wanted = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (::strnlen(bytes, wanted) < wanted)
        return 0;
    return boundedxml::FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(bytes), wanted) == wanted ? wanted : 0;
}
} // namespace

juce::String Escaped(const juce::String& text, int limit)
{
    juce::String shown;
    int length = 0;
    // The bytes themselves: a name read from the file system may hold bytes
    // that are no UTF-8, which the framework's decoding would turn into
    // other characters ("\xe9i" into a tab and "i").
    for (const char* p = text.toRawUTF8(); *p != 0;)
    {
        juce::juce_wchar c = 0;
        juce::String escape;
        if (const std::size_t size = SequenceLength(p); size == 0)
        {
            escape = HexEscape(static_cast<unsigned char>(*p));
            ++p;
        }
        else
        {
            c = juce::CharPointer_UTF8(p).getAndAdvance();
            escape = EscapeOf(c);
            p += size;
        }
        const int width = escape.isEmpty() ? 1 : escape.length();
        if (limit >= 0 && length + width > limit)
        {
            shown << juce::String::fromUTF8("\xe2\x80\xa6"); // "…"
            return shown;
        }
        if (escape.isEmpty())
            shown << juce::String::charToString(c);
        else
            shown << escape;
        length += width;
    }
    return shown;
}

juce::String MidSentence(const juce::String& reason)
{
    using Characters = juce::CharacterFunctions;
    auto p = reason.getCharPointer();
    const juce::juce_wchar first = p.getAndAdvance();
    if (!Characters::isUpperCase(first))
        return reason;
    // The rest of the word, up to a space, a comma, a colon, a semicolon or
    // the end: lower-case letters, with hyphens and apostrophes between
    // them ("Plug-in", "Couldn't").
    for (;;)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c == 0 || c == ' ' || c == ',' || c == ':' || c == ';')
            break;
        if (!Characters::isLowerCase(c) && c != '-' && c != '\'')
            return reason;
    }
    return juce::String::charToString(Characters::toLowerCase(first)) + reason.substring(1);
}
} // namespace messagetext
