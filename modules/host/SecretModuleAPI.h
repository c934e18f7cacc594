#pragma once

// The host services that each hosted module gets from its processor. The
// engine services (log, settings, note range, frequency axes, parameter
// selection, the drawing colour) are passed on to the application's module
// API, the mother; the panel services are answered here: 100 textures that
// serve as the panel's drawing layers (one of them current at a time), the
// drawing operations into the current one, and the list of sprites the
// panel view collects every frame.
//
// For compiled script effects it also carries the script-visible block: five
// C callbacks and the script settings record handed to a script's Prepare.
//
// Threads: the panel services (sprites, layers, drawing) run on the render
// thread while the hosting processor paints. NextUniqueId runs where modules
// are constructed (loader thread). The forwarded engine services keep the
// mother's own thread rules; with a null mother they answer the ModuleAPI
// defaults.

#include "Graphics/Texture.h"
#include "engine/TextureDrawingAPI.h"

#include <array>
#include <cstdint>
#include <vector>

// Values handed to a script's Prepare as its host record. Nothing in the
// system reads them back.
struct ScriptSettings
{
    double value1 = 10.0;
    double value2 = 5.0;
    double value3 = 100.0;
    std::int32_t value4 = 0;
    std::int32_t value5 = 0;
    float value6 = 1.0f;
    float value7 = 1.0f;
    std::uint64_t value8 = 0;
    std::uint64_t value9 = 0;
    float lowFrequency = 80.0f;
    float highFrequency = 20480.0f;
};

// What compiled scripts read of their host services: five callbacks, four
// floats, an integer and the settings record.
struct ScriptVisibleBlock
{
    using ColourSetter = void (*)(std::uint32_t argb);
    using Identity = std::uint64_t (*)(std::uint64_t value);
    using Stub = int (*)();
    using CanvasEmptyTest = bool (*)(Texture* texture);
    using LayerClear = void (*)(Texture* texture);

    ColourSetter setColour = nullptr;
    Identity identity = nullptr;
    Stub stub = nullptr;
    CanvasEmptyTest isCanvasEmpty = nullptr;
    LayerClear clearLayer = nullptr;
    float floats[4] = { 0.5f, 0.5f, 0.5f, 0.5f };
    std::int32_t flag = 0;
    ScriptSettings settings;
};

// The five script host callbacks.
namespace ScriptHostCallbacks
{
// Sets the current drawing colour from 0xAARRGGBB, as ModuleAPI::SetColour.
void SetColour(std::uint32_t argb);
std::uint64_t Identity(std::uint64_t value);
int Stub();
// True when the three draw lists of the texture are all empty.
bool IsCanvasEmpty(Texture* texture);
// Empties the three draw lists of the texture.
void ClearLayer(Texture* texture);
} // namespace ScriptHostCallbacks

class SecretModuleAPI : public TextureDrawingAPI
{
public:
    static constexpr int kLayerCount = 100;
    static constexpr int kFirstUniqueId = 7; // ids 0 to 6 are never handed out

    // `mother` is not owned and may be null; `ownId` is the player slot of
    // the hosting processor.
    SecretModuleAPI(ModuleAPI* mother, int ownId);
    ~SecretModuleAPI() override;

    SecretModuleAPI(const SecretModuleAPI&) = delete;
    SecretModuleAPI& operator=(const SecretModuleAPI&) = delete;

    // ----- Engine services, passed on to the mother -----
    void AssertTrue(bool condition, const char* what) override;
    void Print(const char* text) override;
    juce::String GetDataFolder() override;
    juce::String GetSetting(const juce::String& key) override;
    void SetNoteRange(int lowNote, int highNote) override;
    void GetNoteRange(int& lowNote, int& highNote) override;
    float GetUpperFrequency() override;
    float AxisToFrequency(double x) override;
    int FrequencyToAxisRounded(double f) override;
    float FrequencyToAxis(double f) override;
    float TransposeAxisInt(int x, float factor) override;
    float TransposeAxis(float x, float factor) override;
    bool SampleTableAtFrequency(float f, const float* table, float* out) override;
    bool SampleTableAtAxis(float x, const float* table, float* out) override;
    float GetLinearLimit() override;
    float BinToFrequency(double x) override;
    int FrequencyToBinRounded(double f) override;
    float FrequencyToBin(double f) override;
    float TransposeBinInt(int x, float factor) override;
    void SelectParameter(int slot, int index) override;
    // SelectParameter with the hosting slot's number.
    void SelectOwnParameter(int index) override;
    bool GetSelectedParameter(int& slot, int& index) override;
    void SetColour(std::uint32_t argb) override;

    // ----- Sprites -----
    // MakeSprite is the ModuleAPI placement (kind 0, no texture, value 0.5,
    // the current colour).
    // Appends a copy with the current drawing colour stamped into it.
    void AddSprite(const Sprite& sprite) override;
    // Places layer `layerId` as MakeSprite does, grows its texture to the
    // sprite and adds it. A layer id outside 0 to 99 adds nothing.
    void AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect) override;
    void AddValueSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect,
                          float value) override;
    void AddSpriteFitted(const Sprite& sprite, int layerId, float aspect, float value) override;
    // The visual sprite, then a control record: knob kind 1, slider (line
    // strip) kind 4, button (value plot) kind 3.
    void AddKnob(const Sprite& visual, const float* data, int count, float lineSize) override;
    void AddSlider(const Sprite& visual, const float* data, int count, float lineSize) override;
    void AddButton(const Sprite& visual, const float* data, int count, float lineSize) override;
    void AddButtonRange(const Sprite& visual, const float* data, int count, float lineSize, float offset,
                        float scale) override;
    void AddSliderRange(const Sprite& visual, const float* data, int count, float lineSize, float offset,
                        float scale) override;

    // ----- Layers and drawing -----
    // 7, 8, 9, ... in calling order.
    int NextUniqueId() override;
    // An id from 0 to 99 makes that texture current; any other id is ignored.
    void SelectLayer(int id) override;
    // The drawing operations below work on the current texture and do
    // nothing while there is none.
    void ClearLayer() override;
    // Glyph 32 (a space) paints a switch, any other glyph a glyph button.
    void DrawGlyphWidget(int glyph, int state) override;

    // ----- For the hosting processor and the panel view -----
    // Texture `id` (0 to 99), null for any other id.
    Texture* GetTexture(int id);
    const std::vector<Sprite>& GetSprites() const { return sprites; }
    // The panel view empties the list after copying a frame's sprites.
    void ClearSprites() { sprites.clear(); }
    int GetOwnId() const { return ownId; }
    ModuleAPI* GetMother() const { return mother; }
    ScriptVisibleBlock& GetScriptBlock() { return scriptBlock; }

private:
    void AddControlRecord(const Sprite& visual, int kind, const float* data, int count, float lineSize,
                          float offset, float scale);

    ScriptVisibleBlock scriptBlock;
    ModuleAPI* const mother;
    std::array<Texture, kLayerCount> textures;
    std::int32_t nextId = kFirstUniqueId;
    const std::int32_t ownId;
    std::vector<Sprite> sprites;
};
