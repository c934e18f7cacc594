#pragma once

// Running modulators: a ModulationAssignment (the setting) plus the state
// that evolves step by step. Evaluate advances a modulator by one step and
// returns its value in 0..1; consumers map it onto their own range.
//
// Threads: a modulator and the ModulationEnvironment it is evaluated with
// belong to one thread. The audio thread's owners (the player, instruments,
// samplers) keep an environment of their own; a view that plots a curve
// evaluates a copy of the modulator with its own environment. Nothing here
// is process-wide.

#include "engine/frame/CadenzFrame.h"

#include <cstdint>
#include <random>

namespace platform
{
class SeedSource;
}

// Source types.
constexpr int kModulationNone = 0;
constexpr int kModulationVoiceLevel = 1;
constexpr int kModulationVoiceBrightness = 2;
constexpr int kModulationVoiceAuxLevel = 3;
constexpr int kModulationAttackDecay = 4;
constexpr int kModulationSmoothGate = 5;
constexpr int kModulationLinearDecay = 6;
constexpr int kModulationExponentialDecay = 7;
constexpr int kModulationDecayingSine = 8;
constexpr int kModulationDecayingCosine = 9;
constexpr int kModulationLowPassNoise = 10;
constexpr int kModulationBandPassNoise = 11;
constexpr int kModulationHighPassNoise = 12;
constexpr int kModulationExternalFirst = 13; // 13 to 15 (and negative types): the raw external value
constexpr int kModulationExternalLast = 15;
constexpr int kModulationMidiController = 110; // a MIDI control change, as MIDI learn assigns it

constexpr int kMidiControllerCount = 128;

// What a modulator reads besides its voice: the three noise generators (one
// per noise type) and, optionally, the table of MIDI controller values.
class ModulationEnvironment
{
public:
    // Draws one seed per noise generator (low-pass, band-pass, high-pass, in
    // that order) and never touches `seeds` again. The system seed source
    // reads a device, so build environments off the audio thread.
    explicit ModulationEnvironment(platform::SeedSource& seeds);

    // The last value of every MIDI controller, 0..1, `kMidiControllerCount`
    // floats owned elsewhere (null for none). The owner writes each value
    // whole (ideally through std::atomic_ref); a reader may see the previous
    // value for one step.
    void SetControllerValues(float* values) { controllerValues = values; }
    const float* GetControllerValues() const { return controllerValues; }

    // Uniform in [0, 1] from the generator of one noise type: two successive
    // 32-bit outputs w1, w2 give (w1 + w2 * 2^32) * 2^-64.
    double NextUniform(int noiseType);

    // Value of one controller, 0 without a table or for a number outside
    // 0..127.
    float ControllerValue(int controller) const;

private:
    // MT19937 with 32-bit words (std::mt19937 stores twice that on 64-bit
    // systems for the same output).
    using Generator = std::mersenne_twister_engine<std::uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7,
                                                   0x9d2c5680u, 15, 0xefc60000u, 18, 1812433253u>;

    Generator generators[3];
    float* controllerValues = nullptr;
};

struct ModulationSource
{
    float value = 0.0f;  // the last value Evaluate returned (after the output rule)
    float decay = 1.0f;  // multiplied by the oscillator base on every oscillator step
    ModulationAssignment assignment {};
    std::int32_t step = 0; // steps since the modulator was (re)started
    double filterState[2] = { 0.0, 0.0 };   // the noise filter's two integrators
    double filterCoefficients[4] = {        // a1, a2, a3, k: the filter at a cutoff of 0.1 of the step rate
        0.6389437213333584, 0.20760540315244905, 0.06745508560307799, 1.4142271280288696
    };
    double spare[2] = { 0.0, 0.0 };

    // Restarts with a new setting.
    void Start(const ModulationAssignment& setting)
    {
        assignment = setting;
        step = 0;
    }

    // Advances the modulator by one step of `stepMs` milliseconds (positive)
    // and returns its value. `voice` is the voice whose level and brightness
    // the voice types read. No allocation, no lock.
    //
    // Types 13 to 15 and negative types return the value `external` points
    // at unchanged (0 without one) and leave the modulator as it is. Every
    // other type goes through the output rule: a negative amount inverts
    // (1 - v), the result is clamped to 0..1 (NaN gives 1), stored in
    // `value`, and `step` advances. The MIDI controller type (110) gives the
    // controller's value: the float `external` points at, else the
    // environment's value of `controller`, else 0.
    static float Evaluate(ModulationSource& source, const FrameVoice& voice, float stepMs,
                          ModulationEnvironment& environment);
};

static_assert(std::is_trivially_copyable_v<ModulationSource>);
