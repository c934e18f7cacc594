#pragma once

// The base class of every screen of the user interface and of ListView.
//
// Immediate mode: on the GL thread, every frame, each live view empties
// its sprite list and rebuilds it in Update, looking its textures up by id in
// its own LayerCanvas (creating and painting one only when it is missing or
// its content must change), hit-testing the frame's MouseState and acting on
// clicks and drags at once. The textures whose brightness list changed are
// collected for baking; the sprites are drawn afterwards.
//
// Frame protocol, per view (the renderer's side is ViewFrame.h):
//   CollectTextures: empty the sprites; Setup once before the first Update;
//   Update; then append every shown texture (width * height >= 1) of the
//   canvas whose brightness list changed, in slot order.
// A view embeds a child by running the child's CollectTextures inside its own
// Update (same mouse, same list, an area of its choosing) and then appending
// the child's sprites with AppendChildSprites; the child's textures stay in
// the child's canvas.
//
// Views are created, updated and destroyed on the GL thread only; they
// read the mouse record and the application's state without locking.

#include "Graphics/LayerCanvas.h"
#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"

#include <cstdint>
#include <vector>

namespace juce
{
class Image;
}

class View;

// What shows a view: the render component. Views use it to add overlay views
// (it owns them from then on) and to remove themselves; both take effect
// between frames.
class ViewOwner
{
public:
    virtual ~ViewOwner() = default;
    virtual void AddView(View* view) = 0;
    virtual void RemoveView(View* view) = 0;
};

struct AtlasRect;

class View
{
public:
    LayerCanvas canvas;
    std::vector<Sprite> sprites; // this frame's sprites, in drawing order
    bool setUp = false;
    ViewOwner* owner = nullptr;
    // Set when the view is added and whenever the user-interface size differs
    // from the last one it saw; while set, every texture is baked again.
    bool dirty = false;
    std::int32_t lastWidth = 0;
    std::int32_t lastHeight = 0;

    explicit View(ViewOwner* owner);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // ----- Operations a view may override -----
    // Whether the view takes the mouse from the views below it this frame.
    virtual bool CapturesMouse() { return true; }
    // An image to copy into the view's atlas at `rect`, or null.
    virtual juce::Image* GetUploadImage(AtlasRect& rect);
    // The pointer rests on a sprite that shows `texture`, owned by `spriteOwner`.
    virtual void MouseOver(Sprite hovered, Texture* texture, View* spriteOwner);
    virtual const char* GetHoverText(Texture* texture);
    // Once, before the first Update.
    virtual void Setup(std::vector<Texture*>& toBake);
    // Every frame: rebuild the sprites inside `area` and act on the mouse.
    virtual void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) = 0;
    virtual void Added() {}
    virtual void Removed() {}
    // A typed character (not a key code); true when the view used it.
    virtual bool KeyPressed(int character);

    // ----- Frame protocol -----
    void CollectTextures(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake);

    // Appends a copy of the sprite, stamped with the current colour, and
    // returns the copy. A texture it shows grows to the sprite's rounded size
    // (sizes never shrink).
    Sprite& AddSprite(const Sprite& sprite);

    // Appends copies of all of the child's sprites, in order.
    void AppendChildSprites(const View& child);

    // Every texture the view shows or holds: the canvas's textures in slot
    // order, then those of this frame's sprites that live elsewhere (in the
    // canvases of embedded child views), each once.
    void AllTextures(std::vector<Texture*>& out);
};
