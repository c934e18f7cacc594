#pragma once

// The one door through which a module reaches its surroundings: logging, the
// user's folder and settings, the module note range, conversions between
// frequencies and the two display axes that panels draw on, parameter
// selection for modulation editing, sprite placement, drawing and unique ids.
//
// Two implementations: the application's MotherModuleAPI, and the per-module
// services of the hosting processor, which pass the engine services on to
// the application's and keep the panel services (layers, sprites, controls)
// for their own module.
//
// The interface is wide and flat: every operation has a harmless default
// here (nothing, 0, false, an empty text) and an implementation overrides
// what it serves.
//
// The display axes, both 0 to 256:
//   warped axis   0 .. the upper frequency through a tanh warp, dense at the
//                 low end; x = 256 tanh(atanh(0.9) f / upper) / 0.9
//   linear axis   0 .. the linear limit (6000 Hz) in 256 equal bins
// Positions below 0.5 on either axis convert to 1 Hz, never 0.
//
// Threads: modules call the engine services (slots AssertTrue to
// GetSelectedParameter, NextUniqueId) from whichever thread runs them, each
// implementation saying which of them are fit for the audio thread; the
// sprite, control and drawing services (MakeSprite onwards, but for
// NextUniqueId) belong to the GL thread while a panel is painted.

#include "Graphics/DrawList.h"
#include "Graphics/Sprite.h"

#include <juce_core/juce_core.h>

#include <cstdint>

struct Texture;

class ModuleAPI
{
public:
    virtual ~ModuleAPI() = default;

    // ----- Engine services -----

    // A module's report of a broken invariant; `what` may be null.
    // Processing goes on whatever the implementation does with it.
    virtual void AssertTrue(bool /*condition*/, const char* /*what*/) {}
    // Writes a line to the log and keeps its characters for a console.
    virtual void Print(const char* /*text*/) {}
    // The user's data folder (the one that holds the settings file).
    virtual juce::String GetDataFolder() { return {}; }
    virtual juce::String GetSetting(const juce::String& /*key*/) { return {}; }

    // Module note range; setting it moves the top of the warped axis to the
    // frequency of highNote + 13.
    virtual void SetNoteRange(int /*lowNote*/, int /*highNote*/) {}
    virtual void GetNoteRange(int& /*lowNote*/, int& /*highNote*/) {}

    // Warped axis.
    virtual float GetUpperFrequency() { return 0.0f; }
    virtual float AxisToFrequency(double /*x*/) { return 0.0f; }
    virtual int FrequencyToAxisRounded(double /*f*/) { return 0; } // halves away from zero
    virtual float FrequencyToAxis(double /*f*/) { return 0.0f; }
    // The axis position of the frequency at x times factor.
    virtual float TransposeAxisInt(int /*x*/, float /*factor*/) { return 0.0f; }
    virtual float TransposeAxis(float /*x*/, float /*factor*/) { return 0.0f; }
    // Linear interpolation in a table of 256 entries along the warped axis.
    // False, `out` untouched, unless 0 < x and x + 1 < 256 (and both
    // pointers are given).
    virtual bool SampleTableAtFrequency(float /*f*/, const float* /*table*/, float* /*out*/) { return false; }
    virtual bool SampleTableAtAxis(float /*x*/, const float* /*table*/, float* /*out*/) { return false; }

    // Linear axis.
    virtual float GetLinearLimit() { return 0.0f; }
    virtual float BinToFrequency(double /*x*/) { return 0.0f; }
    virtual int FrequencyToBinRounded(double /*f*/) { return 0; } // halves away from zero
    virtual float FrequencyToBin(double /*f*/) { return 0.0f; }
    virtual float TransposeBinInt(int /*x*/, float /*factor*/) { return 0.0f; }

    // The parameter under modulation edit: (player slot, parameter index).
    // Slot 0 stands for the application's own parameters.
    virtual void SelectParameter(int /*slot*/, int /*index*/) {}
    virtual void SelectOwnParameter(int /*index*/) {}
    // False when nothing is selected or the selected slot is empty.
    virtual bool GetSelectedParameter(int& /*slot*/, int& /*index*/) { return false; }

    // ----- Sprites and controls -----

    // A kind-0 sprite placed in the parent's rectangle: x and y are fractions
    // of it, w and h fractions too when positive, absolute sizes when
    // negative; a non-zero aspect (width / height) centres the largest such
    // rectangle inside. No texture, value 0.5, the current colour. Not added.
    virtual Sprite MakeSprite(const Sprite& parent, float x, float y, float w, float h, float aspect);
    virtual void AddSprite(const Sprite& /*sprite*/) {}
    // Places layer `layerId` (implementations without layers place what they
    // paint into) as MakeSprite does, grows its texture to the sprite, adds it.
    virtual void AddSpriteAt(const Sprite& /*parent*/, int /*layerId*/, float /*x*/, float /*y*/, float /*w*/,
                             float /*h*/, float /*aspect*/)
    {
    }
    virtual void AddValueSpriteAt(const Sprite& /*parent*/, int /*layerId*/, float /*x*/, float /*y*/,
                                  float /*w*/, float /*h*/, float /*aspect*/, float /*value*/)
    {
    }
    // A copy of `sprite` fitted to the aspect (when not 0) with `value`,
    // showing layer `layerId`; grows the texture and adds the copy.
    virtual void AddSpriteFitted(const Sprite& /*sprite*/, int /*layerId*/, float /*aspect*/, float /*value*/) {}

