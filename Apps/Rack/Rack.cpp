/*
 * Builds the rack view every frame. Update lays out the scrolled board through RowRect and Cell,
 * then draws the header, the slot buttons through SlotButtons, the three chain units and the
 * master unit with their trace plots and knobs, and a lower row that holds either the live-track
 * editor or the modulator selector above the keyboard. Textures are created lazily from the canvas
 * and repainted only when their text, value or lists call for it, so most frames only re-add
 * sprites. Slot processors borrowed from the controller are passed back with HandBack once they
 * have been inspected.
 */
#include "Apps/Rack/Rack.h"

#include "Apps/Choosers/PatchSelectorView.h"
#include "Apps/Choosers/PluginBrowserView.h"
#include "Apps/Rack/ModulesView.h"
#include "Apps/Rack/PluginView.h"
#include "Apps/Visualizations/CPUUsageView.h"
#include "Apps/Visualizations/KeyboardVisualization.h"
#include "Graphics/CompositePainters.h"
#include "Graphics/Toolkit/KineticScroll.h"
#include "Graphics/Toolkit/Layout.h"

#include <algorithm>
#include <cmath>

#include "Apps/Selectors/PopupSelector.h"

namespace
{
// The last trace of each unit as 0.5 - value; plot sprites point here.
float traceCopies[Rack::kUnits][Rack::kTraceValues];
// Holds the knob value captured at the press that began the current drag. The drag offset is added
// to it, so the knob moves relative to where it started and does not jump to the pointer.
thread_local double knobDragStart = 0.0;
// Shared by every Rack. Once set, LiveTrackRackUnit posts no further load until
// ForgetLiveTrackLoad clears it.
bool liveTrackLoadPosted = false;

// True when the sprite overlaps the w by h window by more than half a pixel on both axes. Rows
// scrolled fully away are skipped this way.
bool Visible(const Sprite& a, float w, float h)
{
    return a.y + a.h > 0.5f && a.y < h - 0.5f && a.x + a.w > 0.5f && a.x < w - 0.5f;
}

// Cell (i, j) of a grid of c columns and r rows over `a`.
Sprite Cell(const Sprite& a, int c, int r, int i, int j, float mx, float my)
{
    // The margins mx and my are fractions of one cell, applied on each side. With a.w = 1000, c =
    // 8, i = 3 and mx = 0.001, x is a.x + 375.125 and the width is 124.75.
    return MakeAreaSprite(a.x + a.w * (float(i) + mx) / float(c), a.y + a.h * (float(j) + my) / float(r),
                          a.w * (1.0f - 2.0f * mx) / float(c), a.h * (1.0f - 2.0f * my) / float(r));
}
} // namespace

// The textures made here exist before the first Update. The patch tile starts with the scanning
// caption, and the header repaints it with the current label every frame.
Rack::Rack(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_),
      buttons(*this, shell_, controller_)
{
    patchButton = canvas.AddTile("Scanning for plugins...", 0, 0xCCFFFFFFu);
    titlePanel = canvas.CreateMappedTexture(canvas.Count() + 1000);
    decoration = canvas.CreateMappedTexture(canvas.Count() + 1000);
    for (Texture*& k : knobs)
        k = canvas.CreateMappedTexture(canvas.Count() + 1000);
    productPanel = canvas.CreateMappedTexture(canvas.Count() + 1000);
    midiLearnTextures[0] = canvas.AddButton("Midi Learn", 0xFF191919u, 0xFFFFFFFFu);
    midiLearnTextures[1] = canvas.AddButton("Midi LEARN", 0xFF191919u, 0xFF333333u);
    if (controller != nullptr)
        controller->SetRackRoute();
    if (shell != nullptr)
    {
        // Position counts rows. RowRect shifts the board by a quarter window height per unit, so
        // -3 moves the board up by three rows.
        shell->rackScroll.minimum = -3.0;
        shell->rackScroll.maximum = 0.0;
    }
}

