#pragma once

// The global playing parameters that belong to a patch rather than to a
// module (noise gate, polyphony, velocity, bends, legato, tuning, output
// levels): their fixed table, the keys under which patches store them, and
// the MIDI-learn state: the map from controller number to parameter id, the
// parameter the next control change is learned to, and the last value of
// every controller.
//
// Threads: the table is constant apart from the noise-gate default, set once
// by the constructor. The learn map is reached by the message thread (control
// changes), the GL thread (views) and the patch loader thread; it is guarded
// by the patch lock (PatchLibrary::GetLock), which the audio thread never
// takes. The learn target is an atomic. The controller values are single
// floats written whole (relaxed atomic stores) on the message thread; the
// player's modulators and the module parameters given a cell read them on
// the audio thread the same way, without a lock, and a stale read only
// delays a value by a block.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>

struct GlobalParameterSpec
{
    std::int32_t id;
    const char* name; // lower case, single blanks
    float defaultValue;
    std::int32_t minimum;
    std::int32_t maximum;
};

class GlobalParameters
{
public:
    static constexpr int kRowCount = 17;
    static constexpr int kNoLearnTarget = 18;
    static constexpr int kPolyphonyId = 1;
    static constexpr int kControllerCount = 128;
    // Learn targets reach the player's modulator of the same number.
    static constexpr int kLearnTargetLimit = 20;

    // The rows in lookup order (not the order of the ids).
    static const std::array<GlobalParameterSpec, kRowCount>& Table();

    // The noise gate defaults to 0.4 for the bass, 0.15 for every other
    // instrument.
    explicit GlobalParameters(bool bass);

    float GetNoiseGateDefault() const noexcept { return noiseGateDefault; }

    // The learn target: the id of the parameter the next control change is
    // learned to; kNoLearnTarget for none. A target outside 0 to 19 is
    // refused (false, nothing changes). Any thread.
    bool SetLearnTarget(int id);
    int GetLearnTarget() const noexcept { return learnTarget.load(std::memory_order_acquire); }
    // Takes the target and leaves none.
    int TakeLearnTarget() noexcept { return learnTarget.exchange(kNoLearnTarget, std::memory_order_acq_rel); }

    // The cell of controller `cc` (0 to 127); its address stays valid for the
    // object's life, and the cells lie in controller order from cell 0.
    float* ControllerCell(int cc) noexcept { return &controllerValues[static_cast<size_t>(cc)]; }
    float GetControllerValue(int cc) const noexcept
    {
        auto& cell = const_cast<float&>(controllerValues[static_cast<size_t>(cc)]);
        return std::atomic_ref<float>(cell).load(std::memory_order_relaxed);
    }
    void SetControllerValue(int cc, float value) noexcept
    {
        std::atomic_ref<float>(controllerValues[static_cast<size_t>(cc)]).store(value, std::memory_order_relaxed);
    }

    // The map; the caller holds the patch lock.
    std::map<int, int>& LearnMap() noexcept { return learnMap; }

private:
    float noiseGateDefault;
    std::atomic<int> learnTarget { kNoLearnTarget };
    alignas(std::atomic_ref<float>::required_alignment) std::array<float, kControllerCount> controllerValues {};
    std::map<int, int> learnMap;
};

// The name of the first row with the id; "Undefined" for none.
const juce::String& GlobalParameterName(int id);
// The first row whose patch entry is `key` ("master-gain"); null for none.
const GlobalParameterSpec* FindGlobalParameterByKey(const juce::String& key);
// The name with blanks as "-": the parameter's patch entry ("master-mix").
juce::String GlobalParameterKey(const juce::String& name);
// The name with blanks as "-", lower case, then "-cc": its MIDI-learn entry.
juce::String SettingCcKey(const juce::String& name);
