/*
 * Tests MidiOutputRouteManager by handing it a FakeBackend whose whole state lives in a FakeSystem
 * that the test shares. Between calls the test edits the device list, availability and failing
 * identifiers. It then reads back which ports were opened, which virtual outputs were created and
 * what each RecordingPort logged. Routing builds a manager with instance number 0 and collects its
 * log lines, and MIDIOutputModule instances send frames through whatever output is current. The
 * last tests check that a replaced output closes only after ReleaseIdleOutputs finds no module
 * holding it, including while an audio thread sends concurrently.
 */
#include "app/MidiOutputRouting.h"

#include "engine/frame/AudioBlock.h"
#include "modules/midi/MIDIOutputModule.h"
#include "tests/modules/midi/MidiTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
using miditest::AddVoice;
using miditest::MakeFrame;
using miditest::PortLog;
using miditest::RecordingPort;

// The system as the fake backend shows it; shared with the test, which can
// change the device list between discoveries.
struct FakeSystem
{
    // When false, GetOutputDevices lists nothing and CreateVirtualOutput returns null; IsAvailable
    // reports this flag as it is.
    bool available = true;
    // Makes CreateVirtualOutput fail even while the system is available, after the name has
    // already been recorded in virtualsCreated.
    bool virtualFails = false;
    std::vector<juce::MidiDeviceInfo> devices;
    // OpenOutput records an attempt on any of these identifiers and then returns null, so the
    // manager sees a listed device that cannot be opened.
    std::vector<juce::String> failingIdentifiers;
    // Failed attempts are recorded here as well, so a size check counts every OpenOutput call, not
    // only the successes.
    std::vector<juce::String> opened;          // identifiers, in order
    std::vector<juce::String> virtualsCreated; // names, in order
    // Keyed by port name rather than identifier; a device and a virtual output that shared a name
    // would share one log.
    std::map<juce::String, std::shared_ptr<PortLog>> logs; // per port name

    // Creates the log on first use and reuses it afterwards, so a port reopened under the same
    // name writes to the same ledger, and the log outlives the port for the test's checks.
    std::shared_ptr<PortLog> Log(const juce::String& name)
    {
        auto& log = logs[name];
        if (log == nullptr)
            log = std::make_shared<PortLog>();
        return log;
    }
};

class FakeBackend : public MidiDeviceBackend
{
public:
    explicit FakeBackend(std::shared_ptr<FakeSystem> system) : system(std::move(system)) {}

    bool IsAvailable() override { return system->available; }
    juce::Array<juce::MidiDeviceInfo> GetOutputDevices() override
    {
        juce::Array<juce::MidiDeviceInfo> list;
        if (system->available)
            for (const auto& d : system->devices)
                list.add(d);
        return list;
    }
    // Only a device still in the current list opens: after the test removes a device from
    // `devices`, opening it yields null even without a failing identifier.
    std::unique_ptr<MidiOutputPort> OpenOutput(const juce::MidiDeviceInfo& device) override
    {
        system->opened.push_back(device.identifier);
        for (const auto& failing : system->failingIdentifiers)
            if (failing == device.identifier)
                return nullptr;
        for (const auto& d : system->devices)
            if (d.identifier == device.identifier)
                return std::make_unique<RecordingPort>(system->Log(d.name), d.name);
        return nullptr;
    }
    std::unique_ptr<MidiOutputPort> CreateVirtualOutput(const juce::String& name) override
    {
        system->virtualsCreated.push_back(name);
        if (system->virtualFails || !system->available)
            return nullptr;
        return std::make_unique<RecordingPort>(system->Log(name), name);
    }

private:
    std::shared_ptr<FakeSystem> system;
};

struct Routing
{
    // Members initialise in declaration order, so `system` and `lines` exist before the manager is
    // built; this matters because the manager can log while it is constructed, as the no-service
    // test counts.
    explicit Routing(std::vector<juce::MidiDeviceInfo> devices = {}, bool available = true)
    {
        system->devices = std::move(devices);
        system->available = available;
        // The virtual port name is built from "Tonewire" and the instance number 0 passed here,
        // giving "Tonewire #0 out #0" in the tests below.
        manager = std::make_unique<MidiOutputRouteManager>(
            "Tonewire", 0, std::make_unique<FakeBackend>(system),
            [this](const juce::String& line) { lines.add(line); }, false);
    }

