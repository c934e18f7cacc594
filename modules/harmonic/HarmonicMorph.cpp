/*
 * Drives the morph pad and the two sound-set choice lists. Each Selector scans the user data
 * folder once, at construction. Choosing an item loads the file and replaces the owner's set in
 * that slot. On the panel, the pad's strokes feed a Stroke; the stroke's first point is published
 * through two atomics, which FillFrameSettings limits and copies each block.
 */
#include "modules/harmonic/HarmonicMorph.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "engine/PanelPlot.h"
#include "modules/harmonic/TapotronSoundSet.h"

#include <algorithm>
#include <cmath>

namespace
{
// Four points in panel units that trace the triangle and close it by repeating the first point.
constexpr DrawPoint kPad[] = { { 0.5f, 0.1675f }, { 0.905f, 0.635f }, { 0.095f, 0.635f }, { 0.5f, 0.1675f } };

float Limited(float v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Returns the empty File both when there is no host and when the path is relative; the Selector
// then skips its scan.
juce::File UserDataFolder(ModuleAPI* host)
{
    if (host == nullptr)
        return {};
    const juce::String path = host->GetDataFolder();
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}
} // namespace

// `files` and `names` are filled in step, so one index picks both the file and its label.
HarmonicMorph::Selector::Selector(HarmonicMorph& ownerModule, int slot) : owner(ownerModule), which(slot)
{
    const juce::File folder = UserDataFolder(owner.GetHost());
    if (folder == juce::File())
        return;
    files = FindSoundSetFiles(folder);
    for (const juce::File& file : files)
        names.add(file.getFileNameWithoutExtension());
}

const char* HarmonicMorph::Selector::GetItemName(int index)
{
    if (index < 0 || index >= names.size())
        return "";
    // The returned pointer belongs to the stored String.
    return names[index].toRawUTF8();
}

void HarmonicMorph::Selector::SelectItem(int index)
{
    if (index < 0 || index >= files.size())
        return;
    // The set is read on the calling thread. On failure nothing changes, not even `chosen`.
    LoadedSoundSet loaded = LoadSoundSetFile(files[index]);
    if (loaded.set == nullptr)
        return;
    // Assigning the new set drops this slot's hold on the previous one.
    owner.sets[which] = std::move(loaded.set);
    chosen = index;
}

HarmonicMorph::HarmonicMorph(ModuleAPI* hostApi) : HarmonicProcessor(hostApi)
{
    for (int which = 0; which < 2; ++which)
    {
        // Without a host, both name layer ids stay 0.
        selectors[which] = std::make_unique<Selector>(*this, which);
        nameLayers[which] = hostApi != nullptr ? hostApi->NextUniqueId() : 0;
    }
}

HarmonicMorph::~HarmonicMorph() = default;

void HarmonicMorph::FillFrameSettings(FrameSettings& settings)
{
    // Example: a first point at x = 1.2 gives morphA = 1.
    settings.morphA = Limited(firstX.load(std::memory_order_relaxed));
    settings.morphB = Limited(firstY.load(std::memory_order_relaxed));
}

juce::String HarmonicMorph::SetName(int which) const
{
    return sets[which] != nullptr ? sets[which]->name : juce::String("-");
}

void HarmonicMorph::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture != nullptr)
    {
        // The triangle is stroked once into the relief and once into the brightness, at different
        // grey levels.
        panelTexture->relief.Path(kPad, 4, DrawList::GreyLevel(0.9f), 0.0f);
        panelTexture->brightness.Path(kPad, 4, DrawList::GreyLevel(0.25f), 0.0f);
        panelTexture->brightness.SetColour(0xFFA0A0A0u);
    }
    if (host == nullptr)
        return;
    // Both name layers are cleared, so PaintControls finds them without their text and draws it
    // again.
    for (const int layer : nameLayers)
    {
        host->SelectLayer(layer);
        host->ClearLayer();
    }
}

void HarmonicMorph::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;

    for (int which = 0; which < 2; ++which)
    {
        const juce::String name = SetName(which);
        host->SelectLayer(nameLayers[which]);
        // A layer is redrawn only when it does not already hold this name, which avoids redrawing
        // the text on every frame.
        if (!host->FindText(name.toRawUTF8()))
        {
            host->ClearLayer();
            host->DrawText(name.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
        }
    }
    host->AddSpriteAt(*panel, nameLayers[0], 0.0f, 0.55f, 0.5f, 0.12f, 0.0f);
    host->AddSpriteAt(*panel, nameLayers[1], 0.5f, 0.55f, 0.5f, 0.12f, 0.0f);

    // The pad spans 0.05 to 0.95 of the panel's width and 0.2 to 0.8 of its height, and stroke
    // points are relative to it. With consume set to false, the mouse stays available to later
    // widgets.
    const Sprite pad = host->MakeSprite(*panel, 0.05f, 0.2f, 0.9f, 0.6f, 0.0f);
    // Only the first point of a stroke sets the morph; the later points are plotted but not
    // published.
    if (stroke.Update(pad, mouse, false) && stroke.count == 1)
    {
        firstX.store(stroke.points[0], std::memory_order_relaxed);
        firstY.store(stroke.points[1], std::memory_order_relaxed);
    }
    AddPointPlot(*host, pad, stroke.points, stroke.count, 0.03f, 0.0f, 1.0f);
}

void HarmonicMorph::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Only controls 0 and 1 redraw; the knob shows their value, low and high.
    if (host == nullptr || (control != 0 && control != 1))
        return;
    host->DrawKnobWidget(1, 0, controlValues[control][0].load(std::memory_order_relaxed),
                         controlValues[control][1].load(std::memory_order_relaxed),
                         controlValues[control][2].load(std::memory_order_relaxed));
}
