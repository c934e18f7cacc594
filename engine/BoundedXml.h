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
//   - the text is UTF-8 (or UTF-16 with its byte-order mark) and a
//     well-formed XML 1.0 document: an XML declaration (of UTF-8 or UTF-16)
//     at most at its very beginning, elements with XML names, attributes in
//     quotes and each once in an element, text, CDATA sections, comments
//     (without "--" inside) and processing instructions around the root;
//     only characters XML allows, raw or by reference; references only to
//     the five predefined entities ("&amp;" ...) and to characters by
//     number; every end tag closes its own element; nothing but white
//     space, comments and processing instructions after the root element;
//   - no document type declaration (its entities may name other files or
//     grow without bound), and no processing instruction inside an element
//     (the framework's parser steps over one there and never ends);
//   - names of attributes differ in more than case (the framework finds an
//     attribute by its name without regard to case);
//   - the document stays within its Bounds: how deep elements nest, how
//     many elements (and CDATA sections, which become text elements),
//     attributes and references it holds, and how much of attribute values
//     the framework's parser copies for their references. It takes time
//     and memory in proportion to these (a reference in an attribute value
//     costs it a copy of the value read so far), and the readers after it
//     search their children one by one.
// Only a document that passes goes to the framework's parser, and as text
// (never as the file, which a document could ask it to leave). For such a
// document the parser builds the same elements and attributes the check
// saw.
//
// A zero byte ends the text: older patch files end with one.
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
// What one document may hold. Each reader gives the bounds of its own
// files, with generous room above what the system writes.
struct Bounds
{
    int depth = 256;          // elements nested in each other
    int elements = 10000;     // elements and CDATA sections
    int attributes = 20000;   // in all elements together
    int references = 20000;   // entity and character references
    // The characters the framework's parser copies for the references in
    // attribute values: for each, the value read so far.
    juce::int64 valueCopying = juce::int64 { 1 } << 26;
};

struct Result
{
    std::unique_ptr<juce::XmlElement> xml; // null on failure
    juce::String error;                    // empty on success
};

// Whether XML allows the character in a document, raw or by reference.
bool IsXmlChar(juce::juce_wchar c);

// What is wrong with `text` as a document, or the empty text.
juce::String CheckText(const juce::String& text, const Bounds& bounds = {});

// CheckText, then the framework's parser.
Result Parse(const juce::String& text, const Bounds& bounds = {});

// The text of UTF-8 bytes (a byte-order mark skipped) into `text`; what is
// wrong ("is not UTF-8 text (byte 3)"), or the empty text.
juce::String DecodeUtf8(const void* data, std::size_t size, juce::String& text);

// DecodeUtf8, then Parse: for documents held in memory as bytes (module
// states).
Result ParseUtf8(const void* data, std::size_t size, const Bounds& bounds = {});

// The framework's binary form of an XML element (copyXmlToBinary), in which
// module states and the states of hosted plug-ins may be kept: a mark, the
// text's length and the text. Whether `data` is in that form, as the
// framework's reader (getXmlFromBinary) tells it.
bool IsBinaryXml(const void* data, std::size_t size);

// The document of a binary form, read as ParseUtf8 reads it; the text is
// taken as the framework's reader takes it (up to its length or the end of
// the data, whichever comes first).
Result ParseBinaryXml(const void* data, std::size_t size, const Bounds& bounds = {});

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
Result ReadFile(const juce::File& file, juce::int64 maxBytes, const Bounds& bounds = {});

// "12 MiB", "64 KiB", "300 bytes": a size for messages.
juce::String DescribeSize(juce::int64 bytes);
} // namespace boundedxml
