#pragma once

// Texts that a message line quotes come from users and from files: a
// module's name, an element's name, a value, a file's path. They may be of
// any length and hold line breaks, which would make one message a wall of
// text or several lines that pass for messages of their own. These helpers
// put such a text into a line so that the line stays one readable line.
//
// Every control character (U+0000 to U+001F, U+007F to U+009F, and the line
// and paragraph separators U+2028 and U+2029) is written as an escape:
// "\n", "\r", "\t", or "\x" with two hexadecimal digits ("\u" with four for
// the separators). So is every byte that belongs to no well-formed UTF-8
// sequence ("\x" with its two digits: a name from the file system may hold
// Latin-1 bytes), never decoded into another character. A backslash stays
// as it is.

#include <juce_core/juce_core.h>

namespace messagetext
{
// Characters of a quoted name or text ("…" comes after).
constexpr int kNameLength = 80;
// Characters of a whole line.
constexpr int kLineLength = 4096;

// `text` with its control characters escaped and, when `limit` is not
// negative and the escaped text would be longer, cut to at most `limit`
// characters (never inside an escape) followed by "…". Reads no further
// into `text` than the cut.
juce::String Escaped(const juce::String& text, int limit = -1);

// A name or text that a message quotes: escaped, at most kNameLength
// characters and "…".
inline juce::String Name(const juce::String& text)
{
    return Escaped(text, kNameLength);
}

// A file's full path as a message quotes it: escaped, never cut (a path is
// bounded already).
inline juce::String Path(const juce::File& file)
{
    return Escaped(file.getFullPathName());
}

// A whole message line, for a writer that must keep every message on one
// line whatever it quotes: escaped, at most kLineLength characters.
inline juce::String Line(const juce::String& text)
{
    return Escaped(text, kLineLength);
}

// A reason that a message continues a sentence with, after "...: ": its
// first word in lower case when that is an ordinary capitalised English
// word ("Refused script ..." reads "refused script ..."). A word in capitals or
// with a capital inside ("GCC", "LV2", "McIntyre"), a name with a dot or a
// digit ("Echo.cpp"), a path and any other beginning stay as they are.
juce::String MidSentence(const juce::String& reason);
} // namespace messagetext
