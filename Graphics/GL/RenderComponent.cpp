/*
 * Implements the render component's view queues and the mouse and key hand-over. Views move from
 * viewsToAdd to liveViews only in ApplyViewChanges, which first deletes the views queued in
 * viewsToRemove; AddView and RemoveView only queue the view and notify it. Mouse handlers on the
 * message thread write atomics in liveMouse, and HandOverMouse on the render thread copies them
 * into frameMouse once per frame and resets the one-frame flags. Typed keys pass through a 64-slot
 * single-producer, single-consumer ring indexed by ever-growing counters.
 */
#include "Graphics/GL/RenderComponent.h"

#include "Graphics/GL/SpriteBatching.h"

#include <algorithm>
#include <cmath>

namespace
{
bool Contains(const std::vector<View*>& list, View* view)
{
    return std::find(list.begin(), list.end(), view) != list.end();
}

void Erase(std::vector<View*>& list, View* view)
{
    list.erase(std::remove(list.begin(), list.end(), view), list.end());
}

std::int32_t Scaled(float v, float scale)
{
    // Example: 10.6 px at scale 1.5 gives 15.9, which is stored as 15.
    return static_cast<std::int32_t>(v * scale); // truncates toward zero
}
} // namespace

RenderComponent::RenderComponent(ModuleAPI* services) : hostServices(services)
{
}

RenderComponent::~RenderComponent()
{
    DeleteAllViews();
}

void RenderComponent::DeleteAllViews()
{
    // Each view once, wherever it is held.
    std::vector<View*> all;
    // A view can sit in several lists, for instance live and queued for removal, so duplicates are
    // dropped first; otherwise it would be deleted twice.
    for (auto* list : { &liveViews, &viewsToAdd, &viewsToRemove })
        for (View* v : *list)
            if (v != nullptr && !Contains(all, v))
                all.push_back(v);
    // The lists are emptied before any delete, so no list still points at a view while views are
    // destroyed.
    liveViews.clear();
    viewsToAdd.clear();
    viewsToRemove.clear();
    liveCount.store(0, std::memory_order_release);
    for (View* v : all)
        delete v;
}

bool RenderComponent::Holds(View* view) const
{
    return Contains(liveViews, view) || Contains(viewsToAdd, view);
}

void RenderComponent::AddView(View* view)
{
    // Ignoring a view that is already queued or live keeps Added from running twice for one view.
    if (view == nullptr || Contains(viewsToAdd, view) || Contains(liveViews, view))
        return;
    view->owner = this;
    view->dirty = true;
    view->Added();
    viewsToAdd.push_back(view);
}

void RenderComponent::RemoveView(View* view)
{
    // Holds limits removal to views this component owns, and a view already queued for removal is
    // not notified again.
    if (view == nullptr || Contains(viewsToRemove, view) || !Holds(view))
        return;
    view->Removed();
    viewsToRemove.push_back(view);
    Erase(viewsToAdd, view); // never admitted after its removal
}

void RenderComponent::ApplyViewChanges()
{
    // Removals run before admissions, so a deleted view never enters liveViews.
    for (View* v : viewsToRemove)
    {
        Erase(liveViews, v);
        delete v;
    }
    viewsToRemove.clear();

    // At most two views stay live. Extra live views beyond the top one are deleted from the back
    // first; once the top is the only live view, or none is live, the oldest queued overlay is
    // deleted. Example: one live view and three queued views: queue entries 0 and 1 are deleted in
    // turn and the last one is admitted.
    while (liveViews.size() + viewsToAdd.size() > 2)
    {
        if (liveViews.size() > 1)
        {
            delete liveViews.back();
            liveViews.pop_back();
            continue;
        }
        // The top view is the live one, or the first queued when none is
        // live: push out the oldest queued overlay instead.
        const size_t oldestOverlay = liveViews.empty() ? 1 : 0;
        delete viewsToAdd[oldestOverlay];
        viewsToAdd.erase(viewsToAdd.begin() + static_cast<std::ptrdiff_t>(oldestOverlay));
    }
    for (View* v : viewsToAdd)
        liveViews.push_back(v);
    viewsToAdd.clear();
    // The release store lets PushKey on the message thread see the new count.
    liveCount.store(static_cast<int>(liveViews.size()), std::memory_order_release);
}

