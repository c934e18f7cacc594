#pragma once

// Draw-list replay: turns the records of a draw list into pixels with the
// framework's 2D graphics on software ARGB images.
//
// The atlas packer copies every changed texture's lists into three job lists
// (brightness, relief, meter), each texture's records behind a target record
// (op 1) naming its rectangle in the atlas. RenderAtlasImage paints a whole
// job list into one atlas-sized image, clearing and clipping each target
// rectangle so that repainting one texture never touches its neighbours;
// RenderTextureImages paints each target into an image of its own for a
// sub-image upload. Both hand every record other than op 1 to ReplayDrawList.
//
// Fractions in a record map to pixels of the region being painted:
// px = rx + x * rw, py = ry + y * rh, pw = w * rw, ph = h * rh. Text fonts are
// asked for by typeface name and resolved through a ToolkitTypefaces set.
//
// Records are read only up to the list's used count: a record cut short by it
// paints nothing and ends the walk. Records that carry raw addresses (the
// encoded-image and sample-plot records) are stepped over and paint nothing:
// no writer of the system produces them and an address in a byte list cannot
// be checked.
//
// GL thread only (the images and the graphics context live for one call).

#include "Graphics/DrawList.h"
#include "Graphics/Toolkit/ToolkitTypefaces.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// Where one target of a job list goes, in pixels of the atlas.
struct AtlasRect
{
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// What the replay keeps between records: the graphics context (current fill,
// font, transform, clip and saved states), the fonts, and how many states the
// rotation records of the current target have saved, so that a restore never
// pops a state it did not push and the next target starts clean.
struct ReplayContext
{
    juce::Graphics& g;
    const ToolkitTypefaces& fonts;
    int rotations = 0;

    ReplayContext(juce::Graphics& graphics, const ToolkitTypefaces& typefaces)
        : g(graphics), fonts(typefaces)
    {
    }

    // Restores every state that rotation records saved and did not restore.
    void EndRotations();
};

// Paints one record. `position` points just after the opcode byte and is
// advanced past the record's fields; an opcode without a record of its own
// paints nothing and consumes nothing.
void ReplayDrawList(std::uint8_t opcode, const std::uint8_t* data, int used, ReplayContext& context, int& position,
                    float rx, float ry, float rw, float rh);

// Replays a whole job list into an atlas image; records before the first
// target use the region (0, 0, 0, 0).
void RenderAtlasImage(const DrawList& jobs, juce::Image& atlas,
                      const ToolkitTypefaces& fonts = ToolkitTypefaces::Embedded());

// Replays each target of a job list into a new ARGB image of the target's
// size, cleared to transparent; appends the images and their rectangles in
// target order. A target without area gets a null image.
void RenderTextureImages(const DrawList& jobs, std::vector<juce::Image>& images, std::vector<AtlasRect>& rects,
                         const ToolkitTypefaces& fonts = ToolkitTypefaces::Embedded());

// How the replay sets a text record of `layout` and `font` in a box of bw by
// bh pixels: the font; whether it reads upwards (a box more than twice as
// tall as wide); and the lines: 0 for a text cut to its box with an ellipsis
// (upwards texts, the product names in the display face), 1 for a line
// fitted into the box (layouts 0 and 1: a line too wide for the box is split
// over two lines at half the box's height, or elided when it is one word of
// at most 12 characters), n for n word-wrapped lines (layout n >= 2).
struct TextSetting
{
    juce::Font font;
    bool upwards = false;
    int lines = 1;
};
TextSetting SetText(const ToolkitTypefaces& fonts, const juce::String& text, int layout, int font, float bw,
                    float bh);

// Lays a one-line text out in its box as the replay draws it.
void ArrangeFittedText(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                       juce::Rectangle<float> box);

// Whether the replay draws a text record whole on one line: not split over
// two lines and not elided (a fitted line that is too wide may still be set
// smaller on one line). Texts of wrapped layouts always are.
bool TextDrawnWhole(const ToolkitTypefaces& fonts, const juce::String& text, int layout, int font, float bw,
                    float bh);

// Appends a closed needle outline: angle 0 points up, angles grow clockwise;
// tip at 0.9 r, a rounded tail at 0.8 r behind the centre.
void BuildNeedlePath(juce::Path& path, float angle, float r, float cx, float cy);

// The grey of a relief level: white at HSB brightness `level`, opaque.
juce::Colour ReliefGrey(float level);
