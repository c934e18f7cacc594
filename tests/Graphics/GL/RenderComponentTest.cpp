// The render component without a window: the mouse hand-over frame by
// frame, and the view queues (each view admitted once, deleted once, never
// when the component does not hold it; the top view never pushed out).

#include "Graphics/GL/RenderComponent.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Serial numbers of the deleted views (addresses are reused).
std::set<int> deleted;
int nextSerial = 0;

class CountingView : public View
{
public:
    explicit CountingView(ViewOwner* owner) : View(owner), serial(++nextSerial) {}
    ~CountingView() override { EXPECT_TRUE(deleted.insert(serial).second) << "deleted twice"; }
    const int serial;
    void Update(const Sprite&, MouseState&, std::vector<Texture*>&) override {}
    void Removed() override { ++removedCalls; }
    bool KeyPressed(int c) override
    {
        keys.push_back(c);
        return true;
    }
    int removedCalls = 0;
    std::vector<int> keys;
};

class Component : public RenderComponent
{
public:
    Component() : RenderComponent(nullptr) {}
    void CreateTopView() override {}
};

class RenderComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { deleted.clear(); }
    juce::ScopedJuceInitialiser_GUI gui;
    Component component;
};

TEST_F(RenderComponentTest, AClickGivesOneFrameOfPressedAndOneOfClicked)
{
    component.PointerMoved(10.0f, 20.0f, 1.0f);
    component.PointerDown();
    MouseState m = component.HandOverMouse();
    EXPECT_EQ(m.pressed, 1);
    EXPECT_EQ(m.down, 1);
    EXPECT_EQ(m.clicked, 0);
    component.PointerUp(false);
    m = component.HandOverMouse();
    EXPECT_EQ(m.pressed, 0);
    EXPECT_EQ(m.clicked, 1);
    EXPECT_EQ(m.down, 0);
    m = component.HandOverMouse();
    EXPECT_EQ(m.clicked, 0);

    // Both events between two frames: one frame with both.
    component.PointerDown();
    component.PointerUp(false);
    m = component.HandOverMouse();
    EXPECT_EQ(m.pressed, 1);
    EXPECT_EQ(m.clicked, 1);
    EXPECT_EQ(m.x, 10);
    EXPECT_EQ(m.y, 20);
    m = component.HandOverMouse();
    EXPECT_EQ(m.pressed + m.clicked, 0);
}

TEST_F(RenderComponentTest, ADragAtScaleTwoMovesThePointerOnlyAfterTheRelease)
{
    component.PointerMoved(50.0f, 40.0f, 2.0f); // 100, 80 in framebuffer pixels
    component.PointerDown();
    component.HandOverMouse();
    component.PointerDragged(true, 10.0f, 0.0f, 2.0f);
    MouseState m = component.HandOverMouse();
    EXPECT_EQ(m.dragging, 1);
    EXPECT_EQ(m.dragX, 20);
    component.PointerMoved(80.0f, 40.0f, 2.0f); // ignored while dragging
    component.PointerDragged(true, 30.0f, 0.0f, 2.0f);
    m = component.HandOverMouse();
    EXPECT_EQ(m.dragX, 60);
    EXPECT_EQ(m.deltaX, 40);
    EXPECT_EQ(m.x, 100);

    component.PointerUp(true);
    m = component.HandOverMouse();
    EXPECT_EQ(m.released, 1);
    EXPECT_EQ(m.clicked, 0);
    EXPECT_EQ(m.dragX, 60);
    m = component.HandOverMouse();
    EXPECT_EQ(m.released, 0);
    EXPECT_EQ(m.dragging, 0);
    EXPECT_EQ(m.x, 160);
    EXPECT_EQ(m.dragX, 0);
}

TEST_F(RenderComponentTest, WheelTurnsCountOnceInTheNextFrame)
{
    component.WheelTurned(0.0f, 0.1f);
    component.WheelTurned(0.0f, 0.2f);
    EXPECT_NEAR(component.HandOverMouse().wheelY, 0.6f, 1e-6f);
    EXPECT_NEAR(component.HandOverMouse().wheelY, 0.0f, 1e-6f);
}

