#pragma once

// The fixed table of C entry points through which a script effect and the
// system call each other. Every host object that scripts drive embeds one;
// the order of the entries never changes, and reserved entries have no
// exported name and stay null.
//
// Texts that cross the table are 8-bit, NUL-terminated strings owned by the
// script; the host copies them at once, reading each byte as one Latin-1
// character.

#include <array>
#include <cstddef>
#include <cstdint>

#include <juce_core/juce_core.h>

class ModuleAPI;

// The byte-coded panel description a script writes: 1000 bytes of code
// followed by the count of bytes used. Writers append at `used`.
struct EditorDescription
{
    static constexpr int kCapacity = 1000;

    std::uint8_t bytes[kCapacity];
    std::int32_t used;
};
static_assert(offsetof(EditorDescription, used) == EditorDescription::kCapacity);

struct ScriptEntryTable
{
    enum Index : int
    {
        kConstruct = 0,
        kDestroy = 1,
        kPrepare = 2,
        kPrepareResynth = 3,
        kGetSpectrumPeaks = 4,
        kGenerateWaveform = 5,
        kProcessFrame = 6,
        kProcessSample = 7,
        kProcessEq = 8,
        kProcessVoice = 9,
        kProcessTransient = 10,
        kProcessResynth = 11,
        kProcessResynth1 = 12,
        kProcessResynth2 = 13,
        kProcessResynth3 = 14,
        kReserved15 = 15,
        kProcessResynthInputSample = 16,
        kProcessResynthInput = 17,
        kProcessResynthVoice = 18,
        kProcessResynthOutput = 19,
        kReserved20 = 20,
        kGetParameterName = 21,
        kGetParameterValue = 22,
        kGetParameterText = 23,
        kSetParameterValue = 24,
        kGetNumPrograms = 25,
        kGetProgramName = 26,
        kSetCurrentProgram = 27,
        kPanelColour = 28, // reserved: never looked up by name
        kGetEditorWidth = 29,
        kCreateEditor = 30,
        kPaint = 31,
        kReserved32 = 32,
        kReserved33 = 33,
        kReserved34 = 34,
        kReserved35 = 35,
        kRender = 36,
        kEntryCount = 37,
    };

    // The calling forms the host uses. Entries that the system never calls
    // are stored untyped.
    using Construct = void* (*)(ModuleAPI* host);
    using Destroy = void (*)(void* module);
    using Prepare = void (*)(void* module, int instrumentCode, int sampleRate, int bandCount, int* fadeInMs,
                             int* releaseMs, void* hostRecord);
    using ProcessFrame = void (*)(void* instance, int voiceCount, const std::uint8_t notes[32],
                                  const float ageMs[32], const float frequencyHz[32],
                                  const float* const harmonicLevels[32]);
    // A library script's effect: one mono sample in, one out.
    using ProcessSample = double (*)(void* instance, double sample);
    using ProcessVoice = void (*)(int note, int mode, double bands[8], const double levels[8]);
    using ProcessTransient = double (*)(double sample, double envelope);
    using GetParameterName = const char* (*)(int index);
    using GetParameterValue = double (*)(int index);
    using GetParameterText = void (*)(int index, char* text, int* value, char* unit);
    using SetParameterValue = void (*)(int index, double value);
    using GetNumPrograms = int (*)();
    using GetProgramName = const char* (*)(int index);
    using SetCurrentProgram = void (*)(int index);
    using PanelColour = int (*)(float* red, float* green, float* blue);
    using GetEditorWidth = int (*)();
    using CreateEditor = void (*)(int page, EditorDescription* buffer);
    using Paint = void (*)(int page, EditorDescription* buffer);

    // An untyped entry: the address of some C function, or null.
    using Entry = void (*)();

    std::array<Entry, kEntryCount> entries {};

    // The exported name looked up for entry i; null for the reserved ones.
    static const char* ExportedName(int index);

    bool Has(Index index) const { return entries[static_cast<std::size_t>(index)] != nullptr; }

    template <typename Function>
    Function Get(Index index) const
    {
        return reinterpret_cast<Function>(entries[static_cast<std::size_t>(index)]);
    }

    template <typename Function>
    void Set(Index index, Function function)
    {
        entries[static_cast<std::size_t>(index)] = reinterpret_cast<Entry>(function);
    }

    void Clear() { entries.fill(nullptr); }
};

// A text handed over by a script: each byte one Latin-1 character, read up
// to its NUL but never past `maxBytes`. Null reads as the empty text.
juce::String TextFromScript(const char* text, std::size_t maxBytes = 4096);
