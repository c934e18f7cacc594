#pragma once

// Texture atlas packing. Every frame a view hands over the textures whose
// content changed; PackTextures decides which must be baked, finds each a
// rectangle in the view's 2048 x 2048 atlas and writes the texture's three
// draw lists into the packer's three job lists (brightness, relief, meter),
// each behind a target record naming the rectangle. The job lists are then
// replayed into images and uploaded (DrawListReplay.h, AtlasImage.h), and
// emptied by whoever uploads them.
//
// Free space is a list of rectangles, first-fit within equal rows and
// best-fit by height otherwise; a one-pixel column separates neighbours in a
// row, and the first row and column of the atlas stay unused. A texture keeps
// its rectangle while it fits inside it in both directions and gets a new one
// as soon as it outgrows it in either (it is never squeezed into a rectangle
// of another shape). The space of a left rectangle comes back only with a
// reset: RepackView (ViewFrame.h) repacks the whole view from scratch when a
// texture finds no room and textures have been placed since the last reset,
// so a long session never runs out of atlas for space that is no longer used.
//
// GL thread only.

#include "Graphics/DrawList.h"
#include "Graphics/Texture.h"

#include <cstdint>
#include <vector>

class AtlasPacker
{
public:
    struct FreeRect
    {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t w = 0;
        std::int32_t h = 0;
        bool operator==(const FreeRect&) const = default;
    };

    static constexpr int kAtlasSize = 2048;
    static constexpr int kReservedFreeRects = 200;

    // Set by Reset: the atlas image must be rebuilt as a whole instead of
    // rectangle by rectangle. Cleared by whoever uploads.
    bool fullRepaint = false;
    std::int32_t width = kAtlasSize;
    std::int32_t height = kAtlasSize;
    DrawList brightnessJobs;
    DrawList reliefJobs;
    DrawList meterJobs;

    AtlasPacker();

    // Fresh job lists, the full-repaint flag set, and the whole atlas except
    // its first row and column free.
    void Reset();

    // Finds room for w x h: sets the texture's atlas corner and baked size and
    // returns true, or returns false when no free rectangle can take it.
    bool Place(Texture& texture, int w, int h);

    const std::vector<FreeRect>& FreeRects() const { return freeRects; }

    // Textures placed by passes that did not start from a reset, since the
    // last reset: 0 means the atlas holds a from-scratch packing.
    int PlacedSinceReset() const { return placedSinceReset; }

    // Empties the three job lists after an upload (buffers kept).
    void ClearJobs();

private:
    friend int PackTextures(AtlasPacker&, const std::vector<Texture*>&, bool);

    std::vector<FreeRect> freeRects;
    std::vector<Texture*> order; // scratch of PackTextures, kept between frames
    int placedSinceReset = 0;
};

// The size a texture is baked at: its width and height (0 by 0 below one
// pixel of area), divided by bake divisors of 2 or more, and 3 in a direction
// in which the brightness list may stretch.
void BakingSize(const Texture& texture, int& w, int& h);

// Places and writes the textures of the list that need baking; returns the
// number of textures that got a new rectangle, or -1 when one did not fit
// (those before it in size order stay placed and written, the rest keep their
// change marks). `repackEverything` resets the packer first.
int PackTextures(AtlasPacker& packer, const std::vector<Texture*>& textures, bool repackEverything);

// Texture coordinates of a sprite's quad: twelve floats from index 6 * t, in
// the renderer's vertex order (right bottom, right top, left bottom, right top,
// left top, left bottom). The divisor is 2048 whatever the atlas size.
struct Sprite;
void TextureQuadUVs(int triangle, const Sprite& sprite, float* uvs);
