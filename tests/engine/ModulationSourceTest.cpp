/*
 * Tests ModulationSource::Evaluate, which turns a modulator's assignment (source type, rate,
 * amount, and an optional external pointer or controller number), the voice, the step length in
 * milliseconds and a shared ModulationEnvironment into a value in 0 to 1. For most types it also
 * stores that value and advances the modulator's step. The fixture holds a seeded environment and
 * a voice whose level reads 64; EvaluateAt samples a copy at a chosen step, while Run steps a copy
 * forward. The noise tests check that seeds are drawn only at construction and that each
 * environment keeps its own generator for each noise type.
 */
#include "engine/ModulationSource.h"

#include "platform/RandomSeed.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
class CountingSeed final : public platform::SeedSource
{
public:
    // Hands out 1000, 1001 and so on, and counts the draws, so a test can see how many seeds the
    // environment took.
    std::uint32_t NextSeed() override { return 1000u + static_cast<std::uint32_t>(draws++); }
    int draws = 0;
};

FrameVoice VoiceWithLevel(float level)
{
    FrameVoice v {};
    // Only the entry at levelIndex is filled, so a correct reading shows that the level source
    // reads the history at that index.
    v.levelIndex = 7;
    v.levelHistory[7] = level;
    return v;
}

// Starts a fresh modulator from an assignment with the given source, rate and amount; returning it
// by value gives each test its own step and state.
ModulationSource Modulator(int source, float rate = 0.5f, float amount = 0.5f)
{
    ModulationSource m;
    ModulationAssignment a;
    a.source = source;
    a.rate = rate;
    a.amount = amount;
    m.Start(a);
    return m;
}

class ModulationSourceTest : public ::testing::Test
{
protected:
    // Declared before environment, so it is constructed first, since members are initialized in
    // declaration order.
    platform::FixedSeed seed { 5489 };
    ModulationEnvironment environment { seed };
    FrameVoice voice = VoiceWithLevel(64.0f);

    // m is a copy whose step is set directly, so one modulator can be sampled at any step without
    // being stepped there, and the caller's copy stays unchanged.
    float EvaluateAt(ModulationSource m, int step, float stepMs = 10.0f)
    {
        m.step = step;
        return ModulationSource::Evaluate(m, voice, stepMs, environment);
    }

    // Each Evaluate advances this copy's own step, so out[i] is the value at step i.
    std::vector<float> Run(ModulationSource m, int steps, float stepMs = 10.0f)
    {
        std::vector<float> out;
        for (int i = 0; i < steps; ++i)
            out.push_back(ModulationSource::Evaluate(m, voice, stepMs, environment));
        return out;
    }
};

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << " step " << i;
}

TEST_F(ModulationSourceTest, VoiceSourcesReadLevelAuxLevelAndBrightness)
{
    // A level of 64 reads as 64/128 = 0.5; a level of 0.2 gives 1/128, as a NaN level does.
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationVoiceLevel), 0), 0.5f);
    voice = VoiceWithLevel(0.2f);
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationVoiceLevel), 0), 1.0f / 128.0f);
    voice = VoiceWithLevel(NAN);
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationVoiceLevel), 0), 1.0f / 128.0f) << "a NaN level counts as 1";

    // The aux level is also divided by 128 (32 gives 0.25), while brightness is taken as it is and
    // clamped to 1.
    voice.auxLevel = 32.0f;
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationVoiceAuxLevel), 0), 0.25f);
    voice.brightness = 0.75f;
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationVoiceBrightness), 0), 0.75f);
    voice.brightness = 3.0f;
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationVoiceBrightness), 0), 1.0f) << "clamped";
}