    std::vector<juce::String> OutputNames()
    {
        std::vector<juce::String> names;
        for (const auto& e : manager->GetOutputs())
            names.push_back(e.name);
        return names;
    }

    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    juce::StringArray lines;
    std::unique_ptr<MidiOutputRouteManager> manager;
};

// The identifier is the name with an "id:" prefix, which is why `opened` is checked against
// strings such as "id:Drums".
juce::MidiDeviceInfo Device(const juce::String& name)
{
    return { name, "id:" + name };
}

TEST(MidiOutputRouting, OffersTheVirtualOutputFirstAndLeavesOutUnusableDevices)
{
    // Of these five, only "IAC Driver Bus 1" and "Synth <error>" survive as outputs; the
    // found-device indices 0 and 4 are their positions in the backend's list, not in the output
    // list.
    Routing r({ Device("IAC Driver Bus 1"), Device("Microsoft GS Wavetable"), Device("<error>"),
                Device("MICROSOFT thing"), Device("Synth <error>") });
    EXPECT_FALSE(r.manager->RefreshOutputs()) << "no output is current";
    EXPECT_EQ(r.OutputNames(), (std::vector<juce::String> { "Virtual MIDI", "IAC Driver Bus 1", "Synth <error>" }));
    const auto found = r.manager->GetFoundDevices();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].index, 0);
    EXPECT_EQ(found[1].index, 4);
    EXPECT_EQ(r.manager->GetOutputName(), "");
    EXPECT_TRUE(r.manager->SetOutput("")) << "none is already current";
    EXPECT_TRUE(r.lines.isEmpty());
}

TEST(MidiOutputRouting, CreatesTheVirtualOutputOnceAndKeepsIt)
{
    Routing r({ Device("Synth") });
    EXPECT_TRUE(r.manager->SetOutput("Virtual MIDI"));
    // The virtual port is created on first selection only; leaving it and coming back must reuse
    // the same object, as the pointer comparison further down shows.
    EXPECT_EQ(r.system->virtualsCreated, (std::vector<juce::String> { "Tonewire #0 out #0" }));
    EXPECT_EQ(r.manager->GetOutputName(), "Virtual MIDI");
    auto current = r.manager->GetCurrentOutput();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetName(), "Tonewire #0 out #0");
    EXPECT_TRUE(r.manager->RefreshOutputs());

    // Again: nothing new; away and back: the same source.
    EXPECT_TRUE(r.manager->SetOutput("Virtual MIDI"));
    EXPECT_TRUE(r.manager->SetOutput("Synth"));
    EXPECT_EQ(r.manager->GetOutputName(), "Synth");
    EXPECT_TRUE(r.manager->SetOutput("Virtual MIDI"));
    EXPECT_EQ(r.system->virtualsCreated.size(), 1u);
    EXPECT_EQ(r.manager->GetCurrentOutput(), current);
    // Switching to "Synth" did not close the virtual port, since it is kept for reuse.
    EXPECT_FALSE(r.system->logs["Tonewire #0 out #0"]->closed);
}

TEST(MidiOutputRouting, SelectsDevicesByName)
{
    Routing r({ Device("Synth"), Device("Drums") });
    EXPECT_TRUE(r.manager->SetOutput("Drums"));
    EXPECT_EQ(r.system->opened, (std::vector<juce::String> { "id:Drums" }));
    EXPECT_EQ(r.manager->GetOutputName(), "Drums");

    // The name already current opens nothing; an unknown one changes nothing.
    EXPECT_TRUE(r.manager->SetOutput("Drums"));
    EXPECT_FALSE(r.manager->SetOutput("Piano"));
    EXPECT_FALSE(r.manager->SetOutput("Virtual"));
    // One open in total: reselecting "Drums" and the refused names "Piano" and "Virtual" opened
    // nothing.
    EXPECT_EQ(r.system->opened.size(), 1u);
    EXPECT_EQ(r.manager->GetOutputName(), "Drums");

    // Another device: the first closes (no module holds it).
    EXPECT_TRUE(r.manager->SetOutput("Synth"));
    EXPECT_TRUE(r.system->logs["Drums"]->closed);
    EXPECT_TRUE(r.manager->SetOutput(""));
    EXPECT_EQ(r.manager->GetOutputName(), "");
    EXPECT_EQ(r.manager->GetCurrentOutput(), nullptr);
    EXPECT_TRUE(r.system->logs["Synth"]->closed);
}

