#pragma once

// The editor view of the processor in one player slot: a rounded panel the
// width of the view with the processor's name in a darker strip at the top,
// and below it the names of at most 32 parameters in up to three bands laid
// out by the processor's layout list (parameter indices; -2 ends a band, -1
// ends a group inside a band; any other negative entry takes a cell and
// shows nothing). It names parameters only; it neither draws nor changes
// their values.
//
// Everything is painted on the view's header texture in Setup and in the
// first update; later frames add the header sprite and repeat the layout
// arithmetic. Slot 29 (the live display) has no header: its layout still
// runs, but nothing is painted. The view holds a counted reference to its
// processor for its whole life. GL thread only.

#include "Apps/ViewContext.h"

#include <vector>

class PluginView : public View
{
public:
    static constexpr int kLiveDisplaySlot = 29;
    static constexpr int kMaxParameters = 32;

    // `processor` must not be null.
    PluginView(ViewShell* shell, ViewController* controller, VSTHostProcessor::Ptr processor, int slot);
    ~PluginView() override;

    bool CapturesMouse() override { return false; }
    const char* GetHoverText(Texture*) override { return nullptr; }
    void Setup(std::vector<Texture*>& toBake) override;
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;
    void Added() override {}
    void Removed() override {}

    virtual void LayoutParameterRow(const std::vector<int>& layout, int from, int to, const Sprite& rect,
                                    MouseState& mouse);
    virtual void LayoutParameterRows(const std::vector<int>& layout, int from, int to, const Sprite& band,
                                     MouseState& mouse);
    virtual void LayoutParameterPage(const Sprite& area, MouseState& mouse);
    virtual void LayoutParameterGrid(const Sprite& area, int n, const std::vector<int>& layout, MouseState& mouse);
    virtual void ExtraHook(const Sprite& /*area*/, MouseState& /*mouse*/) {}

    void ParameterControl(const Sprite& cell, int index, MouseState& mouse, float aspect);

    // The panel colour of a slot whose processor names none (0xAARRGGBB
    // with red in the low byte, as the toolkit's current colour holds it).
    static std::uint32_t SlotColour(int slot);

    VSTHostProcessor* Processor() const { return processor.get(); }
    int Slot() const { return slot; }
    Texture* HeaderTexture() const { return header; }

    // What the last update laid out, for the owners and the tests.
    struct Cell
    {
        int index;
        Sprite rect;
    };
    std::vector<Cell> cells;
    // The separators painted on the header, in the area's pixels.
    struct Separator
    {
        float x1, y1, x2, y2;
    };
    std::vector<Separator> separators;

protected:
    // A separator line on the header, while the first frame lasts.
    void Separate(float x1, float y1, float x2, float y2);

    ViewShell* shell;
    ViewController* controller;
    VSTHostProcessor::Ptr processor;
    int slot;
    Texture* header = nullptr;
    const Sprite* currentArea = nullptr;
    bool firstFrame = true;
};

// The editor view for a slot's processor: a ModuleEditor for a module or an
// external plug-in, a PluginView for anything else, null for no processor.
// The caller owns it.
View* CreateEditorView(ViewShell* shell, ViewController* controller, VSTHostProcessor::Ptr processor, int slot);

// The processor that an editor made by CreateEditorView shows.
VSTHostProcessor* EditorProcessor(View* editor);

// Grey level to an opaque colour: round(level * 255) in all three channels.
std::uint32_t GreyLevel(float level);