Rack::~Rack()
{
    // Releases the three child views, in the same order implicit member destruction would use, but
    // before every other member of the rack.
    modulatorSelector.reset();
    liveEditor.reset();
    keyboard.reset();
}

void Rack::ForgetLiveTrackLoad()
{
    liveTrackLoadPosted = false;
}

const char* Rack::TitleFor(const std::string& name)
{
    // Tests prefixes only. rfind from position 0 matches only at the start, so a name that
    // contains the word later, or an empty name, falls through to the generic title.
    const auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("Tonewire"))
        return "TONEWIRE 3";
    if (starts("Lowwire"))
        return "LOWWIRE 2";
    if (starts("Bowwire"))
        return "BOWWIRE";
    return "Plugin Host";
}

std::string Rack::StatisticsText(double frameRate, double maxFrameRate, int blockSamples)
{
    // Rounds the rate to the nearest integer and the maximum to the nearest hundred. A rate of
    // 59.6, a maximum of 1234 and a block of 128 give "60/1200FPS 128".
    const auto rate = static_cast<long long>(std::floor(frameRate + 0.5));
    const auto maximum = static_cast<long long>(100.0 * std::floor(maxFrameRate / 100.0 + 0.5));
    return std::to_string(rate) + "/" + std::to_string(maximum) + "FPS " + std::to_string(blockSamples);
}

Sprite Rack::RowRect(int row) const
{
    // Without a shell, layout falls back to a 1000 by 700 window so that it still yields finite
    // rectangles.
    const float w = shell != nullptr ? shell->width : 1000.0f;
    const float h = shell != nullptr ? shell->height : 700.0f;
    const float p = shell != nullptr ? float(shell->rackScroll.position) : 0.0f;
    // The board is four window heights tall and starts at a quarter height times the scroll
    // position. With h = 700 and p = -2 the board starts at y = -350, and each row is 175 high, so
    // row 3 sits at y = 175.
    const Sprite board = MakeAreaSprite(0.0f, 0.25f * h * p, w, 4.0f * h);
    return Cell(board, 1, 16, 0, row, 0.0f, 0.0f);
}

Sprite Rack::KnobSquare(const Sprite& a)
{
    // The knob sits in the lower 31 % band of the unit. It takes the largest square that fits and
    // centres it along the longer side. For a 100 by 200 area the band is 62 high, so a 62-pixel
    // square goes at x + 19.
    const float bandY = a.y + 0.69f * a.h;
    const float bandH = 0.31f * a.h;
    const float side = std::min(a.w, bandH);
    if (a.w > bandH)
        return MakeAreaSprite(a.x + 0.5f * (a.w - side), bandY, side, side);
    return MakeAreaSprite(a.x, bandY + 0.5f * (bandH - side), side, side);
}