void RenderComponent::DeleteLiveViews()
{
    for (View* v : liveViews)
    {
        // The view also leaves the removal queue, or ApplyViewChanges would delete it a second
        // time.
        Erase(viewsToRemove, v);
        delete v;
    }
    liveViews.clear();
    liveCount.store(0, std::memory_order_release);
}

// ----- Mouse -----

void RenderComponent::PointerMoved(float x, float y, float scale)
{
    // While dragging, the position stays frozen at the press point and the drag offset carries the
    // motion; HandOverMouse folds the offset back in on release.
    if (liveMouse.dragging.load(std::memory_order_relaxed) != 0)
        return;
    liveMouse.x.store(Scaled(x, scale), std::memory_order_relaxed);
    liveMouse.y.store(Scaled(y, scale), std::memory_order_relaxed);
}

void RenderComponent::PointerDown()
{
    liveMouse.down.store(1, std::memory_order_relaxed);
    liveMouse.pressed.store(1, std::memory_order_relaxed);
}

void RenderComponent::PointerDragged(bool moved, float dx, float dy, float scale)
{
    if (!moved)
        return;
    // Offsets are rounded to whole pixels, scaled, then truncated: dx 3.4 at scale 2 gives 3 * 2 =
    // 6.
    liveMouse.dragX.store(Scaled(std::round(dx), scale), std::memory_order_relaxed);
    liveMouse.dragY.store(Scaled(std::round(dy), scale), std::memory_order_relaxed);
    liveMouse.dragging.store(1, std::memory_order_relaxed);
}

void RenderComponent::PointerUp(bool moved)
{
    // A release after movement ends a drag; otherwise it counts as a click.
    if (moved)
        liveMouse.released.store(1, std::memory_order_relaxed);
    else
        liveMouse.clicked.store(1, std::memory_order_relaxed);
    liveMouse.down.store(0, std::memory_order_relaxed);
}

// Compare-exchange loop: a failed exchange reloads old with the current value, so concurrent wheel
// events and the render thread's subtraction each apply once.
void RenderComponent::AddFloat(std::atomic<float>& target, float delta)
{
    float old = target.load(std::memory_order_relaxed);
    while (!target.compare_exchange_weak(old, old + delta, std::memory_order_relaxed))
    {
    }
}

void RenderComponent::WheelTurned(float dx, float dy)
{
    // Wheel turns accumulate, doubled, until the render thread takes them.
    AddFloat(liveMouse.wheelX, 2.0f * dx);
    AddFloat(liveMouse.wheelY, 2.0f * dy);
}

void RenderComponent::mouseMove(const juce::MouseEvent& e)
{
    PointerMoved(e.position.x, e.position.y, mouseScale.load(std::memory_order_relaxed));
}

void RenderComponent::mouseDown(const juce::MouseEvent& e)
{
    // The subclass hook runs before the live record is updated.
    OnMouseDown(e);
    PointerDown();
}

void RenderComponent::mouseDrag(const juce::MouseEvent& e)
{
    OnMouseDrag(e);
    const auto offset = e.getOffsetFromDragStart();
    PointerDragged(e.mouseWasDraggedSinceMouseDown(), static_cast<float>(offset.x), static_cast<float>(offset.y),
                   mouseScale.load(std::memory_order_relaxed));
}

void RenderComponent::mouseUp(const juce::MouseEvent& e)
{
    OnMouseUp(e);
    PointerUp(e.mouseWasDraggedSinceMouseDown());
}

void RenderComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    WheelTurned(wheel.deltaX, wheel.deltaY);
}

