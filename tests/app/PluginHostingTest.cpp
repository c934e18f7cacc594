// The built plug-in in hosts: the framework's own plug-in hosting loads the
// LV2 and the VST3 build into this process, and jalv, an LV2 host written
// elsewhere, runs the LV2 build on a dummy JACK server, playing a recording
// through it and capturing its audio and MIDI.

#include "app/PluginMessageThread.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/log/log.h"
#include "lv2/options/options.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace
{
using apptest::ReadLogLines;
using apptest::ScopedUserHome;

constexpr const char* kPluginUri = "https://example.org/tonewire";

// The plug-in bundle the build made for `format` ("LV2" or "VST3").
juce::File FindBundle(const juce::String& format)
{
    const juce::File artefacts = apptest::BuildRoot().getChildFile("app/plugin/Tonewire_artefacts");
    const juce::String name = format == "LV2" ? "Tonewire.lv2" : "Tonewire.vst3";
    for (const auto& found : artefacts.findChildFiles(juce::File::findDirectories, true, name))
        if (found.getParentDirectory().getFileName() == format)
            return found;
    return {};
}

// Saved state texts, as a session or a preset holds them, and what the LV2
// build's state guard makes of them: a text that is not a state of the
// plug-in is refused, for this reason, before the framework decodes it (a
// size of -1 once threw out of the restore and ended the host); a text of
// the plug-in's own form is restored.
struct StateTextCase
{
    const char* text;
    const char* refusal; // nullptr: restored
};
const StateTextCase kStateTexts[] = {
    { "-1.AAAA", "the state text's size \"-1\" is not a count of bytes" },
    { "4.AAAA", "the state text claims 4 bytes but holds 4 characters" },
    { "3.AA~A", "the state text holds a character that encodes nothing" },
    { "3.AAAA", nullptr },
    { "0.", nullptr },
};

int CountLines(const juce::StringArray& lines, const juce::String& text)
{
    int count = 0;
    for (const auto& line : lines)
        count += line == text ? 1 : 0;
    return count;
}

TEST(PluginHostingTest, TheFrameworksHostingLoadsTheLv2AndTheVst3Build)
{
    for (const juce::String formatName : { "LV2", "VST3" })
    {
        SCOPED_TRACE(formatName);
        const juce::File bundle = FindBundle(formatName);
        ASSERT_TRUE(bundle.isDirectory()) << "build the plug-in (target Tonewire_All) first";

        ScopedUserHome home;
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        juce::AudioPluginFormat* format = nullptr;
        for (auto* f : formats.getFormats())
            if (f->getName() == formatName)
                format = f;
        ASSERT_NE(format, nullptr);

        juce::OwnedArray<juce::PluginDescription> types;
        if (formatName == "LV2")
        {
            const juce::StringArray found =
                format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()),
                                              true, false);
            ASSERT_TRUE(found.contains(kPluginUri)) << found.joinIntoString(", ");
            format->findAllTypesForFile(types, kPluginUri);
        }
        else
        {
            format->findAllTypesForFile(types, bundle.getFullPathName());
        }
        ASSERT_EQ(types.size(), 1);
        EXPECT_EQ(types[0]->name, "Tonewire");
        EXPECT_EQ(types[0]->manufacturerName, "Velmora");

        juce::String error;
        std::unique_ptr<juce::AudioPluginInstance> instance =
            formats.createPluginInstance(*types[0], 44100.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
        EXPECT_TRUE(instance->producesMidi());
        EXPECT_FALSE(instance->acceptsMidi());
        EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
        EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
        // At most the bypass that the wrapper adds: no parameters of its own.
        EXPECT_LE(instance->getParameters().size(), 1);

        // Host blocks of 512 samples: the plug-in works on them in pieces.
        instance->prepareToPlay(44100.0, 512);
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 40; ++b)
        {
            for (int i = 0; i < 512; ++i)
                block.setSample(0, i, 0.3f * std::sin(0.0627f * static_cast<float>(b * 512 + i)));
            block.copyFrom(1, 0, block, 0, 0, 512);
            midi.clear();
            instance->processBlock(block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE(std::isfinite(block.getSample(c, i)));
        }
        instance->releaseResources();
        instance.reset();

        // The plug-in's own log, in the test's folder: its engine ran at the
        // host's rate with pieces of 256 samples, and it shut down in order.
        const juce::StringArray lines = ReadLogLines(home.GetLogFile());
        EXPECT_GE(CountLines(lines, "Info: CadenzEngine processing 44100 256"), 1) << lines.joinIntoString("\n");
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines[lines.size() - 1], "Destroying interface");
        EXPECT_EQ(CountLines(lines, "Destroying interface"), CountLines(lines, "Setup Cadenz Engine"));
    }
}

