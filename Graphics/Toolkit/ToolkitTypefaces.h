#pragma once

// The typefaces that draw lists ask for by name, loaded from the font archive
// embedded in the program: a ZIP archive whose entries "bebasneue.font",
// "prosto-one.font", "xolonium.font" and "optima.font" each hold one typeface
// in the framework's serialised custom-typeface form.
//
// Names resolve exactly: "bebas", "Optima", "Prosto-One" and "Xolonium" to
// their faces; "QIRO" (a face the archive does not carry) and every other name
// to the fallback face. The fallback stands in for the framework's default
// sans-serif face and is itself embedded (the "optima.font" glyphs under the
// name kFallbackName), so no text the toolkit draws ever depends on the fonts
// installed on the machine. A character that a face lacks is drawn as the
// face's replacement character instead of being looked up elsewhere.
//
// The set is built once per process on first use and never changes after;
// the faces grow their own glyph tables when they meet a character they lack,
// which happens on the thread that draws (the GL thread).

#include <juce_graphics/juce_graphics.h>

class ToolkitTypefaces
{
public:
    // The archive's entries, in the order the editor shell loads them.
    static constexpr const char* kArchiveEntries[4] = {"bebasneue.font", "prosto-one.font", "xolonium.font",
                                                       "optima.font"};

    static constexpr const char* kFallbackName = "Toolkit Sans";

    // The set loaded from the embedded archive.
    static const ToolkitTypefaces& Embedded();

    // Loads the faces from a font archive held in memory. An entry that is
    // missing or unreadable leaves its name resolving to the fallback.
    ToolkitTypefaces(const void* archive, size_t size);

    // The face for a typeface name (compared exactly); the fallback for any
    // name without a face of its own.
    juce::Typeface::Ptr ForName(const juce::String& name) const;

    // A font of that face at a height in pixels.
    juce::Font FontFor(const juce::String& name, float height) const;

    // The face used for unknown names and for the framework's default font.
    juce::Typeface::Ptr Fallback() const { return fallback; }

    // The font drawn where the framework's default font is asked for: the
    // fallback face at the framework's default height.
    juce::Font DefaultFont() const;

    // The embedded archive's bytes.
    static const void* ArchiveData();
    static size_t ArchiveSize();

private:
    juce::Typeface::Ptr bebas, prostoOne, xolonium, optima, fallback;
};
