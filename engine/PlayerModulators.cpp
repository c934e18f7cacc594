/*
 * Follows the loudest voice of each note frame and runs the player's modulators against it. Each
 * modulator keeps a curve of values for drawing. A restart refills the curves ahead; otherwise
 * they scroll by one value every curve step of blocks. Curve entries are written through relaxed
 * atomic stores, so a drawing thread reads whole floats.
 */
#include "engine/PlayerModulators.h"

#include <atomic>

namespace
{
// Modulators 0 to 4 recompute only entry 0 at a restart.
constexpr int kShortCurveModulators = 5;
constexpr int kSamplesPerCurveValue = 1024;

float NewestLevelAtLeastOne(const FrameVoice& v)
{
    const float level = FrameVoice::NewestEntry(v.levelHistory, v.levelIndex);
    // A level of 0.5 or NaN counts as 1, so voices below 1 tie and the first of them wins.
    return level > 1.0f ? level : 1.0f; // NaN counts as 1
}

// One curve value: the first evaluation's result, then the step's remaining
// evaluations to keep the modulator in time.
float CurveValue(ModulationSource& m, const FrameVoice& voice, float blockMs, int step,
                 ModulationEnvironment& environment)
{
    const float v = ModulationSource::Evaluate(m, voice, blockMs, environment);
    // With a step of 0 or 1 the loop does not run and only one evaluation happens.
    for (int i = 1; i < step; ++i)
        ModulationSource::Evaluate(m, voice, blockMs, environment);
    return v;
}

void Store(float& entry, float value)
{
    std::atomic_ref<float>(entry).store(value, std::memory_order_relaxed);
}
} // namespace

void FollowLoudestVoice(const CadenzFrame& frame, FrameVoice& modulationVoice)
{
    const int count = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    if (count == 0)
    {
        ++modulationVoice.age;
        return;
    }
    int loudest = 0;
    float loudestLevel = NewestLevelAtLeastOne(frame.voices[0]);
    for (int i = 1; i < count; ++i)
    {
        const float level = NewestLevelAtLeastOne(frame.voices[i]);
        if (level > loudestLevel)
        {
            loudest = i;
            loudestLevel = level;
        }
    }
    modulationVoice = frame.voices[loudest];
}

int ModulatorCurveStep(int samples)
{
    // Integer division: 256 samples give 4, 300 give 3, and more than 1024 give 0.
    return samples > 0 ? kSamplesPerCurveValue / samples : 0;
}

void RunModulatorCurves(ModulationSource (&modulators)[kPlayerModulatorCount],
                        float (&curves)[kPlayerModulatorCount][kModulatorCurveLength], const FrameVoice& voice,
                        int samples, float blockMs, bool restart, float rate, float amount,
                        ModulationEnvironment& environment)
{
    const int step = ModulatorCurveStep(samples);
    if (restart)
    {
        for (int k = 0; k < kPlayerModulatorCount; ++k)
        {
            ModulationSource& m = modulators[k];
            m.step = 0;
            m.assignment.rate = rate;
            m.assignment.amount = amount;
            const int count = k < kShortCurveModulators ? 1 : kModulatorCurveLength;
            for (int j = 0; j < count; ++j)
                Store(curves[k][j], CurveValue(m, voice, blockMs, step, environment));
        }
        return;
    }

    // With step 4, curves shift at ages 1, 5, 9 and so on; a step of 0 or 1 never shifts.
    if (step < 2 || voice.age % step != 1)
        return;
    for (int k = 0; k < kPlayerModulatorCount; ++k)
    {
        const float v = CurveValue(modulators[k], voice, blockMs, step, environment);
        float* curve = curves[k];
        // Shifts left so that entry 63 receives the newest value, each entry stored singly.
        for (int j = 0; j + 1 < kModulatorCurveLength; ++j)
            Store(curve[j], curve[j + 1]);
        Store(curve[kModulatorCurveLength - 1], v);
    }
}