// Recomputes every rectangle from the current scroll position each frame, so sprites follow
// scrolling without any stored positions.
void Rack::Update(const Sprite&, MouseState& mouse, std::vector<Texture*>& toBake)
{
    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    // Skips a zero or negative window size, which would give empty or inverted cells.
    if (W <= 0.0f || H <= 0.0f)
        return;

    // 1. Title: the edition of the tracker in slot 1.
    // (References to slot processors go back through the controller, whose
    // deferred release keeps a last release off this thread.)
    const auto occupied = [this](int slot) {
        if (controller == nullptr)
            return false;
        // Borrows the processor only to test whether the slot is filled and hands it straight
        // back, so no reference outlives the test.
        VSTHostProcessor::Ptr p = controller->SlotProcessor(slot);
        const bool there = p != nullptr;
        controller->HandBack(p);
        return there;
    };
    // An empty slot 1 passes an empty name, which yields the generic title.
    title = TitleFor(occupied(1) ? controller->SlotIdentifier(1) : std::string {});

    // 3. Main row: header columns 0-2 (drawn by the header unit), slot
    // buttons in column 3, chains in 4-6, master in 7.
    const Sprite main = RowRect(3);
    HeaderRackUnit(main, mouse);
    const Sprite column3 = Cell(main, 8, 1, 3, 0, columnMargin, columnMargin);
    struct Button
    {
        const char* caption;
        int slot;
        float f;
    };
    // Each f is a button's top as a fraction of the column height, and every button is 0.15666667
    // high. The four machine slots touch one another (0.23833333 + 0.15666667 = 0.395), while the
    // tracking button sits above them with a small gap.
    static constexpr Button kButtons[] = { { "Tracking", 1, 0.04f },
                                           { "MIDI Machine", 3, 0.23833333f },
                                           { "MIDI Machine", 4, 0.395f },
                                           { "MIDI Machine", 5, 0.55166667f },
                                           { "MIDI Machine", 6, 0.70833333f } };
    for (const Button& b : kButtons)
    {
        Sprite out;
        buttons.Draw(out,
                     MakeAreaSprite(column3.x + 0.05f * column3.w, column3.y + b.f * column3.h, 0.9f * column3.w,
                                    0.15666667f * column3.h),
                     b.caption, b.slot, mouse);
    }
    const Sprite column4 = Cell(main, 8, 1, 4, 0, columnMargin, columnMargin);
    // The three chains start at column 4's origin, each 0.96 of a column wide. Chain k gets slots
    // 12 + 4k to 15 + 4k and unit k + 1, which covers slots 12 to 23 and units 1 to 3.
    const float offsets[] = { 0.06f, 1.02f, 1.98f };
    for (int k = 0; k < 3; ++k)
        ChainRackUnit(MakeAreaSprite(column4.x + offsets[k] * column4.w, column4.y, 0.96f * column4.w, column4.h),
                      mouse, 12 + 4 * k, k + 1);
    const Sprite column7 = Cell(main, 8, 1, 7, 0, columnMargin, columnMargin);
    // The master chain uses slots 24 to 27 and unit 4. ChainRackUnit recognises it by s == 24 when
    // it labels the first button.
    ChainRackUnit(MakeAreaSprite(column7.x + 0.05f * column7.w, column7.y, 0.9f * column7.w, column7.h), mouse, 24,
                  4);

    // 4. Lower row: live track or the modulator selector, over the keyboard.
    const Sprite lower = RowRect(6);
    const Sprite upper = Cell(lower, 1, 2, 0, 0, 0.0f, 0.0f);
    const Sprite bottom = Cell(lower, 1, 2, 0, 1, 0.0f, 0.0f);
    // -1 stands for no selection, and any negative slot or index keeps the live track on screen.
    int editSlot = -1, editIndex = -1;
    if (controller != nullptr)
        controller->GetSelectedParameter(editSlot, editIndex);
    // A selection that points at an empty slot also counts as not editing.
    const bool editing = editSlot >= 0 && editIndex >= 0 && occupied(editSlot);
    // LiveTrackRackUnit checks visibility itself. The selector branch checks it here instead.
    if (!editing)
        LiveTrackRackUnit(upper, mouse, toBake);
    else if (Visible(upper, W, H))
    {
        if (backdrop == nullptr)
            backdrop = canvas.CreateMappedTexture(canvas.Count() + 1000);
        if (backdrop != nullptr)
        {
            // Painted only while all three lists are empty, so the fill is added once rather than
            // appended every frame.
            if (backdrop->brightness.IsEmpty() && backdrop->relief.IsEmpty() && backdrop->meter.IsEmpty())
            {
                backdrop->brightness.SetColour(0xC0000000u);
                backdrop->brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            }
            Sprite s = upper;
            s.texture = backdrop;
            AddSprite(s);
        }
        // Created the first time a parameter is edited and kept afterwards, but updated only while
        // editing.
        if (modulatorSelector == nullptr)
            modulatorSelector = std::make_unique<ModulatorSelectorView>(shell, controller);
        modulatorSelector->CollectTextures(upper, mouse, toBake);
        AppendChildSprites(*modulatorSelector);
    }
    // Created on the first frame and then updated every frame, visible or not.
    if (keyboard == nullptr)
        keyboard = std::make_unique<KeyboardView>(shell, controller);
    keyboard->CollectTextures(bottom, mouse, toBake);
    AppendChildSprites(*keyboard);

    // 5. Statistics box, unscrolled.
    StatisticsBox(mouse);

    // 6. Scrolling by whole rows.
    if (shell != nullptr && mouse.consumed == 0)
        UpdateKineticScroll(shell->rackScroll, mouse, MakeAreaSprite(0.0f, 0.2f * H, W, 0.8f * H));

    // 7. The modules view while scrolled down and idle.
    if (shell != nullptr && shell->OnlyTopViewLive() && shell->rackScroll.position < 0.0
        && (controller == nullptr || !controller->Busy()) && shell->Owner() != nullptr)
        shell->Owner()->AddView(new ModulesView(shell, controller, false));
}

