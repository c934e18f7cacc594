// The standalone application as a Linux musician meets it: its audio
// devices include JACK beside ALSA (and JACK really plays, on a dummy
// server, with the application as the client "Tonewire"); the device's
// outputs never hold the input, not even while a block is processed; a
// fresh start tracks what comes in on the audio input; the built
// application answers --help, says in one line that it needs an X display
// when there is none, and, run on a virtual X display, keeps its settings
// in the user's folder and quits in order on SIGTERM or a hang-up, leaving nothing in
// the temporary folder, even while a script is being tried, and a stop from
// its terminal then holds nothing against the script.

#include "app/StandaloneSettings.h"
#include "app/plugin/StandaloneAudioPath.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "platform/ProcessTime.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"
#include "tests/support/ScratchFolder.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

namespace
{
// Called by the processor with each block, as it starts on it (`finished`
// false) and once it has written its result (true); set by a test that
// drives the device itself, on the test's thread.
std::function<void(juce::AudioBuffer<float>&, juce::MidiBuffer&, bool finished)> blockProbe;

class ProbedProcessor : public Tw2AudioProcessor
{
public:
    using Tw2AudioProcessor::Tw2AudioProcessor;
    using Tw2AudioProcessor::processBlock;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (blockProbe)
            blockProbe(buffer, midi, false);
        Tw2AudioProcessor::processBlock(buffer, midi);
        if (blockProbe)
            blockProbe(buffer, midi, true);
    }
};
} // namespace

// The processor the framework's standalone holder creates, as the plug-in's
// entry makes it (without the editor, which these tests do not open).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ProbedProcessor(Tw2AudioProcessor::TakeInstanceNumber());
}

namespace
{
using apptest::ChildProgram;
using apptest::FindOnPath;
using apptest::ScopedEnvironment;

class CallbackCounter : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputChannels,
                                          int samples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < outputChannels; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear(outputs[c], samples);
        blocks.fetch_add(1);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
};

// A JACK server with the dummy driver, named after this process, which the
// process's own JACK clients use while the object lives; what it leaves in
// shared memory goes with it.
class DummyJackServer
{
public:
    DummyJackServer(const juce::File& work, int rate)
        : name("tonewire-standalone-" + juce::String(::getpid())),
          serverName("JACK_DEFAULT_SERVER", name),
          noReservation("JACK_NO_AUDIO_RESERVATION", "1"),
          log(work.getChildFile("jackd.txt"))
    {
        // The driver's clock runs at a quarter of real time, and the server
        // waits for every client's cycle: on a busy machine the player and
        // the application still get each cycle's audio whole, only later.
        daemon = std::make_unique<ChildProgram>(
            std::vector<std::string> { FindOnPath("jackd").getFullPathName().toStdString(), "--no-realtime", "--sync",
                                       "--timeout", "10000", "-n", name.toStdString(), "-d", "dummy", "-r",
                                       std::to_string(rate), "-p", "256", "-w",
                                       std::to_string(4 * 256 * 1000000 / rate) },
            log);
        // Waits for as long as the server and the tool that asks it work.
        ChildProgram ready({ FindOnPath("jack_wait").getFullPathName().toStdString(), "-w" },
                           work.getChildFile("wait.txt"));
        testsupport::WorkWatch watch({ daemon->Group(), ready.Group() }, false);
        while (ready.Running() && daemon->Running() && watch.Going())
            ::usleep(10000);
        running = ready.Wait(0.0) == 0;
        if (!running)
            startFailure = "jack_wait -w " + juce::String(watch.Why().empty() ? "ended" : "gave up, " + watch.Why())
                           + ":\n" + work.getChildFile("wait.txt").loadFileAsString();
    }

    // The server's process group: its work is what the clients wait for.
    int Group() const { return daemon->Group(); }

    ~DummyJackServer()
    {
        daemon->Stop(5.0);
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
            if (entry.path().filename().string().find(("_" + name + "_").toStdString()) != std::string::npos)
                std::filesystem::remove(entry.path(), ignored);
    }

    // The tools these tests drive a server with, all from jackd2.
    static bool Installed()
    {
        return FindOnPath("jackd").existsAsFile() && FindOnPath("jack_wait").existsAsFile()
               && FindOnPath("jack_lsp").existsAsFile();
    }

    bool Running() const { return running; }
    bool Alive() { return daemon->Running(); }
    // The server's output, after what went wrong as it started, if anything.
    juce::String Log() const { return startFailure + "jackd:\n" + log.loadFileAsString(); }

private:
    apptest::JackServerLock lock; // taken first, released after the server has gone
    juce::String name;
    ScopedEnvironment serverName;
    ScopedEnvironment noReservation;
    juce::File log;
    std::unique_ptr<ChildProgram> daemon;
    bool running = false;
    juce::String startFailure;
};

