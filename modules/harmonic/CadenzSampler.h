#pragma once

// Samplers give one sounding voice its harmonic spectrum, block by block:
// the amplitudes of harmonics 1 to 127 looked up in a harmonic model at the
// voice's pitch and age, reshaped by a spectral tilt ("tone") and scaled to
// a level. Sampler factories carry a module's model and its current
// parameters to the instruments that play spectra.
//
// Hand-over
//   Factories belong to the module that publishes them: it builds its
//   factory once (off the audio thread), gives it its model in Prepare and
//   refreshes the factory's four parameter records in every block's
//   FillFrameSettings (plain copies, no allocation), then stores a pointer
//   to it in the block's FrameSettings. A published pointer is valid for
//   that block only (the module outlives every block that reads it; it is
//   freed through the engine's deferred release).
//   Samplers are made at voice start on the audio thread, so they are never
//   allocated: an instrument keeps one SamplerSlot per voice, and
//   CreateSampler builds the sampler inside it, replacing what it held.
//   A sampler holds its own references to its models; dropping them on the
//   audio thread never frees a model, since the model library keeps one
//   reference of its own (HarmonicModelLibrary.h).
//
// Threads: CreateSampler, ApplyParameters, GetSpectrum and RenderHarmonics
// run on the audio thread and allocate nothing. A sampler serves one voice.

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/harmonic/TapotronData.h"

#include <array>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// One shaped parameter: p = low + (high - low) * m, m the value of its
// modulation source; `value` is the knob's own value, carried along.
struct SamplerParameter
{
    float value = 0.5f;
    float low = 0.5f;
    float high = 0.5f;
    ModulationAssignment assignment {};
};

// Record roles: 0 detune, 1 tone (tilt), 2 blend (or the even harmonics'
// level), 3 level.
using SamplerRecords = std::array<SamplerParameter, 4>;

// The record of one module parameter: its control triple and modulation.
SamplerParameter ModuleParameterRecord(const CadenzModule& module, int parameter);

// Record k from parameter (k + 3) mod 4: detune from parameter 3, tone from
// 0, blend from 1, level from 2.
SamplerRecords StandardSamplerRecords(const CadenzModule& module);

// Tilt and level: out[h] = a[h] * h^e * level * S / max(sum of a[h] * h^e,
// 0.0001) for h = 1 to 127, S the sum of a[1..127]; out may be a. With
// `doublePowers` the powers are taken in double precision. out[0] is left.
void TiltAndLevel(const float a[128], float out[128], float exponent, float level, bool doublePowers);

class CadenzSampler
{
public:
    // Source k starts from the assignment of record k.
    CadenzSampler(TapotronDataPtr model, const SamplerRecords& records);
    virtual ~CadenzSampler() = default;

    CadenzSampler(const CadenzSampler&) = delete;
    CadenzSampler& operator=(const CadenzSampler&) = delete;

    // The model's spectrum of the voice at its age (no tilt, no level);
    // clears the 128 floats at `clear` when given. False without a model.
    virtual bool GetSpectrum(const FrameVoice& voice, float out[128], float* clear, float morph, float blockMs);

    // The voice's spectrum for this block into out[1..127]. `meters` (4
    // floats) receives the source values the class evaluates, `detune` the
    // detune value where the class hands it back; values a class does not
    // produce are left untouched. `clear` (128 floats) is cleared by the
    // classes that say so. False (nothing written) when the sampler cannot
    // make a spectrum. `blockMs` must be positive.
    virtual bool RenderHarmonics(const FrameVoice& voice, float out[128], float* detune, float* clear,
                                 float meters[4], float morph, float blockMs, ModulationEnvironment& environment);

    const TapotronDataPtr& Model() const { return model; }

    SamplerRecords parameters;
    ModulationSource sources[4];

protected:
    // Evaluates source k and returns p_k; stores m_k at meters[k].
    float Evaluate(int k, const FrameVoice& voice, float blockMs, float meters[4], ModulationEnvironment& environment);

    TapotronDataPtr model;
};

// Two models blended by record 2 (1: model 1 alone, 0: model 2 alone); the
// bowed and saxophone instruments' samplers.
class CadenzSampler2 : public CadenzSampler
{
public:
    CadenzSampler2(TapotronDataPtr model1, TapotronDataPtr model2, const SamplerRecords& records);

    // Sources in the order 0, 1, 3, 2; p_0 at `detune`; tilt p_1 - 0.5 in
    // double precision; `clear` untouched. False unless both models exist.
    bool RenderHarmonics(const FrameVoice& voice, float out[128], float* detune, float* clear, float meters[4],
                         float morph, float blockMs, ModulationEnvironment& environment) override;

private:
    TapotronDataPtr model1;
    TapotronDataPtr model2;
};

// Room for one sampler of any class of the family, kept by an instrument per
// voice so that starting a voice allocates nothing.
class SamplerSlot
{
public:
    static constexpr std::size_t kCapacity = 4096;

    SamplerSlot() = default;
    ~SamplerSlot() { Reset(); }
    SamplerSlot(const SamplerSlot&) = delete;
    SamplerSlot& operator=(const SamplerSlot&) = delete;

    // Destroys what the slot holds and builds a T in its place.
    template <typename T, typename... Args>
    T* Emplace(Args&&... args)
    {
        static_assert(std::is_base_of_v<CadenzSampler, T>);
        static_assert(sizeof(T) <= kCapacity && alignof(T) <= alignof(std::max_align_t));
        Reset();
        T* made = new (storage) T(std::forward<Args>(args)...);
        sampler = made;
        return made;
    }

    void Reset()
    {
        if (sampler != nullptr)
        {
            sampler->~CadenzSampler();
            sampler = nullptr;
        }
    }

    CadenzSampler* Get() const { return sampler; }

private:
    alignas(std::max_align_t) unsigned char storage[kCapacity];
    CadenzSampler* sampler = nullptr;
};

class CadenzSamplerFactory
{
public:
    virtual ~CadenzSamplerFactory() = default;

    // Builds the factory's sampler in `slot` (replacing what it held) and
    // returns it.
    virtual CadenzSampler* CreateSampler(SamplerSlot& slot) const = 0;
    virtual int GetKind() const = 0;
    // Copies the factory's records into the sampler's; the sampler's
    // sources keep their state and their assignments.
    virtual void ApplyParameters(CadenzSampler& sampler) const = 0;
};

// One model, four records and a kind.
class CadenzSamplerFactory1 : public CadenzSamplerFactory
{
public:
    CadenzSampler* CreateSampler(SamplerSlot& slot) const override;
    int GetKind() const override { return kind; }
    void ApplyParameters(CadenzSampler& sampler) const override;

    TapotronDataPtr model; // may be empty
    int kind = 0;
    SamplerRecords records;
};

// Stores the factory in the first free factory field of the settings;
// false (not published) when all four are taken.
inline bool PublishSamplerFactory(FrameSettings& settings, CadenzSamplerFactory& factory)
{
    return settings.AddSamplerFactory(&factory);
}
