#include "engine/BoundedXml.h"

#include "engine/ThreadContracts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace boundedxml
{
namespace
{
using Text = juce::String::CharPointerType;

bool IsSpace(juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters of XML names, of those the framework's parser also takes
// as characters of a name (so that both end a name at the same place).
bool IsNameStartChar(juce::juce_wchar c)
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool xml = (c >= 0xc0 && c <= 0xd6) || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff)
                     || (c >= 0x370 && c <= 0x37d) || (c >= 0x37f && c <= 0x1fff) || (c >= 0x200c && c <= 0x200d)
                     || (c >= 0x2070 && c <= 0x218f) || (c >= 0x2c00 && c <= 0x2fef) || (c >= 0x3001 && c <= 0xd7ff)
                     || (c >= 0xf900 && c <= 0xfdcf) || (c >= 0xfdf0 && c <= 0xfffd) || (c >= 0x10000 && c <= 0xeffff);
    return xml && juce::CharacterFunctions::isLetterOrDigit(c);
}

bool IsNameChar(juce::juce_wchar c)
{
    if (c < 128)
        return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    const bool xml = c == 0xb7 || (c >= 0x300 && c <= 0x36f) || (c >= 0x203f && c <= 0x2040);
    return IsNameStartChar(c) || (xml && juce::CharacterFunctions::isLetterOrDigit(c));
}

bool StartsWith(Text p, const char* prefix)
{
    for (; *prefix != 0; ++prefix, ++p)
        if (*p != static_cast<juce::juce_wchar>(*prefix))
            return false;
    return true;
}

juce::String CodePoint(juce::juce_wchar c)
{
    return "U+" + juce::String::toHexString(static_cast<int>(c)).toUpperCase().paddedLeft('0', 4);
}

// One pass over the document, keeping only the names of the open elements
// and the attributes of the element being read.
class Checker
{
public:
    Checker(const juce::String& text, const Bounds& bounds) : p(text.getCharPointer()), bounds(bounds) {}

    juce::String Run()
    {
        if (StartsWith(p, "<?xml") && (IsSpace(p[5]) || p[5] == '?') && !Declaration())
            return error;
        if (!Misc())
            return error;
        if (StartsWith(p, "<!DOCTYPE"))
            return Fail("holds a document type declaration, which is not read");
        if (*p != '<' || !IsNameStartChar(p[1]))
            return Fail(p.isEmpty() ? "holds no element" : "does not begin with an element");
        if (!Element())
            return error;
        // After the root: white space, comments and processing
        // instructions, then the end.
        if (!Misc())
            return error;
        if (*p != 0)
            return Fail("holds more than white space and comments after its root element");
        return {};
    }

private:
    juce::String Fail(const juce::String& what)
    {
        error = what + " at line " + juce::String(line);
        return error;
    }

    bool Refuse(const juce::String& what)
    {
        Fail(what);
        return false;
    }

    // Steps over one character of text, which must be one XML allows.
    bool Character()
    {
        const juce::juce_wchar c = *p;
        if (!IsXmlChar(c))
            return Refuse("holds the character " + CodePoint(c) + ", which XML does not allow");
        if (c == '\n')
            ++line;
        ++p;
        return true;
    }

    bool SkipSpace()
    {
        const Text start = p;
        while (IsSpace(*p))
        {
            if (*p == '\n')
                ++line;
            ++p;
        }
        return p != start;
    }

    juce::String Name()
    {
        if (!IsNameStartChar(*p))
            return {};
        const Text start = p;
        while (IsNameChar(*p))
            ++p;
        return juce::String(start, p);
    }

    // "<!--" text without "--" "-->".
    bool Comment()
    {
        p += 4;
        while (true)
        {
            if (*p == 0)
                return Refuse("holds a comment without its end");
            if (*p == '-' && p[1] == '-')
            {
                if (p[2] != '>')
                    return Refuse("holds \"--\" inside a comment");
                p += 3;
                return true;
            }
            if (!Character())
                return false;
        }
    }

    // "<?" name, then "?>" or white space, text and "?>".
    bool Instruction()
    {
        p += 2;
        const juce::String target = Name();
        if (target.isEmpty())
            return Refuse("holds a processing instruction without a name");
        if (target.equalsIgnoreCase("xml"))
            return Refuse("holds an XML declaration that is not at its beginning");
        if (!StartsWith(p, "?>") && !IsSpace(*p))
            return Refuse("holds a processing instruction with a malformed name");
        return CharactersUpTo("?>", "holds a processing instruction without its end");
    }

    // Characters up to `end`, which is stepped over.
    bool CharactersUpTo(const char* end, const char* missing)
    {
        while (!StartsWith(p, end))
        {
            if (*p == 0)
                return Refuse(missing);
            if (!Character())
                return false;
        }
        p += static_cast<int>(std::strlen(end));
        return true;
    }

    // White space, comments and processing instructions around the root.
    bool Misc()
    {
        while (true)
        {
            SkipSpace();
            if (StartsWith(p, "<!--"))
            {
                if (!Comment())
                    return false;
            }
            else if (StartsWith(p, "<?"))
            {
                if (!Instruction())
                    return false;
            }
            else
                return true;
        }
    }

    // A quoted value of the XML declaration; empty when there is none.
    juce::String DeclarationValue(const char* name)
    {
        const Text start = p;
        const int startLine = line;
        if (!SkipSpace() || !StartsWith(p, name))
        {
            p = start;
            line = startLine;
            return {};
        }
        p += static_cast<int>(std::strlen(name));
        SkipSpace();
        if (*p != '=')
            return {};
        ++p;
        SkipSpace();
        const juce::juce_wchar quote = *p;
        if (quote != '"' && quote != '\'')
            return {};
        const Text value = ++p;
        while (*p != quote && (IsNameChar(*p) && *p < 128))
            ++p;
        if (*p != quote || p == value)
            return {};
        return juce::String(value, p++);
    }

    // "<?xml version="1.x" encoding="..." standalone="..."?>" at the very
    // beginning; the text is UTF-8 (or was UTF-16) whatever it declares, so
    // another encoding is refused.
    bool Declaration()
    {
        p += 5;
        const juce::String version = DeclarationValue("version");
        if (!version.startsWith("1.") || version.length() < 3 || !version.substring(2).containsOnly("0123456789"))
            return Refuse("holds a malformed XML declaration");
        const Text beforeEncoding = p;
        const juce::String encoding = DeclarationValue("encoding");
        if (encoding.isNotEmpty() && !encoding.equalsIgnoreCase("UTF-8") && !encoding.equalsIgnoreCase("UTF-16"))
            return Refuse("declares the encoding " + encoding + ", which is not read");
        if (encoding.isEmpty() && p != beforeEncoding)
            return Refuse("holds a malformed XML declaration");
        const Text beforeStandalone = p;
        const juce::String standalone = DeclarationValue("standalone");
        if ((standalone.isEmpty() && p != beforeStandalone) || (standalone.isNotEmpty() && standalone != "yes"
                                                                 && standalone != "no"))
            return Refuse("holds a malformed XML declaration");
        SkipSpace();
        if (!StartsWith(p, "?>"))
            return Refuse("holds a malformed XML declaration");
        p += 2;
        return true;
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#N;" or "&#xH;" of a
    // character XML allows.
    bool Reference()
    {
        if (++references > bounds.references)
            return Refuse("holds more than " + juce::String(bounds.references) + " entity and character references");
        ++p; // '&'
        for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (StartsWith(p, name))
            {
                p += static_cast<int>(std::strlen(name));
                return true;
            }
        if (*p == '#')
        {
            ++p;
            const bool hex = *p == 'x';
            if (hex)
                ++p;
            juce::juce_wchar code = 0;
            int digits = 0;
            // At most eight digits, as the framework's parser reads them.
            for (; digits < 8; ++digits, ++p)
            {
                const int value = hex ? juce::CharacterFunctions::getHexDigitValue(*p)
                                      : (*p >= '0' && *p <= '9' ? static_cast<int>(*p - '0') : -1);
                if (value < 0)
                    break;
                code = code * (hex ? 16 : 10) + static_cast<juce::juce_wchar>(value);
            }
            if (digits > 0 && *p == ';')
            {
                if (!IsXmlChar(code))
                    return Refuse("holds a reference to the character " + CodePoint(code)
                                  + ", which XML does not allow");
                ++p;
                return true;
            }
        }
        return Refuse("holds a reference that is neither a predefined entity nor a character");
    }

    // After "<": a name, attributes, then "/>" or ">".
    bool StartTag()
    {
        ++p; // '<'
        const juce::String name = Name();
        if (name.isEmpty())
            return Refuse("holds a \"<\" that begins no element");
        if (static_cast<int>(open.size()) + 1 > bounds.depth)
            return Refuse("nests deeper than " + juce::String(bounds.depth) + " elements");
        if (++nodes > bounds.elements)
            return Refuse("holds more than " + juce::String(bounds.elements) + " elements");
        attributes.clear();
        while (true)
        {
            const bool space = SkipSpace();
            if (StartsWith(p, "/>"))
            {
                p += 2;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                open.push_back(name);
                return true;
            }
            const juce::String attribute = space ? Name() : juce::String();
            if (attribute.isEmpty())
                return Refuse("holds an unexpected character in the element <" + name + ">");
            if (++attributeCount > bounds.attributes)
                return Refuse("holds more than " + juce::String(bounds.attributes) + " attributes");
            // The framework finds an attribute by its name without regard
            // to case: two that differ only in case are one to it.
            if (!attributes.insert(attribute.toLowerCase()).second)
                return Refuse("holds the attribute " + attribute + " twice in the element <" + name + ">");
            SkipSpace();
            if (*p != '=')
                return Refuse("holds the attribute " + attribute + " without a value");
            ++p;
            SkipSpace();
            const juce::juce_wchar quote = *p;
            if (quote != '"' && quote != '\'')
                return Refuse("holds the attribute " + attribute + " with a value that is not in quotes");
            ++p;
            // For each reference in a value the framework's parser measures
            // and copies the value read so far.
            juce::int64 valueLength = 0;
            for (; *p != quote; ++valueLength)
            {
                if (*p == 0 || *p == '<')
                    return Refuse("holds the attribute " + attribute + " with a value that does not end");
                if (*p == '&' && (valueCopying += valueLength) > bounds.valueCopying)
                    return Refuse("holds attribute values too long for the references in them");
                if (!(*p == '&' ? Reference() : Character()))
                    return false;
            }
            ++p;
        }
    }

    bool EndTag()
    {
        p += 2; // "</"
        const juce::String name = Name();
        SkipSpace();
        if (name != open.back() || *p != '>')
            return Refuse("holds an end tag that does not close <" + open.back() + ">");
        ++p;
        open.pop_back();
        return true;
    }

    // "<![CDATA[" text "]]>": the framework makes a text element of each.
    bool CharacterData()
    {
        if (++nodes > bounds.elements)
            return Refuse("holds more than " + juce::String(bounds.elements) + " elements");
        p += 9;
        return CharactersUpTo("]]>", "holds a CDATA section without its end");
    }

    // The root element and everything inside it, without recursion.
    bool Element()
    {
        if (!StartTag())
            return false;
        while (!open.empty())
        {
            bool read = true;
            if (*p == 0)
                return Refuse("ends inside the element <" + open.back() + ">");
            if (*p == '<')
            {
                if (StartsWith(p, "</"))
                    read = EndTag();
                else if (StartsWith(p, "<!--"))
                    read = Comment();
                else if (StartsWith(p, "<![CDATA["))
                    read = CharacterData();
                else if (StartsWith(p, "<?"))
                    // The framework's parser steps over one in an element
                    // and then finds no way past it: it would never end.
                    read = Refuse("holds a processing instruction inside an element, which is not read");
                else
                    read = StartTag();
            }
            else if (*p == '&')
                read = Reference();
            else if (StartsWith(p, "]]>"))
                read = Refuse("holds \"]]>\" outside a CDATA section");
            else
                read = Character();
            if (!read)
                return false;
        }
        return true;
    }

    Text p;
    const Bounds bounds;
    int line = 1;
    int nodes = 0;
    int attributeCount = 0;
    int references = 0;
    juce::int64 valueCopying = 0;
    std::vector<juce::String> open;
    std::set<juce::String> attributes;
    juce::String error;
};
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

juce::String CheckText(const juce::String& text, const Bounds& bounds)
{
    // Text taken from bytes unchecked may hold no UTF-8, which the
    // framework's parser would step past the end of.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.toRawUTF8());
    const std::size_t size = text.getNumBytesAsUTF8();
    if (const std::size_t bad = FirstInvalidUtf8(bytes, size); bad < size)
        return "is not UTF-8 text (byte " + juce::String(static_cast<juce::int64>(bad)) + ")";
    return Checker(text, bounds).Run();
}

Result Parse(const juce::String& text, const Bounds& bounds)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    Result result;
    result.error = CheckText(text, bounds);
    if (result.error.isNotEmpty())
        return result;
    juce::XmlDocument document(text);
    result.xml = document.getDocumentElement();
    if (result.xml == nullptr)
        result.error = "is not well-formed XML: " + document.getLastParseError();
    return result;
}

juce::String DecodeUtf8(const void* data, std::size_t size, juce::String& text)
{
    text = {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A byte-order mark is no part of the text (and a file may hold nothing
    // else: the framework's decoder would look at the byte after it).
    const std::size_t skipped = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
    if (const std::size_t bad = FirstInvalidUtf8(bytes + skipped, size - skipped); bad < size - skipped)
        return "is not UTF-8 text (byte " + juce::String(static_cast<juce::int64>(skipped + bad)) + ")";
    if (size > skipped)
        text = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + skipped), static_cast<int>(size - skipped));
    return {};
}

namespace
{
// Parse, after a reading of the text that may have failed.
Result ParseRead(const juce::String& readError, const juce::String& text, const Bounds& bounds)
{
    if (readError.isNotEmpty())
        return { nullptr, readError };
    return Parse(text, bounds);
}
} // namespace

Result ParseUtf8(const void* data, std::size_t size, const Bounds& bounds)
{
    juce::String text;
    const juce::String error = DecodeUtf8(data, size, text);
    return ParseRead(error, text, bounds);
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
        return { nullptr, "is not in the framework's binary form of XML" };
    return ParseUtf8(static_cast<const char*>(data) + 8, std::min(size - 8, static_cast<std::size_t>(length)), bounds);
}

juce::String ReadFileBytes(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    bytes.reset();
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? juce::String("does not exist") : "cannot be read: " + juce::String(std::strerror(errno));
    struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer { descriptor };

    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return "cannot be read: " + juce::String(std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        return "is a folder";
    if (!S_ISREG(status.st_mode))
        return "is not a regular file";
    if (status.st_size > maxBytes)
        return "is " + DescribeSize(status.st_size) + ", more than the " + DescribeSize(maxBytes) + " allowed";

    // A file that grows meanwhile is read no further than one byte past the
    // limit.
    juce::MemoryBlock read(static_cast<size_t>(status.st_size) + 1);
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

juce::String ReadTextFile(const juce::File& file, juce::int64 maxBytes, juce::String& text)
{
    text = {};
    juce::MemoryBlock bytes;
    const juce::String error = ReadFileBytes(file, maxBytes, bytes);
    if (error.isNotEmpty())
        return error;
    // Text with a UTF-16 byte-order mark is decoded as UTF-16; the rest must
    // be UTF-8, which the framework decodes without checking it (a cut-off
    // sequence makes it read past the end of the bytes).
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const std::size_t size = bytes.getSize();
    if (size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff)))
    {
        text = juce::String::createStringFromData(data, static_cast<int>(size));
        return {};
    }
    return DecodeUtf8(data, size, text);
}

Result ReadFile(const juce::File& file, juce::int64 maxBytes, const Bounds& bounds)
{
    juce::String text;
    const juce::String error = ReadTextFile(file, maxBytes, text);
    return ParseRead(error, text, bounds);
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