void Rack::StatisticsBox(MouseState& mouse)
{
    const float W = shell->width, H = shell->height;
    const Sprite box = MakeAreaSprite(0.0f, 0.0f, 0.1f * W, 0.1f * H);
    // While the pointer is inside the top-left tenth of the window, the box shows the statistics
    // and accepts clicks. Otherwise only the baking light is drawn.
    if (InsideRect(float(mouse.x), float(mouse.y), box.x, box.y, box.w, box.h))
    {
        if (statistics == nullptr)
            statistics = canvas.CreateMappedTexture(canvas.Count() + 1000);
        if (statistics != nullptr)
        {
            const std::string text = StatisticsText(shell->FrameRate(), shell->MaxFrameRate(),
                                                    controller != nullptr ? controller->LastBlockSamples() : 0);
            // Repaints only when the text changes. ClearLists runs first so the old text is not
            // kept beside the new one.
            if (!statistics->brightness.ContainsText(text.c_str()))
            {
                statistics->ClearLists();
                statistics->brightness.SetColour(0xFF1A1A1Au);
                statistics->brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
                statistics->brightness.SetColour(0xFFE6E6E6u);
                statistics->brightness.Text(text.c_str(), 2, 0, 0.0f, 0.0f, 1.0f, 1.0f);
                statistics->meter.SetColour(0xFFFFFFFFu);
                statistics->meter.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            }
            Sprite s = box;
            s.texture = statistics;
            AddSprite(s);
        }
        // Opens the overlay only for a click that nothing earlier in the frame consumed.
        if (mouse.consumed == 0 && mouse.clicked >= 1 && shell->Owner() != nullptr)
            shell->Owner()->AddView(new CPUUsageView(shell, controller));
        // Returning here hides the baking light while the pointer hovers over the box.
        return;
    }
    // The light's texture is painted once. Afterwards only the sprite tint changes, with one
    // colour while the shell is baking and another otherwise.
    if (bakingLight == nullptr)
    {
        bakingLight = canvas.CreateMappedTexture(canvas.Count() + 1000);
        if (bakingLight != nullptr)
            PaintButtonTexture(*bakingLight, "Baking", true, 0.5f);
    }
    SetCurrentSpriteColour(shell->Baking() ? 0xFFFF0000u : 0xFF000000u);
    if (bakingLight != nullptr)
    {
        // The light fills the left third of the box.
        Sprite s = Cell(box, 3, 1, 0, 0, 0.0f, 0.0f);
        s.texture = bakingLight;
        AddSprite(s);
    }
}

