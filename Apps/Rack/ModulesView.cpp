/*
 * Lays out the slot editors as one row that scrolls sideways and drives the modulator selector
 * strip. ModulesView::Update makes two passes over slots 1 to 27. The first pass fetches
 * processors, rebuilds or drops editors and sums the panel widths; the second places the editors
 * edge to edge in pixels. Both views scroll through UpdateKineticScrollHorizontal, which reuses
 * the vertical list scroll with x and y swapped.
 */
#include "Apps/Rack/ModulesView.h"

#include "Apps/Rack/PluginView.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Shared by every ModulesView and indexed by slot. Only slots 1 to 27 are written, and an entry
// keeps its last value when its slot empties.
float ModulesView::moduleWidths[28] {};

namespace
{
constexpr std::uint32_t kFileNumber = 9115;
}

// Only pressed is copied back to the caller's mouse state; any other change UpdateListScroll makes
// to the swapped copy is dropped.
double UpdateKineticScrollHorizontal(ListScrollState& state, MouseState& mouse, const Sprite& area)
{
    // The vertical scroll with the axes exchanged.
    MouseState t = mouse;
    std::swap(t.x, t.y);
    std::swap(t.dragX, t.dragY);
    std::swap(t.deltaX, t.deltaY);
    std::swap(t.wheelX, t.wheelY);
    Sprite r = area;
    std::swap(r.x, r.y);
    std::swap(r.w, r.h);
    const double position = UpdateListScroll(state, t, r);
    mouse.pressed = t.pressed;
    return position;
}

ModulesView::ModulesView(ViewShell* shell_, ViewController* controller_, bool compact_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_), compact(compact_)
{
    scroll.minimum = -1.0;
    scroll.maximum = 0.0;
    scroll.visibleRows = 1;
    scroll.snapping = 0;
    scroll.clickSteps = 0;
}

ModulesView::~ModulesView() = default;

View* ModulesView::Editor(int slot) const
{
    const auto it = editors.find(slot);
    return it != editors.end() ? it->second.get() : nullptr;
}

Sprite ModulesView::RowRect(const Sprite& a) const
{
    // Compact mode caps the row at 3:2. A 1200 by 600 area gives T = 402, and 1200 / 402 > 1.5, so
    // the row is 603 wide, centred at x = 298.5, at y = 8.04 and 385.92 high. A narrower area
    // keeps its full width, and T becomes two thirds of that width.
    if (compact)
    {
        float T = 0.67f * a.h;
        float x = a.x, w = a.w;
        if (a.w / T > 1.5f)
        {
            w = 1.005f * a.h;
            x = a.x + (a.w - w) / 2;
        }
        else
        {
            T = 0.6666667f * a.w;
        }
        return MakeAreaSprite(x, a.y + 0.02f * T, w, 0.96f * T);
    }
    const double s = shell != nullptr ? shell->rackScroll.position : 0.0;
    return MakeAreaSprite(a.x, float(a.y + 1.01 * a.h + 0.25 * s * a.h), a.w, 0.48f * a.h);
}

std::uint32_t ModulesView::ModulatorColour(int q) const
{
    const auto theme = [this](int i) { return shell != nullptr ? shell->theme[size_t(i)] : 0xFF868686u; };
    // Values of q that are 0 or less, 1-4, 5-9, 10-13, 14-17 and 18 up map to theme entries 3, 9,
    // 7, 5, 7 and 5.
    if (q <= 0)
        return theme(3);
    if (q <= 4)
        return theme(9);
    if (q <= 9)
        return theme(7);
    if (q <= 13)
        return theme(5);
    if (q <= 17)
        return theme(7);
    return theme(5);
}

