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

#include "modules/host/ScriptEntryList.h"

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
    // kConstruct, kDestroy, ... in the order of the list every party to
    // the table shares.
    enum Index : int
    {
#define TONEWIRE_SCRIPT_ENTRY_INDEX(identifier, index, exported) k##identifier = index,
        TONEWIRE_SCRIPT_ENTRIES(TONEWIRE_SCRIPT_ENTRY_INDEX)
#undef TONEWIRE_SCRIPT_ENTRY_INDEX
        kEntryCount = TONEWIRE_SCRIPT_ENTRY_COUNT,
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
juce::String TextFromScript(const char* text, std::size_t maxBytes = TONEWIRE_SCRIPT_MAX_TEXT_BYTES);
