#pragma once

// The drawing services of the module host services, shared by the
// application's services and each hosted module's own: they draw into the
// texture currently being painted and do nothing while there is none.
// GL thread, while painting.

#include "engine/ModuleAPI.h"

class Texture;

class TextureDrawingAPI : public ModuleAPI
{
public:
    void FillRect(float x, float y, float w, float h, float corner, float edge, float grey) override;
    void FillRectMeter(float x, float y, float w, float h, float corner, float edge, float grey) override;
    void FillEllipse(int alsoMeter, float x, float y, float w, float h, float thickness, float grey) override;
    bool FindText(const char* text) override;
    void DrawText(const char* text, int layout, int font, float x, float y, float w, float h,
                  float grey) override;
    void DrawLine(float x1, float y1, float x2, float y2, float thickness, float grey) override;
    void DrawPath(const DrawPoint* points, int count, float thickness, float grey) override;
    void ReliefRoundedRect(float x, float y, float w, float h, float corner, float insetX, float insetY,
                           float levelFrom, float levelTo) override;
    void ReliefEllipse(float x, float y, float w, float h, float shape, float grey) override;
    void DrawStepKnobWidget(int steps, float value) override;
    void DrawKnobWidget(int unused, int flag, float value, float rangeFrom, float rangeTo) override;
    void DrawFaderWidget(float value) override;
    // A glyph button, with or without its glyph.
    void DrawGlyphWidget(int glyph, int state) override;

    Texture* GetCurrentTexture() const { return currentTexture; }

protected:
    Texture* currentTexture = nullptr;
};
