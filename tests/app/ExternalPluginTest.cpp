// External plug-ins in a slot: the probe and its replies, the channel
// forms and the release, on a small instance of our own; then Debian's LV2
// plug-ins (an effect of swh-lv2, the synthv1 instrument) created from their
// descriptions, processing a recording, sounding from the frame's notes and
// keeping their state.

#include "AppTestSupport.h"

#include "app/PatchFormat.h"
#include "app/ProcessorCreation.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/CadenzPlayer.h"
#include "engine/PlayerSlot.h"
#include "modules/host/ExternalPluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// Shared record that a SmallInstance writes into through a reference, so the test can read what
// the hosted instance saw after the processor has run it.
struct InstanceLog
{
    std::vector<std::vector<std::uint8_t>> received; // every MIDI message, in order
    int blocks = 0;
    // Channel count of the most recent processBlock call. It stays 0 when the instance never
    // processes a block, which the no-output-bus case expects.
    int channels = 0;
    // Counts releaseResources calls. The probe test expects exactly 1 after an explicit release
    // followed by destruction.
    int released = 0;
};

// A minimal juce::AudioPluginInstance that takes and makes MIDI and has one program, no editor and
// no state. It reports every block it processes into an InstanceLog and sends back a fixed reply.
class SmallInstance : public juce::AudioPluginInstance
{
public:
    using Buses = BusesProperties;

    SmallInstance(const BusesProperties& buses, InstanceLog& log, std::vector<std::uint8_t> reply)
        : juce::AudioPluginInstance(buses), log(log), reply(std::move(reply))
    {
    }
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "Small"; }
    const juce::String getName() const override { return "Small"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override { ++log.released; }
    // Records the block's channel count and each incoming MIDI message, then replaces the whole
    // MIDI buffer with the reply placed at sample 0. The reply is therefore sent on every block,
    // not only after a probe.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++log.blocks;
        log.channels = buffer.getNumChannels();
        for (const auto m : midi)
            log.received.emplace_back(m.data, m.data + m.numBytes);
        midi.clear();
        // An empty reply leaves the output MIDI empty, which is how the silent cases are modelled.
        if (!reply.empty())
            midi.addEvent(reply.data(), static_cast<int>(reply.size()), 0);
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Only"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    InstanceLog& log;
    std::vector<std::uint8_t> reply;
};

using Buses = SmallInstance::Buses;

// Turns a reused AudioBlock back into a mono block of count samples before each call, and a null
// samples pointer gives silence. The format is reset each time because Process may leave the block
// stereo.
void FillBlock(AudioBlock& block, const float* samples, int count)
{
    block.format = AudioBlock::kMono;
    block.numSamples = count;
    block.SetStoredCount(count);
    for (int i = 0; i < count; ++i)
        block.Channel1()[i] = samples != nullptr ? samples[i] : 0.0f;
}

