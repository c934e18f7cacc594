// The reverb: impulses from parameter words, the dry/wet mix through the
// slot's block, its setting records and description, and a new impulse
// taking over at the next block while blocks run.

#include "DspTestSupport.h"
#include "engine/frame/AudioBlock.h"
#include "modules/dsp/ReverbModule.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using dsptest::FolderHost;
using dsptest::Noise;
using dsptest::UserFolder;

// Builds a word setting record: the type byte, then the 64-bit word lowest byte first, then the
// mix float's bit pattern lowest byte first. The full record is 13 bytes (1 + 8 + 4). A smaller
// keep cuts it short; for example, keep 5 leaves the type byte and the word's four lowest bytes.
std::vector<std::uint8_t> WordSetting(std::uint64_t word, float mix, int keep = 13)
{
    std::vector<std::uint8_t> bytes { ReverbModule::kWordSetting };
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    // The float's bits go through memcpy so they can be shifted out as an integer without breaking
    // aliasing rules.
    std::uint32_t bits;
    std::memcpy(&bits, &mix, 4);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    // Truncating here lets tests build records that stop partway through a field.
    bytes.resize(static_cast<std::size_t>(keep));
    return bytes;
}

void Apply(ReverbModule& reverb, const std::vector<std::uint8_t>& setting)
{
    reverb.LoadImpulseSettings(setting.data(), static_cast<int>(setting.size()));
}

// Loads n samples from start into the block. With no right channel the block is marked mono and
// only the first channel is written. The caller keeps start + n within the vectors.
void Fill(AudioBlock& block, const std::vector<float>& left, const std::vector<float>* right, std::size_t start, int n)
{
    block.format = right != nullptr ? AudioBlock::kStereo : AudioBlock::kMono;
    block.numSamples = n;
    block.SetStoredCount(n);
    std::copy_n(left.begin() + static_cast<long>(start), n, block.Channel1());
    if (right != nullptr)
        std::copy_n(right->begin() + static_cast<long>(start), n, block.Channel2());
}

// The module's output for the input, in blocks of 256 (both channels, or
// the left only for a mono input).
std::vector<std::vector<float>> RunBlocks(ReverbModule& reverb, const std::vector<float>& left,
                                    const std::vector<float>* right)
{
    // The second vector stays empty for a mono input.
    std::vector<std::vector<float>> out(2);
    AudioBlock block;
    CadenzFrame frame;
    // The last block may be short: 300 samples run as 256, then 44.
    for (std::size_t start = 0; start < left.size(); start += 256)
    {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - start));
        Fill(block, left, right, start, n);
        // Process must hand back the very frame it was given.
        EXPECT_EQ(reverb.Process(block, &frame), &frame);
        out[0].insert(out[0].end(), block.Channel1(), block.Channel1() + n);
        if (right != nullptr)
            out[1].insert(out[1].end(), block.Channel2(), block.Channel2() + n);
    }
    return out;
}

// Sum of squares in double, so that long tails do not lose small terms.
double Energy(const float* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}
} // namespace

// Each case pushes one byte of the word to 255 and compares against word 0, plus the default word.
// Each impulse is checked for its decoded shape, two channels of that length, determinism, finite
// samples, a decaying tail and different left and right channels.
TEST(ReverbImpulse, TheWordDecidesLengthSteepnessAndReflections)
{
    struct Case
    {
        const char* what;
        std::uint64_t word;
        int length;
        float steepness;
        int reflections;
    };
    const Case cases[] = {
        { "word 0", 0, 512, 0.0f, 1 },
        { "byte 7 at 255", 0xFF00000000000000ULL, 130560, 0.0f, 1 },
        { "byte 5 at 255", 0x0000FF0000000000ULL, 512, 0.0f, 164 },
        { "the default word", ReverbModule::kDefaultWord, 19456, 1.6f, 11 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ReverbWordShape shape = DecodeReverbWord(c.word);
        EXPECT_EQ(shape.length, c.length);
        EXPECT_NEAR(shape.steepness, c.steepness, 1e-6f);
        EXPECT_EQ(shape.reflections, c.reflections);

        // The impulse is synthesised twice from the same word so that the two results can be
        // compared bit for bit.
        juce::AudioBuffer<float> first, second;
        SynthesiseReverbImpulse(c.word, first);
        SynthesiseReverbImpulse(c.word, second);
        ASSERT_EQ(first.getNumChannels(), 2);
        ASSERT_EQ(first.getNumSamples(), c.length);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(dsptest::Channel(first, ch), dsptest::Channel(second, ch)); // bit for bit
            for (int i = 0; i < c.length; ++i)
                ASSERT_TRUE(std::isfinite(first.getSample(ch, i)));
            // A tail that dies away: the last tenth holds far less energy
            // than the first.
            const int tenth = c.length / 10;
            // With length 512, tenth is 51: the last 51 samples must hold under a tenth of the
            // energy of the first 51.
            EXPECT_LT(Energy(first.getReadPointer(ch, c.length - tenth), tenth),
                      0.1 * Energy(first.getReadPointer(ch), tenth));
        }
        // The two channels must differ, so the impulse is not mono copied twice.
        EXPECT_NE(dsptest::Channel(first, 0), dsptest::Channel(first, 1));
    }
}