void ModulesView::Update(const Sprite& a, MouseState& m, std::vector<Texture*>& toBake)
{
    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float px = float(m.x + m.dragX);
    AddSprite(MakeLightSprite(px / W, compact ? 0.001f : 0.25f, 1.0f, 0.5f));

    const Sprite R = RowRect(a);
    if (controller == nullptr)
        return;

    float total = 0;
    float target = 0;
    VSTHostProcessor::Ptr processors[kLastSlot + 1];
    // The processors are kept for the second pass, so it places the same processors this pass
    // built editors for.
    for (int k = kFirstSlot; k <= kLastSlot; ++k)
    {
        processors[k] = controller->SlotProcessor(k);
        if (processors[k] == nullptr)
        {
            editors.erase(k);
            continue;
        }
        auto it = editors.find(k);
        // A processor replaced in its slot gets a new editor at once.
        if (it != editors.end() && EditorProcessor(it->second.get()) != processors[k].get())
        {
            editors.erase(it);
            it = editors.end();
        }
        if (it == editors.end())
            editors.emplace(k, std::unique_ptr<View>(CreateEditorView(shell, controller, processors[k], k)));
        const int u = processors[k]->GetPanelWidth(3);
        moduleWidths[k] = kUnitWidth * float(u);
        total += moduleWidths[k];
        if (shell != nullptr && k == shell->scrollToSlot)
            target = total - 0.14166668f * float(u);
    }

    if (target != 0 && shell != nullptr)
    {
        // Row units to pixels at the row's own scale, so that the slot lands
        // in the middle.
        const double pixels = double(total / 2 - target) * kPixelsPerUnit * R.h;
        // This clamp uses the previous frame's range, and the clamp below applies this frame's
        // range. Clearing scrollToSlot makes the jump happen only once.
        scroll.position = std::clamp(pixels, scroll.minimum, scroll.maximum);
        scroll.settledRow = scroll.position;
        scroll.velocity = 0;
        shell->scrollToSlot = -1;
    }

    const float L = total * kPixelsPerUnit * R.h;
    // e is half the overflow. For a 1500-pixel row in a 1000-pixel area at x = 0, the range is
    // -250 to 250, and xs runs from -500 to 0, which lines up the right or the left end. A shorter
    // row gets e < 0, so the range collapses to 0 and the row stays centred.
    float e = (L - a.w) / 2;
    scroll.minimum = -e;
    scroll.maximum = e;
    if (-e > e)
        scroll.minimum = scroll.maximum = 0;
    scroll.position = std::clamp(scroll.position, scroll.minimum, scroll.maximum);
    const float xs = float(scroll.position) + (a.w - L) / 2;

    int editSlot = -1, editIndex = -1;
    controller->GetSelectedParameter(editSlot, editIndex);
    bool haveColour = false;
    std::uint32_t colour = 0;
    bool drewAny = false;
    float before = 0;
    editorAreas.clear();
    for (int k = kFirstSlot; k <= kLastSlot; ++k)
    {
        const auto it = editors.find(k);
        if (moduleWidths[k] == 0 || it == editors.end() || it->second == nullptr || processors[k] == nullptr)
            continue;
        // f is this editor's share of the row; before adds up the earlier shares, so the editors
        // sit edge to edge starting at xs.
        const float f = moduleWidths[k] * kPixelsPerUnit * R.h / L;
        const Sprite editorArea = MakeAreaSprite(xs + L * before, R.y, L * f, R.h);
        before += f;
        editorAreas[k] = editorArea;
        it->second->CollectTextures(editorArea, m, toBake);
        AppendChildSprites(*it->second);
        drewAny = true;

        // Only a parameter whose control position is not (0, 0) and whose modulation source is
        // nonzero asks for a modulator. A negative result leaves the colour unset.
        if (k == editSlot && editSlot >= 0)
        {
            const PanelPosition pos = processors[k]->GetControlPosition(editIndex);
            if (pos.x > 0 || pos.y > 0)
            {
                const ModulationAssignment r = controller->GetSlotValue(editSlot, editIndex);
                if (r.source != 0)
                    if (const int q = controller->FindOrAssignModulator(r); q >= 0)
                    {
                        colour = ModulatorColour(q);
                        haveColour = true;
                    }
            }
        }
    }
    // Slot 0 is outside the row's slot range, so it is checked here, and only when some editor was
    // drawn. A colour found here overrides one found in the loop.
    if (editSlot == 0 && drewAny && controller->SlotProcessor(0) != nullptr)
    {
        const ModulationAssignment r = controller->GetSlotValue(0, editIndex);
        if (r.source != 0)
            if (const int q = controller->FindOrAssignModulator(r); q >= 0)
            {
                colour = ModulatorColour(q);
                haveColour = true;
            }
    }
    if (haveColour)
        SetCurrentSpriteColour(colour);

    const Sprite row = MakeAreaSprite(xs, R.y, L, R.h);
    if (m.consumed == 0 && L > 0)
    {
        // The position is in pixels; the scroll counts in rows of L pixels.
        ListScrollState rows = scroll;
        rows.position /= L;
        rows.minimum /= L;
        rows.maximum /= L;
        rows.settledRow /= L;
        UpdateKineticScrollHorizontal(rows, m, row);
        scroll.active = rows.active;
        scroll.moved = rows.moved;
        scroll.velocity = rows.velocity;
        scroll.position = rows.position * L;
    }
    if (ClickedIn(m, row.x, row.y, row.w, row.h))
    {
        // A click on the row rectangle clears the selected parameter and resets the preview to
        // rate 0.5 and shape 0.5.
        controller->SelectParameter(-1, -1);
        controller->SetPreview(0.5f, 0.5f);
    }
}

