/*
 * Builds the plug-in's editor: a look-and-feel that maps font names to the embedded typefaces, a
 * root component that swaps between the OpenGL main view and a native document window, and the
 * editor that sizes itself and holds that root. SwitchTo only records the wanted mode and arms a
 * one-shot timer. timerCallback then tears down whatever is shown and builds the new mode on the
 * message thread. The document window's close button and its "Back" button both lead back to the
 * main mode through SwitchTo. The window's content owns the page it hosts, so the raw page
 * pointers are cleared before each switch.
 */
#include "app/editor/EditorShell.h"

#include "Graphics/Toolkit/ToolkitTypefaces.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

// ----- Look-and-feel -----

TWLookAndFeel::TWLookAndFeel()
{
    // The faces of the program's embedded archive ("bebasneue.font",
    // "prosto-one.font", "xolonium.font", "optima.font"), loaded once per
    // process by the toolkit, so that the editor's widgets and the replayed
    // draw lists use the same typefaces. "QIRO" and every other name get
    // the embedded fallback face.
    const ToolkitTypefaces& faces = ToolkitTypefaces::Embedded();
    bebas = faces.ForName("bebas");
    prostoOne = faces.ForName("Prosto-One");
    xolonium = faces.ForName("Xolonium");
    optima = faces.ForName("Optima");
    fallback = faces.Fallback();
    qiro = fallback;
}

// Matching is by exact, case-sensitive name, so a font named "Bebas" or "optima" falls through to
// the fallback face.
juce::Typeface::Ptr TWLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    const juce::String name = font.getTypefaceName();
    if (name == "bebas")
        return bebas;
    if (name == "Optima")
        return optima;
    if (name == "QIRO")
        return qiro;
    if (name == "Prosto-One")
        return prostoOne;
    if (name == "Xolonium")
        return xolonium;
    return fallback;
}

// ----- Document window -----

MainDocumentWindow::CloseableComponent::CloseableComponent(juce::Component* h, juce::Button::Listener* listener)
    : hosted(h), back(std::make_unique<juce::TextButton>("Back"))
{
    // A null page still gets the Back button, so the window can always be left.
    if (hosted != nullptr)
        addAndMakeVisible(*hosted);
    addAndMakeVisible(*back);
    // Clicks reach the listener, which is the root component's buttonClicked, and that switches
    // back to the main mode.
    back->addListener(listener);
}

MainDocumentWindow::CloseableComponent::~CloseableComponent()
{
    // The button goes first, then the hosted page that this content owns.
    back.reset();
    hosted.reset();
}

void MainDocumentWindow::CloseableComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    if (hosted != nullptr)
        hosted->setBounds(0, 0, w, h);
    // The button sits over the hosted page, in the right fifth of the width and the top tenth of
    // the height. For example, a 500 by 300 content area puts it at x 400, 100 wide and 30 high.
    // DeviceSettingsPage trims the same top tenth so the selector stays clear of it.
    back->setBounds(static_cast<int>(0.8 * w), 0, static_cast<int>(0.2 * w), static_cast<int>(0.1 * h));
}

// No title, a grey background and only a close button; the last argument adds the window to the
// desktop at once.
MainDocumentWindow::MainDocumentWindow(RenderSwitchComponent& o)
    : juce::DocumentWindow("", juce::Colour(0xFF555555u), juce::DocumentWindow::closeButton, true), owner(o)
{
}

void MainDocumentWindow::closeButtonPressed()
{
    // Closing does not delete the window here: it asks for the main mode, and the timer deletes
    // the window later.
    owner.SwitchTo(RenderSwitchComponent::kMain);
}

// ----- Root component -----

