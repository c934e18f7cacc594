// The cabinet: its seeded impulses, its descriptions, the convolution it
// applies to a slot's block, and the impulse files it may and may not read.

#include "DspTestSupport.h"
#include "engine/frame/AudioBlock.h"
#include "modules/dsp/ConvolverEffect.h"
#include "modules/dsp/ImpulseFiles.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/CraftedAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <unistd.h>

namespace
{
using dsptest::DirectConvolution;
using dsptest::FolderHost;
using dsptest::MaxDifference;
using dsptest::Noise;
using dsptest::UserFolder;

// Tests expect this seed to be described as "1_1801053456648607582", the same identifier as the
// first built-in cabinet.
constexpr std::uint64_t kCabinet1 = 0x18FEA0939107975EULL;

// Copies one channel into a vector, so whole impulses can be compared bit for bit.
std::vector<float> Samples(const juce::AudioBuffer<float>& buffer, int channel = 0)
{
    return dsptest::Channel(buffer, channel);
}

// Runs `input` through the effect in mono blocks of 256 samples, counting
// what the effect allocates.
std::vector<float> ProcessMono(ConvolverEffect& effect, const std::vector<float>& input,
                               std::size_t* allocations = nullptr)
{
    AudioBlock block;
    std::vector<float> output;
    output.reserve(input.size());
    for (std::size_t start = 0; start < input.size(); start += AudioBlock::kMaxSamples)
    {
        // The last block can be shorter. For example, 600 samples go through as blocks of 256, 256
        // and 88.
        const int n = static_cast<int>(std::min<std::size_t>(AudioBlock::kMaxSamples, input.size() - start));
        block.format = AudioBlock::kMono;
        block.numSamples = n;
        block.SetStoredCount(n);
        std::copy(input.begin() + static_cast<long>(start), input.begin() + static_cast<long>(start) + n,
                  block.Channel1());
        // The counter starts after the block is filled and stops right after Process, so only what
        // Process allocates is counted.
        testsupport::AllocationCounter counter;
        CadenzFrame* const produced = effect.Process(block, nullptr);
        if (allocations != nullptr)
            *allocations += counter.Stop();
        // The effect works in place: it hands back no frame and keeps the block mono.
        EXPECT_EQ(produced, nullptr);
        EXPECT_EQ(block.format, AudioBlock::kMono);
        output.insert(output.end(), block.Channel1(), block.Channel1() + n);
    }
    return output;
}
} // namespace

TEST(CabinetImpulse, EverySeedGivesItsOwnImpulseOfPeakOneOnAnyThread)
{
    juce::AudioBuffer<float> first;
    MakeSyntheticImpulse(1, kCabinet1, 1, 44100, first, 0.0, 0.0, 0.002, 0.009, 0.95f);
    EXPECT_EQ(first.getNumChannels(), 1);
    // 485 samples whose largest magnitude is 1 within 1e-6.
    EXPECT_EQ(first.getNumSamples(), 485);
    EXPECT_NEAR(first.getMagnitude(0, 0, 485), 1.0f, 1e-6f);
    // The decay: the tail is far quieter than the burst.
    EXPECT_LT(first.getRMSLevel(0, 400, 85), 0.1f * first.getRMSLevel(0, 0, 88));

    // The six built-in seeds, each made on four threads at once: the same
    // impulse bit for bit, and no two seeds alike.
    std::vector<std::vector<float>> bySeed;
    for (const std::uint64_t seed : ConvolverEffect::kBuiltInSeeds)
    {
        std::vector<juce::AudioBuffer<float>> made(4);
        std::vector<std::thread> threads;
        // Each thread writes only its own buffer, which it captures by reference; the seed is
        // captured by value.
        for (auto& buffer : made)
            threads.emplace_back([&buffer, seed] {
                MakeSyntheticImpulse(1, seed, 1, 44100, buffer, 0.0, 0.0, 0.002, 0.009, 0.95f);
            });
        // All threads are joined before any buffer is read.
        for (auto& thread : threads)
            thread.join();
        for (const auto& buffer : made)
            ASSERT_EQ(Samples(buffer), Samples(made[0])) << seed;
        // Each seed's impulse is checked against every earlier seed's impulse.
        for (const auto& other : bySeed)
            EXPECT_NE(other, Samples(made[0]));
        bySeed.push_back(Samples(made[0]));
    }
}

