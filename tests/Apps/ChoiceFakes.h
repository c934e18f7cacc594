#pragma once

// A controller for the choosing views: a patch list, a set of hidden names
// (the plug-in browser's, which the patch selector reads too) and a record
// of the loads posted; display names are the entries'
// names. Plus a click helper for ListView rows.

#include "Apps/Choosers/ChoiceController.h"
#include "Graphics/Toolkit/ListView.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace viewtests
{
struct FakeChoiceController : ChoiceController, PatchChoices
{
    juce::StringArray patches;
    std::vector<std::pair<int, std::pair<int, juce::String>>> pluginLoads; // slot, (kind, name)
    std::vector<juce::String> patchLoads;

    juce::String DisplayName(const juce::PluginDescription& d) override { return d.name; }
    void PostLoadPlugin(int slot, int kind, const juce::String& name) override
    {
        pluginLoads.push_back({ slot, { kind, name } });
    }
    juce::StringArray PatchNames() override { return patches; }
    bool IsHiddenName(const juce::String& text) override { return hiddenPlugins.count(text) != 0; }
    void PostLoadPatch(const juce::String& name) override { patchLoads.push_back(name); }

    // Catalogue lists by kind; plug-in preferences; a scanner that finishes
    // when the test says so, adding `found` to the effects.
    std::map<int, juce::Array<juce::PluginDescription>> lists;
    std::set<juce::String> hiddenPlugins;
    std::map<juce::String, int> aspects;
    std::map<juce::String, bool> big;
    std::vector<std::pair<juce::String, int>> metadataWrites;
    bool scannerHeld = false;
    bool scanFinished = false;
    int scansStarted = 0;
    juce::StringArray pendingStatus;
    juce::Array<juce::PluginDescription> found;

    juce::Array<juce::PluginDescription> CatalogueEntries(int kind) override { return lists[kind]; }
    bool IsPluginHidden(const juce::String& n) override { return hiddenPlugins.count(n) != 0; }
    void SetPluginHidden(const juce::String& n, bool h) override
    {
        if (h)
            hiddenPlugins.insert(n);
        else
            hiddenPlugins.erase(n);
    }
    bool HasWindowAspect(const juce::String& n) override { return aspects.count(n) != 0; }
    int WindowAspect(const juce::String& n) override { return aspects[n]; }
    void SetWindowAspect(const juce::String& n, int a) override { aspects[n] = a; }
    bool IsBigWindow(const juce::String& n) override { return big.count(n) != 0 && big[n]; }
    void SetBigWindow(const juce::String& n, bool b) override { big[n] = b; }
    void SavePluginMetadata(const juce::String& n, int defaultAspect) override
    {
        metadataWrites.emplace_back(n, defaultAspect);
    }
    bool ScanRunning() override { return scannerHeld && !scanFinished; }
    bool PopScanStatus(juce::String& text) override
    {
        if (pendingStatus.isEmpty())
            return false;
        text = pendingStatus[0];
        pendingStatus.remove(0);
        return true;
    }
    void StartPluginScan() override
    {
        if (scannerHeld && !scanFinished)
            return;
        scannerHeld = true;
        scanFinished = false;
        ++scansStarted;
    }
    void FinishScan()
    {
        scanFinished = true;
        lists[1].addArray(found);
    }
};

inline juce::PluginDescription Entry(const char* name, const char* format = "Built-in")
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = juce::String(format) + ":" + name;
    return d;
}

// The list view's area in these tests: rows of 40 pixels, columns 300 wide.
inline Sprite ListArea() { return MakeAreaSprite(0, 0, 900, 640); }

// The y of the middle of row `row` of a column of `count` rows that has not
// been scrolled (ListView's resting position for that count).
inline int RowMiddle(int count, int row)
{
    const int d = 13 - count;
    const double position = d < 6 ? 5.0 : 2.5 + 0.5 * d;
    return int(40.0 * (position + row) + 20.0);
}

inline MouseState ClickAt(int x, int y)
{
    MouseState m;
    m.x = x;
    m.y = y;
    m.clicked = 1;
    return m;
}

inline void Frame(ListView& view, MouseState mouse = {})
{
    std::vector<Texture*> toBake;
    view.CollectTextures(ListArea(), mouse, toBake);
}

// The row texture that shows `row` of `column`, or null.
inline Texture* RowTexture(ListView& view, int column, int row)
{
    for (auto& e : view.ColumnRecord(column).cache)
        if (e.row == row)
            return e.texture;
    return nullptr;
}

inline bool SameBytes(const DrawList& a, const DrawList& b)
{
    return a.Used() == b.Used() && std::equal(a.Data(), a.Data() + a.Used(), b.Data());
}
} // namespace viewtests