// Draws the chain's four slot buttons, sets the group tint for the sprites that follow, and then
// draws the trace and the knob of output unit u.
void Rack::ChainRackUnit(const Sprite& a, MouseState& mouse, int s, int u)
{
    for (int k = 0; k < 4; ++k)
    {
        Sprite out;
        // The buttons start at 4 % of the height and are 0.15666667 high each. Together they end
        // at 0.66666668, which leaves the band from 0.69 free for the trace and the knob.
        buttons.Draw(out, MakeAreaSprite(a.x, a.y + (0.04f + float(k) * 0.15666667f) * a.h, a.w, 0.15666667f * a.h),
                     k == 0 ? (s == 24 ? "Master FX" : "MOD") : "FX", s + k, mouse);
    }
    // Forces full alpha on the slot group's colour.
    SetCurrentSpriteColour(SlotButtons::GroupTint(s) | 0xFF000000u);
    // With u outside 0 to kUnits - 1 only the buttons are drawn, since traceCopies, knobs and the
    // output calls are all indexed by u.
    if (u < 0 || u >= kUnits)
        return;

    // The output's trace over the knob band.
    const float* trace = controller != nullptr ? controller->OutputTrace(u) : nullptr;
    if (trace != nullptr)
    {
        for (int i = 0; i < kTraceValues; ++i)
            traceCopies[u][i] = 0.5f - trace[i];
        // The plot fills the knob band with a 5 % inset on every side.
        const Sprite plotArea = MakeAreaSprite(a.x + 0.05f * a.w, a.y + 0.69f * a.h + 0.05f * 0.31f * a.h,
                                               0.9f * a.w, 0.9f * 0.31f * a.h);
        AddSprite(plotArea);
        Sprite plot = plotArea;
        plot.kind = 3;
        plot.data = traceCopies[u];
        plot.count = kTraceValues;
        plot.scale = 1.0f;
        plot.offset = 0.0f;
        plot.stride = 1.0f;
        plot.lineSize = kTraceLineSize; // a glow line of size 0 would not show
        AddSprite(plot);
    }

    // The knob: a drag that began on it sets the output stage's parameter.
    const Sprite square = KnobSquare(a);
    // shown is the value painted on the knob, and meter is the value passed on the sprite,
    // normally the output's peak. A drag sets both to the dragged value.
    const float stored = controller != nullptr ? controller->OutputValue(u) : 0.0f;
    float shown = stored;
    float meter = controller != nullptr ? controller->OutputPeak(u) : 0.0f;
    // Only a press inside the knob square arms a drag. Clearing pressed means later code in the
    // same frame sees no press.
    if (mouse.consumed == 0 && InsideRect(float(mouse.x), float(mouse.y), square.x, square.y, square.w, square.h))
    {
        if (mouse.pressed != 0)
        {
            mouse.pressed = 0;
            // Selecting slot 0 with index -1 clears the parameter selection when the press begins.
            knobDragStart = stored;
            if (controller != nullptr)
                controller->SelectParameter(0, -1);
        }
        if (mouse.dragging != 0)
        {
            // Right and up both raise the value, at 60 pixels per full range. From 0.5, a dragX of
            // 15 and a dragY of -15 give 0.5 + 0.25 + 0.25 = 1.0. The result is clamped to 0..1.
            const double v = std::clamp(knobDragStart + double(mouse.dragX) / 60.0 - double(mouse.dragY) / 60.0,
                                        0.0, 1.0);
            shown = meter = float(v);
            if (controller != nullptr)
            {
                controller->SetGlobalParameter(u, shown);
                // Makes the unit the selected parameter of slot 0. If slot 0 is occupied, the next
                // frame's lower row then shows the modulator selector.
                controller->SelectParameter(0, u);
                float rate = 0.0f, amount = 0.0f;
                // The preview takes the unit's own modulation rate and amount, which stay 0 if
                // OwnModulation leaves them untouched.
                controller->OwnModulation(u, rate, amount);
                controller->SetPreview(rate, amount);
            }
        }
    }
    if (knobs[u] == nullptr)
        return;
    Sprite knob = square;
    knob.texture = knobs[u];
    knob.value = meter;
    AddSprite(knob);
    KnobCache& cache = knobCache[u];
    // A fresh cache holds value -1 and range 0.5 to 0.5, so the first frame always paints. After
    // that, only a change in the shown value repaints.
    if (cache.value != shown || cache.rangeFrom != 0.0f || cache.rangeTo != 1.0f)
    {
        cache = { shown, 0.0f, 1.0f };
        knobs[u]->ClearLists();
        PaintKnob(knobs[u]->relief, knobs[u]->brightness, knobs[u]->meter, 1, shown, 0.0f, 1.0f);
    }
}

