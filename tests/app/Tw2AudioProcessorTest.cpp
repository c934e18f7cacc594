// The plug-in processor driven as a host drives it, through the framework's
// AudioProcessor interface: fixed answers, preparation, the block path with
// its rate and length rules, the splitting of long host blocks, the MIDI
// from the input device, the mono output bus, the standalone variant and
// a host's offline render.

#include "tests/app/AppTestSupport.h"

#include "app/Tw2AudioProcessor.h"
#include "engine/Effect.h"
#include "engine/frame/FrameOperations.h"
#include "engine/ModulationSource.h"
#include "engine/PlayerSlot.h"
#include "modules/dsp/ConvolverProcessor.h"
#include "modules/dsp/ReverbModule.h"
#include "modules/host/ModuleHostProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/StubEffect.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

// A slot processor the test scripts: counts preparation and release, may
// act as a tracker (returns a frame of its own) and may run a hook on the
// block.
class Probe : public testsupport::StubEffect
{
public:
    // Resets the frame the probe can hand back before any block runs, so a tracker-style probe
    // starts from that reset state and not from whatever the member held after construction.
    Probe() : StubEffect("probe", "probe") { own.Reset(); }


    // Counts each preparation, then forwards to the base Effect::Prepare so the base class's own
    // preparation still happens; tests read `prepared` to see how often the engine prepared this
    // slot.
    void Prepare(int sampleRate, int blockSize) override
    {
        ++prepared;
        Effect::Prepare(sampleRate, blockSize);
    }
    // Counts each release before forwarding to the base; PreparingAgainReleasesTheEngineFirst
    // expects this count to rise once per engine release and never for a release of an unprepared
    // processor.
    void Unprepare() override
    {
        ++released;
        Effect::Unprepare();
    }
    // Runs the scripted hook on the slot's block and the probe's own frame, then returns that
    // frame only when the probe acts as a tracker; otherwise it returns null and offers no frame
    // of its own.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame*) override
    {
        if (hook)
            hook(block, own);
        return returnsFrame ? &own : nullptr;
    }

    // Lives as long as the probe, so voices the hook adds in one block are still there in the
    // next; InstallLevelTracker depends on this to hold a note across several loud blocks.
    CadenzFrame own;
    bool returnsFrame = false;
    // Optional; when empty, Process leaves the block and frame as they are.
    std::function<void(AudioBlock&, CadenzFrame&)> hook;
    int prepared = 0;
    int released = 0;
};

// A tracker stand-in: one voice (note 64) while the block's peak is above
// 0.1, none otherwise.
Probe* InstallLevelTracker(CadenzPlayer& player)
{
    // Built as a tracker, so the frame its hook fills is what the engine gets back from the
    // tracking slot.
    auto* tracker = new Probe();
    tracker->returnsFrame = true;
    // Measures the peak of the first channel only. A loud block (peak 0.5) with no voice adds one
    // voice; later loud blocks see voiceCount 1 and leave the frame alone; the first quiet block
    // empties it, so each burst gives exactly one note start and one note end.
    tracker->hook = [](AudioBlock& block, CadenzFrame& frame) {
        float peak = 0.0f;
        for (int i = 0; i < block.numSamples; ++i)
            peak = std::max(peak, std::abs(block.Channel1()[i]));
        if (peak > 0.1f && frame.voiceCount == 0)
        {
            InsertNoteIntoFrame(frame, 1, 64, 0, 100.0f);
            // The voice just inserted is the last one, at index voiceCount - 1.
            FrameVoice& v = frame.voices[frame.voiceCount - 1];
            v.age = 1;
            v.pitchHistory[v.pitchIndex] = 64.0f;
        }
        else if (peak <= 0.1f)
        {
            // Dropping every voice is what ends the note once the burst stops.
            frame.voiceCount = 0;
        }
    };
    InstallProcessor(player.slots[CadenzPlayer::kTrackingSlot], tracker);
    return tracker;
}

// A MIDI event with its position in the whole stream of blocks.
struct Event
{
    // Absolute sample position: the block's start in the whole stream plus the event's offset
    // inside that block.
    std::int64_t position;
    std::vector<int> bytes;
    // Compares timing and bytes together, so comparing whole vectors of events checks order,
    // positions and message bytes at once.
    bool operator==(const Event& other) const { return position == other.position && bytes == other.bytes; }
};

// Shifts every offset by `blockStart`, so events gathered from successive host blocks form one
// timeline; with the default 0 the positions are the block offsets as they stand.
std::vector<Event> EventsOf(const juce::MidiBuffer& midi, std::int64_t blockStart = 0)
{
    std::vector<Event> events;
    for (const auto m : midi)
        events.push_back({ blockStart + m.samplePosition, std::vector<int>(m.data, m.data + m.numBytes) });
    return events;
}

// Masks off the channel nibble of the status byte, so 0x90 counts note-ons on every channel, 0x80
// note-offs and 0xB0 controllers. Each event must have at least one byte.
int CountStatus(const std::vector<Event>& events, int status)
{
    int count = 0;
    for (const auto& e : events)
        count += (e.bytes[0] & 0xF0) == status ? 1 : 0;
    return count;
}

// `home` is declared before `processor`, so the processor is built inside the scoped user home and
// destroyed before that home goes away.
struct ProcessorTest : ::testing::Test
{
    ScopedUserHome home;
    std::unique_ptr<Tw2AudioProcessor> processor = std::make_unique<Tw2AudioProcessor>(0);

