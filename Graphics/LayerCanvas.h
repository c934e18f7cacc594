#pragma once

// The fixed store of textures that every view owns: 1000 texture records and a
// map from a 32-bit id to the slot holding the texture for that id. Views look
// their textures up by id every frame and create and paint one only when it is
// missing or its content must change; a slot, once handed out, stays with its
// id for the life of the canvas and is repainted in place. Slot 0 is never
// handed out, so a stored 0 always means "not created".
//
// A full canvas hands out nothing: CreateTexture answers -1, and the builders
// below then paint nothing and return null. At most 998 textures exist.
//
// GL thread only.

#include "Graphics/Texture.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

class LayerCanvas
{
public:
    static constexpr int kSlots = 1000;
    // Creation stops once this many slots (slot 0 included) have been handed out.
    static constexpr int kFullCount = 999;

    LayerCanvas();
    ~LayerCanvas();
    LayerCanvas(const LayerCanvas&) = delete;
    LayerCanvas& operator=(const LayerCanvas&) = delete;

    // Slots handed out so far, the reserved slot 0 included (starts at 1).
    int Count() const { return count; }
    bool IsFull() const { return count >= kFullCount; }

    // The texture stored for the id, or null when the map has no entry for it,
    // the entry is 0, or the entry is not a slot handed out. The name is
    // accepted for the callers' convenience and ignored.
    Texture* FindTexture(std::int32_t id, const char* name = nullptr);

    // Takes the next slot, resets its texture with id and key set to the id and
    // returns the slot; -1 when the canvas is full. The caller maps the id.
    int CreateTexture(std::int32_t id);
    // The same with key and name set and id left 0.
    int CreateNamedTexture(std::int64_t key, const char* name);

    // Stores a slot in the id map. A negative slot (a full canvas's answer) is
    // not stored.
    void MapId(std::int32_t id, int slot);

    // The texture of a handed-out slot, null for any other slot.
    Texture* TextureAt(int slot);

    // Create, map and return: null when the canvas is full. The named form maps
    // the key truncated to 32 bits.
    Texture* CreateMappedTexture(std::int32_t id);
    Texture* CreateMappedNamedTexture(std::int64_t key, const char* name);

    // ----- Ready-made builders -----
    // Each creates a texture (id = Count() + 1000, or the given key and name),
    // maps it, empties its brightness list and paints into it. Null when full.
    // A push button; the background and label colours default to the
    // rack's dark button.
    Texture* AddButton(const char* text, std::uint32_t background = 0xFF1A1A1Au, std::uint32_t textArgb = 0xFF333333u);
    Texture* AddPanel(const char* text, std::uint32_t argb);
    Texture* AddNamedPanel(std::int64_t key, const char* name, const char* text, std::uint32_t argb);
    // A colour with a non-zero alpha byte gives a bevelled grey tile, alpha 0 a
    // dark flat tile. The text may be null.
    Texture* AddTile(const char* text, std::uint32_t argb, std::uint32_t textArgb);
    Texture* AddNamedTile(std::int64_t key, const char* name, const char* text, std::uint32_t argb,
                          std::uint32_t textArgb);
    Texture* AddNamedLabel(std::int64_t key, const char* name, const char* text, std::uint32_t argb);
    Texture* AddNamedText(std::int64_t key, const char* name, const char* text, std::uint32_t argb,
                          std::uint8_t font);

private:
    int count = 1;
    std::unordered_map<std::int32_t, std::int32_t> idMap;
    std::unique_ptr<Texture[]> textures; // kSlots records, allocated once

    int TakeSlot();
};

// Repaints a push-button texture of the rack and its selectors. Does nothing
// when the brightness list already shows the label, so a change of `active` or
// `level` alone does not repaint it.
void PaintButtonTexture(Texture& texture, const char* label, bool active, float level);
