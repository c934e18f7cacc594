/*
 * Forwards each drawing call to a draw list of the texture being painted: shapes, text, lines and
 * paths go to its brightness list, FillRectMeter to its meter list, relief shapes to its relief
 * list, and widgets to all three. Each call checks currentTexture first and does nothing while it
 * is null; FindText then answers false.
 */
#include "engine/TextureDrawingAPI.h"

#include "Graphics/CompositePainters.h"
#include "Graphics/DrawList.h"
#include "Graphics/Texture.h"

namespace
{
// The grey is set before the shape is chosen, so it colours either one; a positive corner gives a
// rounded rectangle, zero or negative a plain one with the same edge.
void FillRectInto(DrawList& list, float x, float y, float w, float h, float corner, float edge, float grey)
{
    list.SetColour(DrawList::GreyLevel(grey));
    if (corner > 0.0f)
        list.RoundedRect(x, y, w, h, corner, edge);
    else
        list.FillRect(x, y, w, h, edge);
}
} // namespace

void TextureDrawingAPI::FillRect(float x, float y, float w, float h, float corner, float edge, float grey)
{
    if (currentTexture != nullptr)
        FillRectInto(currentTexture->brightness, x, y, w, h, corner, edge, grey);
}

void TextureDrawingAPI::FillRectMeter(float x, float y, float w, float h, float corner, float edge, float grey)
{
    if (currentTexture != nullptr)
        FillRectInto(currentTexture->meter, x, y, w, h, corner, edge, grey);
}

void TextureDrawingAPI::FillEllipse(int alsoMeter, float x, float y, float w, float h, float thickness, float grey)
{
    if (currentTexture == nullptr)
        return;
    // The brightness ellipse takes the caller's grey; with a nonzero alsoMeter the meter list gets
    // the same ellipse at grey 255, whatever grey was given.
    currentTexture->brightness.SetColour(DrawList::GreyLevel(grey));
    currentTexture->brightness.Ellipse(x, y, w, h, thickness);
    if (alsoMeter != 0)
    {
        currentTexture->meter.SetColour(DrawList::Grey(255));
        currentTexture->meter.Ellipse(x, y, w, h, thickness);
    }
}

bool TextureDrawingAPI::FindText(const char* text)
{
    // Short-circuits so a null texture answers false without touching a list; only the brightness
    // list is searched.
    return currentTexture != nullptr && currentTexture->brightness.ContainsText(text);
}

void TextureDrawingAPI::DrawText(const char* text, int layout, int font, float x, float y, float w, float h,
                               float grey)
{
    if (currentTexture == nullptr)
        return;
    currentTexture->brightness.SetColour(DrawList::GreyLevel(grey));
    currentTexture->brightness.Text(text, layout, font, x, y, w, h);
}

void TextureDrawingAPI::DrawLine(float x1, float y1, float x2, float y2, float thickness, float grey)
{
    if (currentTexture == nullptr)
        return;
    currentTexture->brightness.SetColour(DrawList::GreyLevel(grey));
    currentTexture->brightness.Line(x1, y1, x2, y2, thickness);
}

void TextureDrawingAPI::DrawPath(const DrawPoint* points, int count, float thickness, float grey)
{
    // Path takes its colour as an argument, so no SetColour call precedes it here.
    if (currentTexture != nullptr)
        currentTexture->brightness.Path(points, count, DrawList::GreyLevel(grey), thickness);
}

void TextureDrawingAPI::ReliefRoundedRect(float x, float y, float w, float h, float corner, float insetX,
                                        float insetY, float levelFrom, float levelTo)
{
    if (currentTexture != nullptr)
        currentTexture->relief.ReliefRoundedRectXY(x, y, w, h, corner, insetX, insetY, levelFrom, levelTo);
}

void TextureDrawingAPI::ReliefEllipse(float x, float y, float w, float h, float shape, float grey)
{
    if (currentTexture != nullptr)
        currentTexture->relief.ReliefEllipse(x, y, w, h, shape, grey);
}

void TextureDrawingAPI::DrawStepKnobWidget(int steps, float value)
{
    // Binds the texture once so the relief, brightness and meter lists all come from the same
    // texture.
    if (Texture* t = currentTexture)
        PaintStepKnob(t->relief, t->brightness, t->meter, steps, value);
}

// The first argument is ignored; only flag, value and the range reach PaintKnob.
void TextureDrawingAPI::DrawKnobWidget(int, int flag, float value, float rangeFrom, float rangeTo)
{
    if (Texture* t = currentTexture)
        PaintKnob(t->relief, t->brightness, t->meter, flag, value, rangeFrom, rangeTo);
}

void TextureDrawingAPI::DrawFaderWidget(float value)
{
    if (Texture* t = currentTexture)
        PaintFader(t->relief, t->brightness, t->meter, value);
}

void TextureDrawingAPI::DrawGlyphWidget(int glyph, int state)
{
    if (Texture* t = currentTexture)
        PaintGlyphButton(t->relief, t->brightness, t->meter, glyph, state);
}
