/*
 * Checks the embedded font archive and how faces are looked up in it. The first test opens the raw
 * zip data directly and deserialises each entry into a typeface, checking its name and that it has
 * glyph outlines. The second asks the Embedded() set for faces by name: only exact, case-sensitive
 * names reach their own face, and anything else gets the fallback. The last replays text into
 * pixels to show that characters no face has are all drawn as the replacement glyph.
 */
#include "Graphics/Toolkit/ToolkitTypefaces.h"

#include "tests/Graphics/Toolkit/ReplayFixture.h"

#include <gtest/gtest.h>

TEST(ToolkitTypefaces, TheEmbeddedArchiveHoldsTheFourSerialisedFaces)
{
    // With false the stream does not copy the data and reads the archive where it is embedded.
    juce::MemoryInputStream stream(ToolkitTypefaces::ArchiveData(), ToolkitTypefaces::ArchiveSize(), false);
    juce::ZipFile zip(stream);
    // Kept in the same order as kArchiveEntries, so entry i must deserialise to the face named
    // families[i].
    const char* const families[] = {"bebas", "Prosto-One", "Xolonium", "Optima"};
    for (int i = 0; i < 4; ++i)
    {
        const int index = zip.getIndexOfFileName(ToolkitTypefaces::kArchiveEntries[i]);
        ASSERT_GE(index, 0) << ToolkitTypefaces::kArchiveEntries[i];
        std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(index));
        ASSERT_NE(entry, nullptr);
        juce::CustomTypeface face(*entry);
        EXPECT_EQ(face.getName(), families[i]);
        // Every printable ASCII character has a glyph of its own.
        for (char c = 0x21; c < 0x7F; ++c)
        {
            juce::Path outline;
            EXPECT_TRUE(face.getOutlineForGlyph(c, outline) && !outline.isEmpty()) << families[i] << " " << c;
        }
    }
}

TEST(ToolkitTypefaces, NamesResolveExactlyAndEverythingElseToTheFallback)
{
    const ToolkitTypefaces& fonts = ToolkitTypefaces::Embedded();
    for (const char* name : {"bebas", "Optima", "Prosto-One", "Xolonium"})
    {
        ASSERT_NE(fonts.ForName(name), nullptr);
        EXPECT_EQ(fonts.ForName(name)->getName(), name);
        EXPECT_NE(fonts.ForName(name), fonts.Fallback()) << name;
    }
    // "optima" and "Bebas" differ from real names only in case, so lookup is case-sensitive; the
    // empty name and a generic family also fall back.
    for (const char* name : {"optima", "QIRO", "Bebas", "", "<Sans-Serif>"})
        EXPECT_EQ(fonts.ForName(name), fonts.Fallback()) << name;
    EXPECT_EQ(fonts.Fallback()->getName(), ToolkitTypefaces::kFallbackName);
    EXPECT_EQ(fonts.FontFor("Optima", 20.0f).getTypefacePtr(), fonts.ForName("Optima"));
    EXPECT_FLOAT_EQ(fonts.FontFor("Optima", 20.0f).getHeight(), 20.0f);
}

TEST(ToolkitTypefaces, ACharacterAFaceLacksIsDrawnAsItsReplacementGlyph)
{
    // Nothing is fetched from the fonts installed on the machine: a missing
    // character looks like the replacement character, whatever it is.
    auto draw = [](const char* utf8) {
        DrawList list;
        list.SetColour(0xFFFFFFFFu);
        list.Text(utf8, 1, DrawFont::Optima, 0, 0, 1, 1);
        return replaytest::Replay(list, 60, 30);
    };
    // The replacement character itself must leave ink, or the comparisons below would pass
    // trivially on blank images.
    const juce::Image replacement = draw("\xEF\xBF\xBD"); // U+FFFD
    EXPECT_FALSE(replaytest::InkBounds(replacement).isEmpty());
    EXPECT_TRUE(replaytest::SamePixels(draw("\xE4\xB8\xAD"), replacement)); // U+4E2D
    EXPECT_TRUE(replaytest::SamePixels(draw("\xF0\x9F\x8E\xB8"), replacement)); // U+1F3B8
    // An ordinary letter must differ from the replacement, so the identical images above are not
    // just a renderer that draws every string the same.
    EXPECT_FALSE(replaytest::SamePixels(draw("A"), replacement));
}
