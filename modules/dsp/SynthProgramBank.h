#pragma once

// The program bank of a synthesiser: a fixed table of records, each the
// synth's parameter values (normalised 0..1) followed by a 24-byte name,
// and the index of the current program; with the saved state that patch
// files keep (the current index, then that program's record).
//
// Hand-over between the threads:
//   - Panels, patch loading and the loader write programs and values
//     (Select, Set, RestoreState) while the audio thread renders. Every
//     value and the current index are single words written and read
//     atomically, and every write bumps an edit count afterwards (release).
//   - The audio thread never reads the bank value by value while it
//     renders: at the start of a block (and after a MIDI program change)
//     TakeEdits tells it whether anything changed since it last looked, and
//     Snapshot copies the current program's values, each read once,
//     atomically. Its engine derives every coefficient from that copy, so a
//     block sees one value of each parameter, never half of an update.
//   - Names are only read and written off the audio thread.
//   - Values are stored as given; the engines take them held to 0..1.
// Nothing here locks or allocates, except AppendState (which grows the
// caller's block; loader or message thread).
//
// Every index that comes from outside (a patch file, a panel, MIDI) is
// checked: a program or parameter index outside the bank is refused and
// changes nothing, a name longer than 23 characters is cut to fit the field,
// and a stored name without its terminating zero is terminated.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <cstring>

inline constexpr int kSynthProgramNameBytes = 24;

template <int N>
struct SynthProgram
{
    float values[N];
    char name[kSynthProgramNameBytes];
};

// The record of the piano and the electric piano: 12 values and a name.
using PianoProgram = SynthProgram<12>;
static_assert(sizeof(PianoProgram) == 72);

// One line of a factory table: the name and the values in parameter order.
template <int N>
struct SynthFactoryProgram
{
    const char* name;
    float values[N];
};

template <int N, int Count>
class SynthProgramBank
{
public:
    static constexpr int kParameters = N;
    static constexpr int kPrograms = Count;
    static constexpr int kStateBytes = 4 + static_cast<int>(sizeof(SynthProgram<N>));
    using Program = SynthProgram<N>;

    explicit SynthProgramBank(const SynthFactoryProgram<N> (&factory)[Count])
    {
        for (int p = 0; p < Count; ++p)
        {
            std::memcpy(programs[p].values, factory[p].values, sizeof(programs[p].values));
            WriteName(programs[p], factory[p].name);
        }
    }

    // Any thread.
    int Current() const { return current.load(std::memory_order_acquire); }

    // Makes `index` current; false (nothing changed) outside the bank.
    bool Select(int index)
    {
        if (!IsProgram(index))
            return false;
        current.store(index, std::memory_order_release);
        Touch();
        return true;
    }

    // Value `index` of the current program; 0 outside the parameters.
    float Get(int index) const
    {
        if (index < 0 || index >= N)
            return 0.0f;
        return Load(programs[Current()].values[index]);
    }

    // Stores a value into the current program; false outside the parameters.
    bool Set(int index, float value)
    {
        if (index < 0 || index >= N)
            return false;
        Store(programs[Current()].values[index], value);
        Touch();
        return true;
    }

    // The name of program `index` (Latin-1), or "Default" outside the bank.
    juce::String Name(int index) const
    {
        if (!IsProgram(index))
            return "Default";
        return NameText(programs[index].name);
    }

    // Renames the current program; off the audio thread.
    void SetCurrentName(const char* text) { WriteName(programs[Current()], text); }

    // Copies the current program (values and name) over `destination`;
    // false outside the bank.
    bool CopyCurrentTo(int destination)
    {
        if (!IsProgram(destination))
            return false;
        const Program& from = programs[Current()];
        Program& to = programs[destination];
        for (int i = 0; i < N; ++i)
            Store(to.values[i], Load(from.values[i]));
        std::memcpy(to.name, from.name, sizeof(to.name));
        Touch();
        return true;
    }

