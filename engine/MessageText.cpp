#include "engine/MessageText.h"

namespace messagetext
{
namespace
{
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
        return "\\x" + juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2);
    if (c == 0x2028 || c == 0x2029)
        return "\\u" + juce::String::toHexString(static_cast<int>(c));
    return {};
}
} // namespace

juce::String Escaped(const juce::String& text, int limit)
{
    juce::String shown;
    int length = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        const juce::String escape = EscapeOf(c);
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