TEST(StandaloneAudioTest, JackIsOfferedBesideAlsaAndPlaysOnAJackServer)
{
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes(types);
    juce::StringArray names;
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : types)
    {
        names.add(type->getTypeName());
        if (type->getTypeName() == "JACK")
            jack = type;
    }
    EXPECT_TRUE(names.contains("ALSA")) << names.joinIntoString(", ");
    ASSERT_NE(jack, nullptr) << names.joinIntoString(", ");

    if (!DummyJackServer::Installed())
        GTEST_SKIP() << "no jackd here (scripts/setup.sh installs jackd2): JACK is offered, not played";

    const juce::File work = apptest::TestRoot().getChildFile("jack-" + juce::String(::getpid()));
    work.createDirectory();
    DummyJackServer server(work, 48000);
    ASSERT_TRUE(server.Running()) << server.Log();

    // A busy machine that keeps this process from the server's messages for
    // long can spoil the device in two ways: the server refuses the client
    // (it waits two seconds for each of a new client's answers), or the
    // framework's device reads its connections before the server's graph
    // holds them and, told of them no more, never calls back. Neither says
    // so; the device is then made anew, as a user would choose it again.
    std::unique_ptr<juce::AudioIODevice> device;
    juce::BigInteger channels;
    channels.setRange(0, 2, true);
    juce::StringArray tries;
    for (testsupport::WorkWatch opening({ server.Group() }, true); tries.size() < 20 && server.Alive();)
    {
        jack->scanForDevices();
        const juce::StringArray outputs = jack->getDeviceNames(false);
        const juce::StringArray inputs = jack->getDeviceNames(true);
        if (outputs.isEmpty() || inputs.isEmpty())
        {
            tries.add("no device offered");
            continue;
        }
        device.reset(jack->createDevice(outputs[0], inputs[0]));
        if (device == nullptr)
        {
            tries.add("no device made of " + outputs[0]);
            continue;
        }
        const juce::String error = device->open(channels, channels, 48000.0, 256);
        if (error.isEmpty() && device->getActiveInputChannels() == channels
            && device->getActiveOutputChannels() == channels)
            break;
        tries.add(error.isNotEmpty() ? error
                                     : "connected inputs " + device->getActiveInputChannels().toString(2) + ", outputs "
                                           + device->getActiveOutputChannels().toString(2));
        device.reset();
        if (!opening.Going())
        {
            tries.add(opening.Why());
            break;
        }
    }
    ASSERT_NE(device, nullptr) << "tries: " << tries.joinIntoString("; ") << "\n" << server.Log();
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    CallbackCounter counter;
    device->start(&counter);
    // The device learns of later connections on the message thread, as in
    // the application: keep the message loop running while waiting. The
    // server, once running, works without end: bounded by its processor
    // time and this process's. A server that drops the client closes the
    // device: no more is awaited then.
    testsupport::WorkWatch watch({ server.Group() }, true, { 60.0, 120.0 });
    while (counter.blocks.load() < 20 && device->isOpen() && watch.Going())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    if (counter.blocks.load() < 20)
    {
        ChildProgram connections({ FindOnPath("jack_lsp").getFullPathName().toStdString(), "-c" },
                                 work.getChildFile("connections.txt"));
        connections.WaitWhileWorking();
        ADD_FAILURE() << "awaited 20 blocks from the server, got " << counter.blocks.load() << " ("
                      << (watch.Why().empty() ? "the device closed" : "gave up, " + watch.Why())
                      << "); device open " << device->isOpen() << ", playing " << device->isPlaying() << ", inputs "
                      << device->getActiveInputChannels().toString(2) << ", outputs "
                      << device->getActiveOutputChannels().toString(2) << ", xruns " << device->getXRunCount()
                      << ", earlier tries: " << tries.joinIntoString("; ") << "\nconnections:\n"
                      << work.getChildFile("connections.txt").loadFileAsString() << server.Log();
    }

    // Patchbays show the client by the product's name.
    ChildProgram ports({ FindOnPath("jack_lsp").getFullPathName().toStdString() }, work.getChildFile("ports.txt"));
    EXPECT_EQ(ports.WaitWhileWorking(), 0);
    const juce::StringArray listed = juce::StringArray::fromLines(work.getChildFile("ports.txt").loadFileAsString());
    EXPECT_TRUE(listed.contains("Tonewire:in_1") && listed.contains("Tonewire:out_1")) << listed.joinIntoString("\n");

    device->stop();
    device->close();
}

// An audio device that plays when the test says so: Play hands one block of
// the test's buffers to the callback the device was started with, on the
// test's thread.
class DrivenDevice : public juce::AudioIODevice
{
public:
    static constexpr int kBlock = 256;

    DrivenDevice() : juce::AudioIODevice("Driven", "Driven") {}
    ~DrivenDevice() override { close(); }

    void Play(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
    {
        ASSERT_NE(callback, nullptr);
        callback->audioDeviceIOCallbackWithContext(input.getArrayOfReadPointers(), input.getNumChannels(),
                                                   output.getArrayOfWritePointers(), output.getNumChannels(),
                                                   input.getNumSamples(), {});
    }

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { kBlock }; }
    int getDefaultBufferSize() override { return kBlock; }
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr || newCallback == callback)
            return;
        stop();
        newCallback->audioDeviceAboutToStart(this);
        callback = newCallback;
    }
    void stop() override
    {
        if (auto* stopped = std::exchange(callback, nullptr))
            stopped->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return kBlock; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
};

class DrivenDeviceType : public juce::AudioIODeviceType
{
public:
    DrivenDeviceType() : juce::AudioIODeviceType("Driven") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return { "Driven" }; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return new DrivenDevice(); }
};

// The threads of process `pid`, a line each: number, name, state (R: it
// runs or waits for a processor) and the kernel function it waits in.
std::string ThreadStates(int pid)
{
    std::string lines;
    const juce::File tasks("/proc/" + juce::String(pid) + "/task");
    for (const auto& task : tasks.findChildFiles(juce::File::findDirectories, false))
    {
        const juce::String stat = task.getChildFile("stat").loadFileAsString();
        lines += (task.getFileName() + " " + stat.fromFirstOccurrenceOf("(", true, false).upToLastOccurrenceOf(")", true, false)
                  + " " + stat.fromLastOccurrenceOf(")", false, false).trimStart().upToFirstOccurrenceOf(" ", false, false)
                  + " " + task.getChildFile("wchan").loadFileAsString() + "\n")
                     .toStdString();
    }
    return lines;
}

