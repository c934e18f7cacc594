// The bounded reader of XML files: documents the system writes are read as
// the framework reads them; crafted ones (deep nesting, entities, other
// files, damaged text) and files that are no regular files or too large are
// refused with the reason, without a crash, a wait or a large allocation.

#include "engine/BoundedXml.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String Nested(int depth, const char* inner = "")
{
    juce::String text;
    text.preallocateBytes(static_cast<size_t>(depth) * 8);
    for (int i = 0; i < depth; ++i)
        text << "<a>";
    text << inner;
    for (int i = 0; i < depth; ++i)
        text << "</a>";
    return text;
}

struct TempFolder
{
    juce::File folder = juce::File::createTempFile("boundedxml");
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};
} // namespace

TEST(BoundedXmlTest, WhatTheSystemWritesReadsAsTheFrameworkReadsIt)
{
    juce::XmlElement patch("patch");
    patch.createNewChildElement("description")->setAttribute("value", juce::String::fromUTF8("a \"b\" & <c>\n^`\xc3\xa9'"));
    auto* learn = patch.createNewChildElement("midilearn");
    learn->createNewChildElement("master-mix-cc")->setAttribute("value", 21);
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;

    const juce::String texts[] = {
        patch.toString(format),
        Nested(256), // the deepest accepted
        "<?xml version='1.0'?>\n<!-- a comment -->\n<?pi x?>\n<r a='1' b = \"&#233;&#x41;&amp;\">"
        "text &lt;&gt;&quot;&apos; <![CDATA[<not> & an element]]><!-- <x> --><e/></r>\n<!-- after -->",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?><!----><?pi?>"
        "<n:r _a.b-c='&#x9;&#xA;&#xD;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;' d='>]]>'>\t\r\n a]]b ]> "
        "<n:e/><!-- - --></n:r>\n<?after the root?>\n<!-- a comment -->\n",
    };
    for (const juce::String& text : texts)
    {
        const boundedxml::Result read = boundedxml::Parse(text);
        ASSERT_NE(read.xml, nullptr) << read.error << "\n" << text.substring(0, 200);
        EXPECT_TRUE(read.error.isEmpty());
        const auto framework = juce::XmlDocument::parse(text);
        ASSERT_NE(framework, nullptr);
        EXPECT_TRUE(read.xml->isEquivalentTo(framework.get(), false)) << text.substring(0, 200);
    }
}

