/*
 * Drives one view through a frame. A size change marks the view dirty. The textures to bake are
 * then gathered: all of them when dirty, otherwise the collected ones plus those whose brightness
 * changed. RepackView packs them and clears the dirty mark. A mouse-capturing view then marks the
 * mouse consumed. FindHoveredSprite scans the live views separately for the pointer.
 */
#include "Graphics/Toolkit/ViewFrame.h"

int RepackView(AtlasPacker& packer, View& view, std::vector<Texture*>& toBake)
{
    int result = PackTextures(packer, toBake, view.dirty);
    // A failed dirty pack has already started from scratch, and with nothing placed since the
    // reset a restart frees no room, so only the remaining case is retried.
    if (result < 0 && !view.dirty && packer.PlacedSinceReset() > 0)
    {
        // The atlas is full of places made one by one, some of them left by
        // textures that moved on: start again from an empty atlas.
        toBake.clear();
        view.AllTextures(toBake);
        result = PackTextures(packer, toBake, true);
    }
    view.dirty = false;
    return result;
}

int RunViewFrame(View& view, int width, int height, MouseState& mouse, AtlasPacker& packer,
                 std::vector<Texture*>& toBake)
{
    const Sprite area = MakeAreaSprite(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    if (width != view.lastWidth || height != view.lastHeight)
        view.dirty = true;
    view.lastWidth = width;
    view.lastHeight = height;

    toBake.clear();
    view.CollectTextures(area, mouse, toBake);
    if (view.dirty)
    {
        view.AllTextures(toBake);
    }
    else
    {
        for (int slot = 1; slot < view.canvas.Count(); ++slot)
        {
            Texture* t = view.canvas.TextureAt(slot);
            if (t->brightness.changed)
                toBake.push_back(t);
        }
    }

    const int packed = RepackView(packer, view, toBake);
    if (view.CapturesMouse())
        mouse.consumed = 1;
    return packed;
}

HoveredSprite FindHoveredSprite(const std::vector<View*>& liveViews, const MouseState& mouse)
{
    HoveredSprite best;
    float bestArea = 0.0f;
    const float mx = static_cast<float>(mouse.x), my = static_cast<float>(mouse.y);
    for (View* view : liveViews)
    {
        if (view == nullptr)
            continue;
        for (const Sprite& s : view->sprites)
        {
            const float area = s.w * s.h;
            // Huge sprites never count as hovered: 1280 x 800 gives 1,024,000 and is skipped.
            if (area > 999999.0f)
                continue;
            // Using <= lets a later sprite of equal area replace an earlier one.
            if (mx >= s.x && my >= s.y && mx <= s.x + s.w && my <= s.y + s.h
                && (best.sprite == nullptr || area <= bestArea))
            {
                best.sprite = &s;
                best.owner = view;
                bestArea = area;
            }
        }
    }
    if (best.sprite != nullptr && best.sprite->texture != nullptr && !liveViews.empty() && liveViews.front() != nullptr)
        liveViews.front()->MouseOver(*best.sprite, best.sprite->texture, best.owner);
    return best;
}
