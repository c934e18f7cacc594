// The bounded reader of XML files: documents the system writes are read as
// the framework reads them; crafted ones (deep nesting, entities, other
// files, damaged text) and files that are no regular files or too large are
// refused with the reason, without a crash, a wait or a large allocation.

#include "engine/BoundedXml.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
    // Every character the framework's writer writes as a reference, XML
    // allowing it or not.
    juce::String controls;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        controls += juce::String::charToString(c);
    controls += juce::String::charToString(0xfffe) + juce::String::charToString(0xffff)
                + juce::String::charToString(0x10fffd) + juce::String::charToString(0x10fffd) + "x";
    patch.createNewChildElement("controls")->setAttribute("value", controls);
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
        // Raw tabs and line breaks in a value stay (XML would make them
        // blanks), as do raw characters XML does not allow.
        "<r a='x\ty\r\nz\x01\x0b' b=\"\xef\xbf\xbe\"><e/>text\x02</r>",
        // A declared encoding other than UTF-8 changes nothing: the text is
        // UTF-8 by then.
        "<?xml version='1.0' encoding='ISO-8859-1'?><r a='&#233;'/>",
    };
    for (const juce::String& text : texts)
    {
        const boundedxml::Result read = boundedxml::Parse(text);
        ASSERT_NE(read.xml, nullptr) << read.error << "\n" << text.substring(0, 200);
        EXPECT_TRUE(read.error.isEmpty());
        EXPECT_TRUE(read.note.isEmpty());
        EXPECT_TRUE(boundedxml::CheckForFramework(text).isEmpty()) << text.substring(0, 200);
        const auto framework = juce::XmlDocument::parse(text);
        ASSERT_NE(framework, nullptr);
        EXPECT_TRUE(read.xml->isEquivalentTo(framework.get(), false)) << text.substring(0, 200);
    }
    EXPECT_EQ(boundedxml::Parse(texts[0]).xml->getChildByName("controls")->getStringAttribute("value"), controls);
}

