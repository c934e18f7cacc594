#include "engine/ModuleAPI.h"

#include "Graphics/Texture.h"

#include <cmath>
#include <cstdint>

namespace
{
// One side of a placed sprite: a fraction of the parent's side when
// positive, an absolute size when negative.
float PlacedSize(float size, float parentSize)
{
    if (size > 0.0f)
        return parentSize * size;
    if (size < 0.0f)
        return -size;
    return 0.0f;
}

// A texture side grown to a sprite side, kept inside the 32-bit range.
std::int32_t GrownSide(std::int32_t side, float spriteSide)
{
    if (!(spriteSide > static_cast<float>(side)))
        return side;
    if (!(spriteSide < 2.0e9f))
        return 2000000000;
    return static_cast<std::int32_t>(std::lround(spriteSide));
}
} // namespace

Sprite ModuleAPI::MakeSprite(const Sprite& parent, float x, float y, float w, float h, float aspect)
{
    return PlaceSpriteInParent(parent, x, y, w, h, aspect);
}

void ModuleAPI::SetColour(std::uint32_t argb)
{
    SetCurrentSpriteColourFromARGB(argb);
}

void ModuleAPI::AddRegion(float x, float y, float w, float h)
{
    Sprite region = MakeAreaSprite(x, y, w, h);
    region.kind = 6;
    AddSprite(region);
}

Sprite PlaceSpriteInParent(const Sprite& parent, float x, float y, float w, float h, float aspect)
{
    Sprite sprite = MakeAreaSprite(parent.x + parent.w * x, parent.y + parent.h * y, PlacedSize(w, parent.w),
                                   PlacedSize(h, parent.h));
    FitSpriteToAspect(sprite, aspect);
    return sprite;
}

void FitSpriteToAspect(Sprite& sprite, float aspect)
{
    if (aspect == 0.0f)
        return;
    if (sprite.w / sprite.h > aspect)
    {
        // Too wide: keep the height, centre the narrower width.
        sprite.x += (sprite.w - sprite.h * aspect) * 0.5f;
        sprite.w = sprite.h * aspect;
    }
    else
    {
        sprite.y += (sprite.h - sprite.w / aspect) * 0.5f;
        sprite.h = sprite.w / aspect;
    }
}

void GrowTextureToSprite(Texture& texture, const Sprite& sprite)
{
    texture.width = GrownSide(texture.width, sprite.w);
    texture.height = GrownSide(texture.height, sprite.h);
}
