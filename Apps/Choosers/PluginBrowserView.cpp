/*
 * Shows the plug-in catalogue as one list and the selected entry's details. Column 1 holds the
 * entries, or the scanner's status lines while a scan is shown. The footer has the name, version,
 * developer and a Visible/Hidden toggle, and the aspect and size choices show the stored window
 * preferences. Each frame, Update polls the scan, lays out the header and footer cells, handles
 * their clicks, runs the list's own update for the body, and then adds its own sprites on top.
 * `entries` is replaced whole under `listLock` and read by copying under the same lock.
 */
#include "Apps/Choosers/PluginBrowserView.h"

#include "Graphics/CompositePainters.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* kSoundModelNotice = "2019-2026\nTonewire amplifier models\nAll rights reserved";
constexpr const char* kSynthNotice = "2019-2026\nTonewire synthesisers\nAll rights reserved";

std::uint32_t Scaled(std::uint32_t argb, double factor)
{
    auto channel = [&](int shift) {
        // Scales one colour channel and rounds it. Example: 0x60 (96) × 0.8333333 ≈ 80, which is
        // 0x50.
        return std::uint32_t(std::lround(double((argb >> shift) & 0xFFu) * factor)) << shift;
    };
    // Alpha is kept as it is; only red, green and blue are scaled.
    return (argb & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}

Texture* Named(LayerCanvas& canvas, const char* label)
{
    // The texture's key comes from its label, so each label names one texture.
    return canvas.CreateMappedNamedTexture(TextureKeyFromName(label), label);
}

Sprite Cell(float x, float y, float w, float h, Texture* t)
{
    return MakeAreaSprite(x, y, w, h, t);
}
} // namespace

PluginBrowserView::PluginBrowserView(ViewShell* viewShell, ChoiceController* choiceController)
    : ListView(viewShell->Owner()),
      shell(viewShell),
      controller(choiceController)
{
    const std::uint32_t text = shell->theme[ViewShell::kTextColour];
    const std::uint32_t panel = shell->theme[ViewShell::kPanelColour];
    nameLabel = canvas.AddNamedLabel(TextureKeyFromName("NameLabel"), "NameLabel", "Name", text);
    name = Named(canvas, "Name");
    versionLabel = canvas.AddNamedLabel(TextureKeyFromName("VersionLabel"), "VersionLabel", "Version", text);
    version = Named(canvas, "Version");
    developerLabel =
        canvas.AddNamedLabel(TextureKeyFromName("DeveloperLabel"), "DeveloperLabel", "Developer", text);
    developer = Named(canvas, "Developer");
    scanButton = canvas.AddNamedPanel(TextureKeyFromName("Scan for plugins"), "Scan for plugins",
                                      "Scan for plugins", panel);
    doneButton = canvas.AddNamedPanel(TextureKeyFromName("Done"), "Done", "Done", panel);
    visibleButton = canvas.AddNamedPanel(TextureKeyFromName("Visible"), "Visible", "Visible", panel);

    // The second value of each item is the aspect index that the aspect choice passes to
    // SetWindowAspect.
    aspectChoice.items = { { "1:1", 0 }, { "4:3", 1 }, { "3:2", 2 }, { "5:3", 3 }, { "2:1", 4 },
                           { "7:3", 5 }, { "5:2", 6 }, { "8:3 (default)", 7 }, { "17:6", 8 }, { "3:1", 9 },
                           { "19:6", 10 } };
    sizeChoice.items = { { "Small / Embed", 0 }, { "Big / Overlay", 1 } };
    for (Choice* c : { &aspectChoice, &sizeChoice })
        c->texture = canvas.CreateMappedTexture(canvas.Count() + 1000);

    // A scan already running when the browser opens counts as this browser's scan, so Update
    // refills the list when it ends.
    scanning = controller->ScanRunning() ? 1 : 0;
    ShowSelectedDetails();
    FillList();
}

void PluginBrowserView::FillList()
{
    juce::Array<juce::PluginDescription> fresh;
    // Each addition goes to the front: effects first, each list's last entry first.
    for (int kind : { 2, 0, 1 })
        for (const juce::PluginDescription& d : controller->CatalogueEntries(kind))
            fresh.insert(0, d);
    // The new list is built without the lock and only swapped in under it, so a reader sees either
    // the whole old list or the whole new one.
    const juce::ScopedLock lock(listLock);
    entries.swapWith(fresh);
}

bool PluginBrowserView::EntryAt(int row, juce::PluginDescription& out)
{
    const juce::ScopedLock lock(listLock);
    if (row < 0 || row >= entries.size())
        return false;
    // The entry is copied out, so the caller holds no reference into the list after the lock is
    // released.
    out = entries.getReference(row);
    return true;
}

bool PluginBrowserView::ShowingScan()
{
    // True from a Scan click until Update sees the scan end, even before the controller reports it
    // running.
    return scanning == 1 || controller->ScanRunning();
}