// Pins sample values of the default impulse on both channels, so a change in synthesis shows up
// here.
TEST(ReverbImpulse, TheDefaultWordKeepsItsSound)
{
    // Reference samples of the default reverb: the filtered tail and the
    // early reflections' bursts (about samples 97 to 400).
    const int at[] = { 0, 60, 98, 120, 160, 240, 400, 2000, 9000, 19000 };
    const float expected[2][10] = {
        { -6.6104025e-05f, 0.020976268f, -0.066664003f, 0.52470636f, -0.11135601f, -0.11817589f, 0.04640523f,
          -0.00058403704f, 0.0022158057f, -4.408809e-05f },
        { 0.0014482714f, -0.0017328594f, -0.085072964f, -0.50846523f, 0.3885785f, 0.12819357f, -0.17056392f,
          0.0091887899f, -0.0016655165f, -0.00021146207f },
    };
    juce::AudioBuffer<float> impulse;
    SynthesiseReverbImpulse(ReverbModule::kDefaultWord, impulse);
    // The tolerance is relative plus a small absolute floor, so near-zero references are not held
    // to an impossible bound. For example, 0.52470636 allows about 5.2e-5.
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(impulse.getSample(ch, at[k]), expected[ch][k], 1e-4f * std::abs(expected[ch][k]) + 1e-7f)
                << "channel " << ch << ", sample " << at[k];
}

TEST(ReverbModule, MixesDryAndWetThroughTheSlotsBlock)
{
    ReverbModule reverb(nullptr, 44100, 256);
    ASSERT_NE(reverb.GetProcessor(), nullptr);
    const auto left = Noise(2048, 1, 0.5f);
    const auto right = Noise(2048, 2, 0.5f);

    // At mix 0 the output must equal the input exactly, not just closely.
    reverb.SetMix(0.0f);
    const auto dry = RunBlocks(reverb, left, &right);
    EXPECT_EQ(dry[0], left);
    EXPECT_EQ(dry[1], right);

    // Wet only: what the module's own processor makes of the input.
    ReverbModule wetOnly(nullptr, 44100, 256);
    wetOnly.SetMix(1.0f);
    // The reference convolver uses wetOnly's own impulse with the same rate and block size, so at
    // mix 1 the module's output should match it.
    ConvolverProcessor reference(&wetOnly.GetImpulse(), 44100);
    reference.setPlayConfigDetails(2, 2, 44100.0, 256);
    reference.prepareToPlay(44100.0, 256);
    const auto wet = RunBlocks(wetOnly, left, &right);
    juce::AudioBuffer<float> expected(2, 2048);
    expected.copyFrom(0, 0, left.data(), 2048);
    expected.copyFrom(1, 0, right.data(), 2048);
    juce::MidiBuffer midi;
    for (int start = 0; start < 2048; start += 256)
    {
        // The view aliases expected's channel pointers from start for 256 samples, so each
        // processBlock works in place, block by block as the module does.
        juce::AudioBuffer<float> view(expected.getArrayOfWritePointers(), 2, start, 256);
        reference.processBlock(view, midi);
    }
    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_NEAR(wet[0][static_cast<std::size_t>(i)], expected.getSample(0, i), 1e-5) << i;
        ASSERT_NEAR(wet[1][static_cast<std::size_t>(i)], expected.getSample(1, i), 1e-5) << i;
    }

    // A mono block stays mono: dry × (1 − mix) + mix × the left output.
    ReverbModule mono(nullptr, 44100, 256);
    ReverbModule stereo(nullptr, 44100, 256);
    // Feeding left into both channels of a stereo module gives what a mono block's left output
    // must equal.
    const auto monoOut = RunBlocks(mono, left, nullptr);
    const auto stereoOut = RunBlocks(stereo, left, &left);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(monoOut[0][i], stereoOut[0][i], 1e-6) << i;

    // No allocation in the block.
    AudioBlock block;
    CadenzFrame frame;
    Fill(block, left, &right, 0, 256);
    // The counter starts after Fill, so only the allocations made inside Process are counted.
    testsupport::AllocationCounter counter;
    reverb.Process(block, &frame);
    EXPECT_EQ(counter.Stop(), 0u);
}

