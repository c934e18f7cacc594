#pragma once

// A small overlay that offers named choices, each carrying a number, in one
// centre column of 17 rows that scrolls, and hands the chosen pair to its
// creator's callback. Any click closes it (once); a click on a row also
// reports that row's choice. At most 200 items are shown; lists of more than
// 49 items bake their item texts at half size.
//
// The creator sets the items and the callback right after construction and
// before adding the popup as an overlay; a popup without a callback must not
// be shown. GL thread only; the callback runs inside the update.

#include "Apps/ViewContext.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class PopupSelector : public View
{
public:
    using Callback = std::function<void(const std::string& name, double value)>;
    using Item = std::pair<std::string, double>;

    static constexpr int kMaxItems = 200;
    static constexpr int kRows = 17;

    PopupSelector(ViewShell* shell, ViewController* controller);

    void SetItems(const std::vector<Item>& items, Callback callback);
    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    // The rectangle of row i at the current scroll position.
    Sprite RowRect(const Sprite& area, int i) const;
    int ShownItems() const { return int(std::min<size_t>(items.size(), kMaxItems)); }

    ListScrollState scroll;
    double currentValue = 0.0;
    Texture* itemTextures = nullptr; // the first of ShownItems() consecutive textures

private:
    ViewShell* shell;
    ViewController* controller;
    bool closeOnClick = true;
    bool removed = false;
    Callback callback;
    std::vector<Item> items;
};
