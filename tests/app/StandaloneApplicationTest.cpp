// The standalone application as a Linux musician meets it: its audio
// devices include JACK beside ALSA (and JACK really plays, on a dummy
// server), and the built application, run on a virtual X display, keeps its
// settings in the user's folder and quits in order on SIGTERM, leaving
// nothing in the temporary folder.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace
{
using apptest::ChildProgram;
using apptest::FindOnPath;

// Sets an environment variable of this process while the object lives.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const juce::String& value) : name(name)
    {
        if (const char* old = std::getenv(name))
            previous = old, hadValue = true;
        ::setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedVariable()
    {
        if (hadValue)
            ::setenv(name, previous.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};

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

    const juce::File jackd = FindOnPath("jackd");
    const juce::File jackWait = FindOnPath("jack_wait");
    if (!jackd.existsAsFile() || !jackWait.existsAsFile())
        GTEST_SKIP() << "no jackd here (scripts/setup.sh installs jackd2): JACK is offered, not played";

    const juce::File work = apptest::TestRoot().getChildFile("jack-" + juce::String(::getpid()));
    work.createDirectory();
    const juce::String server = "tonewire-standalone-" + juce::String(::getpid());
    const ScopedVariable serverName("JACK_DEFAULT_SERVER", server);
    const ScopedVariable noReservation("JACK_NO_AUDIO_RESERVATION", "1");
    {
        ChildProgram daemon({ jackd.getFullPathName().toStdString(), "--no-realtime", "-n", server.toStdString(),
                              "-d", "dummy", "-r", "48000", "-p", "256" },
                            work.getChildFile("jackd.txt"));
        ChildProgram ready({ jackWait.getFullPathName().toStdString(), "-w", "-t", "20" },
                           work.getChildFile("wait.txt"));
        ASSERT_EQ(ready.Wait(25.0), 0) << work.getChildFile("jackd.txt").loadFileAsString();

        jack->scanForDevices();
        const juce::StringArray outputs = jack->getDeviceNames(false);
        const juce::StringArray inputs = jack->getDeviceNames(true);
        ASSERT_FALSE(outputs.isEmpty());
        std::unique_ptr<juce::AudioIODevice> device(jack->createDevice(outputs[0], inputs[0]));
        ASSERT_NE(device, nullptr);
        juce::BigInteger channels;
        channels.setRange(0, 2, true);
        const juce::String error = device->open(channels, channels, 48000.0, 256);
        ASSERT_TRUE(error.isEmpty()) << error;
        EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
        CallbackCounter counter;
        device->start(&counter);
        // The device learns of its connections on the message thread, as in
        // the application: keep the message loop running while waiting.
        for (int i = 0; i < 1000 && counter.blocks.load() < 20; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        device->stop();
        device->close();
        EXPECT_GE(counter.blocks.load(), 20) << "the JACK server did not call the device back";
        daemon.Stop(5.0);
    }
    // What the server leaves in shared memory.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().find("_" + server.toStdString() + "_") != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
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

bool WaitFor(const std::function<bool()>& condition, double seconds)
{
    for (int i = 0; i < static_cast<int>(seconds * 100.0); ++i)
    {
        if (condition())
            return true;
        juce::Thread::sleep(10);
    }
    return condition();
}

TEST(StandaloneApplicationTest, KeepsItsSettingsInTheUserFolderAndQuitsInOrderOnSigterm)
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
    ChildProgram server({ xvfb.getFullPathName().toStdString(), ":" + std::to_string(display), "-nolisten", "tcp",
                          "-noreset", "-screen", "0", "1024x768x24" },
                        root.getChildFile("xvfb.txt"));
    const juce::File socket("/tmp/.X11-unix/X" + juce::String(display));
    ASSERT_TRUE(WaitFor([&] { return socket.exists(); }, 10.0))
        << root.getChildFile("xvfb.txt").loadFileAsString();

    const juce::File log = config.getChildFile("Velmora/Tonewire Log Standalone.txt");
    {
        ChildProgram standalone({ application.getFullPathName().toStdString() }, root.getChildFile("standalone.txt"),
                                { { "DISPLAY", ":" + std::to_string(display) },
                                  { "HOME", home.getFullPathName().toStdString() },
                                  { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                                  { "TMPDIR", temporary.getFullPathName().toStdString() } });
        ASSERT_TRUE(standalone.Started());
        ASSERT_TRUE(WaitFor([&] { return apptest::ReadLogLines(log).contains("Scan for plugins"); }, 30.0))
            << root.getChildFile("standalone.txt").loadFileAsString();
        juce::Thread::sleep(1000); // the controller's timer loads the default modules meanwhile
        ASSERT_TRUE(standalone.Running()) << root.getChildFile("standalone.txt").loadFileAsString();

        standalone.Signal(SIGTERM);
        EXPECT_EQ(standalone.Wait(30.0), 0) << root.getChildFile("standalone.txt").loadFileAsString();
    }
    server.Stop();

    // The controller shut down in order and saved its settings; the
    // window's own settings lie beside them, nothing in the home folder's
    // configuration.
    const juce::StringArray lines = apptest::ReadLogLines(log);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[lines.size() - 1], "Destroying interface") << lines.joinIntoString("\n");
    EXPECT_TRUE(lines.contains("Saving Settings"));
    EXPECT_TRUE(config.getChildFile("Velmora/Tonewire.settings").existsAsFile());
    EXPECT_TRUE(config.getChildFile("Velmora/Tonewire Standalone.settings").existsAsFile());
    EXPECT_FALSE(home.getChildFile(".config/Tonewire.settings").exists());
    EXPECT_EQ(temporary.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0)
        << "left in the temporary folder: "
        << temporary.findChildFiles(juce::File::findFilesAndDirectories, false)[0].getFullPathName();
}
} // namespace