TEST_F(ModulationSourceTest, EnvelopesFollowTheirShapeOverThePeriod)
{
    // 0.1 s at 10 ms per step: a period of 10 steps.
    ExpectNear(Run(Modulator(kModulationAttackDecay, 0.1f, 0.5f), 14),
               { 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.5f, 0.5f, 0.5f }, "attack-decay");

    // Linear decay reaches 0.5 after one 10-step period and 0 after two, then holds at 0.
    const auto linear = Modulator(kModulationLinearDecay, 0.1f, 0.5f);
    EXPECT_NEAR(EvaluateAt(linear, 10), 0.5f, 1e-6f);
    EXPECT_NEAR(EvaluateAt(linear, 20), 0.0f, 1e-6f);
    EXPECT_NEAR(EvaluateAt(linear, 30), 0.0f, 1e-6f);

    // Exponential decay multiplies by the amount each period: 0.5 at step 10 and 0.25 at step 20.
    const auto exponential = Modulator(kModulationExponentialDecay, 0.1f, 0.5f);
    EXPECT_NEAR(EvaluateAt(exponential, 10), 0.5f, 1e-6f);
    EXPECT_NEAR(EvaluateAt(exponential, 20), 0.25f, 1e-6f);
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationExponentialDecay, 0.1f, 0.0f), 0), 1.0f);
    EXPECT_FLOAT_EQ(EvaluateAt(Modulator(kModulationExponentialDecay, 0.1f, 0.0f), 1), 0.0f)
        << "amount 0 silences every step after the first";

    // Undamped oscillators (amount 1) over a period of 8 steps.
    ExpectNear(Run(Modulator(kModulationDecayingSine, 0.08f, 1.0f), 8),
               { 0.5f, 0.853553f, 1.0f, 0.853553f, 0.5f, 0.146447f, 0.0f, 0.146447f }, "sine");
    // Rate 0.08 s over 10 ms steps gives 8 steps; step 1 of the sine is 0.5 + 0.5·sin(π/4) ≈
    // 0.853553, and the cosine starts at its peak of 1.
    ExpectNear(Run(Modulator(kModulationDecayingCosine, 0.08f, 1.0f), 5), { 1.0f, 0.853553f, 0.5f, 0.146447f, 0.0f },
               "cosine");

    // The expected decay is 0.5^-0.1 ≈ 1.0718 raised to the power 2, about 1.1487 after two 10 ms
    // steps.
    auto damped = Modulator(kModulationDecayingSine, 0.1f, 0.5f);
    ModulationSource::Evaluate(damped, voice, 10.0f, environment);
    ModulationSource::Evaluate(damped, voice, 10.0f, environment);
    EXPECT_NEAR(damped.decay, std::pow(std::pow(0.5f, -0.1f), 2.0f), 1e-6f) << "decay takes the base every step";
}

TEST_F(ModulationSourceTest, SmoothGateOpensForTheRateThenClosesForGood)
{
    const auto gate = Modulator(kModulationSmoothGate, 0.5f, 0.5f); // 50 steps at 10 ms
    EXPECT_GT(EvaluateAt(gate, 0), 0.99f);
    // The gate is exactly half open at step 50, the end of its 0.5 s rate.
    EXPECT_NEAR(EvaluateAt(gate, 50), 0.5f, 1e-6f);
    EXPECT_LT(EvaluateAt(gate, 100), 0.01f);
    // previous starts above any gate value, so the first comparison always passes.
    float previous = 2.0f;
    for (int step = 0; step <= 120; step += 5)
    {
        const float v = EvaluateAt(gate, step);
        EXPECT_LE(v, previous) << "falls monotonically, step " << step;
        previous = v;
    }

    // Stepped per sample the polynomial grows huge; the gate must still read
    // fully open before the knee and fully closed long after it, not 0.5.
    const float perSample = 1000.0f / 44100.0f;
    // At about 0.0227 ms per step the 0.5 s rate spans 22050 steps, so steps 30000 and 5000000
    // both lie past the knee.
    const auto steep = Modulator(kModulationSmoothGate, 0.5f, 1.0f);
    EXPECT_GT(EvaluateAt(steep, 0, perSample), 0.999f);
    EXPECT_LT(EvaluateAt(steep, 30000, perSample), 0.001f);
    EXPECT_LT(EvaluateAt(steep, 5000000, perSample), 0.001f);
}

