/*
 * Draws the soundstage and places a draggable point for each shown slot that holds a processor.
 * PaintPanel scatters all positions again and draws the static stage. PaintControls maps each
 * position onto the inner stage area and moves it while the mouse is held on it.
 * SlotHoldsProcessor asks the engine's first player whether a slot is filled.
 */
#include "modules/dsp/SoundstageModule.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/ModuleAPI.h"

#include <cmath>
#include <memory>

namespace
{
// PaintControls indexes layerIds by slot - kFirstLayerSlot, so slot 8 uses entry 0 and slot 20
// uses entry 12.
constexpr int kShownSlots[] = { 8, 12, 13, 14, 15, 16, 20 };
constexpr int kFirstLayerSlot = 8;

bool IsShown(int slot)
{
    for (const int shown : kShownSlots)
        if (shown == slot)
            return true;
    return false;
}
} // namespace

SoundstageModule::SoundstageModule(ModuleAPI* hostToUse, CadenzEngine* engineToUse)
    : CadenzModule(hostToUse, kEffect), engine(engineToUse)
{
}

// Opaque ARGB per shown slot, with slots 12 to 15 sharing one colour; slot 8 gives 0xffc95d63.
std::uint32_t SoundstageModule::PointColour(int slot)
{
    const auto rgb = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return 0xff000000u | r << 16 | g << 8 | b;
    };
    if (slot == 8)
        return rgb(201, 93, 99);
    if (slot >= 12 && slot <= 15)
        return rgb(128, 72, 128);
    if (slot == 16)
        return rgb(128, 99, 202);
    if (slot == 20)
        return rgb(38, 109, 211);
    return 0;
}

void SoundstageModule::Prepare(int, int rate)
{
    sampleRate = rate;
}

CadenzFrame* SoundstageModule::Process(AudioBlock&, CadenzFrame*)
{
    return nullptr;
}

bool SoundstageModule::SlotHoldsProcessor(int slot) const
{
    const CadenzPlayer* player = engine != nullptr ? engine->GetFirstCadenzPlayer() : nullptr;
    // False without an engine or player, for a slot outside 0..kSlotCount - 1, or for an empty
    // slot.
    return player != nullptr && slot >= 0 && slot < CadenzPlayer::kSlotCount && !player->slots[slot].IsEmpty();
}

void SoundstageModule::PaintPanel(const Sprite*, Texture* panelTexture, MouseState*)
{
    // Seeded from the clock, so each paint scatters the points differently; the clamp keeps every
    // coordinate below 1.
    juce::Random random(juce::Time::currentTimeMillis());
    const float belowOne = std::nextafter(1.0f, 0.0f);
    for (auto& position : positions)
        for (float& coordinate : position)
            coordinate = std::min(random.nextFloat(), belowOne);

    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    // The stage outline in panel fractions: a triangle closed by repeating its first point and
    // drawn filled, followed by an ellipse.
    const DrawPoint stage[] = { { 0.1f, 0.4f }, { 0.5f, 0.7f }, { 0.9f, 0.4f }, { 0.1f, 0.4f } };
    list.Path(stage, 4, 0xff4d4d4du, 0.0f); // grey 77, filled
    list.SetColour(0xff666666u);            // grey 102
    list.Ellipse(0.1f, 0.2f, 0.8f, 0.3f, 0.0f);
}

void SoundstageModule::PaintControls(const Sprite* panel, Texture*, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // The stage is the lower 80% of the panel; the inner area is inset 5% on each side, and points
    // are 18% of the stage in each direction.
    const float stageX = panel->x, stageY = panel->y + 0.2f * panel->h;
    const float stageW = panel->w, stageH = 0.8f * panel->h;
    const float innerX = stageX + 0.05f * stageW, innerY = stageY + 0.05f * stageH;
    const float innerW = 0.9f * stageW, innerH = 0.9f * stageH;
    const float pointW = 0.18f * stageW, pointH = 0.18f * stageH;

    for (int slot = 1; slot < 30; ++slot)
    {
        if (!IsShown(slot) || !SlotHoldsProcessor(slot))
            continue;
        float* position = positions[slot];
        Sprite point = *panel;
        const auto place = [&] {
            // The corner sits 0.1 inner widths before the position: position 0.5 puts x at innerX
            // + 0.4 * innerW.
            point.x = innerX + (position[0] - 0.1f) * innerW;
            point.y = innerY + (position[1] - 0.1f) * innerH;
            point.w = pointW;
            point.h = pointH;
        };
        place();
        // While the mouse is held down inside the point, with its drag offset added, the position
        // becomes the cursor's fraction of the inner area. The re-placed corner then lies 0.1
        // inner widths left of and above the cursor.
        if (mouse != nullptr && mouse->down != 0)
        {
            const float mx = static_cast<float>(mouse->x + mouse->dragX);
            const float my = static_cast<float>(mouse->y + mouse->dragY);
            if (mx >= point.x && mx < point.x + point.w && my >= point.y && my < point.y + point.h)
            {
                position[0] = (mx - innerX) / innerW;
                position[1] = (my - innerY) / innerH;
                place();
            }
        }
        host->SetColour(PointColour(slot));
        host->AddSpriteAt(point, layerIds[slot - kFirstLayerSlot], 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

void SoundstageModule::ControlChanged(int control, int, float, float)
{
    // Controls above 19 are ignored; any other change clears the layer and draws a filled ellipse
    // into it.
    if (host == nullptr || control > 19)
        return;
    host->ClearLayer();
    host->FillEllipse(1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f);
}

SoundstageProcessor::SoundstageProcessor(ModuleAPI* mother, int slot, CadenzEngine* engine)
    : ModuleHostProcessor(mother, "Soundstage", "Soundstage", slot)
{
    SetModule(std::make_unique<SoundstageModule>(&GetHostAPI(), engine));
}
