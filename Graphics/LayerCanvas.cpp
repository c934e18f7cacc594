/*
 * Hands out texture records from a fixed array in slot order, records which id each slot serves,
 * and paints the ready-made button, panel, tile and text images into a new record's brightness
 * list. A builder takes a slot through CreateTexture or CreateNamedTexture, maps it with MapId,
 * gets the record from TextureAt, then clears and paints it; FindTexture later goes from id to
 * slot to record. The count of handed-out slots is the state they all share: it picks the next
 * slot, bounds the slots TextureAt accepts and feeds the automatic ids.
 */
#include "Graphics/LayerCanvas.h"

#include "Graphics/CompositePainters.h"

// max_load_factor is set before reserve because reserve sizes the bucket array from the current
// load factor; with 1.0 the map gets buckets for at least kSlots entries.
LayerCanvas::LayerCanvas()
    : textures(new Texture[kSlots])
{
    // Texture creation is rare but happens during frames: keep the map from
    // rehashing until it holds about as many ids as there are slots.
    idMap.max_load_factor(1.0f);
    idMap.reserve(kSlots);
}

LayerCanvas::~LayerCanvas() = default;

Texture* LayerCanvas::FindTexture(std::int32_t id, const char* /*name*/)
{
    // The map gives a slot and TextureAt checks it against the handed-out range, so an entry of 0
    // or one at or beyond Count() yields null rather than an unpainted record.
    const auto it = idMap.find(id);
    if (it == idMap.end())
        return nullptr;
    return TextureAt(it->second);
}

Texture* LayerCanvas::TextureAt(int slot)
{
    // Valid slots run from 1 to count - 1: on a fresh canvas (count 1) every slot is rejected, and
    // after one creation only slot 1 is accepted.
    if (slot <= 0 || slot >= count)
        return nullptr;
    return &textures[static_cast<std::size_t>(slot)];
}

int LayerCanvas::TakeSlot()
{
    // With count starting at 1 and kFullCount 999, slots 1 to 998 are handed out; the next call
    // returns -1 and leaves count unchanged.
    if (count >= kFullCount)
        return -1;
    const int slot = count++;
    // Gives the record its fresh values before the caller sets its own fields.
    textures[static_cast<std::size_t>(slot)].Reset();
    return slot;
}

int LayerCanvas::CreateTexture(std::int32_t id)
{
    const int slot = TakeSlot();
    if (slot < 0)
        return -1;
    Texture& t = textures[static_cast<std::size_t>(slot)];
    t.id = id;
    t.key = id;
    return slot;
}

int LayerCanvas::CreateNamedTexture(std::int64_t key, const char* name)
{
    const int slot = TakeSlot();
    if (slot < 0)
        return -1;
    Texture& t = textures[static_cast<std::size_t>(slot)];
    // The id stays at the 0 that Reset left; only the name pointer is stored, so the string must
    // outlive the texture.
    t.key = key;
    t.name = name;
    return slot;
}

void LayerCanvas::MapId(std::int32_t id, int slot)
{
    if (slot < 0)
        return;
    // operator[] inserts or overwrites, so mapping an id a second time points it at the new slot;
    // the old slot stays handed out but is no longer found by id.
    idMap[id] = slot;
}

Texture* LayerCanvas::CreateMappedTexture(std::int32_t id)
{
    const int slot = CreateTexture(id);
    if (slot < 0)
        return nullptr;
    MapId(id, slot);
    return TextureAt(slot);
}

Texture* LayerCanvas::CreateMappedNamedTexture(std::int64_t key, const char* name)
{
    const int slot = CreateNamedTexture(key, name);
    if (slot < 0)
        return nullptr;
    // The cast keeps the low 32 bits of the key, so keys that differ only above bit 31 share one
    // map entry and the later one wins.
    MapId(static_cast<std::int32_t>(key), slot);
    return TextureAt(slot);
}

namespace
{
// Paints a full rounded background, then three-stop vertical gradients (x1 equals x2) over the
// upper and lower halves, then the label over the whole unit square.
void PaintButton(DrawList& list, const char* text, std::uint32_t background, std::uint32_t textArgb)
{
    list.SetColour(background);
    list.RoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);

    GradientSpec top;
    top.count = 3;
    top.x1 = 0.5f;
    top.y1 = 0.0f;
    top.x2 = 0.5f;
    top.y2 = 0.5f;
    top.radial = 0;
    // The upper gradient goes from light to mid grey, most of the change falling in its first 15
    // percent.
    top.colours[0] = 0xFFAAAAAAu;
    top.colours[1] = 0xFF707070u;
    top.colours[2] = 0xFF5D5D5Du;
    top.percents[0] = 0;
    top.percents[1] = 15;
    top.percents[2] = 100;
    list.SetGradient(top);
    list.RoundedRect(0.01f, 0.02f, 0.98f, 0.52f, 0.1f, 0.0f);