// A JACK server takes a client's outputs as they are when its cycle ends,
// whether the client has finished or not: the device's output buffers must
// never hold the input, not even while the processor works on the block.
// The processor still gets the input (silence while it is muted) in pieces
// of the device's announced length, with the MIDI of the input devices, and
// the device gets each piece's result in its place.
//
// It runs in a child whose C library fills every block it hands out with
// 0x3f (about 0.75 in every float), so that a buffer of silence is silent
// because the path cleared it, not by luck. The setting is the child's from
// its start: changed while the holder's background threads allocate, it
// can hand one of them a calloc that is not zero. (AddressSanitizer's
// allocator, which the setting does not reach, fills new memory with 0xbe.)
TEST(StandaloneAudioTest, TheDeviceOutputsNeverHoldTheInputWhileABlockIsProcessed)
{
    apptest::ScopedUserHome home;
    const std::string exe =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    const juce::File output = home.GetConfigHome().getChildFile("child.txt");
    {
        ChildProgram child({ exe, "--gtest_filter=StandaloneAudioChild.DISABLED_DeviceOutputs",
                             "--gtest_also_run_disabled_tests" },
                           output, { { "MALLOC_PERTURB_", "192" } });
        ASSERT_TRUE(child.Started());
        const int code = child.WaitWhileWorking();
        // What each of its threads did as the wait gave up tells a hang from a starved child.
        ASSERT_EQ(code, 0) << (code == -1 ? child.WhyWaitGaveUp() + "; its threads:\n" + ThreadStates(child.Group())
                                          : std::string())
                           << "\n" << output.loadFileAsString();
    }
    EXPECT_TRUE(output.loadFileAsString().contains("[  PASSED  ] 1 test")) << output.loadFileAsString();
}

// The child of the test above.
TEST(StandaloneAudioChild, DISABLED_DeviceOutputs)
{
    ASSERT_STREQ(std::getenv("MALLOC_PERTURB_"), "192")
        << "started by StandaloneAudioTest.TheDeviceOutputsNeverHoldTheInputWhileABlockIsProcessed";
    apptest::ScopedUserHome home;
    juce::StandalonePluginHolder holder(OpenStandaloneSettings("Tonewire").release(), true);
    holder.deviceManager.addAudioDeviceType(std::make_unique<DrivenDeviceType>());
    holder.deviceManager.setCurrentAudioDeviceType("Driven", true);
    auto* device = dynamic_cast<DrivenDevice*>(holder.deviceManager.getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    StandaloneAudioPath path(holder);

    struct Case
    {
        const char* what;
        int samples;
        bool muted;
        std::vector<int> pieces;
    };
    const Case cases[] = {
        { "a block as long as announced", 256, false, { 256 } },
        { "a longer block", 600, false, { 256, 256, 88 } },
        { "the input muted", 256, true, { 256 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The holder's switch reaches the audio thread through the message loop.
        holder.getMuteInputValue() = c.muted;
        testsupport::WaitUntil([&] { return holder.muteInput.load() == c.muted; }, testsupport::WorkWatch(),
                               [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }, 0);

        // Input samples that are all different and never zero; outputs that
        // hold what the device's buffers held before, as JACK's may.
        juce::AudioBuffer<float> input(2, c.samples), output(2, c.samples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.samples; ++i)
                input.setSample(ch, i, 0.25f + 0.5f * static_cast<float>(ch * c.samples + i) / (2.0f * c.samples));

        // Each piece's result is a value of its own: -1 for the first, -2
        // for the next.
        const auto result = [](int sample) { return -1.0f - static_cast<float>(sample / DrivenDevice::kBlock); };
        int inputInOutputs = 0, notSilentYet = 0, unlikeInput = 0, notes = 0, offset = 0;
        std::vector<int> pieces;
        double noteMs = 0.0, blockMs = 0.0;
        blockProbe = [&](juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool finished) {
            const int n = buffer.getNumSamples();
            if (finished)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), result(offset), n);
                pieces.push_back(n);
                offset += n;
                return;
            }
            if (offset == 0)
                blockMs = juce::Time::getMillisecondCounterHiRes();
            // What a server would take now: the earlier pieces' results,
            // then silence.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.samples; ++i)
                {
                    inputInOutputs += output.getSample(ch, i) == input.getSample(ch, i);
                    notSilentYet += output.getSample(ch, i) != (i < offset ? result(i) : 0.0f);
                }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    unlikeInput += buffer.getSample(ch, i) != (c.muted ? 0.0f : input.getSample(ch, offset + i));
            for (const auto event : midi)
                notes += event.getMessage().isNoteOn();
        };
        // The player hands a block only the MIDI of the last 32 blocks' time
        // before it: a note that a busy machine kept from its block longer
        // than that may be gone (as it would be behind a device that stalled
        // so long), and the block is played again.
        const double keptMs = 32.0 * DrivenDevice::kBlock / 48000.0 * 1000.0;
        testsupport::WorkWatch tries;
        do
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(output.getWritePointer(ch), 9.0f, c.samples);
            inputInOutputs = notSilentYet = unlikeInput = notes = offset = 0;
            pieces.clear();
            // A note from a MIDI input device, stamped with its arrival as
            // the devices stamp theirs.
            juce::MidiMessage note = juce::MidiMessage::noteOn(1, 64, 0.5f);
            noteMs = juce::Time::getMillisecondCounterHiRes();
            note.setTimeStamp(noteMs * 0.001);
            holder.player.handleIncomingMidiMessage(nullptr, note);
            device->Play(input, output);
        } while (blockMs - noteMs >= keptMs && tries.Going());
        blockProbe = nullptr;

        EXPECT_EQ(inputInOutputs, 0) << "samples of the input in the device's outputs during the block";
        EXPECT_EQ(notSilentYet, 0) << "samples in the device's outputs other than silence and results";
        EXPECT_EQ(unlikeInput, 0) << "samples the processor got other than the input";
        EXPECT_EQ(notes, 1) << "the note came " << blockMs - noteMs << " ms before its block; the player keeps "
                            << keptMs << " ms";
        ASSERT_EQ(pieces, c.pieces);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.samples; ++i)
                ASSERT_EQ(output.getSample(ch, i), result(i)) << "channel " << ch << ", sample " << i;
    }
}