TEST_F(ModulationSourceTest, OutputRuleInvertsClampsAndAdvances)
{
    struct Case
    {
        int source;
        float amount;
        float expected;
    };
    // A negative amount inverts the result to 1 - v; types 16 and 200 give 0 as kModulationNone
    // does (1 when inverted), and the voice level of 0.5 inverts to itself.
    const Case cases[] = {
        { kModulationNone, 0.5f, 0.0f },
        { kModulationNone, -0.5f, 1.0f },
        { kModulationVoiceLevel, -0.5f, 0.5f },
        { kModulationAttackDecay, -0.5f, 1.0f },  // step 0 of the ramp is 0, inverted
        { 16, 0.5f, 0.0f },
        { 200, 0.5f, 0.0f },
        { 200, -0.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto m = Modulator(c.source, 0.1f, c.amount);
        EXPECT_FLOAT_EQ(ModulationSource::Evaluate(m, voice, 10.0f, environment), c.expected)
            << "type " << c.source << " amount " << c.amount;
        EXPECT_FLOAT_EQ(m.value, c.expected);
        // Every case stores its result in value and moves step from 0 to 1.
        EXPECT_EQ(m.step, 1);
    }

    auto saturated = Modulator(kModulationLinearDecay);
    // The step stops at INT32_MAX instead of wrapping past it.
    saturated.step = INT32_MAX;
    ModulationSource::Evaluate(saturated, voice, 10.0f, environment);
    EXPECT_EQ(saturated.step, INT32_MAX) << "a long-running modulator holds its last step";
}

TEST_F(ModulationSourceTest, ExternalTypesReturnTheRawValueAndLeaveTheModulator)
{
    float external = 1.5f;
    // Types 13, 14, 15 and -1 read the external float as it is: 1.5 comes back neither clamped nor
    // inverted despite the amount of -0.5, and step and value stay as set.
    for (int type : { 13, 14, 15, -1 })
    {
        auto m = Modulator(type, 0.5f, -0.5f);
        m.assignment.external = &external;
        m.value = 0.3f;
        m.step = 4;
        EXPECT_FLOAT_EQ(ModulationSource::Evaluate(m, voice, 10.0f, environment), 1.5f) << type;
        EXPECT_EQ(m.step, 4);
        EXPECT_FLOAT_EQ(m.value, 0.3f);
        m.assignment.external = nullptr;
        // With no pointer these types give 0.
        EXPECT_FLOAT_EQ(ModulationSource::Evaluate(m, voice, 10.0f, environment), 0.0f) << type;
    }
}

TEST_F(ModulationSourceTest, MidiControllerSourceGivesTheControllersValue)
{
    float controllers[kMidiControllerCount] = {};
    controllers[7] = 1.0f;
    controllers[11] = 0.25f;

    // Learned through a pointer to the controller's cell: follows it.
    float cell = 0.25f;
    auto learned = Modulator(kModulationMidiController);
    learned.assignment.external = &cell;
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(learned, voice, 10.0f, environment), 0.25f);
    cell = 0.75f;
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(learned, voice, 10.0f, environment), 0.75f);
    // Unlike the external types, this source advances step and stores its value.
    EXPECT_EQ(learned.step, 2);
    EXPECT_FLOAT_EQ(learned.value, 0.75f);

    // Known by controller number alone: read from the environment's table.
    auto byNumber = Modulator(kModulationMidiController);
    byNumber.assignment.controller = 7;
    // Until SetControllerValues is called a controller number has nothing to read, so it gives 0.
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(byNumber, voice, 10.0f, environment), 0.0f) << "no table yet";
    environment.SetControllerValues(controllers);
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(byNumber, voice, 10.0f, environment), 1.0f);
    byNumber.assignment.amount = -0.5f;
    byNumber.assignment.controller = 11;
    // The negative amount inverts 0.25 to 0.75.
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(byNumber, voice, 10.0f, environment), 0.75f) << "inverted";
    byNumber.assignment.controller = 200;
    byNumber.assignment.amount = 0.5f;
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(byNumber, voice, 10.0f, environment), 0.0f) << "no such controller";

    learned.assignment.controller = 7;
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(learned, voice, 10.0f, environment), 0.75f) << "the pointer wins";

    cell = 2.0f;
    // The value 2.0 is clamped to 1 here, unlike the raw value that the external types return.
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(learned, voice, 10.0f, environment), 1.0f) << "clamped";
}

TEST(ModulationNoise, SeedsOncePerGeneratorAtConstruction)
{
    CountingSeed seeds;
    ModulationEnvironment environment(seeds);
    // Three seeds are drawn at construction, and 300 steps across the three noise types draw none.
    EXPECT_EQ(seeds.draws, 3);

    FrameVoice voice {};
    for (int type : { 10, 11, 12 })
    {
        auto m = Modulator(type);
        for (int i = 0; i < 100; ++i)
            ModulationSource::Evaluate(m, voice, 5.0f, environment);
    }
    EXPECT_EQ(seeds.draws, 3) << "noise steps never draw another seed";
}

