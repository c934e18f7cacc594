#include "engine/BoundedXml.h"

#include "engine/ThreadContracts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace boundedxml
{
namespace
{
// ----- The text expat is given -----
//
// XML refuses some characters the framework's writer puts into a text as
// references ("&#11;"), and normalises raw line breaks and tabs in
// attribute values to blanks, where the framework keeps them. So the text
// passes through a rewriting on its way to expat, which changes nothing
// that expat would read otherwise:
//   - a reference to a character XML refuses but a text can hold (control
//     characters, U+FFFE, U+FFFF) becomes two characters XML allows, the
//     mark kMark and the character moved up by kShift; a raw one in a text
//     or an attribute value likewise;
//   - the mark itself, raw or by reference, becomes the mark twice;
//   - a reference to a code point no text can hold becomes U+FFFD (noted);
//   - a raw tab, line break or carriage return in an attribute value
//     becomes its reference.
// Every text that comes out of expat holding the mark is turned back
// (Unmarked). Comments, processing instructions and CDATA sections are
// left as they are (a CDATA section only has its marks doubled).
constexpr juce::juce_wchar kMark = 0x10fffd; // the last character of a private-use plane
constexpr juce::juce_wchar kShift = 0x100000;
constexpr char kMarkBytes[] = "\xf4\x8f\xbf\xbd";

bool IsMarkAt(const char* p, const char* end)
{
    return end - p >= 4 && std::memcmp(p, kMarkBytes, 4) == 0;
}

bool CanStandInText(juce::juce_wchar c)
{
    return c > 0 && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
}

juce::String CodePoint(juce::juce_wchar c)
{
    return "U+" + juce::String::toHexString(static_cast<juce::int64>(c)).toUpperCase().paddedLeft('0', 4);
}

template <typename Out>
void AppendUtf8(Out& out, juce::juce_wchar c)
{
    char bytes[8];
    juce::CharPointer_UTF8 writer(bytes);
    writer.write(c);
    writer.writeNull();
    out += bytes;
}

// The text with the marked pairs turned back into what they stood for.
juce::String Unmarked(const char* text, std::size_t length)
{
    const std::string_view all(text, length);
    if (all.find(kMarkBytes) == std::string_view::npos)
        return juce::String::fromUTF8(text, static_cast<int>(length));
    std::string out;
    out.reserve(length);
    juce::CharPointer_UTF8 p(text);
    const char* const end = text + length;
    while (p.getAddress() < end)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c != kMark || p.getAddress() >= end)
        {
            AppendUtf8(out, c);
            continue;
        }
        const juce::juce_wchar next = p.getAndAdvance();
        AppendUtf8(out, next == kMark ? kMark : next - kShift);
    }
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

// Where the rewritten text goes: only counted (no buffer), or written into a
// buffer of the size counted before.
class Output
{
public:
    Output() = default;
    Output(char* buffer, std::size_t capacity) : buffer(buffer), capacity(capacity) {}

    void append(const char* bytes, std::size_t n)
    {
        if (buffer != nullptr && n <= capacity - size)
            std::memcpy(buffer + size, bytes, n);
        size += n;
    }
    Output& operator+=(const char* bytes)
    {
        append(bytes, std::strlen(bytes));
        return *this;
    }
    Output& operator+=(char c)
    {
        append(&c, 1);
        return *this;
    }

    std::size_t size = 0; // written or counted so far

private:
    char* const buffer = nullptr;
    const std::size_t capacity = 0;
};

// Walks the text once, writing the rewritten text into `out` until it grows
// past `limit` bytes (where it stops), and measures what the framework's
// parser would copy for references in attribute values.
class Rewriter
{
public:
    Rewriter(Output& out, std::size_t limit) : out(out), limit(limit) {}

    // False when the text grew past the limit.
    bool Run(const char* text, std::size_t size)
    {
        p = text;
        end = text + size;
        while (p < end && out.size <= limit)
        {
            if (*p == '<')
                Markup();
            else if (inTag)
                TagCharacter();
            else
                TextCharacter(false);
        }
        return out.size <= limit;
    }

    juce::int64 copying = 0;  // by the framework's parser, see above
    int replaced = 0;         // references read as U+FFFD
    juce::juce_wchar firstReplaced = 0;
    int firstReplacedLine = 0;

private:
    bool At(const char* what) const
    {
        const std::size_t n = std::strlen(what);
        return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, what, n) == 0;
    }

    // Copies up to and with `close` (or to the end); marks doubled when
    // `doubleMarks`.
    void CopyThrough(const char* close, bool doubleMarks)
    {
        const std::size_t n = std::strlen(close);
        while (p < end)
        {
            if (static_cast<std::size_t>(end - p) >= n && std::memcmp(p, close, n) == 0)
            {
                out.append(p, n);
                p += n;
                return;
            }
            if (doubleMarks && IsMarkAt(p, end))
            {
                out.append(kMarkBytes, 4);
                out.append(kMarkBytes, 4);
                p += 4;
                continue;
            }
            if (*p == '\n')
                ++line;
            out += *p++;
        }
    }

    void Markup()
    {
        if (inTag && quote != 0)
        {
            // A "<" in an attribute value, which expat refuses.
            TextCharacter(true);
            return;
        }
        if (!inTag && At("<!--"))
            CopyThrough("-->", false);
        else if (!inTag && At("<![CDATA["))
            CopyThrough("]]>", true);
        else if (!inTag && At("<?"))
            CopyThrough("?>", false);
        else
        {
            inTag = true;
            quote = 0;
            out += *p++;
        }
    }

    void TagCharacter()
    {
        if (quote != 0)
        {
            if (*p == quote)
            {
                quote = 0;
                out += *p++;
            }
            else
                TextCharacter(true);
            return;
        }
        if (*p == '"' || *p == '\'')
        {
            quote = *p;
            valueLength = 0;
        }
        else if (*p == '>')
            inTag = false;
        if (*p == '\n')
            ++line;
        out += *p++;
    }

    void Marked(juce::juce_wchar c)
    {
        out.append(kMarkBytes, 4);
        if (c == kMark)
            out.append(kMarkBytes, 4);
        else
            AppendUtf8(out, c + kShift);
    }

    // One character of text or of an attribute value (`inValue`).
    void TextCharacter(bool inValue)
    {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '&')
        {
            if (inValue)
                copying += valueLength;
            Reference();
            ++valueLength;
            return;
        }
        if ((c & 0xc0) != 0x80)
            ++valueLength; // a character begins
        if (c == '\n')
            ++line;
        if (inValue && (c == '\t' || c == '\n' || c == '\r'))
        {
            out += c == '\t' ? "&#9;" : (c == '\n' ? "&#10;" : "&#13;");
            ++p;
            return;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        {
            Marked(c);
            ++p;
            return;
        }
        if (IsMarkAt(p, end))
        {
            Marked(kMark);
            p += 4;
            return;
        }
        // U+FFFE and U+FFFF.
        if (c == 0xef && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xbf
            && (static_cast<unsigned char>(p[2]) & 0xfe) == 0xbe)
        {
            Marked(static_cast<unsigned char>(p[2]) == 0xbe ? 0xfffe : 0xffff);
            p += 3;
            return;
        }
        out += *p++;
    }

    // At "&": a character reference is read here; anything else goes to
    // expat as it is.
    void Reference()
    {
        const char* q = p + 1;
        if (q < end && *q == '#')
        {
            ++q;
            const bool hex = q < end && *q == 'x';
            if (hex)
                ++q;
            juce::int64 code = 0;
            const char* digits = q;
            for (; q < end; ++q)
            {
                const int value = hex ? juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(*q))
                                      : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
                if (value < 0)
                    break;
                // Far beyond the last code point it stays there.
                code = std::min<juce::int64>(code * (hex ? 16 : 10) + value, juce::int64 { 1 } << 32);
            }
            if (q > digits && q < end && *q == ';')
            {
                const auto c = static_cast<juce::juce_wchar>(code);
                if (code == kMark || (CanStandInText(c) && !IsXmlChar(c)))
                    Marked(static_cast<juce::juce_wchar>(code));
                else if (!CanStandInText(c) || code > 0x10ffff)
                {
                    if (replaced++ == 0)
                    {
                        firstReplaced = code > 0x10ffff ? 0x110000 : c;
                        firstReplacedLine = line;
                    }
                    out += "&#xFFFD;";
                }
                else
                    out.append(p, static_cast<std::size_t>(q + 1 - p));
                p = q + 1;
                return;
            }
        }
        out += *p++;
    }

    Output& out;
    const std::size_t limit;
    const char* p = nullptr;
    const char* end = nullptr;
    bool inTag = false;
    char quote = 0;
    juce::int64 valueLength = 0;
    int line = 1;
};

