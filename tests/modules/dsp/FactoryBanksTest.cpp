// The two factory banks: their size and names, the telling
// programs' exact values, the fixed tuning value, and values that are
// fractions 0..1 of at most three decimals.

#include "modules/dsp/DX10.h"
#include "modules/dsp/JX10Programs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
const char* const kJX10Names[] = {
    "Solid Backing", "Velocity Backing", "Rubber Backing", "Echo Pad", "Space Chimes", "808 State Lead",
    "Mono Glide", "Hard Lead", "Bubble", "Monosynth", "Moogcury Lite", "Gangsta Whine", "Higher Synth",
    "303 Saw Bass", "303 Square Bass", "Analog Bass", "Analog Bass 2", "Low Pulses", "Sine Infra-Bass",
    "Wobble Bass", "Squelch Bass", "Rubber Bass", "Soft Pick Bass", "Fretless Bass", "Whistler", "Very Soft Pad",
    "Synth Strings", "Synth Strings 2", "Leslie Organ", "Click Organ", "Hard Organ", "Bass Clarinet", "Trumpet",
    "Soft Horn", "Brass Section", "Synth Brass", "Power PWM", "Water Velocity", "Ghost", "Soft E.Piano",
    "Thumb Piano", "Steel Drums", "Helicopter", "Arctic Wind", "Squelchy Frog",
};

template <int N, int Count>
void ExpectFractions(const SynthFactoryProgram<N> (&bank)[Count], int tuningIndex)
{
    for (int p = 0; p < Count; ++p)
    {
        EXPECT_LE(std::strlen(bank[p].name), 23u) << p;
        EXPECT_EQ(bank[p].values[tuningIndex], 0.5f) << bank[p].name;
        for (int i = 0; i < N; ++i)
        {
            const float v = bank[p].values[i];
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << bank[p].name << " " << i;
            EXPECT_NEAR(v * 1000.0f, std::round(v * 1000.0f), 1e-3f) << bank[p].name << " " << i;
        }
    }
}

TEST(FactoryBanks, TheAnalogueBankHas45NamedProgramsAndItsTellingValues)
{
    for (int p = 0; p < kJX10Programs; ++p)
        EXPECT_STREQ(kJX10FactoryPrograms[p].name, kJX10Names[p]) << p;
    ExpectFractions(kJX10FactoryPrograms, 23);

    struct Telling
    {
        int program;
        float values[kJX10Parameters];
    };
    const Telling telling[] = {
        { 0, { 1, 0.26f, 0.14f, 0, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0, 0.63f, 0, 0.35f, 0, 0.25f, 0, 0.5f, 1, 0.3f, 0.81f,
               0.5f, 0.5f, 0.5f, 0.5f } },
        { 6, { 0, 0.25f, 0.5f, 1, 0.46f, 0.5f, 0.51f, 0, 0.5f, 0, 0, 0, 0.3f, 0, 0.25f, 0.37f, 0.5f, 1, 0.38f, 0.81f,
               0.62f, 0, 0.5f, 0.5f } },
        { 13, { 0, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0, 0.56f, 0, 0.56f, 0, 0.8f, 1,
                0.24f, 0.26f, 0.49f, 0, 0.07f, 0.5f } },
        { 42, { 0, 0.25f, 0.5f, 0, 0.35f, 0.5f, 0.08f, 0.36f, 0.69f, 1, 0.5f, 1, 1, 0, 1, 0.96f, 0.5f, 1, 0.92f, 0.97f,
                0.5f, 1, 0, 0.5f } },
    };
    for (const Telling& t : telling)
        for (int i = 0; i < kJX10Parameters; ++i)
            EXPECT_EQ(kJX10FactoryPrograms[t.program].values[i], t.values[i]) << t.program << " " << i;
}

TEST(FactoryBanks, TheFMBankValuesAreFractions)
{
    ExpectFractions(kDX10FactoryPrograms, 12);
}
} // namespace
