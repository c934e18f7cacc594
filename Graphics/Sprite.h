#pragma once

// A placement record for one frame. In a view's sprite list:
//   kind 0  texture quad at the pixel rectangle x, y, w, h (drawn at exactly
//           that size: a w or h of 0 gives an empty quad)
//   kind 1  thick polyline of `count` (x, y) points filled with one texel of
//           its texture; band width = min(w, h) of the previous sprite's
//           rectangle times `lineSize`
//   kind 2  step bars of its texture along `count` (x, y) points; bar height =
//           the previous sprite's height times `lineSize`
//   kind 3  glowing line plot of `count` samples; point i at
//           x = r.x + r.w * i / (count - 1), sample index round(i * stride)
//   kind 4  glowing line plot of `count` (x, y) points; x = r.x + r.w * x_i
//   kind 6  light setter for the sprites after it: x, y light position as
//           fractions of the view (0 keeps the previous value), w intensity,
//           h distance
// Other kinds are not drawn. Kinds 1 to 4 have no rectangle of their own: they
// are drawn inside the rectangle r of the sprite just before them in the same
// list, plots at y = r.y + r.h * (offset + v * scale). The renderer draws at
// most 256 points of a plot.
//
// The module host services keep panel controls (kinds 1 knob, 3 button,
// 4 slider, 6 region) in records of this layout in a list of their own; those
// are hit-tested, never drawn.

#include <cstdint>

struct Texture;

struct Sprite
{
    std::int32_t kind = 0;
    Texture* texture = nullptr; // kinds 0, 1, 2 (not drawn without one); null otherwise

    float x = 0.0f; // kind 0: pixel rectangle; kind 6: light x, y, intensity, distance
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    const float* data = nullptr; // kinds 1 to 4, not owned: samples or (x, y) pairs
    std::int32_t count = 0;      // number of samples or points
    float lineSize = 0.0f;       // kinds 1, 2: thickness factor; kinds 3, 4: glow line size
    float scale = 1.0f;          // kinds 3, 4
    float offset = 0.0f;         // kinds 3, 4
    float stride = 1.0f;         // kind 3

    float value = 0.5f;        // meter value of a quad
    std::uint8_t pass = 0;     // 0 first drawing pass, else the second
    std::uint32_t colour = 0;  // current colour when the sprite was made; red in the low byte
};

// ----- The toolkit's current colour -----
// Every sprite is stamped with the current colour when it is made. It is held
// with red in the low byte (0xAABBGGRR read as an integer), opaque black at
// start, and it stays in force across views and module panels until someone
// sets another one, so a tint set by one view carries into the sprites that a
// child view or a module panel adds after it.
//
// The value belongs to whoever renders, not to a single canvas: the render
// component keeps a SpriteColourState and binds it to the GL thread for
// the frame with ScopedSpriteColour, so that two editors never share or race
// on one colour. The module host's colour service is a plain function pointer
// that only takes the colour, which is why the value is reached through the
// thread instead of through an argument. A thread with nothing bound uses a
// colour of its own.
struct SpriteColourState
{
    std::uint32_t colour = 0xFF000000u;
};

// Binds `state` as the calling thread's current colour while alive; the
// previous binding comes back when it ends. Nest freely.
class ScopedSpriteColour
{
public:
    explicit ScopedSpriteColour(SpriteColourState& state);
    ~ScopedSpriteColour();
    ScopedSpriteColour(const ScopedSpriteColour&) = delete;
    ScopedSpriteColour& operator=(const ScopedSpriteColour&) = delete;

private:
    SpriteColourState* previous;
};

// Red in the low byte.
std::uint32_t CurrentSpriteColour();
// Stores a colour that already has red in its low byte (what views do).
void SetCurrentSpriteColour(std::uint32_t abgr);
// Stores a 0xAARRGGBB colour with red and blue exchanged (the module host's
// colour service).
void SetCurrentSpriteColourFromARGB(std::uint32_t argb);

// Exchanges the red and blue bytes: 0xAARRGGBB <-> 0xAABBGGRR.
constexpr std::uint32_t SwapRedBlue(std::uint32_t c)
{
    return (c & 0xFF00FF00u) | ((c & 0x00FF0000u) >> 16) | ((c & 0x000000FFu) << 16);
}

// A kind-0 sprite over a rectangle in the current colour, value 0.5, pass 0.
Sprite MakeAreaSprite(float x, float y, float w, float h, Texture* texture = nullptr);
