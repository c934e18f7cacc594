// The two sample-playing engines: the piano's velocity cap, undamped top
// keys, all-notes-off, sample-rate comb and stereo tail; the electric
// piano's velocity layers, top key group, volume controller and silence;
// and, for both, the 33rd note taking the quietest voice.

#include "modules/dsp/EPianoEngine.h"
#include "modules/dsp/PianoEngine.h"
#include "SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace synthtest;

using Messages = std::vector<juce::MidiMessage>;

template <typename Engine>
std::vector<float> Play(Engine& engine, const Messages& messages, int n, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    engine.Process(left.data(), right.data(), n, messages);
    if (rightOut != nullptr)
        *rightOut = right;
    return left;
}

TEST(PianoEngine, VelocityAbove100PlaysAs100AndTopKeysHaveNoDamper)
{
    PianoEngine a, b;
    a.Prepare(44100.0f);
    b.Prepare(44100.0f);
    Play(a, { NoteOn(60, 100) }, 1);
    Play(b, { NoteOn(60, 127) }, 1);
    EXPECT_EQ(a.GetVoice(0).level, b.GetVoice(0).level);
    EXPECT_EQ(a.GetVoice(0).filterCoeff, b.GetVoice(0).filterCoeff);
    EXPECT_EQ(a.GetVoice(0).group, b.GetVoice(0).group);

    PianoEngine piano;
    piano.Prepare(44100.0f);
    Play(piano, { NoteOn(93, 90), NoteOn(94, 90), NoteOn(100, 90) }, 64);
    const float held93 = piano.GetVoice(0).decay, held94 = piano.GetVoice(1).decay, held100 = piano.GetVoice(2).decay;
    Play(piano, { NoteOff(93), NoteOff(94), juce::MidiMessage(0x90, 100, 0, 0.0) }, 64);
    EXPECT_LT(piano.GetVoice(0).decay, held93); // released: decays faster
    EXPECT_EQ(piano.GetVoice(1).decay, held94);
    EXPECT_EQ(piano.GetVoice(2).decay, held100);
    EXPECT_EQ(piano.GetVoice(14).group, 0); // untouched records

    // Notes below the lowest group play group 0; above the top, group 14.
    Play(piano, { NoteOn(21, 90), NoteOn(108, 90) }, 1);
    EXPECT_EQ(piano.GetVoice(3).group, 0);
    EXPECT_EQ(piano.GetVoice(4).group, kPianoKeyGroups - 1);
}

TEST(PianoEngine, ControllersSustainIgnoredAndAllNotesOff)
{
    PianoEngine piano;
    piano.Prepare(44100.0f);
    Play(piano, { NoteOn(60, 90), Controller(64, 127), NoteOff(60) }, 64);
    const float released = piano.GetVoice(0).decay;
    Play(piano, { Controller(64, 0) }, 64);
    EXPECT_EQ(piano.GetVoice(0).decay, released); // the pedal holds nothing

    Play(piano, { Controller(7, 100), Controller(1, 27), NoteOn(64, 90) }, 64);
    EXPECT_FLOAT_EQ(piano.GetVolume(), 0.2f);
    EXPECT_FLOAT_EQ(piano.GetMuff(), 100.0f);
    Play(piano, { Controller(123, 0) }, 1);
    EXPECT_EQ(piano.GetMuff(), 160.0f);
    for (int v = 0; v < PianoEngine::kVoices; ++v)
        EXPECT_EQ(piano.GetVoice(v).decay, 0.99f) << v;
}

TEST(PianoEngine, TheStereoTailFadesToExactZerosWithOppositeChannels)
{
    for (const auto& [rate, mask] : { std::pair { 48000.0f, 127 }, std::pair { 96000.0f, 255 } })
    {
        PianoEngine piano;
        piano.Prepare(rate);
        EXPECT_EQ(piano.GetCombMask(), mask);
        Play(piano, { NoteOn(60, 100), NoteOn(67, 100) }, 512);
        // 0.99 per sample: silent within a few blocks, each of which lets
        // go of its silent voices.
        Play(piano, { Controller(123, 0) }, 512);
        for (int block = 0; block < 8 && piano.GetActiveVoices() > 0; ++block)
            Play(piano, {}, 512);
        ASSERT_EQ(piano.GetActiveVoices(), 0);

        std::vector<float> right;
        const std::vector<float> left = Play(piano, {}, mask + 1, &right);
        float tail = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            EXPECT_EQ(left[i], -right[i]);
            tail = std::max(tail, std::abs(left[i]));
        }
        EXPECT_GT(tail, 0.0f) << rate; // the comb still held the notes' last samples
        const std::vector<float> after = Play(piano, {}, 256, &right);
        for (std::size_t i = 0; i < after.size(); ++i)
            ASSERT_TRUE(after[i] == 0.0f && right[i] == 0.0f) << rate << " sample " << i;
    }
}

