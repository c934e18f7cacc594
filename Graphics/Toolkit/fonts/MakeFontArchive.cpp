// Build-time tool: turns TrueType files into the toolkit's font archive.
//
//   tonewire-make-font-archive <output.cpp> <symbol> (<entry> <family> <ttf> <width %>)...
//
// Every face is copied glyph by glyph (the character set below) into the
// framework's serialised custom-typeface form under the family name that the
// draw lists ask for, its glyphs, advances and kerning narrowed to the given
// percentage of their width (100 keeps the face as it is), then all faces
// are stored as entries of one ZIP archive,
// which is written out as a C++ source holding the archive's bytes. Entries
// carry a fixed time stamp so that the archive depends on the fonts alone.
//
// Kerning is taken for every ordered pair of copied characters.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <vector>

namespace
{
// The characters every face carries: printable ASCII, Latin-1, Latin
// Extended-A, common punctuation, arrows, a few geometric shapes and music
// signs, and the replacement character that stands in for anything else.
std::vector<juce::juce_wchar> CharacterSet()
{
    struct Range
    {
        juce::juce_wchar first, last;
    };
    static const Range ranges[] = {
        {0x20, 0x7E},     {0xA0, 0xFF},     {0x100, 0x17F},   {0x2010, 0x2027}, {0x2030, 0x203A},
        {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0x2190, 0x2195}, {0x2212, 0x2212}, {0x221E, 0x221E},
        {0x25A0, 0x25A1}, {0x25B2, 0x25B2}, {0x25B6, 0x25B6}, {0x25BC, 0x25BC}, {0x25C0, 0x25C0},
        {0x25CF, 0x25CF}, {0x2669, 0x266F}, {0xFFFD, 0xFFFD},
    };
    std::vector<juce::juce_wchar> set;
    for (const Range& r : ranges)
        for (juce::juce_wchar c = r.first; c <= r.last; ++c)
            set.push_back(c);
    return set;
}

bool SamePath(const juce::Path& a, const juce::Path& b)
{
    juce::MemoryOutputStream sa, sb;
    a.writePathToStream(sa);
    b.writePathToStream(sb);
    return sa.getMemoryBlock() == sb.getMemoryBlock();
}

// Copies the character set of `source` into a new face named `family`,
// every horizontal measure multiplied by `width`. Characters that the source
// lacks (it answers them with its missing-glyph box) are left out.
juce::MemoryBlock SerialiseFace(juce::Typeface& source, const juce::String& family, float width, int& copied)
{
    const juce::AffineTransform narrowing = juce::AffineTransform::scale(width, 1.0f);
    juce::Path missing;
    source.getOutlineForGlyph(0x10FFFD, missing); // a private code point no face maps

    juce::CustomTypeface face;
    face.setCharacteristics(family, source.getAscent(), false, false, 0xFFFD);

    struct Glyph
    {
        juce::juce_wchar c;
        float width;
    };
    std::vector<Glyph> glyphs;
    for (const juce::juce_wchar c : CharacterSet())
    {
        juce::Array<int> indexes;
        juce::Array<float> offsets;
        source.getGlyphPositions(juce::String::charToString(c), indexes, offsets);
        if (indexes.isEmpty() || offsets.size() < 2)
            continue;
        juce::Path outline;
        source.getOutlineForGlyph(indexes.getFirst(), outline);
        if (c != ' ' && c != 0xA0 && !outline.isEmpty() && SamePath(outline, missing))
            continue;
        outline.applyTransform(narrowing);
        face.addGlyph(c, outline, offsets[1] * width);
        glyphs.push_back({c, offsets[1]});
    }

    for (const Glyph& first : glyphs)
        for (const Glyph& second : glyphs)
        {
            juce::Array<int> indexes;
            juce::Array<float> offsets;
            source.getGlyphPositions(juce::String::charToString(first.c) + juce::String::charToString(second.c),
                                     indexes, offsets);
            if (offsets.size() > 1)
                face.addKerningPair(first.c, second.c, (offsets[1] - first.width) * width);
        }

    juce::MemoryOutputStream out;
    face.writeToStream(out);
    copied = static_cast<int>(glyphs.size());
    return out.getMemoryBlock();
}

bool WriteSource(const juce::File& file, const juce::String& symbol, const juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream text;
    text << "// Generated at build time from the fonts named in Graphics/Toolkit/CMakeLists.txt.\n"
         << "// Do not edit.\n\n"
         << "extern const unsigned char " << symbol << "[];\n"
         << "extern const int " << symbol << "Size;\n\n"
         << "const int " << symbol << "Size = " << static_cast<int>(bytes.getSize()) << ";\n"
         << "alignas(8) const unsigned char " << symbol << "[] = {\n";
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        text << static_cast<int>(data[i]) << ',';
        if (i % 32 == 31)
            text << '\n';
    }
    text << "0};\n";

    // Rewrites the file only when its content changes, so a rebuild of the
    // tool does not recompile the archive.
    if (file.existsAsFile() && file.loadFileAsString() == text.toString())
        return true;
    return file.replaceWithText(text.toString(), false, false, "\n");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || (argc - 3) % 4 != 0)
    {
        std::fprintf(stderr, "usage: %s <output.cpp> <symbol> (<entry> <family> <ttf> <width %%>)...\n", argv[0]);
        return 2;
    }

    juce::ZipFile::Builder archive;
    const juce::Time stamp(2000, 0, 1, 0, 0, 0, 0, false);
    for (int i = 3; i + 3 < argc; i += 4)
    {
        const juce::String entry(argv[i]);
        const juce::String family(argv[i + 1]);
        const juce::File ttf(juce::String(argv[i + 2]));
        const int percent = juce::String(argv[i + 3]).getIntValue();
        if (percent < 10 || percent > 100)
        {
            std::fprintf(stderr, "width of %s out of 10..100: %s\n", entry.toRawUTF8(), argv[i + 3]);
            return 2;
        }

        juce::MemoryBlock fontData;
        if (!ttf.loadFileAsData(fontData) || fontData.getSize() == 0)
        {
            std::fprintf(stderr, "cannot read %s\n", ttf.getFullPathName().toRawUTF8());
            return 1;
        }
        auto source = juce::Typeface::createSystemTypefaceFor(fontData.getData(), fontData.getSize());
        if (source == nullptr)
        {
            std::fprintf(stderr, "not a usable font: %s\n", ttf.getFullPathName().toRawUTF8());
            return 1;
        }
        int copied = 0;
        const juce::MemoryBlock face = SerialiseFace(*source, family, static_cast<float>(percent) / 100.0f, copied);
        if (copied < 95)
        {
            std::fprintf(stderr, "%s lacks printable ASCII (%d glyphs)\n", ttf.getFullPathName().toRawUTF8(),
                         copied);
            return 1;
        }
        archive.addEntry(new juce::MemoryInputStream(face, true), 9, entry, stamp);
    }

    juce::MemoryOutputStream zip;
    if (!archive.writeToStream(zip, nullptr))
    {
        std::fprintf(stderr, "cannot build the archive\n");
        return 1;
    }
    if (!WriteSource(juce::File(juce::String(argv[1])), juce::String(argv[2]), zip.getMemoryBlock()))
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