// The notes of the player's snapshots, as the controller's timer hands them
// to the engine's observers.
class SnapshotNotes : public CadenzEngineObserver
{
public:
    void PlayerFrame(CadenzPlayer*, CadenzFrame& snapshot) override
    {
        for (int v = 0; v < snapshot.voiceCount && v < kFrameMaxVoices; ++v)
            notes.insert(snapshot.voices[v].note);
    }

    std::set<int> notes;
};

// The framework's standalone holder with the application's settings file,
// on a JACK server: the holder opens the default device, which on a machine
// without a sound card already is JACK; elsewhere the test moves it there.
TEST(StandaloneAudioTest, AFreshStartHasItsInputLiveAndTracksWhatComesIn)
{
    if (!DummyJackServer::Installed() || !FindOnPath("ecasound").existsAsFile())
        GTEST_SKIP() << "no jackd or ecasound here (scripts/setup.sh --tests installs them)";
    const juce::File recording = apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav");
    ASSERT_TRUE(recording.existsAsFile());

    apptest::ScopedUserHome home;
    const juce::File work = home.GetConfigHome().getChildFile("run");
    work.createDirectory();
    DummyJackServer server(work, 44100);
    ASSERT_TRUE(server.Running()) << server.Log();

    juce::StandalonePluginHolder holder(OpenStandaloneSettings("Tonewire").release(), true);
    EXPECT_FALSE(static_cast<bool>(holder.getMuteInputValue().getValue()));
    if (holder.deviceManager.getCurrentAudioDeviceType() != "JACK")
        holder.deviceManager.setCurrentAudioDeviceType("JACK", true);
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->isPlaying());
    StandaloneAudioPath path(holder); // as the application plays

    auto* processor = dynamic_cast<Tw2AudioProcessor*>(holder.processor.get());
    ASSERT_NE(processor, nullptr);
    TonewireInterface& controller = processor->GetController();
    SnapshotNotes observer;
    controller.GetEngine()->AddObserver(&observer);

    // The start-up scan ends by loading the default modules.
    const auto running = [&] {
        const auto tracker = controller.GetPlayer()->slots[CadenzPlayer::kTrackingSlot].GetProcessor();
        return tracker != nullptr && !controller.GetPluginScanner().Exists() && controller.GetNumQueuedCommands() == 0
               && !controller.HasRunningCommand();
    };
    testsupport::WaitUntil(running, testsupport::WorkWatch({}, true, { 60.0, 300.0 }),
                           [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }, 0);
    ASSERT_TRUE(running());
    apptest::ExpectDefaultModules(controller);

    // The recording's first four seconds into the client's inputs.
    ChildProgram play({ FindOnPath("ecasound").getFullPathName().toStdString(), "-q", "-t:4", "-i",
                        recording.getFullPathName().toStdString(), "-o", "jack,Tonewire" },
                      work.getChildFile("ecasound.txt"));
    // The audio plays in real time and the tracking works on it without
    // end: bounded by their processor time.
    testsupport::WaitUntil([&] { return !play.Running(); },
                           testsupport::WorkWatch({ play.Group(), server.Group() }, true, { 60.0, 120.0 }),
                           [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }, 0);
    EXPECT_EQ(play.Wait(0.0), 0) << work.getChildFile("ecasound.txt").loadFileAsString();
    controller.GetEngine()->RemoveObserver(&observer);

    // G4, G5, F#5 and D#5 in the reference.
    for (int expected : { 67, 79, 78, 75 })
        EXPECT_EQ(observer.notes.count(expected), 1u) << "no voice of note " << expected;
}

// A muted input stored by an earlier run (the framework's own default then)
// does not carry over into the next start.
TEST(StandaloneAudioTest, AnInputMutedInAnEarlierRunIsLiveAtTheNextStart)
{
    apptest::ScopedUserHome home;
    {
        auto earlier = OpenStandaloneSettings("Tonewire");
        earlier->setValue(kMuteInputKey, true);
        ASSERT_EQ(earlier->SaveIfNeeded(), "");
    }
    juce::StandalonePluginHolder holder(OpenStandaloneSettings("Tonewire").release(), true);
    EXPECT_FALSE(static_cast<bool>(holder.getMuteInputValue().getValue()));
}

