// The analogue synthesiser's voice engine: its derived coefficients, the
// silent path, note events beyond one batch, the sustain pedal, all notes
// off, voice choice, the monophonic modes and glide, bends and the LFO's
// 33-sample tick.

#include "modules/dsp/JX10Engine.h"
#include "SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace synthtest;

using Messages = std::vector<juce::MidiMessage>;

std::vector<float> Render(JX10Engine& engine, const Messages& messages, int n, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    engine.RenderBlock(messages, left.data(), right.data(), n);
    if (rightOut != nullptr)
        *rightOut = right;
    return left;
}

// An engine on program `program` at 44.1 kHz.
struct Engine
{
    explicit Engine(int program = 0)
    {
        engine.GetBank().Select(program);
        engine.SetSampleRate(44100.0f);
    }
    JX10Engine engine;
};

TEST(JX10Engine, CoefficientsFollowTheProgram)
{
    float v[kJX10Parameters];
    for (int i = 0; i < kJX10Parameters; ++i)
        v[i] = kJX10FactoryPrograms[0].values[i];
    const double F = 44100.0;
    JX10Engine::Coefficients c = JX10Engine::Derive(v, 44100.0f);
    EXPECT_EQ(c.mode, 0);
    EXPECT_FLOAT_EQ(c.semitones, -12.0f);
    EXPECT_FLOAT_EQ(c.cents, static_cast<float>(0.1 * std::floor(std::pow(15.876 * 0.14 - 7.938, 3.0))));
    EXPECT_FLOAT_EQ(c.tune, static_cast<float>(F * std::pow(2.0, 0.0833334 * (-24.0 - 23.376 - 1.0))));
    EXPECT_FLOAT_EQ(c.volumeTrim, (3.2f - 1.0f - 1.5f * 0.25f) * (1.5f - 0.125f));
    EXPECT_FLOAT_EQ(c.attack, static_cast<float>(1.0 - std::exp(-std::exp(5.5) / F)));
    EXPECT_FLOAT_EQ(c.filterDecay, static_cast<float>(1.0 - std::exp(-32.0 * std::exp(5.5 - 7.5 * 0.35) / F)));
    EXPECT_FLOAT_EQ(c.glide, static_cast<float>(1.0 - std::exp(-32.0 * std::exp(6.0 - 7.0 * 0.35) / F)));
    EXPECT_FLOAT_EQ(c.lfoStep, static_cast<float>(std::exp(7.0 * 0.81 - 4.0) * 201.06192982974676 / F));
    EXPECT_EQ(c.velocityOff, 0);

    // The thresholds: no glide, the fixed release, velocity off.
    v[4] = 0.01f;
    v[18] = 0.005f;
    v[10] = 0.04f;
    v[3] = 1.0f;
    c = JX10Engine::Derive(v, 44100.0f);
    EXPECT_EQ(c.glide, 1.0f);
    EXPECT_EQ(c.release, 0.1f);
    EXPECT_EQ(c.velocityOff, 1);
    EXPECT_EQ(c.filterVelocity, 0.0f);
    EXPECT_EQ(c.mode, 7);
}

TEST(JX10Engine, SilentBlocksAreZerosAndStandStill)
{
    Engine e;
    std::vector<float> right;
    for (int block = 0; block < 2; ++block)
    {
        const std::vector<float> left = Render(e.engine, {}, 256, &right);
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f);
        EXPECT_EQ(e.engine.GetLfoPhase(), 0.0f);
        EXPECT_EQ(e.engine.GetNoiseState(), 22222u);
    }

    // Once sounding, both channels are the same, and the LFO ticks every
    // 33 samples.
    Render(e.engine, { NoteOn(60, 100) }, 1);
    int ticks = 0;
    float phase = e.engine.GetLfoPhase();
    for (int i = 0; i < 99; ++i)
    {
        Render(e.engine, {}, 1);
        ticks += e.engine.GetLfoPhase() != phase ? 1 : 0;
        phase = e.engine.GetLfoPhase();
    }
    EXPECT_EQ(ticks, 3);
    const std::vector<float> left = Render(e.engine, {}, 256, &right);
    EXPECT_EQ(left, right);
}

TEST(JX10Engine, NoNoteEventIsLostBeyondFortyInABlock)
{
    // 45 note-ons and their 45 note-offs in one block: every voice ends up
    // released (a dropped note-off would leave a note hanging).
    Engine e;
    Messages messages;
    for (int i = 0; i < 45; ++i)
        messages.push_back(NoteOn(40 + i, 100));
    for (int i = 0; i < 45; ++i)
        messages.push_back(NoteOff(40 + i));
    Render(e.engine, messages, 256);
    for (int v = 0; v < JX10Engine::kVoices; ++v)
    {
        EXPECT_EQ(e.engine.GetVoice(v).note, 0) << v;
        EXPECT_EQ(e.engine.GetVoice(v).envTarget, 0.0f) << v;
    }
}