TEST(ModulationNoise, FirstStepsFollowTheFilterOnTheTwistersOutput)
{
    // The first two outputs of MT19937 seeded with 5489.
    const double u = (3499211612.0 + 581869302.0 * 4294967296.0) * std::ldexp(1.0, -64);
    // The two 32-bit words joined and scaled by 2^-64 give u in [0, 1); 2u - 1 maps it to [-1, 1),
    // rounded through float.
    const double x0 = static_cast<float>(2.0 * u - 1.0);
    const double f = static_cast<float>(0.25 / 60.0 + 0.001);
    // g = tan(π·f) is the pre-warped gain of a trapezoidal state-variable filter, with k as its
    // damping.
    const double g = std::tan(3.14159265358979323846 * f);

    platform::FixedSeed seed(5489);
    ModulationEnvironment environment(seed);
    FrameVoice voice {};
    struct Case
    {
        int type;
        double k;
    };
    for (const Case c : { Case { 10, 1.4142271280288696 }, Case { 11, 0.5 }, Case { 12, 1.4142271280288696 } })
    {
        // From zero state one step gives band = a2·x0 and low = a3·x0, and high takes the rest;
        // type 10 outputs low, 11 band and 12 high, mapped with amount 0.5 to 0.5 + 0.5·out.
        const double a1 = 1.0 / (1.0 + g * (g + c.k));
        const double a2 = g * a1, a3 = g * a2;
        const double band = a2 * x0, low = a3 * x0, high = x0 - c.k * band - low;
        const double out = c.type == 10 ? low : (c.type == 11 ? band : high);

        auto m = Modulator(c.type, 0.5f, 0.5f);
        EXPECT_NEAR(ModulationSource::Evaluate(m, voice, 5.0f, environment), 0.5 + 0.5 * out, 1e-6) << c.type;
        // After the first step the two integrator states are twice the band and low outputs, and k
        // is stored in filterCoefficients[3].
        EXPECT_NEAR(m.filterState[0], 2.0 * band, 1e-12);
        EXPECT_NEAR(m.filterState[1], 2.0 * low, 1e-12);
        EXPECT_DOUBLE_EQ(m.filterCoefficients[3], c.k);
    }
}

TEST(ModulationNoise, GeneratorsBelongToTheirEnvironmentAndType)
{
    platform::FixedSeed seed(7);
    // Both environments draw their seeds from the same FixedSeed(7), so their low-pass generators
    // start alike.
    ModulationEnvironment a(seed), b(seed);
    FrameVoice voice {};

    auto first = Modulator(kModulationLowPassNoise);
    const float v1 = ModulationSource::Evaluate(first, voice, 5.0f, a);
    auto again = Modulator(kModulationLowPassNoise);
    // A second fresh modulator on a gets a new value, so the generator's position lives in the
    // environment and not in the modulator.
    EXPECT_NE(ModulationSource::Evaluate(again, voice, 5.0f, a), v1) << "a's generator moved on";

    auto other = Modulator(kModulationBandPassNoise);
    for (int i = 0; i < 50; ++i)
        ModulationSource::Evaluate(other, voice, 5.0f, b);
    auto fresh = Modulator(kModulationLowPassNoise);
    // After 50 band-pass steps on b, b's first low-pass value still equals a's first.
    EXPECT_FLOAT_EQ(ModulationSource::Evaluate(fresh, voice, 5.0f, b), v1)
        << "neither a's use nor b's band-pass noise touched b's low-pass generator";
}

TEST(ModulationNoise, FilterStaysStableForAnyRate)
{
    platform::FixedSeed seed(11);
    ModulationEnvironment environment(seed);
    FrameVoice voice {};
    for (int type : { 10, 11, 12 })
    {
        // A rate of 10 asks for a cutoff above half the step rate.
        auto m = Modulator(type, 10.0f, 0.5f);
        // inside counts values away from both rails; more than 1000 of 5000 shows that the output
        // keeps moving.
        int inside = 0;
        for (int i = 0; i < 5000; ++i)
        {
            const float v = ModulationSource::Evaluate(m, voice, 5.0f, environment);
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
            inside += (v > 0.01f && v < 0.99f) ? 1 : 0;
        }
        EXPECT_TRUE(std::isfinite(m.filterState[0]) && std::isfinite(m.filterState[1])) << type;
        EXPECT_GT(inside, 1000) << "type " << type << " still moves instead of sticking at a rail";

        // A NaN rate for one step must not poison the filter for good.
        m.assignment.rate = NAN;
        ModulationSource::Evaluate(m, voice, 5.0f, environment);
        m.assignment.rate = 0.5f;
        ModulationSource::Evaluate(m, voice, 5.0f, environment);
        EXPECT_TRUE(std::isfinite(m.filterState[0]) && std::isfinite(m.filterState[1])) << type;
    }
}

TEST(ModulationSource, EvaluatesWithoutAllocating)
{
    platform::FixedSeed seed(3);
    ModulationEnvironment environment(seed);
    float controllers[kMidiControllerCount] = {};
    environment.SetControllerValues(controllers);
    FrameVoice voice = VoiceWithLevel(90.0f);
    std::vector<ModulationSource> modulators;
    // Types -1 to 16 include the external types, the noise types and the out-of-range 16; all are
    // built and stored before the counter starts.
    for (int type = -1; type <= 16; ++type)
        modulators.push_back(Modulator(type));
    modulators.push_back(Modulator(kModulationMidiController));

    testsupport::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        for (auto& m : modulators)
            ModulationSource::Evaluate(m, voice, 5.0f, environment);
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
