#pragma once

// Reading XML that comes from files: patches, the settings, scanned plug-in
// records, module states inside patches. Any of them may be damaged or
// crafted. The framework's own parser is not made for that: it descends one
// call per nesting level (50,000 levels overflow the stack), steps over a
// processing instruction inside an element and never ends, expands the
// entities of a document type declaration, and copies an attribute value
// read so far for each reference in it (a megabyte of "&gt;" takes hours).
//
// So the element tree is built here with expat, a parser made for hostile
// input, in one pass that takes time and memory in proportion to the text:
//   - the file is a regular file (not a folder, a FIFO or a device) of at
//     most `maxBytes` bytes, and no more than that is ever read;
//   - the text is UTF-8 or UTF-16 (known by its byte-order mark, or by the
//     "<" a document begins with) and a well-formed XML document, with no
//     document type declaration (its entities may name other files or grow
//     without bound);
//   - raw characters that reach expat as references grow the text (see
//     the .cpp); a text that would more than double, and a megabyte more,
//     is refused, and that is known before anything of its size is made;
//   - the document stays within its Bounds: how deep elements nest (the
//     framework's tree is freed, copied and written by recursion), how many
//     elements, attributes and distinct names it holds (each name is kept
//     in the framework's pool of identifiers, which grows by insertion).
// The tree is the framework's (juce::XmlElement) and holds what its own
// parser would have built: attributes in their order, a text element for
// each run of text that is not all white space and for each CDATA section.
//
// Everything the framework's writer writes is read back as it was written.
// That writer puts any character into a text, those XML does not allow
// included (a control character, U+FFFE), as a character reference
// ("&#11;"), and the framework reads it back; so does this reader, and a
// character reference to any code point that a text can hold is read as
// that character. One to a code point no text can hold (zero, a surrogate,
// beyond U+10FFFF) is read as U+FFFD, with a note for the log. Raw line
// breaks and tabs in an attribute value are kept, as the framework keeps
// them (XML would turn them into blanks).
//
// A zero byte ends the text: older patch files end with one. One before
// the end of the document is what is wrong with it ("holds a NUL character
// (byte 57) before the end of its document"), in UTF-16 text too.
//
// A failure is a sentence that says what is wrong ("nests deeper than 256
// elements at line 3"), for the caller to put after the file's name.
//
// Some documents go on to the framework's own parser (module states that a
// hosted plug-in is given, a value of the settings that the framework reads
// as XML): CheckForFramework says whether that parser ends on one, and
// soon.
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
    int depth = 256;        // elements nested in each other
    int elements = 10000;   // elements, CDATA sections and runs of text
    int attributes = 20000; // in all elements together
    int names = 4096;       // distinct names of elements and attributes
    // For the framework's own parser only (CheckForFramework): the
    // characters it copies for the references in attribute values, for
    // each the value read so far.
    juce::int64 valueCopying = juce::int64 { 1 } << 26;
};

// An element holds at most this many attributes: the framework adds each
// after looking at all those before it.
inline constexpr int kMaxAttributesPerElement = 1024;

struct Result
{
    std::unique_ptr<juce::XmlElement> xml; // null on failure
    juce::String error;                    // empty on success
    // One sentence for the log when references to code points that no text
    // can hold were read as U+FFFD; empty otherwise.
    juce::String note;
    // The comments and processing instructions (the XML declaration is
    // none), which the tree does not hold: how many, and the first of them
    // as it stands ("<!-- a note -->", "<?p x?>").
    int comments = 0;
    juce::String firstComment = {};
    int instructions = 0;
    juce::String firstInstruction = {};
};

// Whether XML allows the character in a document, raw or by reference.
bool IsXmlChar(juce::juce_wchar c);

// The element tree of `text`, read as described above.
Result Parse(const juce::String& text, const Bounds& bounds = {});

// Whether the framework's own parser (juce::XmlDocument) may be handed
// `text`: it must end on it, without descending deeper than the bounds'
// depth and within the bounds' copying. What is wrong, or the empty text.
// A text that is no document at all is handed over only when it holds no
// markup the framework's parser could lose itself in (it then soon says it
// is no XML): "<3 Love" and "<Intro>" may go, "<r><?p?>x</r>" may not.
juce::String CheckForFramework(const juce::String& text, const Bounds& bounds = {});