    // Panel controls: the visual sprite, then a control record over `count`
    // values or points at `data` (read when the panel is drawn).
    virtual void AddKnob(const Sprite& /*visual*/, const float* /*data*/, int /*count*/, float /*lineSize*/) {}
    virtual void AddSlider(const Sprite& /*visual*/, const float* /*data*/, int /*count*/, float /*lineSize*/) {}
    virtual void AddButton(const Sprite& /*visual*/, const float* /*data*/, int /*count*/, float /*lineSize*/) {}
    virtual void AddButtonRange(const Sprite& /*visual*/, const float* /*data*/, int /*count*/, float /*lineSize*/,
                                float /*offset*/, float /*scale*/)
    {
    }
    virtual void AddSliderRange(const Sprite& /*visual*/, const float* /*data*/, int /*count*/, float /*lineSize*/,
                                float /*offset*/, float /*scale*/)
    {
    }

    // Sets the toolkit's current sprite colour, given as 0xAARRGGBB.
    virtual void SetColour(std::uint32_t argb);
    // A kind-6 record over the rectangle: no texture, value 0.5, the current
    // colour; added through AddSprite.
    virtual void AddRegion(float x, float y, float w, float h);
    virtual void Slot36() {}

    // ----- Ids and drawing -----

    // Ids for drawing layers, each handed out once.
    virtual int NextUniqueId() { return 0; }
    virtual void SelectLayer(int /*id*/) {}
    // Empties the three draw lists of the layer being painted.
    virtual void ClearLayer() {}

    // Grey levels are 0..1 (an opaque grey of round(grey * 255)).
    // corner > 0: a rounded rectangle with `edge` as its outline thickness;
    // else a rectangle with notches of size `edge`. Brightness list.
    virtual void FillRect(float /*x*/, float /*y*/, float /*w*/, float /*h*/, float /*corner*/, float /*edge*/,
                          float /*grey*/)
    {
    }
    // The same into the meter list.
    virtual void FillRectMeter(float /*x*/, float /*y*/, float /*w*/, float /*h*/, float /*corner*/,
                               float /*edge*/, float /*grey*/)
    {
    }
    // An ellipse in the brightness list and, when alsoMeter is not 0, in
    // white in the meter list.
    virtual void FillEllipse(int /*alsoMeter*/, float /*x*/, float /*y*/, float /*w*/, float /*h*/,
                             float /*thickness*/, float /*grey*/)
    {
    }
    // Whether the brightness list already holds this text.
    virtual bool FindText(const char* /*text*/) { return false; }
    virtual void DrawText(const char* /*text*/, int /*layout*/, int /*font*/, float /*x*/, float /*y*/, float /*w*/,
                          float /*h*/, float /*grey*/)
    {
    }
    virtual void DrawLine(float /*x1*/, float /*y1*/, float /*x2*/, float /*y2*/, float /*thickness*/,
                          float /*grey*/)
    {
    }
    // Thickness 0 fills the polygon.
    virtual void DrawPath(const DrawPoint* /*points*/, int /*count*/, float /*thickness*/, float /*grey*/) {}
    virtual void ReliefRoundedRect(float /*x*/, float /*y*/, float /*w*/, float /*h*/, float /*corner*/,
                                   float /*insetX*/, float /*insetY*/, float /*levelFrom*/, float /*levelTo*/)
    {
    }
    virtual void ReliefEllipse(float /*x*/, float /*y*/, float /*w*/, float /*h*/, float /*shape*/,
                               float /*grey*/)
    {
    }
    // Composite widgets over the three lists.
    virtual void DrawStepKnobWidget(int /*steps*/, float /*value*/) {}
    virtual void DrawKnobWidget(int /*unused*/, int /*flag*/, float /*value*/, float /*rangeFrom*/,
                                float /*rangeTo*/)
    {
    }
    virtual void DrawFaderWidget(float /*value*/) {}
    virtual void DrawGlyphWidget(int /*glyph*/, int /*state*/) {}
};

// ----- Placement helpers shared by the implementations -----

// The placement rule of MakeSprite.
Sprite PlaceSpriteInParent(const Sprite& parent, float x, float y, float w, float h, float aspect);

// Shrinks the sprite's rectangle to the largest one of width / height =
// aspect, centred in it. An aspect of 0 leaves the sprite as it is.
void FitSpriteToAspect(Sprite& sprite, float aspect);

// Raises the texture's width and height to the sprite's (rounded to the
// nearest integer) where the sprite is larger.
void GrowTextureToSprite(Texture& texture, const Sprite& sprite);
