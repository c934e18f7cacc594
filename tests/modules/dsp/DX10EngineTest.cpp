// The FM engine: silence, voice stealing, the pedal, controllers, the pitch
// bend (which moves sounding notes), the decay and modulation-depth rules,
// and block-length independence of the modulator.

#include "modules/dsp/DX10.h"
#include "SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace synthtest;
using Messages = std::vector<juce::MidiMessage>;

struct Engine
{
    DX10 dx;
    std::vector<float> left = std::vector<float>(256, 0.5f);
    std::vector<float> right = std::vector<float>(256, 0.5f);

    void Block(const Messages& messages = {}, int n = 256)
    {
        dx.Process(left.data(), right.data(), n, messages);
    }

    // Appends n samples of the left channel to `out`, in blocks of `block`.
    void Render(std::vector<float>& out, int n, int block = 256, const Messages& first = {})
    {
        for (int done = 0; done < n; done += block)
        {
            Block(done == 0 ? first : Messages {}, block);
            out.insert(out.end(), left.begin(), left.begin() + block);
        }
    }
};

TEST(DX10Engine, NoMessagesAndNoVoiceGiveExactZeros)
{
    Engine e;
    e.Block();
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(e.left[static_cast<std::size_t>(i)], 0.0f);
        ASSERT_EQ(e.right[static_cast<std::size_t>(i)], 0.0f);
    }

    // Once a note has died away the engine is silent again.
    e.Block({ NoteOn(60, 100) });
    e.Block({ Controller(123, 0) });
    for (int b = 0; b < 10; ++b)
        e.Block();
    EXPECT_EQ(e.dx.GetActiveVoices(), 0);
    e.Block();
    for (float s : e.left)
        ASSERT_EQ(s, 0.0f);
}

TEST(DX10Engine, TheNinthNoteTakesTheQuietestVoiceAndTiesTheLowest)
{
    {
        // Eight notes struck together are equally loud: the ninth takes voice 0.
        Engine e;
        Messages eight;
        for (int i = 0; i < 8; ++i)
            eight.push_back(NoteOn(60 + i, 100));
        e.Block(eight);
        e.Block({ NoteOn(80, 100) });
        EXPECT_EQ(e.dx.GetVoice(0).note, 80);
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ(e.dx.GetVoice(i).note, 60 + i);
    }
    {
        // The softest of eight is voice 5: the ninth replaces it.
        Engine e;
        Messages eight;
        for (int i = 0; i < 8; ++i)
            eight.push_back(NoteOn(60 + i, i == 5 ? 20 : 100));
        e.Block(eight);
        e.Block({ NoteOn(80, 100) });
        EXPECT_EQ(e.dx.GetVoice(5).note, 80);
        EXPECT_EQ(e.dx.GetVoice(0).note, 60);
    }
}

TEST(DX10Engine, ThePedalHoldsReleasedKeysUntilItLifts)
{
    Engine e;
    const DX10::Coefficients& k = e.dx.GetCoefficients();
    e.Block({ NoteOn(60, 100), Controller(64, 127), NoteOff(60) });
    EXPECT_EQ(e.dx.GetSustain(), 64);
    EXPECT_EQ(e.dx.GetVoice(0).note, DX10::kPedalHeld);
    EXPECT_EQ(e.dx.GetVoice(0).multiplier, k.decay);

    e.Block({ Controller(64, 10) }); // bit 6 clear: the pedal is up
    EXPECT_EQ(e.dx.GetSustain(), 0);
    EXPECT_EQ(e.dx.GetVoice(0).multiplier, k.release);

    // Without the pedal a key release goes straight to the release.
    e.Block({ NoteOn(62, 100), NoteOff(62) });
    EXPECT_EQ(e.dx.GetVoice(1).multiplier, k.release);
}

