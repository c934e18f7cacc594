/*
 * Builds the bowed-string and saxophone modules on one base class. Each subclass passes a
 * three-item table in which every item gives a name and three built-in model numbers for each of
 * its two models. Choosing an item, from the selector or at Prepare, loads both models from the
 * library into a ModelPair and publishes it through the ModelPairHandOver, which frees retired
 * pairs later, off the audio thread. CreateSampler builds each new voice's sampler from the pair
 * held in blockModels. The panel methods draw labels, knobs, the choice list and switches, and
 * copy each switch into its control value on every paint.
 */
#include "modules/harmonic/RawBowSax.h"

#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/RawModule.h"
#include "modules/harmonic/RawPanelControls.h"

#include <cmath>
#include <vector>

namespace
{
// Double bass 9 / 8, cello 7 / 6, viola 17 / 16 (model 1 / model 2): the
// chosen instrument's streams go last.
const RawBowSax::Item kBowItems[RawBowSax::kItems] = {
    { "Double Bass", { 17, 7, 9 }, { 16, 6, 8 } },
    { "Cello", { 17, 9, 7 }, { 16, 8, 6 } },
    { "Viola", { 9, 7, 17 }, { 8, 6, 16 } },
};

// Alto 1 / 2, baritone 3 / 4, tenor 13 / 14.
const RawBowSax::Item kSaxItems[RawBowSax::kItems] = {
    { "Baritone", { 1, 13, 3 }, { 2, 14, 4 } },
    { "Tenor", { 1, 3, 13 }, { 2, 4, 14 } },
    { "Alto", { 3, 13, 1 }, { 4, 14, 2 } },
};

// Glyph ids handed to the toggles and redrawn by ControlChanged. The third control exists only on
// the saxophone.
constexpr int kDropGlyph = 68;
constexpr int kTrackingGlyph = 77;
constexpr int kThirdGlyph = 32;
constexpr int kThirdControl = 7;

// Each label sets the label colour itself before drawing its text.
void Label(DrawList& list, const char* text, int font, float x, float y, float w, float h)
{
    list.SetColour(kRawLabelColour);
    list.Text(text, 1, font, x, y, w, h);
}
} // namespace

// The switches are static, so every instance of a subclass shares them. The saxophone's third
// switch starts on.
bool RawBow::dropSwitch = false;
bool RawBow::trackingSwitch = false;
bool RawSax::dropSwitch = false;
bool RawSax::trackingSwitch = false;
bool RawSax::thirdSwitch = true;

// ----- Choice list -----

const char* RawBowSax::Selector::GetItemName(int index)
{
    // An out-of-range index shows a dash.
    return index >= 0 && index < kItems ? owner.items[index].name : "-";
}

void RawBowSax::Selector::SelectItem(int index)
{
    // Any index is passed on; LoadModels maps an out-of-range one to item 0.
    owner.LoadModels(index);
}

// ----- Module -----

RawBowSax::RawBowSax(ModuleAPI* hostApi, const Item (&table)[kItems]) : GravAmpModule(hostApi), items(table) {}

RawBowSax::~RawBowSax()
{
    // The voices' samplers hold models too: drop them first, so the library
    // can free what nobody uses any more.
    ReleaseSamplers();
    // Publishing null retires the current pair. With no block running, ReleaseRetired can free it
    // along with the earlier ones before the library is asked to drop unused models.
    models.Publish(nullptr);
    models.ReleaseRetired();
    modellibrary::ReleaseUnused();
}

int RawBowSax::ChosenItem() const
{
    // Rounds the stored choice to the nearest item: 1.4 gives 1 and 1.5 gives 2. The result can
    // lie outside 0..2.
    return static_cast<int>(std::floor(controlValues[kChoiceControl][0].load() + 0.5f));
}

void RawBowSax::LoadModels(int item)
{
    // An out-of-range item falls back to item 0, and that index is written back to the choice
    // control. For example, item 5 loads item 0 and stores 0, so the panel and Prepare see the
    // item actually loaded.
    const int order = item >= 0 && item < kItems ? item : 0;
    auto pair = std::make_unique<ModelPair>();
    const Item& chosen = items[order];
    // Each model is requested from the library with the item's three model numbers, in table
    // order.
    pair->model1 = modellibrary::BuiltIn(std::vector<int>(chosen.model1.begin(), chosen.model1.end()));
    pair->model2 = modellibrary::BuiltIn(std::vector<int>(chosen.model2.begin(), chosen.model2.end()));
    pair->item = order;
    controlValues[kChoiceControl][0].store(static_cast<float>(order));
    models.Publish(std::move(pair));
    // After the hand-over, the library is asked to release the models that nothing uses any more.
    modellibrary::ReleaseUnused();
}

