#pragma once

// The atlas as the renderer uploads it, built without OpenGL. Each texel holds
// four channels taken from the three replayed images of a texture:
//   red   the relief image's blue   (height for the bump lighting)
//   green the meter image's green   (the meter mask)
//   blue  the brightness image's blue
//   alpha the larger of the brightness and relief images' alpha (coverage)
// Colour components are read unpremultiplied. The draw lists normally paint
// greys, so only these components reach the atlas.
//
// SoftwareAtlas keeps the texels of one 2048 x 2048 atlas as RGBA bytes, the
// layout the renderer uploads. Bake replays a packer's job lists into it:
// the whole atlas after a reset, otherwise only the target rectangles.
//
// GL thread only.

#include "Graphics/Toolkit/AtlasPacker.h"
#include "Graphics/Toolkit/DrawListReplay.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// Merges the three images of one target, pixel by pixel, into `meter`
// (channels as above, stored unpremultiplied as red, green, blue, alpha of the
// image's pixels). The images must have the same size; a smaller one limits
// the merged area.
void MergeAtlasChannels(const juce::Image& brightness, const juce::Image& relief, juce::Image& meter);

// The same within one rectangle of the images.
void MergeAtlasChannels(const juce::Image& brightness, const juce::Image& relief, juce::Image& meter,
                        juce::Rectangle<int> area);

class SoftwareAtlas
{
public:
    static constexpr int kSize = AtlasPacker::kAtlasSize;

    SoftwareAtlas();

    // Replays the packer's job lists into the texels, then empties them and
    // clears the packer's full-repaint flag. Returns true when anything was
    // baked (the brightness job list was not empty).
    bool Bake(AtlasPacker& packer, const ToolkitTypefaces& fonts = ToolkitTypefaces::Embedded());

    // RGBA bytes of the texel at (x, y); (0, 0, 0, 0) outside the atlas.
    std::uint32_t TexelRGBA(int x, int y) const;
    const std::uint8_t* Texels() const { return texels.data(); }

    // Rectangles written by the last Bake (the whole atlas after a reset).
    const std::vector<AtlasRect>& LastUploads() const { return uploads; }

private:
    std::vector<std::uint8_t> texels; // kSize * kSize * 4, rows top to bottom
    std::vector<AtlasRect> uploads;
    // Atlas-sized images of a full bake, kept for the next one. Only the
    // target rectangles are read back, and the replay clears each of them
    // before painting it, so they need no clearing in between.
    juce::Image fullBrightness, fullRelief, fullMeter;
    std::vector<juce::Image> brightnessImages, reliefImages, meterImages;
    std::vector<AtlasRect> rects, reliefRects, meterRects;

    void CopyMerged(const juce::Image& merged, juce::Rectangle<int> from, int toX, int toY);
};