TEST(BoundedXmlTest, CraftedAndDamagedDocumentsAreRefusedWithTheReason)
{
    struct Case
    {
        juce::String text;
        const char* reason;
    };
    const Case cases[] = {
        // The framework's parser would overflow the stack on this one.
        { Nested(50000), "nests deeper than 256 elements at line 1" },
        { Nested(257), "nests deeper than 256 elements" },
        { "<r>" + Nested(256, "<b/>") + "</r>", "nests deeper than 256 elements" },
        // Entities that grow without bound or name other files.
        { "<!DOCTYPE r [<!ENTITY a \"&a;&a;\">]><r>&a;</r>", "holds a document type declaration" },
        { "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"/dev/zero\"><r/>", "holds a document type declaration" },
        { "<r>&a;</r>", "holds a reference that is neither a predefined entity nor a character" },
        { "<r>&#0;</r>", "holds a reference" },
        { "<r>&#1114112;</r>", "holds a reference" },
        { "<r a=\"&#x41\"/>", "holds a reference" },
        // The framework would take everything up to the next ";" as an
        // entity's name, past the quote, and then read the elements behind
        // it: refused as a reference before that can happen.
        { "<r v=\"&x\";\">" + Nested(50000) + "</r>", "holds a reference" },
        { "", "holds no element" },
        { "   \n", "holds no element" },
        { "not xml", "does not begin with an element" },
        { "<r><unclosed></r>", "holds an end tag that does not close <unclosed> at line 1" },
        { "<r>\n<a>\n</r>", "at line 3" },
        { "<r><a></a>", "ends inside the element <r>" },
        { "<r a=1/>", "not in quotes" },
        { "<r a/>", "without a value" },
        { "<r a=\"<\"/>", "does not end" },
        { "<r a=\"open/>", "does not end" },
        { "<r><!-- open</r>", "comment without its end" },
        { "<r><![CDATA[ open</r>", "CDATA section without its end" },
        { "<r>< a/></r>", "begins no element" },
        { "<r></>", "does not close <r>" },
        { "<r/ >", "unexpected character in the element <r>" },
        // The framework's parser steps over a processing instruction in an
        // element and then never ends.
        { "<r><?a?>x</r>", "holds a processing instruction inside an element, which is not read at line 1" },
        // ... and reads "<?>" as the beginning of one that ends at the
        // next "?>".
        { "<?>", "holds a processing instruction without a name" },
        { "<r/><?>?>", "holds a processing instruction without a name" },
        { "<?xml version='1.0'?><?xml version='1.0'?><r/>", "holds an XML declaration that is not at its beginning" },
        { " <?xml version='1.0'?><r/>", "holds an XML declaration that is not at its beginning" },
        { "<?xml version='2.0'?><r/>", "holds a malformed XML declaration" },
        { "<?xml encoding='UTF-8'?><r/>", "holds a malformed XML declaration" },
        { "<?xml version='1.0' standalone='maybe'?><r/>", "holds a malformed XML declaration" },
        { "<?xml version='1.0' encoding='ISO-8859-1'?><r/>", "declares the encoding ISO-8859-1, which is not read" },
        { "<?pi \x01?><r/>", "holds the character U+0001" },
        { "<?pi\x01?><r/>", "holds a processing instruction with a malformed name" },
        // What XML refuses, which the framework took.
        { "<r a='1' a='2'/>", "holds the attribute a twice in the element <r> at line 1" },
        { "<r a='1' b='' A='2'/>", "holds the attribute A twice in the element <r>" },
        { "<r a='1'b='2'/>", "unexpected character in the element <r>" },
        { "<r>&#xD800;</r>", "holds a reference to the character U+D800, which XML does not allow" },
        { "<r a='&#57343;'/>", "holds a reference to the character U+DFFF" },
        { "<r>&#xFFFE;</r>", "holds a reference to the character U+FFFE" },
        { "<r>&#65535;</r>", "holds a reference to the character U+FFFF" },
        { "<r>&#1;</r>", "holds a reference to the character U+0001" },
        { "<r a='&#x1F;'/>", "holds a reference to the character U+001F" },
        { "<r>&#X41;</r>", "holds a reference that is neither" },
        { "<r>&AMP;</r>", "holds a reference that is neither" },
        { "<r>\x01</r>", "holds the character U+0001, which XML does not allow at line 1" },
        { "<r a='\x1b'/>", "holds the character U+001B" },
        { juce::String::fromUTF8("<r>\n\n\xef\xbf\xbe</r>"), "holds the character U+FFFE, which XML does not allow at line 3" },
        { "<r><!-- a -- b --></r>", "holds \"--\" inside a comment" },
        { "<!-- a -- b --><r/>", "holds \"--\" inside a comment" },
        { "<r><!---></r>", "holds a comment without its end" },
        { "<r><![CDATA[\x02]]></r>", "holds the character U+0002" },
        { "<r>a]]>b</r>", "holds \"]]>\" outside a CDATA section" },
        { "<r/><r/>", "holds more than white space and comments after its root element" },
        { "<r/>text", "holds more than white space and comments after its root element" },
        { "<1r/>", "does not begin with an element" },
        { "<r><-a/></r>", "begins no element" },
        { "<r 1a='x'/>", "unexpected character in the element <r>" },
        { "<r></R>", "holds an end tag that does not close <r>" },
        { "<r><!x></r>", "begins no element" },
    };
    for (const Case& c : cases)
    {
        const boundedxml::Result read = boundedxml::Parse(c.text);
        EXPECT_EQ(read.xml, nullptr) << c.reason;
        EXPECT_TRUE(read.error.contains(c.reason)) << "wanted: " << c.reason << "\ngot: " << read.error;
    }
}

TEST(BoundedXmlTest, EachBoundRefusesTheDocumentThatPassesIt)
{
    boundedxml::Bounds bounds;
    bounds.depth = 3;
    bounds.elements = 4;
    bounds.attributes = 3;
    bounds.references = 3;
    bounds.valueCopying = 10;
    // At every bound.
    const juce::String full = "<r><a><b/></a><c x='1' y='2' z='&amp;&lt;&gt;'/></r>";
    EXPECT_NE(boundedxml::Parse(full, bounds).xml, nullptr) << boundedxml::Parse(full, bounds).error;

    struct Case
    {
        juce::String text;
        const char* reason;
    };
    const Case cases[] = {
        { "<r><a><b><c/></b></a></r>", "nests deeper than 3 elements at line 1" },
        { "<r><a/><b/><c/><d/></r>", "holds more than 4 elements at line 1" },
        // Each becomes a text element.
        { "<r><![CDATA[1]]><![CDATA[2]]><![CDATA[3]]><![CDATA[4]]></r>", "holds more than 4 elements" },
        { "<r a='1'>\n<b c='2' d='3' e='4'/></r>", "holds more than 3 attributes at line 2" },
        { "<r>&amp;&#65;<a x='&lt;&gt;'/></r>", "holds more than 3 entity and character references" },
        { "<r x='abcdefghijk&amp;'/>", "holds attribute values too long for the references in them" },
        { "<r x='abcde&amp;f&amp;'/>", "holds attribute values too long for the references in them" },
    };
    for (const Case& c : cases)
    {
        const boundedxml::Result read = boundedxml::Parse(c.text, bounds);
        EXPECT_EQ(read.xml, nullptr) << c.reason;
        EXPECT_TRUE(read.error.contains(c.reason)) << "wanted: " << c.reason << "\ngot: " << read.error;
    }
}