TEST(BoundedXmlTest, AReferenceToACodePointNoTextCanHoldIsReadAsAReplacementWithANote)
{
    struct Case
    {
        const char* text;
        const char* note;
    };
    const Case cases[] = {
        { "<r a='x&#0;y'/>", "holds 1 reference to code points no text can hold (the first to U+0000 at line 1)" },
        { "<r>\n<e a='x&#xD800;y'/>&#57343;</r>", "holds 2 references to code points no text can hold (the first to "
                                                  "U+D800 at line 2), read as U+FFFD" },
        { "<r a='x&#1114112;y'/>", "(the first to one beyond U+10FFFF at line 1)" },
        { "<r a='x&#xFFFFFFFFFF;y'/>", "(the first to one beyond U+10FFFF at line 1)" },
    };
    for (const Case& c : cases)
    {
        const boundedxml::Result read = boundedxml::Parse(c.text);
        ASSERT_NE(read.xml, nullptr) << c.text << ": " << read.error;
        EXPECT_TRUE(read.note.contains(c.note)) << c.text << ": " << read.note;
        const juce::String value = read.xml->getNumAttributes() > 0 ? read.xml->getStringAttribute("a")
                                                                     : read.xml->getChildElement(0)->getStringAttribute("a");
        EXPECT_EQ(value, "x" + juce::String::charToString(0xfffd) + "y") << c.text;
        // The framework's parser would make text that is no UTF-8 of them.
        EXPECT_FALSE(boundedxml::CheckForFramework(c.text).isEmpty()) << c.text;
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
        // The framework's tree is freed and written by recursion: it would
        // overflow the stack on this one.
        { Nested(50000), "nests deeper than 256 elements at line 1" },
        { Nested(257), "nests deeper than 256 elements" },
        { "<r>" + Nested(256, "<b/>") + "</r>", "nests deeper than 256 elements" },
        // Entities that grow without bound or name other files.
        { "<!DOCTYPE r [<!ENTITY a \"&a;&a;\">]><r>&a;</r>", "holds a document type declaration" },
        // The declaration is not read; the line is where it stands.
        { "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"/dev/zero\"><r/>",
          "holds a document type declaration at line 2, which is not read" },
        { "<r>&a;</r>", "is not well-formed XML: undefined entity at line 1" },
        { "<r a=\"&#x41\"/>", "is not well-formed XML" },
        { "<r v=\"&x\";\">" + Nested(50000) + "</r>", "is not well-formed XML" },
        { "", "holds no element" },
        { "   \n", "holds no element" },
        { "not xml", "is not well-formed XML: syntax error at line 1" },
        { "<r><unclosed></r>", "is not well-formed XML: mismatched tag at line 1" },
        { "<r>\n<a>\n</r>", "mismatched tag at line 3" },
        { "<r><a></a>", "is not well-formed XML: no element found" },
        { "<r a=1/>", "is not well-formed XML" },
        { "<r a/>", "is not well-formed XML" },
        { "<r a=\"<\"/>", "is not well-formed XML" },
        { "<r a=\"open/>", "is not well-formed XML" },
        { "<r><!-- open</r>", "is not well-formed XML" },
        { "<r><![CDATA[ open</r>", "is not well-formed XML" },
        { "<r>< a/></r>", "is not well-formed XML" },
        { "<r></>", "is not well-formed XML" },
        { "<?>", "is not well-formed XML" },
        { "<?xml version='1.0'?><?xml version='1.0'?><r/>", "is not well-formed XML" },
        { " <?xml version='1.0'?><r/>", "is not well-formed XML" },
        { "<r a='1' a='2'/>", "is not well-formed XML: duplicate attribute at line 1" },
        { "<r a='1'b='2'/>", "is not well-formed XML" },
        { "<r>&#X41;</r>", "is not well-formed XML" },
        { "<r>&AMP;</r>", "is not well-formed XML" },
        { "<r><!-- a -- b --></r>", "is not well-formed XML" },
        { "<r>a]]>b</r>", "is not well-formed XML" },
        { "<r/><r/>", "is not well-formed XML: junk after document element at line 1" },
        { "<1r/>", "is not well-formed XML" },
        { "<r></R>", "is not well-formed XML: mismatched tag" },
        { "<r><!x></r>", "is not well-formed XML" },
        // Each becomes eight bytes on its way to expat.
        { "<r a='" + juce::String::repeatedString(juce::String::charToString(1), 200000) + "'/>",
          "holds too many raw control characters and tabs in attribute values to be read" },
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
    bounds.elements = 5;
    bounds.attributes = 3;
    bounds.names = 7;
    // At every bound.
    const juce::String full = "<r><a><b/></a>text<c x='1' y='2' z='&amp;&lt;&gt;'/></r>";
    EXPECT_NE(boundedxml::Parse(full, bounds).xml, nullptr) << boundedxml::Parse(full, bounds).error;

    struct Case
    {
        juce::String text;
        const char* reason;
    };
    const Case cases[] = {
        { "<r><a><b><c/></b></a></r>", "nests deeper than 3 elements at line 1" },
        { "<r><a/><b/><c/><d/><a/></r>", "holds more than 5 elements at line 1" },
        // Each becomes a text element, and so does text between elements.
        { "<r><![CDATA[1]]><![CDATA[2]]><![CDATA[3]]><![CDATA[4]]><![CDATA[5]]></r>", "holds more than 5 elements" },
        { "<r>1<a/>2<a/>3<a/></r>", "holds more than 5 elements" },
        { "<r a='1'>\n<b c='2' d='3' e='4'/></r>", "holds more than 3 attributes at line 2" },
        { "<r x=''><a y=''/><b z=''/><c/><d/></r>", "holds more than 7 distinct names of elements and attributes" },
        { "<r a='' b='' c=''/>", nullptr },
    };
    for (const Case& c : cases)
    {
        const boundedxml::Result read = boundedxml::Parse(c.text, bounds);
        if (c.reason == nullptr)
        {
            EXPECT_NE(read.xml, nullptr) << c.text << ": " << read.error;
            continue;
        }
        EXPECT_EQ(read.xml, nullptr) << c.reason;
        EXPECT_TRUE(read.error.contains(c.reason)) << "wanted: " << c.reason << "\ngot: " << read.error;
    }
    juce::String crowded = "<r";
    for (int i = 0; i <= boundedxml::kMaxAttributesPerElement; ++i)
        crowded << " a" << i << "=''";
    EXPECT_TRUE(boundedxml::Parse(crowded + "/>").error.contains("holds an element of more than 1024 attributes"));
}

// A tree on one line: the framework's single-line writer wrote a line break
// through a null pointer inside an element that follows text and holds an
// element or long attributes, and ended the process. SingleLineText writes
// every tree, and what the framework writes it writes the very same.
TEST(BoundedXmlTest, EveryTreeIsWrittenOnOneLineAsTheFrameworkWritesThoseItCan)
{
    const juce::String a55 = juce::String::repeatedString("x", 55);
    struct Case
    {
        juce::String document;
        bool breaksFramework;
        juce::String written; // empty: the document as it is
    };
    const Case cases[] = {
        { "<a>x<b><c/></b></a>", true, {} },
        { "<a>x<b>y<c/></b></a>", true, {} }, // the last child an element
        { "<a>x<b>y<c/>z</b></a>", false, {} },
        { "<a><b><c/></b>x</a>", false, {} },
        { "<a>x<b/>y<c d='1'>z</c></a>", false, "<a>x<b/>y<c d=\"1\">z</c></a>" },
        { "<a>x<b>y<c>z<d><e/></d></c>w</b>v</a>", true, {} }, // deeper down
        // Attributes before the last one wrap past 60 bytes: ' p="..."' is
        // five bytes more than its value.
        { "<a>x<b p=\"" + a55 + "\" q=\"1\"/></a>", false, {} },
        { "<a>x<b p=\"" + a55 + "x\" q=\"1\"/></a>", true, {} },
        { "<a>x<b p=\"" + a55 + "xx\"/></a>", false, {} }, // only one
        { "<a p=\"" + a55 + "x\" q=\"1\" r=\"2\"><b/></a>", false, {} },
        // Counted as written: the entity's four bytes.
        { "<a>x<b p=\"&lt;" + a55.substring(3) + "\" q=\"1\"/></a>", true, {} },
        { "<a>line\nbreak &amp; <b c='&#9;&#10;\"&apos;'/>&#233;</a>", false,
          "<a>line\nbreak &amp; <b c=\"&#9;&#10;&quot;'\"/>&#233;</a>" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.document);
        const boundedxml::Result read = boundedxml::Parse(c.document);
        ASSERT_NE(read.xml, nullptr) << read.error;
        EXPECT_EQ(boundedxml::BreaksSingleLineWriter(*read.xml), c.breaksFramework);
        const juce::String written = boundedxml::SingleLineText(*read.xml);
        EXPECT_EQ(written, c.written.isEmpty() ? c.document : c.written);
        if (!c.breaksFramework)
        {
            EXPECT_EQ(written, read.xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        }
        const boundedxml::Result again = boundedxml::Parse(written);
        ASSERT_NE(again.xml, nullptr) << again.error;
        EXPECT_TRUE(again.xml->isEquivalentTo(read.xml.get(), false));
    }

    // Every character, in an attribute value and in a text, as the framework
    // writes it.
    juce::MemoryOutputStream characters;
    for (juce::juce_wchar c = 1; c <= 0x10ffff; ++c)
    {
        char bytes[8] = {};
        juce::CharPointer_UTF8(bytes).write(c);
        characters << bytes;
    }
    const juce::String every = characters.toUTF8();
    juce::XmlElement root("r");
    root.setAttribute("v", every);
    root.addTextElement(every);
    EXPECT_FALSE(boundedxml::BreaksSingleLineWriter(root));
    EXPECT_TRUE(boundedxml::SingleLineText(root)
                == root.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    const std::unique_ptr<juce::XmlElement> text(juce::XmlElement::createTextElement(every));
    EXPECT_TRUE(boundedxml::SingleLineText(*text)
                == text->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
}

// What may go on to the framework's own parser: documents it ends on soon,
// and texts that are no document but hold nothing it could lose itself in.
TEST(BoundedXmlTest, OnlyWhatTheFrameworksParserEndsOnIsHandedToIt)
{
    boundedxml::Bounds bounds;
    bounds.valueCopying = 10;
    struct Case
    {
        juce::String text;
        const char* reason; // null: it may
    };
    const Case cases[] = {
        { "<3 Love", nullptr },
        { "<Intro>", nullptr },
        { "<a><b>", nullptr },
        { "<?p?><!-- x --><a/>", nullptr },
        { "<r x='abcde&amp;'/>", nullptr },
        // The framework's parser steps over an instruction inside an
        // element and then never ends.
        { "<r><?p?>x</r>", "holds a processing instruction inside an element" },
        { " <r><?p?>x</r>", "holds a processing instruction inside an element" },
        { "<r><?p?>x", "is no XML document and holds a processing instruction" },
        { "<?p?><r><?p?>", "is no XML document and holds a processing instruction" },
        { "<r>" + Nested(300, "<?"), "nests deeper than 256 elements" },
        { juce::String::repeatedString("<a>", 300), "nests deeper than 256 elements" },
        { "<r>" + juce::String::repeatedString("<a></a>", 200), "is no XML document and holds more than 256 \"<\"" },
        { "<!DOCTYPE a [<!ENTITY a '&a;'>]><a>&a;</a>", "holds a document type declaration" },
        { "<!DOCTYPE a [<!ENTITY a '&a;'>]><a>&a;", "holds a document type declaration" },
        // For each reference in an attribute value it copies the value read
        // so far.
        { "<r x='abcdefghijk&amp;'/>", "holds attribute values too long for the references in them" },
        { "<r x='abcdefghijk&amp;'", "holds attribute values too long for the references in them" },
    };
    for (const Case& c : cases)
    {
        const juce::String problem = boundedxml::CheckForFramework(c.text, bounds);
        if (c.reason == nullptr)
            EXPECT_TRUE(problem.isEmpty()) << c.text << ": " << problem;
        else
            EXPECT_TRUE(problem.contains(c.reason)) << c.text << "\nwanted: " << c.reason << "\ngot: " << problem;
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
    // Its declaration names what the bytes were, not the text expat reads.
    const char16_t utf16Declared[] = u"\xfeff<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\xe9\"/>";
    const juce::File wideDeclared = Made("wide-declared.xml", utf16Declared, sizeof(utf16Declared) - sizeof(char16_t));
    // UTF-16 in either byte order, its mark first (unless `marked` is
    // false).
    const auto MadeWide = [&folder](const char* name, const std::u16string& units, bool bigEndian,
                                    bool marked = true) {
        std::string bytes;
        for (const char16_t unit : (marked ? u"\xfeff" : u"") + units)
        {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
            bytes += bigEndian ? std::string { high, low } : std::string { low, high };
        }
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    };
    // A character beyond U+FFFF is a pair of surrogates, which make one
    // character; half of one makes none.
    const juce::File wideGuitar = MadeWide("wide-guitar.xml", u"<r a=\"\xe9\xd83c\xdfb8\"/>", false);
    const juce::File wideGuitarBig = MadeWide("wide-guitar-big.xml", u"<r a=\"\xe9\xd83c\xdfb8\"/>", true);
    const juce::File wideHigh = MadeWide("wide-high.xml", u"<r a=\"\xe9\xd83c\"/>", true);
    const juce::File wideLow = MadeWide("wide-low.xml", u"<r a=\"\xe9\xdfb8\xd83c\"/>", false);
    // Without a mark, known by the "<" a document begins with ("\0<" was
    // read as UTF-8 that ends at once, and the file held nothing).
    const juce::File wideBigUnmarked = MadeWide("wide-big-unmarked.xml", u"<r a=\"\xe9\xd83c\xdfb8\"/>", true, false);
    const juce::File wideLittleUnmarked = MadeWide("wide-little-unmarked.xml", u"<r a=\"\xe9\xd83c\xdfb8\"/>", false,
                                                   false);
    // A NUL ends the text: after the document it ends nothing of it, before
    // the end it is what is wrong (it was "no element found", as though the
    // text ended there).
    const juce::File wideZeroAfter = MadeWide("wide-zero-after.xml", std::u16string(u"<r a=\"1\"/>\n\0<junk", 17), true);
    const juce::File wideZero = MadeWide("wide-zero.xml", std::u16string(u"<r>\n<e a=\"1\0\"/></r>", 19), true);
    const juce::File wideZeroUnmarked =
        MadeWide("wide-zero-unmarked.xml", std::u16string(u"<r><e a=\"1\"/>\0</r>", 18), false, false);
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
    const juce::File empty = folder.getChildFile("empty.xml");
    ASSERT_TRUE(empty.create());
    const juce::File markedBadly = Made("marked-badly.xml", "\xef\xbb\xbf<r a=\"\xc3\"/>", 13);
    // Older patch files end with a zero byte, which ends the text.
    const juce::File zero = Made("zero.xml", "<r a=\"1\"/>\n\0<junk", 17);
    const juce::File zeroInside = Made("zero-inside.xml", "\xef\xbb\xbf<r>\n<e/>\0</r>", 16);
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
        { wideDeclared, nullptr },
        { wideGuitar, nullptr },
        { wideGuitarBig, nullptr },
        // Counted from the file's first byte.
        { wideHigh, "is not UTF-16 text (byte 16: a high surrogate, U+D83C, with no low surrogate after it)" },
        { wideLow, "is not UTF-16 text (byte 16: a low surrogate, U+DFB8, with no high surrogate before it)" },
        { wideBigUnmarked, nullptr },
        { wideLittleUnmarked, nullptr },
        { wideZeroAfter, nullptr },
        // Counted from the file's first byte, its mark too.
        { wideZero, "holds a NUL character (byte 24) before the end of its document" },
        { wideZeroUnmarked, "holds a NUL character (byte 26) before the end of its document" },
        { accented, nullptr },
        { zero, nullptr },
        { zeroInside, "holds a NUL character (byte 11) before the end of its document" },
        { mangled, "is not UTF-8 text (byte 10)" },
        { cut, "is not UTF-8 text (byte 10)" },
        { overlong, "is not UTF-8 text (byte 6)" },
        { surrogate, "is not UTF-8 text (byte 6)" },
        { mark, "holds no element" },
        { empty, "holds no element" },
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
    for (const juce::File& file : { wide, wideDeclared })
        EXPECT_EQ(boundedxml::ReadFile(file, 1 << 20).xml->getStringAttribute("a"), juce::String::charToString(0xe9));
    const juce::String guitar = juce::String::fromUTF8("\xc3\xa9\xf0\x9f\x8e\xb8");
    for (const juce::File& file : { wideGuitar, wideGuitarBig, wideBigUnmarked, wideLittleUnmarked })
    {
        EXPECT_EQ(boundedxml::ReadFile(file, 1 << 20).xml->getStringAttribute("a"), guitar);
        // The same text for a reader of text (the settings).
        juce::String text;
        EXPECT_EQ(boundedxml::ReadTextFile(file, 1 << 20, text), "");
        EXPECT_EQ(text, "<r a=\"" + guitar + "\"/>");
    }

    // The limit holds to the byte.
    juce::MemoryBlock bytes;
    EXPECT_TRUE(boundedxml::ReadFileBytes(good, good.getSize(), bytes).isEmpty());
    EXPECT_EQ(static_cast<juce::int64>(bytes.getSize()), good.getSize());
    EXPECT_EQ(boundedxml::ReadFileBytes(good, good.getSize() - 1, bytes), "is 10 bytes, more than the 9 bytes allowed");
    EXPECT_EQ(bytes.getSize(), 0u);
}

// No bytes at all (those of an empty file are no storage: a null pointer)
// are no document to each reader of bytes, which hands the C library no
// null pointer, not even with nothing to look at (the look for a NUL did:
// the sanitizers' build reported every empty settings file).
TEST(BoundedXmlTest, NoBytesAtAllAreNoDocument)
{
    const juce::MemoryBlock none;
    ASSERT_EQ(none.getData(), nullptr);
    EXPECT_EQ(boundedxml::ParseUtf8(nullptr, 0).error, "holds no element");
    EXPECT_EQ(boundedxml::ParseFileBytes(none).error, "holds no element");
    EXPECT_EQ(boundedxml::CheckReadsBack(nullptr, 0, juce::XmlElement("r"), 100, {}, "it"),
              "would not read back: it holds no element");
    EXPECT_FALSE(boundedxml::IsBinaryXml(nullptr, 0));
    EXPECT_EQ(boundedxml::ParseBinaryXml(nullptr, 0).error, "is not in the framework's binary form of XML");
    EXPECT_EQ(boundedxml::CheckBinaryXmlForFramework(nullptr, 0), "is not in the framework's binary form of XML");
    juce::String text = "before";
    EXPECT_EQ(boundedxml::DecodeUtf8(nullptr, 0, text), "");
    EXPECT_TRUE(text.isEmpty());
    text = "before";
    EXPECT_EQ(boundedxml::DecodeFileText(none, text), "");
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(boundedxml::FirstInvalidUtf8(nullptr, 0), 0u);
}
