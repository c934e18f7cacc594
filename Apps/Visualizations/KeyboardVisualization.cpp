/*
 * Draws an on-screen piano and plays it from the mouse. Layout fits whole octaves into the area,
 * and WhiteKeyNote and HasBlackAfter turn key indices into notes. Each frame, Update paints the
 * four key textures if they are empty, lights the keys of the notes that are sounding, places a
 * light, records the key sprites and passes the pointer to Press and Release. heldNote is the only
 * state that pairs a note-on with its note-off, so at most one keyboard note sounds at a time, and
 * the destructor releases it.
 */
#include "Apps/Visualizations/KeyboardVisualization.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kFileNumber = 9102;
constexpr std::uint32_t kKeyboardColour = 0xFF6680FFu; // red in the low byte
constexpr int kHighestNote = 127;

// A texture counts as unpainted only when all three lists are empty, so PaintKeys records each
// texture once.
bool Empty(const Texture& t)
{
    return t.brightness.IsEmpty() && t.relief.IsEmpty() && t.meter.IsEmpty();
}

// The file number and the call site's line make a fixed id, so later lookups find the same texture
// instead of creating another.
Texture* KeyTexture(LayerCanvas& canvas, int line)
{
    const std::int32_t id = CallSiteTextureId(kFileNumber, line);
    Texture* t = canvas.FindTexture(id);
    return t != nullptr ? t : canvas.CreateMappedTexture(id);
}

void PaintKeys(Texture* white, Texture* litWhite, Texture* black, Texture* litBlack)
{
    if (white != nullptr && Empty(*white))
    {
        white->brightness.SetColour(0xFFB0B0B0u);
        white->brightness.RoundedRect(0, 0, 1, 1, 0.1f, 0);
        white->relief.ReliefRoundedRectXY(0, 0, 1, 1, 0.1f, 0.1f, 0.2f, 0, 0.5f);
    }
    if (litWhite != nullptr && Empty(*litWhite))
    {
        litWhite->brightness.SetColour(0xFF808080u);
        litWhite->brightness.RoundedRect(0, 0, 1, 0.995f, 0.1f, 0);
        litWhite->meter.SetColour(0xFF606060u);
        litWhite->meter.RoundedRect(0, 0, 1, 0.995f, 0.1f, 0);
    }
    if (black != nullptr && Empty(*black))
    {
        black->brightness.SetColour(0xFF303030u);
        black->brightness.RoundedRect(0, 0, 1, 1, 0.1f, 0);
        black->relief.ReliefRoundedRectXY(0, -1, 1, 2, 0.1f, 0.4f, 0.8f, 0, 1.0f);
    }
    if (litBlack != nullptr && Empty(*litBlack))
    {
        litBlack->brightness.SetColour(0xFF808080u);
        litBlack->brightness.RoundedRect(0, 0, 1, 1, 0.1f, 0);
        litBlack->relief.ReliefRoundedRect(0, -1, 1, 2, 0.1f, 0.5f, 0, 0.1f);
        litBlack->meter.SetColour(0xFF606060u);
        litBlack->meter.RoundedRect(0, 0, 1, 0.995f, 0.1f, 0);
    }
}
} // namespace

KeyboardView::KeyboardView(ViewShell* shell_, ViewController* controller_)
    : View(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_)
{
}

KeyboardView::~KeyboardView()
{
    Release();
}

KeyboardView::Geometry KeyboardView::Layout(float x, float y, float w, float h)
{
    Geometry g;
    // Octaves are two thirds of the width-to-height ratio, rounded. For a 990 by 100 area,
    // floor(6.6 + 0.5) = 7 octaves, and the ideal aspect a is 1.65 × 7 = 11.55.
    g.octaves = h > 0 ? int(std::floor(0.6666667f * w / h + 0.5f)) : 0;
    const float a = 1.65f * float(g.octaves);
    // An area wider than a gets full height and is centred horizontally. Otherwise it gets full
    // width and is centred vertically: 990 / 11.55 ≈ 85.7 high. With zero octaves, a is 0 and the
    // height is 0.
    if (h > 0 && w / h > a)
    {
        g.w = a * h;
        g.h = h;
        g.x = x + (w - g.w) / 2;
        g.y = y;
    }
    else
    {
        g.w = w;
        g.h = a > 0 ? w / a : 0;
        g.x = x;
        g.y = y + (h - g.h) / 2;
    }
    return g;
}

int KeyboardView::WhiteKeyNote(int i)
{
    int n = 36;
    for (int k = 0; k < i; ++k)
        n += (k % 7 == 2 || k % 7 == 6) ? 1 : 2;
    return n;
}

int KeyboardView::RawVelocity(float offset, float height)
{
    // Offset 30 in a 60-pixel key gives floor(64 + 0.5) = 64. The top edge gives 0, which Press
    // raises to 1.
    return int(std::floor(offset * 128.0f / height + 0.5f));
}

void KeyboardView::Release()
{
    // The note-off is sent only for a held note, and heldNote is cleared afterwards, so a second
    // Release sends nothing.
    if (heldNote >= 1 && controller != nullptr)
        controller->SendKeyboardNote(heldNote, 0);
    heldNote = 0;
}