// ----- The tree -----

struct Builder
{
    XML_Parser parser = nullptr;
    Bounds bounds;
    bool build = true; // false: only read, no tree
    juce::String error;

    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };
    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    std::string text;      // the run of text being read
    bool inCdata = false;
    int elements = 0;
    int attributes = 0;
    std::unordered_set<std::string> names;
    bool instructionInElement = false;
    int comments = 0;
    juce::String firstComment;
    int instructions = 0;
    juce::String firstInstruction;

    // Stops the reading with `what` and the line it was found at, and
    // `after` behind the line ("holds a document type declaration at line
    // 2, which is not read": the declaration is not read, the line is).
    void Stop(const juce::String& what, const char* after = "")
    {
        if (error.isEmpty())
            error = what + " at line " + juce::String(static_cast<juce::int64>(XML_GetCurrentLineNumber(parser)))
                    + after;
        XML_StopParser(parser, XML_FALSE);
    }

    bool Count()
    {
        if (++elements > bounds.elements)
        {
            Stop("holds more than " + juce::String(bounds.elements) + " elements");
            return false;
        }
        return true;
    }

    bool Name(const char* name)
    {
        if (names.size() < static_cast<std::size_t>(bounds.names) || names.count(name) != 0)
        {
            names.emplace(name);
            return true;
        }
        Stop("holds more than " + juce::String(bounds.names) + " distinct names of elements and attributes");
        return false;
    }

    void Add(std::unique_ptr<juce::XmlElement> child)
    {
        if (build && !open.empty())
            open.back().children.push_back(std::move(child));
    }

    // The run of text read since the last markup, as the framework keeps
    // it: when it holds more than white space.
    void FlushText()
    {
        if (text.empty())
            return;
        const juce::String run = Unmarked(text.data(), text.size());
        text.clear();
        if (!run.containsNonWhitespaceChars() || !Count())
            return;
        if (build)
            Add(std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(run)));
    }

    static void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** atts)
    {
        auto& b = *static_cast<Builder*>(user);
        if (b.error.isNotEmpty())
            return;
        b.FlushText();
        if (static_cast<int>(b.open.size()) + 1 > b.bounds.depth)
            return b.Stop("nests deeper than " + juce::String(b.bounds.depth) + " elements");
        if (!b.Count() || !b.Name(name))
            return;
        int count = 0;
        while (atts[2 * count] != nullptr)
            ++count;
        if (count > kMaxAttributesPerElement)
            return b.Stop("holds an element of more than " + juce::String(kMaxAttributesPerElement) + " attributes");
        if ((b.attributes += count) > b.bounds.attributes)
            return b.Stop("holds more than " + juce::String(b.bounds.attributes) + " attributes");
        Open element;
        if (b.build)
            element.element = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(name));
        for (int i = 0; i < count; ++i)
        {
            if (!b.Name(atts[2 * i]))
                return;
            if (b.build)
                element.element->setAttribute(juce::Identifier(juce::String::fromUTF8(atts[2 * i])),
                                              Unmarked(atts[2 * i + 1], std::strlen(atts[2 * i + 1])));
        }
        b.open.push_back(std::move(element));
    }

    static void XMLCALL End(void* user, const XML_Char*)
    {
        auto& b = *static_cast<Builder*>(user);
        // Expat may still end an element once it was told to stop.
        if (b.error.isNotEmpty() || b.open.empty())
            return;
        b.FlushText();
        Open closed = std::move(b.open.back());
        b.open.pop_back();
        if (!b.build)
            return;
        // Prepended from the last: the framework appends by walking the
        // list of children.
        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement(child->release());
        if (b.open.empty())
            b.root = std::move(closed.element);
        else
            b.open.back().children.push_back(std::move(closed.element));
    }

    static void XMLCALL Characters(void* user, const XML_Char* data, int length)
    {
        static_cast<Builder*>(user)->text.append(data, static_cast<std::size_t>(length));
    }

    static void XMLCALL CdataStart(void* user)
    {
        auto& b = *static_cast<Builder*>(user);
        b.FlushText();
        b.inCdata = true;
    }

    static void XMLCALL CdataEnd(void* user)
    {
        auto& b = *static_cast<Builder*>(user);
        b.inCdata = false;
        const juce::String section = Unmarked(b.text.data(), b.text.size());
        b.text.clear();
        if (b.Count() && b.build)
            b.Add(std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(section)));
    }

    // Comments and instructions reach expat as they stand in the text.
    static void XMLCALL Instruction(void* user, const XML_Char* target, const XML_Char* data)
    {
        auto& b = *static_cast<Builder*>(user);
        if (!b.open.empty())
            b.instructionInElement = true;
        if (b.instructions++ == 0 && b.build)
            b.firstInstruction = "<?" + juce::String::fromUTF8(target) + (*data != 0 ? " " : "")
                                 + juce::String::fromUTF8(data) + "?>";
    }

    static void XMLCALL Comment(void* user, const XML_Char* data)
    {
        auto& b = *static_cast<Builder*>(user);
        if (b.comments++ == 0 && b.build)
            b.firstComment = "<!--" + juce::String::fromUTF8(data) + "-->";
    }

    static void XMLCALL Doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Builder*>(user)->Stop("holds a document type declaration", ", which is not read");
    }

    static void XMLCALL Entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<Builder*>(user)->Stop("holds a document type declaration", ", which is not read");
    }
};