TEST(DX10Engine, AllNotesOffFadesEveryVoiceAndLiftsThePedal)
{
    Engine e;
    e.Block({ NoteOn(60, 100), NoteOn(64, 100), Controller(64, 127) });
    e.Block({ Controller(122, 0) }); // not an all-off controller
    EXPECT_NE(e.dx.GetVoice(0).multiplier, 0.99f);
    EXPECT_EQ(e.dx.GetSustain(), 64);

    e.Block({ Controller(123, 0) });
    EXPECT_EQ(e.dx.GetVoice(0).multiplier, 0.99f);
    EXPECT_EQ(e.dx.GetVoice(1).multiplier, 0.99f);
    EXPECT_EQ(e.dx.GetSustain(), 0);
    for (int b = 0; b < 3; ++b)
        e.Block();
    EXPECT_EQ(e.dx.GetVoice(0).env, 0.0f);
    EXPECT_EQ(e.dx.GetActiveVoices(), 0);
}

TEST(DX10Engine, BendFactorsAtTheCentreAndBothEnds)
{
    struct Case
    {
        int value;
        float factor;
    };
    for (const Case& c : { Case { 8192, 1.0f }, Case { 16383, 1.0f + 8191.0f * 1.4951e-5f },
                           Case { 0, 1.0f - 8192.0f * 1.3318e-5f } })
    {
        Engine e;
        e.Block({ Bend(c.value) });
        EXPECT_EQ(e.dx.GetPitchBendFactor(), c.factor) << c.value;
    }
}

TEST(DX10Engine, ABendMovesTheNotesThatAlreadySound)
{
    // A held note with a harmonic spectrum: after the bend its fundamental
    // and its second harmonic (the modulator's work) both move by the bend.
    Engine e;
    DX10::Bank& bank = e.dx.GetBank();
    bank.Select(8); // a plucked, harmonic program
    bank.Set(1, 0.99f); // held notes do not decay
    bank.Set(7, 0.3f);  // keep some modulation while held
    std::vector<float> before;
    e.Render(before, 44100, 256, { NoteOn(57, 100) });
    std::vector<float> after;
    e.Render(after, 44100, 256, { Bend(16383) });

    const double f0 = NoteHz(57);
    const double factor = e.dx.GetPitchBendFactor();
    const std::size_t from = 4410, count = 22050;
    EXPECT_NEAR(Cents(PeakNear(before, from, count, 44100, f0, 30), f0), 0.0, 1.0);
    EXPECT_NEAR(Cents(PeakNear(after, from, count, 44100, f0 * factor, 30), f0 * factor), 0.0, 1.0);
    EXPECT_NEAR(Cents(PeakNear(after, from, count, 44100, 2 * f0 * factor, 30), 2 * f0 * factor), 0.0, 1.0);
    EXPECT_GT(Amplitude(after, from, count, 44100, 2 * f0 * factor), 0.1 * Amplitude(after, from, count, 44100, f0 * factor));
}

TEST(DX10Engine, DecayAbove098Sustains)
{
    Engine e;
    e.dx.GetBank().Set(1, 0.981f);
    e.Block({ NoteOn(60, 100) });
    EXPECT_EQ(e.dx.GetCoefficients().decay, 1.0f);
    const float env = e.dx.GetVoice(0).env;
    for (int b = 0; b < 200; ++b)
        e.Block();
    EXPECT_EQ(e.dx.GetVoice(0).env, env);

    e.dx.GetBank().Set(1, 0.98f);
    e.Block();
    EXPECT_LT(e.dx.GetCoefficients().decay, 1.0f);
}

TEST(DX10Engine, ModulationDepthFollowsTheNoteUpTo68)
{
    // FineTune 0.5: the depth scales with the note's frequency factor up to
    // note 67; from note 68 on the factor is held at 50.
    auto depth = [](int note) {
        Engine e;
        e.Block({ NoteOn(note, 64) }, 1);
        return static_cast<double>(e.dx.GetVoice(0).modTarget);
    };
    EXPECT_NEAR(depth(67) / depth(60), std::pow(2.0, 7.0 / 12.0), 1e-4);
    EXPECT_EQ(depth(68), depth(80));
    EXPECT_EQ(depth(68), depth(100));
    EXPECT_GT(depth(68), depth(67));
}