TEST(MidiOutputRouting, DropsAVanishedDeviceAndKeepsOneThatFailedToOpen)
{
    Routing r({ Device("Synth"), Device("Broken") });
    ASSERT_TRUE(r.manager->SetOutput("Synth"));
    // "Synth" vanishes from the list; after the next discovery the manager drops it, leaving no
    // current output and no name.
    r.system->devices = { Device("Broken") };
    r.manager->DiscoverDevices();
    EXPECT_FALSE(r.manager->RefreshOutputs());
    EXPECT_EQ(r.manager->GetOutputName(), "");
    EXPECT_EQ(r.manager->GetCurrentOutput(), nullptr);

    // A device that cannot be opened is current without a name or port and
    // stays so: a refresh answers false without dropping it.
    r.system->failingIdentifiers = { "id:Broken" };
    // Selecting a listed but unopenable device succeeds and yields a current output that is not
    // open and has an empty name, and an error line is logged.
    EXPECT_TRUE(r.manager->SetOutput("Broken"));
    auto current = r.manager->GetCurrentOutput();
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->IsOpen());
    EXPECT_EQ(r.manager->GetOutputName(), "");
    EXPECT_FALSE(r.manager->RefreshOutputs());
    EXPECT_EQ(r.manager->GetCurrentOutput(), current);
    current->Send(juce::MidiMessage::noteOn(1, 60, 0.5f)); // goes nowhere, harmlessly
    EXPECT_TRUE(r.lines.joinIntoString("\n").contains("could not open \"Broken\""));
}

TEST(MidiOutputRouting, WithoutAMidiServiceSaysSoOnceAndEverythingStillRuns)
{
    // Built with the service unavailable, the manager has logged exactly one line by the time its
    // constructor returns.
    Routing r({ Device("Synth") }, false);
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_TRUE(r.lines[0].contains("no MIDI service")) << r.lines[0];
    r.manager->DiscoverDevices();
    EXPECT_EQ(r.lines.size(), 1) << "not repeated by every discovery";
    EXPECT_FALSE(r.manager->SetOutput("Synth"));

    // The virtual output exists without a port: the module runs and sends nothing.
    EXPECT_TRUE(r.manager->SetOutput("Virtual MIDI"));
    EXPECT_EQ(r.manager->GetOutputName(), "Virtual MIDI");
    // The module still processes the frame and returns a result although the current output has no
    // port.
    MIDIOutputModule module(nullptr, r.manager.get());
    AudioBlock block;
    auto frame = MakeFrame();
    AddVoice(*frame, 2, 60, 80.0f, 1);
    EXPECT_NE(module.Process(block, frame.get()), nullptr);
    EXPECT_FALSE(r.manager->GetCurrentOutput()->IsOpen());

    // The service comes back: the next discovery says so and finds the device.
    r.system->available = true;
    r.manager->DiscoverDevices();
    EXPECT_TRUE(r.lines[r.lines.size() - 1].contains("available again"));
    EXPECT_TRUE(r.manager->SetOutput("Synth"));
}

TEST(MidiOutputRouting, TheFrameworkBackendCopesWithWhateverTheMachineHas)
{
    // The real backend's outcome depends on the machine: whether an ALSA sequencer device node
    // exists decides both the logged warning and whether the virtual port opens.
    const bool sequencer = juce::File("/dev/snd/seq").exists();
    juce::StringArray lines;
    MidiOutputRouteManager manager("Tonewire", 7, std::make_unique<JuceMidiDeviceBackend>(),
                                   [&](const juce::String& line) { lines.add(line); }, false);
    EXPECT_EQ(lines.joinIntoString("\n").contains("no MIDI service"), !sequencer);
    EXPECT_TRUE(manager.SetOutput("Virtual MIDI"));
    ASSERT_NE(manager.GetCurrentOutput(), nullptr);
    // Instance number 7 appears in the virtual port's name.
    EXPECT_EQ(manager.GetCurrentOutput()->GetName(), "Tonewire #7 out #0");
    EXPECT_EQ(manager.GetCurrentOutput()->IsOpen(), sequencer);

    MIDIOutputModule module(nullptr, &manager);
    AudioBlock block;
    auto on = MakeFrame();
    AddVoice(*on, 2, 60, 80.0f, 1);
    module.Process(block, on.get());
    auto off = MakeFrame();
    module.Process(block, off.get());
    EXPECT_TRUE(manager.RefreshOutputs());
}

