/*
 * Implements the compact view, its layout and its two overlays. Each frame, Update computes Layout
 * from the shell size and draws the strip when its height exceeds 60. It then manages the overlay:
 * a WarningView while the prepared block size exceeds 256, otherwise an IntroductionView once per
 * process, and a ModulesView whenever only the top view is live and the controller is not busy.
 * ShowLiveTrackDisplay posts the live-track load once per process and keeps an editor that follows
 * whatever processor is in that slot. Two static flags carry this state across re-created views.
 */
#include "Apps/TonewireEssentials/TonewireEssentials.h"

#include "Apps/Rack/ModulesView.h"
#include "Apps/Rack/PluginView.h"
#include "Apps/Visualizations/KeyboardVisualization.h"

#include <cmath>
#include <string>

// Static, so a view re-created at a new window size neither shows the introduction again nor posts
// a second load.
bool TonewireEssentials::introductionShown = false;
bool TonewireEssentials::liveDisplayRequested = false;

namespace
{
constexpr std::uint32_t kFileNumber = 9101;

// Finds the texture by id or creates and maps it, and paints the label only while all three layers
// are empty, so the per-frame calls paint once; returns null when the canvas is full.
Texture* ButtonTexture(LayerCanvas& canvas, std::int32_t id, const char* label)
{
    Texture* t = canvas.FindTexture(id);
    if (t == nullptr)
        t = canvas.CreateMappedTexture(id);
    if (t != nullptr && t->brightness.IsEmpty() && t->relief.IsEmpty() && t->meter.IsEmpty())
        PaintButtonTexture(*t, label, false, 0.4f);
    return t;
}
} // namespace

Sprite TonewireEssentials::Geometry::Keyboard() const
{
    // The keyboard takes the right fraction r of the strip's width in its lower half; with r =
    // 0.75 the left quarter stays free for the buttons.
    return MakeAreaSprite(x0 + w0 * (1 - r), y0 + k / 2, w0 * r, k / 2);
}

Sprite TonewireEssentials::Geometry::LiveDisplay() const
{
    return MakeAreaSprite(x0, y0, w0, k / 2);
}

Sprite TonewireEssentials::Geometry::InterfaceButton() const
{
    // The two buttons stack in the lower half's left quarter, each a quarter of the strip's
    // height.
    return MakeAreaSprite(x0, y0 + k / 2, w0 / 4, k / 4);
}

Sprite TonewireEssentials::Geometry::WebsiteButton() const
{
    return MakeAreaSprite(x0, y0 + 3 * k / 4, w0 / 4, k / 4);
}

TonewireEssentials::Geometry TonewireEssentials::Layout(float W, float H, bool standalone)
{
    // For 1600×900: T = 603, and 1600/603 > 1.5, so w0 = 904.5 and x0 = 347.75. B = 297, and
    // 904.5/297 ≤ 4, so k = 226.125 and y0 = 638.4375.
    Geometry g;
    g.T = 0.67f * H;
    // A window wider than 1.5 times the stage height centres a stage of width 1.005·H; otherwise
    // the stage spans the full width at two thirds of it.
    if (W / g.T > 1.5f)
    {
        g.x0 = (W - 1.005f * H) / 2;
        g.w0 = 1.005f * H;
    }
    else
    {
        g.T = 0.6666667f * W;
        g.x0 = 0;
        g.w0 = W;
    }
    const float B = H - g.T;
    // A strip wider than 4:1 is narrowed to 4·B and centred; otherwise it is a quarter of the
    // stage width high and centred vertically in the region below the stage.
    if (g.w0 / B > 4)
    {
        g.x0 += (g.w0 - 4 * B) / 2;
        g.w0 = 4 * B;
        g.k = B;
        g.y0 = g.T;
    }
    else
    {
        g.k = g.w0 / 4;
        g.y0 = g.T + (B - g.k) / 2;
    }
    g.r = standalone ? 0.75f : 1.0f;
    return g;
}

TonewireEssentials::TonewireEssentials(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
    // The compact route is set on every construction, which happens with every window size.
    if (controller != nullptr)
        controller->SetCompactRoute();
}

TonewireEssentials::~TonewireEssentials()
{
    keyboard.reset(); // sends the note-off of a held key
    liveDisplay.reset();
}