// Runs three 64-sample blocks per case and checks the probe count, the stored replies, the channel
// layout and a single release.
TEST(ExternalPluginProcessor, ProbesOnceKeepsRepliesAndReleasesOnce)
{
    const std::vector<std::uint8_t> probe = { 0xF0, 0x7D, 0x00, 0xF7 };
    struct Case
    {
        const char* what;
        Buses buses;
        std::vector<std::uint8_t> reply;
        int probesSent;                     // in three blocks
        std::vector<std::uint8_t> replies;  // stored
        int channels;                       // the plug-in ran with
    };
    // Traced per case: a reply F0 01 02 F7 is stored as 01 02, without its first and last bytes. A
    // 5.1 bus still runs the plug-in with 2 channels. A bare F0 F7 reply stores nothing, and the
    // probe goes out in all 3 blocks. Without an output bus no probe is sent and the instance
    // never reports channels.
    const Case cases[] = {
        { "stereo, silent", Buses().withOutput("Out", juce::AudioChannelSet::stereo()), {}, 1, {}, 2 },
        { "mono, answers", Buses().withOutput("Out", juce::AudioChannelSet::mono()), { 0xF0, 0x01, 0x02, 0xF7 }, 1,
          { 0x01, 0x02 }, 1 },
        { "six outputs", Buses().withOutput("Out", juce::AudioChannelSet::create5point1()), {}, 1, {}, 2 },
        { "empty answer keeps probing", Buses().withOutput("Out", juce::AudioChannelSet::stereo()), { 0xF0, 0xF7 },
          3, {}, 2 },
        { "no output bus", Buses(), {}, 0, {}, 0 },
    };
    for (const auto& c : cases)
    {
        InstanceLog log;
        // The SmallInstance gets a reference to this iteration's log, so each case starts from
        // zero counts.
        auto processor = std::make_unique<ExternalPluginProcessor>(std::make_unique<SmallInstance>(c.buses, log, c.reply));
        processor->Prepare(48000, 256);
        auto frame = std::make_unique<CadenzFrame>();
        frame->Reset();
        AudioBlock block;
        for (int n = 0; n < 3; ++n)
        {
            FillBlock(block, nullptr, 64);
            // Process is expected to return nullptr on every block in every case, including while
            // probing.
            EXPECT_EQ(processor->Process(block, frame.get()), nullptr);
        }
        // The bit tested by 4u must be set in the frame after the three blocks, in every case
        // including the one without an output bus.
        EXPECT_NE(frame->flags & 4u, 0u);
        int probes = 0;
        // Only exact matches of the probe bytes are counted, and any other MIDI reaching the
        // instance is ignored here.
        for (const auto& m : log.received)
            probes += m == probe ? 1 : 0;
        EXPECT_EQ(probes, c.probesSent) << c.what;
        EXPECT_EQ(processor->CopyReplies(), c.replies) << c.what;
        EXPECT_EQ(log.channels, c.channels) << c.what;
        // The block format after processing follows the channel count the plug-in ran with: 1
        // leaves it mono, 2 makes it stereo, and 0 checks nothing.
        if (c.channels == 1)
        {
            EXPECT_EQ(block.format, AudioBlock::kMono) << c.what;
        }
        if (c.channels == 2)
        {
            EXPECT_EQ(block.format, AudioBlock::kStereo) << c.what;
        }

        // An explicit release must reach the instance once. Destroying the processor afterwards
        // must not call releaseResources a second time.
        processor->ReleaseResources();
        EXPECT_EQ(log.released, 1) << c.what;
        processor.reset();
        EXPECT_EQ(log.released, 1) << c.what << ": released again when destroyed";
    }
}

// A hosted plug-in in a slot with 32- and 64-bit entries is saved under the
// "-64" keys alone (the 32-bit form of a hosted plug-in is another binary);
// a built-in module under both.
TEST(ExternalPluginInAPatch, IsSavedUnderItsSixtyFourBitKeysOnly)
{
    apptest::ScopedUserHome home;
    Tw2AudioProcessor shell { 0 };
    TonewireInterface& controller = shell.GetController();
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    CadenzPlayer& player = *controller.GetPlayer();
    InstanceLog log;
    // Slot 21 holds the hosted SmallInstance. Its name "Small" is what the patch is expected to
    // store under amp-64.
    InstallProcessor(player.slots[21], new ExternalPluginProcessor(std::make_unique<SmallInstance>(
                                           Buses().withOutput("Out", juce::AudioChannelSet::stereo()), log,
                                           std::vector<std::uint8_t> {})));
    // The call puts the built-in module into slot 20 and is expected to return an empty string.
    ASSERT_EQ(controller.LoadPluginIntoSlot(20, 1, "DudarErar", {}), "");
    ASSERT_TRUE(controller.WritePatchFile("Hosted"));

    const auto xml = patchformat::ReadPatchFile(controller.GetUserFolder("Patches").getChildFile("Hosted.opatch"));
    ASSERT_NE(xml, nullptr);
    const juce::ValueTree state = juce::ValueTree::fromXml(*xml);
    // The hosted plug-in appears only under amp-64, with no amp-32 or amp-state-32 entry. The
    // built-in module is written under both its 64 and 32 stomp-effect keys.
    EXPECT_EQ(patchformat::ReadPatchValue(state, "amp-64", {}), "Small");
    EXPECT_FALSE(patchformat::HasPatchValue(state, "amp-32"));
    EXPECT_FALSE(patchformat::HasPatchValue(state, "amp-state-32"));
    EXPECT_EQ(patchformat::ReadPatchValue(state, "stomp-effect-64", {}), "DudarErar");
    EXPECT_EQ(patchformat::ReadPatchValue(state, "stomp-effect-32", {}), "DudarErar");
}