    GradientSpec bottom;
    bottom.count = 3;
    bottom.x1 = 0.5f;
    bottom.y1 = 0.5f;
    bottom.x2 = 0.5f;
    bottom.y2 = 1.0f;
    bottom.radial = 0;
    // The lower gradient starts at 0xFF5D5D5D, the colour the upper one ends on, so the halves
    // meet without a step, and darkens mostly in its last 20 percent.
    bottom.colours[0] = 0xFF5D5D5Du;
    bottom.colours[1] = 0xFF565656u;
    bottom.colours[2] = 0xFF383838u;
    bottom.percents[0] = 0;
    bottom.percents[1] = 80;
    bottom.percents[2] = 100;
    list.SetGradient(bottom);
    list.RoundedRect(0.01f, 0.5f, 0.98f, 0.46f, 0.1f, 0.0f);

    list.SetColour(textArgb);
    list.Text(text, 1, DrawFont::Optima, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PaintTile(DrawList& list, const char* text, std::uint32_t argb, std::uint32_t textArgb)
{
    // Only the alpha byte chooses the style: 0x01000000 gives the bevelled tile, 0x00FFFFFF the
    // dark flat one.
    if ((argb >> 24) != 0)
    {
        // A bevelled grey tile, drawn as relief shape into the brightness list.
        list.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.0f, 0.5f);
    }
    else
    {
        list.SetColour(0xFF202020u);
        list.RoundedRect(0.02f, 0.02f, 1.0f, 1.0f, 0.1f, 0.0f);
    }
    if (text != nullptr)
    {
        list.SetColour(textArgb);
        list.Text(text, 1, DrawFont::Bebas, 0.05f, 0.05f, 0.9f, 0.9f);
    }
}

void PaintText(DrawList& list, const char* text, std::uint32_t argb, std::uint8_t font)
{
    list.SetColour(argb);
    list.Text(text, 1, font, 0.0f, 0.0f, 1.0f, 1.0f);
}

// The automatic id of a builder without one.
std::int32_t AutomaticId(int count)
{
    // Callers pass count before the slot is taken, so the id is the new slot plus 1000: on a fresh
    // canvas count is 1, giving id 1001 in slot 1.
    return count + 1000;
}
} // namespace

Texture* LayerCanvas::AddButton(const char* text, std::uint32_t background, std::uint32_t textArgb)
{
    Texture* t = CreateMappedTexture(AutomaticId(count));
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintButton(t->brightness, text, background, textArgb);
    return t;
}

Texture* LayerCanvas::AddPanel(const char* text, std::uint32_t argb)
{
    Texture* t = CreateMappedTexture(AutomaticId(count));
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintTitledPanel(t->brightness, argb, text);
    return t;
}

Texture* LayerCanvas::AddNamedPanel(std::int64_t key, const char* name, const char* text, std::uint32_t argb)
{
    Texture* t = CreateMappedNamedTexture(key, name);
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintTitledPanel(t->brightness, argb, text);
    return t;
}

Texture* LayerCanvas::AddTile(const char* text, std::uint32_t argb, std::uint32_t textArgb)
{
    Texture* t = CreateMappedTexture(AutomaticId(count));
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintTile(t->brightness, text, argb, textArgb);
    return t;
}

Texture* LayerCanvas::AddNamedTile(std::int64_t key, const char* name, const char* text, std::uint32_t argb,
                                   std::uint32_t textArgb)
{
    Texture* t = CreateMappedNamedTexture(key, name);
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintTile(t->brightness, text, argb, textArgb);
    return t;
}

Texture* LayerCanvas::AddNamedLabel(std::int64_t key, const char* name, const char* text, std::uint32_t argb)
{
    Texture* t = CreateMappedNamedTexture(key, name);
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintText(t->brightness, text, argb, DrawFont::Bebas);
    return t;
}

Texture* LayerCanvas::AddNamedText(std::int64_t key, const char* name, const char* text, std::uint32_t argb,
                                   std::uint8_t font)
{
    Texture* t = CreateMappedNamedTexture(key, name);
    if (t == nullptr)
        return nullptr;
    t->brightness.Clear();
    PaintText(t->brightness, text, argb, font);
    return t;
}

void PaintButtonTexture(Texture& texture, const char* label, bool active, float level)
{
    if (texture.brightness.ContainsText(label))
        return;
    // All three lists are emptied so that no earlier label or meter shape remains under the new
    // one.
    texture.ClearLists();

    texture.brightness.SetColour(DrawList::GreyLevel(level));
    texture.brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.brightness.stretch = 0;

    texture.relief.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.0f, 0.5f);

    std::uint32_t labelColour = 0;
    if (active)
    {
        // The white rounded shape in the meter list is the mask the composite shader lights from
        // the sprite's meter value; the label on it is drawn dark.
        texture.meter.SetColour(0xFFFFFFFFu);
        texture.meter.RoundedRect(0.02f, 0.1f, 0.96f, 0.8f, 0.2f, 0.0f);
        labelColour = 0xFF202020u;
    }
    else
    {
        // An embossed label.
        texture.relief.SetColour(0xFF333333u);
        // Uses the same rectangle as the brightness label below, so the embossed text lies under
        // it.
        texture.relief.Text(label, 1, DrawFont::Bebas, 0.05f, 0.0f, 0.9f, 1.05f);
        // The label grey is 0.1 below the background: a level of 0.6 gives a label at 0.5.
        labelColour = DrawList::GreyLevel(level - 0.1f);
    }

    texture.brightness.SetColour(labelColour);
    texture.brightness.Text(label, 1, DrawFont::Bebas, 0.05f, 0.0f, 0.9f, 1.05f);
}