int PluginBrowserView::ItemCount(int column)
{
    // While a scan is shown, column 1 holds every status line (also with an
    // empty browser list); column 0 keeps the entries' blank rows.
    if (column == 1 && ShowingScan())
        return statusLines.size();
    const juce::ScopedLock lock(listLock);
    return entries.size();
}

juce::String PluginBrowserView::SelectedName()
{
    // With no entry clicked yet, `selected` is a default description.
    return controller->DisplayName(selected);
}

void PluginBrowserView::ResetList()
{
    for (Column& c : columns)
    {
        for (CacheEntry& e : c.cache)
            e.row = -1;
        c.scroll.settledRow = std::clamp(0.0, c.scroll.minimum, c.scroll.maximum);
        // Each column goes back to the top, 0 clamped into its range, with cached rows dropped.
        c.scroll.position = c.scroll.settledRow;
        c.scroll.velocity = 0.0;
    }
}

bool PluginBrowserView::DrawItem(Texture* texture, int row, int column)
{
    if (texture == nullptr)
        return false;
    DrawList& list = texture->brightness;
    const std::uint32_t text = shell->theme[ViewShell::kTextColour];
    // While a scan is shown, only column 1 draws: one status line per row.
    if (ShowingScan())
    {
        if (column != 1 || row < 0 || row >= statusLines.size())
            return false;
        list.SetColour(text);
        list.Text(statusLines[row].toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        return true;
    }
    juce::PluginDescription entry;
    if (column != 1 || !EntryAt(row, entry))
        return false;
    const juce::String entryName = controller->DisplayName(entry);
    // A shown entry gets a raised rounded bar; a hidden entry is plain text.
    if (!controller->IsPluginHidden(entryName))
        list.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.0f, 0.5f);
    list.SetColour(text);
    list.Text(entryName.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    return true;
}

void PluginBrowserView::ItemClicked(int row, int /*column*/)
{
    juce::PluginDescription entry;
    // The column is not checked: the row alone picks the entry.
    if (!EntryAt(row, entry))
        return;
    selected = entry;
    ShowSelectedDetails();
}

void PluginBrowserView::SetChoice(Choice& choice, double value)
{
    ListScrollState& s = choice.scroll;
    s.visibleRows = 3;
    s.clickSteps = 1;
    // Finds the item whose value matches and puts it in the middle of three visible rows (settled
    // row 1 − i). When several match, the last one wins. When none matches, the old position
    // stays, only clamped.
    for (size_t i = 0; i < choice.items.size(); ++i)
        if (std::fabs(choice.items[i].second - value) <= 1e-6)
        {
            s.settledRow = std::clamp(1.0 - double(i), s.minimum, s.maximum);
            s.position = s.settledRow;
            s.velocity = 0.0;
        }
    // The range is set for the item count. With 11 aspect items, k = −9, so the range is [−9, 1],
    // and item 7 settles at −6. With 2 size items, the range is [0, 1].
    const double k = 2.0 - double(choice.items.size());
    if (k <= 1.0)
    {
        s.minimum = k;
        s.maximum = 1.0;
    }
    else
    {
        // Reached only with no items: k = 2 fixes both ends at 1.5.
        s.minimum = s.maximum = 0.5 * k + 0.5;
    }
    s.position = std::clamp(s.position, s.minimum, s.maximum);
}

void PluginBrowserView::ShowSelectedDetails()
{
    const juce::String entryName = SelectedName();
    const std::uint32_t text = shell->theme[ViewShell::kTextColour];
    if (name != nullptr)
    {
        name->brightness.Reset();
        name->brightness.ReliefRoundedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.0f, 0.5f);
        name->brightness.SetColour(text);
        name->brightness.Text(entryName.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    if (version != nullptr)
    {
        version->brightness.Reset();
        version->brightness.SetColour(text);
        version->brightness.Text(selected.version.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    const bool hidden = controller->IsPluginHidden(entryName);
    if (visibleButton != nullptr)
    {
        visibleButton->brightness.Reset();
        // The toggle is painted on the panel colour darkened by Scaled and labelled with the
        // entry's current state.
        PaintTitledPanel(visibleButton->brightness, Scaled(shell->theme[ViewShell::kPanelColour], 0.8333333),
                         hidden ? "Hidden" : "Visible");
    }
    if (developer != nullptr)
    {
        DrawList& d = developer->brightness;
        d.Reset();
        d.SetColour(text);
        // A fixed set of display names shows a notice text in place of the manufacturer's name.
        if (entryName == "Tube Amp" || entryName == "KD1 Overdrive" || entryName == "KS9 Screamer")
            d.Text(kSoundModelNotice, 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
        else if (entryName == "JX10 AM Synth" || entryName == "DX10 FM Synth" || entryName == "MDA Piano"
                 || entryName == "MDA E-Piano")
            d.Text(kSynthNotice, 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
        else
        {
            d.SetColour(text);
            d.Text(selected.manufacturerName.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        }
    }
    // kDefaultAspect is shown when no aspect has been stored for the entry.
    SetChoice(aspectChoice, controller->HasWindowAspect(entryName) ? controller->WindowAspect(entryName)
                                                                   : double(kDefaultAspect));
    SetChoice(sizeChoice, controller->IsBigWindow(entryName) ? 1.0 : 0.0);
}

void PluginBrowserView::AspectChosen(const std::string& /*text*/, double value)
{
    const juce::String entryName = SelectedName();
    // Rounds to the nearest index: 6.6 gives floor(7.1), which is 7.
    controller->SetWindowAspect(entryName, int(std::floor(value + 0.5)));
    // Each change writes the entry's metadata file at once.
    controller->SavePluginMetadata(entryName, kDefaultAspect);
}

void PluginBrowserView::SizeChosen(const std::string& /*text*/, double value)
{
    const juce::String entryName = SelectedName();
    controller->SetBigWindow(entryName, value > 0.5);
    controller->SavePluginMetadata(entryName, kDefaultAspect);
}

void PluginBrowserView::Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake)
{
    // 1. Scan state.
    if (controller->ScanRunning())
    {
        juce::String status;
        if (controller->PopScanStatus(status) && status.isNotEmpty())
        {
            statusLines.add(status);
            // The list goes back to the top, with rows redrawn, after each new line.
            ResetList();
        }
    }
    else if (scanning == 1)
    {
        // The scan is over: show the entries again, with what it found.
        scanning = 0;
        FillList();
        ResetList();
    }

    std::vector<Sprite> own;
    // 2, 3. Header and its buttons.
    const float hx = area.x, hy = area.y, hw = area.w, hh = 0.085f * area.h;
    // Scan and Done take the last two sixths of the header's width, 60% of its height, starting
    // 20% down so they are centred.
    scanCell = Cell(hx + 4.0f / 6.0f * hw, hy + 0.2f * hh, hw / 6.0f, 0.6f * hh, scanButton);
    doneCell = Cell(hx + 5.0f / 6.0f * hw, hy + 0.2f * hh, hw / 6.0f, 0.6f * hh, doneButton);
    own.push_back(scanCell);
    own.push_back(doneCell);
    if (ClickedIn(mouse, scanCell.x, scanCell.y, scanCell.w, scanCell.h))
    {
        // A click clears the status lines and shows the scan view even while the controller still
        // holds a scanner, in which case StartPluginScan starts nothing.
        scanning = 1;
        controller->StartPluginScan();
        statusLines.clear();
        ResetList();
        mouse.consumed = 1; // the browser stays to show the scan
    }
    if (ClickedIn(mouse, doneCell.x, doneCell.y, doneCell.w, doneCell.h))
    {
        mouse.consumed = 1; // removed here only, not again by the outside-click rule
        if (!removed && owner != nullptr)
            owner->RemoveView(this);
        // Set so later frames never remove the view a second time.
        removed = true;
    }

    // 4, 5. Footer.
    const float fy = area.y + 0.8725f * area.h, fh = 0.1275f * area.h, fw = area.w / 5.0f;
    // The top third of each footer column holds the label, and the rest holds the value.
    const float labelH = 0.334f * fh, valueY = fy + labelH, valueH = fh - labelH;
    own.push_back(Cell(area.x, fy, fw, labelH, nameLabel));
    own.push_back(Cell(area.x, valueY, fw, valueH / 2.0f, name));
    visibleCell = Sprite {};
    // The toggle exists only once an entry is selected; a default description has an empty
    // identifier.
    if (selected.fileOrIdentifier.isNotEmpty())
    {
        const float rowY = valueY + valueH / 2.0f, rowH = valueH / 2.0f;
        // The toggle is 3:1 and centred in the lower half of the name column. Example: fw = 200
        // and rowH = 40 give a 120 × 40 toggle.
        const float w = std::min(fw, 3.0f * rowH), h = w / 3.0f;
        visibleCell = Cell(area.x + (fw - w) / 2.0f, rowY + (rowH - h) / 2.0f, w, h, visibleButton);
        own.push_back(visibleCell);
        if (ClickedIn(mouse, visibleCell.x, visibleCell.y, visibleCell.w, visibleCell.h))
        {
            const juce::String entryName = SelectedName();
            controller->SetPluginHidden(entryName, !controller->IsPluginHidden(entryName));
            controller->SavePluginMetadata(entryName, kDefaultAspect);
            // The list is redrawn so the changed entry gains or loses its bar, and the footer
            // shows the new state.
            ResetList();
            ShowSelectedDetails();
        }
    }
    own.push_back(Cell(area.x + fw, fy, fw, labelH, versionLabel));
    own.push_back(Cell(area.x + fw, valueY, fw, valueH / 2.0f, version));
    own.push_back(Cell(area.x + 2.0f * fw, fy, fw, labelH, developerLabel));
    own.push_back(Cell(area.x + 2.0f * fw, valueY, fw, valueH, developer));

    // 7. The list below the header; the browser's own textures on top of it.
    const Sprite body = MakeAreaSprite(area.x, area.y + hh, area.w, area.h - hh);
    ListView::Update(body, mouse, toBake);
    // Cells whose texture is null are left out.
    for (const Sprite& s : own)
        if (s.texture != nullptr)
            AddSprite(s);
}