void RawBowSax::Prepare(int flag, int rate)
{
    GravAmpModule::Prepare(flag, rate);
    const ModelPair* loaded = models.Current();
    const int chosen = ChosenItem();
    // Reloads only when nothing is loaded or the loaded item differs from the choice after the
    // same fallback LoadModels applies. For example, choice 2 with a loaded pair of item 2 loads
    // nothing.
    if (loaded == nullptr || loaded->item != (chosen >= 0 && chosen < kItems ? chosen : 0))
        LoadModels(chosen);
    // Prepare runs off the audio thread, so retired pairs can be freed here.
    models.ReleaseRetired();
}

CadenzSampler* RawBowSax::CreateSampler(SamplerSlot& slot)
{
    // With no pair in blockModels, the sampler is built with two null models.
    const ModelPair* pair = blockModels;
    if (pair == nullptr)
        return slot.Emplace<CadenzSampler2>(nullptr, nullptr, StandardSamplerRecords(*this));
    return slot.Emplace<CadenzSampler2>(pair->model1, pair->model2, StandardSamplerRecords(*this));
}

void RawBowSax::ControlChanged(int control, int layerId, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    // Controls 0 to 3 are knobs, redrawn with their value, low and high. Other known controls
    // redraw the selector or a switch glyph, and any further control is ignored.
    if (control >= 0 && control <= 3)
        host->DrawKnobWidget(1, 0, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
    else if (control == kChoiceControl)
        rawpanel::PaintSelector(*this, choiceList, ChosenItem(), layerId);
    else if (control == kDropControl)
        host->DrawGlyphWidget(kDropGlyph, 0);
    else if (control == kBandTrackingControl)
        host->DrawGlyphWidget(kTrackingGlyph, 0);
}

// ----- "Bow MOD" -----

RawBow::RawBow(ModuleAPI* hostApi) : RawBowSax(hostApi, kBowItems) {}

void RawBow::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    // Labels go into the brightness draw list of the panel texture.
    DrawList& list = panelTexture->brightness;
    Label(list, "Tune", 0, 0.0f, 0.55f, 0.33f, 0.07f);
    Label(list, "Tone", 0, 0.33f, 0.55f, 0.33f, 0.07f);
    Label(list, "Expression", 0, 0.66f, 0.55f, 0.33f, 0.07f);
    Label(list, "Gain", 0, 0.0f, 0.9f, 1.0f, 0.07f);
    Label(list, "Drop", 0, 0.0f, 0.27f, 0.4f, 0.07f);
}

void RawBow::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    rawpanel::Selector(*this, *panel, layerIds[kChoiceControl], choiceList, ChosenItem(), mouse, 0.33f, 0.16f, 0.6f,
                       0.15f);
    const Sprite knobs = host->MakeSprite(*panel, 0.05f, 0.35f, 0.9f, 0.5f, 0.0f);
    // Knob 3 sits leftmost, then knobs 0 and 1, and knob 2 spans the width below, matching
    // GetControlPosition.
    rawpanel::Knob(*this, knobs, layerIds[3], 3, mouse, 0.0f, 0.0f, 0.33f, 0.4f, 0.0f);
    rawpanel::Knob(*this, knobs, layerIds[0], 0, mouse, 0.33f, 0.0f, 0.33f, 0.4f, 0.0f);
    rawpanel::Knob(*this, knobs, layerIds[1], 1, mouse, 0.67f, 0.0f, 0.33f, 0.4f, 0.0f);
    rawpanel::Knob(*this, knobs, layerIds[2], 2, mouse, 0.0f, 0.67f, 1.0f, 0.4f, 0.0f);
    const Sprite drop = host->MakeSprite(*panel, 0.05f, 0.13f, 0.3f, 0.15f, 0.0f);
    rawpanel::Toggle(*this, drop, layerIds[kDropControl], kDropControl, dropSwitch, kDropGlyph, mouse);
    // The switch state is copied into the control value on every paint, as 1 or 0.
    controlValues[kDropControl][0].store(dropSwitch ? 1.0f : 0.0f);
    const Sprite tracking = host->MakeSprite(*panel, 0.05f, 0.73f, 0.3f, 0.15f, 0.0f);
    rawpanel::Toggle(*this, tracking, layerIds[kBandTrackingControl], kBandTrackingControl, trackingSwitch,
                     kTrackingGlyph, mouse);
    controlValues[kBandTrackingControl][0].store(trackingSwitch ? 1.0f : 0.0f);
}