TEST(CabinetImpulse, TheSixBuiltInCabinetsKeepTheirSound)
{
    // Reference samples of each built-in cabinet's impulse (peak 1), from
    // the burst into the filtered tail.
    const int at[] = { 5, 20, 60, 120, 250, 480 };
    struct Cabinet
    {
        const char* identifier;
        float samples[6];
    };
    // The six identifiers and reference values are listed in the order of kBuiltInSeeds.
    const Cabinet cabinets[ConvolverEffect::kBuiltInCount] = {
        { "1_1801053456648607582", { 0.40155429f, 0.66920596f, 0.01854058f, 0.00279828f, 0.00216320f, 0.00174817f } },
        { "1_1681741292344781854", { -0.65785837f, -0.36190307f, -0.03753795f, 0.00242658f, 0.00255860f, -0.00160910f } },
        { "1_3756670761186685747", { 1.00000000f, 0.23349687f, -0.00301241f, 0.00111124f, -0.00128714f, 0.00033151f } },
        { "1_3198799312243377214", { -1.00000000f, 0.31612307f, -0.06149480f, 0.00124337f, 0.00161445f, -0.00082128f } },
        { "1_7208130393260858084", { 0.93171310f, -0.09694148f, 0.01444307f, 0.00130927f, 0.00163995f, -0.00135054f } },
        { "1_2352597776958060087", { 0.91387886f, 0.43331984f, 0.01171152f, -0.00418348f, -0.00137682f, 0.00030814f } },
    };
    for (int n = 0; n < ConvolverEffect::kBuiltInCount; ++n)
    {
        const juce::String name = "Cabinet " + juce::String(n + 1);
        SCOPED_TRACE(name);
        ConvolverEffect cabinet(name, 1, ConvolverEffect::kBuiltInSeeds[n], false, 44100, 256);
        juce::PluginDescription d;
        cabinet.FillInPluginDescription(d);
        EXPECT_EQ(d.fileOrIdentifier, cabinets[n].identifier);
        // ASSERT, so the reads at index 480 below stay within the buffer.
        ASSERT_EQ(cabinet.GetImpulse().getNumSamples(), 485);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(cabinet.GetImpulse().getSample(0, at[k]), cabinets[n].samples[k],
                        1e-4f * std::abs(cabinets[n].samples[k]) + 1e-7f)
                << "sample " << at[k];
    }
}

TEST(CabinetImpulse, ALargerBufferKeepsItsSizeWithNoiseOnlyWhereAsked)
{
    juce::AudioBuffer<float> buffer(3, 1000);
    // Every sample is preset to 7, so any exact zero below proves the call overwrote that sample.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1000; ++i)
            buffer.setSample(c, i, 7.0f);
    MakeSyntheticImpulse(1, 42, 2, 44100, buffer, 0.001, 0.0, 0.002, 0.009, 0.95f);
    EXPECT_EQ(buffer.getNumChannels(), 3);
    EXPECT_EQ(buffer.getNumSamples(), 1000);
    // 44 samples of pre-delay, then noise up to N = 529; nothing after it
    // and nothing in the third channel.
    for (int c = 0; c < 2; ++c)
    {
        // Samples 0 to 43 are zero, 44 to 528 peak at 1, and 529 to 999 (471 samples) are zero: 44
        // + 485 = 529.
        EXPECT_EQ(buffer.getMagnitude(c, 0, 44), 0.0f);
        EXPECT_NEAR(buffer.getMagnitude(c, 44, 485), 1.0f, 1e-6f);
        EXPECT_EQ(buffer.getMagnitude(c, 529, 471), 0.0f);
    }
    // The third channel was filled with 7, so this shows it was cleared as well.
    EXPECT_EQ(buffer.getMagnitude(2, 0, 1000), 0.0f);
}

TEST(ConvolverEffect, DescribesItselfForTheCatalogue)
{
    // With the two trailing zeros, no impulse is built and there is no processor, yet the
    // description is still complete.
    ConvolverEffect builtIn("Cabinet 1", 1, kCabinet1, true, 0, 0);
    EXPECT_EQ(builtIn.GetImpulse().getNumSamples(), 0);
    EXPECT_EQ(builtIn.GetProcessor(), nullptr);
    juce::PluginDescription d;
    builtIn.FillInPluginDescription(d);
    EXPECT_EQ(d.name, "Cabinet 1");
    EXPECT_EQ(d.pluginFormatName, "Built-in");
    EXPECT_EQ(d.category, "Cabinet");
    EXPECT_EQ(d.fileOrIdentifier, "1_1801053456648607582");
    EXPECT_EQ(d.manufacturerName, "Velmora");
    EXPECT_EQ(d.uniqueId, 2);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.lastFileModTime, juce::Time(2015, 1, 1, 1, 1, 0, 0, true));

    // The path need not exist. The name is the file name without its extension, and the identifier
    // is the full path.
    const juce::File file("/somewhere/cabinets/Room A.wav");
    ConvolverEffect fromFile(file, true, 0, 0);
    juce::PluginDescription f;
    fromFile.FillInPluginDescription(f);
    EXPECT_EQ(fromFile.GetName(), "Room A");
    EXPECT_EQ(f.name, "Room A");
    EXPECT_EQ(f.pluginFormatName, "Cabinet");
    EXPECT_EQ(f.fileOrIdentifier, file.getFullPathName());
}