    ExternalAudioSystem& Bridge() { return *processor->GetController().GetAudioSystem(); }
    CadenzEngine& Engine() { return *processor->GetController().GetEngine(); }
    CadenzPlayer& Player() { return *processor->GetController().GetPlayer(); }

    // Queues a message as the MIDI input device would.
    void DeviceSends(const juce::MidiMessage& m)
    {
        // Passes a null source device; the message goes into the bridge's MIDI input ring and
        // stays there until a processed block reads it.
        Bridge().GetMidiInputCallback().handleIncomingMidiMessage(nullptr, m);
    }

    // One host block of `n` samples of `value`; returns the host's MIDI.
    juce::MidiBuffer Block(int n, float value = 0.0f, int channels = 2)
    {
        // Resizes the shared buffer to the requested shape and fills every channel with `value`.
        // The host's MIDI is cleared so that anything left in it after processBlock was written by
        // the processor.
        buffer.setSize(channels, n);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, n);
        midi.clear();
        processor->processBlock(buffer, midi);
        return midi;
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

TEST_F(ProcessorTest, AnswersAsAPlugInWithoutParametersProgramsOrState)
{
    auto& p = *processor;
    EXPECT_EQ(p.getName(), "Tonewire Ziza");
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_TRUE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.getParameters().isEmpty());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    // An out-of-range program index still gives the one program's name.
    EXPECT_EQ(p.getProgramName(5), "Default");

    // Nothing is stored, and whatever the host hands back changes nothing.
    juce::MemoryBlock state;
    // The processor stores no state, so the block it writes stays empty, both before and after the
    // host hands back arbitrary bytes.
    p.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
    const char junk[] = "previous session";
    p.setStateInformation(junk, sizeof junk);
    p.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
    EXPECT_EQ(p.getCurrentProgram(), 0);
}

TEST_F(ProcessorTest, AcceptsMonoOrStereoOutputWithAMatchingInput)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool supported;
    };
    // Only matching mono/mono and stereo/stereo pass; a mismatch in either direction, a disabled
    // input or a surround set is refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },  { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false },   { Set::mono(), Set::stereo(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST_F(ProcessorTest, BlocksRunOnlyFromAWholeHertzRateOf1000)
{
    struct Case
    {
        double rate;
        int wholeRate;
        bool processed;
    };
    // The host's rate is rounded to the nearest whole hertz: 999.4 gives 999, which is below 1000,
    // so the block is skipped; 999.6 gives 1000, so it runs.
    for (const Case c : { Case { 999.4, 999, false }, Case { 999.6, 1000, true } })
    {
        processor->prepareToPlay(c.rate, 512);
        EXPECT_EQ(Bridge().sampleRate.load(), c.wholeRate);
        EXPECT_EQ(Engine().GetSampleRate(), c.wholeRate); // prepared either way

        // The load ring position moves only when the engine actually ran a block, so comparing it
        // before and after tells whether the block was processed.
        const int loadPosition = Bridge().GetLoadPosition();
        DeviceSends(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
        buffer.setSize(2, 64);
        buffer.clear();
        // A single non-zero sample, so the silence check in the skipped case shows that the output
        // was cleared and not just left unprocessed.
        buffer.setSample(0, 0, 0.5f);
        midi.clear();
        // A host controller at offset 3. In the skipped case it comes back untouched; in the
        // processed case the host gets the engine's MIDI, which still holds one controller beside
        // the device's note-on.
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 3);
        processor->processBlock(buffer, midi);

        if (c.processed)
        {
            // The device's note reached the engine, and the host got the
            // engine's MIDI in place of its own.
            EXPECT_EQ(Bridge().GetMidiInputRing().GetNumStored(), 0);
            EXPECT_EQ(CountStatus(EventsOf(midi), 0x90), 1);
            EXPECT_EQ(CountStatus(EventsOf(midi), 0xB0), 1);
            EXPECT_NE(Bridge().GetLoadPosition(), loadPosition);
        }
        else
        {
            EXPECT_EQ(Bridge().GetMidiInputRing().GetNumStored(), 1);
            ASSERT_EQ(midi.getNumEvents(), 1);
            EXPECT_EQ(EventsOf(midi)[0], (Event { 3, { 0xB0, 7, 100 } }));
            EXPECT_EQ(Bridge().GetLoadPosition(), loadPosition);
            // The 0.5 impulse written at sample 0 is gone: a skipped block is returned silent.
            EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
        }
        processor->releaseResources();
        // Whatever is left in the ring waits for the next processed block.
        juce::MidiMessage drained;
        // Drains the note the skipped case left in the ring, so the next case starts with an empty
        // ring and its stored count is exact.
        while (ReadMidiFifo(Bridge().GetMidiInputRing(), &drained, 1) == 1)
        {
        }
    }
}

TEST_F(ProcessorTest, CallbacksPerSecondFollowTheBlockLength)
{
    processor->prepareToPlay(44100.0, 512);
    struct Case
    {
        int samples, callbacks;
    };
    // 0 samples: the engine still runs and the load counts against 10 ms.
    for (const Case c : { Case { 128, 345 }, Case { 256, 172 }, Case { 64, 689 }, Case { 0, 100 } })
    {
        const int loadPosition = Bridge().GetLoadPosition();
        Block(c.samples);
        EXPECT_EQ(Bridge().callbacksPerSecond.load(), c.callbacks) << c.samples;
        EXPECT_EQ(Bridge().blockLength.load(), c.samples);
        EXPECT_EQ(Engine().GetBlockSize(), c.samples) << "the engine saw the block";
        // Each processed block advances the load ring by exactly one slot, wrapping at
        // kLoadRingLength.
        EXPECT_EQ(Bridge().GetLoadPosition(), (loadPosition + 1) % ExternalAudioSystem::kLoadRingLength);
        EXPECT_EQ(Bridge().GetDescription(), "e 44100 " + juce::String(c.callbacks));
    }
}

