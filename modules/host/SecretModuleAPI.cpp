/*
 * Gives a hosted module its host services. The engine services are passed to a mother that may be
 * null, and without one each answers zero, empty or false, or does nothing. The panel services
 * work on this object's own state: a fixed array of textures used as layers, one current texture
 * and a sprite list that each add appends to. Layer-placing adds build a sprite, bind it to its
 * layer's texture and grow that texture before AddSprite copies it with the current colour.
 * Control adds put a visual sprite and then a control record into the list. The free callbacks in
 * ScriptHostCallbacks are the plain functions handed to compiled scripts.
 */
#include "modules/host/SecretModuleAPI.h"

#include "Graphics/CompositePainters.h"
#include "Graphics/Sprite.h"

namespace ScriptHostCallbacks
{
// Delegates to the shared sprite colour setter, the same state AddSprite later reads through
// CurrentSpriteColour.
void SetColour(std::uint32_t argb)
{
    SetCurrentSpriteColourFromARGB(argb);
}

// Returns its argument unchanged.
std::uint64_t Identity(std::uint64_t value)
{
    return value;
}

// Always answers 0.
int Stub()
{
    return 0;
}

// A null texture counts as empty.
bool IsCanvasEmpty(Texture* texture)
{
    if (texture == nullptr)
        return true;
    return texture->brightness.Used() + texture->relief.Used() + texture->meter.Used() == 0;
}

// A null texture is ignored.
void ClearLayer(Texture* texture)
{
    if (texture != nullptr)
        texture->ClearLists();
}
} // namespace ScriptHostCallbacks

namespace
{
bool IsLayerId(int id)
{
    // The unsigned cast turns a negative id into a huge value, so one comparison rejects both id <
    // 0 and id >= kLayerCount; -1 fails and 99 passes.
    return static_cast<unsigned>(id) < static_cast<unsigned>(SecretModuleAPI::kLayerCount);
}
} // namespace

SecretModuleAPI::SecretModuleAPI(ModuleAPI* motherApi, int ownSlot)
    : mother(motherApi)
    , ownId(ownSlot)
{
    // Texture i gets id and key i, so a layer id, an index into the array and the texture's own id
    // agree.
    for (int i = 0; i < kLayerCount; ++i)
    {
        textures[static_cast<std::size_t>(i)].id = i;
        textures[static_cast<std::size_t>(i)].key = i;
    }
    sprites.reserve(16);
}

SecretModuleAPI::~SecretModuleAPI() = default;

// ----- Engine services -----

void SecretModuleAPI::AssertTrue(bool condition, const char* what)
{
    // With a null mother this and each forwarding method below do nothing, or answer 0, 0.0f, an
    // empty string or false.
    if (mother != nullptr)
        mother->AssertTrue(condition, what);
}

void SecretModuleAPI::Print(const char* text)
{
    if (mother != nullptr)
        mother->Print(text);
}

juce::String SecretModuleAPI::GetDataFolder()
{
    return mother != nullptr ? mother->GetDataFolder() : juce::String();
}

juce::String SecretModuleAPI::GetSetting(const juce::String& key)
{
    return mother != nullptr ? mother->GetSetting(key) : juce::String();
}

void SecretModuleAPI::SetNoteRange(int lowNote, int highNote)
{
    if (mother != nullptr)
        mother->SetNoteRange(lowNote, highNote);
}

void SecretModuleAPI::GetNoteRange(int& lowNote, int& highNote)
{
    // Without a mother lowNote and highNote keep the caller's values.
    if (mother != nullptr)
        mother->GetNoteRange(lowNote, highNote);
}

float SecretModuleAPI::GetUpperFrequency()
{
    return mother != nullptr ? mother->GetUpperFrequency() : 0.0f;
}

float SecretModuleAPI::AxisToFrequency(double x)
{
    return mother != nullptr ? mother->AxisToFrequency(x) : 0.0f;
}

int SecretModuleAPI::FrequencyToAxisRounded(double f)
{
    return mother != nullptr ? mother->FrequencyToAxisRounded(f) : 0;
}

float SecretModuleAPI::FrequencyToAxis(double f)
{
    return mother != nullptr ? mother->FrequencyToAxis(f) : 0.0f;
}

float SecretModuleAPI::TransposeAxisInt(int x, float factor)
{
    return mother != nullptr ? mother->TransposeAxisInt(x, factor) : 0.0f;
}

float SecretModuleAPI::TransposeAxis(float x, float factor)
{
    return mother != nullptr ? mother->TransposeAxis(x, factor) : 0.0f;
}

bool SecretModuleAPI::SampleTableAtFrequency(float f, const float* table, float* out)
{
    // The && short-circuits, so without a mother the answer is false and `out` is not written.
    return mother != nullptr && mother->SampleTableAtFrequency(f, table, out);
}

bool SecretModuleAPI::SampleTableAtAxis(float x, const float* table, float* out)
{
    return mother != nullptr && mother->SampleTableAtAxis(x, table, out);
}

float SecretModuleAPI::GetLinearLimit()
{
    return mother != nullptr ? mother->GetLinearLimit() : 0.0f;
}

float SecretModuleAPI::BinToFrequency(double x)
{
    return mother != nullptr ? mother->BinToFrequency(x) : 0.0f;
}

int SecretModuleAPI::FrequencyToBinRounded(double f)
{
    return mother != nullptr ? mother->FrequencyToBinRounded(f) : 0;
}

float SecretModuleAPI::FrequencyToBin(double f)
{
    return mother != nullptr ? mother->FrequencyToBin(f) : 0.0f;
}