MouseState& RenderComponent::HandOverMouse()
{
    auto& live = liveMouse;
    live.deltaX.store(0, std::memory_order_relaxed);
    live.deltaY.store(0, std::memory_order_relaxed);
    // The delta is the drag change since the last frame, and only when both frames were dragging:
    // dragX 30 after 22 gives deltaX 8, while the first drag frame gives 0.
    if (live.dragging.load(std::memory_order_relaxed) != 0 && previousMouse.dragging != 0)
    {
        live.deltaX.store(live.dragX.load(std::memory_order_relaxed) - previousMouse.dragX, std::memory_order_relaxed);
        live.deltaY.store(live.dragY.load(std::memory_order_relaxed) - previousMouse.dragY, std::memory_order_relaxed);
    }

    MouseState m;
    m.x = live.x.load(std::memory_order_relaxed);
    m.y = live.y.load(std::memory_order_relaxed);
    m.dragX = live.dragX.load(std::memory_order_relaxed);
    m.dragY = live.dragY.load(std::memory_order_relaxed);
    m.deltaX = live.deltaX.load(std::memory_order_relaxed);
    m.deltaY = live.deltaY.load(std::memory_order_relaxed);
    m.down = live.down.load(std::memory_order_relaxed);
    m.dragging = live.dragging.load(std::memory_order_relaxed);
    m.pressed = live.pressed.load(std::memory_order_relaxed);
    m.clicked = live.clicked.load(std::memory_order_relaxed);
    m.released = live.released.load(std::memory_order_relaxed);
    m.wheelX = live.wheelX.load(std::memory_order_relaxed);
    m.wheelY = live.wheelY.load(std::memory_order_relaxed);
    previousMouse = m;
    frameMouse = m;

    // The reset happens after the copy, so this frame still sees released and dragging. The drag
    // offset is folded into the position so the next move starts where the drag ended.
    if (m.released != 0)
    {
        live.released.store(0, std::memory_order_relaxed);
        live.dragging.store(0, std::memory_order_relaxed);
        live.x.store(m.x + m.dragX, std::memory_order_relaxed);
        live.y.store(m.y + m.dragY, std::memory_order_relaxed);
        live.dragX.store(0, std::memory_order_relaxed);
        live.dragY.store(0, std::memory_order_relaxed);
    }
    if (m.clicked != 0)
        live.clicked.store(0, std::memory_order_relaxed);
    // The wheel totals are reduced by what was taken rather than zeroed, so turns arriving during
    // the hand-over carry over to the next frame.
    live.pressed.store(0, std::memory_order_relaxed);
    AddFloat(live.wheelX, -m.wheelX);
    AddFloat(live.wheelY, -m.wheelY);
    frameMouse.consumed = 0;
    return frameMouse;
}

// ----- Keys -----

bool RenderComponent::PushKey(juce::juce_wchar character)
{
    // Keys only go to an overlay, so none are queued while fewer than two views are live.
    if (character == 0 || liveCount.load(std::memory_order_acquire) < 2)
        return false;
    const std::uint32_t w = keyWrite.load(std::memory_order_relaxed);
    // The unsigned counters wrap together, so w minus the read index is the fill level even after
    // overflow; with 64 keys pending, a new key is dropped.
    if (w - keyRead.load(std::memory_order_acquire) >= kKeySlots)
        return false;
    keys[w % kKeySlots].store(character, std::memory_order_relaxed);
    // The release store publishes the slot's character before the new index.
    keyWrite.store(w + 1, std::memory_order_release);
    return true;
}

void RenderComponent::DeliverKeys()
{
    const std::uint32_t w = keyWrite.load(std::memory_order_acquire);
    std::uint32_t r = keyRead.load(std::memory_order_relaxed);
    // Every pending key is consumed even when no overlay is live, so old keys never reach a later
    // overlay.
    for (; r != w; ++r)
    {
        const juce::juce_wchar c = keys[r % kKeySlots].load(std::memory_order_relaxed);
        if (liveViews.size() >= 2)
            liveViews[1]->KeyPressed(static_cast<int>(c));
    }
    // The release store hands the read slots back to PushKey.
    keyRead.store(r, std::memory_order_release);
}