void PaintModulatorLabel(Texture& t, const char* text)
{
    // Returning early when the text is already there lets callers repaint every frame and do the
    // work only when the label changes.
    if (t.brightness.ContainsText(text))
        return;
    t.ClearLists();
    t.brightness.SetColour(0xFF606060u);
    t.brightness.FillRect(0, 0, 1, 1, 0);
    t.relief.SetColour(0xFF000000u);
    t.relief.FillRect(0, 0, 1, 1, 0);
    t.relief.ReliefRoundedRect(0.02f, 0.02f, 0.96f, 0.96f, 0.1f, 0.1f, 0, 0.5f);
    t.brightness.SetColour(0xFFFFFFFFu);
    t.brightness.Text(text, 1, 0, 0, 0.1f, 1, 0.3f);
    t.brightness.stretch = 0;
}

namespace
{
// No space is inserted, so source 7 gives "MIDI CC7".
std::string CcLabel(int sourceType)
{
    return "MIDI CC" + std::to_string(sourceType);
}
} // namespace

ModulatorSelectorView::ModulatorSelectorView(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
    if (shell != nullptr)
    {
        // The selector scroll lives in the shell, so its position survives when this view is
        // rebuilt; here it is only clamped to -1..0.
        ListScrollState& s = shell->selectorScroll;
        s.minimum = -1.0;
        s.maximum = 0.0;
        s.position = std::clamp(s.position, -1.0, 0.0);
        s.snapping = 0;
        s.clickSteps = 0;
    }
    const auto theme = [this](int i) { return shell != nullptr ? shell->theme[size_t(i)] : 0xFF868686u; };
    label = canvas.CreateMappedTexture(CallSiteTextureId(kFileNumber, __LINE__));
    if (label != nullptr)
        PaintModulatorLabel(*label, "MODULATION >>");
    static const char* const names[kFirstCcEntry] = { "No Mods", "Loudness", "Brightness", "Velocity", "ADSR",
                                                      "Switch", "Linear", "Exp", "Sin", "Cos",
                                                      "Noise", "Noise", "Noise" };
    for (int n = 0; n < kEntries; ++n)
    {
        Entry& e = entries[n];
        if (n < kFirstCcEntry)
        {
            e.name = names[n];
            // Fixed entries 0, 1-3, 4-9 and 10-12 take theme entries 3, 9, 7 and 5. Entries from
            // kFirstCcEntry onward take theme 5 and a label built from their modulator's source.
            e.colour = n == 0 ? theme(3) : n <= 3 ? theme(9) : n <= 9 ? theme(7) : theme(5);
        }
        else
        {
            e.name = CcLabel(controller != nullptr ? controller->Modulator(n).source : 0);
            e.colour = theme(5);
        }
        entryTextures[n] = canvas.CreateMappedTexture(CallSiteTextureId(kFileNumber, __LINE__) + n * 7919);
        if (entryTextures[n] != nullptr)
            PaintModulatorLabel(*entryTextures[n], e.name.c_str());
    }
}