struct Reading
{
    Result result;
    bool instructionInElement = false;
    juce::int64 copying = 0; // see Rewriter
    int replaced = 0;
    juce::juce_wchar firstReplaced = 0;
    int firstReplacedLine = 0;
};

// Whether the text is XML's white space alone (or nothing).
bool IsBlank(const char* text, std::size_t size)
{
    return std::all_of(text, text + size, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Whether expat stopped for want of more text: where a zero ended the text
// before its document did, that zero is what is wrong.
bool EndedTooSoon(XML_Error code)
{
    return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR
           || code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

constexpr std::size_t kNoZero = std::numeric_limits<std::size_t>::max();

// Reads UTF-8 `text` (already checked to be UTF-8 and cut at a zero byte).
// When `owner` holds the text, it is freed once the text is rewritten, before
// the parsing. `zeroAt`: the byte of the file (or of the bytes given) whose
// zero ended the text, or kNoZero.
Reading Read(const char* text, std::size_t size, const Bounds& bounds, bool build, juce::MemoryBlock* owner = nullptr,
             std::size_t zeroAt = kNoZero)
{
    Reading reading;
    Builder builder;
    builder.bounds = bounds;
    builder.build = build;
    XML_Parser parser = XML_ParserCreate("UTF-8"); // whatever the declaration says: the text is UTF-8 now
    if (parser == nullptr)
    {
        reading.result.error = "cannot be read: no memory for the parser";
        return reading;
    }
    builder.parser = parser;
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, Builder::Start, Builder::End);
    XML_SetCharacterDataHandler(parser, Builder::Characters);
    XML_SetCdataSectionHandler(parser, Builder::CdataStart, Builder::CdataEnd);
    XML_SetProcessingInstructionHandler(parser, Builder::Instruction);
    XML_SetCommentHandler(parser, Builder::Comment);
    XML_SetStartDoctypeDeclHandler(parser, Builder::Doctype);
    XML_SetEntityDeclHandler(parser, Builder::Entity);

    // A raw character written as a reference or a marked pair grows (as
    // much as eight times); no writer writes many of them. The growth is
    // counted first, and the counting stops at the limit: a crafted file
    // costs no more than its own bytes.
    const std::size_t limit = 2 * size + (std::size_t { 1 } << 20);
    Output counted;
    const bool fits = Rewriter(counted, limit).Run(text, size);
    const bool blank = IsBlank(text, size);
    bool failed = true;
    if (!fits)
        builder.error = "holds too many raw control characters and tabs in attribute values to be read";
    else if (counted.size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        builder.error = "is too large to be read";
    else if (counted.size == 0)
        failed = XML_Parse(parser, "", 0, XML_TRUE) != XML_STATUS_OK; // expat gives no buffer of no bytes
    else if (void* buffer = XML_GetBuffer(parser, static_cast<int>(counted.size)); buffer == nullptr)
        builder.error = "cannot be read: no memory for the parser";
    else
    {
        // Rewritten straight into expat's own buffer, and given whole, in
        // one call: expat reads a token that the end of a piece cuts again
        // from its beginning with each further piece, which makes a long
        // attribute value cost its length squared.
        Output written(static_cast<char*>(buffer), counted.size);
        Rewriter rewriter(written, counted.size);
        rewriter.Run(text, size);
        reading.copying = rewriter.copying;
        reading.replaced = rewriter.replaced;
        reading.firstReplaced = rewriter.firstReplaced;
        reading.firstReplacedLine = rewriter.firstReplacedLine;
        if (owner != nullptr)
            owner->reset();
        failed = XML_ParseBuffer(parser, static_cast<int>(written.size), XML_TRUE) != XML_STATUS_OK;
    }

    if (failed || builder.error.isNotEmpty())
    {
        if (builder.error.isNotEmpty())
            reading.result.error = builder.error;
        else if (zeroAt != kNoZero && EndedTooSoon(XML_GetErrorCode(parser)))
            reading.result.error = "holds a NUL character (byte " + juce::String(static_cast<juce::int64>(zeroAt))
                                   + ") before the end of its document";
        else if (XML_GetErrorCode(parser) == XML_ERROR_NO_ELEMENTS && blank)
            reading.result.error = "holds no element";
        else
            reading.result.error = "is not well-formed XML: "
                                   + juce::String::fromUTF8(XML_ErrorString(XML_GetErrorCode(parser))) + " at line "
                                   + juce::String(static_cast<juce::int64>(XML_GetCurrentLineNumber(parser)));
    }
    else
    {
        reading.result.xml = std::move(builder.root);
        reading.result.comments = builder.comments;
        reading.result.firstComment = builder.firstComment;
        reading.result.instructions = builder.instructions;
        reading.result.firstInstruction = builder.firstInstruction;
        if (reading.replaced > 0)
            reading.result.note =
                "holds " + juce::String(reading.replaced) + " reference"
                + (reading.replaced == 1 ? "" : "s") + " to code points no text can hold (the first to "
                + (reading.firstReplaced > 0x10ffff ? juce::String("one beyond U+10FFFF")
                                                             : CodePoint(reading.firstReplaced))
                + " at line " + juce::String(reading.firstReplacedLine) + "), read as U+FFFD";
    }
    reading.instructionInElement = builder.instructionInElement;
    XML_ParserFree(parser);
    return reading;
}

// The UTF-8 bytes of `text` up to a zero byte, or what is wrong.
juce::String Utf8Of(const juce::String& text, const char*& data, std::size_t& size)
{
    data = text.toRawUTF8();
    size = text.getNumBytesAsUTF8();
    // Text taken from bytes unchecked may hold no UTF-8.
    if (const std::size_t bad = FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(data), size); bad < size)
        return "is not UTF-8 text (byte " + juce::String(static_cast<juce::int64>(bad)) + ")";
    return {};
}
} // namespace

bool IsXmlChar(juce::juce_wchar c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

std::size_t FirstInvalidUtf8(const unsigned char* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = data[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // The continuation bytes a lead byte asks for, and the range its
        // first one must lie in (no overlong forms, no surrogates, nothing
        // above U+10FFFF).
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        }
        else
            return i;
        if (size - i <= static_cast<std::size_t>(extra))
            return i;
        if (data[i + 1] < low || data[i + 1] > high)
            return i;
        for (int k = 2; k <= extra; ++k)
            if ((data[i + static_cast<std::size_t>(k)] & 0xc0) != 0x80)
                return i;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return size;
}

Result Parse(const juce::String& text, const Bounds& bounds)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const char* data = nullptr;
    std::size_t size = 0;
    if (juce::String error = Utf8Of(text, data, size); error.isNotEmpty())
        return { nullptr, error, {} };
    return Read(data, size, bounds, true).result;
}

juce::String CheckForFramework(const juce::String& text, const Bounds& bounds)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const char* data = nullptr;
    std::size_t size = 0;
    if (juce::String error = Utf8Of(text, data, size); error.isNotEmpty())
        return error;
    const Reading reading = Read(data, size, bounds, false);
    const juce::String& error = reading.result.error;
    const bool noDocument = error.startsWith("is not well-formed XML") || error == "holds no element";
    if (error.isNotEmpty() && !noDocument)
        return error;
    if (reading.copying > bounds.valueCopying)
        return "holds attribute values too long for the references in them";
    if (!noDocument)
    {
        if (reading.instructionInElement)
            return "holds a processing instruction inside an element, which the framework's parser never gets past";
        if (reading.replaced > 0)
            return "holds a reference to a code point no text can hold";
        return {};
    }
    // No document: the framework's parser reads it as far as it can. It
    // descends once for each "<" at most, and steps over white space,
    // comments and processing instructions before the first element; one
    // after that, or a document type, it may never get past.
    const std::string_view all(data, size);
    if (const auto opens = std::count(all.begin(), all.end(), '<'); opens > bounds.depth)
        return "is no XML document and holds more than " + juce::String(bounds.depth) + " \"<\"";
    if (all.find("<!DOCTYPE") != std::string_view::npos)
        return "is no XML document and holds a document type declaration";
    std::size_t at = 0;
    while (true)
    {
        while (at < all.size() && juce::CharacterFunctions::isWhitespace(static_cast<char>(all[at])))
            ++at;
        const std::string_view rest = all.substr(at);
        std::size_t close = std::string_view::npos;
        if (rest.substr(0, 4) == "<!--")
            close = rest.find("-->", 4);
        else if (rest.substr(0, 2) == "<?")
            close = rest.find("?>", 2);
        else
            break;
        if (close == std::string_view::npos)
            return {}; // it stops there
        at += close + (rest[1] == '!' ? 3 : 2);
    }
    if (all.find("<?", at) != std::string_view::npos)
        return "is no XML document and holds a processing instruction, which the framework's parser may never get past";
    return {};
}

