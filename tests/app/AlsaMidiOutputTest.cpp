// The virtual MIDI output on a real MIDI service: it must show up as a port
// that other programs can read, and what the MIDI output module sends must
// arrive there. Runs where an ALSA sequencer exists; skipped elsewhere.

#include "app/MidiOutputRouting.h"

#include "engine/frame/AudioBlock.h"
#include "modules/midi/MIDIOutputModule.h"
#include "tests/modules/midi/MidiTestHelpers.h"
#include "tests/support/WorkWatch.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
using miditest::AddVoice;
using miditest::MakeFrame;

// Records each note on or off as "on|off channel note". The MIDI input calls this on its own
// thread, so the mutex guards the list against Notes() on the test thread.
class Receiver : public juce::MidiInputCallback
{
public:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& m) override
    {
        // Everything except note on and note off is ignored.
        if (!m.isNoteOnOrOff())
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        notes.push_back((m.isNoteOn() ? "on " : "off ") + std::to_string(m.getChannel()) + " "
                        + std::to_string(m.getNoteNumber()));
    }

    std::vector<std::string> Notes()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy taken under the lock, so the caller never reads the list while it is
        // being appended to.
        return notes;
    }

private:
    std::mutex mutex;
    std::vector<std::string> notes;
};

TEST(AlsaMidiOutput, TheVirtualOutputIsAPortThatReceivesTheModulesNotes)
{
    if (!juce::File("/dev/snd/seq").exists())
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing), so no virtual MIDI port "
                        "can be made; the routing's behaviour without one is covered by MidiOutputRouting tests";

    // The name and the number 3 passed here reappear in the port name searched for below,
    // "Tonewire #3 out #0".
    MidiOutputRouteManager manager("Tonewire", 3, std::make_unique<JuceMidiDeviceBackend>(), {}, false);
    ASSERT_TRUE(manager.SetOutput("Virtual MIDI"));
    // Selecting the output can succeed while opening the sequencer still fails, so this skips
    // rather than fails.
    if (!manager.GetCurrentOutput()->IsOpen())
        GTEST_SKIP() << "/dev/snd/seq exists but the sequencer could not be opened (permissions?)";

    juce::MidiDeviceInfo port;
    // If several devices share the name, the last one listed wins; if none does, the identifier
    // stays empty.
    for (const auto& d : juce::MidiInput::getAvailableDevices())
        if (d.name == "Tonewire #3 out #0")
            port = d;
    ASSERT_TRUE(port.identifier.isNotEmpty()) << "the virtual output is not listed as a readable port";

    Receiver receiver;
    auto input = juce::MidiInput::openDevice(port.identifier, &receiver);
    ASSERT_NE(input, nullptr);
    // The input is started before the module sends anything, so no early note is missed.
    input->start();

    // A short phrase: 60, then 64 over it, 60 ends as 67 starts, all end.
    MIDIOutputModule module(nullptr, &manager);
    module.SetMpe(false);
    AudioBlock block;
    // Each step is one frame of (note, age) voices. A new note turns on, and a note missing from
    // the next frame turns off. For example, step 4 drops 60 and adds 67, giving "off 1 60" then
    // "on 1 67"; the empty last step ends both 64 and 67.
    const std::vector<std::vector<std::pair<int, int>>> script = {
        { { 60, 1 } },
        { { 60, 2 } },
        { { 60, 3 }, { 64, 1 } },
        { { 64, 2 }, { 67, 1 } },
        { { 64, 3 }, { 67, 2 } },
        {},
    };
    for (const auto& step : script)
    {
        auto frame = MakeFrame();
        for (const auto& [note, age] : step)
            AddVoice(*frame, 1, note, 90.0f, age);
        module.Process(block, frame.get());
    }

    const std::vector<std::string> expected = { "on 1 60", "on 1 64", "off 1 60", "on 1 67", "off 1 64", "off 1 67" };
    // Waits for at least six notes. The exact comparison afterwards also fails if extra notes
    // arrived before the input stopped.
    testsupport::WaitUntil([&] { return receiver.Notes().size() >= expected.size(); });
    input->stop();
    EXPECT_EQ(receiver.Notes(), expected);
}
} // namespace