void Rack::LiveTrackRackUnit(const Sprite& a, MouseState& mouse, std::vector<Texture*>& toBake)
{
    // When the unit is off screen, nothing is borrowed and no load is posted.
    if (shell == nullptr || controller == nullptr || !Visible(a, shell->width, shell->height))
        return;
    VSTHostProcessor::Ptr processor = controller->SlotProcessor(kLiveDisplaySlot);
    if (processor == nullptr)
    {
        // Posts one load per process. An empty slot after that, whether still loading or failed,
        // just leaves the area blank.
        if (!liveTrackLoadPosted)
        {
            liveTrackLoadPosted = true;
            controller->PostLoadPlugin(kLiveDisplaySlot, 2, "LiveTrack");
        }
        return;
    }
    if (liveEditor == nullptr)
        liveEditor.reset(CreateEditorView(shell, controller, processor, kLiveDisplaySlot));
    controller->HandBack(processor);
    // If creation returns null, the area stays empty and creation is tried again on the next
    // frame.
    if (liveEditor == nullptr)
        return;
    liveEditor->CollectTextures(a, mouse, toBake);
    AppendChildSprites(*liveEditor);
}

std::string Rack::DevelopmentNotice()
{
    return std::string("This is a development version. Many features and modules are still missing. Follow "
                       "developments by subscribing at ")
           + ViewLinks::kDomain + ".";
}

std::vector<std::pair<std::string, double>> Rack::MidiInputItems(const std::vector<std::string>& devices)
{
    // Each value is the item's index in the list, so filtered devices leave no gaps. Three devices
    // with the second one filtered give the values 1 and 2, and "No MIDI Controller" stays at 0.
    std::vector<std::pair<std::string, double>> items { { "No MIDI Controller", 0.0 } };
    for (const std::string& name : devices)
        if (name.find("Tonewire") == std::string::npos)
            items.emplace_back(name, double(items.size()));
    return items;
}

const char* Rack::GetHoverText(Texture* texture)
{
    // Outside help mode, or for a null texture, there is no hover text.
    return shell != nullptr && shell->helpFlag && texture != nullptr ? texture->helpText : nullptr;
}

void Rack::MouseOver(Sprite, Texture* texture, View* spriteOwner)
{
    // Either the owning view's hover text or the texture's own help text qualifies. With neither,
    // hovering does nothing.
    const char* ownerText = spriteOwner != nullptr ? spriteOwner->GetHoverText(texture) : nullptr;
    if (ownerText == nullptr && (texture == nullptr || texture->helpText == nullptr))
        return;
    // A qualifying hover arms learning only while help or MIDI-learn mode is on, and it always
    // targets the fixed modulator.
    if (shell == nullptr || !(shell->helpFlag || shell->midiLearnFlag))
        return;
    if (controller != nullptr)
        controller->SetMidiLearnTarget(kLearnModulator);
}