namespace
{
// The framework's device settings, below the band the "Back" button takes.
class DeviceSettingsPage : public juce::Component
{
public:
    // Up to two inputs and two outputs, shown as stereo pairs, with no MIDI choices.
    explicit DeviceSettingsPage(juce::AudioDeviceManager& device)
        : selector(device, 0, 2, 0, 2, false, false, true, false)
    {
        addAndMakeVisible(selector);
    }
    void resized() override { selector.setBounds(getLocalBounds().withTrimmedTop(getHeight() / 10)); }

private:
    juce::AudioDeviceSelectorComponent selector;
};
} // namespace

RenderSwitchComponent::RenderSwitchComponent(TonewireInterface& c) : controller(c)
{
    // Installed as the process-wide default so every widget, the document window's included, uses
    // the embedded typefaces. The destructor removes it only while it is still the default.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    setWantsKeyboardFocus(true);
}

RenderSwitchComponent::~RenderSwitchComponent()
{
    // The timer is stopped first so no switch runs while members go. The main component goes
    // before the window, and its destructor detaches its OpenGL context.
    stopTimer();
    mainComponent.reset();
    documentWindow.reset();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void RenderSwitchComponent::SwitchTo(int mode)
{
    // Hosted plug-ins' windows close before every switch, through the command queue, since this
    // may run off the message thread.
    controller.PostCommand(new TonewireInterface::CloseAllExternalVSTWindowsCommand());
    requestedMode.store(mode);
    // Only the first switch, from kNothing to kMain, waits 1000 ms; any other switch, e.g. kMain
    // to kAudioDevice, waits 100 ms.
    const int delay = (currentMode == kNothing && mode == kMain) ? 1000 : 100;
    startTimer(delay);
}

void RenderSwitchComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF000000u));
}

void RenderSwitchComponent::resized()
{
    if (mainComponent != nullptr)
        mainComponent->setBounds(getLocalBounds());
}

bool RenderSwitchComponent::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // F1 to F9 map to recording indices 0 to 8 whatever the modifiers.
    for (int k = 0; k < 9; ++k)
    {
        if (code == juce::KeyPress::F1Key + k)
        {
            controller.StartRecordingInput(k);
            return true;
        }
    }
    if (code == juce::KeyPress::F10Key)
    {
        const auto m = key.getModifiers();
        // A modified F10 is refused, so it passes on to other key handlers.
        if (m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown())
            return false;
        controller.ReturnToLiveInput();
        return true;
    }
    return false;
}

void RenderSwitchComponent::buttonClicked(juce::Button*)
{
    // The only buttons this component listens to are the Back buttons, and each one means back to
    // the main view.
    SwitchTo(kMain);
}

