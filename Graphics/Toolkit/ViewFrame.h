#pragma once

// The renderer's side of the frame protocol, without OpenGL. For each live
// view, from the last added (the overlay on top) down to the first:
//   1. an area sprite over the whole user interface (kind 0, value 0.5, the
//      current colour); a size different from the view's last one makes the
//      view dirty;
//   2. CollectTextures, then every texture of the view whose brightness list
//      changed, or every texture it holds or shows while it is dirty (a
//      texture may then be listed twice; the packer bakes it once);
//   3. the textures are packed into the view's atlas (RepackView), the dirty
//      mark is cleared;
//   4. a view that captures the mouse marks it consumed for the views below.
// Afterwards the hovered sprite is looked up over all live views. Batching
// sprites and drawing them is the OpenGL renderer's.
//
// GL thread only.

#include "Graphics/Toolkit/AtlasPacker.h"
#include "Graphics/Toolkit/View.h"

#include <vector>

// Packs the textures of `view` listed in `toBake`, repacking the view from
// scratch when it is dirty, and once more from scratch (with every texture it
// holds or shows) when a texture finds no room after places made since the
// last reset. Returns PackTextures' answer (-1: some texture still does not
// fit; the renderer logs it).
int RepackView(AtlasPacker& packer, View& view, std::vector<Texture*>& toBake);

// One view's turn in a frame (steps 1 to 4 above) at a user-interface size of
// width x height. `toBake` is emptied first and reused. Returns the packing
// answer.
int RunViewFrame(View& view, int width, int height, MouseState& mouse, AtlasPacker& packer,
                 std::vector<Texture*>& toBake);

struct HoveredSprite
{
    const Sprite* sprite = nullptr; // null when the pointer is over no sprite
    View* owner = nullptr;
};

// The sprite with the smallest area (at most 999,999 square pixels) whose
// rectangle holds the pointer, edges included; between equal areas the later
// one, in view order then list order. When it shows a texture the first live
// view's MouseOver is told.
HoveredSprite FindHoveredSprite(const std::vector<View*>& liveViews, const MouseState& mouse);