namespace
{
// The characters the framework's writer writes as they are; it writes every
// other one as an entity or a numeric reference.
bool WrittenAsIs(juce::uint32 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c > 0 && c < 128 && std::strchr(" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int>(c)) != nullptr);
}

// `text` as the framework's writer writes it: line breaks raw in a text, as
// references in an attribute value.
void WriteEscaped(juce::MemoryOutputStream& out, const juce::String& text, bool attribute)
{
    for (auto p = text.getCharPointer();;)
    {
        const auto c = static_cast<juce::uint32>(p.getAndAdvance());
        if (c == 0)
            return;
        if (WrittenAsIs(c))
            out.writeByte(static_cast<char>(c));
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '<')
            out << "&lt;";
        else if ((c == '\n' || c == '\r') && !attribute)
            out.writeByte(static_cast<char>(c));
        else
            out << "&#" << static_cast<int>(c) << ";";
    }
}

// Writes the start of `element`: a text element whole, else its tag with its
// attributes, closed as empty when it has no children. True when its
// children and its end tag are still to come.
bool WriteStart(juce::MemoryOutputStream& out, const juce::XmlElement& element)
{
    if (element.isTextElement())
    {
        WriteEscaped(out, element.getText(), false);
        return false;
    }
    out << "<" << element.getTagName();
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        out << " " << element.getAttributeName(i) << "=\"";
        WriteEscaped(out, element.getAttributeValue(i), true);
        out << "\"";
    }
    if (element.getFirstChildElement() == nullptr)
    {
        out << "/>";
        return false;
    }
    out << ">";
    return true;
}
} // namespace

