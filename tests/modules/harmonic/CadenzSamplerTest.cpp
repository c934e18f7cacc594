/*
 * Tests the harmonic samplers. TiltAndLevel reshapes a spectrum. CadenzSampler renders one model's
 * harmonic levels through tone and level records, and CadenzSampler2 blends two models.
 * StandardSamplerRecords maps module parameters into record order. Factories build samplers inside
 * a SamplerSlot without allocating, and PublishSamplerFactory accepts at most four factories. The
 * tests share the lazily built models from TestModels and a fixed-seed modulation environment.
 */
#include "modules/harmonic/CadenzSampler.h"
#include "modules/harmonic/HarmonicAutoTune.h"

#include "HarmonicTestHelpers.h"
#include "platform/RandomSeed.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Two small models: pitch 60 at row 20 (time 0), loud layer.
//   model A: harmonics 1..4 at 0, 6, 12, 18 dB down
//   model B: harmonic 1 only, 0 dB down
struct Models
{
    // Held as shared pointers, so the factory test counts this struct as one owner of model A.
    TapotronDataPtr a;
    TapotronDataPtr b;
};

const Models& TestModels()
{
    // Built once on first use and kept for the whole run, which keeps the use_count numbers in the
    // factory test stable.
    static const Models models = [] {
        auto a = TapotronData::Create();
        auto b = TapotronData::Create();
        for (int h = 1; h <= 4; ++h)
            a->SetCell(60, 20, h, 1, static_cast<std::uint8_t>(12 * (h - 1)));
        // Only harmonic 1 is set, so b[3] is zero; at half blend out[3] comes out as 0.5 * a[3].
        b->SetCell(60, 20, 1, 1, 0);
        return Models { a, b };
    }();
    return models;
}

FrameVoice Voice(int note, int age)
{
    FrameVoice v {};
    // The reset runs first, so every field except note and age holds its reset value.
    ResetVoice(v);
    v.note = note;
    v.age = age;
    return v;
}

// The value starts at the low end of the range. The external pointer supplies the modulation
// reading; with m1 = 1 the tone meter reads 1 and the tone lands at the high end.
SamplerParameter Record(float low, float high, int source = kModulationNone, float* external = nullptr)
{
    SamplerParameter p;
    p.value = low;
    p.low = low;
    p.high = high;
    p.assignment.source = source;
    p.assignment.external = external;
    return p;
}

// Tone 0.5 (no tilt) and level 1, without modulation: the model's spectrum.
SamplerRecords Plain()
{
    // Records are in the order detune, tone, blend, level. Low equals high, so no modulation could
    // move them.
    return { Record(0.5f, 0.5f), Record(0.5f, 0.5f), Record(0.5f, 0.5f), Record(1.0f, 1.0f) };
}

struct Environment
{
    // The seed is declared before the environment because members are built in declaration order
    // and the environment is constructed from the seed.
    platform::FixedSeed seed { 7 };
    ModulationEnvironment environment { seed };
};

float Sum(const float* a)
{
    float s = 0.0f;
    // Index 0 is skipped because harmonics are numbered 1 to 127.
    for (int h = 1; h < 128; ++h)
        s += a[h];
    return s;
}
} // namespace