TEST_F(ProcessorTest, PreparingAgainReleasesTheEngineFirst)
{
    auto* probe = new Probe();
    InstallProcessor(Player().slots[3], probe);

    // Releasing before any preparation does not reach the engine's slots.
    processor->releaseResources(); // unprepared: the engine is not called
    EXPECT_EQ(probe->released, 0);

    processor->prepareToPlay(48000.0, 256);
    EXPECT_EQ(probe->released, 0);
    // Preparing a second time without a release in between releases the engine first, so the probe
    // sees one release before it is prepared at the new rate and block length.
    processor->prepareToPlay(44100.0, 128);
    EXPECT_EQ(probe->released, 1);
    EXPECT_EQ(Engine().GetSampleRate(), 44100);
    EXPECT_EQ(Bridge().blockLength.load(), 128);

    processor->releaseResources();
    EXPECT_EQ(probe->released, 2);
    // A release sets the bridge's sample rate back to 0, and a second release in a row does not
    // release the slots again.
    EXPECT_EQ(Bridge().sampleRate.load(), 0);
    processor->releaseResources();
    EXPECT_EQ(probe->released, 2);

    // Unprepared again: silence, MIDI untouched.
    DeviceSends(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    // While unprepared, a 0.3 input comes back as silence, the host gets no MIDI and the device's
    // note stays in the ring.
    EXPECT_EQ(Block(256, 0.3f).getNumEvents(), 0);
    EXPECT_EQ(buffer.getMagnitude(0, 0, 256), 0.0f);
    EXPECT_EQ(Bridge().GetMidiInputRing().GetNumStored(), 1);
}

// A long host block is processed as pieces of 256 samples: the engine sees
// every piece's audio, and each piece's MIDI comes back at its own offset.
TEST_F(ProcessorTest, A1024SampleBlockGivesTheMidiOfFour256SampleBlocks)
{
    // 8192 samples, which is 32 pieces of 256; both host block lengths divide it, so one run has
    // 32 blocks and the other 8.
    constexpr int kTotal = 32 * 256;
    std::vector<float> input(kTotal, 0.0f);
    // Loud pieces (in units of 256 samples): a note starts in each burst.
    for (const auto& [from, to] : { std::pair { 2, 5 }, std::pair { 9, 10 }, std::pair { 21, 27 } })
        for (int i = from * 256; i < to * 256; ++i)
            input[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));

    // Prepares first and installs the tracker after that, on the given processor's own player,
    // then feeds the stream in host blocks of `blockLength` and collects the MIDI on one timeline.
    auto run = [&](Tw2AudioProcessor& p, int blockLength) {
        p.prepareToPlay(44100.0, blockLength);
        InstallLevelTracker(*p.GetController().GetPlayer());
        std::vector<Event> events;
        juce::AudioBuffer<float> block(2, blockLength);
        juce::MidiBuffer blockMidi;
        // Reserves MIDI storage up front, so the processor's writes into the host buffer need not
        // grow it during the allocation count.
        blockMidi.ensureSize(4096);
        std::size_t allocations = 0;
        for (int start = 0; start < kTotal; start += blockLength)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom(c, 0, input.data() + start, blockLength);
            blockMidi.clear();
            // The counter covers processBlock alone; the test's own copying and event gathering
            // fall outside it.
            testsupport::AllocationCounter counter;
            p.processBlock(block, blockMidi);
            allocations += counter.Stop();
            const auto got = EventsOf(blockMidi, start);
            events.insert(events.end(), got.begin(), got.end());
        }
        // Every block, including the first after preparation, must process without a single
        // allocation.
        EXPECT_EQ(allocations, 0u) << "blocks of " << blockLength;
        return events;
    };

    const std::vector<Event> whole = run(*processor, 256);
    ScopedUserHome otherHome;
    Tw2AudioProcessor splitting(1);
    const std::vector<Event> split = run(splitting, 1024);

    EXPECT_EQ(CountStatus(whole, 0x90), 3);
    EXPECT_EQ(CountStatus(whole, 0x80), 3);
    // Positions and bytes must match exactly, so the 1024-sample run gives its notes at the same
    // samples as four 256-sample blocks would.
    EXPECT_EQ(split, whole);
    // The note of piece 9 starts 256 samples into the host's third block.
    bool offsetInsideBlock = false;
    for (const auto& e : split)
        offsetInsideBlock |= e.position == 9 * 256 && (e.bytes[0] & 0xF0) == 0x90;
    EXPECT_TRUE(offsetInsideBlock);
}