float SecretModuleAPI::TransposeBinInt(int x, float factor)
{
    return mother != nullptr ? mother->TransposeBinInt(x, factor) : 0.0f;
}

void SecretModuleAPI::SelectParameter(int slot, int index)
{
    if (mother != nullptr)
        mother->SelectParameter(slot, index);
}

void SecretModuleAPI::SelectOwnParameter(int index)
{
    // ownId is fixed at construction from the hosting processor's slot.
    SelectParameter(ownId, index);
}

bool SecretModuleAPI::GetSelectedParameter(int& slot, int& index)
{
    // Without a mother slot and index are left untouched.
    return mother != nullptr && mother->GetSelectedParameter(slot, index);
}

// Without a mother the base ModuleAPI implementation sets the colour.
void SecretModuleAPI::SetColour(std::uint32_t argb)
{
    // The colour is one value for every module API; the mother owns the rule.
    if (mother != nullptr)
        mother->SetColour(argb);
    else
        ModuleAPI::SetColour(argb);
}

// ----- Sprites -----

void SecretModuleAPI::AddSprite(const Sprite& sprite)
{
    // Works on a copy, so the caller's sprite keeps its colour; the stored sprite gets the colour
    // current at this call, and later colour changes do not alter it.
    Sprite copy = sprite;
    copy.colour = CurrentSpriteColour();
    sprites.push_back(copy);
}

void SecretModuleAPI::AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h,
                                  float aspect)
{
    // The value-less form gives the sprite the middle value 0.5.
    AddValueSpriteAt(parent, layerId, x, y, w, h, aspect, 0.5f);
}

void SecretModuleAPI::AddValueSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h,
                                       float aspect, float value)
{
    // An invalid layer adds nothing and leaves every texture unchanged.
    if (!IsLayerId(layerId))
        return;
    Sprite sprite = MakeSprite(parent, x, y, w, h, aspect);
    sprite.value = value;
    Texture& texture = textures[static_cast<std::size_t>(layerId)];
    // The pointer is into this object's texture array and so stays valid only while this object
    // lives.
    sprite.texture = &texture;
    // The texture is grown before the sprite is listed, so the list never holds a sprite larger
    // than its texture.
    GrowTextureToSprite(texture, sprite);
    AddSprite(sprite);
}

void SecretModuleAPI::AddSpriteFitted(const Sprite& sprite, int layerId, float aspect, float value)
{
    if (!IsLayerId(layerId))
        return;
    Sprite fitted = sprite;
    // Fitting works on the copy; the caller's sprite is unchanged.
    FitSpriteToAspect(fitted, aspect);
    fitted.value = value;
    Texture& texture = textures[static_cast<std::size_t>(layerId)];
    fitted.texture = &texture;
    GrowTextureToSprite(texture, fitted);
    AddSprite(fitted);
}

void SecretModuleAPI::AddControlRecord(const Sprite& visual, int kind, const float* data, int count,
                                       float lineSize, float offset, float scale)
{
    // The record is appended directly after the visual sprite, and both get the current colour.
    AddSprite(visual);
    // The record starts from a default Sprite; only these fields are set, and no texture is bound.
    Sprite record;
    record.kind = kind;
    record.data = data;
    record.count = count;
    record.lineSize = lineSize;
    record.offset = offset;
    record.scale = scale;
    record.stride = 1.0f;
    AddSprite(record);
}

void SecretModuleAPI::AddKnob(const Sprite& visual, const float* data, int count, float lineSize)
{
    // Offset 0 and scale 1 leave the control data as given; only the Range variants pass other
    // values.
    AddControlRecord(visual, 1, data, count, lineSize, 0.0f, 1.0f);
}

void SecretModuleAPI::AddSlider(const Sprite& visual, const float* data, int count, float lineSize)
{
    AddControlRecord(visual, 4, data, count, lineSize, 0.0f, 1.0f);
}

void SecretModuleAPI::AddButton(const Sprite& visual, const float* data, int count, float lineSize)
{
    AddControlRecord(visual, 3, data, count, lineSize, 0.0f, 1.0f);
}

void SecretModuleAPI::AddButtonRange(const Sprite& visual, const float* data, int count, float lineSize,
                                     float offset, float scale)
{
    AddControlRecord(visual, 3, data, count, lineSize, offset, scale);
}

void SecretModuleAPI::AddSliderRange(const Sprite& visual, const float* data, int count, float lineSize,
                                     float offset, float scale)
{
    AddControlRecord(visual, 4, data, count, lineSize, offset, scale);
}

// ----- Layers and drawing -----

int SecretModuleAPI::NextUniqueId()
{
    // Post-increment: returns the current id, then advances.
    return nextId++;
}

void SecretModuleAPI::SelectLayer(int id)
{
    // An invalid id keeps the previously current texture.
    if (IsLayerId(id))
        currentTexture = &textures[static_cast<std::size_t>(id)];
}

Texture* SecretModuleAPI::GetTexture(int id)
{
    return IsLayerId(id) ? &textures[static_cast<std::size_t>(id)] : nullptr;
}

void SecretModuleAPI::ClearLayer()
{
    if (currentTexture != nullptr)
        currentTexture->ClearLists();
}

void SecretModuleAPI::DrawGlyphWidget(int glyph, int state)
{
    // The painters write into the current texture's relief, brightness and meter lists, the three
    // lists IsCanvasEmpty counts.
    Texture* t = currentTexture;
    if (t == nullptr)
        return;
    if (glyph == ' ')
        PaintSwitch(t->relief, t->brightness, t->meter, state);
    else
        PaintGlyphButton(t->relief, t->brightness, t->meter, glyph, state);
}