TEST(JX10Engine, TheSustainPedalHoldsReleasedNotesUntilItLifts)
{
    Engine e;
    Render(e.engine, { NoteOn(60, 100) }, 64);
    Render(e.engine, { Controller(64, 127), NoteOff(60) }, 64);
    EXPECT_EQ(e.engine.GetVoice(0).note, JX10Engine::kPedalHeld);
    EXPECT_GT(e.engine.GetVoice(0).envTarget, 0.0f);
    Render(e.engine, { Controller(64, 0) }, 64);
    EXPECT_EQ(e.engine.GetVoice(0).note, 0);
    EXPECT_EQ(e.engine.GetVoice(0).envTarget, 0.0f);

    // All notes off: silent at once, the pedal cleared.
    Render(e.engine, { NoteOn(60, 100), NoteOn(64, 100), Controller(64, 127) }, 64);
    Render(e.engine, { Controller(123, 0) }, 64);
    EXPECT_EQ(e.engine.GetSustain(), 0);
    EXPECT_EQ(e.engine.GetActiveVoices(), 0);
    for (int v = 0; v < JX10Engine::kVoices; ++v)
        EXPECT_EQ(e.engine.GetVoice(v).env, 0.0f) << v;
}

TEST(JX10Engine, PolyphonicVoiceChoice)
{
    // While all eight are in their attack, the ninth note takes voice 0.
    Engine e;
    Messages eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back(NoteOn(50 + i, 100));
    Render(e.engine, eight, 1);
    Render(e.engine, { NoteOn(70, 100) }, 1);
    EXPECT_EQ(e.engine.GetVoice(0).note, 70);

    // Past their attacks, the quietest voice: the one released earliest.
    Engine f(1);
    Render(f.engine, eight, 4410);
    Render(f.engine, { NoteOff(53) }, 4410);
    Render(f.engine, { NoteOn(71, 100) }, 1);
    EXPECT_EQ(f.engine.GetVoice(3).note, 71);
}

TEST(JX10Engine, MonophonicPlayReturnsToHeldNotesAndLegatoGlides)
{
    Engine mono(6); // "Mono Glide": M-GLIDE
    ASSERT_EQ(mono.engine.GetCoefficients().mode & 4, 4);
    Engine e;
    e.engine.GetBank().Set(3, 0.6f); // MONO
    Render(e.engine, {}, 1);
    ASSERT_EQ(e.engine.GetCoefficients().mode, 4);
    Render(e.engine, { NoteOn(57, 100) }, 256);
    const float periodA = e.engine.GetVoice(0).targetPeriod;
    Render(e.engine, { NoteOn(59, 100) }, 256);
    EXPECT_EQ(e.engine.GetVoice(0).note, 59);
    EXPECT_EQ(e.engine.GetVoice(1).note, 57);
    const float envTarget = e.engine.GetVoice(0).envTarget;
    Render(e.engine, { NoteOff(59) }, 256);
    EXPECT_EQ(e.engine.GetVoice(0).note, 57);
    EXPECT_EQ(e.engine.GetVoice(0).targetPeriod, periodA);
    EXPECT_EQ(e.engine.GetVoice(0).period, periodA);
    EXPECT_EQ(e.engine.GetVoice(0).envTarget, envTarget); // no new attack
    Render(e.engine, { NoteOff(57) }, 256);
    EXPECT_EQ(e.engine.GetVoice(0).note, 0);
    EXPECT_EQ(e.engine.GetVoice(0).envTarget, 0.0f);

    // M-LEGATO: a note played over a held one glides to its pitch.
    Engine legato;
    legato.engine.GetBank().Set(3, 0.8f);
    legato.engine.GetBank().Set(4, 0.5f);
    Render(legato.engine, {}, 1);
    ASSERT_EQ(legato.engine.GetCoefficients().mode, 6);
    Render(legato.engine, { NoteOn(48, 100) }, 256);
    Render(legato.engine, { NoteOn(60, 100) }, 33);
    const JX10Engine::Voice& v = legato.engine.GetVoice(0);
    const float start = v.period;
    EXPECT_GT(start, 1.5f * v.targetPeriod); // still near the octave below
    Render(legato.engine, {}, 44100);
    EXPECT_NEAR(v.period, v.targetPeriod, 1e-3f * v.targetPeriod);
}

TEST(JX10Engine, GlideBendStartsANoteSharpOrFlatAndTheGlideBringsItToPitch)
{
    // One oscillator, the filter open; Glide Bend 0.75 is about +4.5
    // semitones, 0.25 about -4.5.
    struct Case
    {
        float glideBend;
        double sign;
    };
    for (const Case c : { Case { 0.75f, 1.0 }, Case { 0.25f, -1.0 } })
    {
        SCOPED_TRACE(c.glideBend);
        Engine e;
        e.engine.GetBank().Set(0, 0.0f);
        e.engine.GetBank().Set(6, 1.0f);
        e.engine.GetBank().Set(5, c.glideBend);
        const auto out = Render(e.engine, { NoteOn(69, 100) }, 44100);
        const double settled = PeakNear(out, 22050, 8192, 44100.0, 440.0, 1300.0);
        EXPECT_NEAR(Cents(settled, 440.0), 0.0, 5.0);
        EXPECT_GT(c.sign * Cents(PeakNear(out, 0, 1024, 44100.0, 440.0, 1000.0), 440.0), 150.0);
    }
}

TEST(JX10Engine, BendsAndCentre)
{
    Engine e;
    Render(e.engine, { Bend(8192) }, 1);
    EXPECT_EQ(e.engine.GetPitchBend(), 1.0f);
    EXPECT_EQ(e.engine.GetInversePitchBend(), 1.0f);
    Render(e.engine, { Bend(16383) }, 1);
    EXPECT_FLOAT_EQ(e.engine.GetInversePitchBend(), static_cast<float>(std::exp(0.000014102 * 8191)));
    EXPECT_FLOAT_EQ(e.engine.GetPitchBend() * e.engine.GetInversePitchBend(), 1.0f);
}
} // namespace
