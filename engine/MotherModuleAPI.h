#pragma once

// The application's module host services: one object per controller, shared
// by every module, through the per-module services of the hosting processors
// or directly (the modules the output stage builds for itself).
//
// It has no drawing layers and keeps no sprites or controls: SelectLayer,
// AddSprite and the control services do nothing. Its drawing services write
// into the texture that the caller painting a panel has set with
// SetCurrentTexture, and do nothing while none is set.
//
// Threads, per group:
//   any thread, audio thread included (no allocation, no lock):
//     AssertTrue, the note range, every axis conversion and table lookup,
//     NextUniqueId, GetConsoleLength.
//   not the audio thread (they build texts, take the console's writer lock
//   or go to the log, the settings and the files):
//     Print, GetDataFolder, GetSetting, SelectParameter, SelectOwnParameter,
//     GetSelectedParameter.
//   GL thread, while painting: SetCurrentTexture and the sprite and
//   drawing services.
//   one reader thread: ReadConsole.

#include "engine/TextureDrawingAPI.h"
#include "engine/ModuleHostEnvironment.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class MotherModuleAPI : public TextureDrawingAPI
{
public:
    static constexpr int kFirstUniqueId = 100000000;
    static constexpr int kInitialUpperFrequency = 1000; // Hz; not derived from the initial note range
    static constexpr int kLinearLimit = 6000;           // Hz
    static constexpr int kInitialLowNote = 40;
    static constexpr int kInitialHighNote = 103;
    static constexpr int kConsoleCapacity = 10000;                 // bytes of the console ring
    static constexpr int kConsoleMaxHeld = kConsoleCapacity - 1;  // one slot stays free

    explicit MotherModuleAPI(ModuleHostEnvironment& environment);
    ~MotherModuleAPI() override = default;

    MotherModuleAPI(const MotherModuleAPI&) = delete;
    MotherModuleAPI& operator=(const MotherModuleAPI&) = delete;

    // Ignored: a module's broken invariant does not stop the application.
    void AssertTrue(bool condition, const char* what) override;
    // Writes the text as one log line, then appends its bytes to the console
    // ring; when the ring is full its oldest byte goes first. Null prints
    // nothing.
    void Print(const char* text) override;
    // The environment's user folder, asked once per object and kept.
    juce::String GetDataFolder() override;
    juce::String GetSetting(const juce::String& key) override;

    // The upper frequency becomes the frequency of highNote + 13, truncated
    // to whole hertz (at least 1).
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

    // A slot outside 0 to 99 selects nothing (it is recorded as slot -1).
    void SelectParameter(int slot, int index) override;
    // SelectParameter with slot 0, the application's own parameters.
    void SelectOwnParameter(int index) override;
    // The recorded selection when its slot is one of the player's slots and
    // holds a processor; else false, outputs untouched.
    bool GetSelectedParameter(int& slot, int& index) override;

    // Places the current texture (the layer id is not used: there are no
    // layers here), grows it to the sprite when there is one.
    void AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect) override;
    void AddValueSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h, float aspect,
                          float value) override;
    void AddSpriteFitted(const Sprite& sprite, int layerId, float aspect, float value) override;

    // 100000000, 100000001, ... in calling order, from any thread.
    int NextUniqueId() override;

    void ClearLayer() override;

    // The texture the drawing services write into, or null (they then do
    // nothing). Set by whoever paints a panel through these services, for
    // the time it paints. GL thread.
    void SetCurrentTexture(Texture* texture) { currentTexture = texture; }

    // ----- Console -----
    // Characters held, 0 to 9999.
    int GetConsoleLength() const;
    // Moves up to maxBytes of the oldest held characters into `destination`
    // and returns how many. Lock-free against Print; one reader thread.
    int ReadConsole(char* destination, int maxBytes);

private:
    ModuleHostEnvironment& environment;

    std::atomic<std::int32_t> nextUniqueId { kFirstUniqueId };
    std::atomic<std::int32_t> upperFrequency { kInitialUpperFrequency };
    // Low note in the low 32 bits, high note in the high 32 bits, so that a
    // reader never sees one end of one range with the other end of another.
    std::atomic<std::uint64_t> noteRange;


    std::once_flag dataFolderOnce;
    juce::String dataFolder;

    // The console ring. Positions only grow (64 bits: they never wrap) and
    // position p lives in byte p % capacity. Writers (Print) are serialised
    // by consoleWriteLock; writePosition moves only under it. readPosition
    // moves only by compare-exchange: the reader taking a byte, or a writer
    // dropping the oldest one. The reader loads a byte before claiming it and
    // keeps it only when the claim succeeds, so a byte that a writer dropped
    // and overwrote meanwhile is never passed on.
    std::mutex consoleWriteLock;
    std::atomic<std::uint64_t> consoleRead { 0 };
    std::atomic<std::uint64_t> consoleWrite { 0 };
    std::array<std::atomic<char>, kConsoleCapacity> consoleBuffer {};

    void AppendToConsole(const char* text);
};
