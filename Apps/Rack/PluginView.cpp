/*
 * Builds a slot editor's header texture and lays out its parameter names. Setup finds or creates a
 * header keyed by the processor's address and paints the panel, the name strip and, for narrow
 * processors, a bottom control. Update adds the header sprite and runs the layout chain through
 * Page, Grid, Rows, Row and ParameterControl. That chain records every cell each frame but paints
 * separators and names only on the first frame, while currentArea is set. The file also holds the
 * editor factory and the lookup of an editor's processor.
 */
#include "Apps/Rack/PluginView.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kFileNumber = 9112;

int RoundHalfAway(double v)
{
    return int(std::round(v));
}
} // namespace

std::uint32_t GreyLevel(float level)
{
    // A level of 0.33 gives 84.15, which rounds to 84 = 0x54, so the result is 0xFF545454. The
    // mask wraps levels past 1, so 1.2 gives 306 & 0xFF = 50.
    const std::uint32_t g = std::uint32_t(RoundHalfAway(double(level) * 255.0)) & 0xFFu;
    return 0xFF000000u + g * 0x010101u;
}

PluginView::PluginView(ViewShell* shell_, ViewController* controller_, VSTHostProcessor::Ptr processor_, int slot_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_),
      processor(std::move(processor_)), slot(slot_)
{
}

PluginView::~PluginView()
{
    if (controller != nullptr)
        controller->HandBack(processor);
}

std::uint32_t PluginView::SlotColour(int s)
{
    // Slots not listed here, such as 0, 2, 10, 11 and 24 up, take the last colour.
    if (s == 1)
        return 0xFF595959u;
    if (s >= 3 && s <= 6)
        return 0xFF6680B3u;
    if (s >= 7 && s <= 9)
        return 0xFF635DC9u;
    if (s >= 12 && s <= 15)
        return 0xFF804880u;
    if (s >= 16 && s <= 19)
        return 0xFFCA6380u;
    if (s >= 20 && s <= 23)
        return 0xFFD36D26u;
    return 0xFF578B2Eu;
}

void PluginView::Setup(std::vector<Texture*>& toBake)
{
    View::Setup(toBake);
    if (slot == kLiveDisplaySlot || processor == nullptr)
        return;
    // Each processor's editor has its own header.
    const auto address = std::uint64_t(reinterpret_cast<std::uintptr_t>(processor.get()));
    const auto id = std::int32_t(std::uint32_t(std::uint64_t(std::uint32_t(CallSiteTextureId(kFileNumber, __LINE__)))
                                               * address));
    header = canvas.FindTexture(id);
    if (header == nullptr)
        header = canvas.CreateMappedTexture(id);
    if (header == nullptr)
        return; // a full canvas: no header, as for slot 29

    const int w = processor->GetPanelWidth(3);
    const bool narrow = processor->IsNarrow();
    // The corner radius in texture units shrinks as the panel widens; a width of 4 gives 0.025.
    const float c = float(0.05 / (double(w) * 0.5));
    header->brightness.SetColour(GreyLevel(0.33f));
    header->brightness.RoundedRect(0.01f, 0, 0.98f, 1, c, 0);
    header->meter.SetColour(0xFFFFFFFFu);
    header->meter.RoundedRect(0.01f, 0, 0.98f, 1, c, 0);
    header->relief.ReliefRoundedRect(0.01f, 0, 0.98f, 1, c, c, 0, 1);
    header->brightness.SetColour(0xFF262626u);
    header->brightness.RoundedRect(0.02f, 0.015f, 0.96f, 0.1f, 4 * c, 0);
    const juce::String name = processor->GetName();
    if (name.isNotEmpty())
    {
        header->brightness.SetColour(0xFF545454u);
        header->brightness.Text(name.toRawUTF8(), 1, 0, 0.06f, 0, 0.88f, 0.14f);
    }
    if (narrow)
    {
        header->brightness.SetColour(0xFF666666u);
        header->brightness.RoundedRect(0.06f, 0.8f, 0.88f, 0.2f, 0.1f, 0);
        header->relief.ReliefEllipse(0.06f, 0.8f, 0.88f, 0.2f, 0.1f, 0.9f);
        header->relief.SetColour(0xFFFFFFFFu);
        header->relief.RoundedRect(0.31f, 0.92f, 0.38f, 0.06f, 0.1f, 0);
        if (processor->GetNumParameters() <= 2)
        {
            header->brightness.SetColour(0xFF4D4D4Du);
            header->brightness.Text("VELMO", 1, 2, 0.31f, 0.923f, 0.38f, 0.06f);
        }
    }
}

