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
        "<?xml version='1.0'?>\n<!-- a comment -->\n<?pi x?>\n<r a='1' b = \"&#233;&#x41;&AMP;\">"
        "text &lt;&gt;&quot;&apos; <![CDATA[<not> & an element]]><!-- <x> --><e/></r>\n<!-- after -->",
        "<r/>trailing text and <unclosed>", // what follows the root is not read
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
    };
    for (const Case& c : cases)
    {
        const boundedxml::Result read = boundedxml::Parse(c.text);
        EXPECT_EQ(read.xml, nullptr) << c.reason;
        EXPECT_TRUE(read.error.contains(c.reason)) << "wanted: " << c.reason << "\ngot: " << read.error;
    }
}

TEST(BoundedXmlTest, FilesAreReadOnlyWhenTheyAreSmallRegularFiles)
{
    TempFolder temp;
    const juce::File& folder = temp.folder;

    const juce::File good = folder.getChildFile("good.xml");
    ASSERT_TRUE(good.replaceWithText("<r a=\"1\"/>"));
    const juce::File marked = folder.getChildFile("marked.xml");
    ASSERT_TRUE(marked.replaceWithData("\xef\xbb\xbf<r a=\"1\"/>", 13));
    const juce::File wide = folder.getChildFile("wide.xml");
    const char16_t utf16[] = { 0xfeff, u'<', u'r', u' ', u'a', u'=', u'"', 0xe9, u'"', u'/', u'>' };
    ASSERT_TRUE(wide.replaceWithData(utf16, sizeof(utf16)));
    const juce::File accented = folder.getChildFile("accented.xml");
    ASSERT_TRUE(accented.replaceWithData("<r a=\"\xc3\xa9\xf0\x9f\x8e\xb8\"/>", 15));
    // Bytes that are no UTF-8: the framework would decode them past their
    // end.
    const juce::File mangled = folder.getChildFile("mangled.xml");
    ASSERT_TRUE(mangled.replaceWithData("<r>\n<VALUE\xd8\xd8\xd8 name=\"a\"/></r>", 28));
    const juce::File cut = folder.getChildFile("cut.xml");
    ASSERT_TRUE(cut.replaceWithData("<r a=\"1\"/>\xf0\x9f", 12));
    const juce::File overlong = folder.getChildFile("overlong.xml");
    ASSERT_TRUE(overlong.replaceWithData("<r a=\"\xc0\xaf\"/>", 11));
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
        { mangled, "is not UTF-8 text (byte 10)" },
        { cut, "is not UTF-8 text (byte 10)" },
        { overlong, "is not UTF-8 text (byte 6)" },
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
