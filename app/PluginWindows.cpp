/*
 * Keeps one window record per player slot and opens, brings to the front and closes a hosted
 * processor's editor in a borderless DocumentWindow subclass whose close button calls back into
 * PluginWindows. Show first records the main display's area. It then either brings the slot's
 * showing window to the front or builds a new fitted or titled one. Close saves the position and
 * destroys the window. The two commands check the slot and forward to these methods.
 */
#include "app/PluginWindows.h"

#include "app/TonewireInterface.h"
#include "engine/ThreadContracts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

PluginWindowRecord::PluginWindowRecord() = default;
PluginWindowRecord::~PluginWindowRecord() = default;

// Example: a usable area of 1920 by 1000, scale 1.5, tall: h0 915, width 1372, height 915, placed
// at 274, 85. With scale 2.5 and taller, h0 is 870 and wants 2175, more than 1920, so the window
// is 1920 by 768, at 0, 232.
juce::Rectangle<int> FitPluginWindow(int usableWidth, int usableHeight, float scale, bool tall, bool taller)
{
    const double fraction = taller ? 0.87 : (tall ? 0.915 : 0.5);
    const double h0 = fraction * usableHeight;
    // The width comes from the truncated height, so a height of 457.5 at scale 1.5 gives a width
    // of 685.
    const double w0 = std::trunc(h0) * scale;
    int width = 0;
    int height = 0;
    if (w0 >= usableWidth)
    {
        width = usableWidth;
        height = static_cast<int>(usableWidth / scale);
    }
    else
    {
        width = static_cast<int>(w0);
        height = static_cast<int>(h0);
    }
    return { (usableWidth - width) / 2, usableHeight - height, width, height };
}

namespace
{
class PluginEditorWindow : public juce::DocumentWindow
{
public:
    PluginEditorWindow(PluginWindows& owner, int slot, int buttons)
        : DocumentWindow({}, juce::Colours::white, buttons, true), owner(owner), slot(slot)
    {
    }

    float getDesktopScaleFactor() const override { return 1.0f; }
    // The place is kept when the window closes, not while it moves.
    void moved() override {}
    // No border and no content inset, so the editor fills the whole window.
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
    void closeButtonPressed() override { owner.Close(slot); }

private:
    PluginWindows& owner;
    const int slot;
};

const juce::Displays::Display* MainDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}
} // namespace

void PluginWindows::Show(int slot, VSTHostProcessor* processor, bool tall, bool taller, float scale)
{
    TONEWIRE_ASSERT_MESSAGE_THREAD();
    PluginWindowRecord& record = (*this)[slot];
    const juce::Displays::Display* display = MainDisplay();
    // Without a primary display every area is empty, and a fitted window then gets zero width and
    // height.
    const juce::Rectangle<int> total = display != nullptr ? display->totalArea : juce::Rectangle<int>();
    // Recorded before the null check, so a request for an empty slot still updates the display
    // area.
    record.screenArea[0] = total.getX();
    record.screenArea[1] = total.getY();
    record.screenArea[2] = total.getWidth();
    record.screenArea[3] = total.getHeight();

    if (processor == nullptr)
        return;

    if (record.editorWindow != nullptr)
    {
        if (record.editorWindow->isShowing())
        {
            record.editorWindow->toFront(true);
            return;
        }
        // Not on screen: it would keep every later request from showing
        // anything. A new one takes its place.
        Close(slot);
    }

    std::unique_ptr<juce::Component> editor(processor->CreateNativeEditor());
    if (editor == nullptr)
        return; // nothing to show

    record.editorScale = scale;
    if (scale > 0.0f)
    {
        auto window = std::make_unique<PluginEditorWindow>(*this, slot, 0);
        window->setUsingNativeTitleBar(false);
        window->setTitleBarHeight(0);
        window->resized();
        const juce::Rectangle<int> usable = display != nullptr ? display->userArea : juce::Rectangle<int>();
        const juce::Rectangle<int> place = FitPluginWindow(usable.getWidth(), usable.getHeight(), scale, tall, taller);
        window->setSize(place.getWidth(), place.getHeight());
        window->setTopLeftPosition(place.getX(), place.getY());
        // With false the window keeps the size FitPluginWindow gave it and does not follow the
        // editor's size.
        window->setContentOwned(editor.release(), false);
        window->setVisible(true);
        window->setAlwaysOnTop(true);
        record.editorWindow = std::move(window);
    }
    else
    {
        auto window = std::make_unique<PluginEditorWindow>(*this, slot, juce::DocumentWindow::closeButton);
        window->setSize(editor->getWidth(), editor->getHeight());
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(editor.release(), false);
        // The first opening uses the record's 100, 100; later ones open where Close left the last
        // window.
        window->setTopLeftPosition(record.windowX, record.windowY);
        window->setVisible(true);
        record.editorWindow = std::move(window);
    }
}

void PluginWindows::Close(int slot)
{
    PluginWindowRecord& record = (*this)[slot];
    if (record.editorWindow == nullptr)
        return;
    record.windowX = record.editorWindow->getX();
    record.windowY = record.editorWindow->getY();
    // Moved out first: the window's destructor deletes the editor it holds.
    const std::unique_ptr<juce::Component> window = std::move(record.editorWindow);
}

void PluginWindows::CloseAll()
{
    for (int slot = 0; slot < kSlotCount; ++slot)
        Close(slot);
}

// ----- Commands -----

ShowPluginWindowCommand::ShowPluginWindowCommand(int slotNumber, float scaleValue, bool isTall, bool isTaller)
    : slot(slotNumber), scale(scaleValue), tall(isTall), taller(isTaller)
{
}

juce::String ShowPluginWindowCommand::Invoke()
{
    // operator[] does not check the range, so the slot is checked here first.
    if (slot < 0 || slot >= PluginWindows::kSlotCount)
        return "No such slot";
    // The reference held in `processor` keeps the processor alive while Show runs.
    const VSTHostProcessor::Ptr processor = interface->GetPlayer()->slots[slot].GetProcessor();
    interface->GetPluginWindows().Show(slot, processor.get(), tall, taller, scale);
    return {};
}

juce::String CloseAllPluginWindowsCommand::Invoke()
{
    interface->GetPluginWindows().CloseAll();
    return {};
}
