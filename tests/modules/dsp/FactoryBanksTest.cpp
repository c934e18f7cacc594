// The factory banks: their size and names, every program's values as the
// synthesisers report them, the fixed tuning value, and values that are
// fractions 0..1 of at most three decimals.

#include "modules/dsp/DX10.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Programs.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/PianoSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// A program as the test expects the synthesiser to report it: its name and its N parameter values
// in parameter-index order.
template <int N>
struct BankRow
{
    const char* name;
    float values[N];
};

// Row p is program p of the JX10 synth, with 24 values each. ExpectBank asserts the synth has
// exactly as many programs as this table has rows, so adding or removing a program means changing
// this table too. In these rows the last column, index 23, holds 0.5, which is the tuning value
// ExpectFractions requires of the factory source table.
const BankRow<24> kJX10Bank[] = {
    { "Solid Backing", { 1, 0.26f, 0.14f, 0, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0, 0.63f, 0, 0.35f, 0, 0.25f, 0, 0.5f, 1, 0.3f, 0.81f, 0.5f, 0.5f, 0.5f, 0.5f } },
    { "Velocity Backing", { 0.41f, 0.5f, 0.79f, 0, 0.08f, 0.32f, 0.49f, 0.01f, 0.34f, 0, 0.93f, 0.61f, 0.87f, 1, 0.93f, 0.11f, 0.48f, 0.98f, 0.32f, 0.81f, 0.5f, 0, 0.5f, 0.5f } },
    { "Rubber Backing", { 0.29f, 0.76f, 0.26f, 0, 0.18f, 0.76f, 0.35f, 0.15f, 0.77f, 0.14f, 0.54f, 0, 0.42f, 0.13f, 0.21f, 0, 0.56f, 0, 0.32f, 0.2f, 0.58f, 0.22f, 0.53f, 0.5f } },
    { "Echo Pad", { 0.88f, 0.51f, 0.5f, 0, 0.49f, 0.5f, 0.46f, 0.76f, 0.69f, 0.1f, 0.69f, 1, 0.86f, 0.76f, 0.57f, 0.3f, 0.8f, 0.68f, 0.66f, 0.79f, 0.13f, 0.25f, 0.45f, 0.5f } },
    { "Space Chimes", { 0.88f, 0.51f, 0.5f, 0.16f, 0.49f, 0.5f, 0.49f, 0.82f, 0.66f, 0.08f, 0.89f, 0.85f, 0.69f, 0.76f, 0.47f, 0.12f, 0.22f, 0.55f, 0.66f, 0.89f, 0.34f, 0, 1, 0.5f } },
    { "808 State Lead", { 1, 0.65f, 0.24f, 0.4f, 0.34f, 0.85f, 0.65f, 0.63f, 0.75f, 0.16f, 0.5f, 0, 0.3f, 0, 0.25f, 0.17f, 0.5f, 1, 0.03f, 0.81f, 0.5f, 0, 0.68f, 0.5f } },
    { "Mono Glide", { 0, 0.25f, 0.5f, 1, 0.46f, 0.5f, 0.51f, 0, 0.5f, 0, 0, 0, 0.3f, 0, 0.25f, 0.37f, 0.5f, 1, 0.38f, 0.81f, 0.62f, 0, 0.5f, 0.5f } },
    { "Hard Lead", { 0.71f, 0.75f, 0.53f, 0.18f, 0.24f, 1, 0.56f, 0.52f, 0.69f, 0.19f, 0.7f, 1, 0.14f, 0.65f, 0.95f, 0.07f, 0.91f, 1, 0.15f, 0.84f, 0.33f, 0, 0.49f, 0.5f } },
    { "Bubble", { 0, 0.25f, 0.43f, 0, 0.71f, 0.48f, 0.23f, 0.77f, 0.8f, 0.32f, 0.63f, 0.4f, 0.18f, 0.66f, 0.14f, 0, 0.38f, 0.65f, 0.16f, 0.48f, 0.5f, 0, 0.67f, 0.5f } },
    { "Monosynth", { 0.62f, 0.26f, 0.51f, 0.79f, 0.35f, 0.54f, 0.64f, 0.39f, 0.51f, 0.65f, 0, 0.07f, 0.52f, 0.24f, 0.84f, 0.13f, 0.3f, 0.76f, 0.21f, 0.58f, 0.3f, 0, 0.36f, 0.5f } },
    { "Moogcury Lite", { 0.81f, 1, 0.21f, 0.78f, 0.15f, 0.35f, 0.39f, 0.17f, 0.69f, 0.4f, 0.62f, 0, 0.47f, 0.19f, 0.37f, 0, 0.5f, 0.2f, 0.33f, 0.38f, 0.53f, 0, 0.12f, 0.5f } },
    { "Gangsta Whine", { 0, 0.51f, 0.52f, 0.96f, 0.44f, 0.5f, 0.41f, 0.46f, 0.5f, 0, 0, 0, 0, 1, 0.25f, 0.15f, 0.5f, 1, 0.32f, 0.81f, 0.49f, 0, 0.83f, 0.5f } },
    { "Higher Synth", { 0.48f, 0.51f, 0.22f, 0, 0, 0.5f, 0.5f, 0.47f, 0.73f, 0.3f, 0.8f, 0, 0.1f, 0, 0.07f, 0, 0.42f, 0, 0.22f, 0.21f, 0.59f, 0.16f, 0.98f, 0.5f } },
    { "303 Saw Bass", { 0, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0, 0.56f, 0, 0.56f, 0, 0.8f, 1, 0.24f, 0.26f, 0.49f, 0, 0.07f, 0.5f } },
    { "303 Square Bass", { 0.75f, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0.14f, 0.49f, 0, 0.39f, 0, 0.8f, 1, 0.24f, 0.26f, 0.49f, 0, 0.07f, 0.5f } },
    { "Analog Bass", { 1, 0.25f, 0.2f, 0.81f, 0.19f, 0.5f, 0.3f, 0.51f, 0.85f, 0.09f, 0, 0, 0.88f, 0, 0.21f, 0, 0.5f, 1, 0.46f, 0.81f, 0.5f, 0, 0.27f, 0.5f } },
    { "Analog Bass 2", { 1, 0.25f, 0.2f, 0.72f, 0.19f, 0.86f, 0.48f, 0.43f, 0.94f, 0, 0.8f, 0, 0, 0, 0, 0, 0.61f, 1, 0.32f, 0.81f, 0.5f, 0, 0.27f, 0.5f } },
    { "Low Pulses", { 0.97f, 0.26f, 0.3f, 0, 0.35f, 0.5f, 0.8f, 0.4f, 0.52f, 0, 0.5f, 0, 0.77f, 0, 0.25f, 0, 0.5f, 1, 0.3f, 0.81f, 0.16f, 0, 0, 0.5f } },
    { "Sine Infra-Bass", { 0, 0.25f, 0.5f, 0.65f, 0.35f, 0.5f, 0.33f, 0.76f, 0.53f, 0, 0.5f, 0, 0.3f, 0, 0.25f, 0, 0.55f, 0.25f, 0.3f, 0.81f, 0.52f, 0, 0.14f, 0.5f } },
    { "Wobble Bass", { 1, 0.26f, 0.22f, 0.64f, 0.82f, 0.59f, 0.72f, 0.47f, 0.34f, 0.34f, 0.82f, 0.2f, 0.69f, 1, 0.15f, 0.09f, 0.5f, 1, 0.07f, 0.81f, 0.46f, 0, 0.24f, 0.5f } },
    { "Squelch Bass", { 1, 0.26f, 0.22f, 0.71f, 0.35f, 0.5f, 0.67f, 0.7f, 0.26f, 0, 0.5f, 0.48f, 0.69f, 1, 0.15f, 0, 0.5f, 1, 0.07f, 0.81f, 0.46f, 0, 0.24f, 0.5f } },
    { "Rubber Bass", { 0.49f, 0.25f, 0.66f, 0.81f, 0.35f, 0.5f, 0.36f, 0.15f, 0.75f, 0.2f, 0.5f, 0, 0.38f, 0, 0.25f, 0, 0.6f, 1, 0.22f, 0.19f, 0.5f, 0, 0.17f, 0.5f } },
    { "Soft Pick Bass", { 0.37f, 0.51f, 0.77f, 0.71f, 0.22f, 0.5f, 0.33f, 0.47f, 0.71f, 0.16f, 0.59f, 0, 0, 0, 0.25f, 0.04f, 0.58f, 0, 0.22f, 0.15f, 0.44f, 0.33f, 0.15f, 0.5f } },
    { "Fretless Bass", { 0.5f, 0.51f, 0.17f, 0.8f, 0.34f, 0.5f, 0.51f, 0, 0.58f, 0, 0.67f, 0, 0.09f, 0, 0.25f, 0.2f, 0.85f, 0, 0.3f, 0.81f, 0.7f, 0, 0, 0.5f } },
    { "Whistler", { 0.23f, 0.51f, 0.38f, 0, 0.35f, 0.5f, 0.33f, 1, 0.5f, 0, 0.5f, 0, 0.29f, 0, 0.25f, 0.68f, 0.39f, 0.58f, 0.36f, 0.81f, 0.64f, 0.38f, 0.92f, 0.5f } },
    { "Very Soft Pad", { 0.39f, 0.51f, 0.27f, 0.38f, 0.12f, 0.5f, 0.35f, 0.78f, 0.5f, 0, 0.5f, 0, 0.3f, 0, 0.25f, 0.35f, 0.5f, 0.8f, 0.7f, 0.81f, 0.5f, 0, 0.5f, 0.5f } },
    { "Synth Strings", { 1, 0.51f, 0.24f, 0, 0, 0.35f, 0.42f, 0.26f, 0.75f, 0.14f, 0.69f, 0, 0.67f, 0.55f, 0.97f, 0.82f, 0.7f, 1, 0.42f, 0.84f, 0.67f, 0.3f, 0.47f, 0.5f } },
    { "Synth Strings 2", { 0.75f, 0.51f, 0.29f, 0, 0.49f, 0.5f, 0.55f, 0.16f, 0.69f, 0.08f, 0.2f, 0.76f, 0.29f, 0.76f, 1, 0.46f, 0.8f, 1, 0.39f, 0.79f, 0.27f, 0, 0.68f, 0.5f } },
    { "Leslie Organ", { 0, 0.5f, 0.53f, 0, 0.13f, 0.39f, 0.38f, 0.74f, 0.54f, 0.2f, 0, 0, 0.55f, 0.52f, 0.31f, 0, 0.17f, 0.73f, 0.28f, 0.87f, 0.24f, 0, 0.29f, 0.5f } },
    { "Click Organ", { 0.5f, 0.77f, 0.52f, 0, 0.35f, 0.5f, 0.44f, 0.5f, 0.65f, 0.16f, 0, 0, 0, 0.18f, 0, 0, 0.75f, 0.8f, 0, 0.81f, 0.49f, 0, 0.44f, 0.5f } },
    { "Hard Organ", { 0.89f, 0.91f, 0.37f, 0, 0.35f, 0.5f, 0.51f, 0.62f, 0.54f, 0, 0, 0, 0.37f, 0, 1, 0.04f, 0.08f, 0.72f, 0.04f, 0.77f, 0.49f, 0, 0.58f, 0.5f } },
    { "Bass Clarinet", { 1, 0.51f, 0.51f, 0.37f, 0, 0.5f, 0.51f, 0.1f, 0.5f, 0.11f, 0.5f, 0, 0, 0, 0.25f, 0.35f, 0.65f, 0.65f, 0.32f, 0.79f, 0.49f, 0.2f, 0.35f, 0.5f } },
    { "Trumpet", { 0, 0.51f, 0.51f, 0.82f, 0.06f, 0.5f, 0.57f, 0, 0.32f, 0.15f, 0.5f, 0.21f, 0.15f, 0, 0.25f, 0.24f, 0.6f, 0.8f, 0.1f, 0.75f, 0.55f, 0.25f, 0.69f, 0.5f } },
    { "Soft Horn", { 0.12f, 0.9f, 0.67f, 0, 0.35f, 0.5f, 0.5f, 0.21f, 0.29f, 0.12f, 0.6f, 0, 0.35f, 0.36f, 0.25f, 0.08f, 0.5f, 1, 0.27f, 0.83f, 0.51f, 0.1f, 0.25f, 0.5f } },
    { "Brass Section", { 0.43f, 0.76f, 0.23f, 0, 0.28f, 0.36f, 0.5f, 0, 0.59f, 0, 0.5f, 0.24f, 0.16f, 0.91f, 0.08f, 0.17f, 0.5f, 0.8f, 0.45f, 0.81f, 0.5f, 0, 0.58f, 0.5f } },
    { "Synth Brass", { 0.4f, 0.51f, 0.25f, 0, 0.3f, 0.28f, 0.39f, 0.15f, 0.75f, 0, 0.5f, 0.39f, 0.3f, 0.82f, 0.25f, 0.33f, 0.74f, 0.76f, 0.41f, 0.81f, 0.47f, 0.23f, 0.5f, 0.5f } },
    { "Power PWM", { 1, 0.27f, 0.22f, 0, 0.35f, 0.5f, 0.82f, 0.13f, 0.75f, 0, 0, 0.24f, 0.3f, 0.88f, 0.34f, 0, 0.5f, 1, 0.48f, 0.71f, 0.37f, 0, 0.35f, 0.5f } },
    { "Water Velocity", { 0.76f, 0.51f, 0.35f, 0, 0.49f, 0.5f, 0.87f, 0.67f, 1, 0.32f, 0.09f, 0.95f, 0.56f, 0.72f, 1, 0.04f, 0.76f, 0.11f, 0.46f, 0.88f, 0.72f, 0, 0.38f, 0.5f } },
    { "Ghost", { 0.75f, 0.51f, 0.24f, 0.45f, 0.16f, 0.48f, 0.38f, 0.58f, 0.75f, 0.16f, 0.81f, 0, 0.3f, 0.4f, 0.31f, 0.37f, 0.5f, 1, 0.54f, 0.85f, 0.83f, 0.43f, 0.46f, 0.5f } },
    { "Soft E.Piano", { 0.31f, 0.51f, 0.43f, 0, 0.35f, 0.5f, 0.34f, 0.26f, 0.53f, 0, 0.63f, 0, 0.22f, 0, 0.39f, 0, 0.8f, 0, 0.44f, 0.81f, 0.51f, 0, 0.5f, 0.5f } },
    { "Thumb Piano", { 0.72f, 0.82f, 1, 0, 0.35f, 0.5f, 0.37f, 0.47f, 0.54f, 0, 0.5f, 0, 0.45f, 0, 0.39f, 0, 0.39f, 0, 0.48f, 0.81f, 0.6f, 0, 0.71f, 0.5f } },
    { "Steel Drums", { 0.81f, 0.76f, 0.19f, 0, 0.18f, 0.7f, 0.4f, 0.3f, 0.54f, 0.17f, 0.4f, 0, 0.42f, 0.23f, 0.47f, 0.12f, 0.48f, 0, 0.49f, 0.53f, 0.36f, 0.34f, 0.56f, 0.5f } },
    { "Helicopter", { 0, 0.25f, 0.5f, 0, 0.35f, 0.5f, 0.08f, 0.36f, 0.69f, 1, 0.5f, 1, 1, 0, 1, 0.96f, 0.5f, 1, 0.92f, 0.97f, 0.5f, 1, 0, 0.5f } },
    { "Arctic Wind", { 0, 0.25f, 0.5f, 0, 0.35f, 0.5f, 0.16f, 0.85f, 0.5f, 0.28f, 0.5f, 0.37f, 0.3f, 0, 0.25f, 0.89f, 0.5f, 1, 0.89f, 0.24f, 0.5f, 1, 1, 0.5f } },
    { "Squelchy Frog", { 0.5f, 0.41f, 0.23f, 0.45f, 0.77f, 0, 0.4f, 0.65f, 0.95f, 0, 0.5f, 0.33f, 0.5f, 0, 0.25f, 0, 0.7f, 0.65f, 0.18f, 0.32f, 1, 0, 0.06f, 0.5f } },
};

