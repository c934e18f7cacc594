/*
 * Tests a polyphonic module that turns tracked voices into lane audio. It checks the pitch and
 * detuned lanes a voice plays, the release that frees its renderer, loading a sound set from the
 * host's data folder, how renderers are handed out, and that processing allocates nothing.
 * VoiceFeed builds the tracker's frame block by block, Play passes it to Process and gathers lane
 * 0, and Expected recomputes what a settled voice should sound like, sample by sample.
 */
#include "modules/harmonic/PolylogueModule.h"

#include "engine/frame/AudioBlock.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using Polylogue::PolylogueModule;

// Samples per Process call; Expected counts samples from the first block's start.
constexpr int kBlock = 256;
// Written to every level-history slot and scaled to 0.05 in Expected.
constexpr float kLevel = 64.0f;

// The tracker's frame with one voice at `pitch` (or none), block by block.
struct VoiceFeed
{
    CadenzFrame frame;
    int age = 0;

    VoiceFeed() { frame.Reset(); }

    CadenzFrame& Next(bool sounding, float pitch)
    {
        // 256 samples at 44100 Hz give about 5.805 ms; the history runs at the same period.
        frame.blockMs = kBlock * 1000.0f / 44100.0f;
        frame.historyBlockMs = frame.blockMs;
        if (!sounding)
        {
            // An empty voice list is what lets the module release a sounding renderer.
            frame.voiceCount = 0;
            return frame;
        }
        FrameVoice& v = frame.voices[0];
        // Age is not cleared by a silent block, so only the first sounding block resets the voice
        // and a later one counts on from where it stopped.
        if (age == 0)
            ResetVoice(v);
        frame.voiceCount = 1;
        v.age = ++age;
        v.channel = 1;
        // Rounds to the nearest semitone: 69.4 gives 69 and 103.6 gives 104.
        v.note = static_cast<int>(std::lround(pitch));
        // One pitch and one level in every slot make a steady voice with no glide.
        for (int i = 0; i < kVoiceHistoryLength; ++i)
        {
            v.pitchHistory[i] = pitch;
            v.levelHistory[i] = kLevel;
        }
        return frame;
    }
};

// Lanes 0 to 3 come from LaneRun1 and 4 to 7 from LaneRun2, four lanes interleaved per sample, so
// lane 5 at sample i is LaneRun2()[4i + 1].
std::vector<float> Lane(const AudioBlock& block, int lane)
{
    std::vector<float> out;
    for (int i = 0; i < block.numSamples; ++i)
        out.push_back((lane < 4 ? block.LaneRun1() : block.LaneRun2())[4 * i + (lane & 3)]);
    return out;
}

// Plays a voice for `blocks` blocks and returns lane 0.
std::vector<float> Play(PolylogueModule& module, VoiceFeed& feed, float pitch, int blocks, bool sounding = true)
{
    AudioBlock block;
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        // Each block starts with no audio and 256 samples; Process writes the lanes read back
        // below.
        block.format = AudioBlock::kNoAudio;
        block.numSamples = kBlock;
        module.Process(block, &feed.Next(sounding, pitch));
        const std::vector<float> lane = Lane(block, 0);
        out.insert(out.end(), lane.begin(), lane.end());
    }
    return out;
}

// The voice's sound once its amplitudes have settled (from the second block
// on): four lanes at 440 * 2^((note - 69) / 12) * (1 + 0.5 (d_i - 1)), each
// the sum of L / k^2 sin(2 pi k phase) for k = 1 .. top.
double Expected(const PolylogueModule& module, int note, int top, int s)
{
    // Cycles per sample: note 69 gives 440 / 44100, about 0.009977, and floor(0.5 / 0.009977) =
    // 50.
    const double inc = 440.0 * std::exp2((note - 69) / 12.0) / 44100.0;
    // 64 * 0.00078125 = 0.05.
    const double level = kLevel * 0.00078125;
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        // Each lane starts at 3.1415927 cycles and runs at inc scaled by half its detune offset: a
        // factor of 1.0038 gives 1.0019.
        const double phase = 3.1415927 + s * inc * (1.0 + 0.5 * (module.DetuneFactors()[i] - 1.0));
        for (int k = 1; k <= top; ++k)
            sum += level / (k * k) * std::sin(2.0 * std::numbers::pi * k * phase);
    }
    return sum;
}