TEST_F(ProcessorTest, HostMidiOfALongBlockReachesThePieceItFallsIn)
{
    processor->prepareToPlay(44100.0, 1024);
    juce::AudioBuffer<float> block(2, 1024);
    block.clear();
    juce::MidiBuffer hostMidi;
    // Events at offsets 0, 300 and 1023 fall in pieces 0 (0 to 255), 1 (256 to 511) and 3 (768 to
    // 1023), so they come back at 0, 256 and 768.
    hostMidi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 5), 0);
    hostMidi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 6), 300);
    hostMidi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 7), 1023);
    processor->processBlock(block, hostMidi);
    // Each event passes through the frame of its piece and comes back at
    // that piece's start.
    EXPECT_EQ(EventsOf(hostMidi), (std::vector<Event> { { 0, { 0xB0, 1, 5 } },
                                                        { 256, { 0xB0, 1, 6 } },
                                                        { 768, { 0xB0, 1, 7 } } }));
}

// Both processors play the same script; the rack's master slot writes
// different left and right signals.
TEST_F(ProcessorTest, AMonoOutputBusReceivesTheLeftChannel)
{
    // For one channel, the mono layout is set before prepareToPlay, and the call must succeed.
    auto render = [](Tw2AudioProcessor& p, int channels) {
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add(juce::AudioChannelSet::mono());
            mono.outputBuses.add(juce::AudioChannelSet::mono());
            EXPECT_TRUE(p.setBusesLayout(mono));
        }
        p.prepareToPlay(44100.0, 256);
        CadenzPlayer& player = *p.GetController().GetPlayer();
        player.rackRoute.store(1);
        auto* master = new Probe();
        master->hook = [](AudioBlock& block, CadenzFrame&) {
            // Makes sure the block has a second channel before the hook writes to it.
            MakeBlockStereo(block);
            for (int i = 0; i < block.numSamples; ++i)
            {
                // Constant left 0.25 and right -0.5: distinct values, so the mono output shows
                // which channel or mix it took.
                block.Channel1()[i] = 0.25f;
                block.Channel2()[i] = -0.5f;
            }
        };
        InstallProcessor(player.slots[24], master);
        juce::AudioBuffer<float> block(channels, 256);
        juce::MidiBuffer midi;
        std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
        // Eight blocks of 256, giving 2048 samples per output channel.
        for (int b = 0; b < 8; ++b)
        {
            block.clear();
            p.processBlock(block, midi);
            for (int c = 0; c < channels; ++c)
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                        block.getReadPointer(c), block.getReadPointer(c) + 256);
        }
        return out;
    };

    const auto stereo = render(*processor, 2);
    ScopedUserHome otherHome;
    Tw2AudioProcessor monoProcessor(1);
    const auto mono = render(monoProcessor, 1);

    ASSERT_EQ(mono.size(), 1u);
    // The left channel must sound, so mono equal to left is not a match of two silences.
    EXPECT_GT(std::abs(stereo[0].back()), 0.0f);
    // Left and right differ, so mono matching left shows it is neither the right channel nor a mix
    // of the two.
    EXPECT_NE(stereo[0], stereo[1]);
    EXPECT_EQ(mono[0], stereo[0]);
}

// A NaN or an infinity from the host is silence to every slot, and one that
// the last slot makes reaches the host as silence; the blocks stay finite,
// a real reverb that met the input sounds on in the next block (a NaN used
// to stay in its tail for most of a second), and nothing allocates.
TEST_F(ProcessorTest, NonFiniteSamplesReachNeitherTheSlotsNorTheHost)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    processor->prepareToPlay(44100.0, 256);
    // Runs the queued start-up commands, so the default modules are loaded before the reverb goes
    // into its slot.
    ASSERT_TRUE(apptest::RunQueuedCommands(processor->GetController()));
    Player().rackRoute.store(1);
    // An empty result string means the load succeeded.
    ASSERT_EQ(processor->GetController().LoadPluginIntoSlot(26, 3, "Reverb (100_2751769258435193524)", {}), "");
    // Chain 1 sees the input; the last slot may write non-finite samples.
    auto* chain = new Probe();
    // Counts every non-finite sample the chain slot sees in its first channel; no case may raise
    // it above 0.
    std::atomic<int> nonFiniteSeen { 0 };
    chain->hook = [&](AudioBlock& block, CadenzFrame&) {
        for (int i = 0; i < block.numSamples; ++i)
            nonFiniteSeen += std::isfinite(block.Channel1()[i]) ? 0 : 1;
    };
    InstallProcessor(Player().slots[12], chain);
    auto* master = new Probe();
    std::atomic<float> written { 0.0f };
    std::atomic<int> writtenAt { -1 };
    // While `writtenAt` is 0 or more, the last slot overwrites that one sample in every channel
    // the block has, using the value in `written`.
    master->hook = [&](AudioBlock& block, CadenzFrame&) {
        if (writtenAt.load() >= 0)
            for (float* channel : { block.Channel1(), block.Channel2() })
                if (channel != nullptr)
                    channel[writtenAt.load()] = written.load();
    };
    InstallProcessor(Player().slots[27], master);

    const auto tone = [](int i) { return static_cast<float>(0.3 * std::sin(2.0 * M_PI * 330.0 * i / 44100.0)); };
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer hostMidi;
    hostMidi.ensureSize(Tw2AudioProcessor::kMidiBufferBytes);
    // Each run writes a fresh 330 Hz tone into both channels, applies the damage, processes the
    // block with no allocation allowed, checks every output sample is finite, and returns the peak
    // across both channels.
    const auto run = [&](const std::function<void(juce::AudioBuffer<float>&)>& damage) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                block.setSample(c, i, tone(i));
        damage(block);
        hostMidi.clear();
        testsupport::AllocationCounter counter;
        processor->processBlock(block, hostMidi);
        EXPECT_EQ(counter.Stop(), 0u);
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
            {
                EXPECT_TRUE(std::isfinite(block.getSample(c, i))) << c << ", " << i;
                peak = std::max(peak, std::abs(block.getSample(c, i)));
            }
        return peak;
    };
    // Twenty clean blocks first, so the chain and the reverb are running before any damage comes
    // in.
    for (int b = 0; b < 20; ++b)
        run([](auto&) {});

    struct Case
    {
        const char* name;
        std::function<void(juce::AudioBuffer<float>&)> damage;
    };
    const Case inputs[] = {
        { "one NaN", [&](auto& buffer) { buffer.setSample(0, 17, kNaN); } },
        { "infinities in the right channel", [&](auto& buffer) {
             // Every even sample of the right channel becomes infinite, alternating in sign:
             // indices divisible by 4 get +inf and the others -inf.
             for (int i = 0; i < 256; i += 2)
                 buffer.setSample(1, i, i % 4 == 0 ? kInf : -kInf);
         } },
        { "a whole block of NaN", [&](auto& buffer) {
             for (int c = 0; c < 2; ++c)
                 juce::FloatVectorOperations::fill(buffer.getWritePointer(c), kNaN, 256);
         } },
    };
    for (const Case& c : inputs)
    {
        SCOPED_TRACE(c.name);
        run(c.damage);
        // The counter accumulates over all cases, so 0 here means no slot has seen a bad sample so
        // far.
        EXPECT_EQ(nonFiniteSeen.load(), 0);
        // The clean block after the damage must still carry signal above 0.001.
        EXPECT_GT(run([](auto&) {}), 0.001f) << "the next block is silent";
    }

    for (const float value : { kNaN, kInf, -kInf })
    {
        SCOPED_TRACE(value);
        written = value;
        // The last slot writes the bad value at sample 100 of each channel.
        writtenAt = 100;
        run([](auto&) {});
        // The host receives 0 at the bad sample.
        EXPECT_EQ(block.getSample(0, 100), 0.0f);
        EXPECT_EQ(block.getSample(1, 100), 0.0f);
        // The sample just before it keeps its signal, so only the bad sample was cleared, not the
        // whole block.
        EXPECT_NE(block.getSample(0, 99), 0.0f);
        // Stops the last slot from writing, so the following block is clean.
        writtenAt = -1;
        EXPECT_GT(run([](auto&) {}), 0.001f) << "the next block is silent";
    }
}