// Covers the word record, the state round trip, short, out-of-range and unknown records, and the
// plugin description.
TEST(ReverbModule, ReadsAndWritesItsSettingRecords)
{
    ReverbModule reverb(nullptr, 44100, 256);
    Apply(reverb, WordSetting(0x0102030405060708ULL, 0.25f));
    EXPECT_EQ(reverb.GetWord(), 0x0102030405060708ULL);
    EXPECT_EQ(reverb.GetMix(), 0.25f);
    EXPECT_EQ(reverb.GetImpulse().getNumSamples(), 512);

    // Saved and restored into a fresh module: the same impulse.
    juce::MemoryBlock saved;
    // The saved state is loaded into a new module. Comparing channel 1 of the impulses shows the
    // word rebuilt the same impulse.
    reverb.SaveState(saved);
    ReverbModule restored(nullptr, 44100, 256);
    restored.LoadState(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(restored.GetWord(), reverb.GetWord());
    EXPECT_EQ(restored.GetMix(), 0.25f);
    EXPECT_EQ(dsptest::Channel(restored.GetImpulse(), 1), dsptest::Channel(reverb.GetImpulse(), 1));

    // Cut short after 4 bytes of the word: word 0, mix 0. A mix out of
    // range is held to 0..1. Another version: the defaults.
    Apply(reverb, WordSetting(0x0102030405060708ULL, 0.25f, 5));
    EXPECT_EQ(reverb.GetWord(), 0u);
    EXPECT_EQ(reverb.GetMix(), 0.0f);
    // A mix of 3.0 is held to 1.0.
    Apply(reverb, WordSetting(7, 3.0f));
    EXPECT_EQ(reverb.GetMix(), 1.0f);
    // A one-byte record with an unknown type byte resets both the word and the mix to their
    // defaults.
    Apply(reverb, { 99 });
    EXPECT_EQ(reverb.GetWord(), ReverbModule::kDefaultWord);
    EXPECT_EQ(reverb.GetMix(), ReverbModule::kDefaultMix);

    juce::PluginDescription d;
    reverb.FillInPluginDescription(d);
    EXPECT_EQ(d.fileOrIdentifier, "2751769258435193524");
    EXPECT_EQ(d.name, "Reverb");
    EXPECT_EQ(d.pluginFormatName, "Reverb");
    EXPECT_EQ(d.category, "Reverb");
    EXPECT_EQ(d.uniqueId, 100);
    // The description carries a fixed modification time; the final true makes it local time.
    EXPECT_EQ(d.lastFileModTime, juce::Time(2016, 1, 1, 1, 1, 0, 0, true));
}

// FolderHost collects printed messages in host.printed, so the refusal can be checked.
TEST(ReverbModule, ReadsImpulseFilesOnlyFromTheUsersReverbFolders)
{
    UserFolder user;
    FolderHost host(user.Root());
    ReverbModule reverb(&host, 44100, 256);
    const auto defaultImpulse = dsptest::Channel(reverb.GetImpulse(), 0);

    // A file record is the file-setting type byte, the full path as UTF-8 with its terminating
    // zero, then the mix's four bytes in native order.
    const auto record = [](const juce::File& file) {
        std::vector<std::uint8_t> bytes { ReverbModule::kFileSetting };
        const juce::String path = file.getFullPathName();
        bytes.insert(bytes.end(), path.toRawUTF8(), path.toRawUTF8() + path.getNumBytesAsUTF8() + 1);
        const float mix = 0.75f;
        bytes.resize(bytes.size() + 4);
        std::memcpy(bytes.data() + bytes.size() - 4, &mix, 4);
        return bytes;
    };

    // Outside the folders: refused, logged, the impulse as it was.
    UserFolder elsewhere;
    // elsewhere is a separate UserFolder, so its reverbs folder lies outside the host's root.
    const juce::File outside = elsewhere.Reverbs().getChildFile("Hall.wav");
    dsptest::WriteWav(outside, { Noise(1000, 3) }, 44100.0);
    Apply(reverb, record(outside));
    EXPECT_EQ(dsptest::Channel(reverb.GetImpulse(), 0), defaultImpulse);
    // Exactly one message is printed for the refusal.
    ASSERT_EQ(host.printed.size(), 1);
    EXPECT_TRUE(host.printed[0].startsWith("Error: Refused impulse file outside the \"reverbs\" folder")) << host.printed[0];

    // Inside: read, named after the file, described by its path.
    const juce::File inside = user.Reverbs().getChildFile("Plate.wav");
    const auto plate = Noise(1000, 4, 0.1f);
    // The file is written at 48000 Hz so the check below shows the impulse keeps the file's rate,
    // not the module's 44100.
    dsptest::WriteWav(inside, { plate }, 48000.0);
    Apply(reverb, record(inside));
    EXPECT_EQ(reverb.GetImpulse().getNumChannels(), 1);
    EXPECT_EQ(dsptest::Channel(reverb.GetImpulse(), 0), plate);
    EXPECT_EQ(reverb.GetImpulseRate(), 48000);
    EXPECT_EQ(reverb.GetMix(), 0.75f);
    EXPECT_EQ(reverb.GetDisplayName(), "Plate");
    juce::PluginDescription d;
    reverb.FillInPluginDescription(d);
    EXPECT_EQ(d.fileOrIdentifier, inside.getFullPathName());
    juce::PluginDescription listed; // as the catalogue lists the file, unread
    // Describing the file without reading it must give a description that counts as a duplicate of
    // the loaded module's.
    ReverbModule::DescribeImpulseFile(inside, listed);
    EXPECT_TRUE(listed.isDuplicateOf(d));
    EXPECT_EQ(listed.name, "Plate");
    ASSERT_NE(reverb.GetProcessor(), nullptr);
    EXPECT_EQ(reverb.GetProcessor()->GetImpulseMode(), ConvolverProcessor::kMonoImpulse);

    // A file no format reads, through a catalogue entry: an empty impulse
    // that passes the audio on.
    const juce::File broken = user.Reverbs().getChildFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("no audio"));
    // The returned text names the file that failed to load.
    EXPECT_TRUE(reverb.LoadImpulseFile(broken).contains("broken.wav"));
    EXPECT_EQ(reverb.GetImpulse().getNumSamples(), 0);
    const auto input = Noise(512, 5);
    // An empty impulse must pass the input through unchanged.
    EXPECT_EQ(RunBlocks(reverb, input, nullptr)[0], input);
}

