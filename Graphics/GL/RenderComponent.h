#pragma once

// The framework component on which the user interface is drawn. It turns
// the message thread's mouse events into one MouseState per frame for the
// render thread and owns the views: the live views (bottom first: the top
// view, then at most one overlay) and two queues through which views are
// added and removed between frames.
//
// Mouse hand-over protocol: the message thread's handlers write the live
// record, each field an atomic store; once per drawn frame the render thread
// takes the record (HandOverMouse): the frame's copy keeps the one-frame
// fields (pressed, clicked, released, wheel turns), which are then reset in
// the live record, so a click gives exactly one frame of `pressed` and one of
// `clicked`. A field written between two steps of the hand-over is taken by
// this frame or the next.
//
// View queues: AddView queues a view once (a second call before it is
// admitted does nothing); RemoveView queues it once, calls View::Removed
// once, and takes it out of the add queue when it was never admitted.
// Between frames (ApplyViewChanges) the removed views are deleted, then the
// queued views admitted, at most two live views: a newer overlay replaces an
// older one, the top view is never pushed out. A view that the component does
// not hold (neither live nor queued) is never deleted by it.
//
// Key presses: the message thread hands typed characters to the render
// thread through a small wait-free queue (PushKey); the render thread gives
// them to the overlay at the start of a frame (DeliverKeys).
//
// Threads: mouse handlers, PushKey and destruction on the message thread;
// everything else on the render thread (the views are created, updated and
// deleted there). Destruction runs after the render thread has stopped.

#include "Graphics/MouseState.h"
#include "Graphics/Toolkit/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class ModuleAPI;

class RenderComponent : public juce::Component, public ViewOwner
{
public:
    explicit RenderComponent(ModuleAPI* hostServices);
    ~RenderComponent() override;

    virtual bool HasOverlayWindow() { return false; }
    void AddView(View* view) override;
    void RemoveView(View* view) override;
    virtual void OnMouseDown(const juce::MouseEvent&) {}
    virtual void OnMouseUp(const juce::MouseEvent&) {}
    virtual void OnMouseDrag(const juce::MouseEvent&) {}
    // Makes or replaces the top view; render thread, each drawn frame.
    virtual void CreateTopView() = 0;

    // ----- Framework overrides (message thread) -----
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // ----- The same without a framework event, in component pixels -----
    // (what the overrides call; `scale` is the user-interface scale)
    void PointerMoved(float x, float y, float scale);
    void PointerDown();
    // `moved`: the pointer moved since the press; (dx, dy) its offset.
    void PointerDragged(bool moved, float dx, float dy, float scale);
    void PointerUp(bool moved);
    void WheelTurned(float dx, float dy);

    // ----- Render thread -----
    // The mouse hand-over at the start of a drawn frame; the result is the
    // frame record (consumed cleared).
    MouseState& HandOverMouse();
    MouseState& FrameMouse() { return frameMouse; }
    // Deletes the removed views, then admits the queued ones.
    void ApplyViewChanges();
    // Deletes every live view (the top view is rebuilt); they leave the
    // removal queue too.
    void DeleteLiveViews();
    const std::vector<View*>& LiveViews() const { return liveViews; }
    const std::vector<View*>& ViewsToAdd() const { return viewsToAdd; }
    const std::vector<View*>& ViewsToRemove() const { return viewsToRemove; }
    // Deletes every view held, live or queued, each once. The destructor
    // does this; an owner whose views use its own members calls it first
    // (render thread stopped).
    void DeleteAllViews();
    // Gives the characters typed since the last call to the overlay, if any.
    void DeliverKeys();

    // ----- Message thread -----
    // Queues a typed character for the overlay; false (not used) when no
    // overlay is live, the character is 0 or the queue is full.
    bool PushKey(juce::juce_wchar character);

    ModuleAPI* GetHostServices() const { return hostServices; }

    // Tick count of the last resize (0: never).
    std::int64_t ResizeTime() const { return resizeTime.load(std::memory_order_relaxed); }
    void MarkResized(std::int64_t ticks) { resizeTime.store(ticks, std::memory_order_relaxed); }
    // The user-interface scale the mouse handlers convert with; the renderer
    // stores the context's scale every drawn frame.
    void SetMouseScale(float scale) { mouseScale.store(scale, std::memory_order_relaxed); }

protected:
    ModuleAPI* const hostServices;

private:
    struct LiveMouse
    {
        std::atomic<std::int32_t> x { 0 }, y { 0 }, dragX { 0 }, dragY { 0 }, deltaX { 0 }, deltaY { 0 };
        std::atomic<std::int32_t> down { 0 }, dragging { 0 }, pressed { 0 }, clicked { 0 }, released { 0 };
        std::atomic<float> wheelX { 0.0f }, wheelY { 0.0f };
    };

    std::vector<View*> liveViews;
    std::vector<View*> viewsToAdd;
    std::vector<View*> viewsToRemove;
    MouseState frameMouse;
    LiveMouse liveMouse;
    MouseState previousMouse;
    std::atomic<std::int64_t> resizeTime { 0 };
    std::atomic<float> mouseScale { 1.0f };
    std::atomic<int> liveCount { 0 }; // published for the message thread's key test

    static constexpr int kKeySlots = 64;
    std::array<std::atomic<juce::juce_wchar>, kKeySlots> keys {};
    std::atomic<std::uint32_t> keyWrite { 0 }, keyRead { 0 };

    static void AddFloat(std::atomic<float>& target, float delta);
    bool Holds(View* view) const;
};
