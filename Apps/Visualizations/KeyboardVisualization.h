#pragma once

// The on-screen piano keyboard: as many whole octaves from note 36 as suit
// the area's aspect, the keys of the notes the tracker hears lit, and a key
// under the pointer played while the button is held (velocity from the
// pointer's height in the key, 1 at the top, 127 at the bottom; moving onto
// another key with the button held ends the old note and starts the new one).
//
// The embedding view runs CollectTextures with an area of its choosing and
// appends the sprites. Every note-on ends with a note-off: when the button
// goes up, when the pointer leaves the keyboard, and when the view is
// destroyed. Keys above note 127 are shown but play nothing, and a press
// that a view above consumed plays nothing. GL thread only.

#include "Apps/ViewContext.h"

class KeyboardView : public View
{
public:
    KeyboardView(ViewShell* shell, ViewController* controller);
    ~KeyboardView() override;

    void Update(const Sprite& area, MouseState& mouse, std::vector<Texture*>& toBake) override;

    // The key geometry of an area, for the owners and the tests.
    struct Geometry
    {
        int octaves = 0;
        float x = 0, y = 0, w = 0, h = 0; // the keyboard rectangle
        int WhiteKeys() const { return 7 * octaves; }
        float Step() const { return w / float(7 * octaves); }
    };
    static Geometry Layout(float x, float y, float w, float h);
    // Note of white key i (note 36 for i = 0).
    static int WhiteKeyNote(int i);
    // Whether a black key follows white key i.
    static bool HasBlackAfter(int i) { return i % 7 != 2 && i % 7 != 6; }
    // The velocity a press at `offset` pixels below the key's top gives over
    // a key `height` pixels tall, before it is limited to 1..127.
    static int RawVelocity(float offset, float height);

    int HeldNote() const { return heldNote; }
    int FocusNote() const { return focusNote; }

private:
    void Press(int note, float offset, float height, const MouseState& m);
    void Release();

    ViewShell* shell;
    ViewController* controller;
    int heldNote = 0;
    int focusNote = 60;
    Texture* white = nullptr;
    Texture* litWhite = nullptr;
    Texture* black = nullptr;
    Texture* litBlack = nullptr;
};