TEST(BoundedXmlTest, FilesAreReadOnlyWhenTheyAreSmallRegularFiles)
{
    TempFolder temp;
    const juce::File& folder = temp.folder;

    // A file of these bytes in the folder.
    const auto Made = [&folder](const char* name, const void* bytes, size_t size) {
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes, size));
        return file;
    };
    const juce::File good = Made("good.xml", "<r a=\"1\"/>", 10);
    const juce::File marked = Made("marked.xml", "\xef\xbb\xbf<r a=\"1\"/>", 13);
    const char16_t utf16[] = { 0xfeff, u'<', u'r', u' ', u'a', u'=', u'"', 0xe9, u'"', u'/', u'>' };
    const juce::File wide = Made("wide.xml", utf16, sizeof(utf16));
    const juce::File accented = Made("accented.xml", "<r a=\"\xc3\xa9\xf0\x9f\x8e\xb8\"/>", 15);
    // Bytes that are no UTF-8: the framework would decode them past their
    // end.
    const juce::File mangled = Made("mangled.xml", "<r>\n<VALUE\xd8\xd8\xd8 name=\"a\"/></r>", 28);
    const juce::File cut = Made("cut.xml", "<r a=\"1\"/>\xf0\x9f", 12);
    // A surrogate's UTF-8 form (U+D800), which is no character.
    const juce::File surrogate = Made("surrogate.xml", "<r a=\"\xed\xa0\x80\"/>", 11);
    // Only a byte-order mark: the framework's decoder looked at the byte
    // after it.
    const juce::File mark = Made("mark.xml", "\xef\xbb\xbf", 3);
    const juce::File markedBadly = Made("marked-badly.xml", "\xef\xbb\xbf<r a=\"\xc3\"/>", 13);
    // Older patch files end with a zero byte, which ends the text.
    const juce::File zero = Made("zero.xml", "<r a=\"1\"/>\n\0<junk", 17);
    const juce::File overlong = Made("overlong.xml", "<r a=\"\xc0\xaf\"/>", 11);
    const juce::File deep = folder.getChildFile("deep.xml");
    ASSERT_TRUE(deep.replaceWithText(Nested(50000)));
    const juce::File fifo = folder.getChildFile("fifo.xml");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // 1.5 GB that take no room on the disk.
    const juce::File huge = folder.getChildFile("huge.xml");
    {
        const int descriptor = ::open(huge.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::ftruncate(descriptor, juce::int64 { 1536 } << 20), 0);
        ::close(descriptor);
    }

    struct Case
    {
        juce::File file;
        const char* reason; // null: read
    };
    const Case cases[] = {
        { good, nullptr },
        { marked, nullptr }, // UTF-8 with its byte-order mark
        { wide, nullptr },   // UTF-16 with its byte-order mark
        { accented, nullptr },
        { zero, nullptr },
        { mangled, "is not UTF-8 text (byte 10)" },
        { cut, "is not UTF-8 text (byte 10)" },
        { overlong, "is not UTF-8 text (byte 6)" },
        { surrogate, "is not UTF-8 text (byte 6)" },
        { mark, "holds no element" },
        { markedBadly, "is not UTF-8 text (byte 9)" }, // counted from the file's first byte
        { deep, "nests deeper than 256 elements" },
        { fifo, "is not a regular file" }, // not a wait for a writer
        { huge, "is 1536 MiB, more than the 1 MiB allowed" },
        { folder, "is a folder" },
        { folder.getChildFile("missing.xml"), "does not exist" },
    };
    for (const Case& c : cases)
    {
        const boundedxml::Result read = boundedxml::ReadFile(c.file, 1 << 20);
        if (c.reason == nullptr)
        {
            ASSERT_NE(read.xml, nullptr) << c.file.getFileName() << ": " << read.error;
            EXPECT_TRUE(read.xml->hasTagName("r"));
        }
        else
        {
            EXPECT_EQ(read.xml, nullptr) << c.file.getFileName();
            EXPECT_TRUE(read.error.contains(c.reason)) << c.file.getFileName() << ": " << read.error;
        }
    }
    EXPECT_EQ(boundedxml::ReadFile(wide, 1 << 20).xml->getStringAttribute("a"), juce::String::charToString(0xe9));

    // The limit holds to the byte.
    juce::MemoryBlock bytes;
    EXPECT_TRUE(boundedxml::ReadFileBytes(good, good.getSize(), bytes).isEmpty());
    EXPECT_EQ(static_cast<juce::int64>(bytes.getSize()), good.getSize());
    EXPECT_EQ(boundedxml::ReadFileBytes(good, good.getSize() - 1, bytes), "is 10 bytes, more than the 9 bytes allowed");
    EXPECT_EQ(bytes.getSize(), 0u);
}
