#pragma once

// A drawable image of part of a view: a panel, a label, a button, a knob. It
// holds three draw lists, always in this order: brightness (what it looks
// like), relief (a grey height map that the composite shader turns into bump
// lighting) and meter (a mask that the shader lights from a sprite's meter
// value). The renderer bakes the lists into a texture atlas and remembers
// where.
//
// Textures live by value in a view's LayerCanvas, so their addresses are stable
// for the life of the view. GL thread only.

#include "Graphics/DrawList.h"

#include <cstdint>

struct Texture
{
    std::int32_t id = 0;          // the id it was created for; 0 for named textures
    std::int32_t atlasX = 0;      // top-left corner of the baked image in its atlas
    std::int32_t atlasY = 0;
    std::int32_t bakedWidth = 0;  // size of the area last baked into, pixels
    std::int32_t bakedHeight = 0;
    std::int32_t width = 0;       // size to bake at: grown to the largest sprite showing it
    std::int32_t height = 0;
    std::int64_t key = 0;         // the id, also for named textures
    const char* name = nullptr;   // not owned; null unless named
    std::uint8_t bakeDivX = 1;    // bake at width / bakeDivX when 2 or more
    std::uint8_t bakeDivY = 1;
    DrawList brightness;
    DrawList relief;
    DrawList meter;
    const char* helpText = nullptr; // not owned; hover help shown in help mode

    // Back to the state of a fresh texture (lists emptied, unmarked, stretch
    // bits 3; their buffers are kept).
    void Reset();

    // Empties all three lists.
    void ClearLists();

    // Whether any of the three lists has changed since it was last baked.
    bool AnyListChanged() const { return brightness.changed || relief.changed || meter.changed; }
};

// Key of a named texture: h = h * 101 + byte over the name's bytes, modulo 2^32.
// The key truncated to 32 bits is also the texture's id in the canvas map.
constexpr std::uint32_t TextureKeyFromName(const char* name)
{
    std::uint32_t h = 0;
    if (name != nullptr)
        for (const char* p = name; *p != 0; ++p)
            h = h * 101u + static_cast<std::uint8_t>(*p);
    return h;
}

// Id of a texture asked for at one place in the code: a number for the source
// file times 256781 plus the line, wrapped to 32 bits, so that every call site
// gets its own texture without naming it.
constexpr std::int32_t CallSiteTextureId(std::uint32_t fileNumber, int line)
{
    return static_cast<std::int32_t>(fileNumber * 256781u + static_cast<std::uint32_t>(line));
}
