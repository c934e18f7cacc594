/*
 * Implements the popup. SetItems stores the choices and the callback, fits the scroll range to the
 * item count and bakes one text texture per shown item. Update draws a background column, then a
 * highlight behind any row whose value equals currentValue, then the rows. It reports row clicks
 * through the callback and removes the view on a click that the mouse state does not mark as
 * consumed. Row positions come from scroll.position, which RowRect turns into an offset measured
 * in rows.
 */
#include "Apps/Selectors/PopupSelector.h"

#include <algorithm>

namespace
{
constexpr std::uint32_t kFileNumber = 9111;
}

PopupSelector::PopupSelector(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
    // These defaults hold only until SetItems replaces them.
    scroll.minimum = -10.0;
    scroll.maximum = 10.0;
    scroll.visibleRows = 1;
    scroll.snapping = 1;
    scroll.clickSteps = 0;
}

void PopupSelector::SetItems(const std::vector<Item>& list, Callback cb)
{
    items = list;
    const int n = ShownItems();
    // After SetItems, only an item whose value is -1 is highlighted until the creator sets
    // currentValue.
    currentValue = -1.0;
    callback = std::move(cb);
    if (n >= 1)
    {
        // The range 1-n..0 lets each row reach the centre row; for n = 5 the position runs from -4
        // to 0.
        scroll.minimum = 1 - n;
        scroll.maximum = 0;
    }
    else
    {
        // An empty list pins the position at 0.5.
        scroll.minimum = scroll.maximum = 0.5;
    }
    scroll.position = std::clamp(scroll.position, scroll.minimum, scroll.maximum);
    scroll.snapping = 0;

    // Textures are baked once per popup; a later SetItems keeps the existing itemTextures and
    // their texts.
    if (itemTextures != nullptr || n == 0)
        return;
    // n consecutive textures under one id; the first is entered in the map.
    const std::int32_t id = CallSiteTextureId(kFileNumber, __LINE__);
    int first = -1;
    for (int i = 0; i < n; ++i)
    {
        const int slot = canvas.CreateTexture(id);
        if (slot < 0)
            break;
        if (i == 0)
        {
            first = slot;
            canvas.MapId(id, slot);
        }
    }
    // The textures must sit in consecutive canvas slots, since the rows index them from the first
    // one; if the last one is missing, no texts are used.
    if (first < 0 || canvas.TextureAt(first + n - 1) == nullptr)
        return; // a full canvas: the rows still react, without texts
    itemTextures = canvas.TextureAt(first);
    // With 50 to 200 items each text is baked at half resolution in both directions.
    const std::uint8_t divisor = n > 49 ? 2 : 1;
    for (int i = 0; i < n; ++i)
    {
        Texture& t = itemTextures[i];
        t.bakeDivX = t.bakeDivY = divisor;
        t.brightness.Clear();
        t.brightness.SetColour(0xFFFFFFFFu);
        t.brightness.Text(items[size_t(i)].first.c_str(), 1, 0, 0.15f, 0, 0.7f, 1.0f);
    }
}

Sprite PopupSelector::RowRect(const Sprite& a, int i) const
{
    const float hr = a.h / float(kRows);
    // y = a.y + hr·(position + i + 8); with position 0, row 0 lands in the middle row (index 8 of
    // 17), and with position 1-n the last row does.
    const float y = a.y + a.h * float(scroll.position) / float(kRows) + hr * float(i + kRows / 2);
    return MakeAreaSprite(a.x + 0.375f * a.w, y, 0.25f * a.w, hr);
}

void PopupSelector::Update(const Sprite& a, MouseState& m, std::vector<Texture*>&)
{
    scroll.visibleRows = kRows;
    const int n = ShownItems();
    UpdateListScroll(scroll, m, a);
    scroll.rowChanged = 0;

    const std::int32_t backgroundId = CallSiteTextureId(kFileNumber, __LINE__);
    Texture* background = canvas.FindTexture(backgroundId);
    if (background == nullptr)
        background = canvas.CreateMappedTexture(backgroundId);
    // Filling only while the draw list is empty paints each texture once, not every frame.
    if (background != nullptr && background->brightness.IsEmpty())
    {
        background->brightness.SetColour(0xDD303030u);
        background->brightness.FillRect(0, 0, 1, 1, 0);
    }
    const std::int32_t highlightId = CallSiteTextureId(kFileNumber, __LINE__);
    Texture* highlight = canvas.FindTexture(highlightId);

    // The background behind the column, then the highlight and the rows.
    if (background != nullptr)
        AddSprite(MakeAreaSprite(a.x + 0.375f * a.w, a.y, 0.25f * a.w, a.h, background));
    const float hr = a.h / float(kRows);
    for (int i = 0; i < n; ++i)
    {
        const Sprite row = RowRect(a, i);
        // The values are compared exactly as doubles.
        if (items[size_t(i)].second == currentValue)
        {
            if (highlight == nullptr)
                highlight = canvas.CreateMappedTexture(highlightId);
            if (highlight != nullptr)
            {
                if (highlight->brightness.IsEmpty())
                {
                    highlight->brightness.SetColour(shell != nullptr ? shell->theme[7] : 0xFF635DC9u);
                    highlight->brightness.FillRect(0, 0, 1, 1, 0);
                }
                // The highlight is 10% wider and taller than the row and centred on it.
                const float hw = 1.1f * 0.25f * a.w, hh = 1.1f * hr;
                AddSprite(MakeAreaSprite(row.x + (row.w - hw) / 2, row.y + (row.h - hh) / 2, hw, hh, highlight));
            }
        }
        // Rows outside the area are hit-tested but not drawn.
        if (itemTextures != nullptr && row.y + row.h > a.y && row.y < a.y + a.h)
            AddSprite(MakeAreaSprite(row.x, row.y, row.w, row.h, &itemTextures[i]));
        // Each clicked row calls the callback before the close check below runs.
        if (ClickedIn(m, row.x, row.y, row.w, row.h) && callback)
            callback(items[size_t(i)].first, items[size_t(i)].second);
    }
    (void) controller;
    // The removed flag keeps RemoveView to a single call.
    if (m.consumed == 0 && m.clicked >= 1 && closeOnClick && !removed && owner != nullptr)
    {
        removed = true;
        owner->RemoveView(this);
    }
}
