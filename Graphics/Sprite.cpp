/*
 * Keeps a current sprite colour per thread: calls read and write the state bound by the innermost
 * live ScopedSpriteColour, or else the thread's own fallback, and MakeAreaSprite stamps that value
 * into each new quad.
 */
#include "Graphics/Sprite.h"

namespace
{
// The colour of a thread that has nothing bound, and the binding itself.
thread_local SpriteColourState unboundColour;
thread_local SpriteColourState* boundColour = nullptr;

SpriteColourState& ActiveColour()
{
    return boundColour != nullptr ? *boundColour : unboundColour;
}
} // namespace

ScopedSpriteColour::ScopedSpriteColour(SpriteColourState& state)
    : previous(boundColour)
{
    // Each binding saves the one it replaces; end bindings in reverse order, and keep the bound
    // state alive while bound.
    boundColour = &state;
}

ScopedSpriteColour::~ScopedSpriteColour()
{
    boundColour = previous;
}

std::uint32_t CurrentSpriteColour()
{
    return ActiveColour().colour;
}

void SetCurrentSpriteColour(std::uint32_t abgr)
{
    ActiveColour().colour = abgr;
}

void SetCurrentSpriteColourFromARGB(std::uint32_t argb)
{
    ActiveColour().colour = SwapRedBlue(argb);
}

Sprite MakeAreaSprite(float x, float y, float w, float h, Texture* texture)
{
    Sprite s;
    s.kind = 0;
    s.texture = texture;
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.value = 0.5f;
    s.pass = 0;
    s.colour = CurrentSpriteColour();
    return s;
}
