#include "Graphics/Toolkit/ToolkitTypefaces.h"

// Made at build time by tonewire-make-font-archive.
extern const unsigned char kToolkitFontArchive[];
extern const int kToolkitFontArchiveSize;

namespace
{
constexpr juce::juce_wchar kReplacementCharacter = 0xFFFD;

// A serialised face that answers a missing character with its replacement
// glyph (or '?'), so that drawing never reaches for a system font.
class EmbeddedTypeface final : public juce::CustomTypeface
{
public:
    explicit EmbeddedTypeface(juce::InputStream& serialised)
        : juce::CustomTypeface(serialised)
    {
    }

    void Rename(const juce::String& newName) { setCharacteristics(newName, getStyle(), getAscent(), 0); }

protected:
    bool loadGlyphIfPossible(juce::juce_wchar character) override
    {
        if (character == kReplacementCharacter || character == '?')
            return false;
        for (const juce::juce_wchar stand : {kReplacementCharacter, static_cast<juce::juce_wchar>('?')})
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            getGlyphPositions(juce::String::charToString(stand), glyphs, offsets);
            juce::Path outline;
            if (glyphs.size() == 1 && glyphs.getFirst() == static_cast<int>(stand) && offsets.size() > 1
                && getOutlineForGlyph(static_cast<int>(stand), outline))
            {
                addGlyph(character, outline, offsets[1]);
                return true;
            }
        }
        return false;
    }
};

juce::ReferenceCountedObjectPtr<EmbeddedTypeface> ReadFace(juce::ZipFile& zip, const char* entryName)
{
    const int index = zip.getIndexOfFileName(entryName);
    if (index < 0)
        return nullptr;
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return nullptr;
    juce::ReferenceCountedObjectPtr<EmbeddedTypeface> face(new EmbeddedTypeface(*stream));
    // A stream that was not a serialised face leaves a nameless, empty face.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face->getGlyphPositions("A", glyphs, offsets);
    if (face->getName().isEmpty() || offsets.size() < 2 || offsets[1] <= 0.0f)
        return nullptr;
    return face;
}
} // namespace

const void* ToolkitTypefaces::ArchiveData()
{
    return kToolkitFontArchive;
}

size_t ToolkitTypefaces::ArchiveSize()
{
    return static_cast<size_t>(kToolkitFontArchiveSize);
}

const ToolkitTypefaces& ToolkitTypefaces::Embedded()
{
    static const ToolkitTypefaces set(ArchiveData(), ArchiveSize());
    return set;
}

ToolkitTypefaces::ToolkitTypefaces(const void* archive, size_t size)
{
    juce::MemoryInputStream archiveStream(archive, size, false);
    juce::ZipFile zip(archiveStream);

    bebas = ReadFace(zip, kArchiveEntries[0]);
    prostoOne = ReadFace(zip, kArchiveEntries[1]);
    xolonium = ReadFace(zip, kArchiveEntries[2]);
    optima = ReadFace(zip, kArchiveEntries[3]);

    // The fallback: the "optima.font" glyphs again, as a face object of its
    // own under a name that no installed font has (the framework's glyph cache
    // tells faces apart by name).
    if (auto face = ReadFace(zip, kArchiveEntries[3]))
    {
        face->Rename(kFallbackName);
        fallback = face;
    }
    else
    {
        for (const auto& any : {bebas, prostoOne, xolonium})
            if (any != nullptr && fallback == nullptr)
                fallback = any;
    }
    if (fallback == nullptr) // an archive without any face: the framework's own
        fallback = juce::Font::getDefaultTypefaceForFont(juce::Font());
}

juce::Typeface::Ptr ToolkitTypefaces::ForName(const juce::String& name) const
{
    juce::Typeface::Ptr face;
    if (name == "bebas")
        face = bebas;
    else if (name == "Optima")
        face = optima;
    else if (name == "Prosto-One")
        face = prostoOne;
    else if (name == "Xolonium")
        face = xolonium;
    // "QIRO" is never loaded and, like every other name, gets the fallback.
    return face != nullptr ? face : fallback;
}

juce::Font ToolkitTypefaces::FontFor(const juce::String& name, float height) const
{
    return juce::Font(ForName(name)).withHeight(height);
}

juce::Font ToolkitTypefaces::DefaultFont() const
{
    return juce::Font(fallback);
}