// An LV2 host's URIDs and log, as a test calls a plug-in binary itself.
struct Lv2Host
{
    std::vector<std::string> uris;
    std::vector<std::string> logged;

    static int PrintList(LV2_Log_Handle handle, LV2_URID, const char* format, va_list arguments)
    {
        char line[1024];
        const int length = std::vsnprintf(line, sizeof line, format, arguments);
        static_cast<Lv2Host*>(handle)->logged.emplace_back(line);
        return length;
    }

    static int Print(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        const int length = PrintList(handle, type, format, arguments);
        va_end(arguments);
        return length;
    }
};

// The LV2 build's state interface called as a host calls it, straight from
// the bundle's binary: a refused text is an error status to the host (and
// a line in its log), never "restored"; a text of the plug-in's own form is
// restored.
TEST(PluginHostingTest, TheLv2StateInterfaceAnswersARefusedStateWithAnError)
{
    const juce::File bundle = FindBundle("LV2");
    ASSERT_TRUE(bundle.isDirectory()) << "build the plug-in (target Tonewire_All) first";
    ScopedUserHome home;
    // Kept loaded to the end of the test program: the framework inside it
    // keeps threads and static objects of its own.
    void* binary = ::dlopen(bundle.getChildFile("libTonewire.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(binary, nullptr) << ::dlerror();
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(binary, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);

    // The host: a URID map, a log that keeps its lines, and blocks of at
    // most 512 samples.
    Lv2Host host;
    LV2_URID_Map map { &host, [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
                          auto& uris = static_cast<Lv2Host*>(handle)->uris;
                          const auto found = std::find(uris.begin(), uris.end(), uri);
                          if (found == uris.end())
                              uris.push_back(uri);
                          return static_cast<LV2_URID>(std::find(uris.begin(), uris.end(), uri) - uris.begin() + 1);
                      } };
    LV2_Log_Log log { &host, &Lv2Host::Print, &Lv2Host::PrintList };
    const int32_t maxBlock = 512;
    const LV2_URID intType = map.map(map.handle, LV2_ATOM__Int);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock, intType,
          &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature logFeature { LV2_LOG__log, &log };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* const features[] = { &mapFeature, &logFeature, &optionsFeature, &boundedFeature, nullptr };

    LV2_Handle instance =
        descriptor->instantiate(descriptor, 44100.0, (bundle.getFullPathName() + "/").toRawUTF8(), features);
    ASSERT_NE(instance, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
    ASSERT_NE(state, nullptr);

    // The saved state: the framework's text property, as an atom:String.
    struct Saved
    {
        LV2_URID key;
        LV2_URID type;
        std::string text;
    } saved { map.map(map.handle, (juce::String(kPluginUri) + ":StateString").toRawUTF8()),
              map.map(map.handle, LV2_ATOM__String), {} };
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size,
                                                    uint32_t* type, uint32_t* flags) -> const void* {
        const auto* saved = static_cast<const Saved*>(handle);
        if (key != saved->key)
            return nullptr;
        *size = saved->text.size() + 1;
        *type = saved->type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return saved->text.c_str();
    };
    for (const StateTextCase& c : kStateTexts)
    {
        SCOPED_TRACE(c.text);
        saved.text = c.text;
        host.logged.clear();
        const LV2_State_Status status =
            state->restore(instance, retrieve, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        std::string logged;
        for (const std::string& line : host.logged)
            logged += line;
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(status, LV2_STATE_ERR_BAD_TYPE);
            EXPECT_EQ(logged, std::string("Tonewire: a saved state was refused: ") + c.refusal + "\n");
        }
        else
        {
            EXPECT_EQ(status, LV2_STATE_SUCCESS);
            EXPECT_EQ(logged, "");
        }
    }
    descriptor->cleanup(instance);
}

// ----- jalv on a dummy JACK server -----

juce::File FindTool(const juce::String& name)
{
    juce::StringArray path;
    path.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin"), ":", "");
    for (const auto& folder : path)
    {
        const juce::File candidate = juce::File(folder).getChildFile(name);
        if (folder.isNotEmpty() && candidate.existsAsFile())
            return candidate;
    }
    return {};
}

// A child process with its output in a file and, when asked, its standard
// input on a pipe that the test holds (closing it ends jalv).
class Spawned
{
public:
    Spawned(const std::vector<std::string>& args, const juce::File& output, bool pipeInput = false)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = output.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int fds[2] = { -1, -1 };
        // Close-on-exec, so that later children do not hold the pipe open.
        if (pipeInput && ::pipe2(fds, O_CLOEXEC) == 0)
        {
            posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        else
        {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        // The child starts with no signal blocked and the usual dispositions,
        // whatever this process has set for its own threads.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        // A process group of its own, whose processor time tells whether it
        // still works.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (fds[0] >= 0)
            ::close(fds[0]);
        input = fds[1];
    }

    ~Spawned() { Stop(); }

    bool Started() const { return pid > 0; }
    int Pid() const { return pid; }

    // Waits up to `seconds` for the process to end; its exit status, or -1.
    int Wait(double seconds)
    {
        const int tries = std::max(1, static_cast<int>(seconds * 100.0));
        for (int i = 0; i < tries && pid > 0; ++i)
        {
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            else if (i + 1 < tries)
                ::usleep(10000);
        }
        return pid > 0 ? -1 : exitCode;
    }

    // Waits for the process to end while it, or the process groups
    // `others` (the server and clients it plays with), work within
    // `limits`; its exit status, or -1 when the work stopped first.
    int WaitWhileWorking(std::vector<int> others = {}, const testsupport::WorkLimits& limits = {})
    {
        others.push_back(pid);
        testsupport::WaitUntil([&] { return Wait(0.0) != -1 || pid <= 0; },
                               testsupport::WorkWatch(others, false, limits));
        return Wait(0.0);
    }

    void CloseInput()
    {
        if (input >= 0)
            ::close(input);
        input = -1;
    }

    // Ends the process: SIGTERM, then SIGKILL when it is still there after
    // `seconds`.
    void Stop(double seconds = 2.0)
    {
        CloseInput();
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        if (Wait(seconds) == -1 && pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    int status = -1;
    int exitCode = -1;
    int input = -1;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const juce::String& value) : name(name)
    {
        const char* old = std::getenv(name);
        hadValue = old != nullptr;
        previous = old != nullptr ? old : "";
        ::setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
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

// Removes what a JACK server of this name leaves in shared memory.
class JackServerLeftovers
{
public:
    explicit JackServerLeftovers(const juce::String& name) : server(name.toStdString()) {}
    ~JackServerLeftovers()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
            if (entry.path().filename().string().find("_" + server + "_") != std::string::npos)
                std::filesystem::remove(entry.path(), error);
    }

private:
    std::string server;
};

// jalv and the JACK tools, the built LV2 bundle on LV2_PATH and a dummy JACK
// server of this process's own name, in a scratch home and work folder.
class JalvHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the plug-in of a sanitizer build loads only into a host that runs the sanitizer's runtime, "
                        "which jalv does not";
#endif
        juce::StringArray missing;
        for (const char* name :
             { "jackd", "jack_wait", "jack_connect", "jack_midi_dump", "jack_rec", "jalv", "ecasound" })
        {
            const juce::File tool = FindTool(name);
            if (tool == juce::File())
                missing.add(name);
            tools[name] = tool.getFullPathName().toStdString();
        }
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.joinIntoString(", ") << " (scripts/setup.sh installs them)";

        const juce::File bundle = FindBundle("LV2");
        ASSERT_TRUE(bundle.isDirectory()) << "build the plug-in (target Tonewire_All) first";
        work = home.GetConfigHome().getChildFile("jalv-run");
        work.createDirectory();
        const juce::String server = "tonewire-test-" + juce::String(::getpid());
        environment.push_back(std::make_unique<ScopedEnvironment>("JACK_DEFAULT_SERVER", server));
        environment.push_back(std::make_unique<ScopedEnvironment>("JACK_NO_AUDIO_RESERVATION", "1"));
        environment.push_back(
            std::make_unique<ScopedEnvironment>("LV2_PATH", bundle.getParentDirectory().getFullPathName()));
        leftovers = std::make_unique<JackServerLeftovers>(server); // goes after the server

        // The dummy driver's clock runs at a quarter of real time (a period of
        // 1024 frames, 23 ms of audio, every 93 ms), and the server waits for
        // every client's cycle: on a busy machine the player, the plug-in and
        // the recorder still get each cycle's audio whole, only later.
        jackd = std::make_unique<Spawned>(
            std::vector<std::string> { tools["jackd"], "--no-realtime", "--sync", "--timeout", "10000", "-n",
                                       server.toStdString(), "-d", "dummy", "-r", "44100", "-p", "1024", "-w",
                                       "92880" },
            work.getChildFile("jackd.txt"));
        ASSERT_TRUE(jackd->Started());
        Spawned wait({ tools["jack_wait"], "-w" }, work.getChildFile("wait.txt"));
        ASSERT_EQ(wait.WaitWhileWorking({ jackd->Pid() }), 0) << work.getChildFile("jackd.txt").loadFileAsString();
    }

    ScopedUserHome home;
    apptest::JackServerLock serverLock; // released after the server has gone
    juce::File work;
    std::map<juce::String, std::string> tools;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    std::unique_ptr<JackServerLeftovers> leftovers;
    std::unique_ptr<Spawned> jackd;
};

TEST_F(JalvHostTest, JalvRunsThePlugInOnADummyJackServerAndGetsItsAudioBack)
{
    const juce::File recording = apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav");
    ASSERT_TRUE(recording.existsAsFile()) << recording.getFullPathName();

    Spawned jalv({ tools["jalv"], "-x", "-n", "tonewire", kPluginUri }, work.getChildFile("jalv.txt"), true);
    // Line-buffered, so that the capture is complete however the dump ends.
    const juce::File stdbuf = FindTool("stdbuf");
    Spawned dump(stdbuf.existsAsFile()
                     ? std::vector<std::string> { stdbuf.getFullPathName().toStdString(), "-oL", tools["jack_midi_dump"] }
                     : std::vector<std::string> { tools["jack_midi_dump"] },
                 work.getChildFile("midi.txt"));

    // Connect the plug-in's MIDI out once both clients are up. The server
    // and the host, once running, work without end: the time the host takes
    // to come up is bounded by its processor time, as is every wait below
    // on audio that plays in real time.
    // The host waits for the server as it comes up: the work of both.
    const testsupport::WorkLimits realTime { 60.0, 120.0 };
    bool connected = false;
    testsupport::WorkWatch coming({ jalv.Pid(), jackd->Pid() }, false, realTime);
    while (!connected && jalv.Wait(0.0) == -1 && dump.Wait(0.0) == -1 && coming.Going())
    {
        Spawned connect({ tools["jack_connect"], "tonewire:out", "midi-monitor:input" },
                        work.getChildFile("connect.txt"));
        connected = connect.WaitWhileWorking({ jackd->Pid() }) == 0;
        if (!connected)
            ::usleep(100000);
    }
    ASSERT_TRUE(connected) << "the host's MIDI output was not connected ("
                           << (coming.Why().empty() ? "the host or the dump ended" : "gave up, " + coming.Why())
                           << "); jack_connect said: " << work.getChildFile("connect.txt").loadFileAsString()
                           << work.getChildFile("jalv.txt").loadFileAsString()
                           << work.getChildFile("midi.txt").loadFileAsString()
                           << work.getChildFile("jackd.txt").loadFileAsString();

    const juce::File captured = work.getChildFile("out.wav");
    Spawned record({ tools["jack_rec"], "-f", captured.getFullPathName().toStdString(), "-d", "3",
                     "tonewire:audio_out_1", "tonewire:audio_out_2" },
                   work.getChildFile("rec.txt"));
    Spawned play({ tools["ecasound"], "-q", "-t:3", "-i", recording.getFullPathName().toStdString(), "-o",
                   "jack,tonewire" },
                 work.getChildFile("ecasound.txt"));
    EXPECT_EQ(record.WaitWhileWorking({ jackd->Pid(), jalv.Pid() }, realTime), 0)
        << work.getChildFile("rec.txt").loadFileAsString();
    play.WaitWhileWorking({ jackd->Pid(), jalv.Pid() }, realTime);

    // The framework's message thread that the plug-in brought into jalv
    // sleeps with the relaxed timer slack, and it alone: the host's own
    // threads keep theirs.
    juce::StringArray slacks;
    for (const auto& task : juce::File("/proc/" + juce::String(jalv.Pid()) + "/task")
                                .findChildFiles(juce::File::findDirectories, false))
        slacks.add(juce::File("/proc/" + task.getFileName() + "/timerslack_ns").loadFileAsString().trim());
    const juce::String relaxed(static_cast<juce::int64>(kPluginMessageThreadSlackMs) * 1000000);
    EXPECT_EQ(std::count(slacks.begin(), slacks.end(), relaxed), 1) << slacks.joinIntoString(" ");

    // Closing its input ends jalv, which destroys the plug-in.
    jalv.CloseInput();
    EXPECT_EQ(jalv.WaitWhileWorking(), 0) << work.getChildFile("jalv.txt").loadFileAsString();
    // The server first: it cleans its shared memory up on the way out, and
    // the MIDI dump (which does not always end on SIGTERM) no longer holds
    // it back.
    jackd->Stop(5.0);
    dump.Stop(0.5);

    // The host received the plug-in's two output channels for the whole
    // recording time.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(captured.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_GE(reader->lengthInSamples, 2 * 44100);
    juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
    ASSERT_TRUE(reader->read(&audio, 0, audio.getNumSamples(), 0, true, true));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(audio.getSample(c, i)));

    // The plug-in ran inside jalv: its engine at JACK's rate in pieces of
    // 256 samples of JACK's 1024, and a shut-down in order.
    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    EXPECT_GE(CountLines(lines, "Info: CadenzEngine processing 44100 256"), 1) << lines.joinIntoString("\n");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[lines.size() - 1], "Destroying interface");
    EXPECT_TRUE(work.getChildFile("midi.txt").existsAsFile());

    // Its default modules were in place: the notes of the recording's first
    // three seconds (G4, G5, F#5 in the reference) came out as note-ons.
    const juce::String dumped = work.getChildFile("midi.txt").loadFileAsString();
    std::set<int> notesOn;
    for (const auto& line : juce::StringArray::fromLines(dumped))
    {
        if (!line.contains("note on"))
            continue;
        const int pitch = line.fromFirstOccurrenceOf("pitch", false, false).getIntValue();
        const int velocity = line.fromFirstOccurrenceOf("velocity", false, false).getIntValue();
        if (velocity > 0)
            notesOn.insert(pitch);
    }
    for (int expected : { 67, 79, 78 })
        EXPECT_EQ(notesOn.count(expected), 1u) << "no note-on of " << expected << " in:\n" << dumped;
}

// A saved state (a session's or a preset's) that jalv restores as it starts
// (kStateTexts): a refused text is said through jalv's log, and jalv runs on
// and ends normally; a text of the plug-in's own form passes without a
// word.
TEST_F(JalvHostTest, AStateTextThatIsNotAStateIsRefusedAndTheHostRunsOn)
{
    int n = 0;
    for (const StateTextCase& c : kStateTexts)
    {
        SCOPED_TRACE(c.text);
        const juce::File folder = work.getChildFile("state-" + juce::String(++n));
        folder.createDirectory();
        ASSERT_TRUE(folder.getChildFile("state.ttl")
                        .replaceWithText(juce::String("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                      "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                                      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                                                      "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <")
                                         + kPluginUri + "> ;\n\tstate:state [\n\t\t<" + kPluginUri
                                         + ":StateString> \"" + c.text + "\"\n\t] .\n"));
        const juce::File output = folder.getChildFile("jalv.txt");
        // jalv restores the state before it reads commands; its input closed,
        // it then ends.
        Spawned jalv({ tools["jalv"], "-x", "-n", "tonewire", "-l", folder.getFullPathName().toStdString() }, output,
                     true);
        jalv.CloseInput();
        EXPECT_EQ(jalv.WaitWhileWorking({ jackd->Pid() }), 0) << output.loadFileAsString();
        const juce::String printed = output.loadFileAsString();
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(printed.contains(juce::String("Tonewire: a saved state was refused: ") + c.refusal))
                << printed;
        }
        else
        {
            EXPECT_FALSE(printed.contains("refused")) << printed;
        }
    }
}
} // namespace
