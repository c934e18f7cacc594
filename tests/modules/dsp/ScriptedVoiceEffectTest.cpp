// The scripted voice effect's voices: followed from the frame, released when
// their note ends and removed once faded, at most 32 of them, matched by a
// channel-0 key on any channel; blocks over 512 samples left alone. A
// script of our own records what the effect asks of it.

#include "modules/dsp/ScriptedVoiceEffect.h"

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;

// What the script saw: per note, the modes of its ProcessVoice calls.
std::map<int, std::set<int>> modesByNote;
int voiceCalls = 0;

void RecordVoice(int note, int mode, double[8], const double[8])
{
    modesByNote[note].insert(mode);
    ++voiceCalls;
}

void PrepareScript(void*, int, int, int, int*, int*, void*) {}

class RecordingEffect : public ScriptedNHXEffect
{
public:
    RecordingEffect() : ScriptedNHXEffect(nullptr, 1)
    {
        GetTable().Set(ScriptEntryTable::kPrepare, &PrepareScript);
        GetTable().Set(ScriptEntryTable::kProcessVoice, &RecordVoice);
        Prepare(0, kRate);
        modesByNote.clear();
        voiceCalls = 0;
    }
    void PaintPanel(const Sprite*, Texture*, MouseState*) override {}
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
};

// The input frame: `notes` sounding on `channel`, each `age` blocks old.
struct Input
{
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();
    AudioBlock block;

    Input()
    {
        frame->Reset();
        frame->blockMs = kBlock * 1000.0f / kRate;
    }

    void Set(const std::vector<int>& notes, int age, int channel = 1)
    {
        frame->voiceCount = 0;
        for (int note : notes)
        {
            FrameVoice& v = frame->voices[frame->voiceCount++];
            ResetVoice(v);
            v.channel = channel;
            v.note = note;
            v.age = age;
            v.pitchHistory[v.pitchIndex] = static_cast<float>(note);
            v.levelHistory[v.levelIndex] = 60.0f;
        }
    }

    CadenzFrame* Run(RecordingEffect& effect, int samples = kBlock)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = samples;
        block.SetStoredCount(std::min(samples, kBlock));
        for (int i = 0; i < std::min(samples, kBlock); ++i)
            block.Channel1()[i] = 0.1f;
        return effect.Process(block, frame.get());
    }
};
} // namespace

// A voice starts with mode 1 on its first sample and 2 after it; once its
// note ends it is rendered with mode 3 while it fades over the release time
// (a fall by 10001 every 100 ms, to below 1e-9), and then it is removed and
// no longer rendered.
TEST(ScriptedVoiceEffect, AVoiceIsReleasedWhenItsNoteEndsAndRemovedOnceFaded)
{
    RecordingEffect effect;
    Input in;
    for (int b = 0; b < 4; ++b)
    {
        in.Set({ 60 }, b + 1);
        EXPECT_EQ(in.Run(effect), nullptr);
    }
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 1);
    EXPECT_EQ(modesByNote[60], (std::set<int> { 1, 2 }));

    in.Set({}, 0);
    in.Run(effect);
    EXPECT_EQ(modesByNote[60], (std::set<int> { 1, 2, 3 }));
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 1); // still fading
    int blocks = 0;
    while (effect.GetVoiceFrame().voiceCount > 0 && blocks < 100)
    {
        in.Run(effect);
        ++blocks;
    }
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 0);
    EXPECT_GE(blocks * kBlock, kRate / 5); // not before its gain has fallen
    voiceCalls = 0;
    in.Run(effect);
    EXPECT_EQ(voiceCalls, 0);
}

// At most 32 voices are followed: a 33rd new note is left out until a
// followed voice has gone.
TEST(ScriptedVoiceEffect, FollowsAtMostThirtyTwoVoices)
{
    RecordingEffect effect;
    Input in;
    const auto notes = [](int first, int count) {
        std::vector<int> n;
        for (int i = 0; i < count; ++i)
            n.push_back(first + i);
        return n;
    };
    in.Set(notes(40, 33), 1);
    in.Run(effect);
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 32);
    EXPECT_EQ(modesByNote.count(72), 0u); // the 33rd
    EXPECT_EQ(modesByNote.count(71), 1u);

    // Note 40 ends and fades out (below 1e-9 after about 0.23 s); a new note
    // then finds a place.
    in.Set(notes(41, 32), 2);
    for (int b = 0; b < 60; ++b)
        in.Run(effect);
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 31);
    std::vector<int> withNew = notes(41, 32);
    withNew.push_back(90);
    in.Set(withNew, 2);
    in.frame->voices[32].age = 1;
    in.Run(effect);
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 32);
    EXPECT_EQ(modesByNote.count(90), 1u);
}

// A voice whose note came on channel 0 matches its note on any channel, so
// it sounds on while the input carries the note on another channel.
TEST(ScriptedVoiceEffect, AChannelZeroVoiceMatchesItsNoteOnAnyChannel)
{
    RecordingEffect effect;
    Input in;
    in.Set({ 64 }, 1, 0);
    in.Run(effect);
    for (int b = 0; b < 4; ++b)
    {
        in.Set({ 64 }, b + 2, 5);
        in.Run(effect);
    }
    EXPECT_EQ(modesByNote[64], (std::set<int> { 1, 2 })); // never released
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 1);
}

// A block of more than 512 samples is left as it is: no voice taken, no
// script called.
TEST(ScriptedVoiceEffect, ABlockOver512SamplesIsLeftAlone)
{
    RecordingEffect effect;
    Input in;
    in.Set({ 60 }, 1);
    EXPECT_EQ(in.Run(effect, 513), nullptr);
    EXPECT_EQ(in.block.format, AudioBlock::kMono);
    EXPECT_EQ(in.block.Channel1()[0], 0.1f);
    EXPECT_EQ(effect.GetVoiceFrame().voiceCount, 0);
    EXPECT_EQ(voiceCalls, 0);
}
