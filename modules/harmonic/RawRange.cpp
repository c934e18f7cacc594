/*
 * A RAW module without a model file that publishes a note range picked in two lists. Each list
 * maps its items 0 to 73 onto notes 23 to 96 and writes the note as a plain number into control
 * value 0 or 1; ShownItem maps a value back to an item by rounding, ControlChanged repaints the
 * list of the control that changed, and FillFrameSettings publishes the base factory followed by
 * both notes.
 */
#include "modules/harmonic/RawRange.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/RawPanelControls.h"

#include <array>
#include <cmath>
#include <string>

namespace
{
// "B0  / 23" ... "C7 / 96": the note name (sharps, octave 4 holding note
// 60), a space, "/", a space and the number; the first two items and items
// 22 and 23 have two spaces before the slash.
const std::array<std::string, RawRange::kItems> kNoteNames = [] {
    // The name comes from note % 12 and the octave from note / 12 - 1: 60 gives "C4", 23 gives
    // "B0".
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::array<std::string, RawRange::kItems> texts;
    for (int i = 0; i < RawRange::kItems; ++i)
    {
        const int note = RawRange::kFirstNote + i;
        // Items 0, 1, 22 and 23 (notes 23, 24, 45, 46) get two spaces before the slash: item 0
        // reads "B0  / 23", item 2 "C#1 / 25".
        const bool wide = i == 0 || i == 1 || i == 22 || i == 23;
        texts[static_cast<std::size_t>(i)] = std::string(names[note % 12]) + std::to_string(note / 12 - 1)
                                             + (wide ? "  / " : " / ") + std::to_string(note);
    }
    return texts;
}();
} // namespace

const char* RawRange::Selector::GetItemName(int index)
{
    // Any index outside 0 to 73 gives "-" instead of reading past the table.
    return index >= 0 && index < kItems ? kNoteNames[static_cast<std::size_t>(index)].c_str() : "-";
}

void RawRange::Selector::SelectItem(int index)
{
    // Only the value changes, range untouched: item 37 stores 60.
    owner.controlValues[parameter][0].store(static_cast<float>(index + kFirstNote));
}

RawRange::RawRange(ModuleAPI* hostApi) : RawModule(hostApi, nullptr)
{
    // The range starts as the whole list, 23 to 96.
    controlValues[0][0].store(23.0f);
    controlValues[1][0].store(96.0f);
}

void RawRange::FillFrameSettings(FrameSettings& settings)
{
    RawModule::FillFrameSettings(settings);
    // The casts truncate: a value of 60.7 publishes note 60.
    settings.noteRangeLow = static_cast<std::int32_t>(ControlValue(0));
    settings.noteRangeHigh = static_cast<std::int32_t>(ControlValue(1));
}

int RawRange::ShownItem(int parameter) const
{
    // Rounds half up: 59.5 becomes 60, item 37.
    return static_cast<int>(std::floor(ControlValue(parameter) + 0.5f)) - kFirstNote;
}

void RawRange::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    list.SetColour(kRawLabelColour);
    // Each label sits at the foot of its list box: From spans 0.16 to 0.34, To spans 0.46 to 0.64.
    list.Text("From", 1, DrawFont::Bebas, 0.0f, 0.33f, 1.0f, 0.07f);
    list.SetColour(kRawLabelColour);
    list.Text("To", 1, DrawFont::Bebas, 0.0f, 0.63f, 1.0f, 0.07f);
}

void RawRange::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    rawpanel::Selector(*this, *panel, layerIds[0], fromList, ShownItem(0), mouse, 0.12f, 0.16f, 0.76f, 0.18f);
    rawpanel::Selector(*this, *panel, layerIds[1], toList, ShownItem(1), mouse, 0.12f, 0.46f, 0.76f, 0.18f);
}

void RawRange::ControlChanged(int control, int layerId, float /*current*/, float /*previous*/)
{
    // The list is repainted into the layer the host passes in.
    if (control == 0)
        rawpanel::PaintSelector(*this, fromList, ShownItem(0), layerId);
    else if (control == 1)
        rawpanel::PaintSelector(*this, toList, ShownItem(1), layerId);
}