void TonewireEssentials::Update(const Sprite&, MouseState& m, std::vector<Texture*>& toBake)
{
    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    const bool standalone = controller != nullptr && controller->IsStandalone();
    const Geometry g = Layout(W, H, standalone);

    // Below a strip height of 61, neither the keyboard nor the live display is drawn, but the
    // overlay handling below still runs.
    if (g.Strip())
    {
        // The keyboard is created on the first frame with a strip and then kept, so a held key
        // survives later frames.
        if (keyboard == nullptr)
            keyboard = std::make_unique<KeyboardView>(shell, controller);
        keyboard->CollectTextures(g.Keyboard(), m, toBake);
        AppendChildSprites(*keyboard);
        ShowLiveTrackDisplay(g.LiveDisplay(), m, toBake);
        if (standalone)
        {
            // The background colour tints the light sprite added next.
            SetCurrentSpriteColour(shell != nullptr ? shell->theme[ViewShell::kBackgroundColour] : 0xFF808080u);
            AddSprite(MakeLightSprite(0.02f, 0.75f, 1.0f, 1.0f));
            Sprite button = g.InterfaceButton();
            button.texture = ButtonTexture(canvas, CallSiteTextureId(kFileNumber, __LINE__), "Interface");
            AddSprite(button);
            if (ClickedIn(m, button.x, button.y, button.w, button.h) && shell != nullptr)
                shell->SwitchTo(3);
            button = g.WebsiteButton();
            button.texture = ButtonTexture(canvas, CallSiteTextureId(kFileNumber, __LINE__), "Website");
            AddSprite(button);
            if (ClickedIn(m, button.x, button.y, button.w, button.h) && controller != nullptr)
                controller->OpenWebPage(ViewLinks::kWebsite);
        }
    }

    // Overlay handling needs the shell, the controller and the owner; without any one of them, the
    // frame ends after the strip.
    if (shell == nullptr || controller == nullptr || shell->Owner() == nullptr)
        return;
    ViewOwner* views = shell->Owner();
    View* overlay = shell->Overlay();
    // The warning takes precedence: while it applies, the introduction neither shows nor sets its
    // flag, so it appears once the block size drops. The overlay check stops a second warning from
    // stacking on the first.
    if (controller->PreparedBlockSize() > 256)
    {
        if (dynamic_cast<WarningView*>(overlay) == nullptr)
            views->AddView(new WarningView(shell, controller));
    }
    else if (!introductionShown)
    {
        if (dynamic_cast<IntroductionView*>(overlay) == nullptr)
            views->AddView(new IntroductionView(shell, controller));
        // The flag is set even when an introduction was already the overlay.
        introductionShown = true;
    }
    // Checked every frame, so a ModulesView is added on each frame the condition holds.
    if (shell->OnlyTopViewLive() && !controller->Busy())
    {
        views->AddView(new ModulesView(shell, controller, true));
    }
}

void TonewireEssentials::ShowLiveTrackDisplay(const Sprite& a, MouseState& m, std::vector<Texture*>& toBake)
{
    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    // An area that does not overlap the window by at least half a pixel skips both the load and
    // the editor.
    if (!(a.y + a.h > 0.5f && a.y < H - 0.5f && a.x + a.w > 0.5f && a.x < W - 0.5f) || controller == nullptr)
        return;
    VSTHostProcessor::Ptr p = controller->SlotProcessor(kLiveDisplaySlot);
    if (p == nullptr)
    {
        // Only the first empty-slot frame in the process posts the load; later empty frames just
        // return.
        if (!liveDisplayRequested)
        {
            liveDisplayRequested = true;
            controller->PostLoadPlugin(kLiveDisplaySlot, kLiveDisplayKind, "LiveTrack");
        }
        return;
    }
    // A processor replaced in the slot gets a new editor.
    if (liveDisplay != nullptr && EditorProcessor(liveDisplay.get()) != p.get())
        liveDisplay.reset();
    if (liveDisplay == nullptr)
        liveDisplay.reset(CreateEditorView(shell, controller, p, kLiveDisplaySlot));
    // The processor goes back to the controller after the editor is made, including when
    // CreateEditorView returns null.
    controller->HandBack(p);
    if (liveDisplay == nullptr)
        return;
    liveDisplay->CollectTextures(a, m, toBake);
    AppendChildSprites(*liveDisplay);
}

// ----- Overlays -----

Sprite FiveByThreeBox(const Sprite& a)
{
    Sprite b = MakeAreaSprite(a.x, a.y, a.w, a.h);
    // For a 1000×400 area the box is 666.67×400 at x + 166.67; for a 500×600 area it is 500×300 at
    // y + 150.
    if (a.w / a.h > 1.6666666f)
    {
        b.x = a.x + (a.w - a.h * 5 / 3) / 2;
        b.w = a.h * 5 / 3;
    }
    else
    {
        b.y = a.y + (a.h - 0.6f * a.w) / 2;
        b.h = 0.6f * a.w;
    }
    return b;
}

