/*
 * Creates the editor's OpenGL component and builds its top view. Two process-wide atomics decide
 * which view maker runs and whether the compact or rack layout is forced. CreateTopView reads both
 * each time it builds. Until a maker is installed, StartView draws one panel with the product's
 * name over the whole area.
 */
#include "app/editor/MainComponent.h"

#include "app/TonewireInterface.h"
#include "app/editor/EditorShell.h"

#include <atomic>

namespace
{
// Atomics, so start-up code and tools may set them while the render thread reads them in
// CreateTopView.
std::atomic<MainComponent::TopViewMaker> topViewMaker { nullptr };
std::atomic<int> forcedTopView { -1 }; // -1: the edition's

class StartView : public View
{
public:
    explicit StartView(ViewOwner* o) : View(o) {}

    void Update(const Sprite& area, MouseState&, std::vector<Texture*>&) override
    {
        // The panel texture is drawn once under id 1 and found on the canvas on later frames. If
        // mapping fails, nothing is drawn and the next update tries again.
        Texture* panel = canvas.FindTexture(1);
        if (panel == nullptr)
        {
            panel = canvas.CreateMappedTexture(1);
            if (panel != nullptr)
            {
                // Each layer first covers the whole unit square. The name and the meter bar share
                // one band, 0.35 to 0.55 high and 0.1 to 0.9 across.
                panel->brightness.SetColour(0xff2a2a2au);
                panel->brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
                panel->brightness.SetColour(0xffe0e0e0u);
                panel->brightness.Text("TONEWIRE", 1, 1, 0.1f, 0.35f, 0.8f, 0.2f);
                panel->relief.SetColour(0xff808080u);
                panel->relief.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
                panel->relief.ReliefRoundedRect(0.05f, 0.05f, 0.9f, 0.9f, 0.05f, 0.05f, 0.5f, 1.0f);
                panel->meter.SetColour(0xffffffffu);
                panel->meter.FillRect(0.1f, 0.35f, 0.8f, 0.2f, 0.0f);
            }
        }
        if (panel != nullptr)
        {
            SetCurrentSpriteColour(0xffb38066u); // theme colour 5 with red in the low byte
            AddSprite(MakeAreaSprite(area.x, area.y, area.w, area.h, panel));
        }
    }
};
} // namespace

void MainComponent::SetTopViewMaker(TopViewMaker maker)
{
    topViewMaker.store(maker);
}

void MainComponent::ForceTopView(bool compact)
{
    forcedTopView.store(compact ? 1 : 0);
}

View* MakeStartView(MainComponent& component, TonewireInterface&, bool)
{
    return new StartView(&component);
}

MainComponent::MainComponent(TonewireInterface& c, RenderSwitchComponent* o)
    : GLComponent(&c.GetModuleAPI()),
      themeColours { 0xFF242424u, 0xCCFFFFFFu, 0xFF222222u, 0xFF868686u, 0xFF333333u, 0xFF6680B3u, 0xFF3484EEu,
                     0xFF635DC9u, 0xFFD36D26u, 0xFF804880u, 0xFFCA6380u, 0xFF578B2Eu, 0xFF808080u, 0x00000000u },
      owner(o),
      controller(c)
{
    Log("Begin initialising OpenGL");
    // Opaque, with framework painting off below, because the GL renderer draws the whole area.
    setOpaque(true);
    // 8 bits per colour component and 8 alpha bits, with no depth or stencil buffer.
    juce::OpenGLPixelFormat format(8, 8, 0, 0);
    format.multisamplingLevel = 0;
    openGLContext.setPixelFormat(format);
    openGLContext.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
    openGLContext.setRenderer(this);
    openGLContext.setComponentPaintingEnabled(false);
    openGLContext.setContinuousRepainting(true);
    openGLContext.attachTo(*this);
    Log("End initialising OpenGL");
    setWantsKeyboardFocus(true);
}

MainComponent::~MainComponent()
{
    // Detaching first stops the render thread before the views are deleted.
    openGLContext.detach();
    DeleteAllViews(); // while the views' context lives
}

bool MainComponent::HasOverlayWindow()
{
    // Without an owner there is never an overlay.
    return owner != nullptr && owner->ShowsDocumentWindow();
}

void MainComponent::CreateTopView()
{
    const int w = getWidth(), h = getHeight();
    // A size change throws away the live views and builds afresh. At an unchanged size, a live
    // view is kept, so repeated calls build nothing.
    if (w != topWidth || h != topHeight)
    {
        topWidth = w;
        topHeight = h;
        DeleteLiveViews();
    }
    else if (!LiveViews().empty())
    {
        return;
    }
    const int forced = forcedTopView.load();
    // A forced choice wins over the edition name; e.g. ForceTopView(false) gives the rack even for
    // "Tonewire Ziza".
    const bool compact = forced >= 0 ? forced == 1 : juce::String(kEditionName).contains("Ziza");
    const TopViewMaker maker = topViewMaker.load();
    // A null maker falls back to the start screen; either view is handed to AddView.
    AddView(maker != nullptr ? maker(*this, controller, compact) : MakeStartView(*this, controller, compact));
}