TEST_F(RenderComponentTest, ViewQueuesAdmitOnceDeleteOnceAndKeepTheTopView)
{
    auto* top = new CountingView(&component);
    [[maybe_unused]] const int topSerial = top->serial;
    component.AddView(top);
    component.AddView(top); // twice before the frame ends: once
    component.ApplyViewChanges();
    ASSERT_EQ(component.LiveViews().size(), 1u);

    // A newer overlay replaces the current one; the top view stays first.
    auto* first = new CountingView(&component);
    [[maybe_unused]] const int firstSerial = first->serial;
    component.AddView(first);
    component.ApplyViewChanges();
    auto* second = new CountingView(&component);
    [[maybe_unused]] const int secondSerial = second->serial;
    component.AddView(second);
    component.ApplyViewChanges();
    ASSERT_EQ(component.LiveViews().size(), 2u);
    EXPECT_EQ(component.LiveViews()[0], top);
    EXPECT_EQ(component.LiveViews()[1], second);
    EXPECT_TRUE(deleted.count(firstSerial));

    // Two overlays queued in one frame: the newer one wins, the top stays.
    auto* a = new CountingView(&component);
    [[maybe_unused]] const int aSerial = a->serial;
    auto* b = new CountingView(&component);
    [[maybe_unused]] const int bSerial = b->serial;
    component.AddView(a);
    component.AddView(b);
    component.ApplyViewChanges();
    ASSERT_EQ(component.LiveViews().size(), 2u);
    EXPECT_EQ(component.LiveViews()[0], top);
    EXPECT_EQ(component.LiveViews()[1], b);
    EXPECT_TRUE(deleted.count(secondSerial) && deleted.count(aSerial));

    // Removed twice: one Removed call, one deletion.
    component.RemoveView(b);
    component.RemoveView(b);
    EXPECT_EQ(b->removedCalls, 1);
    component.ApplyViewChanges();
    EXPECT_TRUE(deleted.count(bSerial));
    EXPECT_EQ(component.LiveViews().size(), 1u);

    // Added and removed in one frame: deleted once, never admitted.
    auto* brief = new CountingView(&component);
    [[maybe_unused]] const int briefSerial = brief->serial;
    component.AddView(brief);
    component.RemoveView(brief);
    component.ApplyViewChanges();
    EXPECT_TRUE(deleted.count(briefSerial));
    EXPECT_EQ(component.LiveViews().size(), 1u);

    // A view the component does not hold (a child of another view) is not
    // deleted by a removal.
    CountingView child(&component);
    component.RemoveView(&child);
    component.ApplyViewChanges();
    EXPECT_FALSE(deleted.count(child.serial)); // its own destructor runs at the end of the test
}

TEST_F(RenderComponentTest, KeysReachTheOverlayOnTheRenderThreadOnly)
{
    auto* top = new CountingView(&component);
    [[maybe_unused]] const int topSerial = top->serial;
    component.AddView(top);
    component.ApplyViewChanges();
    EXPECT_FALSE(component.PushKey('a')); // only the top view: not used
    auto* overlay = new CountingView(&component);
    [[maybe_unused]] const int overlaySerial = overlay->serial;
    component.AddView(overlay);
    component.ApplyViewChanges();
    EXPECT_TRUE(component.PushKey('x'));
    EXPECT_TRUE(component.PushKey('y'));
    EXPECT_FALSE(component.PushKey(0));
    EXPECT_TRUE(overlay->keys.empty()); // nothing until the render thread takes them
    component.DeliverKeys();
    EXPECT_EQ(overlay->keys, (std::vector<int> { 'x', 'y' }));
    EXPECT_TRUE(top->keys.empty());
}

TEST(RenderComponentLifetimeTest, DestructionDeletesLiveAndQueuedViewsOnce)
{
    juce::ScopedJuceInitialiser_GUI gui;
    deleted.clear();
    CountingView *top, *overlay, *queued;
    int topSerial = 0, overlaySerial = 0, queuedSerial = 0;
    {
        Component component;
        top = new CountingView(&component);
        overlay = new CountingView(&component);
        component.AddView(top);
        component.AddView(overlay);
        component.ApplyViewChanges();
        queued = new CountingView(&component);
        component.AddView(queued);
        component.RemoveView(overlay);
        topSerial = top->serial;
        overlaySerial = overlay->serial;
        queuedSerial = queued->serial;
    }
    EXPECT_EQ(deleted, (std::set<int> { topSerial, overlaySerial, queuedSerial }));
}
} // namespace