// ----- One line of text from a tree -----
//
// The framework's single-line format (juce::XmlElement::TextFormat()
// .singleLine()) has a null pointer for its line break, and its writer
// still writes a line break (taking strlen of that pointer) for an element
// that follows a run of text, when that element holds a child element or
// its attributes run past 60 characters: "<a>x<b><c/></b></a>" ends the
// process. Its properties file and property sets turn values held as
// elements into text so.

// The text the single-line format writes of `element` (without a header),
// for any tree: wherever that format writes without fault, the very same
// text. Nothing is indented or wrapped; in text and attribute values
// letters, digits, the blank and .,;:-()_+=?!$#@[]/|*%~{}'\ stay as they
// are, "&", "<", ">" and '"' become their entities, line breaks stay raw in
// text, and every other character becomes a numeric reference ("&#233;").
juce::String SingleLineText(const juce::XmlElement& element);

// Whether the framework's single-line writer fails on `element` (see
// above): for a tree that the framework's own code goes on to write so.
bool BreaksSingleLineWriter(const juce::XmlElement& element);

// The text of UTF-8 bytes (a byte-order mark skipped) into `text`; what is
// wrong ("is not UTF-8 text (byte 3)"), or the empty text.
juce::String DecodeUtf8(const void* data, std::size_t size, juce::String& text);

// DecodeUtf8, then Parse, without the copy of the text: for documents held
// in memory as bytes (module states, a writer's output read back).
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

// Opens a regular file of at most `maxBytes` bytes for reading, without
// waiting (a FIFO would block), and judges it by what was opened. What is
// wrong ("is not a regular file"), or the empty text with the open file in
// `descriptor` (closed on exec; the caller closes it) and its size in
// `size` (when given); `descriptor` is -1 otherwise.
juce::String OpenFileToRead(const juce::File& file, juce::int64 maxBytes, int& descriptor, juce::int64* size = nullptr);

// Reads a regular file of at most `maxBytes` bytes, opened as
// OpenFileToRead opens it. What is wrong ("is not a regular file"), or the
// empty text.
juce::String ReadFileBytes(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

// The offset of the first byte of `data` that does not belong to well-formed
// UTF-8 (overlong forms, surrogates and cut-off sequences included), or
// `size` when all of it does.
std::size_t FirstInvalidUtf8(const unsigned char* data, std::size_t size);

// ReadFileBytes as text (UTF-8, or UTF-16 in either byte order, known by
// its byte-order mark or, without one, by a "<" first: "\0<" is big-endian,
// "<\0" little-endian); bytes that are neither are refused ("is not UTF-8
// text (byte 9)"; "is not UTF-16 text (byte 14: a high surrogate, U+D83D,
// with no low surrogate after it)" for half of a character beyond U+FFFF).
juce::String ReadTextFile(const juce::File& file, juce::int64 maxBytes, juce::String& text);
// The text of a file's bytes as ReadTextFile takes it, for a reader that
// keeps the bytes too.
juce::String DecodeFileText(const juce::MemoryBlock& bytes, juce::String& text);

// ReadTextFile, then Parse; but a UTF-8 file's bytes go to expat's buffer
// with no text made of them, and are freed before expat parses: reading a
// plain file peaks at about three times its size (expat's buffer, its copy
// of the value being read, the tree).
Result ReadFile(const juce::File& file, juce::int64 maxBytes, const Bounds& bounds = {});
// ReadFile of a file's bytes read already, for a reader that keeps them.
Result ParseFileBytes(const juce::MemoryBlock& bytes, const Bounds& bounds = {});

// The document of a binary form, checked for the framework's own parser
// (CheckForFramework): what is wrong, or the empty text.
juce::String CheckBinaryXmlForFramework(const void* data, std::size_t size, const Bounds& bounds = {});

// Whether `size` bytes of text that a writer made from `written` read back
// as ReadFile would read them from a file of at most `maxBytes`: the same
// tree within `bounds`. What is wrong ("would be 130 MiB, more than the
// 128 MiB <what> may be", "would not read back: it ..."), or the empty text.
// Writers call it on their output before it replaces a file.
juce::String CheckReadsBack(const void* data, std::size_t size, const juce::XmlElement& written,
                            juce::int64 maxBytes, const Bounds& bounds, const char* what);

// "12 MiB", "64 KiB", "300 bytes": a size for messages.
juce::String DescribeSize(juce::int64 bytes);
} // namespace boundedxml