juce::String SingleLineText(const juce::XmlElement& element)
{
    juce::MemoryOutputStream out;
    // The open elements, each with its next child to write: no recursion,
    // whatever the depth.
    std::vector<std::pair<const juce::XmlElement*, const juce::XmlElement*>> open;
    if (WriteStart(out, element))
        open.emplace_back(&element, element.getFirstChildElement());
    while (!open.empty())
    {
        const juce::XmlElement* const child = open.back().second;
        if (child == nullptr)
        {
            out << "</" << open.back().first->getTagName() << ">";
            open.pop_back();
            continue;
        }
        open.back().second = child->getNextElement();
        if (WriteStart(out, *child))
            open.emplace_back(child, child->getFirstChildElement());
    }
    return out.toUTF8();
}

bool BreaksSingleLineWriter(const juce::XmlElement& element)
{
    // The writer indents, and so breaks lines, only inside an element that
    // follows a run of text (it writes that one at indentation 0): there
    // each child element must follow text, the last child must be text, and
    // the attributes before the last must not pass the wrap length.
    constexpr std::size_t kWrapLength = 60;
    juce::MemoryOutputStream value;
    std::vector<std::pair<const juce::XmlElement*, bool>> pending { { &element, false } }; // and whether indented
    while (!pending.empty())
    {
        const auto [e, indented] = pending.back();
        pending.pop_back();
        if (e->isTextElement())
            continue;
        if (indented)
        {
            std::size_t line = 0;
            for (int i = 0; i + 1 < e->getNumAttributes(); ++i)
            {
                value.reset();
                WriteEscaped(value, e->getAttributeValue(i), true);
                line += 4 + e->getAttributeName(i).getNumBytesAsUTF8() + value.getDataSize(); // ' name="value"'
                if (line > kWrapLength)
                    return true;
            }
        }
        const juce::XmlElement* previous = nullptr;
        for (const auto* child = e->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            const bool afterText = previous != nullptr && previous->isTextElement();
            if (!child->isTextElement())
            {
                if (indented && !afterText)
                    return true;
                pending.emplace_back(child, afterText);
            }
            previous = child;
        }
        if (indented && previous != nullptr && !previous->isTextElement())
            return true;
    }
    return false;
}