// The default modules (tracker, Dynamics, MIDI Output) loaded as at
// start-up, and the splitter in the output stage: everything is prepared in
// prepareToPlay, so the first block after it (a start or a rate change)
// allocates nothing, and neither do the blocks after it.
TEST(ProcessorFirstBlockTest, TheFirstBlockAfterPreparationAllocatesNothing)
{
    ScopedUserHome home;
    Tw2AudioProcessor processor(0);
    ASSERT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
    // The start-up commands must have filled the tracking slot, so the tracker's allocations are
    // part of what is counted.
    ASSERT_FALSE(processor.GetController().GetPlayer()->slots[CadenzPlayer::kTrackingSlot].IsEmpty());

    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(Tw2AudioProcessor::kMidiBufferBytes);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Sets the rate and block size the way a host does before calling prepareToPlay.
        processor.setRateAndBufferSizeDetails(rate, 256);
        processor.prepareToPlay(rate, 256);
        std::size_t first = 0, later = 0;
        for (int b = 0; b < 40; ++b)
        {
            // A plucked 220 Hz tone, so that the tracker finds a note.
            for (int i = 0; i < 256; ++i)
            {
                // Time runs on across blocks, so the tone is one continuous pluck decaying at
                // exp(-2t) and not restarted each block.
                const double t = (b * 256 + i) / rate;
                const float x = static_cast<float>(0.4 * std::exp(-2.0 * t) * std::sin(2.0 * M_PI * 220.0 * t));
                block.setSample(0, i, x);
                block.setSample(1, i, x);
            }
            midi.clear();
            testsupport::AllocationCounter counter;
            processor.processBlock(block, midi);
            (b == 0 ? first : later) += counter.Stop();
        }
        EXPECT_EQ(first, 0u) << "the first block at " << rate << " Hz";
        EXPECT_EQ(later, 0u) << "the later blocks at " << rate << " Hz";
    }
}

TEST(ProcessorStandaloneTest, TheStandaloneApplicationHandsNoMidiToTheHost)
{
    ScopedUserHome home;
    // The wrapper type has to be set before construction to make this processor standalone, and is
    // reset afterwards so later processors are not.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    Tw2AudioProcessor processor(0);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_TRUE(processor.GetController().IsStandalone());
    EXPECT_TRUE(processor.GetController().GetAudioSystem()->standalone);

    processor.prepareToPlay(44100.0, 256);
    processor.GetController().GetAudioSystem()->GetMidiInputCallback().handleIncomingMidiMessage(
        nullptr, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 1), 0);
    processor.processBlock(block, midi);
    // In the standalone variant the host buffer comes back empty, even its own controller is gone,
    // and the device's note does not appear in it.
    EXPECT_EQ(midi.getNumEvents(), 0);
}

// The system's MIDI devices as a machine with an ALSA sequencer offers them:
// no device, and a virtual output whose messages the test records with the
// sample position of the block they were sent in.
class RecordingMidiSystem : public MidiDeviceBackend
{
public:
    struct Sent
    {
        // The start of the block during which the message was sent, not the message's exact
        // sample.
        std::int64_t position;
        juce::MidiMessage message;
    };

