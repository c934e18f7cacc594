#pragma once

// Reading XML that comes from files: patches, the settings, scanned plug-in
// records, module states inside patches. Any of them may be damaged or
// crafted, and the framework's parser is not made for that: it descends one
// call per nesting level (50,000 levels overflow the stack), expands the
// entities of a document type declaration (which may name other files or
// grow without bound) and reads a file whole, however large.
//
// So every document is checked here first, in one pass without recursion:
//   - the file is a regular file (not a folder, a FIFO or a device) of at
//     most `maxBytes` bytes, and no more than that is ever read;
//   - the text is well-formed XML of the plain kind the system writes:
//     elements, attributes in quotes, text, CDATA sections, comments and
//     processing instructions; references only to the five predefined
//     entities ("&amp;" ...) and to characters by number; no document type
//     declaration; every end tag closes its own element;
//   - elements nest at most `maxDepth` deep.
// Only a document that passes goes to the framework's parser, and as text
// (never as the file, which a document could ask it to leave). For such a
// document the parser builds the same elements the check saw.
//
// Whatever follows the end of the root element is not looked at (the
// framework's parser ignores it too; older patch files end with a zero
// byte).
//
// A failure is a sentence that says what is wrong ("nests deeper than 256
// elements at line 3"), for the caller to put after the file's name.
//
// The file readers serve files that are not XML as well (the plug-in
// metadata files).
//
// Threads: any thread but the audio thread (it allocates and reads files).

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace boundedxml
{
inline constexpr int kDefaultMaxDepth = 256;

struct Result
{
    std::unique_ptr<juce::XmlElement> xml; // null on failure
    juce::String error;                    // empty on success
};

// What is wrong with `text` as a document, or the empty text.
juce::String CheckText(const juce::String& text, int maxDepth = kDefaultMaxDepth);

// CheckText, then the framework's parser.
Result Parse(const juce::String& text, int maxDepth = kDefaultMaxDepth);

// Reads a regular file of at most `maxBytes` bytes. It is opened without
// waiting (a FIFO would block) and judged by what was opened. What is
// wrong ("is not a regular file"), or the empty text.
juce::String ReadFileBytes(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

// The offset of the first byte of `data` that does not belong to well-formed
// UTF-8 (overlong forms, surrogates and cut-off sequences included), or
// `size` when all of it does.
std::size_t FirstInvalidUtf8(const unsigned char* data, std::size_t size);

// ReadFileBytes as text (UTF-8, or UTF-16 with its byte-order mark); bytes
// that are neither are refused ("is not UTF-8 text").
juce::String ReadTextFile(const juce::File& file, juce::int64 maxBytes, juce::String& text);

// ReadTextFile, then Parse.
Result ReadFile(const juce::File& file, juce::int64 maxBytes, int maxDepth = kDefaultMaxDepth);

// "12 MiB", "64 KiB", "300 bytes": a size for messages.
juce::String DescribeSize(juce::int64 bytes);
} // namespace boundedxml