void PluginView::Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>&)
{
    // currentArea points at the caller's area only during this call, which is why Separate and
    // ParameterControl check it before painting.
    currentArea = &area;
    cells.clear();

    std::uint32_t word = 0;
    float r = 0, g = 0, b = 0;
    if (processor != nullptr && processor->GetPanelColour(slot, r, g, b))
    {
        const auto channel = [](float v) { return std::uint32_t(std::min(RoundHalfAway(double(v) * 255.0), 255)); };
        // Red goes in the low byte, so (1, 0.5, 0) becomes 255, 128 and 0, packed as 0xFF0080FF.
        word = 0xFF000000u | channel(b) << 16 | channel(g) << 8 | channel(r);
    }
    else
    {
        word = SlotColour(slot);
    }
    SetCurrentSpriteColour(word);

    Sprite headerSprite = area;
    headerSprite.kind = 0;
    headerSprite.texture = header;
    AddSprite(headerSprite);

    ExtraHook(MakeAreaSprite(area.x, area.y, area.w, area.h), mouse);
    const float top = 1.0f - 0.9f;
    LayoutParameterPage(MakeAreaSprite(area.x, area.y + top * area.h, area.w, 0.9f * area.h), mouse);
    firstFrame = false;
    currentArea = nullptr;
}

void PluginView::LayoutParameterPage(const Sprite& area, MouseState& mouse)
{
    if (processor == nullptr)
        return;
    std::vector<int> layout;
    processor->GetParameterLayout(3, layout);
    const int n = std::min(processor->GetNumParameters(), kMaxParameters);
    LayoutParameterGrid(area, n, layout, mouse);
}

void PluginView::LayoutParameterGrid(const Sprite& area, int n, const std::vector<int>& layout, MouseState& mouse)
{
    const float W = area.w, H = area.h;
    // The grid has at most three rows. n = 10 gives 4 columns and 3 rows; n = 0 gives 1 column and
    // 0 rows, and nothing is laid out.
    const int cols = std::max(1, (n + 2) / 3);
    const int rows = n > 0 ? (n + cols - 1) / cols : 0;
    float m = 0;
    // When the grid's aspect is narrower than the area's, the margin m keeps the cells square. A 4
    // by 3 grid in a 400 by 100 area gives m = 0.5 - 4 / 24 = 1/3, so the grid is 133 wide with 33
    // by 33 cells.
    if (rows > 0 && H > 0 && float(cols) / float(rows) < W / H)
        m = 0.5f - float(cols) / (2.0f * std::max(float(cols), (W / H) * float(rows)));
    const float x0 = area.x + m * W;
    const float G = (1 - 2 * m) * W;

    if (layout.empty())
    {
        const float cw = G / float(cols), ch = rows > 0 ? H / float(rows) : 0;
        for (int i = 0; i < n; ++i)
            ParameterControl(MakeAreaSprite(x0 + float(i % cols) * cw, area.y + float(i / cols) * ch, cw, ch), i,
                             mouse, 1.0f);
        return;
    }
    int from = 0;
    int k = 0;
    const int size = int(layout.size());
    for (int i = 0; i < size; ++i)
    {
        if (layout[size_t(i)] != -2)
            continue;
        // Band k takes the k-th third of the height and gets a separator along its bottom edge.
        LayoutParameterRows(layout, from, i, MakeAreaSprite(x0, area.y + float(k) * H / 3, G, H / 3), mouse);
        const float y = area.y + float(k + 1) * H / 3;
        Separate(x0, y, x0 + G, y);
        from = i + 1;
        ++k;
    }
    // Entries after the last -2 always go into the bottom third, so a list with a single -2 fills
    // the top and bottom bands.
    LayoutParameterRows(layout, from, size, MakeAreaSprite(x0, area.y + 2 * H / 3, G, H / 3), mouse);
}