    struct Log
    {
        // Guards `sent`, which the port appends to and the test reads after rendering.
        std::mutex mutex;
        std::vector<Sent> sent;
        // Set by the test before each block and read by the port in SendNow without taking the
        // mutex, hence atomic.
        std::atomic<std::int64_t> blockStart { 0 };
        // The name of each virtual output created.
        juce::StringArray virtualOutputs;
    };

    explicit RecordingMidiSystem(std::shared_ptr<Log> log) : log(std::move(log)) {}

    // Reports the backend as available but offers no output devices, and opening one gives null,
    // so only a virtual output can carry messages.
    bool IsAvailable() override { return true; }
    juce::Array<juce::MidiDeviceInfo> GetOutputDevices() override { return {}; }
    std::unique_ptr<MidiOutputPort> OpenOutput(const juce::MidiDeviceInfo&) override { return nullptr; }
    // Records the requested name and returns a port that shares this log.
    std::unique_ptr<MidiOutputPort> CreateVirtualOutput(const juce::String& name) override
    {
        log->virtualOutputs.add(name);
        return std::make_unique<Port>(log, name);
    }

private:
    class Port : public MidiOutputPort
    {
    public:
        Port(std::shared_ptr<Log> log, juce::String name) : log(std::move(log)), name(std::move(name)) {}
        void SendNow(const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> lock(log->mutex);
            // Stamps each message with the current block start under the lock.
            log->sent.push_back({ log->blockStart.load(), message });
        }
        juce::String GetName() const override { return name; }

    private:
        std::shared_ptr<Log> log;
        juce::String name;
    };

    std::shared_ptr<Log> log;
};

TEST(ProcessorStandaloneTest, ARecordingsNotesLeaveThroughTheVirtualMidiOutput)
{
    ScopedUserHome home;
    auto log = std::make_shared<RecordingMidiSystem::Log>();
    // As the standalone wrapper creates it: the wrapper type first, then the
    // entry's processor with the next instance number.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    // Constructed as the standalone wrapper constructs it: the next instance number and a MIDI
    // system of the test's own.
    Tw2AudioProcessor processor(Tw2AudioProcessor::TakeInstanceNumber(), std::make_unique<RecordingMidiSystem>(log));
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_TRUE(processor.GetController().IsStandalone());
    ASSERT_TRUE(apptest::RunQueuedCommands(processor.GetController()));
    // Exactly one virtual output is created once the start-up commands have run.
    EXPECT_EQ(log->virtualOutputs.size(), 1) << "the MIDI Output module chose the virtual output";

    const juce::File wav = apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
    ASSERT_NE(reader, nullptr);
    // Prepared at the recording's own rate, so the tracker sees the notes at their true pitch and
    // timing.
    processor.prepareToPlay(reader->sampleRate, 256);
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    int hostEvents = 0;
    for (std::int64_t start = 0; start < reader->lengthInSamples; start += 256)
    {
        block.clear();
        reader->read(&block, 0, 256, start, true, true);
        // Set before processBlock, so any message sent while the block is processed carries this
        // block's start.
        log->blockStart.store(start);
        midi.clear();
        processor.processBlock(block, midi);
        hostEvents += midi.getNumEvents();
    }
    processor.releaseResources();
    // All notes leave through the virtual output; none are handed to the host.
    EXPECT_EQ(hostEvents, 0);

    // Every reference note left as a note-on of its pitch within 100 ms.
    std::vector<std::pair<double, int>> onsets;
    {
        const std::lock_guard<std::mutex> lock(log->mutex);
        for (const auto& s : log->sent)
            if (s.message.isNoteOn())
                onsets.emplace_back(static_cast<double>(s.position) / reader->sampleRate, s.message.getNoteNumber());
    }
    juce::StringArray lines;
    // The reference is a CSV beside the recording: onset time in the first field, pitch in the
    // third.
    wav.withFileExtension("csv").readLines(lines);
    int reference = 0, found = 0;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens(line, ",", "");
        // Skips lines with fewer than three fields or whose first field is not a plain number,
        // such as a header.
        if (fields.size() < 3 || fields[0].isEmpty() || !fields[0].containsOnly("0123456789."))
            continue;
        ++reference;
        const double onset = fields[0].getDoubleValue();
        const int pitch = fields[2].getIntValue();
        for (const auto& [time, note] : onsets)
            if (note == pitch && time >= onset - 0.02 && time <= onset + 0.1)
            {
                ++found;
                break;
            }
    }
    // At least eleven reference notes, all but one found, and at most 1.5 note-ons per reference
    // note, so spurious notes are limited too.
    ASSERT_GT(reference, 10);
    EXPECT_GE(found, reference - 1) << found << " of " << reference << " notes, " << onsets.size() << " note-ons";
    EXPECT_LE(onsets.size(), static_cast<size_t>(reference) * 3 / 2);
}