namespace
{
// What is wrong with UTF-8 bytes, or the empty text; `skipped` receives the
// length of a byte-order mark in front (no part of the text: a file may hold
// nothing else, and the framework's decoder would look at the byte after
// it).
juce::String CheckUtf8(const unsigned char* bytes, std::size_t size, std::size_t& skipped)
{
    skipped = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
    if (const std::size_t bad = FirstInvalidUtf8(bytes + skipped, size - skipped); bad < size - skipped)
        return "is not UTF-8 text (byte " + juce::String(static_cast<juce::int64>(skipped + bad)) + ")";
    return {};
}

// ParseUtf8 of bytes that `owner` (when given) holds and that are freed
// before the parsing.
Result ParseUtf8Bytes(const void* data, std::size_t size, const Bounds& bounds, juce::MemoryBlock* owner)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t skipped = 0;
    if (juce::String error = CheckUtf8(bytes, size, skipped); error.isNotEmpty())
        return { nullptr, error, {} };
    const char* text = reinterpret_cast<const char*>(bytes + skipped);
    std::size_t length = size - skipped;
    std::size_t zeroAt = kNoZero;
    // An empty file's bytes may be no storage at all, and the C library is
    // handed no null pointer, not even with nothing to look at.
    if (const void* zero = length > 0 ? std::memchr(text, 0, length) : nullptr; zero != nullptr)
    {
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
        zeroAt = skipped + length;
    }
    return Read(text, length, bounds, true, owner, zeroAt).result;
}
} // namespace

juce::String DecodeUtf8(const void* data, std::size_t size, juce::String& text)
{
    text = {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t skipped = 0;
    if (juce::String error = CheckUtf8(bytes, size, skipped); error.isNotEmpty())
        return error;
    if (size > skipped)
        text = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + skipped), static_cast<int>(size - skipped));
    return {};
}

Result ParseUtf8(const void* data, std::size_t size, const Bounds& bounds)
{
    return ParseUtf8Bytes(data, size, bounds, nullptr);
}

namespace
{
constexpr juce::uint32 kBinaryXmlMark = 0x21324356;

int BinaryXmlLength(const void* data, std::size_t size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt(data) != kBinaryXmlMark)
        return 0;
    return static_cast<int>(juce::ByteOrder::littleEndianInt(static_cast<const char*>(data) + 4));
}
} // namespace