// A host whose one shown service is the data folder, below which the module looks for its
// "Samplebanks" folder.
class DataFolderHost : public ModuleAPI
{
public:
    explicit DataFolderHost(juce::String folder) : folder(std::move(folder)) {}
    juce::String GetDataFolder() override { return folder; }
    juce::String folder;
};
} // namespace

TEST(PolylogueModuleTest, VoiceSoundsAtTheNearestSemitoneWithDetunedLanesAndOddTopHarmonic)
{
    struct Case
    {
        float pitch;
        int note;
        int top; // K = floor(0.5 / increment) harmonics lie below half the rate
    };
    // 69.4 plays 440 Hz (K = 50: 1 to 49); K = 6 plays 1 to 5, K = 7 plays 1 to 7.
    for (const Case c : { Case { 69.4f, 69, 49 }, Case { 103.6f, 104, 5 }, Case { 101.2f, 101, 7 } })
    {
        PolylogueModule module(nullptr);
        module.Prepare(0, 44100);
        VoiceFeed feed;
        const std::vector<float> out = Play(module, feed, c.pitch, 3);
        double worst = 0.0;
        // Starts at the second block, because Expected only holds once the amplitudes have
        // settled.
        for (int s = kBlock; s < 3 * kBlock; ++s)
            worst = std::max(worst, std::abs(out[static_cast<std::size_t>(s)] - Expected(module, c.note, c.top, s)));
        EXPECT_LT(worst, 1e-3) << c.pitch;
    }

    // The four lanes lie about +0.19, +0.76, -0.13 and -0.18 % from the note.
    PolylogueModule module(nullptr);
    module.Prepare(0, 44100);
    // (factor - 1) * 50 is half the detune in percent, the same half-offset Expected applies:
    // 1.0038 reads as 0.19.
    const double percent[4] = { 0.19, 0.76, -0.13, -0.18 };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR((module.DetuneFactors()[i] - 1.0) * 50.0, percent[i], 0.006) << i;
}

TEST(PolylogueModuleTest, ReleaseFadesAndFreesTheRendererAfterAbout1838Samples)
{
    PolylogueModule module(nullptr);
    module.Prepare(0, 44100);
    VoiceFeed feed;
    Play(module, feed, 60.0f, 4);
    EXPECT_FALSE(module.Renderer(0).IsFinished());

    // 0.995^n falls below 0.0001 at n = 1838: in the eighth block of 256.
    const std::vector<float> tail = Play(module, feed, 60.0f, 7, false);
    // Seven silent blocks are 1792 samples, short of 1838, so the renderer still runs and the tail
    // still sounds.
    EXPECT_FALSE(module.Renderer(0).IsFinished());
    EXPECT_GT(std::abs(tail[0]), 0.0f);
    // The eighth block covers samples 1792 to 2047, which includes 1838, so the renderer finishes
    // inside it.
    const std::vector<float> last = Play(module, feed, 60.0f, 1, false);
    EXPECT_TRUE(module.Renderer(0).IsFinished());
    for (float v : last)
        EXPECT_LT(std::abs(v), 1e-4f);
    // A finished renderer adds exact zeros, not a decaying residue.
    for (float v : Play(module, feed, 60.0f, 1, false))
        ASSERT_EQ(v, 0.0f);
}