TEST(ReverbModule, ANewSettingTakesOverAtTheNextBlockWhileBlocksRun)
{
    constexpr std::uint64_t kWord = 0x0410200000000001ULL;
    const auto input = Noise(4096, 6, 0.5f);

    // Applied between two blocks: from the next block on the output is that
    // of a reverb made with the new word.
    ReverbModule changed(nullptr, 44100, 256);
    // fresh is built with kWord directly, through the constructor's fourth argument.
    ReverbModule fresh(nullptr, 44100, 256, kWord);
    // changed plays one block with the default impulse before the new word arrives. Its output
    // from then on must match fresh bit for bit, so nothing of the old impulse carries over.
    RunBlocks(changed, std::vector<float>(input.begin(), input.begin() + 256), nullptr);
    Apply(changed, WordSetting(kWord, ReverbModule::kDefaultMix));
    const std::vector<float> rest(input.begin() + 256, input.end());
    EXPECT_EQ(RunBlocks(changed, rest, nullptr)[0], RunBlocks(fresh, rest, nullptr)[0]);

    // Settings applied again and again while another thread runs blocks: the
    // blocks never stop and never see a freed processor.
    ReverbModule running(nullptr, 44100, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // finite is written only by the audio thread and read after join, which orders the two.
    bool finite = true;
    std::thread audio([&] {
        AudioBlock block;
        CadenzFrame frame;
        // start steps through 0, 256, ..., 3584 and wraps at 3840, so start + 256 never passes the
        // 4096 input samples.
        for (std::size_t start = 0; !stop.load(); start = (start + 256) % 3840)
        {
            // The same input feeds both channels.
            Fill(block, input, &input, start, 256);
            running.Process(block, &frame);
            for (int i = 0; i < 256; ++i)
                finite = finite && std::isfinite(block.Channel1()[i]) && std::isfinite(block.Channel2()[i]);
            blocks.fetch_add(1);
        }
    });
    // Twenty word settings, i from 0 to 19, applied while blocks run.
    for (std::uint64_t i = 0; i < 20; ++i)
        Apply(running, WordSetting(0x0800000000000000ULL + i, 0.5f));
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(blocks.load(), 0);
    // The last word applied, base + 19, is 0x…13 in hex.
    EXPECT_EQ(running.GetWord(), 0x0800000000000013ULL);
}