void ModulatorSelectorView::Update(const Sprite& a, MouseState& m, std::vector<Texture*>&)
{
    if (controller == nullptr)
        return;
    int j = -1, i = -1;
    controller->GetSelectedParameter(j, i);
    ModulationAssignment r;
    if (j >= 0 && controller->SlotProcessor(j) != nullptr)
    {
        r = controller->GetSlotValue(j, i);
        selectedSource = r.source;
    }
    else
    {
        r = ModulationAssignment {};
        j = i = -1;
    }

    const double s = shell != nullptr ? shell->selectorScroll.position : 0.0;
    // With the shared scroll in -1..0, the strip moves left by up to one area width, and each cell
    // is one twelfth of that width.
    const float x0 = float(a.x + a.w * s);
    const float c = a.w / 12;
    const auto theme = [this](int k) { return shell != nullptr ? shell->theme[size_t(k)] : 0xFF868686u; };

    AddSprite(MakeAreaSprite(x0, a.y, 0.2f * a.w, a.h, label));
    float xn = x0;
    const float px = float(m.x + m.dragX), py = float(m.y + m.dragY);
    for (int n = 0; n < kCells; ++n, xn += a.w / 12)
    {
        AddSprite(MakeAreaSprite(xn, a.y, c, a.h, entryTextures[n]));
        if (ClickedIn(m, xn, a.y, c, a.h))
        {
            selectedSource = n;
            ModulationAssignment record = r;
            record.source = n;
            // A CC entry is stored as kMidiCcSource, with the modulator's controller number and a
            // pointer to that controller's live value.
            if (n >= kFirstCcEntry)
            {
                record.source = kMidiCcSource;
                record.controller = controller->Modulator(n).controller;
                record.external = controller->MidiCcValue(record.controller);
            }
            controller->SetSlotValue(j, i, record);
        }
        SetCurrentSpriteColour(entries[n].colour);
        AddSprite(MakeAreaSprite(xn + 0.1f * c, a.y + 0.1f * a.h, 0.8f * c, 0.8f * a.h));
        for (int p = 0; p < 64; ++p)
            curve[n][p] = controller->ModulatorCurve(n, p);
        Sprite plot;
        plot.kind = 3;
        plot.data = curve[n];
        plot.count = 64;
        plot.lineSize = 0.01f;
        plot.scale = -1.0f;
        plot.offset = 1.0f;
        plot.stride = 1.0f;
        AddSprite(plot);
        // Only entries 13 to 15 are both drawn and CC entries; each frame their labels follow the
        // modulator's current source.
        if (n >= kFirstCcEntry && entryTextures[n] != nullptr)
        {
            entries[n].name = CcLabel(controller->Modulator(n).source);
            PaintModulatorLabel(*entryTextures[n], entries[n].name.c_str());
        }
        SetCurrentSpriteColour(theme(3));

        if (n == selectedSource && m.down != 0 && InsideRect(float(m.x), float(m.y), xn, a.y, c, a.h) && px >= xn
            && px < xn + c)
        {
            // The pointer's height sets the shape: at the cell top it gives 1, at the bottom 0,
            // and half a height above the top it gives g = 1.5 and shape -0.5. The pointer's
            // position across the cell scales kMaxRate, so the middle of the cell gives half of
            // it.
            const float g = std::clamp(1 + (a.y - py) / a.h, 0.0f, 2.0f);
            const float shape = g <= 1 ? g : 1 - g;
            const float rate = std::min(std::max(12 * (px - xn) / a.w, 0.0f), 1.0f) * kMaxRate;
            controller->SetPreview(rate, shape);
            ModulationAssignment shaped;
            shaped.source = n;
            shaped.rate = rate;
            shaped.amount = shape;
            shaped.scale = 1.0f;
            controller->SetSlotValue(j, i, shaped);
            m.consumed = 1;
        }
    }
    if (m.consumed == 0 && shell != nullptr)
        UpdateKineticScrollHorizontal(shell->selectorScroll, m, a);
}