bool IsBinaryXml(const void* data, std::size_t size)
{
    return BinaryXmlLength(data, size) > 0;
}

Result ParseBinaryXml(const void* data, std::size_t size, const Bounds& bounds)
{
    const int length = BinaryXmlLength(data, size);
    if (length <= 0)
        return { nullptr, "is not in the framework's binary form of XML", {} };
    return ParseUtf8(static_cast<const char*>(data) + 8, std::min(size - 8, static_cast<std::size_t>(length)), bounds);
}

juce::String CheckBinaryXmlForFramework(const void* data, std::size_t size, const Bounds& bounds)
{
    const int length = BinaryXmlLength(data, size);
    if (length <= 0)
        return "is not in the framework's binary form of XML";
    juce::String text;
    if (juce::String error = DecodeUtf8(static_cast<const char*>(data) + 8,
                                        std::min(size - 8, static_cast<std::size_t>(length)), text);
        error.isNotEmpty())
        return error;
    return CheckForFramework(text, bounds);
}

juce::String OpenFileToRead(const juce::File& file, juce::int64 maxBytes, int& descriptor, juce::int64* size)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? juce::String("does not exist") : "cannot be read: " + juce::String(std::strerror(errno));
    struct stat status {};
    juce::String wrong;
    if (::fstat(descriptor, &status) != 0)
        wrong = "cannot be read: " + juce::String(std::strerror(errno));
    else if (S_ISDIR(status.st_mode))
        wrong = "is a folder";
    else if (!S_ISREG(status.st_mode))
        wrong = "is not a regular file";
    else if (status.st_size > maxBytes)
        wrong = "is " + DescribeSize(status.st_size) + ", more than the " + DescribeSize(maxBytes) + " allowed";
    if (wrong.isNotEmpty())
    {
        ::close(descriptor);
        descriptor = -1;
    }
    else if (size != nullptr)
        *size = status.st_size;
    return wrong;
}