// ----- Debian's LV2 plug-ins -----

struct Lv2PluginTest : ::testing::Test
{
    apptest::ScopedUserHome home;
    Tw2AudioProcessor shell { 0 };
    // Members are initialised in declaration order, so controller must stay declared after shell,
    // whose controller it refers to.
    TonewireInterface& controller = shell.GetController();

    Lv2PluginTest()
    {
        EXPECT_TRUE(apptest::RunQueuedCommands(controller));
        // Prepares the engine at 48 kHz with 256-sample blocks, the block size both LV2 tests then
        // feed.
        controller.GetEngine()->PrepareToPlay(48000, 256);
    }

    // The processor of the LV2 plug-in `uri`, made from its description.
    VSTHostProcessor::Ptr Create(const juce::String& uri, juce::String& error)
    {
        // Only the format name and identifier are filled in; for LV2 the identifier is the
        // plug-in's URI.
        juce::PluginDescription description;
        description.pluginFormatName = "LV2";
        description.fileOrIdentifier = uri;
        return CreateProcessor(controller.GetBuiltInProcessors(), &controller.GetModuleAPI(), *controller.GetEngine(),
                               description, 24, error, controller.GetAudioSystem());
    }
};

double Rms(const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

TEST_F(Lv2PluginTest, AnEffectProcessesARecordingAndKeepsItsState)
{
    if (!juce::File("/usr/lib/lv2/amp-swh.lv2").isDirectory())
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/setup.sh --tests installs it)";
    juce::String error;
    auto processor = Create("http://plugin.org.uk/swh-plugins/amp", error);
    ASSERT_NE(processor, nullptr) << error;
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(processor->IsPrepared());
    ASSERT_GE(processor->GetNumParameters(), 1);

    // Full gain, then a recording's blocks: louder, finite.
    processor->SetParameter(0, 1.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav")));
    ASSERT_NE(reader, nullptr);
    // One channel of 48000 samples, one second at 48 kHz. read fills it from the file's left
    // channel only, after parameter 0 was set to 1.0.
    juce::AudioBuffer<float> recording(1, 48000);
    reader->read(&recording, 0, recording.getNumSamples(), 0, true, false);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    AudioBlock block;
    double in = 0.0, out = 0.0;
    // Only whole 256-sample blocks are run: 48000 / 256 gives 187 blocks, and the last 128 samples
    // are dropped.
    for (int start = 0; start + 256 <= recording.getNumSamples(); start += 256)
    {
        const float* samples = recording.getReadPointer(0, start);
        FillBlock(block, samples, 256);
        processor->Process(block, frame.get());
        // Output is read from the first channel whether the plug-in left the block mono or stereo.
        // Any other format fails the test.
        const float* result = block.format == AudioBlock::kStereo || block.format == AudioBlock::kMono
                                  ? block.Channel1()
                                  : nullptr;
        ASSERT_NE(result, nullptr);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(result[i]));
        // The first four blocks (start below 1024) are left out of both sums, so the comparison
        // uses blocks from sample 1024 on.
        if (start >= 4 * 256)
        {
            in += Rms(samples, 256);
            out += Rms(result, 256);
        }
    }
    EXPECT_GT(in, 0.0);
    // The summed per-block RMS of the output must exceed twice that of the input.
    EXPECT_GT(out, 2.0 * in);

    // State: saved, changed, restored.
    const double saved = processor->GetParameter(0);
    juce::MemoryBlock state;
    processor->GetState(state);
    // Parameter 0 is moved to 0, so reading back the saved value shows that SetState restored it.
    // One silent block is processed before the read-back.
    processor->SetParameter(0, 0.0);
    processor->SetState(state.getData(), static_cast<int>(state.getSize()));
    FillBlock(block, nullptr, 256);
    processor->Process(block, frame.get());
    EXPECT_NEAR(processor->GetParameter(0), saved, 1e-6);
}

