/*
 * Gives the optional View hooks do-nothing defaults and runs the frame protocol. AddSprite and
 * AppendChildSprites build the sprite list that AllTextures scans for textures from other
 * canvases.
 */
#include "Graphics/Toolkit/View.h"

#include <algorithm>
#include <cmath>
#include <functional>

View::View(ViewOwner* viewOwner)
    : owner(viewOwner)
{
}

View::~View() = default;

juce::Image* View::GetUploadImage(AtlasRect& /*rect*/)
{
    return nullptr;
}

void View::MouseOver(Sprite /*hovered*/, Texture* /*texture*/, View* /*spriteOwner*/)
{
}

const char* View::GetHoverText(Texture* /*texture*/)
{
    return nullptr;
}

void View::Setup(std::vector<Texture*>& /*toBake*/)
{
}

bool View::KeyPressed(int /*character*/)
{
    return false;
}

void View::CollectTextures(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake)
{
    sprites.clear();
    if (!setUp)
    {
        Setup(toBake);
        setUp = true;
    }
    Update(area, mouse, toBake);
    // Slot 0 is never queued; the area is computed in 64 bits so width times height cannot
    // overflow.
    for (int slot = 1; slot < canvas.Count(); ++slot)
    {
        Texture* t = canvas.TextureAt(slot);
        if (static_cast<std::int64_t>(t->width) * t->height >= 1 && t->brightness.changed)
            toBake.push_back(t);
    }
}

Sprite& View::AddSprite(const Sprite& sprite)
{
    if (Texture* t = sprite.texture)
    {
        if (sprite.w > static_cast<float>(t->width))
            t->width = static_cast<std::int32_t>(std::lround(sprite.w));
        if (sprite.h > static_cast<float>(t->height))
            t->height = static_cast<std::int32_t>(std::lround(sprite.h));
    }
    sprites.push_back(sprite);
    Sprite& copy = sprites.back();
    // The copy takes the current colour whatever the sprite carried; the returned reference may be
    // invalidated by the next append.
    copy.colour = CurrentSpriteColour();
    return copy;
}

void View::AppendChildSprites(const View& child)
{
    sprites.insert(sprites.end(), child.sprites.begin(), child.sprites.end());
}

void View::AllTextures(std::vector<Texture*>& out)
{
    const int count = canvas.Count();
    for (int slot = 1; slot < count; ++slot)
        out.push_back(canvas.TextureAt(slot));

    const std::size_t foreignStart = out.size();
    const Texture* first = count > 1 ? canvas.TextureAt(1) : nullptr;
    const std::less<const Texture*> before;
    for (const Sprite& s : sprites)
    {
        const Texture* t = s.texture;
        if (t == nullptr)
            continue;
        // Ownership by address: the canvas's textures are treated as one array from slot 1, and
        // std::less orders even unrelated pointers.
        const bool own = first != nullptr && !before(t, first) && before(t, first + (count - 1));
        if (!own)
            out.push_back(s.texture);
    }
    // Only the foreign part is sorted and deduplicated, so slot order is kept and a texture shown
    // by several sprites is listed once.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(foreignStart), out.end(), before);
    out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(foreignStart), out.end()), out.end());
}
