#pragma once

// The editor shell: what the host shows for the plug-in's view.
//
// Tw2AudioProcessorEditor sizes itself by the edition (8 by 8 inches for
// the compact edition, 14 by 10 otherwise, at the main display's density)
// and holds one RenderSwitchComponent. That root component installs the
// TWLookAndFeel (the program's typefaces by name) and switches between
// display modes: the OpenGL main component (mode 1; mode 3 rebuilds it) or a
// native document window with a "Back" button: the audio device page (mode
// 4: the device settings when the plug-in runs as its own application, in a
// host a note that the host owns the device) or patch editing (mode 5).
// SwitchTo may be called from the views on the render thread: it only posts
// a command that closes the hosted plug-ins' windows, stores the requested
// mode and (re)starts a one-shot timer; the switch itself runs on the
// message thread (1 s after opening, else 100 ms), so a view may request a
// switch that deletes it. Several requests before the timer fires make one
// switch to the last mode.
//
// Function keys: F1 to F9 play the user's recordings (folder "Recordings")
// in place of the live input, F10 returns to the live input.
//
// Threads: message thread, but SwitchTo (any thread but the audio thread).

#include "Apps/Choosers/PatchEditComponent.h"
#include "Apps/Controller/InterfacePatches.h"
#include "app/editor/MainComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class Tw2AudioProcessor;
class TonewireInterface;

class TWLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TWLookAndFeel();
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    juce::Typeface::Ptr bebas, prostoOne, qiro, xolonium, optima, fallback;
};

class RenderSwitchComponent;

class MainDocumentWindow : public juce::DocumentWindow
{
public:
    // Hosts a component and a "Back" button in its top-right corner.
    class CloseableComponent : public juce::Component
    {
    public:
        CloseableComponent(juce::Component* hosted, juce::Button::Listener* listener);
        ~CloseableComponent() override;
        void resized() override;

        std::unique_ptr<juce::Component> hosted;
        std::unique_ptr<juce::TextButton> back;
    };

    explicit MainDocumentWindow(RenderSwitchComponent& owner);
    void closeButtonPressed() override;

private:
    RenderSwitchComponent& owner;
};

class RenderSwitchComponent : public juce::Component, private juce::Timer, private juce::Button::Listener
{
public:
    enum Mode : int
    {
        kNothing = 0,
        kMain = 1,
        kRebuildMain = 3,
        kAudioDevice = 4,
        kPatchEditing = 5,
    };

    explicit RenderSwitchComponent(TonewireInterface& controller);
    ~RenderSwitchComponent() override;

    // Any thread but the audio thread.
    void SwitchTo(int mode);

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    int CurrentMode() const { return currentMode; }
    int RequestedMode() const { return requestedMode.load(); }
    // How long the pending switch waits, in milliseconds; 0 when none waits.
    int SwitchDelay() const { return isTimerRunning() ? getTimerInterval() : 0; }
    MainComponent* GetMainComponent() { return mainComponent.get(); }
    MainDocumentWindow* GetDocumentWindow() { return documentWindow.get(); }
    // The patch edit dialog of mode 5, else null.
    PatchEditComponent* GetPatchEditor() { return patchEditor; }
    // The audio device page of mode 4, else null.
    juce::Component* GetAudioDevicePage() { return audioDevicePage; }
    static constexpr const char* kHostOwnsDevice =
        "The host owns the audio device. Choose the audio interface, sample rate and block size in the "
        "host's audio settings.";
    bool ShowsDocumentWindow() const { return hasDocumentWindow.load(); }
    TWLookAndFeel& GetLookAndFeel() { return lookAndFeel; }
    // The switch now (what the timer runs); for tests.
    void RunSwitch() { timerCallback(); }

private:
    void timerCallback() override;
    void buttonClicked(juce::Button*) override;

    TonewireInterface& controller;
    InterfacePatches patches { controller };
    PatchEditComponent* patchEditor = nullptr; // owned by the document window's content
    juce::Component* audioDevicePage = nullptr; // owned by the document window's content
    TWLookAndFeel lookAndFeel;
    std::unique_ptr<MainComponent> mainComponent;
    std::unique_ptr<MainDocumentWindow> documentWindow;
    std::atomic<int> requestedMode { 0 };
    int currentMode = 0;
    std::atomic<bool> hasDocumentWindow { false };
};

class Tw2AudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit Tw2AudioProcessorEditor(Tw2AudioProcessor& processor);
    ~Tw2AudioProcessorEditor() override;

    void paint(juce::Graphics&) override {}
    void resized() override;

    RenderSwitchComponent& GetRoot() { return *root; }

    // The editor's size in pixels for the edition at the main display's
    // density (dots per inch / scale).
    static juce::Rectangle<int> EditionSize(double dpi, double scale, const juce::String& edition);

private:
    std::unique_ptr<RenderSwitchComponent> root;
};

// The editor maker the plug-in installs (Tw2AudioProcessor::SetEditorFactory).
juce::AudioProcessorEditor* CreateTonewireEditor(Tw2AudioProcessor& processor);
