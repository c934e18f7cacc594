/*
 * Builds the top view for the main component and keeps the objects the view depends on.
 * MakeTonewireTopView reuses one CompactContext stored in the component, creating it on first use.
 * It then refreshes the shell's size and theme colours before returning a Rack or a
 * TonewireEssentials view. MainViewShell answers the views' questions about the component's view
 * lists, frame rates and mode switches by forwarding them to the component and its owner.
 */
#include "app/editor/TonewireTopView.h"

#include "Apps/Controller/InterfaceViewController.h"
#include "Apps/Rack/Rack.h"
#include "Apps/TonewireEssentials/TonewireEssentials.h"
#include "Graphics/GL/SpriteBatching.h"
#include "app/Tw2AudioProcessor.h"
#include "app/editor/EditorShell.h"

namespace
{
class MainViewShell : public ViewShell
{
public:
    explicit MainViewShell(MainComponent& c) : component(c) {}

    ViewOwner* Owner() override { return &component; }

    // The second live view, else the last one queued that is not the top
    // view (on the first frame the top view itself waits in the queue).
    View* Overlay() override
    {
        const auto& live = component.LiveViews();
        if (live.size() > 1)
            return live[1];
        const auto& queued = component.ViewsToAdd();
        // On the first frame nothing is live yet. With queued [top, overlay] the overlay is
        // returned; with only [top] the result is null.
        const View* top = !live.empty() ? live[0] : (!queued.empty() ? queued[0] : nullptr);
        for (auto it = queued.rbegin(); it != queued.rend(); ++it)
            if (*it != top)
                return *it;
        return nullptr;
    }

    bool OnlyTopViewLive() override
    {
        // Pending additions or removals count as change, so this stays false until both queues
        // drain.
        return component.LiveViews().size() == 1 && component.ViewsToAdd().empty()
               && component.ViewsToRemove().empty();
    }

    void SwitchTo(int mode) override
    {
        // A component without an owner ignores mode requests.
        if (RenderSwitchComponent* owner = component.GetOwner())
            owner->SwitchTo(mode);
    }

    // The renderer's own figures (the render thread writes them and reads
    // them here).
    double FrameRate() override { return component.FrameRate(); }
    double MaxFrameRate() override { return component.RenderRate(); }
    bool Baking() override { return component.Baking() != 0; }

private:
    MainComponent& component;
};

struct CompactContext : MainComponent::TopViewContext
{
    CompactContext(MainComponent& component, TonewireInterface& c) : shell(component), controller(c) {}
    MainViewShell shell;
    InterfaceViewController controller;
};
} // namespace

View* MakeTonewireTopView(MainComponent& component, TonewireInterface& controller, bool compact)
{
    // A context made by another maker fails the cast and is replaced rather than misread; a
    // matching one is kept across rebuilds.
    auto* context = dynamic_cast<CompactContext*>(component.topViewContext.get());
    if (context == nullptr)
    {
        component.topViewContext = std::make_unique<CompactContext>(component, controller);
        context = static_cast<CompactContext*>(component.topViewContext.get());
    }
    ViewShell& shell = context->shell;
    // Zero scale figures leave the shell's earlier size in place.
    if (UIScale::Width() > 0.0f && UIScale::Height() > 0.0f)
    {
        shell.width = UIScale::Width();
        shell.height = UIScale::Height();
    }
    // Copied on every build, so colours changed on the component reach the next view built.
    for (int i = 0; i < ViewShell::kThemeColours; ++i)
        shell.theme[static_cast<size_t>(i)] = component.themeColours[static_cast<size_t>(i)];
    if (!compact)
        return new Rack(&shell, &context->controller);
    return new TonewireEssentials(&shell, &context->controller);
}

void InstallTonewireEditor()
{
    // Both settings are process-wide; a view built before this runs gets the start screen.
    Tw2AudioProcessor::SetEditorFactory(&CreateTonewireEditor);
    MainComponent::SetTopViewMaker(&MakeTonewireTopView);
}