// The device chosen in the window reaches the file soon after, with no
// quit: the framework's window put it into its settings only when it
// closed, so a crash or a kill after the choice lost it. The file is read
// here while the holder still runs, as a kill would leave it.
TEST(StandaloneAudioTest, ADeviceChosenInTheWindowSurvivesAKill)
{
    apptest::ScopedUserHome home;
    juce::StandalonePluginHolder holder(OpenStandaloneSettings("Tonewire").release(), true);
    DeviceSetupKeeper keeper(holder.deviceManager, [&] { holder.saveAudioDeviceState(); });
    const juce::String chosen = holder.deviceManager.getCurrentAudioDeviceType() == "ALSA" ? "JACK" : "ALSA";
    holder.deviceManager.setCurrentAudioDeviceType(chosen, true);
    const auto setup = holder.deviceManager.createStateXml();
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup->getStringAttribute("deviceType"), chosen);

    const juce::File file = home.GetSettingsFile("Tonewire Standalone");
    // The set-up is XML, saved as the value's elements.
    const auto stored = [&] {
        const auto xml = juce::parseXML(file);
        if (xml != nullptr)
            for (const auto* value : xml->getChildWithTagNameIterator("VALUE"))
                if (value->getStringAttribute("name") == kAudioSetupKey && value->getFirstChildElement() != nullptr)
                    return value->getFirstChildElement()->getStringAttribute("deviceType") == chosen;
        return false;
    };
    // It is saved a second after the change; the wait gives up after a
    // minute without it.
    testsupport::WaitUntil(stored, testsupport::WorkWatch({}, false),
                           [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); }, 0);
    EXPECT_TRUE(stored()) << file.loadFileAsString();
}

// The built standalone application.
juce::File FindStandalone()
{
    const juce::File artefacts = apptest::BuildRoot().getChildFile("app/plugin/Tonewire_artefacts");
    for (const auto& found : artefacts.findChildFiles(juce::File::findFiles, true, "Tonewire"))
        if (found.getParentDirectory().getFileName() == "Standalone")
            return found;
    return {};
}

// Waits for `condition` while `program` works.
bool WaitFor(const std::function<bool()>& condition, ChildProgram& program)
{
    return testsupport::WaitUntil([&] { return condition() || !program.Running(); },
                                  testsupport::WorkWatch({ program.Group() }, false))
           && condition();
}

// Before anything starts: --help prints the usage and succeeds; any other
// argument is refused with the usage and status 2; without a display (none
// named, or one that does not answer) one line says so and the exit status
// is 1. No run touches the user's folder.
TEST(StandaloneApplicationTest, AnswersHelpRefusesOtherArgumentsAndSaysInOneLineWhenThereIsNoDisplay)
{
    const juce::File application = FindStandalone();
    ASSERT_TRUE(application.existsAsFile()) << "build the plug-in (target Tonewire_All) first";
    int absent = 100 + ::getpid() % 800;
    while (juce::File("/tmp/.X11-unix/X" + juce::String(absent)).exists())
        ++absent;

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        std::string display;
        int exitCode;
        juce::String firstLine;
    };
    const Case cases[] = {
        { "--help", { "--help" }, "", 0, "Usage: Tonewire [--help]" },
        // It takes no other argument: one is said to be unknown, with the usage.
        { "an unknown option", { "--bogus" }, "", 2, "Tonewire: unknown argument \"--bogus\"" },
        { "a file name", { "take.wav" }, "", 2, "Tonewire: unknown argument \"take.wav\"" },
        { "no display named", {}, "", 1, "Tonewire: no X display (DISPLAY is not set); the standalone application needs one" },
        { "a display that does not answer", {}, (":" + juce::String(absent)).toStdString(), 1,
          "Tonewire: cannot open the X display \":" + juce::String(absent) + "\"; the standalone application needs one" },
    };
    const juce::File root = apptest::TestRoot().getChildFile("standalone-arguments-" + juce::String(::getpid()));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        root.deleteRecursively();
        const juce::File config = root.getChildFile("config");
        ASSERT_TRUE(config.createDirectory().wasOk());
        std::vector<std::string> command { application.getFullPathName().toStdString() };
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProgram run(command, root.getChildFile("output.txt"),
                         { { "DISPLAY", c.display }, { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                           { "HOME", root.getFullPathName().toStdString() } });
        EXPECT_EQ(run.WaitWhileWorking(), c.exitCode);
        juce::StringArray lines = juce::StringArray::fromLines(root.getChildFile("output.txt").loadFileAsString());
        lines.removeEmptyStrings();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines[0], c.firstLine);
        if (c.exitCode == 1)
        {
            EXPECT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
        }
        if (c.exitCode == 2)
        {
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(lines[1], "Usage: Tonewire [--help]");
        }
        EXPECT_EQ(config.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
    root.deleteRecursively();
}