void PluginView::LayoutParameterRows(const std::vector<int>& layout, int from, int to, const Sprite& band,
                                     MouseState& mouse)
{
    struct Group
    {
        int first, count;
    };
    std::vector<Group> groups;
    Group current { from, 0 };
    int total = 0;
    // Each -1 closes a group and starts the next one at the following entry; -2 entries are
    // skipped, and total counts the cells in all groups.
    for (int i = from; i < to; ++i)
    {
        const int e = layout[size_t(i)];
        if (e == -2)
            continue;
        if (e == -1)
        {
            groups.push_back(current);
            current = { i + 1, 0 };
            continue;
        }
        ++current.count;
        ++total;
    }
    groups.push_back(current);

    // Group widths follow their cell counts. For example, 0, 1, -1, 2 gives groups of 2 and 1
    // cells, taking 2/3 and 1/3 of the band, with a separator at 2/3.
    const float f = 1.0f / float(std::max(total, 1));
    int before = 0;
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const Group& group = groups[g];
        LayoutParameterRow(layout, group.first, group.first + group.count,
                           MakeAreaSprite(band.x + f * float(before) * band.w, band.y, f * float(group.count) * band.w,
                                          band.h),
                           mouse);
        before += group.count;
        if (g + 1 < groups.size())
        {
            const float x = band.x + f * float(before) * band.w;
            Separate(x, band.y, x, band.y + band.h);
        }
    }
}

void PluginView::LayoutParameterRow(const std::vector<int>& layout, int from, int to, const Sprite& rect,
                                    MouseState& mouse)
{
    const int k = to - from;
    if (k <= 0)
        return;
    // Cells share the rectangle equally; a negative index still takes its cell even though
    // ParameterControl ignores it.
    for (int j = 0; j < k; ++j)
        ParameterControl(MakeAreaSprite(rect.x + float(j) * rect.w / float(k), rect.y, rect.w / float(k), rect.h),
                         layout[size_t(from + j)], mouse, 1.0f);
}

void PluginView::Separate(float x1, float y1, float x2, float y2)
{
    // Separators are recorded and painted only during the first frame, in header coordinates
    // relative to currentArea. With area x = 100 and w = 200, x = 150 maps to 0.25.
    if (!firstFrame)
        return;
    separators.push_back({ x1, y1, x2, y2 });
    if (header == nullptr || currentArea == nullptr || currentArea->w <= 0 || currentArea->h <= 0)
        return;
    const Sprite& A = *currentArea;
    header->brightness.SetColour(0xFF333333u);
    header->brightness.Line((x1 - A.x) / A.w, (y1 - A.y) / A.h, (x2 - A.x) / A.w, (y2 - A.y) / A.h, 0.005f);
}

void PluginView::ParameterControl(const Sprite& cell, int index, MouseState&, float)
{
    if (index < 0 || index >= kMaxParameters)
        return;
    // Every valid cell is recorded each frame. The name is painted only on the first frame, into
    // the cell's bottom quarter, in a grey taken from the processor's panel factor.
    cells.push_back({ index, cell });
    if (!firstFrame || header == nullptr || processor == nullptr || currentArea == nullptr)
        return;
    const juce::String name = processor->GetParameterName(index);
    if (name.isEmpty())
        return;
    const Sprite& A = *currentArea;
    header->brightness.SetColour(GreyLevel(processor->GetPanelFactor()));
    header->brightness.Text(name.toRawUTF8(), 1, 0, (cell.x - A.x) / A.w,
                            (cell.y - A.y) / A.h + 0.75f * cell.h / A.h, cell.w / A.w, 0.25f * cell.h / A.h);
}

#include "Apps/Editors/ModuleEditor.h"
#include "engine/ExternalProcessor.h"
#include "modules/host/ScriptedEffect.h"

View* CreateEditorView(ViewShell* shell, ViewController* controller, VSTHostProcessor::Ptr processor, int slot)
{
    if (processor == nullptr)
        return nullptr;
    if (dynamic_cast<ScriptedEffect*>(processor.get()) != nullptr
        || dynamic_cast<ExternalProcessor*>(processor.get()) != nullptr)
        return new ModuleEditor(shell, controller, std::move(processor), slot);
    return new PluginView(shell, controller, std::move(processor), slot);
}

VSTHostProcessor* EditorProcessor(View* editor)
{
    // Both editor kinds are PluginViews, so this works for either of them.
    auto* view = dynamic_cast<PluginView*>(editor);
    return view != nullptr ? view->Processor() : nullptr;
}