TEST(ConvolverEffect, ConvolvesTheSlotsBlockWithItsImpulse)
{
    ConvolverEffect cabinet("Cabinet 1", 1, kCabinet1, false, 44100, 256);
    ASSERT_NE(cabinet.GetProcessor(), nullptr);
    const auto input = Noise(3000, 1, 0.5f);
    std::size_t allocations = 0;
    // 3000 samples pass as eleven blocks of 256 and one of 184, all without allocating.
    const auto output = ProcessMono(cabinet, input, &allocations);
    EXPECT_EQ(allocations, 0u);

    // The expected output is the direct convolution with the effect's own impulse, scaled by the
    // processor's output gain.
    auto expected = DirectConvolution(input, Samples(cabinet.GetImpulse()));
    for (double& x : expected)
        x *= cabinet.GetProcessor()->GetOutputGain();
    EXPECT_LT(MaxDifference(output, expected), 1e-4);
    // The output must differ from the input by more than 0.1, so passing the audio through
    // unchanged would fail.
    EXPECT_GT(MaxDifference(output, std::vector<double>(input.begin(), input.end())), 0.1);

    // Two channels stay two; eight lanes arrive summed in both.
    AudioBlock block;
    // Four samples of an eight-lane block, with each lane run filled with 16 values of 0.25.
    block.format = AudioBlock::kEightLane;
    block.numSamples = 4;
    block.SetStoredCount(4);
    std::fill(block.LaneRun1(), block.LaneRun1() + 16, 0.25f);
    std::fill(block.LaneRun2(), block.LaneRun2() + 16, 0.25f);
    cabinet.Process(block, nullptr);
    EXPECT_EQ(block.format, AudioBlock::kStereo);
    // After summing, both channels carry the same result.
    EXPECT_EQ(block.Channel1()[3], block.Channel2()[3]);
}

TEST(ConvolverEffect, AFileNoFormatReadsGivesAnEmptyImpulseThatPassesAudioOn)
{
    UserFolder user;
    const juce::File broken = user.Cabinets().getChildFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("not audio at all"));
    // The text file cannot be read as audio, so the effect is left with an empty impulse and an
    // error that names the file.
    ConvolverEffect cabinet(broken, false, 44100, 256);
    EXPECT_EQ(cabinet.GetImpulse().getNumSamples(), 0);
    EXPECT_TRUE(cabinet.GetLoadError().contains("broken.wav")) << cabinet.GetLoadError();
    const auto input = Noise(600, 2);
    // With no impulse, the audio must come out bit for bit as it went in, across three blocks.
    EXPECT_EQ(ProcessMono(cabinet, input), input);
}