TEST(CadenzSampler, TiltAndLevelReshapeTheSpectrumButKeepItsSum)
{
    float a[128] {};
    for (int h = 1; h < 128; ++h)
        a[h] = 1.0f / static_cast<float>(h);
    const float sum = Sum(a);
    struct Case
    {
        float exponent;
        float level;
    };
    // The cases cover a flat tilt, a positive and a negative exponent, and levels below and above
    // 1. Both power modes must give the same sum and shape.
    for (const Case& c : { Case { 0.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { -1.0f, 0.5f }, Case { 0.3f, 2.0f } })
        for (bool doublePowers : { false, true })
        {
            float out[128] {};
            TiltAndLevel(a, out, c.exponent, c.level, doublePowers);
            EXPECT_NEAR(Sum(out), sum * c.level, 1e-4f * sum) << c.exponent;
            // The shape: out[h] / out[1] = a[h] h^e / a[1].
            for (int h : { 2, 10, 125, 127 })
                EXPECT_NEAR(out[h] / out[1], a[h] * std::pow(static_cast<float>(h), c.exponent) / a[1], 1e-4f)
                    << c.exponent << " " << h;
        }

    // An all-zero input has nothing to rescale, and the output must sum to exactly zero.
    float silent[128] {};
    float out[128] {};
    TiltAndLevel(silent, out, 1.0f, 1.0f, false);
    EXPECT_EQ(Sum(out), 0.0f);
}

TEST(CadenzSampler, RendersTheModelWithToneAndLevel)
{
    Environment env;
    const Models& m = TestModels();
    const FrameVoice voice = Voice(60, 0);
    float expected[128];
    // The reference is the model's levels without tone or level applied, which is what Plain()
    // must reproduce.
    LookupHarmonicLevels(*m.a, 60, expected, 1.0f, 0.0f);

    CadenzSampler plain(m.a, Plain());
    float out[128];
    // The meters are preset to -1 so the checks can tell which slots RenderHarmonics writes.
    float meters[4] = { -1, -1, -1, -1 };
    float detune = -7.0f;
    float clear[128];
    // Filled with 3 so the check below shows RenderHarmonics zeroed it.
    std::fill(clear, clear + 128, 3.0f);
    ASSERT_TRUE(plain.RenderHarmonics(voice, out, &detune, clear, meters, 1.0f, 5.8f, env.environment));
    for (int h = 1; h < 128; ++h)
        EXPECT_NEAR(out[h], expected[h], 1e-5f) << h;
    EXPECT_EQ(detune, -7.0f);                                 // not handed back by this class
    EXPECT_EQ(meters[0], -1.0f);                              // sources 0 and 2 are not evaluated
    EXPECT_EQ(meters[1], 0.0f);                               // no source: m = 0
    EXPECT_EQ(clear[64], 0.0f);

    // Tone at 1.0 (through its source): a_h * h rescaled to the same sum;
    // the level takes its range's low end without a source.
    float m1 = 1.0f;
    SamplerRecords r = Plain();
    // The tone range is 0 to 1 and the external source reads 1, so the tone is 1.0. That weights
    // a_h by h: out[4] / out[1] becomes 4 * expected[4] / expected[1].
    r[1] = Record(0.0f, 1.0f, kModulationExternalFirst, &m1);
    // Without a source the level takes its low end, 0.25, so the sum is a quarter of the model's.
    r[3] = Record(0.25f, 1.0f);
    CadenzSampler bright(m.a, r);
    ASSERT_TRUE(bright.RenderHarmonics(voice, out, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    EXPECT_EQ(meters[1], 1.0f);
    EXPECT_NEAR(Sum(out), 0.25f * Sum(expected), 1e-4f);
    EXPECT_NEAR(out[4] / out[1], 4.0f * expected[4] / expected[1], 1e-4f);

    // A pitch without data: zeros, yet a spectrum. No model: none.
    ASSERT_TRUE(plain.RenderHarmonics(Voice(61, 0), out, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    EXPECT_EQ(Sum(out), 0.0f);
    CadenzSampler empty(nullptr, Plain());
    std::fill(out, out + 128, 9.0f);
    // With no model both calls return false and leave out untouched, which the check that out[5]
    // is still 9 confirms.
    EXPECT_FALSE(empty.RenderHarmonics(voice, out, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    EXPECT_FALSE(empty.GetSpectrum(voice, out, nullptr, 1.0f, 5.8f));
    EXPECT_EQ(out[5], 9.0f);
}

TEST(CadenzSampler, TheTwoModelSamplerBlendsByItsThirdRecord)
{
    Environment env;
    const Models& m = TestModels();
    const FrameVoice voice = Voice(60, 0);
    float a[128], b[128], out[128] {};
    LookupHarmonicLevels(*m.a, 60, a, 1.0f, 0.0f);
    LookupHarmonicLevels(*m.b, 60, b, 1.0f, 0.0f);

    struct Case
    {
        float blend;
        const float* expected;
    };
    for (const Case& c : { Case { 1.0f, a }, Case { 0.0f, b } })
    {
        SamplerRecords r = Plain();
        // Unlike the single-model sampler, this class hands the detune value 0.8 back through the
        // pointer.
        r[0] = Record(0.8f, 0.8f); // detune p_0
        r[2] = Record(c.blend, c.blend);
        // Blend 1 must give model A exactly and blend 0 model B.
        CadenzSampler2 sampler(m.a, m.b, r);
        float detune = 0.0f;
        float meters[4] {};
        ASSERT_TRUE(sampler.RenderHarmonics(voice, out, &detune, nullptr, meters, 1.0f, 5.8f, env.environment));
        EXPECT_FLOAT_EQ(detune, 0.8f);
        for (int h = 1; h < 128; ++h)
            ASSERT_NEAR(out[h], c.expected[h], 1e-5f) << c.blend << " " << h;
    }

    // Half way: the mean of the two.
    SamplerRecords r = Plain();
    r[2] = Record(0.5f, 0.5f);
    CadenzSampler2 half(m.a, m.b, r);
    float meters[4] {};
    ASSERT_TRUE(half.RenderHarmonics(voice, out, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    EXPECT_NEAR(out[1], 0.5f * (a[1] + b[1]), 1e-5f);
    EXPECT_NEAR(out[3], 0.5f * a[3], 1e-5f);

    CadenzSampler2 missing(m.a, nullptr, r);
    EXPECT_FALSE(missing.RenderHarmonics(voice, out, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
}

TEST(CadenzSampler, RecordsComeFromTheModuleParametersInTheStandardOrder)
{
    harmonic_test::RecordingHost host;
    HarmonicAutoTune module(&host);
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 3; ++i)
            module.controlValues[p][i].store(static_cast<float>(10 * p + i));
    ModulationAssignment tone;
    tone.source = kModulationLinearDecay;
    tone.rate = 0.25f;
    // The modulation set on parameter 0 must turn up on record 1, the tone.
    module.SetModulation(0, tone);

    const SamplerRecords r = StandardSamplerRecords(module);
    const int parameterOf[4] = { 3, 0, 1, 2 }; // detune, tone, blend, level
    for (int k = 0; k < 4; ++k)
    {
        const int p = parameterOf[k];
        EXPECT_EQ(r[static_cast<std::size_t>(k)].value, 10.0f * p) << k;
        EXPECT_EQ(r[static_cast<std::size_t>(k)].low, 10.0f * p + 1) << k;
        EXPECT_EQ(r[static_cast<std::size_t>(k)].high, 10.0f * p + 2) << k;
    }
    EXPECT_EQ(r[1].assignment.source, kModulationLinearDecay);
    EXPECT_EQ(r[1].assignment.rate, 0.25f);
    EXPECT_EQ(r[0].assignment.source, kModulationNone);
}

TEST(CadenzSampler, FactoriesMakeSamplersInPlaceAndRefreshTheirRanges)
{
    Environment env;
    const Models& m = TestModels();
    CadenzSamplerFactory1 factory;
    factory.model = m.a;
    factory.kind = -12;
    factory.records = Plain();
    ModulationAssignment decay;
    decay.source = kModulationLinearDecay;
    factory.records[3].assignment = decay;

    SamplerSlot slot;
    const FrameVoice voice = Voice(60, 0);
    float out[128];
    float meters[4] {};
    // The counter spans creation, rendering, ApplyParameters and re-creation, and must see no
    // allocation, so the sampler is built in the slot's own storage.
    testsupport::AllocationCounter counter;
    CadenzSampler* sampler = factory.CreateSampler(slot);
    ASSERT_EQ(sampler, slot.Get());
    EXPECT_EQ(sampler->Model(), m.a);
    EXPECT_EQ(factory.GetKind(), -12);
    sampler->RenderHarmonics(voice, out, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment);
    // The decay source's step after one render; ApplyParameters must not reset it.
    const int stepsBefore = sampler->sources[3].step;

    // New knob ranges reach the sounding sampler; its source keeps its
    // state and its assignment.
    factory.records[3] = Record(0.1f, 0.2f);
    // Copies the new ranges into the sounding sampler while its sources keep their assignment and
    // step.
    factory.ApplyParameters(*sampler);
    EXPECT_EQ(sampler->parameters[3].low, 0.1f);
    EXPECT_EQ(sampler->sources[3].assignment.source, kModulationLinearDecay);
    EXPECT_EQ(sampler->sources[3].step, stepsBefore);

    // A second voice start in the same slot replaces the sampler.
    factory.CreateSampler(slot);
    // The replacement sampler starts with its source at step 0.
    EXPECT_EQ(slot.Get()->sources[3].step, 0);
    EXPECT_EQ(counter.Stop(), 0u);
    // Three owners: the static models, the factory and the slot's sampler.
    EXPECT_EQ(m.a.use_count(), 3); // the test models, the factory, the slot's sampler
    // Resetting the slot releases the sampler's reference, so the count drops to 2.
    slot.Reset();
    EXPECT_EQ(m.a.use_count(), 2);
}

TEST(CadenzSampler, OnlyFourFactoriesArePublishedInABlock)
{
    FrameSettings settings {};
    // Reset runs before publishing so that the factory list starts empty.
    settings.Reset();
    CadenzSamplerFactory1 factories[5];
    bool published[5];
    for (int i = 0; i < 5; ++i)
        published[i] = PublishSamplerFactory(settings, factories[i]);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(published[i]);
        EXPECT_EQ(settings.samplerFactories[i], &factories[i]);
    }
    EXPECT_FALSE(published[4]);
}