juce::String ReadFileBytes(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    bytes.reset();
    int descriptor = -1;
    juce::int64 size = 0;
    if (const juce::String wrong = OpenFileToRead(file, maxBytes, descriptor, &size); wrong.isNotEmpty())
        return wrong;
    struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer { descriptor };

    // A file that grows meanwhile is read no further than one byte past the
    // limit.
    juce::MemoryBlock read(static_cast<size_t>(size) + 1);
    size_t got = 0;
    while (got < read.getSize())
    {
        const ssize_t n = ::read(descriptor, static_cast<char*>(read.getData()) + got, read.getSize() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "cannot be read: " + juce::String(std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (static_cast<juce::int64>(got) > maxBytes)
        return "grew beyond the " + DescribeSize(maxBytes) + " allowed while it was read";
    read.setSize(got);
    bytes = std::move(read);
    return {};
}

namespace
{
// How a file's bytes hold their text. UTF-16 is known by its byte-order
// mark (either order) or, without one, by the "<" that an XML document
// begins with: "\0<" is UTF-16 big-endian, "<\0" little-endian. The rest
// must be UTF-8, which the framework decodes without checking it (a cut-off
// sequence makes it read past the end of the bytes).
struct Encoding
{
    bool utf16 = false;
    bool bigEndian = false;
    std::size_t start = 0; // the first byte of the text, behind a mark
};

Encoding EncodingOf(const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    if (bytes.getSize() < 2)
        return {};
    if ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff))
        return { true, data[0] == 0xfe, 2 };
    if ((data[0] == 0 && data[1] == '<') || (data[0] == '<' && data[1] == 0))
        return { true, data[0] == 0, 0 };
    return {};
}

// The text of UTF-16 bytes from `encoding.start` on, or what is wrong: a
// half of a surrogate pair without the other, named with the byte it begins
// at, counted from the file's first byte. A character beyond U+FFFF is a
// pair of halves, joined here into the one character (the framework's
// decoder takes each half for a character of its own, which no text can
// hold). A zero unit ends the text, as a zero byte ends UTF-8 text: its
// byte goes into `zeroAt` (kNoZero when there is none). An odd byte at the
// end is no unit and is passed over.
juce::String DecodeUtf16(const juce::MemoryBlock& bytes, const Encoding& encoding, juce::String& text,
                         std::size_t& zeroAt)
{
    text = {};
    zeroAt = kNoZero;
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const bool bigEndian = encoding.bigEndian;
    const std::size_t end = bytes.getSize() & ~std::size_t { 1 };
    const auto unitAt = [data, bigEndian](std::size_t i) {
        return bigEndian ? static_cast<juce::juce_wchar>(data[i] << 8 | data[i + 1])
                         : static_cast<juce::juce_wchar>(data[i] | data[i + 1] << 8);
    };
    const auto isHigh = [](juce::juce_wchar u) { return u >= 0xd800 && u <= 0xdbff; };
    const auto isLow = [](juce::juce_wchar u) { return u >= 0xdc00 && u <= 0xdfff; };
    const auto unpaired = [&isHigh](std::size_t at, juce::juce_wchar unit) {
        return "is not UTF-16 text (byte " + juce::String(static_cast<juce::int64>(at)) + ": "
               + (isHigh(unit) ? "a high surrogate, " + CodePoint(unit) + ", with no low surrogate after it)"
                               : "a low surrogate, " + CodePoint(unit) + ", with no high surrogate before it)");
    };

    // Checked and measured first, so that the UTF-8 is made in one piece.
    std::size_t stop = end;
    std::size_t length = 0;
    for (std::size_t i = encoding.start; i < end; i += 2)
    {
        const juce::juce_wchar unit = unitAt(i);
        if (unit == 0)
        {
            stop = i;
            zeroAt = i;
            break;
        }
        if (isHigh(unit))
        {
            if (i + 2 >= end || !isLow(unitAt(i + 2)))
                return unpaired(i, unit);
            length += 4;
            i += 2;
        }
        else if (isLow(unit))
            return unpaired(i, unit);
        else
            length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }

    std::string utf8;
    utf8.reserve(length);
    for (std::size_t i = encoding.start; i < stop; i += 2)
    {
        juce::juce_wchar c = unitAt(i);
        if (isHigh(c))
        {
            c = 0x10000 + ((c - 0xd800) << 10) + (unitAt(i + 2) - 0xdc00);
            i += 2;
        }
        AppendUtf8(utf8, c);
    }
    text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
    return {};
}
} // namespace

juce::String ReadTextFile(const juce::File& file, juce::int64 maxBytes, juce::String& text)
{
    text = {};
    juce::MemoryBlock bytes;
    const juce::String error = ReadFileBytes(file, maxBytes, bytes);
    if (error.isNotEmpty())
        return error;
    return DecodeFileText(bytes, text);
}

juce::String DecodeFileText(const juce::MemoryBlock& bytes, juce::String& text)
{
    text = {};
    if (const Encoding encoding = EncodingOf(bytes); encoding.utf16)
    {
        std::size_t zeroAt = kNoZero;
        return DecodeUtf16(bytes, encoding, text, zeroAt);
    }
    return DecodeUtf8(bytes.getData(), bytes.getSize(), text);
}

namespace
{
// ParseFileBytes; a UTF-8 file's bytes are freed before the parsing when
// `owner` holds them.
Result ParseBytes(const juce::MemoryBlock& bytes, const Bounds& bounds, juce::MemoryBlock* owner)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (const Encoding encoding = EncodingOf(bytes); encoding.utf16)
    {
        juce::String text;
        std::size_t zeroAt = kNoZero;
        if (const juce::String error = DecodeUtf16(bytes, encoding, text, zeroAt); error.isNotEmpty())
            return { nullptr, error, {} };
        if (owner != nullptr)
            owner->reset();
        const char* data = text.toRawUTF8();
        return Read(data, text.getNumBytesAsUTF8(), bounds, true, nullptr, zeroAt).result;
    }
    // The file's bytes are the text: no copy of them is made.
    return ParseUtf8Bytes(bytes.getData(), bytes.getSize(), bounds, owner);
}
} // namespace

Result ParseFileBytes(const juce::MemoryBlock& bytes, const Bounds& bounds)
{
    return ParseBytes(bytes, bounds, nullptr);
}

Result ReadFile(const juce::File& file, juce::int64 maxBytes, const Bounds& bounds)
{
    juce::MemoryBlock bytes;
    if (const juce::String error = ReadFileBytes(file, maxBytes, bytes); error.isNotEmpty())
        return { nullptr, error, {} };
    return ParseBytes(bytes, bounds, &bytes);
}

juce::String CheckReadsBack(const void* data, std::size_t size, const juce::XmlElement& written,
                            juce::int64 maxBytes, const Bounds& bounds, const char* what)
{
    const auto bytes = static_cast<juce::int64>(size);
    if (bytes > maxBytes)
        return "would be " + DescribeSize(bytes) + ", more than the " + DescribeSize(maxBytes) + " " + what
               + " may be";
    const Result read = ParseUtf8(data, size, bounds);
    if (read.xml == nullptr)
        return "would not read back: it " + read.error;
    if (!read.xml->isEquivalentTo(&written, false))
        return "would not read back as it was written";
    return {};
}

juce::String DescribeSize(juce::int64 bytes)
{
    if (bytes >= (juce::int64 { 1 } << 20) && bytes % (1 << 20) == 0)
        return juce::String(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return juce::String(bytes >> 10) + " KiB";
    return juce::String(bytes) + " bytes";
}
} // namespace boundedxml