    // Audio thread (or preparation): true when the bank changed since the
    // count in `seen`, which is brought up to date.
    bool TakeEdits(std::uint32_t& seen) const
    {
        const std::uint32_t now = edits.load(std::memory_order_acquire);
        if (now == seen)
            return false;
        seen = now;
        return true;
    }

    // The current program's values, each read once and held to 0..1 (NaN
    // as 0): the engines derive table positions, counts and exponents from
    // them, which a stray value from a patch must not send out of range. The
    // stored values stay as they were set.
    void Snapshot(float (&out)[N]) const
    {
        const Program& p = programs[Current()];
        for (int i = 0; i < N; ++i)
        {
            const float v = Load(p.values[i]);
            out[i] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        }
    }

    // Appends the saved state: the current index (int32), then that
    // program's values and its name field, little-endian.
    void AppendState(juce::MemoryBlock& block) const
    {
        std::uint8_t bytes[kStateBytes];
        const int index = Current();
        WriteLittleEndian(bytes, static_cast<std::uint32_t>(index));
        const Program& p = programs[index];
        for (int i = 0; i < N; ++i)
        {
            std::uint32_t word;
            const float v = Load(p.values[i]);
            std::memcpy(&word, &v, sizeof(word));
            WriteLittleEndian(bytes + 4 + 4 * i, word);
        }
        std::memcpy(bytes + 4 + 4 * N, p.name, kSynthProgramNameBytes);
        block.append(bytes, sizeof(bytes));
    }

    // Restores a saved state: makes its program current and overwrites that
    // program's record. False, with nothing changed, unless `size` is exactly
    // the state's size and its index names a program of the bank.
    bool RestoreState(const void* data, int size)
    {
        if (data == nullptr || size != kStateBytes)
            return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const int index = static_cast<std::int32_t>(ReadLittleEndian(bytes));
        if (!IsProgram(index))
            return false;
        current.store(index, std::memory_order_release);
        Program& p = programs[index];
        for (int i = 0; i < N; ++i)
        {
            const std::uint32_t word = ReadLittleEndian(bytes + 4 + 4 * i);
            float v;
            std::memcpy(&v, &word, sizeof(v));
            Store(p.values[i], v);
        }
        std::memcpy(p.name, bytes + 4 + 4 * N, kSynthProgramNameBytes);
        p.name[kSynthProgramNameBytes - 1] = '\0';
        Touch();
        return true;
    }

    static bool IsProgram(int index) { return index >= 0 && index < Count; }

private:
    static float Load(const float& v) { return std::atomic_ref<float>(const_cast<float&>(v)).load(std::memory_order_relaxed); }
    static void Store(float& v, float value) { std::atomic_ref<float>(v).store(value, std::memory_order_relaxed); }

    static juce::String NameText(const char* name)
    {
        // Each stored byte is one Latin-1 character; the field may be full.
        juce::String text;
        for (int i = 0; i < kSynthProgramNameBytes && name[i] != '\0'; ++i)
            text += juce::juce_wchar(static_cast<std::uint8_t>(name[i]));
        return text;
    }

    static void WriteName(Program& p, const char* text)
    {
        std::memset(p.name, 0, sizeof(p.name));
        if (text == nullptr)
            return;
        const std::size_t length = strnlen(text, kSynthProgramNameBytes - 1);
        std::memcpy(p.name, text, length);
    }

    static void WriteLittleEndian(std::uint8_t* to, std::uint32_t v)
    {
        for (int b = 0; b < 4; ++b)
            to[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }

    static std::uint32_t ReadLittleEndian(const std::uint8_t* from)
    {
        return static_cast<std::uint32_t>(from[0]) | static_cast<std::uint32_t>(from[1]) << 8
               | static_cast<std::uint32_t>(from[2]) << 16 | static_cast<std::uint32_t>(from[3]) << 24;
    }

    void Touch() { edits.fetch_add(1, std::memory_order_release); }

    Program programs[Count];
    std::atomic<int> current { 0 };
    std::atomic<std::uint32_t> edits { 1 }; // an engine starts with 0 seen: its first look takes a snapshot
};