TEST(PolylogueModuleTest, ChosenSoundSetGivesTheVoiceItsLevelsAndABrokenOneChangesNothing)
{
    const testsupport::ScratchFolder scratch("polylogue");
    const juce::File& folder = scratch.Get();
    const juce::File sets = folder.getChildFile("Samplebanks");
    ASSERT_TRUE(sets.createDirectory());
    // Note 69, layer 0, one block (harmonic 1) with one point at index 0.
    const unsigned char good[] = { 69, 0, 0, 1, 0, 0, 255 };
    // Differs from good only in its first byte; choosing it must leave the loaded set unchanged.
    const unsigned char refused[] = { 200, 0, 0, 1, 0, 0, 255 };
    ASSERT_TRUE(sets.getChildFile("a.tapotron").replaceWithData(good, sizeof good));
    ASSERT_TRUE(sets.getChildFile("b.tapotron").replaceWithData(refused, sizeof refused));

    DataFolderHost host(folder.getFullPathName());
    PolylogueModule module(&host);
    module.Prepare(0, 44100);
    ASSERT_EQ(module.GetSelector().GetNumItems(), 2);
    EXPECT_STREQ(module.GetSelector().GetItemName(2), "");
    // The selector's order of the two files is not assumed, so the good file's index is looked up.
    const int goodIndex = module.GetSelector().names[0] == "a.tapotron" ? 0 : 1;

    module.GetSelector().SelectItem(goodIndex);
    const TapotronData* chosen = module.CurrentSoundSet();
    ASSERT_NE(chosen, nullptr);
    // Choosing the refused file and then an index past the list both keep the set already chosen.
    module.GetSelector().SelectItem(1 - goodIndex);
    module.GetSelector().SelectItem(7);
    EXPECT_EQ(module.CurrentSoundSet(), chosen);

    // The set holds harmonic 1 of note 69: that voice plays a sine and keeps
    // sounding; note 60, which the set lacks, keeps its saw-like spectrum.
    VoiceFeed a;
    const std::vector<float> sine = Play(module, a, 69.0f, 3);
    const float* amps = module.Renderer(0).synth.Amplitudes();
    EXPECT_GT(amps[1], 0.0f);
    // Every harmonic from 2 up is zero, because the set holds only harmonic 1 for this note.
    for (int k = 2; k < 128; ++k)
        ASSERT_EQ(amps[k], 0.0f) << k;
    double energy = 0.0;
    // Energy is summed from the third block on, once the voice has settled.
    for (std::size_t s = 2 * kBlock; s < sine.size(); ++s)
        energy += sine[s] * sine[s];
    EXPECT_GT(energy, 1e-3);

    PolylogueModule other(&host);
    other.Prepare(0, 44100);
    other.GetSelector().SelectItem(goodIndex);
    VoiceFeed b;
    Play(other, b, 60.0f, 2);
    // Note 60 keeps the 1 / k^2 spectrum, so harmonic 2 is a quarter of harmonic 1.
    EXPECT_FLOAT_EQ(other.Renderer(0).synth.Amplitudes()[2], other.Renderer(0).synth.Amplitudes()[1] / 4.0f);
}

TEST(PolylogueModuleTest, VoicesTakeFreeRenderersThenTheLongestReleasedAndProcessingAllocatesNothing)
{
    PolylogueModule module(nullptr);
    module.Prepare(0, 44100);
    // While renderers are free they are handed out in index order; StartVoice makes each one busy.
    for (int i = 0; i < PolylogueModule::kRenderers; ++i)
    {
        ASSERT_EQ(module.AllocateVoiceRenderer(), &module.Renderer(i));
        module.Renderer(i).StartVoice(&module, nullptr, 44100, 5.8f);
    }
    EXPECT_EQ(module.AllocateVoiceRenderer(), nullptr);
    module.Renderer(2).renderedCount = 512;
    module.Renderer(2).Release();
    module.Renderer(5).renderedCount = 1024;
    module.Renderer(5).Release();
    module.Renderer(6).Release(); // released before any sample: marker 0
    // Of the released renderers, the one with the largest marker is taken: 1024 beats 512 and 0.
    EXPECT_EQ(module.AllocateVoiceRenderer(), &module.Renderer(5));

    PolylogueModule fresh(nullptr);
    fresh.Prepare(0, 44100);
    VoiceFeed feed;
    // A first block starts the voice, so the counted call below processes a voice that is already
    // sounding.
    Play(fresh, feed, 64.0f, 1);
    AudioBlock block;
    // Eight lanes, the layout Lane reads from.
    MakeBlockEightLane(block);
    block.numSamples = kBlock;
    CadenzFrame& frame = feed.Next(true, 64.0f);
    // Counts allocations until Stop, so only the Process call is measured.
    testsupport::AllocationCounter counter;
    fresh.Process(block, &frame);
    EXPECT_EQ(counter.Stop(), 0u);
}
