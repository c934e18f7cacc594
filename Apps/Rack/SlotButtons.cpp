/*
 * Draws one slot button per call on behalf of the rack. It borrows the slot's processor, picks the
 * caption (the loading text, the plugin's name, or the given caption for an empty slot), paints a
 * per-slot texture created on first use and adds it as a rack sprite. On a click it closes all
 * plugin windows and then either scrolls to the slot or opens a slot selector, using lastClicked
 * from earlier calls to choose. Every return after the borrow hands the processor back.
 */
#include "Apps/Rack/SlotButtons.h"

#include "Apps/Rack/PluginView.h"
#include "Apps/Selectors/PluginSelectorView.h"

#include <algorithm>
#include <cmath>
#include <string>

SlotButtons::SlotButtons(View& rack_, ViewShell* shell_, ViewController* controller_)
    : rack(rack_), shell(shell_), controller(controller_)
{
}

std::uint32_t SlotButtons::GroupTint(int slot)
{
    return PluginView::SlotColour(slot);
}

// Converts 0..1 channels to bytes with rounding and clamping, packing red lowest, then green, then
// blue, with full alpha. For example (1, 0.5, 0) gives 0xFF0080FF.
std::uint32_t SlotButtons::PanelTint(float red, float green, float blue)
{
    const auto byte = [](float c) {
        const long v = std::lround(double(c) * 255.0);
        return std::uint32_t(std::clamp(v, 0L, 255L));
    };
    return 0xFF000000u | (byte(blue) << 16) | (byte(green) << 8) | byte(red);
}

void SlotButtons::Draw(Sprite& out, const Sprite& placement, const char* caption, int slot, MouseState& mouse)
{
    out = placement;
    // Slots outside the texture table draw nothing, and out keeps the placement.
    if (slot < 0 || slot >= kSlots)
        return;

    VSTHostProcessor::Ptr processor = controller != nullptr ? controller->SlotProcessor(slot) : nullptr;
    const bool occupied = processor != nullptr;
    std::string label = caption != nullptr ? caption : "";
    bool active = false;
    if (controller != nullptr && controller->SlotLoading(slot))
    {
        label = "Loading...";
        active = true;
    }
    else if (occupied)
    {
        label = processor->GetName().toStdString();
        active = true;
        float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f;
        // Only an occupied slot changes the tint: the plugin's panel colour if it reports one,
        // otherwise the group colour.
        SetCurrentSpriteColour(processor->GetPanelColour(slot, c0, c1, c2) ? PanelTint(c0, c1, c2)
                                                                             : (GroupTint(slot) | 0xFF000000u));
    }

    Texture*& texture = textures[size_t(slot)];
    if (texture == nullptr)
        texture = rack.canvas.CreateMappedTexture(rack.canvas.Count() + 1000);
    if (texture == nullptr)
    {
        if (controller != nullptr)
            controller->HandBack(processor);
        return;
    }
    PaintButtonTexture(*texture, label.c_str(), active, occupied ? 0.33f : 0.4f);

    Sprite shown = placement;
    shown.texture = texture;
    rack.AddSprite(shown);

    if (ClickedIn(mouse, placement.x, placement.y, placement.w, placement.h))
    {
        if (controller != nullptr)
            controller->PostCloseAllWindows();
        // The first click on an occupied slot scrolls to it. A repeated click on the same slot, or
        // any click on an empty slot, opens the selector.
        if (occupied && slot != lastClicked)
        {
            if (shell != nullptr)
                shell->scrollToSlot = slot;
        }
        else if (shell != nullptr && shell->Owner() != nullptr)
            shell->Owner()->AddView(MakeSlotSelector(shell, controller, slot));
        lastClicked = slot;
    }
    if (controller != nullptr)
        controller->HandBack(processor);
}