void RenderSwitchComponent::timerCallback()
{
    // One-shot: the timer stops first so each request switches once. A request equal to the
    // current mode, e.g. kMain twice, does nothing.
    stopTimer();
    int requested = requestedMode.load();
    if (requested == currentMode)
        return;

    mainComponent.reset(); // detaches its context: the render thread stops first
    // Any child still attached is deleted from the last down, so nothing from the old mode stays
    // over the next one.
    while (getNumChildComponents() > 0)
        delete getChildComponent(getNumChildComponents() - 1);
    // Cleared before the window goes, so HasOverlayWindow stops reporting an overlay.
    hasDocumentWindow.store(false);
    documentWindow.reset();
    // Both pages were owned by the window's content, which has just been deleted with the window.
    patchEditor = nullptr;
    audioDevicePage = nullptr;

    if (requested == kAudioDevice)
    {
        documentWindow = std::make_unique<MainDocumentWindow>(*this);
        if (juce::AudioDeviceManager* device = Tw2AudioProcessor::GetAudioDevice())
        {
            audioDevicePage = new DeviceSettingsPage(*device);
        }
        else
        {
            // No device manager is available, so a centred note replaces the selector.
            auto* note = new juce::Label({}, kHostOwnsDevice);
            note->setJustificationType(juce::Justification::centred);
            audioDevicePage = note;
        }
        auto* content = new MainDocumentWindow::CloseableComponent(audioDevicePage, this);
        documentWindow->setUsingNativeTitleBar(true);
        // With false, the window does not take the content's size; its bounds are set below.
        documentWindow->setContentOwned(content, false);
        documentWindow->setVisible(true);
    }
    else if (requested == kPatchEditing)
    {
        documentWindow = std::make_unique<MainDocumentWindow>(*this);
        // A confirmed action or Escape closes the dialog: back to the main view.
        patchEditor = new PatchEditComponent(patches, [this] { SwitchTo(kMain); }, 1);
        auto* content = new MainDocumentWindow::CloseableComponent(patchEditor, this);
        documentWindow->setUsingNativeTitleBar(true);
        documentWindow->setContentOwned(content, false);
        documentWindow->setVisible(true);
    }
    else if (requested == kRebuildMain || requested == kMain)
    {
        mainComponent = std::make_unique<MainComponent>(controller, this);
        addAndMakeVisible(*mainComponent);
        mainComponent->setBounds(getLocalBounds());
        if (requested == kRebuildMain)
        {
            // A rebuild is recorded as kMain. A later kMain request then finds nothing to change,
            // while a kRebuildMain request always rebuilds.
            requested = kMain;
            requestedMode.store(kMain);
        }
    }
    if (documentWindow != nullptr)
    {
        hasDocumentWindow.store(true);
        // The window is kept above other windows and placed 200 left and 150 up from this
        // component's centre. For example, a 1000 by 800 component at screen (0, 0) puts either
        // page at (300, 250).
        documentWindow->setAlwaysOnTop(true);
        const auto at = getScreenPosition();
        // Only the real device selector gets 560 by 480; the host note and the patch editor get
        // 500 by 300.
        const bool deviceSettings = dynamic_cast<DeviceSettingsPage*>(audioDevicePage) != nullptr;
        const int w = deviceSettings ? 560 : 500, h = deviceSettings ? 480 : 300;
        documentWindow->setBounds(at.x + getWidth() / 2 - 200, at.y + getHeight() / 2 - 150, w, h);
    }
    currentMode = requested;
}

// ----- Editor -----

juce::Rectangle<int> Tw2AudioProcessorEditor::EditionSize(double dpi, double scale, const juce::String& edition)
{
    const bool compact = edition.contains("Ziza");
    const double w = compact ? 8.0 : 14.0, h = compact ? 8.0 : 10.0;
    // For example, 96 dpi at scale 1 gives the compact edition 768 by 768 and the others 1344 by
    // 960; at scale 2 both halve.
    return { 0, 0, static_cast<int>(w * dpi / scale), static_cast<int>(h * dpi / scale) };
}

Tw2AudioProcessorEditor::Tw2AudioProcessorEditor(Tw2AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor),
      root(std::make_unique<RenderSwitchComponent>(processor.GetController()))
{
    // This first request leaves kNothing, so it waits the 1000 ms start delay.
    root->SwitchTo(RenderSwitchComponent::kMain);
    root->setWantsKeyboardFocus(true);
    addAndMakeVisible(*root);
    double dpi = 96.0, scale = 1.0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        // A display that reports zero density or scale falls back to 96 dpi and 1, avoiding a zero
        // size or a division by zero.
        dpi = display->dpi > 0.0 ? display->dpi : 96.0;
        scale = display->scale > 0.0 ? display->scale : 1.0;
    }
    const auto size = EditionSize(dpi, scale, MainComponent::kEditionName);
    setSize(size.getWidth(), size.getHeight());
}

Tw2AudioProcessorEditor::~Tw2AudioProcessorEditor()
{
    // The root and its OpenGL component go explicitly before the editor's base part is destroyed.
    root.reset();
}

void Tw2AudioProcessorEditor::resized()
{
    if (root != nullptr)
        root->setBounds(getLocalBounds());
}

juce::AudioProcessorEditor* CreateTonewireEditor(Tw2AudioProcessor& processor)
{
    return new Tw2AudioProcessorEditor(processor);
}