// A device switched away from while a module still sends through it stays
// open until the module lets it go, and only then closes, on the manager's
// thread, with every note ended.
TEST(MidiOutputRouting, ClosesAReplacedOutputOnlyWhenNoModuleHoldsIt)
{
    Routing r({ Device("Synth"), Device("Drums") });
    ASSERT_TRUE(r.manager->SetOutput("Synth"));
    auto module = std::make_unique<MIDIOutputModule>(nullptr, r.manager.get());
    AudioBlock block;
    auto frame = MakeFrame();
    AddVoice(*frame, 2, 60, 80.0f, 1);
    module->Process(block, frame.get());
    auto synth = r.system->logs["Synth"];
    ASSERT_TRUE(synth->ledger.IsSounding(2, 60));

    ASSERT_TRUE(r.manager->SetOutput("Drums"));
    EXPECT_FALSE(synth->closed) << "the module still holds it";
    // Age 2 marks the voice as continuing; the module has to end the note on Synth, where it
    // started, not on Drums.
    frame->voices[0].age = 2;
    module->Process(block, frame.get());
    EXPECT_TRUE(synth->Hanging().empty()) << "the note ended where it sounded";
    EXPECT_FALSE(synth->closed) << "closing waits for the manager's thread";
    // Closing happens only here, on the manager's thread, once no module holds Synth.
    r.manager->ReleaseIdleOutputs();
    EXPECT_TRUE(synth->closed);

    // A note on the current output of a module that goes away ends when the
    // manager finds the output idle.
    frame->voices[0].age = 1;
    module->Process(block, frame.get());
    auto drums = r.system->logs["Drums"];
    ASSERT_TRUE(drums->ledger.IsSounding(2, 60));
    module.reset();
    // Drums stays current, so it is not closed, but its note is ended once no module holds it.
    r.manager->ReleaseIdleOutputs();
    EXPECT_TRUE(drums->Hanging().empty());
    EXPECT_FALSE(drums->closed) << "it is still the current output";
}

// An audio thread sends through the module while the message thread keeps
// switching outputs; afterwards no output has a note left sounding and every
// replaced output has closed. Seeded and bounded.
TEST(MidiOutputRouting, SwitchingOutputsWhileSendingLeavesNoNoteHanging)
{
    Routing r({ Device("A"), Device("B"), Device("C") });
    ASSERT_TRUE(r.manager->SetOutput("A"));
    auto module = std::make_unique<MIDIOutputModule>(nullptr, r.manager.get());

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        std::mt19937 random(1234);
        AudioBlock block;
        auto frame = MakeFrame();
        int blocks = 0;
        // Runs at least 200 blocks even if `stop` comes early, so sending always overlaps the
        // switching.
        while (!stop.load() || blocks < 200)
        {
            // A few notes come and go every block.
            auto next = MakeFrame();
            // Each earlier voice is kept with probability 3/4 and copied with age 2; dropped
            // voices must be ended by the module on whichever output they sounded on.
            for (int i = 0; i < frame->voiceCount; ++i)
                if (random() % 4 != 0)
                {
                    next->voices[next->voiceCount] = frame->voices[i];
                    next->voices[next->voiceCount++].age = 2;
                }
            // Adds a new voice on channel 2 to 7, note 40 to 79, at most while fewer than six
            // voices sound.
            if (random() % 3 == 0 && next->voiceCount < 6)
                AddVoice(*next, 2 + static_cast<int>(random() % 6), 40 + static_cast<int>(random() % 40), 80.0f, 1);
            if (random() % 2 == 0)
                module->SetMpe(random() % 2 == 0);
            module->Process(block, next.get());
            frame = std::move(next);
            ++blocks;
        }
        // A final empty frame ends every note that is still sounding before the thread finishes.
        auto silence = MakeFrame();
        module->Process(block, silence.get());
    });

    std::mt19937 random(99);
    const char* names[] = { "A", "B", "C", "Virtual MIDI", "" };
    for (int i = 0; i < 3000; ++i)
    {
        // Index 4 selects no output and index 3 the virtual one, so every kind of switch occurs.
        r.manager->SetOutput(names[random() % 5]);
        if (i % 7 == 0)
            r.manager->ReleaseIdleOutputs();
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    // Releasing the module, then idle outputs, then the manager itself leaves no output held, so
    // every log, including the last current one, is expected to be closed.
    module.reset();
    r.manager->ReleaseIdleOutputs();
    r.manager.reset();

    for (auto& [name, log] : r.system->logs)
    {
        EXPECT_TRUE(log->Hanging().empty()) << name;
        EXPECT_TRUE(log->closed) << name;
    }
}
} // namespace
