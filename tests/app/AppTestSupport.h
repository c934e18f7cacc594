#pragma once

// Shared set-up of the application tests.
//
// Before any test runs, HOME and XDG_CONFIG_HOME point into a temporary
// folder of the test process (removed at exit), so that nothing a test
// starts ever writes into the real home folder; the framework's message
// manager exists for the whole run (the test thread is the message thread).

#include "app/Tw2AudioProcessor.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace apptest
{
// The environment variable through which a test's child process learns the
// parent's temporary folder.
inline constexpr const char* kChildRootVariable = "TONEWIRE_APP_TEST_ROOT";

// The temporary folder of this test run.
juce::File TestRoot();

// A fresh, empty user configuration folder for one test: XDG_CONFIG_HOME
// points to it while the object lives; it is deleted afterwards.
class ScopedUserHome
{
public:
    ScopedUserHome();
    ~ScopedUserHome();

    ScopedUserHome(const ScopedUserHome&) = delete;
    ScopedUserHome& operator=(const ScopedUserHome&) = delete;

    // XDG_CONFIG_HOME.
    const juce::File& GetConfigHome() const { return configHome; }
    // The maker's folder inside it (the controller's user data folder).
    juce::File GetDataFolder() const;
    juce::File GetLogFile(const juce::String& product = "Tonewire") const;
    juce::File GetSettingsFile(const juce::String& product = "Tonewire") const;

private:
    juce::File configHome;
    juce::String previous;
};

// Held by a test while it runs a JACK server. A JACK client's notification
// socket is named after the client and the user, not after its server, so two
// clients of one name that open at once on two servers (two tests run in
// parallel, each with its own) take each other's socket and the server
// refuses one of them. The tests that run a server take this lock, one for
// the machine, and so run one at a time; it goes when the process ends.
class JackServerLock
{
public:
    JackServerLock();
    ~JackServerLock();

    JackServerLock(const JackServerLock&) = delete;
    JackServerLock& operator=(const JackServerLock&) = delete;

private:
    int descriptor = -1;
};

// The log file's lines, without their line ends.
juce::StringArray ReadLogLines(const juce::File& log);

// The settings file's values as written on disk ("" for a missing key is
// told apart by Has), their keys with regard to case, as the store reads
// them.
struct SavedSettings
{
    explicit SavedSettings(const juce::File& file);
    bool Has(const juce::String& key) const { return values.containsKey(key); }
    juce::String operator[](const juce::String& key) const { return values[key]; }
    juce::StringPairArray values { false };
};

// Runs the controller's timer until no command is queued or running, for as
// long as the process works (tests/support/WorkWatch.h); true when the queue
// emptied.
bool RunQueuedCommands(TonewireInterface& controller);

// Expects the default modules in their slots: the guitar tracker in the
// tracking slot, Dynamics in slot 3 and MIDI Output in slot 6.
void ExpectDefaultModules(TonewireInterface& controller);

// Modules the factory patches name that this system does not have.
inline const juce::StringArray& FactoryModulesNotHere()
{
    static const juce::StringArray names { "Keyboard", "Flanger", "Delay", "Chorus", "Tube Amp", "KS9 Screamer",
                                           "Direct", "MIDI Monitor", "Grav Harmonic EQ", "Add Bass Note" };
    return names;
}

// Root of the build tree and of the source tree, found from the test
// executable's place in the build tree.
juce::File BuildRoot();
juce::File SourceRoot();
// The built plug-in bundles' folder of the build's configuration
// (<config>, holding LV2/ and VST3/); a non-existent file when they are not
// built.
juce::File PluginArtefacts();

// Crafted files for the readers: `depth` elements <a> nested in each other;
// a file of `size` bytes that takes no room on the disk; a FIFO, which
// blocks whoever opens it to read until a writer comes. True when made.
juce::String NestedElements(int depth);
bool MakeSparseFile(const juce::File& file, juce::int64 size);
bool MakeFifo(const juce::File& file);

// A settings file that the settings fuzz target made from a saved one (261
// bytes, as found): the framework's parser spun in it for ever, so every
// start hung. The check had read "<?xF-8\"?>" as a whole processing
// instruction inside <PROPERTIES>; the framework's parser steps over an
// instruction there and then finds no way past it.
inline constexpr char kEndlessSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n <?xml version=\"1.0\" enc<?xF-8\"?>\r\n"
    "\ral=\"val=\"\"/>\r\n</PROPERTIES>\r\needs\"/>\r\n  |VALUE <VALUE name=\"standalonepath64\" "
    "val=\"/work/wt-lmx-reprx/buinewire-fuzz-seeds\"/>\r\n  |VALUE name=\"eula-{tand\n</PROP=ERTIES>\r\n";
} // namespace apptest