void Rack::HeaderRackUnit(const Sprite& cell, MouseState& mouse)
{
    // Places a sprite by fractions of the header cell, on pass 0.
    const auto at = [&](float f, float g, float fw, float gh, Texture* t) {
        Sprite s = cell;
        s.x = cell.x + f * cell.w;
        s.y = cell.y + g * cell.h;
        s.w = fw * cell.w;
        s.h = gh * cell.h;
        s.texture = t;
        s.pass = 0;
        return s;
    };
    const auto clickedOn = [&](const Sprite& s) { return ClickedIn(mouse, s.x, s.y, s.w, s.h); };

    SetCurrentSpriteColour(shell != nullptr ? shell->theme[ViewShell::kBackgroundColour] : 0xFF808080u);

    // Painted once, while all three lists are empty, and bakeDivX is set together with the paint.
    if (decoration != nullptr && decoration->brightness.IsEmpty() && decoration->relief.IsEmpty()
        && decoration->meter.IsEmpty())
    {
        DrawList& b = decoration->brightness;
        b.SetColour(0xFF666666u);
        b.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        b.SetColour(0xFFE6E6E6u);
        b.Text("VM", 1, DrawFont::Bebas, 0.1f, 0.0f, 0.8f, 0.0f);
        DrawList& r = decoration->relief;
        r.SetColour(0xFF808080u);
        r.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        r.ReliefRoundedRectXY(0.204f, 0.0f, 0.592f, 0.7f, 0.01f, 0.1f, 0.1f, 0.5f, 0.48f);
        for (float x : { 0.2f, 0.4f, 0.6f, 0.8f })
            r.ReliefEllipse(x, 0.7f, 0.192f, 0.3f, 0.0f, 0.45f);
        decoration->bakeDivX = 2;
    }

    // Repainted only when the brightness list lacks the current title, so a title change after a
    // new tracker loads triggers a repaint.
    if (titlePanel != nullptr && !titlePanel->brightness.ContainsText(title.c_str()))
    {
        titlePanel->ClearLists();
        DrawList& r = titlePanel->relief;
        DrawList& b = titlePanel->brightness;
        r.SetColour(0xFF808080u);
        r.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        r.ReliefRoundedRectXY(0.00667f, 0.0f, 0.32f, 1.0f, 0.01f, 0.1f, 0.0f, 0.5f, 0.48f);
        b.SetColour(0xFF666666u);
        b.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        b.SetColour(0xFF595959u);
        b.FillRect(0.0f, 0.0f, 0.33f, 1.0f, 0.0f);
        const auto engraved = [&](const char* text, float y, float h) {
            b.SetColour(0xFF1A1A1Au);
            b.Text(text, 1, DrawFont::Bebas, 0.3533f, y, 0.6267f, h);
            r.SetColour(0xFF7A7A7Au);
            r.Text(text, 1, DrawFont::Bebas, 0.3533f, y, 0.6267f, h);
        };
        // An empty title leaves only the byline and the notice.
        if (!title.empty())
            engraved(title.c_str(), 0.0f, 0.2f);
        engraved("by VELMORA", 0.12f, 0.17f);
        b.SetColour(0xFFFFFFFFu);
        b.Text(DevelopmentNotice().c_str(), 4, DrawFont::Optima, 0.3533f, 0.27f, 0.6267f, 0.3f);
    }

    // The same light sprite is added twice, once here before the title panel and once, moved to x
    // = 0.67, before the decoration.
    Sprite light = MakeLightSprite(0.25f, -0.05f, 1.0f, 1.0f);
    AddSprite(light);
    AddSprite(at(0.0f, 0.0f, 0.375f, 1.0f, titlePanel));
    // The product unit is a narrow column at the left, inside the title panel's span.
    ProductRackUnit(at(0.00625f, 0.0f, 0.1125f, 1.0f, nullptr), mouse, productPanel);

    // The scanning caption wins over the patch name, and the prompt is used only when the name is
    // empty.
    std::string label = controller != nullptr ? controller->CurrentPatchName() : std::string {};
    if (controller != nullptr && controller->ScanRunning())
        label = "Scanning for plugins...";
    if (label.empty())
        label = "Select Patch";
    if (patchButton != nullptr)
    {
        // Repainted every frame with the current label.
        PaintButtonTexture(*patchButton, label.c_str(), false, 0.4f);
        const Sprite s = at(0.1375f, 0.5f, 0.225f, 0.329f, patchButton);
        AddSprite(s);
        PatchChoices* patches = controller != nullptr ? controller->Patches() : nullptr;
        // Opens a new selector only when the controller provides patch choices.
        if (clickedOn(s) && patches != nullptr && shell != nullptr && shell->Owner() != nullptr)
        {
            auto* selector = new PatchSelectorView(shell->Owner(), patches);
            selector->Open();
            shell->Owner()->AddView(selector);
        }
    }

    static constexpr const char* kLabels[] = { "New", "Save", "Edit" };
    for (int i = 0; i < 3; ++i)
    {
        Texture*& t = headerButtons[i];
        if (t == nullptr)
            t = canvas.CreateMappedTexture(canvas.Count() + 1000);
        if (t == nullptr)
            continue;
        if (t->brightness.IsEmpty() && t->relief.IsEmpty() && t->meter.IsEmpty())
            PaintButtonTexture(*t, kLabels[i], false, 0.4f);
        // The buttons sit side by side below the patch bar: New at 0.14875, Save at 0.21625 and
        // Edit at 0.28375, each 0.0675 wide. All three call SwitchTo with the same argument.
        const Sprite s = at(0.14875f + 0.0675f * float(i), 0.829f, 0.0675f, 0.141f, t);
        AddSprite(s);
        if (clickedOn(s) && shell != nullptr)
            shell->SwitchTo(5);
    }

    light.x = 0.67f;
    AddSprite(light);
    AddSprite(at(0.375f, 0.0f, 0.625f, 1.0f, decoration));

    // MIDI-learn mode: the lower 95 % of the header is the mode's button; a
    // click there ends the mode.
    if (shell != nullptr && shell->midiLearnFlag)
    {
        UI::SplitLayout split(cell, 0.05f, false);
        split.Next();
        const UI::CellRect c = split.Cell();
        const float x = cell.x + c.x * cell.w, y = cell.y + c.y * cell.h, w = c.w * cell.w, h = c.h * cell.h;
        if (Texture* t = midiLearnTextures[1])
        {
            // Grows the on-state texture to at least the button's pixel size and never shrinks it.
            t->width = std::max(t->width, static_cast<std::int32_t>(std::lround(w)));
            t->height = std::max(t->height, static_cast<std::int32_t>(std::lround(h)));
        }
        if (ClickedIn(mouse, x, y, w, h))
            shell->midiLearnFlag = false;
    }
}