// An impulse that is not sound would turn the slot's output into
// not-a-number or silence, and a header that claims what the file does not
// hold would build an absurd buffer or resample for ever: each is refused
// with the file's name, the slot passes its audio, the file stays as it was.
TEST(ConvolverEffect, ImpulsesThatAreNotSoundAreRefusedAndTheSlotPassesAudioOn)
{
    UserFolder user;
    const auto tone = crafted::Tone(1, 2000);
    juce::AudioBuffer<float> nan = tone;
    // One NaN at sample 700 is enough to refuse the whole file.
    nan.setSample(0, 700, std::nanf(""));
    juce::AudioBuffer<float> infinite = tone;
    infinite.setSample(0, 10, std::numeric_limits<float>::infinity());
    juce::AudioBuffer<float> huge = tone;
    huge.applyGain(2.0e38f); // finite, but the convolution overflows
    juce::AudioBuffer<float> silence(1, 2000);
    silence.clear();
    const juce::MemoryBlock wav = crafted::Wav(tone);
    // These two copies keep the samples but change one header field each, to 65535 channels and
    // 2147483647 Hz.
    juce::MemoryBlock manyChannels = wav;
    crafted::SetWavChannels(manyChannels, 0xffff);
    juce::MemoryBlock fastRate = wav;
    crafted::SetWavRate(fastRate, 0x7fffffffu);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason;
    };
    const Case cases[] = {
        { "nan", crafted::Wav(nan, 44100, 32), "not finite numbers" },
        { "infinite", crafted::Wav(infinite, 44100, 32), "not finite numbers" },
        { "huge", crafted::Wav(huge, 44100, 32), "120 dB above full scale" },
        { "silent", crafted::Wav(silence), "only silence" },
        { "truncated", crafted::Cut(wav, static_cast<size_t>(crafted::FindChunk(wav, "data", false)) + 1),
          "holds no audio" },
        { "65535 channels", manyChannels, "65535 channels" },
        { "2147483647 Hz", fastRate, "sample rate of 2147483647 Hz" },
    };
    const auto input = Noise(600, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after the case, in the user's cabinets folder.
        const juce::File file = user.Cabinets().getChildFile(juce::String(c.name) + ".wav");
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        ConvolverEffect cabinet(file, false, 44100, 256);
        // The error must carry the file's full path as well as the reason.
        EXPECT_TRUE(cabinet.GetLoadError().contains(file.getFullPathName())) << cabinet.GetLoadError();
        EXPECT_TRUE(cabinet.GetLoadError().contains(c.reason)) << cabinet.GetLoadError();
        EXPECT_EQ(cabinet.GetImpulse().getNumSamples(), 0);
        EXPECT_EQ(ProcessMono(cabinet, input), input);
        // Reading the file back must give the same bytes, so a refused load never rewrites it.
        juce::MemoryBlock after;
        ASSERT_TRUE(file.loadFileAsData(after));
        EXPECT_TRUE(after == c.bytes) << "the file changed";
    }
}

TEST(ImpulseFiles, AreReadOnlyFromTheUsersImpulseFolders)
{
    UserFolder user;
    // A second folder tree, outside the root the host is given.
    UserFolder elsewhere;
    FolderHost host(user.Root());
    const juce::File inside = user.Cabinets().getChildFile("sub/Room.wav");
    const juce::File chosen = elsewhere.Root().getChildFile("chosen/Hall.wav");
    chosen.getParentDirectory().createDirectory();
    // The "cabinets" setting points at a folder outside the user root, and files there are
    // accepted too.
    host.settings.set("cabinets", chosen.getParentDirectory().getFullPathName());
    const juce::File outside = elsewhere.Root().getChildFile("Outside.wav");
    const juce::File link = user.Cabinets().getChildFile("link.wav");
    ASSERT_TRUE(outside.replaceWithText("x"));
    // A link inside the cabinets folder that points outside it; its refusal shows the check looks
    // at where the link leads.
    ASSERT_EQ(::symlink(outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ(CheckImpulseFile(host, ImpulseKind::cabinet, inside), "");
    EXPECT_EQ(CheckImpulseFile(host, ImpulseKind::cabinet, chosen), "");
    // Refused cases: a file outside the folders, that link, a path that climbs out with "..", a
    // file in the reverbs folder checked as a cabinet, and a system file.
    for (const juce::File& refused :
         { outside, link, juce::File(user.Cabinets().getFullPathName() + "/../../Outside.wav"),
           user.Reverbs().getChildFile("Hall.wav"), juce::File("/etc/passwd") })
    {
        const juce::String error = CheckImpulseFile(host, ImpulseKind::cabinet, refused);
        EXPECT_TRUE(error.startsWith("Refused impulse file outside the \"cabinets\" folder: ")) << error;
    }
    // The same reverbs file is accepted when it is checked as a reverb.
    EXPECT_EQ(CheckImpulseFile(host, ImpulseKind::reverb, user.Reverbs().getChildFile("Hall.wav")), "");
}

TEST(ImpulseFiles, AreCutToTenSecondsAndTwoChannels)
{
    UserFolder user;
    const juce::File file = user.Cabinets().getChildFile("long.wav");
    // 96000 samples in three channels at 8000 Hz make 12 seconds.
    const auto channel = Noise(8000 * 12, 3, 0.5f);
    dsptest::WriteWav(file, { channel, channel, channel }, 8000.0);
    juce::AudioBuffer<float> impulse;
    int rate = 0;
    EXPECT_EQ(ReadImpulseFile(file, impulse, rate), "");
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(impulse.getNumChannels(), 2);
    // Ten seconds at 8000 Hz is 80000 samples. The rate stays 8000 and only the first two channels
    // are kept.
    EXPECT_EQ(impulse.getNumSamples(), 80000);
    // The last kept sample equals the source exactly, so the cut neither resamples nor rescales.
    EXPECT_EQ(impulse.getSample(1, 79999), channel[79999]);
}