PanelPosition RawBow::GetControlPosition(int index)
{
    // These positions match the knob layout of PaintControls; other indices get the origin.
    switch (index)
    {
    case 0: return { 0.5f, 0.4f };
    case 1: return { 0.75f, 0.4f };
    case 2: return { 0.5f, 0.7f };
    case 3: return { 0.25f, 0.4f };
    default: return { 0.0f, 0.0f };
    }
}

// ----- "Sax MOD" -----

RawSax::RawSax(ModuleAPI* hostApi) : RawBowSax(hostApi, kSaxItems) {}

void RawSax::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    panelTexture->relief.ReliefRoundedRect(0.025f, 0.4f, 0.95f, 0.295f, 0.01f, 0.05f, 0.8f, 0.99f);
    DrawList& list = panelTexture->brightness;
    Label(list, "MORPH", 1, 0.0f, 0.32f, 0.33f, 0.05f);
    Label(list, "TONE", 1, 0.0f, 0.63f, 0.33f, 0.05f);
    Label(list, "EXPRESSION", 1, 0.33f, 0.63f, 0.33f, 0.05f);
    Label(list, "GAIN", 1, 0.66f, 0.63f, 0.33f, 0.05f);
    Label(list, "DROP", 1, 0.0f, 0.93f, 0.33f, 0.05f);
    Label(list, "DETUNE", 1, 0.66f, 0.93f, 0.33f, 0.05f);
}

void RawSax::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // The knob of parameter k shows the voices' meter of its sampler record.
    auto display = [this](int k) { return VoiceMeterMaximum((k + 1) % 4); };
    rawpanel::Selector(*this, *panel, layerIds[kChoiceControl], choiceList, ChosenItem(), mouse, 0.35f, 0.15f, 0.56f,
                       0.19f);
    const Sprite tracking = host->MakeSprite(*panel, 0.0f, 0.16f, 0.33f, 0.17f, 0.0f);
    rawpanel::Toggle(*this, tracking, layerIds[kBandTrackingControl], kBandTrackingControl, trackingSwitch,
                     kTrackingGlyph, mouse);
    controlValues[kBandTrackingControl][0].store(trackingSwitch ? 1.0f : 0.0f);
    rawpanel::Knob(*this, *panel, layerIds[0], 0, mouse, 0.0f, 0.43f, 0.33f, 0.2f, display(0));
    rawpanel::Knob(*this, *panel, layerIds[1], 1, mouse, 0.33f, 0.43f, 0.33f, 0.2f, display(1));
    rawpanel::Knob(*this, *panel, layerIds[2], 2, mouse, 0.67f, 0.43f, 0.33f, 0.2f, display(2));
    const Sprite drop = host->MakeSprite(*panel, 0.0f, 0.76f, 0.33f, 0.17f, 0.0f);
    rawpanel::Toggle(*this, drop, layerIds[kDropControl], kDropControl, dropSwitch, kDropGlyph, mouse);
    controlValues[kDropControl][0].store(dropSwitch ? 1.0f : 0.0f);
    rawpanel::Knob(*this, *panel, layerIds[3], 3, mouse, 0.67f, 0.73f, 0.33f, 0.2f, display(3));
    const Sprite third = host->MakeSprite(*panel, 0.3f, 0.72f, 0.4f, 0.26f, 0.0f);
    rawpanel::Toggle(*this, third, layerIds[kThirdControl], kThirdControl, thirdSwitch, kThirdGlyph, mouse);
}

void RawSax::ControlChanged(int control, int layerId, float current, float previous)
{
    // The third control is drawn here; every other control goes to the shared handler.
    if (control == kThirdControl)
    {
        if (host != nullptr)
            host->DrawGlyphWidget(kThirdGlyph, 0);
        return;
    }
    RawBowSax::ControlChanged(control, layerId, current, previous);
}

PanelPosition RawSax::GetControlPosition(int index)
{
    switch (index)
    {
    case 0: return { 0.2f, 0.52f };
    case 1: return { 0.5f, 0.52f };
    case 2: return { 0.85f, 0.52f };
    case 3: return { 0.85f, 0.85f };
    default: return { 0.0f, 0.0f };
    }
}