TEST(DX10Engine, TheLfoRateKnobSetsHowFastTheVibratoSwings)
{
    // LFO Rate 0.4 is 25 × 0.4² = 4 Hz. The pitch, followed in 46 ms
    // windows every 10 ms over two seconds of a sustained note with full
    // vibrato, swings at 4 Hz and not at half or twice that.
    Engine e;
    e.dx.GetBank().Set(1, 1.0f);  // Decay: sustained
    e.dx.GetBank().Set(5, 0.0f);  // Mod Init: no modulator
    e.dx.GetBank().Set(14, 0.0f); // Mod Thru
    e.dx.GetBank().Set(10, 1.0f); // Vibrato
    e.dx.GetBank().Set(15, 0.4f); // LFO Rate
    std::vector<float> out;
    e.Render(out, 2 * 44100, 256, { NoteOn(69, 100) });
    std::vector<float> cents;
    for (std::size_t at = 0; at + 2048 < out.size(); at += 441)
        cents.push_back(static_cast<float>(Cents(PeakNear(out, at, 2048, 44100.0, 880.0, 300.0), 880.0)));
    const double swing = Amplitude(cents, 0, cents.size(), 100.0, 4.0);
    EXPECT_GT(swing, 20.0);
    EXPECT_GT(swing, 10.0 * Amplitude(cents, 0, cents.size(), 100.0, 2.0));
    EXPECT_GT(swing, 10.0 * Amplitude(cents, 0, cents.size(), 100.0, 8.0));
}

TEST(DX10Engine, ProgramChangesBelow22SelectAndOthersAreIgnored)
{
    Engine e;
    e.Block({ Program(9) });
    EXPECT_EQ(e.dx.GetBank().Current(), 9);
    e.Block({ Program(22) });
    EXPECT_EQ(e.dx.GetBank().Current(), 9);
    e.Block({ Program(127) });
    EXPECT_EQ(e.dx.GetBank().Current(), 9);
}

TEST(DX10Engine, AModulatorRisingFromZeroKeepsItsTargetInShortBlocks)
{
    // No modulation at the key, rising to a sustained depth: the voice keeps
    // its target and ends with the same depth whether the host plays blocks
    // of 1 sample or of 256.
    auto depthAfter = [](int block) {
        Engine e;
        e.dx.GetBank().Set(5, 0.0f);
        e.dx.GetBank().Set(7, 0.4f);
        e.dx.GetBank().Set(1, 0.99f);
        std::vector<float> out;
        e.Render(out, 4096, block, { NoteOn(60, 100) });
        return e.dx.GetVoice(0).modEnv;
    };
    const float whole = depthAfter(256);
    EXPECT_GT(whole, 0.01f);
    EXPECT_NEAR(depthAfter(1), whole, whole * 1e-3f);
}

TEST(DX10Engine, OutputIsFiniteAndBoundedAtExtremeSettings)
{
    // Every parameter at 0 and at 1, all eight voices at full velocity.
    for (float v : { 0.0f, 1.0f })
    {
        Engine e;
        for (int i = 0; i < DX10::kParameters; ++i)
            e.dx.GetBank().Set(i, v);
        Messages chord;
        for (int i = 0; i < 8; ++i)
            chord.push_back(NoteOn(24 + 12 * i, 127));
        std::vector<float> out;
        e.Render(out, 44100, 256, chord);
        for (float s : out)
        {
            ASSERT_TRUE(std::isfinite(s)) << v;
            ASSERT_LT(std::abs(s), 4.0f) << v;
        }
    }
}
} // namespace