TEST_F(Lv2PluginTest, AnInstrumentSoundsFromTheFramesNotes)
{
    // The set-up installs it: without it the held-note fault this guards
    // would pass unseen.
    ASSERT_TRUE(juce::File("/usr/lib/lv2/synthv1.lv2").isDirectory())
        << "synthv1-lv2 is not installed (scripts/setup.sh --tests installs it)";
    // The plug-in brings up its toolkit when it is made: no display needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    juce::String error;
    auto processor = Create("http://synthv1.sourceforge.net/lv2", error);
    ASSERT_NE(processor, nullptr) << error;

    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    AudioBlock block;
    // The note sounds from block 10 to block 40; then the instrument must
    // have its note-off and die away within its release (under 0.3 s here).
    double silentBefore = 0.0, sounding = 0.0;
    std::vector<double> after;
    // 140 blocks of 256 samples: 10 silent, 30 with the note (n 10 to 39) and 100 after it, kept
    // in order in after.
    for (int n = 0; n < 140; ++n)
    {
        if (n == 10)
        {
            // Makes one voice on channel 1 with note 60, writing pitch 60 and level 100 into the
            // current slots of its history arrays.
            FrameVoice& voice = frame->voices[0];
            frame->voiceCount = 1;
            voice.channel = 1;
            voice.note = 60;
            voice.pitchHistory[voice.pitchIndex] = 60.0f;
            voice.levelHistory[voice.levelIndex] = 100.0f;
        }
        // Dropping voiceCount to 0 ends the note without touching the voice's fields.
        if (n == 40)
            frame->voiceCount = 0;
        // Age grows by one only while the voice is counted, once for each of the 30 blocks from 10
        // to 39.
        if (frame->voiceCount > 0)
            ++frame->voices[0].age;
        FillBlock(block, nullptr, 256);
        processor->Process(block, frame.get());
        const double level = Rms(block.Channel1(), 256);
        ASSERT_TRUE(std::isfinite(level));
        if (n < 10)
            silentBefore += level;
        else if (n < 40)
            sounding += level;
        else
            after.push_back(level);
    }
    // Before the note the output must be exactly zero, not merely quiet.
    EXPECT_EQ(silentBefore, 0.0);
    EXPECT_GT(sounding, 0.01);
    // after[k] is block 40 + k, so blocks 120 to 139 must be below 1e-4. Index 80 lies 80 * 256 =
    // 20480 samples, about 0.43 s, after the note ended.
    for (std::size_t k = 80; k < after.size(); ++k)
        ASSERT_LT(after[k], 1e-4) << "block " << 40 + k << " after the note ended";

    // Programs and state survive a save and restore.
    juce::MemoryBlock state;
    processor->GetState(state);
    // The program name is taken before the restore and must read the same afterwards. The saved
    // state must also be non-empty.
    const juce::String program = processor->GetCurrentProgramName();
    processor->SetState(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(processor->GetCurrentProgramName(), program);
    EXPECT_GT(state.getSize(), 0u);
}
} // namespace