// Strummed chords through the MIDI machines as a player sets them up: the
// default Dynamics, then Sustain with the pedal pressed and lifted twice on
// the MIDI input, then the Transposer an interval of three octaves up,
// retriggering each note whenever its modulator (a slow wobble) crosses the
// middle, then the MIDI Output. What leaves through the virtual output ends
// every note it starts, and every note is a tracked note or one three
// octaves above it, never one wrapped round the MIDI range.
TEST(ProcessorStandaloneTest, SustainAndTransposerInTheMidiSlotsLeaveNoNoteHanging)
{
    ScopedUserHome home;
    auto log = std::make_shared<RecordingMidiSystem::Log>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    Tw2AudioProcessor processor(Tw2AudioProcessor::TakeInstanceNumber(), std::make_unique<RecordingMidiSystem>(log));
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    TonewireInterface& controller = processor.GetController();
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    // Sustain in slot 4 and the Transposer in slot 5; an empty result means the load succeeded.
    ASSERT_EQ(controller.LoadPluginIntoSlot(4, 2, "Sustain", {}), "");
    ASSERT_EQ(controller.LoadPluginIntoSlot(5, 2, "Transposer", {}), "");

    const VSTHostProcessor::Ptr slot5 = controller.GetPlayer()->slots[5].GetProcessor();
    // The slot's processor must be the module host holding the Transposer, so its module's
    // controls can be set directly.
    auto* transposer = dynamic_cast<ModuleHostProcessor*>(slot5.get());
    ASSERT_NE(transposer, nullptr);
    ASSERT_EQ(transposer->GetName(), "Transposer");
    transposer->GetModule()->controlValues[1][0].store(1.0f); // 5 octave steps
    transposer->GetModule()->controlValues[2][0].store(1.0f); // 12 semitone steps: +36
    ModulationAssignment wobble;
    wobble.source = kModulationDecayingSine;
    wobble.rate = 0.1f;
    wobble.amount = 0.999f;
    transposer->SetModulation(5, wobble);

    const juce::File wav = apptest::SourceRoot().getChildFile("data/recordings/poly/pub_strum_steel.wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
    ASSERT_NE(reader, nullptr);
    processor.prepareToPlay(reader->sampleRate, 256);
    const std::int64_t length = reader->lengthInSamples;
    // Pedal messages go at 1/4, 3/5, 3/4 and 9/10 of the recording; even-numbered ones press
    // (127), odd-numbered ones lift (0), so the pedal ends up lifted.
    const std::int64_t pedalAt[4] = { length / 4, length * 3 / 5, length * 3 / 4, length * 9 / 10 };
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    int pedals = 0;
    // The recording, then a second of silence for the last notes to end.
    for (std::int64_t start = 0; start < length + static_cast<std::int64_t>(reader->sampleRate); start += 256)
    {
        block.clear();
        if (start < length)
            reader->read(&block, 0, 256, start, true, true);
        // At most one pedal message per block, sent through the device input before that block is
        // processed; the counter advances after its parity picks the value.
        if (pedals < 4 && start >= pedalAt[pedals])
            controller.GetAudioSystem()->GetMidiInputCallback().handleIncomingMidiMessage(
                nullptr, juce::MidiMessage::controllerEvent(1, 64, pedals++ % 2 == 0 ? 127 : 0));
        midi.clear();
        processor.processBlock(block, midi);
    }
    ASSERT_EQ(pedals, 4);

    // Keyed by channel and note; 1 while the note sounds and 0 after its note-off.
    std::map<std::pair<int, int>, int> sounding;
    int noteOns = 0, transposed = 0, strays = 0;
    {
        const std::lock_guard<std::mutex> lock(log->mutex);
        for (const auto& sent : log->sent)
        {
            const juce::MidiMessage& m = sent.message;
            // No message may exceed three bytes, and every data byte must stay below 0x80.
            ASSERT_LE(m.getRawDataSize(), 3);
            for (int i = 1; i < m.getRawDataSize(); ++i)
                EXPECT_LT(m.getRawData()[i], 0x80) << "a data byte with its top bit set";
            const auto key = std::make_pair(m.getChannel(), m.getNoteNumber());
            if (m.isNoteOn())
            {
                ++noteOns;
                EXPECT_GE(m.getNoteNumber(), 28) << "a note below the tracked range";
                // 76 is 40 plus the 36-semitone shift; a note-on at or above it counts as
                // transposed.
                transposed += m.getNoteNumber() >= 36 + 40 ? 1 : 0;
                // A second note-on for a sounding note just sets it to 1 again, so a retrigger
                // needs only one note-off to end.
                sounding[key] = 1;
            }
            else if (m.isNoteOff())
            {
                // A note-off for a note not sounding is a stray; operator[] adds such a key as 0
                // first.
                strays += sounding[key] == 0 ? 1 : 0;
                sounding[key] = 0;
            }
        }
    }
    int hanging = 0;
    // Sums the notes still marked as sounding after the last message; it must come to 0.
    for (const auto& [key, on] : sounding)
        hanging += on;
    EXPECT_EQ(hanging, 0);
    EXPECT_EQ(strays, 0);
    EXPECT_GT(noteOns, 20);
    EXPECT_GT(transposed, 0);
    // Some notes are transposed but not all, so both the tracked notes and the notes three octaves
    // up leave the output.
    EXPECT_LT(transposed, noteOns);
    processor.releaseResources();
}

TEST(ProcessorRateTest, AnUntrackedRateWritesOneWarningLine)
{
    ScopedUserHome home;
    const juce::String warning = "Warning: Pitch tracking is off at 32000 Hz: notes are tracked at 44.1, 48, 88.2, "
                                 "96, 176.4 and 192 kHz";
    {
        Tw2AudioProcessor processor(0);
        // 32000 Hz is prepared twice in a row and followed by a tracked rate, yet only one warning
        // line is written; the inner scope ends the processor's life before the log is read.
        for (double rate : { 44100.0, 48000.0, 96000.0, 32000.0, 32000.0, 44100.0 })
            processor.prepareToPlay(rate, 256);
    }
    const juce::StringArray lines = apptest::ReadLogLines(home.GetLogFile());
    int warnings = 0;
    for (const auto& line : lines)
        warnings += line.startsWith("Warning: Pitch tracking") ? 1 : 0;
    EXPECT_EQ(warnings, 1) << lines.joinIntoString("\n");
    EXPECT_TRUE(lines.contains(warning)) << lines.joinIntoString("\n");
}

TEST(ProcessorInstanceTest, InstanceNumbersCountUpFromZero)
{
    const int first = Tw2AudioProcessor::TakeInstanceNumber();
    // Each call returns the next number, one above the last.
    EXPECT_EQ(Tw2AudioProcessor::TakeInstanceNumber(), first + 1);
    ScopedUserHome home;
    Tw2AudioProcessor processor(7);
    // The number passed to the constructor is the instance number the controller reports.
    EXPECT_EQ(processor.GetController().GetInstanceNumber(), 7);
}

// A host's offline render with the reverb loaded is complete: it equals,
// sample for sample, a real-time render in which no far tail can be late
// (after every block the reverb's tail threads finish every job begun).
TEST(ProcessorOfflineTest, AnOfflineRenderWithTheReverbEqualsOneWhoseTailsAreNeverLate)
{
    constexpr int kBlock = 256;
    // 160 blocks of 256 give 40960 samples per channel.
    constexpr int kBlocks = 160; // five of the reverb's tail blocks
    constexpr int kTailBlock = static_cast<int>(ConvolverProcessor::kTailBlockSize);
    // A decaying 196 Hz tone over the first 20000 samples, then silence, so the rest of the render
    // is the reverb's tail.
    const auto input = [](int i) {
        const double t = i / 44100.0;
        return i < 20000 ? static_cast<float>(0.4 * std::exp(-4.0 * t) * std::sin(2.0 * M_PI * 196.0 * t)) : 0.0f;
    };
    const auto render = [&](bool offline, std::vector<float>& out) {
        ScopedUserHome home;
        Tw2AudioProcessor processor(0);
        // Real-time or offline mode is set before prepareToPlay.
        processor.setNonRealtime(offline);
        processor.prepareToPlay(44100.0, kBlock);
        TonewireInterface& controller = processor.GetController();
        ASSERT_TRUE(apptest::RunQueuedCommands(controller));
        controller.GetPlayer()->rackRoute.store(1);
        ASSERT_EQ(controller.LoadPluginIntoSlot(27, 4, "Reverb (100_2751769258435193524)", {}), "");
        const auto reverb = controller.GetPlayer()->slots[27].GetProcessor();
        // The reverb slot must hold a ReverbProcessor; the reference cast throws if it does not.
        const ConvolverProcessor* convolution = dynamic_cast<ReverbProcessor&>(*reverb).GetReverb().GetProcessor();
        ASSERT_NE(convolution, nullptr);
        ASSERT_EQ(convolution->GetNumConvolvers(), 2);

        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < kBlocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample(c, i, input(b * kBlock + i));
            midi.clear();
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    out.push_back(buffer.getSample(c, i));
            if (!offline)
                for (int k = 0; k < 2; ++k)
                {
                    // After block b each convolver must have finished (b + 1) * 256 / kTailBlock
                    // jobs, rounded down, so the count rises by one each time the rendered length
                    // passes a whole tail block.
                    const auto jobs = static_cast<std::uint64_t>((b + 1) * kBlock / kTailBlock);
                    ASSERT_TRUE(testsupport::WaitUntil(
                        [&] { return convolution->GetConvolver(k)->GetFinishedJobs() >= jobs; },
                        testsupport::WorkWatch(), {}, 1))
                        << "convolver " << k << " stopped after " << convolution->GetConvolver(k)->GetFinishedJobs()
                        << " jobs of " << jobs;
                }
        }
        for (int k = 0; k < 2; ++k)
        {
            // In both modes no tail arrived late, and each convolver finished at least one job
            // fewer than the number of whole tail blocks rendered.
            EXPECT_EQ(convolution->GetConvolver(k)->GetLateTails(), 0u);
            EXPECT_GE(convolution->GetConvolver(k)->GetFinishedJobs(),
                      static_cast<std::uint64_t>(kBlocks * kBlock / kTailBlock - 1));
        }
    };

    std::vector<float> neverLate;
    render(false, neverLate);
    std::vector<float> offline;
    render(true, offline);
    ASSERT_EQ(offline.size(), neverLate.size());
    int differing = 0;
    double farTail = 0.0; // from 16384 samples after the input's end only the background tail sounds
    for (std::size_t j = 0; j < offline.size(); ++j)
    {
        differing += offline[j] == neverLate[j] ? 0 : 1;
        // Output is stored block by block, each block holding 256 left samples then 256 right
        // samples; for example j = 700 is block 1, left sample 188, so frame 256 + 188 = 444.
        const std::size_t frame = j / (2 * kBlock) * kBlock + j % kBlock;
        // The far tail is taken from 2 * kTailBlock samples after the input ends at sample 20000.
        if (frame >= 20000 + 2 * static_cast<std::size_t>(kTailBlock))
            farTail += static_cast<double>(offline[j]) * offline[j];
    }
    EXPECT_EQ(differing, 0);
    // The far tail carries energy, so the exact sample-for-sample match also covers the part of
    // the output made from the latest tails.
    EXPECT_GT(farTail, 0.0);
}
} // namespace