void KeyboardView::Press(int note, float offset, float height, const MouseState& m)
{
    // While the button is down, the held key keeps sounding. A different key ends the old note
    // first, and a key past 127 ends it without starting another. While the button is up, a held
    // note on another key is released.
    if (m.down != 0)
    {
        if (note == heldNote)
            return;
        Release();
        if (note > kHighestNote)
            return;
        const int velocity = std::clamp(RawVelocity(offset, height), 1, 127);
        if (controller != nullptr)
            controller->SendKeyboardNote(note, velocity);
        heldNote = note;
    }
    else if (heldNote >= 1 && heldNote != note)
    {
        Release();
    }
}

void KeyboardView::Update(const Sprite& area, MouseState& m, std::vector<Texture*>&)
{
    SetCurrentSpriteColour(kKeyboardColour);
    if (white == nullptr)
    {
        white = KeyTexture(canvas, __LINE__);
        litWhite = KeyTexture(canvas, __LINE__);
        black = KeyTexture(canvas, __LINE__);
        litBlack = KeyTexture(canvas, __LINE__);
    }
    PaintKeys(white, litWhite, black, litBlack);

    const float W = shell != nullptr ? shell->width : 1000.0f;
    const float H = shell != nullptr ? shell->height : 700.0f;
    const Geometry g = Layout(area.x, area.y, area.w, area.h);
    // Key hits use the position plus the drag offset; the light and the final area test use the
    // plain position.
    const float px = float(m.x + m.dragX);
    const float py = float(m.y + m.dragY);

    // The button went up, the pointer left the keyboard, or a view above
    // took the mouse: the note ends, and a taken press plays nothing.
    const bool playable = m.consumed == 0;
    if (heldNote >= 1 && (m.down == 0 || !playable || !InsideRect(px, py, g.x, g.y, g.w, g.h)))
        Release();

    bool lit[128] = {};
    bool first = true;
    float focusLevel = 0.0f;
    if (controller != nullptr)
        for (int note = 0; note < 128; ++note)
        {
            const NoteDisplayEntry e = controller->PlayedNote(note);
            if (e.countdown == 0)
                continue;
            const int n = int(std::floor(e.pitch + 0.5f));
            if (n >= 0 && n <= 127)
                lit[n] = true;
            // The first sounding note takes the focus, then any note whose level exceeds the whole
            // part of the current focus level. When nothing sounds, focusNote keeps its previous
            // value (60 at start).
            if (first || e.level > std::trunc(focusLevel))
            {
                focusNote = n;
                focusLevel = e.level;
            }
            first = false;
        }

    float lightX = 0.0f;
    // Both cases give a fraction of the window width. With the pointer off the keyboard, focus
    // note 60 on 4 octaves sits 24 of 48 semitone widths along, which is the keyboard's middle.
    if (InsideRect(float(m.x), float(m.y), g.x, g.y, g.w, g.h))
        lightX = px / W;
    else if (g.octaves > 0)
        lightX = (g.x + float(focusNote - 36) * g.w / float(12 * g.octaves)) / W;
    AddSprite(MakeLightSprite(lightX, (g.y + g.h) * 1.1f / H, 2.75f, 5.0f));

    if (g.octaves > 0)
    {
        const int keys = g.WhiteKeys();
        const float u = g.Step();
        bool onBlack = false;
        // Black keys are hit-tested first because they lie on top; onBlack then keeps the white
        // key underneath from being pressed too.
        for (int i = 0; i < keys; ++i)
            if (HasBlackAfter(i) && InsideRect(px, py, g.x + (float(i) + 0.5f) * u, g.y, 0.95f * u, 0.6f * g.h))
            {
                onBlack = true;
                if (playable)
                    Press(WhiteKeyNote(i) + 1, py - g.y, 0.6f * g.h, m);
            }
        for (int i = 0; i < keys; ++i)
        {
            const int n = WhiteKeyNote(i);
            const bool on = n <= 127 && lit[n];
            // The key is 0.95 of a step wide, which leaves a gap between white keys.
            Sprite s = MakeAreaSprite(g.x + float(i) * u, g.y, 0.95f * u, g.h, on ? litWhite : white);
            s.value = on ? 0.9f : 0.5f;
            AddSprite(s);
            if (playable && !onBlack && InsideRect(px, py, s.x, s.y, s.w, s.h))
                Press(n, py - g.y, g.h, m);
        }
        for (int i = 0; i < keys; ++i)
        {
            if (!HasBlackAfter(i))
                continue;
            const int n = WhiteKeyNote(i) + 1;
            const bool on = n <= 127 && lit[n];
            // Black keys are recorded after the white ones so they are drawn over them.
            Sprite s = MakeAreaSprite(g.x + (float(i) + 0.6f) * u, g.y, 0.7f * u, 0.6f * g.h, on ? litBlack : black);
            s.value = on ? 0.9f : 0.5f;
            AddSprite(s);
        }
    }

    // The press flag is cleared whenever the pointer is inside the area, whether or not a key was
    // hit.
    if (InsideRect(float(m.x), float(m.y), area.x, area.y, area.w, area.h))
        m.pressed = 0;
}