// The piano synth's 8 programs, with 12 values each. Several values have three decimals, such as
// 0.803. They still compare exactly, because both sides are the same float literal widened to
// double.
const BankRow<12> kPianoBank[] = {
    { "Bright", { 0.5f, 0.5f, 0.5f, 0.5f, 0.803f, 0.251f, 0.333f, 0.5f, 0.33f, 0.5f, 0.246f, 0.5f } },
    { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.751f, 0, 0.452f, 0, 0.33f, 0.5f, 0, 0.5f } },
    { "Compressed", { 0.902f, 0.399f, 0.623f, 0.5f, 1, 0.331f, 0.299f, 0.499f, 0.33f, 0.5f, 0, 0.5f } },
    { "Dance", { 0.399f, 0.251f, 1, 0.5f, 0.672f, 0.124f, 0.127f, 0.249f, 0.33f, 0.5f, 0.283f, 0.667f } },
    { "Concert", { 0.648f, 0.5f, 0.5f, 0.5f, 0.298f, 0.602f, 0.55f, 0.85f, 0.356f, 0.5f, 0.339f, 0.66f } },
    { "Dark", { 0.5f, 0.602f, 0, 0.5f, 0.304f, 0.2f, 0.336f, 0.651f, 0.33f, 0.5f, 0.317f, 0.5f } },
    { "School", { 0.45f, 0.598f, 0.626f, 0.5f, 0.603f, 0.5f, 0.174f, 0.331f, 0.33f, 0.5f, 0.421f, 0.801f } },
    { "Broken", { 0.05f, 0.957f, 0.5f, 0.5f, 0.299f, 1, 0, 0.5f, 0.33f, 0.45f, 0.718f, 0 } },
};

