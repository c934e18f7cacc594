// A text that a message quotes stays on its line and readable: control
// characters and bytes that are no UTF-8 become escapes, and a cut never
// parts an escape. A reason after a colon reads on in lower case, but for
// names and acronyms.

#include "engine/MessageText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// A text of exactly these bytes, UTF-8 or not, as a name read from the file
// system may hold them. (The framework's constructor from a character
// pointer measures such bytes by what it decodes of them, which may be less
// than it copies; the one from a range copies them as they are.)
juce::String Bytes(const char* bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + std::strlen(bytes)));
}

TEST(MessageText, ControlCharactersBecomeEscapesAndALongTextIsCut)
{
    const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
    const juce::String x79 = juce::String::repeatedString("x", 79);
    struct Case
    {
        juce::String text;
        int limit;
        juce::String shown;
    };
    const Case cases[] = {
        { "a\nb\r\nc\td", -1, "a\\nb\\r\\nc\\td" },
        { juce::String::fromUTF8("\x1b[31mred\x7f"), -1, "\\x1b[31mred\\x7f" },
        { juce::String::charToString(0x85) + juce::String::charToString(0x2028) + "p"
              + juce::String::charToString(0x2029),
          -1, "\\x85\\u2028p\\u2029" },
        // Printable text of any script, and a backslash, stay as they are.
        { juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f\x65 \\n"), -1, juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f\x65 \\n") },
        { x79 + "y", 80, x79 + "y" },
        { x79 + "yz", 80, x79 + "y" + ellipsis },
        { x79 + "\n", 80, x79 + ellipsis }, // the escape would pass the limit
        // Bytes that are no UTF-8 (as a file name may hold them: Latin-1, an
        // overlong "/", a surrogate's form, a sequence cut off) are shown
        // byte by byte, never decoded into other characters ("\xe9i" is no
        // tab and "i").
        { Bytes("Lat\xe9in.cpp"), -1, "Lat\\xe9in.cpp" },
        { Bytes("Over\xc0\xafLead \xed\xa0\x80 \xe4\xb8"), -1, "Over\\xc0\\xafLead \\xed\\xa0\\x80 \\xe4\\xb8" },
        { x79.substring(2) + Bytes("\xe9"), 80, x79.substring(2) + ellipsis },
        { "", 0, "" },
    };
    for (const Case& c : cases)
    {
        // The bytes themselves: the framework's stepping through a text
        // takes a lead byte's word for how many follow, and steps past the
        // end of a sequence cut off.
        SCOPED_TRACE(std::string(c.text.toRawUTF8()).substr(0, 20));
        EXPECT_EQ(messagetext::Escaped(c.text, c.limit), c.shown);
    }
    EXPECT_EQ(messagetext::Name(juce::String::repeatedString("n", 1 << 20)).length(), messagetext::kNameLength + 1);
}

TEST(MessageText, AReasonAfterAColonBeginsInLowerCaseUnlessItBeginsWithAName)
{
    struct Case
    {
        juce::String reason;
        juce::String shown;
    };
    const Case cases[] = {
        { "Refused script /m/Echo.cpp: it is not a regular file", "refused script /m/Echo.cpp: it is not a regular file" },
        { "The script exports no Construct", "the script exports no Construct" },
        { "Plug-in not found", "plug-in not found" },
        { "Couldn't open it", "couldn't open it" },
        { "A script", "a script" },
        // Names and acronyms, and whatever does not begin with a word.
        { "GCC not found", "GCC not found" },
        { "LV2 bundle without a manifest", "LV2 bundle without a manifest" },
        { "McIntyre Reverb failed", "McIntyre Reverb failed" },
        { "Echo.cpp ended the process", "Echo.cpp ended the process" },
        { "Echo-Delay failed", "Echo-Delay failed" },
        { "/m/Bad.cpp:1:1: error: x", "/m/Bad.cpp:1:1: error: x" },
        { "cc1plus: out of memory", "cc1plus: out of memory" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(messagetext::MidSentence(c.reason), c.shown) << c.reason;
}
} // namespace