// Starts 32 notes whose levels fall with the index (louder, lower keys
// first), then lets them decay a little so that none is equal.
template <typename Engine, typename Level>
void ExpectTheThirtySecondNoteStealsTheQuietest(Engine& engine, Level level)
{
    Messages notes;
    for (int i = 0; i < 32; ++i)
        notes.push_back(NoteOn(30 + 2 * i, 120 - 3 * i));
    Play(engine, notes, 64);
    ASSERT_EQ(engine.GetActiveVoices(), 32);
    int quietest = 0;
    for (int v = 1; v < 32; ++v)
        if (level(engine.GetVoice(v)) < level(engine.GetVoice(quietest)))
            quietest = v;
    Play(engine, { NoteOn(61, 100) }, 1);
    EXPECT_EQ(engine.GetActiveVoices(), 32);
    EXPECT_EQ(engine.GetVoice(quietest).note, 61);
}

TEST(PianoEngine, TheThirtyThirdNoteTakesTheQuietestVoice)
{
    PianoEngine piano;
    piano.Prepare(44100.0f);
    ExpectTheThirtySecondNoteStealsTheQuietest(piano, [](const PianoEngine::Voice& v) { return v.level; });
}

TEST(EPianoEngine, TheThirtyThirdNoteTakesTheQuietestVoice)
{
    EPianoEngine epiano;
    epiano.SetSampleRate(44100.0f);
    ExpectTheThirtySecondNoteStealsTheQuietest(epiano, [](const EPianoEngine::Voice& v) { return v.env; });
}

TEST(EPianoEngine, VelocityLayersTopGroupPanningAndVolume)
{
    EPianoEngine epiano;
    epiano.SetSampleRate(44100.0f);
    Play(epiano, { NoteOn(60, 48), NoteOn(60, 49), NoteOn(60, 80), NoteOn(60, 81) }, 1);
    EXPECT_EQ(epiano.GetVoice(0).record, 12);
    EXPECT_EQ(epiano.GetVoice(1).record, 13);
    EXPECT_EQ(epiano.GetVoice(2).record, 13);
    EXPECT_EQ(epiano.GetVoice(3).record, 14);

    // Notes above 93 (with "Hardness" at its centre) play the top group;
    // notes outside 12..108 pan as 12 and 108.
    Play(epiano, { NoteOn(94, 40), NoteOn(120, 100), NoteOn(108, 100), NoteOn(5, 100), NoteOn(12, 100) }, 1);
    EXPECT_EQ(epiano.GetVoice(4).record, 30);
    EXPECT_EQ(epiano.GetVoice(5).record, 32);
    EXPECT_EQ(epiano.GetVoice(5).gainLeft, epiano.GetVoice(6).gainLeft);
    EXPECT_EQ(epiano.GetVoice(7).gainRight, epiano.GetVoice(8).gainRight);
    EXPECT_EQ(epiano.GetVoice(7).record, 2);

    Play(epiano, { Controller(7, 127) }, 1);
    EXPECT_NEAR(epiano.GetVolume(), 0.32258f, 1e-6f);
}

TEST(EPianoEngine, SilenceIsExactZerosAndAllNotesOffFades)
{
    EPianoEngine epiano;
    epiano.SetSampleRate(44100.0f);
    std::vector<float> right;
    std::vector<float> left = Play(epiano, {}, 256, &right);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f);

    Play(epiano, { NoteOn(60, 100), NoteOn(64, 100) }, 256);
    Play(epiano, { Controller(123, 0) }, 1024);
    for (int block = 0; block < 8 && epiano.GetActiveVoices() > 0; ++block)
        Play(epiano, {}, 512);
    EXPECT_EQ(epiano.GetActiveVoices(), 0);
    // The treble filter's states settle below their floor and the output
    // returns to exact zeros.
    for (int block = 0; block < 40; ++block)
        left = Play(epiano, {}, 256, &right);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
}
} // namespace