// The electric piano's 5 programs, with the same 12-parameter layout as the piano bank.
const BankRow<12> kEPianoBank[] = {
    { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0 } },
    { "Bright", { 0.5f, 0.5f, 1, 0.8f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.5f } },
    { "Mellow", { 0.5f, 0.5f, 0, 0, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0 } },
    { "Autopan", { 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0 } },
    { "Tremolo", { 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0 } },
};

// Every program of `table` as the synthesiser reports it once selected.
template <int N, int Count>
void ExpectBank(VSTHostProcessor& synth, const BankRow<N> (&table)[Count])
{
    // ASSERT returns from this helper at once when the count is wrong. That keeps the loop below
    // from reading table rows the synth does not have, or missing programs the table does not
    // list.
    ASSERT_EQ(synth.GetNumPrograms(), Count);
    // This keeps values[i] lined up with parameter index i for every i below N.
    ASSERT_EQ(synth.GetNumParameters(), N);
    for (int p = 0; p < Count; ++p)
    {
        // The name is read before the program is selected, so GetProgramName must answer for any
        // index without the program being current.
        EXPECT_EQ(synth.GetProgramName(p), table[p].name) << p;
        // Selecting the program has to load its values before GetParameter reads them back. The
        // comparison is exact after widening the float to double. For example, 0.26f becomes
        // 0.25999999046..., so the synth must keep the float value as it is rather than re-derive
        // it from a double.
        synth.SetCurrentProgram(p);
        for (int i = 0; i < N; ++i)
            EXPECT_EQ(synth.GetParameter(i), static_cast<double>(table[p].values[i])) << table[p].name << " " << i;
    }
}
// Checks the factory source arrays directly, with no synth involved. The bounds hold for any bank
// size through the template parameters.
template <int N, int Count>
void ExpectFractions(const SynthFactoryProgram<N> (&bank)[Count], int tuningIndex)
{
    for (int p = 0; p < Count; ++p)
    {
        // Each program name must be at most 23 characters long.
        EXPECT_LE(std::strlen(bank[p].name), 23u) << p;
        // The tuning parameter must be exactly 0.5 in every program. The caller passes its index,
        // which is 23 for JX10 and 12 for DX10.
        EXPECT_EQ(bank[p].values[tuningIndex], 0.5f) << bank[p].name;
        for (int i = 0; i < N; ++i)
        {
            const float v = bank[p].values[i];
            // This is written as a positive range test, so a NaN also fails, because both of its
            // comparisons are false.
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << bank[p].name << " " << i;
            // This checks that the value has at most three decimals. For example, 0.803f × 1000 is
            // 803.0000 to within float error, so it passes. A value like 0.8035 gives 803.5, which
            // is 0.5 away from round() and fails. The 1e-3 tolerance absorbs the float error of
            // multiplying by 1000.
            EXPECT_NEAR(v * 1000.0f, std::round(v * 1000.0f), 1e-3f) << bank[p].name << " " << i;
        }
    }
}

// The JX10 factory table is checked for range, decimals and tuning first. Then each synth's
// selected programs are compared with the tables above.
TEST(FactoryBanks, EveryAnalogueAndPianoProgramHoldsTheValuesOfItsTable)
{
    // Index 23 is the JX10 tuning parameter checked for 0.5.
    ExpectFractions(kJX10FactoryPrograms, 23);
    JX10Synth jx10;
    ExpectBank(jx10, kJX10Bank);
    PianoSynth piano;
    ExpectBank(piano, kPianoBank);
    EPianoSynth ePiano;
    ExpectBank(ePiano, kEPianoBank);
}

// The FM bank gets only the fraction, name-length and tuning checks. No per-program value table is
// compared here.
TEST(FactoryBanks, TheFMBankValuesAreFractions)
{
    // For DX10 the fixed tuning value sits at parameter index 12.
    ExpectFractions(kDX10FactoryPrograms, 12);
}
} // namespace
