#pragma once

// The compact view: the whole screen of the small edition. The upper 3:2
// stage is left to an overlay that the view opens itself: the modules view,
// or instead a warning about the host's buffer size, or once per process an
// introduction. The lower region holds a strip with the live-track display's
// panel (the view loads that module into player slot 29 once per process)
// above the on-screen keyboard; in the stand-alone application two buttons,
// "Interface" and "Website", share the keyboard's row.
//
// The view is re-created with every window size; what must outlive it (the
// introduction shown, the live display requested) is process-wide. GL
// thread only.

#include "Apps/ViewContext.h"

#include <memory>

class KeyboardView;

class TonewireEssentials : public View
{
public:
    static constexpr int kLiveDisplaySlot = 29;
    static constexpr int kLiveDisplayKind = 2;

    TonewireEssentials(ViewShell* shell, ViewController* controller);
    ~TonewireEssentials() override;

    const char* GetHoverText(Texture*) override { return nullptr; }
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;
    void ShowLiveTrackDisplay(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake);

    // The geometry of one frame, from the user-interface size.
    struct Geometry
    {
        float T = 0, x0 = 0, w0 = 0, k = 0, y0 = 0, r = 1;
        bool Strip() const { return k > 60; }
        Sprite Keyboard() const;
        Sprite LiveDisplay() const;
        Sprite InterfaceButton() const;
        Sprite WebsiteButton() const;
    };
    static Geometry Layout(float width, float height, bool standalone);

    KeyboardView* Keyboard() const { return keyboard.get(); }
    View* LiveDisplayEditor() const { return liveDisplay.get(); }

    // The process-wide flags; tests reset them.
    static bool introductionShown;
    static bool liveDisplayRequested;

private:
    ViewShell* shell;
    ViewController* controller;
    std::unique_ptr<KeyboardView> keyboard;
    std::unique_ptr<View> liveDisplay;
};

// The buffer-size warning: three texts in a 5:3 box; it goes away when the
// host's block size drops to 256 or less.
class WarningView : public View
{
public:
    static const char* const kTexts[3];
    WarningView(ViewShell* shell, ViewController* controller);
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

private:
    ViewShell* shell;
    ViewController* controller;
    Texture* descriptions[3] {};
    bool removed = false;
};

// The introduction: a text and an "Ok" panel that closes it.
class IntroductionView : public View
{
public:
    static std::string Text();
    IntroductionView(ViewShell* shell, ViewController* controller);
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    // The accent colour with red, green and blue scaled by 0.8333333.
    static std::uint32_t PanelColour(std::uint32_t accent);
    Texture* okPanel = nullptr;

private:
    ViewShell* shell;
    ViewController* controller;
    Texture* description = nullptr;
    bool removed = false;
};

// The largest 5:3 box centred in an area.
Sprite FiveByThreeBox(const Sprite& area);