TEST(StandaloneApplicationTest, KeepsItsSettingsInTheUserFolderAndQuitsInOrderOnSigtermOrAHangUp)
{
    const juce::File xvfb = FindOnPath("Xvfb");
    if (!xvfb.existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    const juce::File application = FindStandalone();
    ASSERT_TRUE(application.existsAsFile()) << "build the plug-in (target Tonewire_All) first";

    const juce::File root = apptest::TestRoot().getChildFile("standalone-" + juce::String(::getpid()));
    const juce::File home = root.getChildFile("home");
    const juce::File config = root.getChildFile("config");
    const juce::File temporary = root.getChildFile("tmp");
    for (const auto& folder : { home, config, temporary })
        ASSERT_TRUE(folder.createDirectory().wasOk());

    // A display of its own, numbered after this process.
    const int display = 100 + ::getpid() % 800;
    ChildProgram server({ xvfb.getFullPathName().toStdString(), (":" + juce::String(display)).toStdString(), "-nolisten", "tcp",
                          "-noreset", "-screen", "0", "1024x768x24" },
                        root.getChildFile("xvfb.txt"));
    const juce::File socket("/tmp/.X11-unix/X" + juce::String(display));
    ASSERT_TRUE(WaitFor([&] { return socket.exists(); }, server))
        << root.getChildFile("xvfb.txt").loadFileAsString();

    // A script that spins while it loads (its trial would take 10 s of
    // processor time). The signal comes once the trial spins and the start
    // has begun its plug-in scan, and the quit stops the trial: it goes
    // within the grace a trial has to finish (a fifth of a second; here, for
    // a busy machine, within half its limit of processor time, which a quit
    // that waited for it would reach), and nothing of it is remembered, so
    // the next start tries the script again, and quits as promptly.
    const juce::File modules = config.getChildFile("Velmora/Modules");
    ASSERT_TRUE(modules.createDirectory().wasOk());
    ASSERT_TRUE(modules.getChildFile("Spins.cpp")
                    .replaceWithText("#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { for (;;) {} }\n"));
    constexpr std::int64_t kTrialLimitMs = 10000;
    // The trial driver that tries a library of the folder (its command line
    // names it, as the system names it) once it has spun for 100 ms: its
    // process number, or 0.
    const std::string libraries =
        testsupport::RealName(modules.getChildFile("Temp")).getFullPathName().toStdString() + "/";
    const auto spinningTrial = [&] {
        for (const auto& [pid, line] : apptest::RunningCommandLines())
        {
            if (line.rfind(std::string("TrialDriver\0", 12) + libraries, 0) == 0
                && platform::ProcessGroupProcessorMs(pid) >= 100)
                return pid;
        }
        return 0;
    };

    const juce::File log = config.getChildFile("Velmora/Tonewire Log Standalone.txt");
    const juce::File output = root.getChildFile("standalone.txt");
    // The second start is hung up on, as when the terminal it was started
    // from closes.
    const std::pair<const char*, int> starts[] = { { "the first start", SIGTERM }, { "the next start", SIGHUP } };
    for (const auto& [start, signal] : starts)
    {
        SCOPED_TRACE(start);
        ChildProgram standalone({ application.getFullPathName().toStdString() }, output,
                                { { "DISPLAY", (":" + juce::String(display)).toStdString() },
                                  { "HOME", home.getFullPathName().toStdString() },
                                  { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                                  { "TMPDIR", temporary.getFullPathName().toStdString() } });
        ASSERT_TRUE(standalone.Started());
        // (A start that refused the script says so in the log instead.)
        int trial = 0;
        const auto trialOrVerdict = [&] {
            const juce::String said = apptest::ReadLogLines(log).joinIntoString("\n");
            trial = spinningTrial();
            return (trial > 0 && said.contains("Scan for plugins")) || said.contains("Spins.cpp");
        };
        ASSERT_TRUE(WaitFor(trialOrVerdict, standalone) && trial > 0)
            << output.loadFileAsString() << apptest::ReadLogLines(log).joinIntoString("\n");
        const std::string identity = platform::ProcessIdentity(trial);
        const std::int64_t usedBefore = platform::ProcessGroupProcessorMs(trial);
        ASSERT_TRUE(standalone.Running()) << output.loadFileAsString();

        standalone.Signal(signal);
        std::int64_t usedAfter = usedBefore;
        testsupport::WaitUntil(
            [&] {
                if (platform::ProcessIdentity(trial) != identity)
                    return true;
                usedAfter = std::max(usedAfter, platform::ProcessGroupProcessorMs(trial));
                return false;
            },
            testsupport::WorkWatch({ standalone.Group(), trial }, false));

        EXPECT_LT(usedAfter - usedBefore, kTrialLimitMs / 2) << "the trial went on after the quit";
        EXPECT_EQ(standalone.WaitWhileWorking(), 0) << output.loadFileAsString();
        EXPECT_FALSE(modules.getChildFile("Temp/Spins.failed").exists());
    }
    server.Stop();

    // The controller shut down in order and saved its settings; the
    // window's own settings lie beside them, nothing in the home folder's
    // configuration.
    const juce::StringArray lines = apptest::ReadLogLines(log);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[lines.size() - 1], "Destroying interface") << lines.joinIntoString("\n");
    EXPECT_TRUE(lines.contains("Saving Settings"));
    EXPECT_FALSE(lines.joinIntoString("\n").contains("Spins.cpp")) << lines.joinIntoString("\n");
    EXPECT_FALSE(modules.getChildFile("Temp/Spins.failed").exists());
    EXPECT_TRUE(config.getChildFile("Velmora/Tonewire.settings").existsAsFile());
    EXPECT_TRUE(config.getChildFile("Velmora/Tonewire Standalone.settings").existsAsFile());
    EXPECT_FALSE(home.getChildFile(".config/Tonewire.settings").exists());
    EXPECT_EQ(temporary.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0)
        << "left in the temporary folder: "
        << temporary.findChildFiles(juce::File::findFilesAndDirectories, false)[0].getFullPathName();
}

// A stop of the user's from the terminal the application runs on (here its
// quit character, which ends the application at once) while a script is in
// its trial is nothing held against the script: its mark goes with it. The
// same signal sent by another program leaves the mark, which the next start
// counts, as it counts a script that ends the process. (The terminal's stop
// left the mark too, and two in a row condemned a good script.)
TEST(StandaloneApplicationTest, TheTerminalsStopWhileAScriptIsTriedLeavesNoMark)
{
    if (!FindOnPath("Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    const juce::File application = FindStandalone();
    ASSERT_TRUE(application.existsAsFile()) << "build the plug-in (target Tonewire_All) first";
    const juce::File root = apptest::TestRoot().getChildFile("standalone-stop-" + juce::String(::getpid()));
    const juce::File config = root.getChildFile("config");
    const juce::File modules = config.getChildFile("Velmora/Modules");
    ASSERT_TRUE(modules.createDirectory().wasOk());
    ASSERT_TRUE(root.getChildFile("tmp").createDirectory().wasOk());
    ASSERT_TRUE(modules.getChildFile("Spins.cpp")
                    .replaceWithText("#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { for (;;) {} }\n"));
    const juce::File marks = modules.getChildFile("Temp/Spins.marks");
    const int display = 1000 + ::getpid() % 800;
    const std::unique_ptr<ChildProgram> server =
        apptest::StartXServer(display, "1024x768x24", root.getChildFile("xvfb.txt"));
    ASSERT_NE(server, nullptr) << root.getChildFile("xvfb.txt").loadFileAsString();
    // SIGQUIT dumps no core here.
    rlimit savedCore {};
    ::getrlimit(RLIMIT_CORE, &savedCore);
    rlimit noCore = savedCore;
    noCore.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &noCore);

    for (const bool fromTerminal : { true, false })
    {
        SCOPED_TRACE(fromTerminal ? "the terminal's quit character" : "SIGQUIT from another program");
        ASSERT_TRUE(modules.getChildFile("Temp").deleteRecursively());
        // The test is the terminal: it reads what the application writes
        // there, and types.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char device[128] {};
        ASSERT_TRUE(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0
                    && ::ptsname_r(terminal, device, sizeof device) == 0);
        ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
        termios modes {};
        ::tcgetattr(terminal, &modes);
        const char quit = static_cast<char>(modes.c_cc[VQUIT]);
        {
            ChildProgram standalone({ application.getFullPathName().toStdString() }, ChildProgram::Terminal { device },
                                    { { "DISPLAY", (":" + juce::String(display)).toStdString() },
                                      { "HOME", root.getFullPathName().toStdString() },
                                      { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                                      { "TMPDIR", root.getChildFile("tmp").getFullPathName().toStdString() } });
            ASSERT_TRUE(standalone.Started());
            std::string written;
            const auto marked = [&] {
                char buffer[4096];
                for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
                    written.append(buffer, static_cast<size_t>(got));
                return marks.getNumberOfChildFiles(juce::File::findFiles) > 0;
            };
            ASSERT_TRUE(WaitFor(marked, standalone)) << written;
            if (fromTerminal)
            {
                [[maybe_unused]] const ssize_t typed = ::write(terminal, &quit, 1);
            }
            else
                standalone.Signal(SIGQUIT);
            EXPECT_EQ(standalone.WaitWhileWorking(), 128 + SIGQUIT) << written;
        }
        ::close(terminal);
        EXPECT_EQ(marks.getNumberOfChildFiles(juce::File::findFiles), fromTerminal ? 0 : 1);
    }
    ::setrlimit(RLIMIT_CORE, &savedCore);
    server->Stop();
    root.deleteRecursively();
}

// Started with "&" from a shell in a terminal, the application gets the
// terminal's hang-up only from the shell that passes it on to its jobs as it
// ends: the shell leading the terminal's session, or a shell typed in it (a
// project's sub-shell). Either is the terminal's, and the marks of the
// scripts whose code runs go with it at once, before the orderly quit that
// follows can end their loads. Here the code runs in a process of the
// script's own, started in its trial, that outlives the trial's driver and
// holds its output, so that no quit can stop the trial before the process
// is released (as none can stop a load in the application's own process).
// (A hang-up that a shell inside the terminal's shell passed on was taken
// for another program's: the mark stayed.)
TEST(StandaloneApplicationTest, TheTerminalsHangUpThatAShellPassesOnLeavesNoMarkWhileAScriptRuns)
{
    if (!FindOnPath("Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    const juce::File application = FindStandalone();
    ASSERT_TRUE(application.existsAsFile()) << "build the plug-in (target Tonewire_All) first";
    const juce::File root = apptest::TestRoot().getChildFile("standalone-shell-" + juce::String(::getpid()));
    const juce::File config = root.getChildFile("config");
    const juce::File modules = config.getChildFile("Velmora/Modules");
    ASSERT_TRUE(modules.createDirectory().wasOk());
    ASSERT_TRUE(root.getChildFile("tmp").createDirectory().wasOk());
    // In its trial, the script starts a process that writes its number into
    // `running` and spins until `release` is there.
    const juce::File running = root.getChildFile("running");
    const juce::File release = root.getChildFile("release");
    ASSERT_TRUE(modules.getChildFile("Spins.cpp")
                    .replaceWithText("#include \"TonewireScript.h\"\n#include <stdio.h>\n#include <string.h>\n"
                                     "#include <unistd.h>\n"
                                     "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n"
                                     "    char name[16] = { 0 };\n"
                                     "    FILE* command = fopen(\"/proc/self/cmdline\", \"r\");\n"
                                     "    if (command) { fread(name, 1, sizeof name - 1, command); fclose(command); }\n"
                                     "    if (strcmp(name, \"TrialDriver\") == 0 && fork() == 0) {\n"
                                     "        FILE* file = fopen(\""
                                     + running.getFullPathName() + ".part\", \"w\");\n"
                                     "        if (file) { fprintf(file, \"%d\", (int) getpid()); fclose(file); }\n"
                                     "        rename(\"" + running.getFullPathName() + ".part\", \""
                                     + running.getFullPathName() + "\");\n"
                                     "        while (access(\"" + release.getFullPathName() + "\", F_OK) != 0)\n"
                                     "            usleep(0);\n"
                                     "        _exit(0);\n    }\n    return &state;\n}\n"));
    const juce::File marks = modules.getChildFile("Temp/Spins.marks");
    const int display = 1000 + (::getpid() + 400) % 800;
    const std::unique_ptr<ChildProgram> server =
        apptest::StartXServer(display, "1024x768x24", root.getChildFile("xvfb.txt"));
    ASSERT_NE(server, nullptr) << root.getChildFile("xvfb.txt").loadFileAsString();
    const std::string bash = FindOnPath("bash").getFullPathName().toStdString();
    const std::vector<std::string> shell { bash, "--norc", "--noprofile", "--noediting", "-i" };
    const std::string prompt = "standalone test$ ";

    struct Start
    {
        const char* what;
        bool inner; // typed at the prompt of a shell typed at the terminal's shell's
        bool close; // the terminal closes; else the inner shell alone is hung up
    };
    const Start starts[] = {
        { "a job of the terminal's shell, as the terminal closes", false, true },
        { "a job of a shell inside the terminal's shell, which alone is hung up", true, false },
    };
    for (const Start& start : starts)
    {
        SCOPED_TRACE(start.what);
        ASSERT_TRUE(modules.getChildFile("Temp").deleteRecursively());
        running.deleteFile();
        release.deleteFile();
        // The test is the terminal: it reads what is written there (so that
        // no write waits for it), and types.
        int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char device[128] {};
        ASSERT_TRUE(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0
                    && ::ptsname_r(terminal, device, sizeof device) == 0);
        ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
        std::string written;
        const auto read = [&] {
            char buffer[4096];
            for (ssize_t got; terminal >= 0 && (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
                written.append(buffer, static_cast<size_t>(got));
        };
        const auto type = [&](const std::vector<std::string>& words, const std::string& rest) {
            std::string line;
            for (const std::string& word : words)
                line += (line.empty() ? "'" : " '") + word + '\'';
            line += rest + "\n";
            [[maybe_unused]] const ssize_t typed = ::write(terminal, line.data(), line.size());
        };
        {
            ChildProgram outer(shell, ChildProgram::Terminal { device },
                               { { "PS1", prompt }, { "HISTFILE", "" }, { "TERM", "dumb" },
                                 { "DISPLAY", (":" + juce::String(display)).toStdString() },
                                 { "HOME", root.getFullPathName().toStdString() },
                                 { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                                 { "TMPDIR", root.getChildFile("tmp").getFullPathName().toStdString() } });
            std::vector<int> groups { outer.Group() };
            const auto prompted = [&](size_t from) {
                return testsupport::WaitUntil([&] { return read(), written.find(prompt, from) != std::string::npos; },
                                              testsupport::WorkWatch(groups, false));
            };
            ASSERT_TRUE(outer.Started() && prompted(0)) << written;
            int jobsShell = outer.Group();
            if (start.inner)
            {
                const size_t from = written.size();
                type(shell, "");
                testsupport::WaitUntil(
                    [&] { return read(), (jobsShell = apptest::ChildRunning(outer.Group(), bash)) > 0; },
                    testsupport::WorkWatch(groups, false));
                ASSERT_GT(jobsShell, 0) << written;
                groups.push_back(jobsShell);
                ASSERT_TRUE(prompted(from)) << written;
            }
            type({ application.getFullPathName().toStdString() }, " &");
            int standalone = 0;
            testsupport::WaitUntil(
                [&] {
                    read();
                    standalone = apptest::ChildRunning(jobsShell, application.getFullPathName().toStdString());
                    return standalone > 0;
                },
                testsupport::WorkWatch(groups, false));
            ASSERT_GT(standalone, 0) << written;
            const std::string identity = platform::ProcessIdentity(standalone);
            groups.push_back(standalone); // a job of a shell with job control leads a group
            const auto spins = [&] {
                read();
                return running.existsAsFile() && marks.getNumberOfChildFiles(juce::File::findFiles) > 0;
            };
            if (!testsupport::WaitUntil(spins, testsupport::WorkWatch(groups, false)))
            {
                ADD_FAILURE() << "the script's process never spun: " << written;
                ::kill(-standalone, SIGKILL);
                ::close(terminal);
                continue;
            }
            const int spun = ::getpgid(running.loadFileAsString().getIntValue());
            const int trial = spun > 0 ? spun : standalone;

            if (start.close)
            {
                ::close(terminal);
                terminal = -1;
            }
            else
                ::kill(jobsShell, SIGHUP);
            // The script's process spins meanwhile: within a budget far
            // below the trial's limit of processor time, which ends it.
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return read(), marks.getNumberOfChildFiles(juce::File::findFiles) == 0; },
                testsupport::WorkWatch({ standalone, trial }, false, { 60.0, 3.0 })))
                << "the mark stayed after the hang-up";

            // Released, the trial ends, and the application quits in order.
            ASSERT_TRUE(release.create());
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return read(), platform::ProcessIdentity(standalone) != identity; },
                testsupport::WorkWatch({ standalone, trial }, false)))
                << written;
            EXPECT_EQ(marks.getNumberOfChildFiles(juce::File::findFiles), 0);
            EXPECT_FALSE(modules.getChildFile("Temp/Spins.failed").exists());
            if (terminal >= 0)
                ::close(terminal); // the shells end with it
            terminal = -1;
        }
    }
    server->Stop();
    root.deleteRecursively();
}
} // namespace
