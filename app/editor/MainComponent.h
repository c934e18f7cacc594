#pragma once

// The OpenGL component that the editor shows: it makes the OpenGL context
// (3.2 core, 8-bit RGBA, no depth, stencil or multisampling, continuous
// repainting, no framework painting into it), builds the top view of the
// edition and rebuilds it whenever its size changes, and holds the theme
// colours. What the views share beyond that (scroll states, the scroll-to
// slot, the help and MIDI-learn flags) lives in the view maker's context
// (ViewShell), which outlives every rebuild.
//
// The top view is made by the edition's view maker (SetTopViewMaker; the
// compact view for an edition named with "Ziza", the rack otherwise); until
// a maker is installed, a plain start screen with the product's name stands
// in.
//
// Threads: construction and destruction on the message thread (the context
// is detached first, so the render thread has stopped using the component);
// CreateTopView and every use of the shared state by views on the render
// thread.

#include "Graphics/GL/GLComponent.h"

#include <array>
#include <cstdint>
#include <memory>

class RenderSwitchComponent;
class TonewireInterface;

class MainComponent : public GLComponent
{
public:
    static constexpr const char* kEditionName = "Tonewire Ziza";

    // Makes the top view for an edition (compact: the name contains "Ziza").
    using TopViewMaker = View* (*)(MainComponent& component, TonewireInterface& controller, bool compact);
    // Process-wide; set once at start-up by whoever provides the views.
    static void SetTopViewMaker(TopViewMaker maker);
    // Shows the compact view (true) or the rack (false) whatever the
    // edition; for tonewire-snapshot. Process-wide.
    static void ForceTopView(bool compact);

    MainComponent(TonewireInterface& controller, RenderSwitchComponent* owner);
    ~MainComponent() override;

    void paint(juce::Graphics&) override {}
    void CreateTopView() override;
    bool HasOverlayWindow() override;

    TonewireInterface& GetController() { return controller; }
    RenderSwitchComponent* GetOwner() { return owner; }

    std::array<std::uint32_t, 14> themeColours;

    // What a view maker keeps for its views (their links to this component
    // and to the controller): made by the maker on the render thread, kept
    // across top-view rebuilds, deleted after every view.
    struct TopViewContext
    {
        virtual ~TopViewContext() = default;
    };
    std::unique_ptr<TopViewContext> topViewContext;

private:
    int topWidth = 0, topHeight = 0;
    RenderSwitchComponent* const owner;
    TonewireInterface& controller;
};

// The start screen that stands in for the edition's top view: a panel over
// the whole interface with the product's name.
View* MakeStartView(MainComponent& component, TonewireInterface& controller, bool compact);
