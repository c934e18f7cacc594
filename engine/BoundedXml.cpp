#include "engine/BoundedXml.h"

#include "engine/ThreadContracts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace boundedxml
{
namespace
{
using Text = juce::String::CharPointerType;

// The characters of names, as the framework's parser takes them.
bool IsNameChar(juce::juce_wchar c)
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit(c);
}

bool StartsWith(Text p, const char* prefix)
{
    for (; *prefix != 0; ++prefix, ++p)
        if (*p != static_cast<juce::juce_wchar>(*prefix))
            return false;
    return true;
}

bool StartsWithIgnoringCase(Text p, const char* prefix)
{
    for (; *prefix != 0; ++prefix, ++p)
        if (juce::CharacterFunctions::toLowerCase(*p) != static_cast<juce::juce_wchar>(*prefix))
            return false;
    return true;
}

// One pass over the document, keeping only the names of the open elements.
class Checker
{
public:
    Checker(const juce::String& text, int maxDepth) : p(text.getCharPointer()), maxDepth(maxDepth) {}

    juce::String Run()
    {
        if (!SkipMisc())
            return error;
        if (StartsWith(p, "<!DOCTYPE") || StartsWith(p, "<!doctype"))
            return "holds a document type declaration, which is not read";
        if (*p != '<' || !IsNameChar(p[1]))
            return Fail(p.isEmpty() ? "holds no element" : "does not begin with an element");
        while (true)
        {
            if (*p == 0)
                return Fail("ends inside the element <" + open.back() + ">");
            if (*p == '<')
            {
                if (StartsWith(p, "</"))
                {
                    if (!EndTag())
                        return error;
                    if (open.empty())
                        return {}; // what follows the root is not read
                }
                else if (StartsWith(p, "<!--") || StartsWith(p, "<?"))
                {
                    if (!SkipCommentOrInstruction())
                        return error;
                }
                else if (StartsWith(p, "<![CDATA["))
                {
                    if (!SkipPast("]]>", "holds a CDATA section without its end"))
                        return error;
                }
                else
                {
                    if (!StartTag())
                        return error;
                    if (open.empty())
                        return {}; // an empty root element
                }
            }
            else if (*p == '&')
            {
                if (!Reference())
                    return error;
            }
            else
                Advance();
        }
    }

private:
    juce::String Fail(const juce::String& what)
    {
        error = what + " at line " + juce::String(line);
        return error;
    }

    void Advance()
    {
        if (*p == '\n')
            ++line;
        ++p;
    }

    void SkipWhiteSpace()
    {
        while (*p != 0 && juce::CharacterFunctions::isWhitespace(*p))
            Advance();
    }

    bool SkipPast(const char* end, const char* missing)
    {
        while (*p != 0)
        {
            if (StartsWith(p, end))
            {
                p += static_cast<int>(std::strlen(end));
                return true;
            }
            Advance();
        }
        Fail(missing);
        return false;
    }

    bool SkipCommentOrInstruction()
    {
        if (StartsWith(p, "<!--"))
            return SkipPast("-->", "holds a comment without its end");
        return SkipPast("?>", "holds a processing instruction without its end");
    }

    // White space, comments and processing instructions before the root.
    bool SkipMisc()
    {
        while (true)
        {
            SkipWhiteSpace();
            if (!StartsWith(p, "<!--") && !StartsWith(p, "<?"))
                return true;
            if (!SkipCommentOrInstruction())
                return false;
        }
    }

    juce::String Name()
    {
        const Text start = p;
        while (IsNameChar(*p))
            ++p;
        return juce::String(start, p);
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#N;" or "&#xH;".
    bool Reference()
    {
        ++p; // '&'
        for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (StartsWithIgnoringCase(p, name))
            {
                p += static_cast<int>(std::strlen(name));
                return true;
            }
        if (*p == '#')
        {
            ++p;
            const bool hex = *p == 'x' || *p == 'X';
            if (hex)
                ++p;
            juce::int64 code = 0;
            int digits = 0;
            for (; digits < 8; ++digits, ++p)
            {
                const int value = hex ? juce::CharacterFunctions::getHexDigitValue(*p)
                                      : (*p >= '0' && *p <= '9' ? static_cast<int>(*p - '0') : -1);
                if (value < 0)
                    break;
                code = code * (hex ? 16 : 10) + value;
            }
            if (digits > 0 && *p == ';' && code > 0 && code <= 0x10ffff)
            {
                ++p;
                return true;
            }
        }
        Fail("holds a reference that is neither a predefined entity nor a character");
        return false;
    }

    // After "<": a name, attributes, then "/>" or ">".
    bool StartTag()
    {
        ++p; // '<'
        const juce::String name = Name();
        if (name.isEmpty())
        {
            Fail("holds a \"<\" that begins no element");
            return false;
        }
        if (static_cast<int>(open.size()) + 1 > maxDepth)
        {
            Fail("nests deeper than " + juce::String(maxDepth) + " elements");
            return false;
        }
        while (true)
        {
            const Text before = p;
            SkipWhiteSpace();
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
            if (p == before || !IsNameChar(*p))
            {
                Fail("holds an unexpected character in the element <" + name + ">");
                return false;
            }
            const juce::String attribute = Name();
            SkipWhiteSpace();
            if (*p != '=')
            {
                Fail("holds the attribute " + attribute + " without a value");
                return false;
            }
            ++p;
            SkipWhiteSpace();
            const juce::juce_wchar quote = *p;
            if (quote != '"' && quote != '\'')
            {
                Fail("holds the attribute " + attribute + " with a value that is not in quotes");
                return false;
            }
            ++p;
            while (*p != quote)
            {
                if (*p == 0 || *p == '<')
                {
                    Fail("holds the attribute " + attribute + " with a value that does not end");
                    return false;
                }
                if (*p == '&')
                {
                    if (!Reference())
                        return false;
                }
                else
                    Advance();
            }
            ++p;
        }
    }

    bool EndTag()
    {
        p += 2; // "</"
        const juce::String name = Name();
        SkipWhiteSpace();
        if (open.empty() || name != open.back() || *p != '>')
        {
            Fail(open.empty() ? juce::String("holds an end tag without its element")
                              : "holds an end tag that does not close <" + open.back() + ">");
            return false;
        }
        ++p;
        open.pop_back();
        return true;
    }

    Text p;
    const int maxDepth;
    int line = 1;
    std::vector<juce::String> open;
    juce::String error;
};
} // namespace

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

juce::String CheckText(const juce::String& text, int maxDepth)
{
    // Text taken from bytes unchecked may hold no UTF-8, which the
    // framework's parser would step past the end of.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.toRawUTF8());
    const std::size_t size = text.getNumBytesAsUTF8();
    if (const std::size_t bad = FirstInvalidUtf8(bytes, size); bad < size)
        return "is not UTF-8 text (byte " + juce::String(static_cast<juce::int64>(bad)) + ")";
    return Checker(text, maxDepth).Run();
}

Result Parse(const juce::String& text, int maxDepth)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    Result result;
    result.error = CheckText(text, maxDepth);
    if (result.error.isNotEmpty())
        return result;
    juce::XmlDocument document(text);
    result.xml = document.getDocumentElement();
    if (result.xml == nullptr)
        result.error = "is not well-formed XML: " + document.getLastParseError();
    return result;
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
    // The framework decodes UTF-8 without checking it: a cut-off sequence
    // makes it read past the end of the bytes. Text with a UTF-16
    // byte-order mark is decoded as UTF-16.
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const std::size_t size = bytes.getSize();
    const bool utf16 = size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff));
    if (!utf16)
        if (const std::size_t bad = FirstInvalidUtf8(data, size); bad < size)
            return "is not UTF-8 text (byte " + juce::String(static_cast<juce::int64>(bad)) + ")";
    text = juce::String::createStringFromData(data, static_cast<int>(size));
    return {};
}

Result ReadFile(const juce::File& file, juce::int64 maxBytes, int maxDepth)
{
    Result result;
    juce::String text;
    result.error = ReadTextFile(file, maxBytes, text);
    if (result.error.isEmpty())
        result = Parse(text, maxDepth);
    return result;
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