void Rack::ProductRackUnit(const Sprite& p, MouseState& mouse, Texture* panel)
{
    if (panel != nullptr)
        panel->helpText = "Product";
    struct Button
    {
        const char* label;
        int row;
    };
    // Handled in this order; rows from the top.
    static constexpr Button kButtons[] = { { "MIDI Input", 1 }, { "Audio Device", 0 }, { "Plugins", 2 } };
    // The loop follows kButtons, not the rows, so MIDI Input is handled first. The index also
    // selects productButtons.
    for (int i = 0; i < 3; ++i)
    {
        const Button& b = kButtons[i];
        Texture*& t = productButtons[i];
        if (t == nullptr)
            t = canvas.CreateMappedTexture(canvas.Count() + 1000);
        if (t == nullptr)
            continue;
        // Repainted only when the texture lacks its label.
        if (!t->brightness.ContainsText(b.label))
        {
            t->ClearLists();
            PaintButtonTexture(*t, b.label, false, 0.4f);
        }
        Sprite s = p;
        // Row r sits at 0.04 + r * 0.15666667 of the placement height, which matches the slot
        // buttons' spacing.
        s.y = p.y + 0.04f * p.h + float(b.row) * 0.15666667f * p.h;
        s.h = 0.15666667f * p.h;
        s.texture = t;
        s.pass = 0;
        AddSprite(s);
        if (!ClickedIn(mouse, s.x, s.y, s.w, s.h))
            continue;
        if (b.row == 1 && shell != nullptr && shell->Owner() != nullptr)
        {
            auto* chooser = new PopupSelector(shell, controller);
            // -1 matches no item, since item values start at 0.
            chooser->currentValue = -1.0;
            ViewController* c = controller;
            // The callback captures the controller pointer by value. Picking "No MIDI Controller"
            // posts an empty name.
            chooser->SetItems(MidiInputItems(c != nullptr ? c->MidiInputNames() : std::vector<std::string> {}),
                              [c](const std::string& name, double) {
                                  if (c != nullptr)
                                      c->PostSetMidiInput(name == "No MIDI Controller" ? std::string {} : name);
                              });
            shell->Owner()->AddView(chooser);
        }
        else if (b.row == 0 && shell != nullptr)
            shell->SwitchTo(4);
        else if (b.row == 2 && shell != nullptr && shell->Owner() != nullptr && controller != nullptr
                 && controller->Choices() != nullptr)
            shell->Owner()->AddView(new PluginBrowserView(shell, controller->Choices()));
    }
}
