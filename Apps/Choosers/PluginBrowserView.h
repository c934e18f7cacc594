#pragma once

// The full overlay that lists the catalogue (effects, then instruments, then
// MIDI machines, each list's last entry first), shows the details of the
// entry the user clicks, marks it hidden or visible, and runs plug-in scans.
//
// Layout over the area A: a header strip (top 0.085 of A) with "Scan for
// plugins" and "Done" in its fifth and sixth sixths; the list (ListView) below
// it, entries in column 1 on relief tiles (hidden entries without a tile),
// column 0 as many blank rows (row i selects entry i); a footer (bottom
// 0.1275 of A) whose first three fifths show the name (and, once an entry with
// a file or identifier is selected, the "Visible" button), the version and the
// developer.
//
// While a scan runs, column 1 shows the scanner's status texts (at most one
// new text a frame, all of them even when the list has fewer entries) in
// place of the entries. "Scan for plugins" and "Done"
// take the click (the list's outside-click rule does not see it): a scan
// started here is watched to its end, after which the browser fills its list
// again from the controller, so the entries the scan found appear; "Done"
// removes the browser once.
//
// The two window-setting choices (aspect, size) are kept in step with the
// selection; nothing in this view shows them yet, so their callbacks run only
// when a selector calls them.
//
// GL thread only; the controller's preferences are read and changed from it.

#include "Apps/Choosers/ChoiceController.h"
#include "Apps/ViewContext.h"
#include "Graphics/Toolkit/ListView.h"

#include <string>
#include <utility>
#include <vector>

class PluginBrowserView : public ListView
{
public:
    static constexpr int kDefaultAspect = 7;

    struct Choice
    {
        Texture* texture = nullptr;
        std::uint32_t colour = 0xFF000000u;
        std::vector<std::pair<std::string, double>> items;
        ListScrollState scroll;
    };

    PluginBrowserView(ViewShell* shell, ChoiceController* controller);

    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;
    bool DrawItem(Texture* texture, int row, int column) override;
    void ItemClicked(int row, int column) override;
    int ItemCount(int column) override;

    // Repaints the detail textures and sets both choices from the selection.
    void ShowSelectedDetails();
    // The choices' result callbacks (the text is not used).
    void AspectChosen(const std::string& text, double value);
    void SizeChosen(const std::string& text, double value);

    // Fills the browser list anew from the controller's lists.
    void FillList();

    // The cells of the last update (zero-sized when not laid out).
    Sprite scanCell, doneCell, visibleCell;

    juce::PluginDescription selected;
    juce::StringArray statusLines;
    int scanning = 0;
    Choice aspectChoice;
    Choice sizeChoice;

    Texture* scanButton = nullptr;
    Texture* doneButton = nullptr;
    Texture* visibleButton = nullptr;
    Texture* developer = nullptr;
    Texture* version = nullptr;
    Texture* developerLabel = nullptr;
    Texture* versionLabel = nullptr;
    Texture* nameLabel = nullptr;
    Texture* name = nullptr;

private:
    void ResetList();
    bool ShowingScan();
    juce::String SelectedName();
    bool EntryAt(int row, juce::PluginDescription& out);
    static void SetChoice(Choice& choice, double value);

    ViewShell* shell;
    ChoiceController* controller;
    juce::CriticalSection listLock;
    juce::Array<juce::PluginDescription> entries;
    bool removed = false;
};
