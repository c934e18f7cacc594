/*
 * Extends PluginView::Update for two kinds of processor, chosen each frame by dynamic_cast. For an
 * ExternalProcessor it paints the panel once and adds a Show button whose click posts a request to
 * show that slot's external window. For a ScriptedEffect it paints the panel once and the controls
 * every frame, and it gathers the host services' changed textures and pending sprites. For every
 * processor, a click in the area selects the slot with parameter index -1.
 */
#include "Apps/Editors/ModuleEditor.h"

#include "engine/ExternalProcessor.h"
#include "modules/host/ScriptedEffect.h"
#include "modules/host/SecretModuleAPI.h"

ModuleEditor::ModuleEditor(ViewShell* shell_, ViewController* controller_, VSTHostProcessor::Ptr processor_,
                           int slot_)
    : PluginView(shell_, controller_, std::move(processor_), slot_)
{
    // The id depends on how many textures the canvas already holds, so editors created at
    // different counts get different ids.
    const std::int32_t id = canvas.Count() + 1000;
    showButton = canvas.CreateMappedTexture(id);
    if (showButton != nullptr)
        PaintButtonTexture(*showButton, "Show", true, 0.334f);
}

ModuleEditor::~ModuleEditor() = default;

Sprite ModuleEditor::ShowButtonRect(const Sprite& a)
{
    // For an area at (0, 0) that is 200 by 100, the button is 160 by 20 at (20, 20).
    return MakeAreaSprite(a.x + 0.1f * a.w, a.y + 0.2f * a.h, 0.8f * a.w, 0.2f * a.h);
}

void ModuleEditor::Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake)
{
    PluginView::Update(area, mouse, toBake);
    VSTHostProcessor* p = processor.get();

    if (dynamic_cast<ExternalProcessor*>(p) != nullptr)
    {
        if (firstPanelFrame)
        {
            firstPanelFrame = false;
            p->PaintPanel(&area, PanelTexture(), &mouse);
        }
        Sprite button = ShowButtonRect(area);
        button.texture = showButton;
        AddSprite(button);
        if (ClickedIn(mouse, button.x, button.y, button.w, button.h) && controller != nullptr)
            controller->PostShowExternalWindow(slot);
    }
    else if (auto* effect = dynamic_cast<ScriptedEffect*>(p))
    {
        if (firstPanelFrame)
        {
            firstPanelFrame = false;
            p->PaintPanel(&area, PanelTexture(), &mouse);
        }
        p->PaintControls(&area, PanelTexture(), &mouse);
        SecretModuleAPI& services = effect->GetHostAPI();
        for (int i = 0; i < SecretModuleAPI::kLayerCount; ++i)
            if (Texture* t = services.GetTexture(i); t != nullptr && t->brightness.changed)
                toBake.push_back(t);
        for (const Sprite& s : services.GetSprites())
            sprites.push_back(s);
        // The sprites are cleared after they are copied, so the next frame does not append them
        // again.
        services.ClearSprites();
    }

    if (ClickedIn(mouse, area.x, area.y, area.w, area.h) && controller != nullptr)
        controller->SelectParameter(slot, -1);
}
