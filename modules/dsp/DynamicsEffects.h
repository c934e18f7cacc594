#pragma once

// The two built-in dynamics effects for a slot, each a thin processor round
// a core of DynamicsCores.h, with one program and a few parameters set in
// whole units:
//
//   LimiterEffect ("Peak Limiter" in the catalogue): the stereo-linked
//     look-ahead peak limiter. Parameters: 0 "Threshold" (-60 to 0 dB),
//     1 "Attack" (1 to 100 ms, also the look-ahead), 2 "Release" (1 to
//     100 ms). Its latency is the attack time.
//   CompressorEffect ("Compressor"): the stereo-linked soft-knee compressor.
//     Parameters: 0 "Ratio" (1 to 1000 : 1), 1 "Threshold", 2 "Attack",
//     3 "Release".
//
// Parameter values cross the interface as 0..1 and are stored as whole
// units (setting rounds to the nearest unit; reading maps the unit back).
// Saved state: little-endian f32 1.0 (a format mark), then one f32 per
// parameter in index order (the values read back); any other blob is
// ignored.
//
// Threads: Prepare on the preparation thread (the limiter allocates its
// delay lines there), Process on the audio thread (copies the settings into
// the core at the start of every block; no allocation). Parameters and
// state are set from the GL, loader or message thread: each setting is one
// atomic value written whole.

#include "engine/Effect.h"
#include "modules/dsp/DynamicsCores.h"

#include <atomic>
#include <cstdint>

// What both effects share: the settings in whole units, their parameter
// table, the state blob and the catalogue description.
class DynamicsEffect : public Effect
{
public:
    static constexpr int kMaximumMs = 100;
    static constexpr int kLowestThresholdDb = -60;

    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return "Default"; }
    juce::String GetCurrentProgramName() override { return "Default"; }
    void SetCurrentProgram(int) override {}

    // Values outside 0..1 are held to it; values that are not numbers and
    // indices outside the table change nothing.
    void SetParameter(int index, double value) override;
    double GetParameter(int index) override;
    juce::String GetParameterName(int index) override;
    juce::String GetParameterText(int index) override;

    void GetState(juce::MemoryBlock& state) override;
    void SetState(const void* data, int size) override;

    // Format and category "Effect", unique id 100, two inputs and outputs.
    void FillInPluginDescription(juce::PluginDescription& description) override;

    // The stored settings, in their units.
    int GetAttackMs() const { return static_cast<int>(attackMs.load(std::memory_order_relaxed)); }
    int GetReleaseMs() const { return static_cast<int>(releaseMs.load(std::memory_order_relaxed)); }
    float GetThresholdDb() const { return thresholdDb.load(std::memory_order_relaxed); }

protected:
    enum Setting
    {
        kRatio,
        kThreshold,
        kAttack,
        kRelease,
        kNone
    };

    // `catalogueName` is the description's name and identifier, by which the
    // factory makes the effect again.
    DynamicsEffect(const juce::String& name, const juce::String& catalogueName, bool hasRatio);

    Setting SettingAt(int index) const;

    std::atomic<std::uint64_t> attackMs { 50 };
    std::atomic<std::uint64_t> releaseMs { 50 };
    std::atomic<float> thresholdDb { -30.0f };
    std::atomic<std::uint64_t> ratio { 10 };

private:
    const juce::String catalogueName;
    const bool hasRatio;
};

class LimiterEffect : public DynamicsEffect
{
public:
    static constexpr const char* kCatalogueName = "Peak Limiter";

    LimiterEffect();

    int GetNumParameters() override { return 3; }
    // 0, -1, 1, 2 whatever the grouping.
    void GetParameterLayout(int groups, std::vector<int>& layout) override;

    // The settings go into the limiter first, so that it starts at unity
    // gain at the threshold in use; delay lines sized for a 100 ms hold.
    void Prepare(int sampleRate, int blockSize) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    const SimpleLimit& GetCore() const { return limiter; }

private:
    void ApplySettings();

    SimpleLimit limiter;
};

class CompressorEffect : public DynamicsEffect
{
public:
    CompressorEffect();

    int GetNumParameters() override { return 4; }
    // 0, -1, 1, -1, 2, 3 whatever the grouping.
    void GetParameterLayout(int groups, std::vector<int>& layout) override;

    void Prepare(int sampleRate, int blockSize) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    const SimpleComp& GetCore() const { return compressor; }
    int GetRatio() const { return static_cast<int>(ratio.load(std::memory_order_relaxed)); }

private:
    void ApplySettings();

    SimpleComp compressor;
};
