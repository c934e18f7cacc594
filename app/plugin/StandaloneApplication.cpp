// The standalone application: the framework's standalone window around the
// plug-in's processor (audio and MIDI device settings, the processor created
// as the standalone wrapper type), with these things of our own:
//   - the editor's "Audio Device" page shows the window's device settings;
//   - the audio runs through buffers of our own, so that the device's
//     outputs never hold the input (app/plugin/StandaloneAudioPath.h);
//   - the window's settings (the audio device set-up) live in the user's
//     Tonewire folder beside the system's own settings, so that they follow
//     $XDG_CONFIG_HOME like everything else the system keeps, and every
//     start opens with the audio input live, and the device set-up reaches
//     the file shortly after a change (app/StandaloneSettings.h);
//   - SIGTERM and SIGHUP (the terminal it was started from closed) quit in
//     order, as a quit from the window or SIGINT does: the
//     controller is told first, so that a script's compilation or trial
//     stops at once, then the processor is destroyed, the controller shuts
//     down and saves its settings, and nothing is left behind in the
//     temporary folder. A stop that the terminal sends (Ctrl-C, its quit
//     character, its hang-up) is the user's: the marks of the scripts whose
//     code runs then go with it (script_cache::ForgetOwnMarks), so that
//     it is never held against them, should the process end before their
//     loads come back;
//   - its own main(): "--help" prints the usage; any other argument is
//     refused with the usage and status 2, and without an X display it says
//     so in one line and exits with status 1, before anything starts.

// Ours first: the framework's plug-in client headers below define a macro
// named Component.
#include "app/plugin/StandaloneAudioPath.h"
#include "app/plugin/StandaloneDisplay.h"
#include "app/SettingsStore.h"
#include "app/StandaloneSettings.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/MessageText.h"
#include "modules/host/ScriptLibraryCache.h"

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>

#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// The write end of the pipe through which the signal handler wakes the
// message loop; -1 before the handler is installed.
volatile sig_atomic_t terminationPipe = -1;

// The framework's handler of SIGINT, which quits, and the default action
// of SIGQUIT (what was there before), which the handler below hands the
// signal on to.
struct sigaction frameworkInterrupt {};
struct sigaction previousQuit {};

// A stop of the user's from the terminal: the marks of the scripts whose
// code runs now go (modules/host/ScriptLibraryCache.h).
void ForgetMarksOnTerminalsStop(int signal, const siginfo_t* info)
{
    if (info != nullptr && script_cache::IsTerminalsStop(signal, *info))
        script_cache::ForgetOwnMarks();
}

void OnTerminationSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    ForgetMarksOnTerminalsStop(signal, info);
    const char byte = 1;
    if (terminationPipe >= 0)
        [[maybe_unused]] const auto written = ::write(terminationPipe, &byte, 1);
    errno = saved;
}

// Hands the signal on to `next`, as the process would have taken it.
void HandOn(int signal, siginfo_t* info, void* context, const struct sigaction& next)
{
    if ((next.sa_flags & SA_SIGINFO) != 0)
        next.sa_sigaction(signal, info, context);
    else if (next.sa_handler == SIG_DFL)
    {
        // Blocked while this handler runs, it comes as the handler returns.
        ::sigaction(signal, &next, nullptr);
        ::raise(signal);
    }
    else if (next.sa_handler != SIG_IGN)
        next.sa_handler(signal);
}

void OnInterruptOrQuit(int signal, siginfo_t* info, void* context)
{
    const int saved = errno;
    ForgetMarksOnTerminalsStop(signal, info);
    HandOn(signal, info, context, signal == SIGINT ? frameworkInterrupt : previousQuit);
    errno = saved;
}
} // namespace

class TonewireStandaloneApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return Tw2AudioProcessor::kProductName; }
    const juce::String getApplicationVersion() override { return Tw2AudioProcessor::kVersionText; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        InstallTerminationHandler();

        settings = OpenStandaloneSettings(getApplicationName());

        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings.get(), false);
        // The window's device has started with the framework's own path,
        // but with the input muted until the message loop hands the
        // holder's switch to the audio thread, which happens only after
        // this: no block has had the input in the device's outputs yet.
        audioPath = std::make_unique<StandaloneAudioPath>(*window->pluginHolder);
        window->setVisible(true);
        // The device chosen in the window reaches the file soon, not only at
        // a clean quit.
        deviceSetup = std::make_unique<DeviceSetupKeeper>(window->pluginHolder->deviceManager, [this] {
            if (window != nullptr)
                window->pluginHolder->saveAudioDeviceState();
        });
        Tw2AudioProcessor::SetAudioDeviceSource([]() -> juce::AudioDeviceManager* {
            auto* holder = juce::StandalonePluginHolder::getInstance();
            return holder != nullptr ? &holder->deviceManager : nullptr;
        });
    }

    void shutdown() override
    {
        // The window's close button and SIGINT quit without
        // systemRequestedQuit: their quit begins here.
        BeginControllerShutDown();
        Tw2AudioProcessor::SetAudioDeviceSource(nullptr);
        deviceSetup = nullptr;
        audioPath = nullptr; // the device plays silence from here on
        window = nullptr;    // the processor and its controller go here
        if (settings != nullptr)
            for (const juce::String& note : settings->SaveAndTell(true))
                std::cerr << note << std::endl;
        settings = nullptr;
        RemoveTerminationHandler();
    }

    void systemRequestedQuit() override
    {
        // First: a script being compiled or tried stops while the window
        // and the device go down, not only once the processor goes.
        BeginControllerShutDown();
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* application = juce::JUCEApplicationBase::getInstance())
                    application->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    // Tells the processor's controller that the quit has begun.
    void BeginControllerShutDown()
    {
        if (window != nullptr && window->pluginHolder != nullptr)
            if (auto* processor = dynamic_cast<Tw2AudioProcessor*>(window->pluginHolder->processor.get()))
                processor->GetController().BeginShutDown();
    }

    // SIGTERM and SIGHUP write a byte into a pipe that the message loop
    // watches; the quit itself then runs on the message thread.
    void InstallTerminationHandler()
    {
        // Who passes the terminal's hang-up on, noted before the handlers ask.
        script_cache::NoteTheTerminal();
        if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        terminationPipe = pipeEnds[1];
        juce::LinuxEventLoop::registerFdCallback(pipeEnds[0], [this](int fd) {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0)
            {
            }
            systemRequestedQuit();
        });
        struct sigaction action {};
        action.sa_sigaction = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
        // SIGINT keeps the framework's quit and SIGQUIT its default end,
        // after the marks.
        struct sigaction interrupt = action;
        interrupt.sa_sigaction = OnInterruptOrQuit;
        interrupt.sa_flags = SA_SIGINFO; // as the framework's: a wait it breaks ends
        ::sigaction(SIGINT, nullptr, &frameworkInterrupt);
        ::sigaction(SIGQUIT, nullptr, &previousQuit);
        if (frameworkInterrupt.sa_handler != SIG_IGN)
            ::sigaction(SIGINT, &interrupt, nullptr);
        if (previousQuit.sa_handler == SIG_DFL && (previousQuit.sa_flags & SA_SIGINFO) == 0)
            ::sigaction(SIGQUIT, &interrupt, nullptr);
    }

    void RemoveTerminationHandler()
    {
        if (pipeEnds[0] < 0)
            return;
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::sigaction(SIGINT, &frameworkInterrupt, nullptr);
        ::sigaction(SIGQUIT, &previousQuit, nullptr);
        terminationPipe = -1;
        juce::LinuxEventLoop::unregisterFdCallback(pipeEnds[0]);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        pipeEnds[0] = pipeEnds[1] = -1;
    }

    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<StandaloneAudioPath> audioPath; // destroyed before the window
    std::unique_ptr<DeviceSetupKeeper> deviceSetup; // destroyed before the window
    int pipeEnds[2] = { -1, -1 };
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TonewireStandaloneApplication();
}

namespace
{
void PrintUsage(std::FILE* out, const char* program)
{
    const char* slash = std::strrchr(program, '/');
    std::fprintf(out, "Usage: %s [--help]\n"
                "\n"
                "Tracks the guitar (or bass) on the audio input and sends the notes to the\n"
                "MIDI output \"%s #0 out #0\" on the ALSA sequencer. Choose the audio\n"
                "device (ALSA or JACK) under Options > Audio/MIDI Settings. Needs an X11\n"
                "display. Settings, log and user folders: $XDG_CONFIG_HOME/%s\n"
                "(by default ~/.config/%s).\n",
                slash != nullptr ? slash + 1 : program, Tw2AudioProcessor::kProductName, kMakerFolderName,
                kMakerFolderName);
}
} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            PrintUsage(stdout, argv[0]);
            return 0;
        }
    // It takes no options and opens no file: an argument is a mistake that
    // would otherwise go unnoticed.
    if (argc > 1)
    {
        std::fprintf(stderr, "%s: unknown argument \"%s\"\n", Tw2AudioProcessor::kProductName,
                     messagetext::Name(juce::String(juce::CharPointer_UTF8(argv[1]))).toRawUTF8());
        PrintUsage(stderr, argv[0]);
        return 2;
    }

    // The framework's windows need a display; without one it would fail
    // deep inside the window's creation.
    if (!CanOpenDisplay())
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            std::fprintf(stderr, "%s: no X display (DISPLAY is not set); the standalone application needs one\n",
                         Tw2AudioProcessor::kProductName);
        else
            std::fprintf(stderr, "%s: cannot open the X display \"%s\"; the standalone application needs one\n",
                         Tw2AudioProcessor::kProductName, display);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