const char* const WarningView::kTexts[3] = {
    "Your DAW/Host is running at too high latency for real time use. Set DAW's buffer size to a fixed size of 256 "
    "or 128 at 44.1KHz or 48KHz.",
    "Logic will only run at low buffer sizes when the track is enabled for recording and input monitoring, so "
    "enable \"R\" and \"I\" on the track.",
    "You need an audio interface. Built-in Mic/Speakers will generally not process at low buffer sizes.",
};

WarningView::WarningView(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
    static const char* const names[3] = { "Description1", "Description2", "Description3" };
    for (int i = 0; i < 3; ++i)
    {
        descriptions[i] = canvas.CreateMappedNamedTexture(TextureKeyFromName(names[i]), names[i]);
        if (descriptions[i] == nullptr)
            continue;
        descriptions[i]->brightness.SetColour(shell != nullptr ? shell->theme[ViewShell::kTextColour] : 0xCCFFFFFFu);
        descriptions[i]->brightness.Text(kTexts[i], 3, 1, 0, 0, 1, 1);
    }
}

void WarningView::Update(const Sprite& a, MouseState& m, std::vector<Texture*>&)
{
    // Without a controller, or at a block size of 256 or less, the warning removes itself once;
    // the flag keeps later frames from calling RemoveView again.
    if (controller == nullptr || controller->PreparedBlockSize() <= 256)
    {
        if (!removed && owner != nullptr)
            owner->RemoveView(this);
        removed = true;
        return;
    }
    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    // The light follows the mouse, normalised to the shell size.
    AddSprite(MakeLightSprite(float(m.x) / W, float(m.y) / H, 0.5f, 0.5f));
    const Sprite b = FiveByThreeBox(a);
    // The three texts stack at 0.1, 0.35 and 0.6 of the box height, each 0.25 high.
    for (int i = 0; i < 3; ++i)
        AddSprite(MakeAreaSprite(b.x + 0.05f * b.w, b.y + (0.1f + 0.25f * float(i)) * b.h, 0.7f * b.w, 0.25f * b.h,
                                 descriptions[i]));
}

std::string IntroductionView::Text()
{
    return std::string("This is an minimal version of Tonewire 2 with only basic MIDI features. MPE is limited to the "
                       "velocity dimention until Tonewire 3 comes out. More information: ")
           + ViewLinks::kRoadmap + ".";
}

std::uint32_t IntroductionView::PanelColour(std::uint32_t accent)
{
    const auto scale = [](std::uint32_t c) { return std::uint32_t(std::lround(double(c) * 0.8333333)) & 0xFFu; };
    // Alpha is kept and each colour channel is scaled and rounded: 0xFFC0C0C0 becomes 0xFFA0A0A0,
    // since 192·0.8333333 rounds to 160.
    return (accent & 0xFF000000u) | scale((accent >> 16) & 0xFFu) << 16 | scale((accent >> 8) & 0xFFu) << 8
           | scale(accent & 0xFFu);
}

IntroductionView::IntroductionView(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
    const std::uint32_t accent = shell != nullptr ? shell->theme[ViewShell::kAccentColour] : 0xFF578B2Eu;
    okPanel = canvas.AddNamedPanel(TextureKeyFromName("Ok"), "Ok", "Ok", PanelColour(accent));
    description = canvas.CreateMappedNamedTexture(TextureKeyFromName("Description1"), "Description1");
    if (description != nullptr)
    {
        description->brightness.SetColour(shell != nullptr ? shell->theme[ViewShell::kTextColour] : 0xCCFFFFFFu);
        const std::string text = Text();
        if (!text.empty())
            description->brightness.Text(text.c_str(), 5, 1, 0, 0, 1, 1);
    }
}

void IntroductionView::Update(const Sprite& a, MouseState& m, std::vector<Texture*>&)
{
    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    AddSprite(MakeLightSprite(float(m.x) / W, float(m.y) / H, 0.5f, 0.5f));
    const Sprite b = FiveByThreeBox(a);
    AddSprite(MakeAreaSprite(b.x + 0.05f * b.w, b.y, 0.9f * b.w, 0.4f * b.h, description));
    const Sprite ok = MakeAreaSprite(b.x + 0.4f * b.w, b.y + 0.5f * b.h, 0.2f * b.w, 0.15f * b.h, okPanel);
    AddSprite(ok);
    // Only a click inside the Ok panel closes the introduction, and only once.
    if (ClickedIn(m, ok.x, ok.y, ok.w, ok.h) && !removed && owner != nullptr)
    {
        removed = true;
        owner->RemoveView(this);
    }
}
