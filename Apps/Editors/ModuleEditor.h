#pragma once

// The editor of a slot whose processor is a module (a script effect or the
// processor that hosts a built-in module) or an external plug-in: the
// plug-in view's header without the parameter-name grid, plus, for a module,
// its own panel and live controls drawn through its host services, and for a
// plug-in a "Show" button that opens the plug-in's own window. A click
// anywhere in the editor selects its slot.
//
// Slot 29 has no header texture; the module paints its panel into a scratch
// texture of the editor's own that no sprite shows, so that its live
// controls still work. GL thread only.

#include "Apps/Rack/PluginView.h"

class ModuleEditor : public PluginView
{
public:
    ModuleEditor(ViewShell* shell, ViewController* controller, VSTHostProcessor::Ptr processor, int slot);
    ~ModuleEditor() override;

    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;
    void LayoutParameterPage(const Sprite&, MouseState&) override {}

    Texture* ShowButton() const { return showButton; }
    // The show button's rectangle for an area.
    static Sprite ShowButtonRect(const Sprite& area);

private:
    Texture* PanelTexture() { return header != nullptr ? header : &scratch; }

    bool firstPanelFrame = true;
    Texture* showButton = nullptr;
    Texture scratch;
};
