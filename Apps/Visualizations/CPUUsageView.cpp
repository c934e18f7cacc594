/*
 * Records the CPU-load overlay anew each frame. Update covers the area with a translucent shade,
 * then clears the wheel texture's brightness list and redraws two guide rings, the title and one
 * pie segment per loaded slot; a segment's angle is the slot's load times a full turn. SlotColour
 * colours segments by slot range, and WheelRect places the chart as the window's centred square. A
 * click on that square asks the owner, once, to remove this view.
 */
#include "Apps/Visualizations/CPUUsageView.h"

#include <algorithm>

namespace
{
constexpr float kTwoPi = 6.283185307179586f;
constexpr float kHalfPi = 1.5707963267948966f;
} // namespace

CPUUsageView::CPUUsageView(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
}

Sprite CPUUsageView::WheelRect(float W, float H)
{
    // For the default 1000 by 700 window, W/H is above 1, so the square is 700 wide at x = 150, y
    // = 0; a tall window centres it vertically instead.
    if (W / H <= 1)
        return MakeAreaSprite(0, (H - W) / 2, W, W);
    return MakeAreaSprite((W - H) / 2, 0, H, H);
}

std::uint32_t CPUUsageView::SlotColour(int s) const
{
    const auto theme = [this](int i) { return shell != nullptr ? shell->theme[size_t(i)] : 0xFF868686u; };
    // Keeps a theme colour's red, green and blue and replaces its alpha; slots past 27 take theme
    // colour 2 unchanged.
    const auto alpha = [](std::uint32_t c) { return (c & 0x00FFFFFFu) | 0xC8000000u; };
    if (s <= 6)
        return alpha(theme(5));
    if (s <= 9)
        return alpha(theme(7));
    if (s <= 23)
        return alpha(theme(8));
    if (s <= 27)
        return alpha(theme(9));
    return theme(2);
}

void CPUUsageView::Update(const Sprite& area, MouseState& m, std::vector<Texture*>&)
{
    // The textures are created on the first frame only; the shade's fill is recorded once, while
    // the wheel's list is reset and rerecorded every frame below.
    if (wheel == nullptr)
    {
        shade = canvas.CreateMappedNamedTexture(TextureKeyFromName("Shade"), "Shade");
        wheel = canvas.CreateMappedNamedTexture(TextureKeyFromName("wheel"), "wheel");
        if (shade != nullptr)
        {
            shade->brightness.SetColour(0xAA000000u);
            shade->brightness.FillRect(0, 0, 1, 1, 0);
        }
    }
    AddSprite(MakeAreaSprite(area.x, area.y, area.w, area.h, shade));
    if (wheel == nullptr || controller == nullptr)
        return;

    const auto theme = [this](int i) { return shell != nullptr ? shell->theme[size_t(i)] : 0xFF868686u; };
    DrawList& d = wheel->brightness;
    d.Reset();
    d.SetColour(theme(3));
    d.Ellipse(0.166f, 0.166f, 0.668f, 0.668f, 0.003f);
    d.SetColour(theme(3));
    d.Ellipse(0.333f, 0.333f, 0.334f, 0.334f, 0.003f);
    d.SetColour(theme(1));
    d.Text("CPU usage", 1, 0, 0.38866666f, 0.38866666f, 0.22266667f, 0.22266667f);
    float angle = 0;
    for (int s = 1; s <= 29; ++s)
    {
        const float load = float(controller->SlotLoad(s));
        // The negated test skips a NaN load as well as loads under 0.001.
        if (!(load >= 0.001f))
            continue;
        d.SetColour(SlotColour(s));
        // Each segment is drawn slightly short of its share, at load minus 0.002 but never below
        // half the load, while angle advances by the full share. Load 0.25 from angle 0 covers
        // 0.248 of a turn, and the next segment starts at 0.25 of a turn.
        d.PieSegment(0.166f, 0.166f, 0.668f, 0.668f, angle, angle + std::max(load - 0.002f, load / 2) * kTwoPi, 0.5f);
        if (load > 0.03f)
        {
            d.SetColour(theme(1));
            d.Rotate(angle - kHalfPi, 0.5f, 0.5f);
            juce::String label;
            if (s == 1)
                label = "Tracking";
            else if (const VSTHostProcessor::Ptr p = controller->SlotProcessor(s); p != nullptr)
                label = p->GetName();
            if (label.isNotEmpty())
                d.Text(label.toRawUTF8(), 1, 0, 0.5f, 0.5f, 0.5f, 0.05f);
            d.Restore();
        }
        angle += load * kTwoPi;
    }

    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    Sprite w = WheelRect(W, H);
    w.texture = wheel;
    AddSprite(w);
    // removed keeps this to a single RemoveView request even if Update runs again before the owner
    // drops the view.
    if (ClickedIn(m, w.x, w.y, w.w, w.h) && !removed && owner != nullptr)
    {
        removed = true;
        owner->RemoveView(this);
    }
}
