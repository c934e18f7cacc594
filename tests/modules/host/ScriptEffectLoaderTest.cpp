// The script effect loader with the system compiler: the example script
// compiled anew on each load and run in a slot, a source compiled again, or
// its failure told again without a compiler, only when what it was compiled
// from changed, the folder's header never read unless it is a regular file,
// the refusals (paths outside the "Modules" folder, compiler output,
// missing or empty Construct, reserved entries, a library whose source is
// gone), the trial of a script in a fresh process of the system's own
// (in a copy of this one only without it) and the compiler's limits.

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/host/ScriptEffectLoader.h"
#include "modules/host/ScriptLibraryCache.h"
#include "platform/OwnerLock.h"
#include "platform/ProcessLife.h"
#include "tests/support/NoLocks.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

extern char** environ;

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::File kExample = juce::File(TONEWIRE_SOURCE_DIR).getChildFile("data/scripts/Echo.cpp");

// What `body` says, run in a child process of its own (which it ends).
std::string SaidInAChild(const std::function<std::string()>& body)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0)
    {
        const std::string said = body();
        [[maybe_unused]] const ssize_t written = write(ends[1], said.data(), said.size());
        _exit(0);
    }
    close(ends[1]);
    std::string said;
    char buffer[1024];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return said;
}

// The first processor this process may run on, or -1.
int FirstAllowedProcessor()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int processor = 0;
    while (processor < CPU_SETSIZE && !CPU_ISSET(processor, &allowed))
        ++processor;
    return processor < CPU_SETSIZE ? processor : -1;
}

// Keeps the calling thread to `processor`.
void PinThisThread(int processor)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// The state of `process` as /proc tells it: "R", "S", "T", "Z"...
juce::String StateOf(pid_t process)
{
    return juce::File("/proc/" + juce::String(process) + "/stat")
        .loadFileAsString()
        .fromLastOccurrenceOf(")", false, false)
        .trim()
        .substring(0, 1);
}

struct ScriptLoaderTest : ::testing::Test
{
    testsupport::ScratchFolder home { "script-loader" };
    juce::File modules;
    ScriptLoaderSettings settings;

    ScriptLoaderTest()
    {
        modules = home.Get().getChildFile("Modules");
        modules.createDirectory();
        settings.modulesFolder = modules;
        EXPECT_TRUE(WriteScriptHeader(modules));
    }

    juce::File Write(const juce::String& name, const juce::String& text)
    {
        const juce::File file = script_cache::InFolder(modules, name);
        file.replaceWithText(text);
        return file;
    }

    std::unique_ptr<ModuleHostProcessor> Load(const juce::String& path, juce::String& error)
    {
        error = {};
        return std::unique_ptr<ModuleHostProcessor>(
            LoadScriptEffect(nullptr, 3, ScriptedEffect::kBassInstrument, path, error, settings));
    }

    // Puts the system compiler behind a wrapper that counts its runs: a
    // line each for the compilations of scripts in the file returned, and
    // for the others (the trial driver's) in counting-gcc.driver-runs beside
    // it. Another `note` makes it another compiler to the cache.
    juce::File UseCountingCompiler(const char* note)
    {
        const juce::File compiler = home.Get().getChildFile("counting-gcc");
        compiler.replaceWithText(juce::String("#!/bin/sh\n# ") + note
                                     + "\ncase \" $* \" in *\" -shared \"*) echo run >> \"$0.runs\" ;; "
                                       "*) echo run >> \"$0.driver-runs\" ;; esac\nexec /usr/bin/gcc \"$@\"\n",
                                 false, false, "\n");
        EXPECT_TRUE(compiler.setExecutePermission(true));
        settings.compiler = compiler.getFullPathName();
        return home.Get().getChildFile("counting-gcc.runs");
    }

    // Puts the system compiler behind a wrapper that, compiling scripts
    // (or, without `scripts`, the trial driver), makes `started` and waits
    // until `go` exists (or the test's folder has gone: a compile that
    // outlived its caller never waits for ever); the others it compiles at
    // once.
    void UseWaitingCompiler(bool scripts, const juce::File& started, const juce::File& go)
    {
        const juce::String wait = ": > \"" + started.getFullPathName() + "\"; while [ ! -e \"" + go.getFullPathName()
                                  + "\" ] && [ -d \"" + home.Get().getFullPathName() + "\" ]; do sleep 0.05; done";
        const juce::File compiler = home.Get().getChildFile("waiting-gcc");
        compiler.replaceWithText("#!/bin/sh\ncase \" $* \" in *\" -shared \"*) " + (scripts ? wait : juce::String())
                                     + " ;; *) " + (scripts ? juce::String() : wait)
                                     + " ;; esac\nexec /usr/bin/gcc \"$@\"\n",
                                 false, false, "\n");
        EXPECT_TRUE(compiler.setExecutePermission(true));
        settings.compiler = compiler.getFullPathName();
    }

    // How many lines `file` holds (none when it is missing): the runs a
    // script or a wrapper counted there.
    static int LinesOf(const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines(file.loadFileAsString().trim());
        return file.existsAsFile() ? lines.size() : 0;
    }

    // Changes one digit of the digest that follows `field` in a record of
    // the cache.
    static void AlterDigest(const juce::File& record, const juce::String& field)
    {
        const juce::String text = record.loadFileAsString();
        const int at = text.indexOf(field) + field.length();
        record.replaceWithText(text.replaceSection(at, 1, text[at] == '0' ? "1" : "0"));
    }

    // Runs ScriptLoaderChild.DISABLED_Load in a process of its own, loading
    // `script` with these settings' folder and compiler; `meanwhile` is
    // called with its process number once it runs. Its wait status.
    int RunLoadingChild(const juce::File& script, const std::function<void(pid_t)>& meanwhile)
    {
        const pid_t child = StartLoadingChild(script);
        if (child <= 0)
            return -1;
        meanwhile(child);
        return WaitForChild(child);
    }

    // The child of RunLoadingChild, started; 0 when it could not be. With
    // `before`, that program runs it (its arguments first, the child's
    // command line after them).
    pid_t StartLoadingChild(const juce::File& script, std::vector<std::string> before = {})
    {
        std::string exe = TestProgram();
        std::string filter = "--gtest_filter=ScriptLoaderChild.DISABLED_Load";
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::vector<char*> argv;
        for (auto& word : before)
            argv.push_back(word.data());
        for (char* word : { exe.data(), filter.data(), disabled.data() })
            argv.push_back(word);
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry)
            variables.emplace_back(*entry);
        variables.push_back("TONEWIRE_TEST_MODULES=" + modules.getFullPathName().toStdString());
        variables.push_back("TONEWIRE_TEST_COMPILER=" + settings.compiler.toStdString());
        variables.push_back("TONEWIRE_TEST_SCRIPT=" + script.getFullPathName().toStdString());
        const ChildLimits& trial = settings.trialLimits;
        variables.push_back("TONEWIRE_TEST_TRIAL_LIMITS=" + std::to_string(trial.stallMs) + " "
                            + std::to_string(trial.processorMs) + " " + std::to_string(trial.heldBytes));
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return 0;
        return child;
    }

    // This test program's file: as it was started (under a memory checker,
    // the program that runs is the checker's own).
    static std::string TestProgram()
    {
        return juce::File::getCurrentWorkingDirectory()
            .getChildFile(juce::String(testing::internal::GetArgvs().front()))
            .getFullPathName()
            .toStdString();
    }

    // The wait status of a child of StartLoadingChild.
    static int WaitForChild(pid_t child)
    {
        int status = 0;
        if (!testsupport::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                    testsupport::WorkWatch({}, true)))
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        return status;
    }

    // Every file of "Temp", or the loads' libraries only.
    juce::Array<juce::File> Libraries(const juce::String& pattern = "*")
    {
        return modules.getChildFile("Temp").findChildFiles(juce::File::findFiles, false, pattern);
    }
};

TEST_F(ScriptLoaderTest, ExampleCompilesToANewLibraryEachLoadAndEchoesTheAudio)
{
    ASSERT_TRUE(kExample.existsAsFile());
    const juce::File source = modules.getChildFile("Echo.cpp");
    ASSERT_TRUE(kExample.copyFileTo(source));

    juce::String error;
    auto first = Load(source.getFullPathName(), error);
    ASSERT_NE(first, nullptr) << error;
    const juce::Array<juce::File> afterFirst = Libraries("*.dylib");
    ASSERT_EQ(afterFirst.size(), 1);
    first.reset();
    auto processor = Load(source.getFullPathName(), error);
    ASSERT_NE(processor, nullptr) << error;
    // A new library replaced the old one; the temporary folder is private.
    const juce::Array<juce::File> afterSecond = Libraries("*.dylib");
    ASSERT_EQ(afterSecond.size(), 1);
    EXPECT_NE(afterSecond[0].getFileName(), afterFirst[0].getFileName());
    EXPECT_TRUE(afterSecond[0].getFileName().matchesWildcard("Echo.*.dylib", false));
    struct stat info {};
    ASSERT_EQ(stat(modules.getChildFile("Temp").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The description names the source, never the temporary library.
    juce::PluginDescription description;
    processor->FillInPluginDescription(description);
    EXPECT_EQ(description.fileOrIdentifier, testsupport::RealName(source).getFullPathName());
    EXPECT_EQ(description.pluginFormatName, "NHX");
    EXPECT_EQ(processor->GetName(), "Echo.cpp");
    EXPECT_EQ(processor->GetModuleKind(), CadenzModule::kEffect);
    ASSERT_EQ(processor->GetNumParameters(), 2);
    EXPECT_EQ(processor->GetParameterName(0), "Mix");
    EXPECT_EQ(processor->GetParameterText(0), "50%");
    EXPECT_EQ(processor->GetCurrentProgramName(), "Default");
    EXPECT_EQ(processor->GetPanelWidth(0), 2);

    // An impulse comes back 250 ms later at the mix level.
    constexpr int kRate = 48000;
    processor->Prepare(kRate, AudioBlock::kMaxSamples);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    AudioBlock block;
    int echoAt = -1;
    float echoLevel = 0.0f;
    for (int n = 0; n < 60; ++n)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = AudioBlock::kMaxSamples;
        block.SetStoredCount(AudioBlock::kMaxSamples);
        for (int i = 0; i < AudioBlock::kMaxSamples; ++i)
            block.Channel1()[i] = n == 0 && i == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(processor->Process(block, frame.get()), nullptr);
        for (int i = 0; i < AudioBlock::kMaxSamples; ++i)
            if ((n > 0 || i > 0) && echoAt < 0 && block.Channel1()[i] != 0.0f)
            {
                echoAt = n * AudioBlock::kMaxSamples + i;
                echoLevel = block.Channel1()[i];
            }
    }
    EXPECT_EQ(echoAt, kRate / 4);
    EXPECT_FLOAT_EQ(echoLevel, 0.5f);

    // Parameters are kept with the slot's state.
    processor->SetParameter(0, 0.25);
    juce::MemoryBlock state;
    processor->GetState(state);
    processor->SetParameter(0, 1.0);
    processor->SetState(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_DOUBLE_EQ(processor->GetParameter(0), 0.25);
}

TEST_F(ScriptLoaderTest, ASourceCompilesAgainOnlyWhenWhatItWasCompiledFromChanged)
{
    // The script takes its panel width from a header of its own beside it,
    // and keeps its parameter in a global.
    const juce::File runs = UseCountingCompiler("first");
    const juce::File header = Write("Width.h", "#define WIDTH 3\n");
    const juce::String body = "#include \"TonewireScript.h\"\n#include \"Width.h\"\n"
                              "static double g_value = 0.5;\n"
                              "TW_EXPORT void* Construct(TwHost*) { static int state; return &state; }\n"
                              "TW_EXPORT const char* GetParameterName(int i) { return i == 0 ? \"Value\" : 0; }\n"
                              "TW_EXPORT double GetParameterValue(int) { return g_value; }\n"
                              "TW_EXPORT void SetParameterValue(int, double v) { g_value = v; }\n";
    const juce::File source = Write("Width.cpp", body + "TW_EXPORT int GetEditorWidth(void) { return WIDTH; }\n");
    const juce::File temp = modules.getChildFile("Temp");

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool compiles;
        int width;
    };
    const Step steps[] = {
        { "the first load", [] {}, true, 3 },
        { "nothing changed", [] {}, false, 3 },
        { "the header beside it changed", [&] { header.replaceWithText("#define WIDTH 4\n"); }, true, 4 },
        { "nothing changed again", [] {}, false, 4 },
        { "the source changed",
          [&] { source.replaceWithText(body + "TW_EXPORT int GetEditorWidth(void) { return WIDTH + 1; }\n"); }, true,
          5 },
        { "the kept library is not the compiler's",
          [&] { temp.getChildFile("Width.kept").replaceWithText("not a library"); }, true, 5 },
        { "its record was altered", [&] { AlterDigest(temp.getChildFile("Width.record"), "library "); }, true, 5 },
        { "others may write the kept library",
          [&] { chmod(temp.getChildFile("Width.kept").getFullPathName().toRawUTF8(), 0706); }, true, 5 },
        { "its group may write the kept library",
          [&] { chmod(temp.getChildFile("Width.kept").getFullPathName().toRawUTF8(), 0760); }, true, 5 },
        { "another user owns the kept library",
          [&] { ASSERT_EQ(chown(temp.getChildFile("Width.kept").getFullPathName().toRawUTF8(), 65534, 65534), 0); },
          true, 5 },
        { "the compiler changed", [&] { UseCountingCompiler("second"); }, true, 5 },
        { "nothing changed at last", [] {}, false, 5 },
        // A header far larger than a script's own text (a generated table)
        // is watched like any other.
        { "a header of 17 MiB",
          [&] { header.replaceWithText("#define WIDTH 6\n" + juce::String::repeatedString("// a generated table\n", (17 << 20) / 21 + 1)); },
          true, 7 },
        { "nothing changed with the large header", [] {}, false, 7 },
    };
    int compiled = 0;
    for (const Step& step : steps)
    {
        // Only root can give a file to another user.
        if (geteuid() != 0 && juce::String(step.what).contains("another user"))
            continue;
        step.change();
        juce::String error;
        auto processor = Load(source.getFullPathName(), error);
        ASSERT_NE(processor, nullptr) << step.what << ": " << error;
        juce::StringArray counted;
        counted.addLines(runs.loadFileAsString().trim());
        const int runsNow = runs.existsAsFile() ? counted.size() : 0;
        EXPECT_EQ(runsNow - compiled, step.compiles ? 1 : 0) << step.what;
        compiled = runsNow;
        EXPECT_EQ(processor->GetPanelWidth(0), step.width) << step.what;
    }

    // A source compiles to the same library each time: what is known of a
    // library by its bytes holds for the next compilation.
    const juce::String kept = temp.getChildFile("Width.record").loadFileAsString().upToFirstOccurrenceOf("\nfile ", false, false);
    ASSERT_TRUE(temp.getChildFile("Width.kept").deleteFile());
    {
        juce::String error;
        ASSERT_NE(Load(source.getFullPathName(), error), nullptr) << error;
    }
    EXPECT_EQ(temp.getChildFile("Width.record").loadFileAsString().upToFirstOccurrenceOf("\nfile ", false, false), kept);

    // Two loads from the kept library at once: each has a library, and a
    // global, of its own.
    juce::String error;
    auto first = Load(source.getFullPathName(), error);
    auto second = Load(source.getFullPathName(), error);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->SetParameter(0, 0.25);
    EXPECT_DOUBLE_EQ(first->GetParameter(0), 0.25);
    EXPECT_DOUBLE_EQ(second->GetParameter(0), 0.5);
}

TEST_F(ScriptLoaderTest, AFailureIsRememberedUntilTheSourceAHeaderBesideItOrTheCompilerChanges)
{
    // The memory bound lower than a start's, so that the include of
    // /dev/zero fails soon.
    const juce::File runs = UseCountingCompiler("first");
    settings.compilerLimits.memoryBytes = juce::int64 { 512 } << 20;

    const juce::String construct = "TW_EXPORT void* Construct(TwHost*) { static int state; return &state; }\n";
    const juce::File helper = Write("Helper.h", "// no width yet\n");
    const juce::File broken =
        Write("Broken.cpp", "#include \"TonewireScript.h\"\n#include \"Helper.h\"\nint width = WIDTH;\n" + construct);
    const juce::File lacking = Write("Lacking.cpp", "#include \"TonewireScript.h\"\n#include \"Later.h\"\n" + construct);
    const juce::File bare = Write("Bare.cpp", "#include \"TonewireScript.h\"\nint x;\n");
    const juce::File zero = Write("Zero.cpp", "#include \"/dev/zero\"\n");
    const juce::File crashes = Write("Crashes.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) "
                                                    "{ *static_cast<volatile int*>(nullptr) = 1; return 0; }\n");
    const juce::File empty = Write("Empty.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { return 0; }\n");
    // Makes its instance in the trial, and nothing where it is loaded.
    const juce::File emptyHere =
        Write("EmptyHere.cpp", "#include \"TonewireScript.h\"\n#include <string.h>\n#include <unistd.h>\n"
                               "TW_EXPORT void* Construct(TwHost*) { static int state; char exe[4096] = { 0 };\n"
                               "    readlink(\"/proc/self/exe\", exe, sizeof exe - 1);\n"
                               "    return strstr(exe, \"TrialDriver\") ? &state : 0; }\n");

    const juce::File diskWords = Write("DiskWords.cpp", "#include \"TonewireScript.h\"\n#error No space left on device\n");
    const juce::File typo = Write("Typo.cpp", "#include \"TonewireScript.h\"\n#include <stdio.h>\n"
                                              "TW_EXPORT void* Construct(TwHost*) { static int state;\n"
                                              "    fputs(\"Input/output error\", stderr) return &state; }\n");

    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::File source;
        bool compiles;
        const char* errorPart; // null: it loads
    };
    const Step steps[] = {
        { "a source that does not compile", [] {}, broken, true, ":3:13: error: " },
        { "nothing changed", [] {}, broken, false, ":3:13: error: " },
        { "a file came beside it", [&] { Write("Notes.txt", "later"); }, broken, true, ":3:13: error: " },
        { "nothing changed again", [] {}, broken, false, ":3:13: error: " },
        { "the header it includes changed", [&] { helper.replaceWithText("#define WIDTH 3\n"); }, broken, true, nullptr },
        { "the source broke again", [&] { broken.replaceWithText("garbage\n"); }, broken, true, ":1:1: error: " },
        { "the compiler changed", [&] { UseCountingCompiler("second"); }, broken, true, ":1:1: error: " },
        { "nothing changed at last", [] {}, broken, false, ":1:1: error: " },
        { "a header it lacks", [] {}, lacking, true, "Later.h" },
        { "still lacking", [] {}, lacking, false, "Later.h" },
        { "the header came beside it", [&] { Write("Later.h", "\n"); }, lacking, true, nullptr },
        { "a library without Construct", [] {}, bare, true, "no Construct" },
        { "the same library", [] {}, bare, false, "no Construct" },
        { "an include of /dev/zero", [] {}, zero, true, "memory" },
        { "the same include", [] {}, zero, false, "memory" },
        { "a script that crashes while it loads", [] {}, crashes, true, "it ended the process when it was last loaded" },
        { "the same crash", [] {}, crashes, false, "it ended the process when it was last loaded" },
        // What Construct returns may differ at the next load: it is asked
        // again, but the library, which did not change, is kept.
        { "a Construct that returns nothing", [] {}, empty, true, "Construct returned nothing" },
        { "the same source again", [] {}, empty, false, "Construct returned nothing" },
        { "a Construct that returns nothing only here", [] {}, emptyHere, true, "Construct returned nothing" },
        { "that source again", [] {}, emptyHere, false, "Construct returned nothing" },
        // The words of a file system's failure in what the source makes the
        // compiler say are the source's failure all the same.
        { "an #error in the words of a full disk", [] {}, diskWords, true, "#error No space left on device" },
        { "that #error again", [] {}, diskWords, false, "#error No space left on device" },
        { "a typo on a line that prints those words", [] {}, typo, true, "Input/output error" },
        { "that typo again", [] {}, typo, false, "Input/output error" },
        // A folder too large to list at every start is watched as a whole.
        { "a source that does not compile beside 4,100 files",
          [&] {
              for (int i = 0; i < 4100; ++i)
                  Write("Note" + juce::String(i) + ".txt", {});
              broken.replaceWithText("garbage\n");
          },
          broken, true, ":1:1: error: " },
        { "nothing changed in the large folder", [] {}, broken, false, ":1:1: error: " },
        { "a file came into the large folder", [&] { Write("Later2.h", "\n"); }, broken, true, ":1:1: error: " },
        { "nothing changed in the large folder again", [] {}, broken, false, ":1:1: error: " },
    };
    int compiled = 0;
    for (const Step& step : steps)
    {
        step.change();
        juce::String error;
        auto processor = Load(step.source.getFullPathName(), error);
        juce::StringArray counted;
        counted.addLines(runs.loadFileAsString().trim());
        const int runsNow = runs.existsAsFile() ? counted.size() : 0;
        EXPECT_EQ(runsNow - compiled, step.compiles ? 1 : 0) << step.what;
        compiled = runsNow;
        if (step.errorPart == nullptr)
            EXPECT_NE(processor, nullptr) << step.what << ": " << error;
        else
        {
            EXPECT_EQ(processor, nullptr) << step.what;
            EXPECT_TRUE(error.contains(step.errorPart)) << step.what << ": " << error;
            // The compiler's messages name the user's source, not the copy it
            // was given.
            if (error.contains("error: "))
            {
                EXPECT_TRUE(error.startsWith(testsupport::RealName(step.source).getFullPathName() + ":"))
                    << step.what << ": " << error;
            }
        }
    }
}

// TonewireScript.h of the "Modules" folder is for the user to read: in its
// place a FIFO, a link to /dev/zero or a folder is left alone unread, said
// so, and scripts compile against the build's header all the same; a
// regular file of other text is this build's header changed by hand and
// is written again.
TEST_F(ScriptLoaderTest, TheHeaderInTheFolderIsReadOnlyWhenItIsARegularFileAndScriptsNeverReadIt)
{
    const juce::File header = modules.getChildFile("TonewireScript.h");
    const juce::String ours = header.loadFileAsString();
    ASSERT_TRUE(ours.contains("Construct"));
    struct Case
    {
        const char* what;
        std::function<void()> make;
        const char* problem; // null: none, and the header is ours again
    };
    const Case cases[] = {
        { "a FIFO", [&] { ASSERT_EQ(mkfifo(header.getFullPathName().toRawUTF8(), 0600), 0); },
          "is not a regular file; it is left as it is" },
        { "a link to /dev/zero",
          [&] { ASSERT_EQ(symlink("/dev/zero", header.getFullPathName().toRawUTF8()), 0); },
          "is not a regular file; it is left as it is" },
        { "a folder", [&] { ASSERT_TRUE(header.createDirectory()); }, "is a folder" },
        { "changed by hand", [&] { ASSERT_TRUE(header.replaceWithText("// mine\n")); }, nullptr },
        { "missing", [] {}, nullptr },
    };
    int n = 0;
    for (const Case& c : cases)
    {
        header.deleteRecursively();
        c.make();
        struct stat before {};
        lstat(header.getFullPathName().toRawUTF8(), &before);
        // A new source each time, so that each load compiles.
        const juce::File source = Write("Uses" + juce::String(++n) + ".cpp",
                                        "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                        "static int state; return &state; }\n");
        juce::String problem;
        juce::String error;
        // Waited for while this process works: a reader held by the FIFO
        // would stop working, and is then let go by a writer.
        auto done = std::async(std::launch::async, [&] {
            const bool written = WriteScriptHeader(modules, &problem);
            return written && Load(source.getFullPathName(), error) != nullptr;
        });
        const bool ended = testsupport::WaitUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!ended)
            ::close(::open(header.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(ended) << c.what << ": the header held the loader";
        EXPECT_TRUE(done.get()) << c.what << ": " << error;
        struct stat after {};
        ASSERT_EQ(lstat(header.getFullPathName().toRawUTF8(), &after), 0) << c.what;
        if (c.problem != nullptr)
        {
            EXPECT_TRUE(problem.contains(c.problem)) << c.what << ": " << problem;
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": replaced";
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.what;
        }
        else
        {
            EXPECT_TRUE(problem.isEmpty()) << c.what << ": " << problem;
            EXPECT_EQ(header.loadFileAsString(), ours) << c.what;
        }
    }
}

TEST_F(ScriptLoaderTest, RefusesWhatIsNotTheUsersOwnScriptAndWhatTheCompilerComplainsAbout)
{
    const juce::String construct = "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                   "static int state; return &state; }\n";
    // Outside the folder: beside it, through "..", through a link.
    const juce::File outside = home.Get().getChildFile("Outside.cpp");
    outside.replaceWithText(construct);
    ASSERT_EQ(symlink(outside.getFullPathName().toRawUTF8(),
                      modules.getChildFile("Linked.cpp").getFullPathName().toRawUTF8()),
              0);
    modules.getChildFile("Sub").createDirectory();
    modules.getChildFile("Sub/Nested.cpp").replaceWithText(construct);
    // Links in the folder to what is no file: refused for what they lead to.
    ASSERT_EQ(symlink("/dev/zero", modules.getChildFile("Zero.cpp").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(symlink("Sub", modules.getChildFile("Folder.cpp").getFullPathName().toRawUTF8()), 0);
    Write("Warns.cpp", "#warning this script warns\n" + construct);
    Write("NoConstruct.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT int GetEditorWidth(void) { return 3; }\n");
    Write("Empty.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { return 0; }\n");
    Write("Voice.cpp", construct + "TW_EXPORT void ProcessVoice(int, int, double*, const double*) {}\n");
    Write("Good.cpp", construct);
    // Scripts that end or hold the process that loads them, in a static
    // initialiser or in Construct: only the trial's child goes.
    const juce::String nullWrite = "*static_cast<volatile int*>(nullptr) = 1;";
    Write("Crashes.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { " + nullWrite
                             + " return 0; }\n");
    Write("CrashesEarly.cpp", construct + "static int early = [] { " + nullWrite + " return 1; }();\n");
    Write("Exits.cpp", construct + "#include <stdlib.h>\nstatic int early = (exit(0), 1);\n");
    Write("Spins.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { for (;;) {} }\n");
    Write("ExitsThree.cpp", construct + "#include <stdlib.h>\nstatic int early = (exit(3), 1);\n");
    // Code that runs only as parameters are listed or as the library goes.
    Write("FourthName.cpp", construct + "TW_EXPORT const char* GetParameterName(int i) { if (i == 3) { " + nullWrite
                                + " } return i < 6 ? \"P\" : 0; }\n");
    Write("Destroys.cpp", construct + "TW_EXPORT void Destroy(void*) { " + nullWrite + " }\n");
    Write("Unloads.cpp", construct + "struct Last { ~Last() { " + nullWrite + " } };\nstatic Last last;\n");
    // An inline variable is a unique symbol: its library stays loaded to
    // the end of the process, where its destructor runs.
    Write("Ends.cpp", construct + "struct Last { ~Last() { " + nullWrite + " } };\ninline Last last;\n"
                          + "TW_EXPORT int GetEditorWidth(void) { return &last != 0 ? 3 : 2; }\n");
    Write("Waits.cpp", construct + "#include <unistd.h>\nstatic int early = (pause(), 1);\n");
    settings.trialLimits = { 500, 500, 0 };
    // A FIFO in a library's place would hold the dynamic loader for ever.
    ASSERT_EQ(mkfifo(modules.getChildFile("Pipe.dylib").getFullPathName().toRawUTF8(), 0600), 0);
    // A name that is no UTF-8 text, as the folder listing finds it.
    const std::string latin1 = modules.getFullPathName().toStdString() + "/Ech\xf6.cpp";
    const int descriptor = ::open(latin1.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    juce::String notUtf8;
    for (const juce::File& file : modules.findChildFiles(juce::File::findFiles, false, "Ech*.cpp"))
        notUtf8 = file.getFullPathName();
    ASSERT_TRUE(notUtf8.isNotEmpty());

    struct Case
    {
        juce::String path;
        const char* errorPart; // null: it loads
    };
    const Case cases[] = {
        { outside.getFullPathName(), "Refused script outside the Modules folder" },
        { modules.getFullPathName() + "/../Outside.cpp", "Refused script outside the Modules folder" },
        { modules.getChildFile("Linked.cpp").getFullPathName(), "Refused script outside the Modules folder" },
        { modules.getChildFile("Sub/Nested.cpp").getFullPathName(), "Refused script outside the Modules folder" },
        { "Good.cpp", "Refused script outside the Modules folder" },
        { modules.getChildFile("Zero.cpp").getFullPathName(), "Zero.cpp: it is a link to a device (/dev/zero)" },
        { modules.getChildFile("Folder.cpp").getFullPathName(), "Folder.cpp: it is a link to a folder (" },
        { notUtf8, "Refused script whose path is not UTF-8 text" },
        { modules.getChildFile("Warns.cpp").getFullPathName(), "this script warns" },
        { modules.getChildFile("NoConstruct.cpp").getFullPathName(), "no Construct" },
        { modules.getChildFile("Empty.cpp").getFullPathName(), "Construct returned nothing" },
        { modules.getChildFile("Voice.cpp").getFullPathName(), "reserved" },
        { modules.getChildFile("Missing.cpp").getFullPathName(), "No such script" },
        { modules.getChildFile("Temp/Gone.417.dll").getFullPathName(), "No such script" },
        { modules.getChildFile("Crashes.cpp").getFullPathName(),
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { modules.getChildFile("CrashesEarly.cpp").getFullPathName(),
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { modules.getChildFile("Exits.cpp").getFullPathName(), "it ended the process when it was last loaded (exit status 0)" },
        { modules.getChildFile("ExitsThree.cpp").getFullPathName(),
          "it ended the process when it was last loaded (exit status 3)" },
        { modules.getChildFile("FourthName.cpp").getFullPathName(),
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { modules.getChildFile("Destroys.cpp").getFullPathName(),
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { modules.getChildFile("Unloads.cpp").getFullPathName(),
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { modules.getChildFile("Ends.cpp").getFullPathName(),
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { modules.getChildFile("Spins.cpp").getFullPathName(),
          "it held the process when it was last loaded (more than 500 ms of processor time" },
        { modules.getChildFile("Waits.cpp").getFullPathName(), "it held the process when it was last loaded (no progress for 500 ms" },
        { modules.getChildFile("Pipe.dylib").getFullPathName(), "it is not a regular file" },
        { modules.getChildFile("Good.cpp").getFullPathName(), nullptr },
        // A temporary library's name stands for its source.
        { modules.getChildFile("Temp/Good.417.dll").getFullPathName(), nullptr },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // Waited for while this process works: a loader held by the FIFO
        // would stop working, and is then let go by a writer.
        auto loading = std::async(std::launch::async, [&] { return Load(c.path, error); });
        const bool ended = testsupport::WaitUntil(
            [&] { return loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!ended)
            ::close(::open(modules.getChildFile("Pipe.dylib").getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(ended) << c.path << ": the load was held";
        auto processor = loading.get();
        if (c.errorPart == nullptr)
        {
            EXPECT_NE(processor, nullptr) << c.path << ": " << error;
            EXPECT_TRUE(error.isEmpty()) << c.path;
        }
        else
        {
            EXPECT_EQ(processor, nullptr) << c.path;
            EXPECT_TRUE(error.contains(c.errorPart)) << c.path << ": " << error;
        }
    }
    // Refused compilations leave no library behind, kept or not, but for
    // one whose Construct returned nothing (which may differ next time: the
    // library is what it was).
    for (const auto& library : Libraries())
        EXPECT_TRUE(library.getFileExtension() == ".failed" || library.getFileName().startsWith("Good.")
                    || library.getFileName().startsWith("Empty."))
            << library.getFileName();
}

// A script is tried in a fresh process, the trial driver, which the script
// compiler builds once into Temp/Build and which is kept while it and the
// compiler are unchanged: never in a copy of this process, whose locks may
// be held for ever there by threads the copy lacks. A library that passed
// its trial is not tried again while it, the driver and the compiler are
// the same. Another program in the driver's place, or one that others may
// write, is never run. Without a driver (no compiler, as for a prebuilt
// library; a compiler that builds scripts but no driver, or a driver that
// cannot be run or fails by itself) the trial runs in a copy of this
// process, still refuses what crashes, and the log says why, once.
TEST_F(ScriptLoaderTest, ScriptsAreTriedInAFreshProcessOfTheirOwnOrWithoutADriverInACopyOfThisOne)
{
    // Where its process runs from, a line at each Construct: the trial's,
    // then this process's load.
    const juce::File where = home.Get().getChildFile("where.txt");
    const juce::String whereText = "#include \"TonewireScript.h\"\n#include <stdio.h>\n#include <unistd.h>\n"
                                   "TW_EXPORT void* Construct(TwHost*) {\n"
                                   "    static int state;\n    char exe[4096];\n"
                                   "    const ssize_t length = readlink(\"/proc/self/exe\", exe, sizeof exe);\n"
                                   "    FILE* file = fopen(\""
                                   + where.getFullPathName()
                                   + "\", \"a\");\n"
                                     "    if (file) { fprintf(file, \"%.*s\\n\", (int) (length > 0 ? length : 0), exe); "
                                     "fclose(file); }\n"
                                     "    return &state;\n}\n";
    const juce::String crashesText = "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                     "*(volatile int*) 0 = 1; return 0; }\n";
    const juce::File whereSource = Write("Where.cpp", whereText);
    const juce::File crashesSource = Write("Crashes.cpp", crashesText);
    // The same scripts as libraries of the folder, built beforehand.
    for (const juce::File& source : { whereSource, crashesSource })
    {
        juce::ChildProcess gcc;
        ASSERT_TRUE(gcc.start(juce::StringArray { "/usr/bin/gcc", "-shared", "-fPIC", "-iquote",
                                                  modules.getFullPathName(), "-x", "c++", source.getFullPathName(),
                                                  "-o", source.withFileExtension(".dylib").getFullPathName() }));
        ASSERT_EQ(gcc.readAllProcessOutput(), "");
        ASSERT_TRUE(source.withFileExtension(".dylib").existsAsFile());
    }
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe));
    ASSERT_GT(length, 0);
    const juce::String thisProgram = juce::String::fromUTF8(exe, static_cast<int>(length));
    const juce::File build = modules.getChildFile("Temp/Build");
    const juce::File driver = build.getChildFile("TrialDriver");
    const juce::File driverRuns = UseCountingCompiler("first").getSiblingFile("counting-gcc.driver-runs");
    const auto countDriverRuns = [&] { return LinesOf(driverRuns); };
    juce::StringArray said;
    settings.log = [&](const juce::String& line) { said.add(line); };

    // Compilers that compile scripts and, in the driver's place, make
    // something else, counted as driver runs: nothing, a file that is no
    // program, a program that fails by itself.
    const auto otherDriver = [&](const char* name, const char* make) {
        const juce::File compiler = home.Get().getChildFile(name);
        compiler.replaceWithText(juce::String("#!/bin/sh\ncase \" $* \" in *\" -shared \"*) exec /usr/bin/gcc \"$@\" ;; "
                                              "esac\necho run >> \"")
                                     + driverRuns.getFullPathName() + "\"\n" + make,
                                 false, false, "\n");
        EXPECT_TRUE(compiler.setExecutePermission(true));
        return compiler.getFullPathName();
    };
    // The program's name follows -o.
    const char* outputOf = "while [ \"$1\" != -o ]; do shift; done\n";
    const juce::String scriptsOnly = otherDriver("scripts-only-gcc", "echo \"not this\" >&2\nexit 1\n");
    const juce::String noProgram =
        otherDriver("no-program-gcc", (juce::String(outputOf) + "echo 'no program' > \"$2\"\n").toRawUTF8());
    const juce::String failingProgram = otherDriver(
        "failing-program-gcc",
        (juce::String(outputOf) + "printf 'int main(void) { return 2; }' | exec /usr/bin/gcc -x c - -o \"$2\"\n")
            .toRawUTF8());

    // Only root can give a file to another user: the row is left out
    // otherwise.
    const bool root = geteuid() == 0;
    const auto otherOwner = [&](const juce::File& file) {
        ASSERT_EQ(chown(file.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    };

    enum Trial
    {
        inDriver, // the trial ran in the driver, not in a copy of this process
        inCopy,
        passed, // none: it passed before
    };
    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::File script;
        bool driverCompiles;
        Trial trial;
        const char* said;      // what the log is told, if anything
        const char* errorPart; // null: it loads
    };
    const Step steps[] = {
        { "the first trial", [] {}, whereSource, true, inDriver, nullptr, nullptr },
        { "a library that passed", [] {}, whereSource, false, passed, nullptr, nullptr },
        { "the next trial", [] {}, whereSource, false, inDriver, nullptr, nullptr },
        { "another program in the driver's place",
          [&] {
              ASSERT_TRUE(driver.deleteFile());
              ASSERT_TRUE(juce::File("/bin/true").copyFileTo(driver));
              chmod(driver.getFullPathName().toRawUTF8(), 0700);
          },
          whereSource, true, inDriver, nullptr, nullptr },
        { "others may write the driver", [&] { chmod(driver.getFullPathName().toRawUTF8(), 0702); }, whereSource,
          true, inDriver, nullptr, nullptr },
        { "its group may write the driver", [&] { chmod(driver.getFullPathName().toRawUTF8(), 0720); }, whereSource,
          true, inDriver, nullptr, nullptr },
        { "its owner may not run the driver", [&] { chmod(driver.getFullPathName().toRawUTF8(), 0600); },
          whereSource, true, inDriver, nullptr, nullptr },
        { "another user owns the driver", [&] { otherOwner(driver); }, whereSource, true, inDriver, nullptr,
          nullptr },
        { "its record names another program",
          [&] { AlterDigest(build.getChildFile("TrialDriver.record"), "program "); }, whereSource, true, inDriver,
          nullptr, nullptr },
        { "the compiler changed", [&] { UseCountingCompiler("second"); }, whereSource, true, inDriver, nullptr,
          nullptr },
        { "a library that passed with this compiler", [] {}, whereSource, false, passed, nullptr, nullptr },
        { "a library of the folder", [] {}, whereSource.withFileExtension(".dylib"), false, inDriver, nullptr,
          nullptr },
        { "no compiler", [&] { settings.compiler = "/nowhere/gcc"; }, whereSource.withFileExtension(".dylib"), false,
          inCopy, nullptr, nullptr },
        { "no compiler, a library that crashes", [] {}, crashesSource.withFileExtension(".dylib"), false, inCopy,
          nullptr, "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { "a compiler that builds no driver", [&] { settings.compiler = scriptsOnly; }, whereSource, true, inCopy,
          "the trial driver did not compile", nullptr },
        // Not compiled again in this process: it failed already.
        { "a compiler that builds no driver, a script that crashes", [] {}, crashesSource, false, inCopy, nullptr,
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        // (Under a memory checker, which starts programs by a fork of its
        // own, the exec's failure is the child's exit status 127.)
        { "a driver that is no program", [&] { settings.compiler = noProgram; }, whereSource, true, inCopy,
          "the trial driver could not be started|the trial driver failed before its trial began (exit status 127)",
          nullptr },
        { "a driver that fails by itself", [&] { settings.compiler = failingProgram; }, whereSource, true, inCopy,
          "the trial driver failed before its trial began (exit status 2)", nullptr },
        { "a folder in the driver's place",
          [&] {
              UseCountingCompiler("third");
              ASSERT_TRUE(driver.deleteFile());
              ASSERT_TRUE(driver.createDirectory());
          },
          whereSource, false, inCopy, "is a folder", nullptr },
    };
    // This process's life in a folder of the loader's stays open for good.
    const auto openDescriptors = [] {
        int open = 0;
        for (const juce::File& descriptor :
             juce::File("/proc/self/fd").findChildFiles(juce::File::findFilesAndDirectories, false))
            open += descriptor.getLinkedTarget().getParentDirectory().getFileName() != "Owners" ? 1 : 0;
        return open;
    };
    int driverCompiled = 0;
    for (const Step& step : steps)
    {
        if (!root && juce::String(step.what).contains("another user"))
            continue;
        step.change();
        if (step.trial != passed)
            for (const auto& pass : modules.getChildFile("Temp").findChildFiles(juce::File::findFiles, true, "*.passed"))
                pass.deleteFile();
        where.deleteFile();
        said.clear();
        const int descriptorsBefore = openDescriptors();
        juce::String error;
        auto processor = Load(step.script.getFullPathName(), error);
        EXPECT_EQ(countDriverRuns() - driverCompiled, step.driverCompiles ? 1 : 0) << step.what;
        driverCompiled = countDriverRuns();
        EXPECT_EQ(said.size(), step.said != nullptr ? 1 : 0) << step.what << ": " << said.joinIntoString(" | ");
        if (step.said != nullptr)
        {
            // One of the texts the row gives, separated by "|".
            const juce::StringArray texts = juce::StringArray::fromTokens(step.said, "|", "");
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [&](const juce::String& text) { return said.joinIntoString("\n").contains(text); }))
                << step.what << ": " << said[0];
        }
        processor.reset();
        // Nothing of the trial stays open here.
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << step.what;
        if (step.errorPart != nullptr)
        {
            EXPECT_TRUE(error.contains(step.errorPart)) << step.what << ": " << error;
            continue;
        }
        ASSERT_TRUE(error.isEmpty()) << step.what << ": " << error;
        juce::StringArray lines;
        lines.addLines(where.loadFileAsString().trim());
        ASSERT_EQ(lines.size(), step.trial == passed ? 1 : 2) << step.what << ": " << lines.joinIntoString(" | ");
        if (step.trial != passed)
        {
            EXPECT_EQ(lines[0], step.trial == inDriver ? testsupport::RealName(driver).getFullPathName() : thisProgram)
                << step.what;
        }
        EXPECT_EQ(lines[lines.size() - 1], thisProgram) << step.what;
    }
}

// What ends the process while a script loads, in its trial or in the load
// there, leaves the script's mark behind: a strike, and a second end in a
// row is a verdict: the next load refuses it without running any of it,
// and goes on refusing it until it changes. Each child
// here is this test program loading one script in a process of its own
// (ScriptLoaderChild below), as a start would.
TEST_F(ScriptLoaderTest, WhatEndsTheProcessWhileAScriptLoadsIsRememberedByItsMark)
{
    const juce::File runs = UseCountingCompiler("first");
    const juce::File spinning = home.Get().getChildFile("spinning.pid");
    const juce::String construct = "#include \"TonewireScript.h\"\n#include <signal.h>\n#include <stdio.h>\n"
                                   "#include <string.h>\n#include <unistd.h>\n"
                                   "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n";
    struct Case
    {
        const char* script;
        const char* body; // of Construct
        bool killTheChild; // when the script has written its process number, from here
        int childSignal;   // that ended the child
        bool noDriver = false; // the trial runs in a copy of the child (a folder in the driver's place)
    };
    const Case cases[] = {
        { "KillsItsCaller", "    kill(getppid(), SIGKILL);\n", false, SIGKILL },
        { "EndsItsCaller", "    kill(getppid(), SIGTERM);\n", false, SIGTERM },
        // Through a grandchild that left the caller's session: not the
        // caller's own child, nor of its trial's group.
        { "ItsGrandchildEndsItsCaller",
          "    const pid_t caller = getppid();\n"
          "    if (fork() == 0) { setsid(); if (fork() == 0) kill(caller, SIGTERM); _exit(0); }\n"
          "    for (;;) pause();\n",
          false, SIGTERM },
        { "CrashesOnlyHere",
          "    char exe[4096] = { 0 };\n    readlink(\"/proc/self/exe\", exe, sizeof exe - 1);\n"
          "    if (!strstr(exe, \"TrialDriver\")) *(volatile int*) 0 = 1;\n",
          false, SIGSEGV },
        { "SpinsInItsTrial",
          // Written whole, then named: the caller is killed as soon as the
          // file appears, and the trial with it.
          "    FILE* file = fopen(\"SPINNING.part\", \"w\");\n    if (file) { fprintf(file, \"%d\", getpid()); "
          "fclose(file); rename(\"SPINNING.part\", \"SPINNING\"); }\n    for (;;) {}\n",
          true, SIGKILL },
        { "SpinsInACopy",
          "    FILE* file = fopen(\"SPINNING.part\", \"w\");\n    if (file) { fprintf(file, \"%d\", getpid()); "
          "fclose(file); rename(\"SPINNING.part\", \"SPINNING\"); }\n    for (;;) {}\n",
          true, SIGKILL, true },
    };
    const juce::File driverPlace = modules.getChildFile("Temp/Build/TrialDriver");
    for (const Case& c : cases)
    {
        const juce::File source =
            Write(juce::String(c.script) + ".cpp", construct
                                                       + juce::String(c.body).replace("SPINNING", spinning.getFullPathName())
                                                       + "    return &state;\n}\n");
        // Nobody but the script saw why its process ended: the first end is
        // a strike, and the next start tries it again, as a start after the
        // user's Ctrl-C would; only the second end in a row is a verdict.
        for (const char* end : { "the first end", "the second end in a row" })
        {
            spinning.deleteFile();
            if (c.noDriver)
            {
                driverPlace.deleteFile();
                ASSERT_TRUE(driverPlace.createDirectory());
            }
            // The file the trial ran, as the system knows it (this test
            // program may run through a link, as under a memory checker).
            struct stat trialProgram {};
            const int status = RunLoadingChild(source, [&](pid_t child) {
                if (!c.killTheChild)
                    return;
                testsupport::WaitUntil([&] { return spinning.existsAsFile(); });
                stat(("/proc/" + spinning.loadFileAsString() + "/exe").toRawUTF8(), &trialProgram);
                kill(child, SIGKILL);
            });
            if (c.noDriver)
                driverPlace.deleteRecursively();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // A sanitizer takes a crash and ends the process with an exit status
            // of its own instead (the address sanitizer's 1, the thread
            // sanitizer's 66).
            if (c.childSignal == SIGSEGV)
            {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.script << ", " << end << ": " << status;
            }
            else
#endif
            {
                ASSERT_TRUE(WIFSIGNALED(status)) << c.script << ", " << end << ": " << status;
                EXPECT_EQ(WTERMSIG(status), c.childSignal) << c.script << ", " << end;
            }
            if (c.killTheChild)
            {
                // The trial went with the process that started it.
                const int trial = spinning.loadFileAsString().getIntValue();
                ASSERT_GT(trial, 0) << c.script << ", " << end;
                struct stat testProgram {};
                ASSERT_EQ(stat(TestProgram().c_str(), &testProgram), 0);
                EXPECT_EQ(trialProgram.st_dev == testProgram.st_dev && trialProgram.st_ino == testProgram.st_ino,
                          c.noDriver)
                    << c.script << ": tried in " << (trialProgram.st_ino == 0 ? "no program" : "another program");
                // Ended when it is gone, or a zombie that nobody has waited
                // for yet: one whose threads have all gone, not only its
                // first. A copy of a sanitized program has a thread of the
                // sanitizer's, and until that one has gone, the files the
                // copy shares with its caller (its life among them) are
                // still held, and its caller's load still under way.
                const auto running = [&] {
                    return kill(trial, 0) == 0
                           && (StateOf(trial) != "Z"
                               || juce::File("/proc/" + juce::String(trial) + "/task")
                                          .getNumberOfChildFiles(juce::File::findDirectories)
                                      > 1);
                };
                testsupport::WaitUntil([&] { return !running(); });
                EXPECT_FALSE(running()) << c.script << ": its trial still runs";
                if (running())
                    kill(trial, SIGKILL);
            }
        }

        // Refused at once, then remembered: not compiled, not tried.
        spinning.deleteFile();
        for (const char* load : { "after the mark", "remembered" })
        {
            const juce::String compiledBefore = runs.loadFileAsString();
            juce::String error;
            EXPECT_EQ(Load(source.getFullPathName(), error), nullptr) << c.script << " " << load;
            EXPECT_TRUE(error.startsWith("it ended the process when it was last loaded, as it did the time before"))
                << c.script << " " << load << ": " << error;
            EXPECT_EQ(runs.loadFileAsString(), compiledBefore) << c.script << " " << load;
            EXPECT_FALSE(spinning.existsAsFile()) << c.script << " " << load << ": it ran";
        }
        // Changed, it is tried again (and, harmless now, loads).
        source.replaceWithText(construct + "    return &state;\n}\n");
        juce::String error;
        EXPECT_NE(Load(source.getFullPathName(), error), nullptr) << c.script << ": " << error;
    }
}

// A mark says a load did not come back only when the process that left it
// has gone, as the kernel tells by its life: one of a process that still
// runs is a load under way there, and a mark of another library says
// nothing of this one.
TEST_F(ScriptLoaderTest, AMarkCountsOnlyWhenItsProcessHasGoneAndItNamesThisLibrary)
{
    const script_cache::LibraryPlace place { home.Get(), "Script" };
    // One file for each load under way; an older build's single one.
    const juce::File marks = home.Get().getChildFile("Script.marks");
    const juce::File older = home.Get().getChildFile("Script.mark");
    const auto markFiles = [&] {
        juce::Array<juce::File> files = marks.findChildFiles(juce::File::findFiles, false);
        if (older.existsAsFile())
            files.add(older);
        return files;
    };
    const std::string library(64, 'a');
    const std::string other(64, 'b');
    // Marks made in a child that has ended, as a process that a script
    // ended would leave them.
    const auto markInAChild = [&](const std::string& digest) {
        const pid_t child = fork();
        if (child == 0)
            _exit(script_cache::Mark(place, digest) ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    struct Case
    {
        const char* what;
        std::function<void()> make;
        bool verdict;
        int marksStaying;
    };
    const Case cases[] = {
        { "no mark", [] {}, false, 0 },
        { "a mark of this process", [&] { ASSERT_TRUE(script_cache::Mark(place, library)); }, false, 1 },
        // A verdict: the mark stays until the verdict is remembered.
        { "a mark of a process that has gone", [&] { markInAChild(library); }, true, 1 },
        { "a mark whose process's life has gone (swept)",
          [&] {
              markInAChild(library);
              ASSERT_TRUE(home.Get().getChildFile("Owners").deleteRecursively());
          },
          true, 1 },
        // An older build named its marks by its process; it held nothing.
        { "a mark of an older build's", [&] { markInAChild(library); ASSERT_TRUE(markFiles()[0].moveFileTo(older)); },
          false, 0 },
        { "a mark of an older build's, named by this process",
          [&] {
              ASSERT_TRUE(marks.createDirectory());
              ASSERT_TRUE(marks.getChildFile(juce::String(getpid()) + ".1.1").replaceWithText(
                  "tonewire script mark 1\nlibrary " + juce::String(library) + "\nprocess 1\nthread 1\n"));
          },
          false, 0 },
        { "a mark of a process that has gone beside one of this process",
          [&] {
              markInAChild(library);
              ASSERT_TRUE(script_cache::Mark(place, library));
          },
          true, 2 },
        { "a mark of another library", [&] { markInAChild(other); }, false, 0 },
        { "a mark that others may write",
          [&] {
              markInAChild(library);
              chmod(markFiles()[0].getFullPathName().toRawUTF8(), 0606);
          },
          false, 0 },
        { "a mark that is no mark",
          [&] {
              ASSERT_TRUE(marks.createDirectory());
              ASSERT_TRUE(marks.getChildFile("0.0.0").replaceWithText("tonewire script mark 1\n"));
          },
          false, 0 },
    };
    for (const Case& c : cases)
    {
        marks.deleteRecursively();
        older.deleteFile();
        c.make();
        EXPECT_EQ(script_cache::TakeLeftMark(place, library), c.verdict) << c.what;
        EXPECT_EQ(markFiles().size(), c.marksStaying) << c.what;
        script_cache::Unmark(place);
    }
    // Once remembered, it goes; a mark that a running process made stays.
    marks.deleteRecursively();
    markInAChild(library);
    ASSERT_TRUE(script_cache::Mark(place, library));
    ASSERT_TRUE(script_cache::TakeLeftMark(place, library));
    script_cache::DropLeftMark(place);
    EXPECT_EQ(markFiles().size(), 1);
    EXPECT_FALSE(script_cache::TakeLeftMark(place, library));

    // This thread's own mark goes with its outcome; another's stays.
    std::thread([&] { script_cache::Unmark(place); }).join();
    EXPECT_EQ(markFiles().size(), 1);
    script_cache::Unmark(place);
    EXPECT_TRUE(markFiles().isEmpty());
}

// Processes that mark a library and end right after its load, one after
// another, while threads here look for left marks: every load is marked,
// though the loads make and remove the marks' folder at once, and a mark
// read just before its load ended, and its process with it, is no verdict.
// Kept on two
// processors, so that the readers are often stopped between the reading
// and the look at the process, as on a busy machine.
TEST_F(ScriptLoaderTest, AMarkReadJustBeforeItsLoadEndedIsNoVerdict)
{
    const script_cache::LibraryPlace place { home.Get(), "Script" };
    const std::string library(64, 'a');
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);

    // The loaders are forked before the readers start, so that no lock a
    // reader holds is copied into them; they begin once the readers run.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> loaders;
    for (int i = 0; i < 4; ++i)
    {
        const pid_t loader = fork();
        if (loader == 0)
        {
            close(go[1]);
            char byte = 0;
            (void) read(go[0], &byte, 1);
            for (int load = 0; load < 100; ++load)
                if (const pid_t child = fork(); child == 0)
                {
                    const bool marked = script_cache::Mark(place, library);
                    script_cache::Unmark(place);
                    _exit(marked ? 0 : 1);
                }
                else if (int status = 0; child < 0 || waitpid(child, &status, 0) != child || status != 0)
                    _exit(1);
            _exit(0);
        }
        loaders.push_back(loader);
    }
    std::atomic<bool> done { false };
    std::atomic<int> verdicts { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!done)
                if (script_cache::TakeLeftMark(place, library))
                    ++verdicts;
        });
    close(go[0]);
    close(go[1]);
    for (const pid_t loader : loaders)
    {
        int status = -1;
        if (loader > 0)
            waitpid(loader, &status, 0);
        EXPECT_EQ(status, 0) << "a load was not marked";
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    sched_setaffinity(0, sizeof allowed, &allowed);
    EXPECT_EQ(verdicts.load(), 0);
}

// Loads of one script at once, in processes that share the folder (a batch
// of conversions, two plug-in instances) and in threads of one, all load:
// each load's library is its own and lives as long as its load, whoever
// compiles, and nothing of it is remembered against the script.
TEST_F(ScriptLoaderTest, LoadsOfOneScriptAtOnceAllLoad)
{
    const juce::File source = modules.getChildFile("Echo.cpp");
    const juce::String text = kExample.loadFileAsString();
    for (const juce::String round : { "new", "kept", "changed", "kept again" })
    {
        if (!round.startsWith("kept"))
        {
            ASSERT_TRUE(source.replaceWithText(text + "// " + round + "\n"));
        }
        std::vector<pid_t> children;
        for (int i = 0; i < 3; ++i)
            children.push_back(StartLoadingChild(source));
        // Each thread loads it again and again meanwhile.
        std::vector<std::future<juce::String>> threads;
        for (int i = 0; i < 2; ++i)
            threads.push_back(std::async(std::launch::async, [&] {
                for (int load = 0; load < 10; ++load)
                {
                    juce::String error;
                    const std::unique_ptr<ModuleHostProcessor> processor(LoadScriptEffect(
                        nullptr, 3, ScriptedEffect::kBassInstrument, source.getFullPathName(), error, settings));
                    if (processor == nullptr)
                        return "not loaded: " + error;
                }
                return juce::String();
            }));
        for (const pid_t child : children)
        {
            ASSERT_GT(child, 0) << round;
            const int status = WaitForChild(child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round << ": a process did not load it";
        }
        for (auto& thread : threads)
            EXPECT_EQ(thread.get(), "") << round;
        juce::String error;
        EXPECT_NE(Load(source.getFullPathName(), error), nullptr) << round << ": " << error;
        // No load's library outlives it.
        EXPECT_TRUE(Libraries("*.dylib").isEmpty()) << round;
    }
}

// A stop from outside (the user's Ctrl-C, a SIGTERM or a hang-up) while a
// good script is in its trial, or while the trial driver is compiled before
// it, is no verdict on the script: the next load tries it again. (A signal
// that the script sends to its caller is, above.) Even a SIGKILL, which no
// handler sees, leaves nothing while the driver compiles: the script is
// marked only once its trial begins.
TEST_F(ScriptLoaderTest, AStopFromOutsideLeavesNoVerdictOnTheScript)
{
    const juce::File spinning = home.Get().getChildFile("spinning.pid");
    const juce::File flag = home.Get().getChildFile("spin");
    const juce::File compiling = home.Get().getChildFile("driver-compiling");
    const juce::File go = home.Get().getChildFile("go");
    UseWaitingCompiler(false, compiling, go);
    // Spins in its trial while the flag is there, its process number
    // written whole first.
    const juce::File source = Write(
        "Spins.cpp", "#include \"TonewireScript.h\"\n#include <stdio.h>\n#include <unistd.h>\n"
                     "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n    if (access(\""
                         + flag.getFullPathName() + "\", F_OK) == 0) {\n        FILE* file = fopen(\""
                         + spinning.getFullPathName() + ".part\", \"w\");\n"
                         "        if (file) { fprintf(file, \"%d\", getpid()); fclose(file); rename(\""
                         + spinning.getFullPathName() + ".part\", \"" + spinning.getFullPathName()
                         + "\"); }\n        for (;;) {}\n    }\n    return &state;\n}\n");
    const juce::File build = modules.getChildFile("Temp/Build");

    struct Case
    {
        const char* what;
        int signal;
        bool whileTheDriverCompiles; // else in the trial
    };
    const Case cases[] = {
        { "SIGTERM in its trial", SIGTERM, false },
        { "SIGINT in its trial", SIGINT, false },
        { "SIGHUP in its trial", SIGHUP, false },
        { "SIGTERM while the driver compiles", SIGTERM, true },
        { "SIGKILL while the driver compiles", SIGKILL, true },
    };
    for (const Case& c : cases)
    {
        // Each row on its own: nothing is remembered of the one before.
        for (const juce::File& file : { spinning, compiling, go, modules.getChildFile("Temp/Spins.failed"),
                                        modules.getChildFile("Temp/Spins.passed"), modules.getChildFile("Temp/Spins.mark") })
            file.deleteFile();
        ASSERT_TRUE(flag.create());
        if (c.whileTheDriverCompiles)
            build.getChildFile("TrialDriver").deleteFile();
        else
            ASSERT_TRUE(go.create());
        const juce::File& sign = c.whileTheDriverCompiles ? compiling : spinning;
        const int status = RunLoadingChild(source, [&](pid_t child) {
            testsupport::WaitUntil([&] { return sign.existsAsFile(); });
            kill(child, c.signal);
        });
        ASSERT_TRUE(go.create()); // a driver's compile that outlived its caller ends
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;

        // Tried again, and (no longer spinning) it loads.
        ASSERT_TRUE(flag.deleteFile());
        juce::String error;
        EXPECT_NE(Load(source.getFullPathName(), error), nullptr) << c.what << ": " << error;
        EXPECT_FALSE(modules.getChildFile("Temp/Spins.failed").exists()) << c.what;
    }
}

// A load under way in a process of another process-number namespace (a
// sandboxed program with the user's folder, which sees this system's /proc
// but numbers its processes its own way) is never judged here: its mark
// does not count, though a strike stands against the script, and a pass
// over the folder takes nothing it uses; its trial is watched there as
// here. Skipped where the system lets no process make such a namespace.
TEST_F(ScriptLoaderTest, ALoadInAnotherProcessNamespaceIsNeitherJudgedNorSwept)
{
    const std::vector<std::string> inANamespace { "/usr/bin/unshare", "--user", "--map-current-user", "--pid",
                                                  "--fork", "--" };
    {
        juce::ChildProcess probe;
        if (!probe.start(juce::StringArray { "/usr/bin/unshare", "--user", "--map-current-user", "--pid", "--fork",
                                             "--", "/bin/true" })
            || (probe.readAllProcessOutput(), probe.getExitCode() != 0))
            GTEST_SKIP() << "no process-number namespace can be made here";
    }
    const juce::File started = home.Get().getChildFile("started");
    const juce::File go = home.Get().getChildFile("go");
    // Each Construct says so, then waits to be let go.
    const juce::File source =
        Write("Waits.cpp", "#include \"TonewireScript.h\"\n#include <stdio.h>\n#include <unistd.h>\n"
                           "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n    FILE* file = fopen(\""
                               + started.getFullPathName() + "\", \"a\");\n    if (file) { fputs(\"started\\n\", file); "
                               "fclose(file); }\n    while (access(\"" + go.getFullPathName()
                               + "\", F_OK) != 0) usleep(10000);\n    return &state;\n}\n");
    const pid_t child = StartLoadingChild(source, inANamespace);
    ASSERT_GT(child, 0);
    // Its trial under way there: a start here sweeps, then loads the same
    // script, which waits in its own trial. A strike against the library
    // makes a load taken for one that did not come back a verdict.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LinesOf(started) == 1; }));
    const juce::Array<juce::File> theirs = Libraries("Waits.*.dylib");
    ASSERT_EQ(theirs.size(), 1);
    ASSERT_TRUE(script_cache::RememberStrike({ modules.getChildFile("Temp"), "Waits" },
                                             script_cache::LibraryDigest(theirs[0])));
    SweepScriptLeftovers(modules);
    auto here = std::async(std::launch::async, [&] {
        juce::String error;
        auto processor = Load(source.getFullPathName(), error);
        return processor != nullptr ? juce::String() : "not loaded: " + error;
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LinesOf(started) == 2; }));
    SweepScriptLeftovers(modules);
    ASSERT_TRUE(go.create());
    const int status = WaitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the load in the namespace failed: " << status;
    EXPECT_EQ(here.get(), "");
    EXPECT_TRUE(modules.getChildFile("Temp").findChildFiles(juce::File::findFiles, false, "Waits.failed").isEmpty());
    EXPECT_TRUE(Libraries("*.dylib").isEmpty());

    // There, the trial is watched as here: the processes of its own group,
    // never another group that bears its number here, nor none. Each
    // verdict is remembered, and said again here. The child that takes
    // memory spends what a slow first touch costs (20 s a GiB) at each
    // page: its growth, not its processor time, is judged at any cost.
    settings.trialLimits = { 3000, 300, 0, std::int64_t { 96 } << 20 };
    struct Case
    {
        const char* script;
        const char* body; // of Construct
        const char* errorPart;
    };
    const Case cases[] = {
        { "Spins", "    for (;;) {}\n", "(more than 300 ms of processor time" },
        { "ItsChildTakes",
          "    const pid_t child = fork();\n    if (child == 0) {\n        char* memory = (char*) malloc(384 << 20);\n"
          "        for (size_t i = 0; memory && i < (384 << 20); i += 4096) {\n"
          "            const clock_t until = clock() + 76 * (CLOCKS_PER_SEC / 1000000);\n"
          "            while (clock() < until) {}\n            memory[i] = 1;\n        }\n"
          "        for (;;) pause();\n    }\n"
          "    if (child > 0) waitpid(child, 0, 0);\n",
          "it took more than 96 MiB of memory" },
    };
    for (const Case& c : cases)
    {
        const juce::File script = Write(juce::String(c.script) + ".cpp",
                                        "#include \"TonewireScript.h\"\n#include <stdlib.h>\n#include <string.h>\n"
                                        "#include <time.h>\n#include <sys/wait.h>\n#include <unistd.h>\n"
                                        "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n"
                                            + juce::String(c.body) + "    return &state;\n}\n");
        const pid_t judged = StartLoadingChild(script, inANamespace);
        ASSERT_GT(judged, 0);
        WaitForChild(judged);
        juce::String error;
        EXPECT_EQ(Load(script.getFullPathName(), error), nullptr) << c.script;
        EXPECT_TRUE(error.contains(c.errorPart)) << c.script << ": " << error;
    }
}

// Where locks cannot be had (a network home whose lock manager does not
// answer: ENOLCK; a kernel without them: EINVAL), scripts load, each start
// takes one life, which the next start sweeps by its process, and nothing
// piles up anywhere, start after start.
TEST_F(ScriptLoaderTest, WhereLocksFailScriptsLoadAndNothingPilesUp)
{
    const juce::File source = Write("Good.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                                "static int state; return &state; }\n");
    const juce::File temp = modules.getChildFile("Temp");
    // A start in a process of its own with locks failing: the sweep, then
    // the load; what the load said.
    const auto start = [&](int error) {
        return SaidInAChild([&] {
            if (!testsupport::RefuseLocks(error))
                return std::string("no filter");
            WriteScriptHeader(modules);
            SweepScriptLeftovers(modules);
            juce::String refused;
            std::unique_ptr<ModuleHostProcessor> processor(LoadScriptEffect(
                nullptr, 3, ScriptedEffect::kBassInstrument, source.getFullPathName(), refused, settings));
            return processor != nullptr ? std::string("loaded") : refused.toStdString();
        });
    };
    for (const int error : { ENOLCK, EINVAL })
        for (int startNumber = 1; startNumber <= 3; ++startNumber)
        {
            SCOPED_TRACE(std::string(strerror(error)) + ", start " + std::to_string(startNumber));
            EXPECT_EQ(start(error), "loaded");
            EXPECT_EQ(temp.getChildFile("Owners").findChildFiles(juce::File::findFiles, false).size(), 1)
                << "the last start's life alone";
            EXPECT_TRUE(modules.findChildFiles(juce::File::findFiles, true, "*.part").isEmpty());
            EXPECT_TRUE(Libraries("*.dylib").isEmpty());
            EXPECT_TRUE(modules.getChildFile("Temp/Build").findChildFiles(juce::File::findDirectories, false).isEmpty());
        }
}

// Whose a thing is, its owner's life says. The lock is trusted only where
// the life names this boot and is seen on the file system its owner saw
// (two containers each mounting the home through a file system of their
// own see it on other devices, and do not share their locks), and a life
// that nobody holds is a copy of a running program's where its process is
// seen running; otherwise, or where the owner could not hold it, the
// process is asked where it can be seen. What nobody here can judge
// (another machine, another namespace seen through another mount) stays,
// until it is far older than any run; and so does what a life removed by
// hand named while it is young. An older build's life is an empty file its
// owner held: held by nobody, it has ended. What a life that has ended
// listed goes with it, when it is still that very file; and a load's mark
// counts as one that did not come back once its life has ended or gone.
TEST_F(ScriptLoaderTest, WhatAnOwnerNobodyHereCanJudgeMadeStays)
{
    const juce::File temp = modules.getChildFile("Temp");
    const juce::File owners = temp.getChildFile("Owners");
    ASSERT_TRUE(owners.createDirectory());
    ASSERT_TRUE(temp.getChildFile("Build").createDirectory());
    ASSERT_TRUE(temp.getChildFile("Prebuilt").createDirectory());
    struct stat folder {};
    ASSERT_EQ(stat(owners.getFullPathName().toRawUTF8(), &folder), 0);
    struct stat space {};
    ASSERT_EQ(stat("/proc/self/ns/pid", &space), 0);
    const pid_t endedChild = fork();
    if (endedChild == 0)
        _exit(0);
    ASSERT_EQ(waitpid(endedChild, nullptr, 0), endedChild);
    const platform::ProcessOwner self = platform::ThisProcessOwner();
    const auto life = [&](const std::string& machine, unsigned long long device, bool held, long long pid,
                          unsigned long long started, unsigned long long ns) {
        return "tonewire life 1\nmachine " + machine + "\nhost elsewhere\ndevice " + std::to_string(device)
               + "\nheld " + (held ? "yes" : "no") + "\nprocess " + std::to_string(pid) + "\nnamespace "
               + std::to_string(ns) + "\nstarted " + std::to_string(started) + "\nend\n";
    };
    const std::string boot = platform::ThisBoot();
    const std::string otherBoot = "00000000-0000-0000-0000-000000000000";
    const auto device = static_cast<unsigned long long>(folder.st_dev);
    const auto ns = static_cast<unsigned long long>(space.st_ino);
    constexpr std::time_t kDays = 2 * 24 * 60 * 60;
    struct Case
    {
        const char* what;
        std::optional<std::string> text; // of its life; none: no life (removed by hand)
        std::time_t age;                 // of the life and its things
        bool swept;
        bool markLeft; // its load's mark is one that did not come back
        bool held = false; // its life held here, as its owner holds it
    };
    const Case cases[] = {
        { "another machine", life(otherBoot, device, true, 1, 1, ns), 0, false, false },
        { "this machine through a mount of its own, in another namespace", life(boot, device + 1, true, 1, 1, ns + 1),
          0, false, false },
        { "this machine through a mount of its own, a process that ended here",
          life(boot, device + 1, true, endedChild, 1, ns), 0, true, true },
        { "this machine, held by nobody, its process ended", life(boot, device, true, endedChild, 1, ns), 0, true,
          true },
        { "this machine, held by nobody, its process running: a copy of its life",
          life(boot, device, true, self.pid, self.started, ns), 0, false, false },
        { "this machine, held by nobody, another process of its number running",
          life(boot, device, true, self.pid, self.started + 1, ns), 0, true, true },
        { "this machine, unheld where locks failed, its process running",
          life(boot, device, false, self.pid, self.started, ns), 0, false, false },
        { "this machine, unheld where locks failed, its process ended", life(boot, device, false, endedChild, 1, ns), 0,
          true, true },
        { "a life still being written", "tonewire life 1\nmachine " + otherBoot + "\n", 0, false, false },
        { "another machine, far older than any run", life(otherBoot, device, true, 1, 1, ns), kDays, true, true },
        { "a life removed by hand", std::nullopt, 0, false, true },
        { "a life removed by hand, far older than any run", std::nullopt, kDays, true, true },
        { "an older build's life, held by nobody", "", 0, true, true },
        { "an older build's life, held", "", 0, false, false, true },
    };
    struct Made
    {
        juce::String token;
        juce::Array<juce::File> things;
        juce::File listed, replaced;
    };
    std::vector<Made> made;
    std::vector<int> holding; // the lives held here
    for (const Case& c : cases)
    {
        Made m { script_cache::UnownedToken(), {}, {}, {} };
        m.things = { temp.getChildFile("Build/Tmp." + m.token + ".1"), temp.getChildFile("Echo." + m.token + "-1.dylib"),
                     temp.getChildFile("Echo.kept." + m.token + "-2.part"),
                     temp.getChildFile("Build/TrialDriver." + m.token + "-3.part"),
                     modules.getChildFile("TonewireScript.h." + m.token + "-4.part") };
        m.listed = home.Get().getChildFile(".out.mid." + m.token + "-0.partial");
        m.replaced = home.Get().getChildFile(".out.mid." + m.token + "-1.partial");
        std::string listing;
        for (const juce::File& file : { m.listed, m.replaced })
        {
            ASSERT_TRUE(file.replaceWithText("under way"));
            struct stat info {};
            ASSERT_EQ(stat(file.getFullPathName().toRawUTF8(), &info), 0);
            listing += "file " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " "
                       + file.getFullPathName().toStdString() + "\n";
        }
        // Another file in the place of the second (the user's, since).
        const juce::File users = home.Get().getChildFile("users-" + m.token);
        ASSERT_TRUE(users.replaceWithText("the user's"));
        ASSERT_EQ(rename(users.getFullPathName().toRawUTF8(), m.replaced.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE(m.things[0].getChildFile("Script.cpp").create() && m.things[0].createDirectory());
        for (int i = 1; i < m.things.size(); ++i)
            ASSERT_TRUE(m.things[i].replaceWithText("left"));
        const juce::File lifeFile = owners.getChildFile(m.token);
        const std::string lifePath = lifeFile.getFullPathName().toStdString();
        if (c.held)
        {
            const int descriptor = platform::CreateHeld(lifePath.c_str(), 0600);
            ASSERT_GE(descriptor, 0);
            holding.push_back(descriptor);
        }
        else if (c.text.has_value())
        {
            std::ofstream(lifePath, std::ios::binary)
                << *c.text << (c.text->find("\nend\n") != std::string::npos ? listing : "");
        }
        // A load under way there, or one that its owner's end cut short.
        ASSERT_TRUE(script_cache::InFolder(temp, "Loaded" + m.token + ".marks").createDirectory());
        ASSERT_TRUE(script_cache::InFolder(temp, "Loaded" + m.token + ".marks/" + m.token + ".1")
                        .replaceWithText("tonewire script mark 1\nlibrary 0a\nprocess " + m.token + "\nthread 1\n"));
        const std::time_t then = std::time(nullptr) - c.age;
        const struct timeval times[2] = { { then, 0 }, { then, 0 } };
        for (const juce::File& file : m.things)
            utimes(file.getFullPathName().toRawUTF8(), times);
        utimes(lifePath.c_str(), times);
        made.push_back(m);
    }

    SweepScriptLeftovers(modules);
    for (std::size_t i = 0; i < made.size(); ++i)
    {
        const Case& c = cases[i];
        for (const juce::File& thing : made[i].things)
            EXPECT_EQ(thing.exists(), !c.swept) << c.what << ": " << thing.getFileName();
        EXPECT_EQ(owners.getChildFile(made[i].token).exists(), !c.swept && c.text.has_value()) << c.what << ": its life";
        EXPECT_EQ(made[i].listed.exists(), !c.swept || !c.text.has_value() || c.text->empty())
            << c.what << ": the file it listed";
        EXPECT_TRUE(made[i].replaced.existsAsFile()) << c.what << ": a file in the place of one it listed";
        EXPECT_EQ(script_cache::TakeLeftMark({ temp, "Loaded" + made[i].token }, "0a"), c.markLeft)
            << c.what << ": its load's mark";
    }
    for (const int descriptor : holding)
        close(descriptor);
}

// A program that goes on loading keeps its life young: where nobody can
// judge it (another machine's, say), a life a day old would be taken for
// one whose program ended long ago.
TEST_F(ScriptLoaderTest, ALifeInUseStaysYoung)
{
    const juce::File temp = modules.getChildFile("Temp");
    ASSERT_TRUE(temp.createDirectory());
    const juce::String token = script_cache::OwnToken(temp);
    ASSERT_TRUE(script_cache::IsToken(token));
    const juce::File life = temp.getChildFile("Owners/" + token);
    const std::time_t then = std::time(nullptr) - 2 * 24 * 60 * 60;
    const struct timeval times[2] = { { then, 0 }, { then, 0 } };
    ASSERT_EQ(utimes(life.getFullPathName().toRawUTF8(), times), 0);
    EXPECT_EQ(script_cache::OwnToken(temp), token);
    struct stat info {};
    ASSERT_EQ(stat(life.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_GT(info.st_mtim.tv_sec, std::time(nullptr) - 60 * 60) << "the life of a program at work looks a day old";
}

// A life removed by hand while its process runs, or replaced by a copy of
// itself that nobody holds (a copy moved into its place, an edit in place
// that writes a new file, a restore of the folder), is made again at the
// process's next step, held, listing what it listed; meanwhile a start
// leaves what the process uses (its compile under way, a file it listed),
// and once the process has ended, sweeps it.
TEST_F(ScriptLoaderTest, ALifeRemovedOrReplacedByACopyIsMadeAgainAndWhatItUsesStays)
{
    const juce::File temp = modules.getChildFile("Temp");
    ASSERT_TRUE(temp.getChildFile("Build").createDirectory());
    const juce::File owners = temp.getChildFile("Owners");
    const juce::File listed = home.Get().getChildFile("listed");
    std::vector<testsupport::CopyInItsPlace> ways { { "removed by hand", "rm \"$1\"" } };
    ways.insert(ways.end(), std::begin(testsupport::kCopiesInItsPlace), std::end(testsupport::kCopiesInItsPlace));
    for (const testsupport::CopyInItsPlace& way : ways)
    {
        SCOPED_TRACE(way.what);
        listed.deleteFile();
        int toParent[2];
        int toChild[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            // Its life, a compile under way and a file it lists; its life
            // once more when told (or gone on, should this test have ended).
            close(toParent[0]);
            close(toChild[1]);
            const juce::String token = script_cache::OwnToken(temp);
            const juce::File compile = temp.getChildFile("Build/Tmp." + token + ".7");
            const int file = open(listed.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool made = compile.createDirectory() && compile.getChildFile("Script.cpp").create() && file >= 0
                              && script_cache::ListOwnFile(temp, file, listed);
            const std::string said = made ? token.toStdString() : std::string("not made");
            [[maybe_unused]] ssize_t done = write(toParent[1], said.data(), said.size());
            char go = 0;
            done = read(toChild[0], &go, 1);
            const bool again = script_cache::OwnToken(temp) == token;
            done = write(toParent[1], again ? "y" : "n", 1);
            done = read(toChild[0], &go, 1);
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        char buffer[64] = {};
        ASSERT_GT(read(toParent[0], buffer, sizeof buffer - 1), 0);
        const juce::String token = buffer;
        ASSERT_TRUE(script_cache::IsToken(token)) << token;
        const juce::File life = owners.getChildFile(token);
        const juce::File compile = temp.getChildFile("Build/Tmp." + token + ".7");
        const std::string lifePath = life.getFullPathName().toStdString();
        ASSERT_EQ(testsupport::RunShell(way.command, lifePath), 0);
        SweepScriptLeftovers(modules);
        EXPECT_TRUE(compile.isDirectory()) << "swept while it runs";
        EXPECT_TRUE(listed.existsAsFile()) << "swept while it runs";
        ASSERT_EQ(write(toChild[1], "g", 1), 1);
        char again = 0;
        ASSERT_EQ(read(toParent[0], &again, 1), 1);
        EXPECT_EQ(again, 'y');
        EXPECT_EQ(platform::HolderOf(lifePath.c_str()), platform::FileHolder::living) << "not made again";
        EXPECT_TRUE(life.loadFileAsString().contains(listed.getFullPathName())) << life.loadFileAsString();
        SweepScriptLeftovers(modules);
        EXPECT_TRUE(compile.isDirectory());
        EXPECT_TRUE(listed.existsAsFile());
        ASSERT_EQ(write(toChild[1], "g", 1), 1);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        close(toParent[0]);
        close(toChild[1]);
        SweepScriptLeftovers(modules);
        EXPECT_FALSE(compile.exists());
        EXPECT_FALSE(listed.exists());
        EXPECT_TRUE(owners.findChildFiles(juce::File::findFiles, false).isEmpty());
    }
}

// A file that an ended process listed by ListOwnFile alone is judged only
// in the very folder it was made in: where that folder is away, with
// nothing or another folder at its path, the file and the life stay for a
// later start, which removes both once that folder is back.
TEST_F(ScriptLoaderTest, AListedFileWhoseFolderIsAwayStaysUntilThatVeryFolderIsBack)
{
    const juce::File temp = modules.getChildFile("Temp");
    ASSERT_TRUE(temp.createDirectory());
    const juce::File owners = temp.getChildFile("Owners");
    const juce::File folder = home.Get().getChildFile("out");
    const juce::File away = home.Get().getChildFile("out.away");
    struct Way
    {
        const char* what;
        bool anotherInItsPlace;
    };
    for (const Way way : { Way { "moved away", false }, Way { "moved away, another folder made at its path", true } })
    {
        SCOPED_TRACE(way.what);
        ASSERT_TRUE(folder.createDirectory());
        const juce::File listed = folder.getChildFile("listed");
        const pid_t child = fork();
        if (child == 0)
        {
            const int file = open(listed.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            _exit(file >= 0 && script_cache::ListOwnFile(temp, file, listed) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not listed";
        const juce::Array<juce::File> lives = owners.findChildFiles(juce::File::findFiles, false);
        ASSERT_EQ(lives.size(), 1);
        ASSERT_TRUE(folder.moveFileTo(away));
        if (way.anotherInItsPlace)
        {
            ASSERT_TRUE(folder.createDirectory());
        }
        SweepScriptLeftovers(modules);
        EXPECT_TRUE(away.getChildFile("listed").existsAsFile());
        EXPECT_TRUE(lives[0].existsAsFile()) << "the ended process's life, with its list";
        ASSERT_TRUE(folder.deleteRecursively() && away.moveFileTo(folder));
        SweepScriptLeftovers(modules);
        EXPECT_FALSE(listed.exists()) << "its folder back";
        EXPECT_FALSE(lives[0].exists()) << "its folder back";
        ASSERT_TRUE(folder.deleteRecursively());
    }
}

// A private write that its process's end cuts short (the file-size limit
// ends it with SIGXFSZ as it writes into "Temp/Build" for its compile)
// leaves its ".part" behind, named by that process's life: the next start
// removes it, and the life.
TEST_F(ScriptLoaderTest, APrivateWriteCutShortByTheEndOfItsProcessGoesAtTheNextStart)
{
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit to bound the size of a file";
    const juce::File source = Write("Cut.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                               "static int state; return &state; }\n");
    // Its output goes to /dev/null: where this test's output is a file, the
    // child's first line would be the write that the limit ends.
    const pid_t child = StartLoadingChild(
        source, { "/bin/sh", "-c", "exec /usr/bin/prlimit --fsize=1024 --core=0 \"$@\" > /dev/null 2>&1", "sh" });
    ASSERT_GT(child, 0);
    const int status = WaitForChild(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const auto parts = [&] { return modules.findChildFiles(juce::File::findFiles, true, "*.part"); };
    ASSERT_EQ(parts().size(), 1);
    EXPECT_EQ(parts()[0].getParentDirectory(), modules.getChildFile("Temp/Build"));
    EXPECT_EQ(parts()[0].getSize(), 1024) << "not cut short as it was written";
    SweepScriptLeftovers(modules);
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_TRUE(modules.getChildFile("Temp/Owners").findChildFiles(juce::File::findFiles, false).isEmpty());
}

// What a mark left by a load that did not come back means is written before
// the mark goes: where its strike, or then its verdict, cannot be written,
// the script is refused without running and the mark stays, so that the
// next load still knows.
TEST_F(ScriptLoaderTest, WhatALeftMarkMeansIsWrittenBeforeTheMarkGoes)
{
    const juce::File tried = home.Get().getChildFile("tried.txt");
    const juce::File source = Write(
        "Counts.cpp", "#include \"TonewireScript.h\"\n#include <stdio.h>\nTW_EXPORT void* Construct(TwHost*) {\n"
                      "    static int state;\n    FILE* file = fopen(\"" + tried.getFullPathName()
                          + "\", \"a\");\n    if (file) { fputs(\"tried\\n\", file); fclose(file); }\n"
                            "    return &state;\n}\n");
    const juce::File temp = modules.getChildFile("Temp");
    const script_cache::LibraryPlace place { temp, "Counts" };
    juce::String error;
    ASSERT_NE(Load(source.getFullPathName(), error), nullptr) << error;
    const std::string library = script_cache::LibraryDigest(temp.getChildFile("Counts.kept"));
    ASSERT_FALSE(library.empty());
    // A load that did not come back: marked in a process that then ended.
    const auto leaveAMark = [&] {
        const pid_t child = fork();
        if (child == 0)
            _exit(script_cache::Mark(place, library) ? 0 : 1);
        int status = -1;
        waitpid(child, &status, 0);
        ASSERT_EQ(status, 0);
    };
    const juce::File strike = temp.getChildFile("Counts.strike");
    const juce::File failure = temp.getChildFile("Counts.failed");
    struct Step
    {
        const char* what;
        std::function<void()> change;
        int tries;             // Construct's runs, trial and load together
        const char* errorPart; // null: it loads
        bool markStays;
    };
    const Step steps[] = {
        { "a strike that cannot be written",
          [&] {
              leaveAMark();
              ASSERT_TRUE(strike.createDirectory());
          },
          0, "its last load did not come back, and that could not be written", true },
        // Tried again, and the load that comes back clears the strike.
        { "a strike that can be written", [&] { ASSERT_TRUE(strike.deleteRecursively()); }, 2, nullptr, false },
        { "a second end, with no load between, that cannot be remembered",
          [&] {
              leaveAMark();
              ASSERT_TRUE(script_cache::RememberStrike(place, library));
              leaveAMark();
              ASSERT_TRUE(failure.getChildFile("in the way").create()); // a folder that no write replaces
          },
          0, "as it did the time before", true },
        { "remembered at last", [&] { ASSERT_TRUE(failure.deleteRecursively()); }, 0, "as it did the time before", false },
        { "remembered", [] {}, 0, "as it did the time before", false },
    };
    for (const Step& step : steps)
    {
        step.change();
        const int before = LinesOf(tried);
        auto processor = Load(source.getFullPathName(), error);
        EXPECT_EQ(LinesOf(tried) - before, step.tries) << step.what;
        EXPECT_EQ(processor == nullptr, step.errorPart != nullptr) << step.what << ": " << error;
        if (step.errorPart != nullptr)
        {
            EXPECT_TRUE(error.contains(step.errorPart)) << step.what << ": " << error;
        }
        EXPECT_EQ(temp.getChildFile("Counts.marks").getNumberOfChildFiles(juce::File::findFiles) > 0, step.markStays)
            << step.what;
        if (step.errorPart == nullptr)
        {
            EXPECT_FALSE(strike.exists()) << step.what;
        }
    }
}

// A script whose library another program removes while it is tried (the
// user emptying "Temp", a cleaner) and that then fails is refused for that
// load only: what it did then is not held against it.
TEST_F(ScriptLoaderTest, ALibraryRemovedByAnotherProgramDuringItsTrialIsHeldAgainstNothing)
{
    const juce::File started = home.Get().getChildFile("started");
    const juce::File armed = home.Get().getChildFile("armed");
    // Armed, it says so and waits until its library has gone; then it
    // crashes, as code whose library vanished may.
    const juce::File source = Write(
        "Removed.cpp", "#include \"TonewireScript.h\"\n#include <dlfcn.h>\n#include <stdio.h>\n#include <stdlib.h>\n"
                       "#include <unistd.h>\nTW_EXPORT void* Construct(TwHost*) {\n    static int state;\n"
                       "    Dl_info info;\n    if (access(\"" + armed.getFullPathName()
                           + "\", F_OK) == 0 && dladdr((void*) &Construct, &info)) {\n"
                             "        FILE* file = fopen(\"" + started.getFullPathName()
                           + "\", \"w\");\n        if (file) fclose(file);\n"
                             "        while (access(info.dli_fname, F_OK) == 0) usleep(10000);\n        abort();\n    }\n"
                             "    return &state;\n}\n");
    ASSERT_TRUE(armed.create());
    auto loading = std::async(std::launch::async, [&] {
        juce::String error;
        auto processor = Load(source.getFullPathName(), error);
        return error;
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return started.existsAsFile(); }));
    for (const juce::File& library : Libraries("Removed.*.dylib"))
        ASSERT_TRUE(library.deleteFile());
    EXPECT_TRUE(loading.get().contains("was removed or changed by another program while it was tried"));
    ASSERT_TRUE(armed.deleteFile());
    juce::String error;
    EXPECT_NE(Load(source.getFullPathName(), error), nullptr) << error;
}

// The trial of a script holds what its load would hold: its memory is not
// bounded (a script that takes memory only where it can get it takes
// there what it would take in the loading process) but watched, and a
// script that takes more than a script may, for good or for a moment, is
// refused for it, and that is remembered. The watch of the trial's group
// and the driver's own report of its peak each see what the other cannot:
// a child of the driver that holds the memory, a peak of a few
// milliseconds between two looks. Memory that a machine gives slowly (a
// first touch of a page may cost far more processor time than the work
// done in it: from next to nothing to 20 s a GiB and more on a fresh
// virtual machine beside busy work) is judged as memory, not as a hold of
// the process; but only growth to new heights is excused, and no more than
// that growth takes. Each row whose verdict rests on that share runs twice:
// as this machine touches memory, and with the cost of a slow touch (20 s
// a GiB) spent on purpose by the script at each page it touches first, so
// that the verdict holds whatever the machine's cost; and what it does
// (how much it takes, how often it takes and lets go) is counted, never
// timed by a clock that slow touches eat.
TEST_F(ScriptLoaderTest, TheTrialHoldsWhatALoadWouldAndMayHoldNoMore)
{
    const juce::File tried = home.Get().getChildFile("tried.txt");
    // A script whose Construct says it was tried, then runs `body`. Touch
    // spends what a slow first touch of a page costs, `touchUs` (76 us: 20 s
    // a GiB), then touches it.
    const auto script = [&](const juce::String& name, const juce::String& body, int touchUs = 0) {
        return Write(name + ".cpp",
                     "#include \"TonewireScript.h\"\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                     "#include <time.h>\n#include <sys/mman.h>\n#include <sys/wait.h>\n#include <unistd.h>\n"
                     "// Spins for `us` microseconds of processor time.\n"
                     "static void Spin(long us) {\n    const clock_t until = clock() + us * (CLOCKS_PER_SEC / 1000000);\n"
                     "    while (clock() < until) {}\n}\n"
                     "static void Touch(char* page) {\n    Spin("
                         + juce::String(touchUs) + ");\n    *page = 1;\n}\n"
                         "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n    FILE* file = fopen(\""
                         + tried.getFullPathName()
                         + "\", \"a\");\n    if (file) { fputs(\"tried\\n\", file); fclose(file); }\n" + body
                         + "    return &state;\n}\n");
    };
    const auto takes = [&](const char* name, const char* mebibytes, bool letGo) {
        return script(name, juce::String("    const size_t size = (size_t) ") + mebibytes + " << 20;\n"
                                "    char* memory = (char*) malloc(size);\n    if (memory) memset(memory, 1, size);\n"
                                + (letGo ? "    free(memory);\n" : "    static char* volatile kept; kept = memory;\n"));
    };
    constexpr int kSlowTouchUs = 76;
    struct Touching
    {
        const char* name;
        int touchUs;
    };
    // Each row of a share of memory and processor time, as this machine
    // touches memory and as a slow machine would.
    const Touching touchings[] = { { "", 0 }, { "SlowTouch", kSlowTouchUs } };
    // Takes `mebibytes` page by page, then lets it go.
    const auto pageByPage = [](const char* mebibytes) {
        return juce::String("    const size_t size = (size_t) ") + mebibytes + " << 20;\n"
               "    char* memory = (char*) malloc(size);\n"
               "    for (size_t i = 0; memory && i < size; i += 4096) Touch(memory + i);\n"
               "    free(memory);\n";
    };
    // What the memory's growth does not excuse: 16 MiB taken and let go
    // sixteen times, 40 us of work a page (at most about 1 s excused, for
    // all its growth; 2.6 s of work at the least); a page taken after each
    // 500 us of work, 4000 times (each page excuses 244 us at most). Either
    // would load once done.
    const juce::String churns = "    for (int pass = 0; pass < 16; ++pass) {\n"
                                "        char* memory = (char*) mmap(0, 16 << 20, PROT_READ | PROT_WRITE,\n"
                                "                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);\n"
                                "        if (memory == MAP_FAILED) break;\n"
                                "        for (size_t i = 0; i < (16 << 20); i += 4096) { Spin(40); Touch(memory + i); }\n"
                                "        munmap(memory, 16 << 20);\n    }\n";
    const juce::String creeps = "    char* memory = (char*) mmap(0, 4000 * 4096, PROT_READ | PROT_WRITE,\n"
                                "                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);\n"
                                "    for (size_t i = 0; memory != MAP_FAILED && i < 4000; ++i) {\n"
                                "        Spin(500);\n        Touch(memory + i * 4096);\n    }\n"
                                "    if (memory != MAP_FAILED) munmap(memory, 4000 * 4096);\n";
    const ChildLimits small { 10000, 10000, 0, std::int64_t { 96 } << 20 };
    const ChildLimits smallAndQuick { 10000, 300, 0, std::int64_t { 96 } << 20 };
    const char* tooMuch = "it took more than 96 MiB of memory when it was last loaded";
    const char* spun = "it held the process when it was last loaded (more than 300 ms of processor time";
    struct Case
    {
        juce::String what;
        ChildLimits limits;
        juce::File source;
        const char* errorPart; // null: it loads
    };
    std::vector<Case> cases = {
        { "a script that takes what it may", small, takes("Modest", "16", true), nullptr },
        { "a script that takes more where it can", small, takes("Greedy", "384", false), tooMuch },
        { "a script that takes more for a moment", small, takes("Peaks", "384", true), tooMuch },
        // The bound that every start has.
        { "a script that takes more than a start lets it, where it can", ScriptLoaderSettings {}.trialLimits,
          takes("Greedier", "2304", false), "it took more than 2048 MiB of memory when it was last loaded" },
        // Seen by the watch alone: the driver's own peak is not the child's.
        { "a script whose child takes more", { 3000, 10000, 0, std::int64_t { 96 } << 20 },
          script("ChildTakes", "    const pid_t child = fork();\n    if (child == 0) {\n"
                               "        char* memory = (char*) malloc(384 << 20);\n"
                               "        if (memory) memset(memory, 1, 384 << 20);\n        for (;;) pause();\n    }\n"
                               "    if (child > 0) waitpid(child, 0, 0);\n"),
          tooMuch },
        // Seen by the driver's report alone (as good as always: the watch
        // looks every 100 ms): the kernel fills the pages at once.
        { "a script that takes more for a few milliseconds", { 10000, 10000, 0, std::int64_t { 24 } << 20 },
          script("Flashes", "    void* memory = mmap(0, 40 << 20, PROT_READ | PROT_WRITE,\n"
                            "                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);\n"
                            "    if (memory != MAP_FAILED) munmap(memory, 40 << 20);\n"),
          "it took more than 24 MiB of memory when it was last loaded" },
    };
    for (const Touching& touching : touchings)
    {
        const juce::String touched = touching.touchUs > 0 ? " (a slow first touch)" : "";
        const auto touchingScript = [&](const char* name, const juce::String& body) {
            return script(name + juce::String(touching.name), body, touching.touchUs);
        };
        cases.push_back({ "a script that takes what it may page by page" + touched, smallAndQuick,
                          touchingScript("PageByPage", pageByPage("64")), nullptr });
        cases.push_back({ "a script that takes more page by page" + touched, smallAndQuick,
                          touchingScript("PageByPageAndGreedy", pageByPage("384")), tooMuch });
        cases.push_back({ "a script that takes and lets go the same memory as it spins" + touched, smallAndQuick,
                          touchingScript("Churns", churns), spun });
        cases.push_back({ "a script that takes a page now and then as it spins" + touched, smallAndQuick,
                          touchingScript("Creeps", creeps), spun });
    }
    for (const Case& c : cases)
    {
        settings.trialLimits = c.limits;
        for (const char* load : { "first", "again" })
        {
            const int before = LinesOf(tried);
            juce::String error;
            auto processor = Load(c.source.getFullPathName(), error);
            EXPECT_EQ(processor == nullptr, c.errorPart != nullptr) << c.what << ", " << load << ": " << error;
            if (c.errorPart == nullptr)
                continue;
            EXPECT_TRUE(error.startsWith(c.errorPart)) << c.what << ", " << load << ": " << error;
            // Remembered: not tried again.
            EXPECT_EQ(LinesOf(tried) - before, juce::String(load) == "first" ? 1 : 0) << c.what << ", " << load;
        }
    }
}

// A load has nothing to wait for: a script whose trial waits, however its
// waits are spread, holds the load as one that stalls, and that is
// remembered. Here one looks for what does not come once a second, with a
// little work each time, for a minute (then it would load): it is never
// stalled, and its processor time would reach its bound only after hours,
// but its waits add up to the bound within seconds, and it is stopped
// after 10 to 20 of its looks. So is a library of the folder tried in a
// copy of this process (no driver to be had), where the hold is not
// remembered: the next load tries it again. What is not waiting: waits
// less than the bound in all; a process that waits for another of its
// trial that works; work that a busy machine holds up, ready to run (here
// the script shares its one processor, at the lowest priority, with a
// thread that spins for three times the stall bound); the system holding
// a thread, as a slow disk does (a thread that waits for the child it
// made with vfork() is so held); work done by a process and a thread
// whose names hold parentheses.
TEST_F(ScriptLoaderTest, AScriptWhoseTrialWaitsHoldsItsLoadHoweverItsWaitsAreSpread)
{
    const juce::File tried = home.Get().getChildFile("tried.txt");
    const juce::File looked = home.Get().getChildFile("looked.txt");
    const juce::File held = home.Get().getChildFile("held.txt");
    const juce::File pinned = home.Get().getChildFile("pinned");
    const juce::File go = home.Get().getChildFile("go");
    const int crowdedProcessor = FirstAllowedProcessor();
    ASSERT_GE(crowdedProcessor, 0);
    const juce::String prelude = "#define _GNU_SOURCE 1\n#include \"TonewireScript.h\"\n#include <fcntl.h>\n"
                                 "#include <pthread.h>\n#include <sched.h>\n#include <stdio.h>\n#include <string.h>\n"
                                 "#include <time.h>\n#include <sys/prctl.h>\n#include <sys/wait.h>\n#include <unistd.h>\n"
                                 "// Spins for `us` microseconds of processor time.\n"
                                 "static void Spin(long us) {\n"
                                 "    const clock_t until = clock() + us * (CLOCKS_PER_SEC / 1000000);\n"
                                 "    while (clock() < until) {}\n}\n";
    const juce::String sayTried = "    FILE* file = fopen(\"" + tried.getFullPathName()
                                  + "\", \"a\");\n    if (file) { fputs(\"tried\\n\", file); fclose(file); }\n";
    // A script whose Construct, in its trial, says it was tried, then runs
    // `body` (the load here, once it came back, does neither).
    const auto script = [&](const char* name, const juce::String& body) {
        return Write(juce::String(name) + ".cpp",
                     prelude + "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n"
                         + "    char exe[4096] = { 0 };\n    readlink(\"/proc/self/exe\", exe, sizeof exe - 1);\n"
                         + "    if (!strstr(exe, \"TrialDriver\")) return &state;\n" + sayTried + body
                         + "    return &state;\n}\n");
    };
    // Looks once a second for a file that never comes, a line in `looked`
    // each time, with a little work.
    const juce::String looks = "    for (int look = 0; look < 60 && access(\""
                               + home.Get().getChildFile("never").getFullPathName()
                               + "\", F_OK) != 0; ++look) {\n        FILE* seen = fopen(\"" + looked.getFullPathName()
                               + "\", \"a\");\n        if (seen) { fputs(\"look\\n\", seen); fclose(seen); }\n"
                                 "        Spin(2000);\n        sleep(1);\n    }\n";
    // A library of the folder itself that looks so in a copy of this
    // process (never in this one, where it loads).
    const juce::File inACopy = modules.getChildFile("LooksInACopy.so");
    {
        const juce::File source = home.Get().getChildFile("LooksInACopy.cpp");
        ASSERT_TRUE(source.replaceWithText(prelude + "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n"
                                           + "    if (getpid() == " + juce::String(::getpid()) + ") return &state;\n"
                                           + sayTried + looks + "    return &state;\n}\n"));
        juce::ChildProcess gcc;
        ASSERT_TRUE(gcc.start(juce::StringArray { "/usr/bin/gcc", "-shared", "-fPIC", "-iquote", modules.getFullPathName(),
                                                  "-x", "c++", source.getFullPathName(), "-o",
                                                  inACopy.getFullPathName() }));
        ASSERT_EQ(gcc.readAllProcessOutput(), "");
    }
    struct Case
    {
        const char* what;
        ChildLimits limits;
        juce::File source;
        bool crowded;          // its processor is held by a thread that spins here
        const char* errorPart; // null: it loads
        bool withoutADriver = false; // tried in a copy of this process: a hold is not remembered
        const char* heldAs = nullptr; // what it saw of its own state while held (held.txt)
    };
    const ChildLimits quick { 2000, 60000, 0, ChildLimits::kDefaultMemoryBytes };
    const char* waited = "it held the process when it was last loaded (it waited for more than 10000 ms in all";
    const Case cases[] = {
        { "a script that looks once a second for what does not come", ScriptLoaderSettings {}.trialLimits,
          script("Looks", looks), false, waited },
        { "a library of the folder, tried in a copy, that looks once a second for what does not come",
          ScriptLoaderSettings {}.trialLimits, inACopy, false, waited, true },
        { "a script that waits less than the bound in all", quick,
          script("WaitsALittle", "    for (int i = 0; i < 5; ++i) {\n        Spin(2000);\n        usleep(200000);\n    }\n"),
          false, nullptr },
        { "a script that waits for its child, which works", quick,
          script("ItsChildWorks", "    const pid_t child = fork();\n    if (child == 0) {\n        Spin(3000000);\n"
                                  "        _exit(0);\n    }\n    if (child > 0) waitpid(child, 0, 0);\n"),
          false, nullptr },
        { "a script that works slowly on a busy machine", quick,
          script("WorksSlowly", "    cpu_set_t one;\n    CPU_ZERO(&one);\n    CPU_SET(" + juce::String(crowdedProcessor)
                                    + ", &one);\n    sched_setaffinity(0, sizeof one, &one);\n"
                                      "    struct sched_param lowest = { 0 };\n"
                                      "    sched_setscheduler(0, SCHED_IDLE, &lowest);\n"
                                      "    fclose(fopen(\"" + pinned.getFullPathName()
                                    + "\", \"w\"));\n    while (access(\"" + go.getFullPathName()
                                    + "\", F_OK) != 0) {}\n"),
          true, nullptr },
        // Six stretches of 0.7 s in 'D', each shorter than the bound, 4.2 s
        // in all; the child reads its parent's state as it ends.
        { "a script whose thread the system holds now and then", quick,
          script("HeldBySystem",
                 "    static char seen[8];\n    for (int stretch = 0; stretch < 6; ++stretch) {\n"
                 "        Spin(20000);\n        if (vfork() == 0) {\n"
                 "            struct timespec nap = { 0, 700000000 };\n            nanosleep(&nap, 0);\n"
                 "            char path[64], text[512];\n"
                 "            snprintf(path, sizeof path, \"/proc/%d/stat\", (int) getppid());\n"
                 "            const int proc = open(path, O_RDONLY);\n"
                 "            const ssize_t length = proc >= 0 ? read(proc, text, sizeof text - 1) : 0;\n"
                 "            text[length > 0 ? length : 0] = 0;\n"
                 "            const char* after = strrchr(text, ')');\n"
                 "            seen[stretch] = after != 0 ? after[2] : '?';\n            _exit(0);\n        }\n    }\n"
                 "    FILE* states = fopen(\"" + held.getFullPathName()
                     + "\", \"w\");\n    if (states) { fputs(seen, states); fclose(states); }\n"),
          false, nullptr, false, "DDDDDD" },
        // 3 s of work, longer than the stall bound, by a thread named so
        // in a process named so.
        { "a script whose process and thread are named calc(v2)", quick,
          script("NamedWithParentheses",
                 "    prctl(PR_SET_NAME, \"calc(v2)\");\n    pthread_t worker;\n"
                 "    if (pthread_create(&worker, 0, [](void*) -> void* {\n"
                 "            pthread_setname_np(pthread_self(), \"calc(v2) work\");\n"
                 "            Spin(3000000);\n            return nullptr;\n        }, 0) == 0)\n"
                 "        pthread_join(worker, 0);\n"),
          false, nullptr },
    };
    const juce::String compiler = settings.compiler;
    for (const Case& c : cases)
    {
        settings.trialLimits = c.limits;
        settings.compiler = c.withoutADriver ? juce::String("/nowhere/gcc") : compiler;
        held.deleteFile();
        for (const char* load : { "first", "again" })
        {
            pinned.deleteFile();
            go.deleteFile();
            // Holds the script's processor from when it is there for three
            // times the stall bound, then lets it go; gives up once the
            // load has ended.
            std::atomic<bool> loaded { false };
            std::thread spinner;
            if (c.crowded)
                spinner = std::thread([&] {
                    PinThisThread(crowdedProcessor);
                    while (!pinned.existsAsFile() && !loaded.load())
                    {
                    }
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * c.limits.stallMs);
                    while (std::chrono::steady_clock::now() < until && !loaded.load())
                    {
                    }
                    go.create();
                });
            const int before = LinesOf(tried);
            const int looksBefore = LinesOf(looked);
            juce::String error;
            auto processor = Load(c.source.getFullPathName(), error);
            loaded = true;
            if (spinner.joinable())
                spinner.join();
            EXPECT_EQ(processor == nullptr, c.errorPart != nullptr) << c.what << ", " << load << ": " << error;
            if (c.heldAs != nullptr)
            {
                EXPECT_EQ(held.loadFileAsString(), juce::String(c.heldAs)) << c.what << ": its states while held";
            }
            if (c.errorPart == nullptr)
                break;
            EXPECT_TRUE(error.startsWith(c.errorPart)) << c.what << ", " << load << ": " << error;
            // Stopped once it has waited 10 s in all (it looked 11 times
            // then), never after 20 s of waiting; by its own count of its
            // looks, which a busy machine does not stretch.
            const int looksNow = LinesOf(looked) - looksBefore;
            if (looksNow > 0)
            {
                EXPECT_GE(looksNow, 10) << c.what << ", " << load;
                EXPECT_LE(looksNow, 20) << c.what << ", " << load;
            }
            // Remembered: passed over at once; but not a hold in a copy.
            EXPECT_EQ(LinesOf(tried) - before, juce::String(load) == "first" || c.withoutADriver ? 1 : 0)
                << c.what << ", " << load;
        }
    }
}

// What keeps a compile from being prepared is said with its own reason:
// something in the place of the loader's folder or of its header, a copy
// of the source that the file system will not take.
TEST_F(ScriptLoaderTest, ACompileThatCannotBePreparedSaysWhy)
{
    const juce::String good = "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { static int state; "
                              "return &state; }\n";
    const juce::File source = Write("Good.cpp", good);
    const juce::File build = modules.getChildFile("Temp/Build");
    juce::String error;
    ASSERT_NE(Load(source.getFullPathName(), error), nullptr) << error;

    // A copy larger than the process may write: the write's own reason, as
    // for a disk with no room.
    const juce::File larger = Write("Larger.cpp", good + "// " + juce::String::repeatedString("x", 4096) + "\n");
    const std::string said = SaidInAChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 1024, 1024 };
        setrlimit(RLIMIT_FSIZE, &limit);
        juce::String refused;
        std::unique_ptr<ModuleHostProcessor> processor(LoadScriptEffect(
            nullptr, 3, ScriptedEffect::kBassInstrument, larger.getFullPathName(), refused, settings));
        return refused.toStdString();
    });
    const juce::String buildAsNamed = testsupport::RealName(build).getFullPathName();
    EXPECT_TRUE(juce::String(said).startsWith("Could not prepare the compilation in " + buildAsNamed + ": ")) << said;
    EXPECT_TRUE(juce::String(said).endsWith("Script.cpp cannot be written (" + juce::String(std::strerror(EFBIG)) + ")"))
        << said;
    // A header that cannot be written whole: its temporary file goes with
    // the failed write, not at some later sweep.
    ASSERT_GT(std::strlen(kScriptHeaderText), 1024u);
    ASSERT_TRUE(modules.getChildFile("TonewireScript.h").replaceWithText("changed by hand"));
    const std::string header = SaidInAChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 1024, 1024 };
        setrlimit(RLIMIT_FSIZE, &limit);
        juce::String problem;
        WriteScriptHeader(modules, &problem);
        return problem.toStdString();
    });
    EXPECT_TRUE(juce::String(header).endsWith("TonewireScript.h could not be written")) << header;
    EXPECT_TRUE(modules.findChildFiles(juce::File::findFiles, true, "*.part").isEmpty()) << "the failed write's";

    struct Case
    {
        const char* what;
        std::function<void()> make;
        juce::String errorPart;
    };
    const Case cases[] = {
        { "a folder in the place of the header the compiler is given",
          [&] {
              ASSERT_TRUE(build.getChildFile("TonewireScript.h").deleteFile());
              ASSERT_TRUE(build.getChildFile("TonewireScript.h").createDirectory());
          },
          buildAsNamed + "/TonewireScript.h is a folder" },
        { "a file in the place of the compile's folder",
          [&] {
              ASSERT_TRUE(build.deleteRecursively());
              ASSERT_TRUE(build.replaceWithText("in the way"));
          },
          buildAsNamed + " is not a folder" },
    };
    for (const Case& c : cases)
    {
        c.make();
        Write("Good.cpp", good + "// " + c.what + "\n");
        EXPECT_EQ(Load(source.getFullPathName(), error), nullptr) << c.what;
        EXPECT_EQ(error, "Could not prepare the compilation in " + buildAsNamed + ": " + c.errorPart)
            << c.what;
    }
}

// Nothing of a compile or a load that a process did not come back from
// outlives the next start's pass over the folder: the compiler itself,
// which ends with the process, whatever ended it, the compiler's folder
// with its copy of the source and its dependency list, the load's library,
// its life, and what older builds left in other forms. What loads under
// way use stays, and nothing is swept through a "Temp" that is a link.
TEST_F(ScriptLoaderTest, NothingOfAStoppedCompileOutlivesTheNextStart)
{
    const juce::File compiling = home.Get().getChildFile("compiling");
    const juce::File go = home.Get().getChildFile("go");
    UseWaitingCompiler(true, compiling, go);
    const juce::File source = Write("Stopped.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                                   "static int state; return &state; }\n");
    const juce::File temp = modules.getChildFile("Temp");
    const juce::File build = temp.getChildFile("Build");
    // The processes of the compile that run: their command lines name the
    // compile's folder. (/proc tells no size: its files are read to their
    // end, not by their size, and without a stream that throws when the
    // process ends as it is read.)
    const auto compileProcesses = [&] {
        std::vector<pid_t> found;
        for (const juce::File& process : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
        {
            if (!process.getFileName().containsOnly("0123456789"))
                continue;
            const std::string line = testsupport::ReadProcFile(process.getChildFile("cmdline").getFullPathName().toStdString());
            if (line.find(testsupport::RealName(build).getFullPathName().toStdString()) != std::string::npos)
                found.push_back(process.getFileName().getIntValue());
        }
        return found;
    };
    const auto runs = [](pid_t process) { return kill(process, 0) == 0 && StateOf(process) != "Z"; };
    for (const int signal : { SIGTERM, SIGKILL })
    {
        compiling.deleteFile();
        go.deleteFile();
        std::vector<pid_t> compile;
        const int status = RunLoadingChild(source, [&](pid_t child) {
            testsupport::WaitUntil([&] { return compiling.existsAsFile(); });
            compile = compileProcesses();
            kill(child, signal);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // However the loader ended, every process of its compile ends with
        // it, before it could go on (the compiler waits for `go`); the
        // compile's folder stays for the next start.
        EXPECT_FALSE(compile.empty()) << signal;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return std::none_of(compile.begin(), compile.end(), runs); }))
            << signal;
        EXPECT_TRUE(compileProcesses().empty()) << signal;
        ASSERT_TRUE(go.create());
        EXPECT_TRUE(Libraries("Stopped.*.dylib").isEmpty()) << signal;
        EXPECT_FALSE(build.findChildFiles(juce::File::findDirectories, false, "Tmp.*").isEmpty()) << signal;
    }

    // What a process that ended left (its life is held by nobody), an older
    // build's leftovers (named by a process number, held by nothing), and
    // what running processes use: this one's compile, load and write.
    const juce::String own = script_cache::OwnToken(temp);
    ASSERT_TRUE(script_cache::IsToken(own));
    juce::String ended;
    {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            const std::string token = script_cache::OwnToken(temp).toStdString();
            [[maybe_unused]] const ssize_t written = write(ends[1], token.data(), token.size());
            _exit(0);
        }
        close(ends[1]);
        char token[64] = { 0 };
        ASSERT_GT(read(ends[0], token, sizeof token - 1), 0);
        close(ends[0]);
        ended = token;
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }
    ASSERT_TRUE(script_cache::IsToken(ended) && ended != own);
    for (const juce::String& left : { "Echo." + ended + "-3.dylib", "Build/Tmp." + ended + ".7/Script.cpp",
                                      juce::String("Echo.417.dylib"), juce::String("Echo.417.d"),
                                      juce::String("Echo.00000011000000.dylib"), juce::String("Echo.kept.123456.part"),
                                      juce::String("Echo.kept.1-5.part"), juce::String("Build/Tmp.1.7/Script.cpp"),
                                      juce::String("Build/Script.12.cpp"), juce::String("Build/TrialDriver.5.c"),
                                      juce::String("Build/TrialDriver.5.out"), juce::String("Prebuilt/A.so.passed.1-2.part"),
                                      "Echo.kept." + ended + "-4.part", "Build/TrialDriver.record." + ended + "-5.part",
                                      juce::String("Build/TonewireScript.h.1-6.part"),
                                      "../TonewireScript.h." + ended + "-7.part" })
    {
        ASSERT_TRUE(temp.getChildFile(left).getParentDirectory().createDirectory());
        ASSERT_TRUE(temp.getChildFile(left).replaceWithText("left"));
    }
    // The user's own files of such shapes beside the header stay.
    const juce::StringArray usersFiles { "Notes.txt." + ended + "-1.part", "TonewireScript.h.part" };
    for (const auto& name : usersFiles)
        ASSERT_TRUE(modules.getChildFile(name).replaceWithText("mine"));
    const juce::StringArray running { "Build/Tmp." + own + ".7/Script.cpp", "Live." + own + "-3.dylib" };
    for (const auto& path : running)
    {
        ASSERT_TRUE(temp.getChildFile(path).getParentDirectory().createDirectory());
        ASSERT_TRUE(temp.getChildFile(path).replaceWithText("in use"));
    }
    // A write under way holds its file.
    const int writing = platform::CreateHeld(temp.getChildFile("Held.record.1-1.part").getFullPathName().toRawUTF8(), 0600);
    ASSERT_GE(writing, 0);

    SweepScriptLeftovers(modules);
    close(writing);
    juce::StringArray left;
    for (const auto& file : temp.findChildFiles(juce::File::findFilesAndDirectories, true))
        left.add(file.getRelativePathFrom(temp));
    left.sort(false);
    juce::StringArray expected { "Build", "Build/TonewireScript.h", "Build/Tmp." + own + ".7", "Held.record.1-1.part",
                                 "Owners", "Owners/" + own, "Prebuilt" };
    expected.addArray(running);
    expected.sort(false);
    EXPECT_EQ(left.joinIntoString("\n"), expected.joinIntoString("\n"));
    EXPECT_TRUE(modules.findChildFiles(juce::File::findFiles, false, "TonewireScript.h.*-*.part").isEmpty());
    for (const auto& name : usersFiles)
        EXPECT_TRUE(modules.getChildFile(name).existsAsFile()) << name;

    // A "Temp" that is a link to a folder of the user's is not the
    // loader's: nothing there is swept, whatever its names.
    const juce::File users = home.Get().getChildFile("users");
    for (const juce::String& name : { "Echo." + ended + "-3.dylib", juce::String("Echo.417.dylib"),
                                      juce::String("Notes.txt.1-1.part"), "Build/Tmp." + ended + ".7/Mine.txt",
                                      juce::String("Build/Tmp.1.2/Mine.txt"), juce::String("Owners/") + ended })
    {
        ASSERT_TRUE(users.getChildFile(name).getParentDirectory().createDirectory());
        ASSERT_TRUE(users.getChildFile(name).replaceWithText("mine"));
    }
    ASSERT_TRUE(temp.deleteRecursively());
    ASSERT_TRUE(users.createSymbolicLink(temp, true));
    SweepScriptLeftovers(modules);
    EXPECT_EQ(users.findChildFiles(juce::File::findFiles, true).size(), 6);
    // Nor is a script compiled into it, or its verdicts kept there, nor is
    // it made private: a source and a library of the folder are refused.
    const juce::File library = modules.getChildFile("Prebuilt.so");
    {
        juce::ChildProcess gcc;
        ASSERT_TRUE(gcc.start(juce::StringArray { "/usr/bin/gcc", "-shared", "-fPIC", "-iquote", modules.getFullPathName(),
                                                  "-x", "c++", source.getFullPathName(), "-o", library.getFullPathName() }));
        ASSERT_EQ(gcc.readAllProcessOutput(), "");
    }
    ASSERT_TRUE(go.create());
    ASSERT_EQ(chmod(users.getFullPathName().toRawUTF8(), 0755), 0);
    for (const juce::File& script : { source, library })
    {
        juce::String error;
        EXPECT_EQ(Load(script.getFullPathName(), error), nullptr) << script.getFileName();
        EXPECT_EQ(error, "Refused library folder: " + testsupport::RealName(temp).getFullPathName() + " is a link")
            << script.getFileName();
    }
    juce::StringArray inUsers;
    for (const auto& file : users.findChildFiles(juce::File::findFilesAndDirectories, true))
        inUsers.add(file.getRelativePathFrom(users));
    EXPECT_EQ(inUsers.size(), 10) << "6 files, 4 folders: " << inUsers.joinIntoString(" ");
    struct stat info {};
    ASSERT_EQ(stat(users.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// A compiler can outlive the process that started it by leaving its
// group: here it starts a writer in a session of its own, which waits
// until the compiler has gone (ended with its loader, SIGKILLed during the
// compile) and `go` exists, then writes where it was told to put the
// library. Whenever it writes, before the next start has swept or after,
// the starts that follow keep nothing of it: no library in "Temp", no
// folder of the compile.
TEST_F(ScriptLoaderTest, WhatACompilerWritesAfterItsLoaderEndedIsNeverALibrary)
{
    const juce::File started = home.Get().getChildFile("started");
    const juce::File go = home.Get().getChildFile("go");
    const juce::File wrote = home.Get().getChildFile("wrote");
    const auto quoted = [](const juce::File& file) { return "\"" + file.getFullPathName() + "\""; };
    // The writer says it has started once it has left the group. It and
    // the compiler end with the test's folder at the latest.
    const juce::File compiler = home.Get().getChildFile("leaving-gcc");
    compiler.replaceWithText(
        "#!/bin/sh\ncase \" $* \" in *\" -shared \"*) ;; *) exec /usr/bin/gcc \"$@\" ;; esac\n"
        "out=; last=; for word; do [ \"$last\" = -o ] && out=$word; last=$word; done\n"
        "setsid sh -c ': > \"$6\"\ngone() { ! kill -0 \"$1\" 2> /dev/null || grep -q \"^State:.Z\" /proc/$1/status; }\n"
        "while { ! gone \"$1\" || [ ! -e \"$2\" ]; } && [ -d \"$3\" ]; do sleep 0.05; done\n"
        "[ -d \"$3\" ] && echo late > \"$4\"; : > \"$5\"' writer $$ "
            + quoted(go) + " " + quoted(home.Get()) + " \"$out\" " + quoted(wrote) + " " + quoted(started)
            + " < /dev/null > /dev/null 2>&1 &\n"
              "while [ -d "
            + quoted(home.Get()) + " ]; do sleep 0.05; done\n",
        false, false, "\n");
    ASSERT_TRUE(compiler.setExecutePermission(true));
    settings.compiler = compiler.getFullPathName();
    const juce::File source = Write("Late.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { "
                                                "static int state; return &state; }\n");
    const juce::File build = modules.getChildFile("Temp/Build");
    const auto expectNothingKept = [&](const char* what, const char* when) {
        EXPECT_TRUE(Libraries("Late.*").isEmpty()) << what << ", " << when;
        EXPECT_TRUE(build.findChildFiles(juce::File::findDirectories, false, "Tmp.*").isEmpty()) << what << ", " << when;
    };
    struct Case
    {
        const char* what;
        bool sweptFirst; // the next start swept before the writer wrote
    };
    for (const Case& c : { Case { "written, then swept", false }, Case { "swept, then written", true } })
    {
        for (const juce::File& file : { started, go, wrote })
            file.deleteFile();
        const int status = RunLoadingChild(source, [&](pid_t child) {
            testsupport::WaitUntil([&] { return started.existsAsFile(); });
            kill(child, SIGKILL);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ": " << status;
        if (c.sweptFirst)
            SweepScriptLeftovers(modules);
        ASSERT_TRUE(go.create());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return wrote.existsAsFile(); })) << c.what << ": the writer did not write";
        // Where its folder was still there, it wrote: a start finds it.
        int lateWrites = 0;
        for (const juce::File& file : modules.getChildFile("Temp").findChildFiles(juce::File::findFiles, true))
            lateWrites += file.loadFileAsString() == "late\n" ? 1 : 0;
        EXPECT_EQ(lateWrites, c.sweptFirst ? 0 : 1) << c.what;
        if (c.sweptFirst)
            expectNothingKept(c.what, "after the write");
        SweepScriptLeftovers(modules);
        expectNothingKept(c.what, "after the next start");
    }
}

// Where the mark of a script cannot be written (something else in its
// place, a "Temp/Prebuilt" that is no folder), nothing of the script runs,
// in a trial or here: it is refused with why, and that is not held against
// it. Where its pass cannot be kept, it loads, and the log says once that it
// is tried again at every start.
TEST_F(ScriptLoaderTest, WhatCannotBeWrittenBesideAScriptIsSaidAndHeldAgainstNothing)
{
    const juce::File tried = home.Get().getChildFile("tried.txt");
    const juce::String text = "#include \"TonewireScript.h\"\n#include <stdio.h>\nTW_EXPORT void* Construct(TwHost*) {\n"
                              "    static int state;\n    FILE* file = fopen(\"" + tried.getFullPathName()
                              + "\", \"a\");\n    if (file) { fputs(\"tried\\n\", file); fclose(file); }\n"
                                "    return &state;\n}\n";
    const juce::File source = Write("Counts.cpp", text);
    const juce::File library = modules.getChildFile("Prebuilt.so");
    {
        juce::ChildProcess gcc;
        ASSERT_TRUE(gcc.start(juce::StringArray { "/usr/bin/gcc", "-shared", "-fPIC", "-iquote", modules.getFullPathName(),
                                                  "-x", "c++", source.getFullPathName(), "-o", library.getFullPathName() }));
        ASSERT_EQ(gcc.readAllProcessOutput(), "");
    }
    const juce::File temp = modules.getChildFile("Temp");
    ASSERT_TRUE(temp.createDirectory());
    const auto timesTried = [&] { return LinesOf(tried); };
    juce::StringArray said;
    settings.log = [&](const juce::String& line) { said.add(line); };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::File script;
        int tries;             // Construct's runs, trial and load together
        const char* errorPart; // null: it loads
        const char* saidPart;  // what the log is told, if anything
    };
    const Step steps[] = {
        { "something else in the place of its marks",
          [&] { ASSERT_TRUE(temp.getChildFile("Counts.marks").replaceWithText("in the way")); }, source, 0,
          "Counts.marks is not a folder", nullptr },
        { "its marks' place free again", [&] { ASSERT_TRUE(temp.getChildFile("Counts.marks").deleteFile()); }, source, 2,
          nullptr, nullptr },
        // Its trial passed: only the load here would run its code.
        { "something else in the place of the marks of a script that passed",
          [&] { ASSERT_TRUE(temp.getChildFile("Counts.marks").replaceWithText("in the way")); }, source, 0,
          "Counts.marks is not a folder", nullptr },
        { "its marks' place free again, and its pass kept",
          [&] { ASSERT_TRUE(temp.getChildFile("Counts.marks").deleteFile()); }, source, 1, nullptr, nullptr },
        { "a library of the folder, \"Temp/Prebuilt\" no folder",
          [&] { ASSERT_TRUE(temp.getChildFile("Prebuilt").replaceWithText("in the way")); }, library, 0,
          "Prebuilt is not a folder", nullptr },
        { "\"Temp/Prebuilt\" free again", [&] { ASSERT_TRUE(temp.getChildFile("Prebuilt").deleteFile()); }, library, 2,
          nullptr, nullptr },
        { "a folder in the place of its pass",
          [&] {
              temp.getChildFile("Counts.passed").deleteFile();
              ASSERT_TRUE(temp.getChildFile("Counts.passed").createDirectory());
          },
          source, 2, nullptr, "Counts.passed is a folder" },
        // Said once a process.
        { "tried again", [] {}, source, 2, nullptr, nullptr },
    };
    for (const Step& step : steps)
    {
        step.change();
        said.clear();
        const int before = timesTried();
        juce::String error;
        auto processor = Load(step.script.getFullPathName(), error);
        EXPECT_EQ(timesTried() - before, step.tries) << step.what;
        EXPECT_EQ(processor == nullptr, step.errorPart != nullptr) << step.what << ": " << error;
        if (step.errorPart != nullptr)
        {
            EXPECT_TRUE(error.contains(step.errorPart)) << step.what << ": " << error;
        }
        EXPECT_EQ(said.size(), step.saidPart != nullptr ? 1 : 0) << step.what << ": " << said.joinIntoString(" | ");
        if (step.saidPart != nullptr)
        {
            EXPECT_TRUE(said.joinIntoString("\n").contains(step.saidPart)) << step.what << ": " << said[0];
        }
        EXPECT_TRUE(temp.findChildFiles(juce::File::findFiles, true, "*.failed").isEmpty()) << step.what;
    }
}

// A library of the folder itself (no source) is known by its bytes: its
// pass and its failure hold while they are the same, a failure of its
// trial in the driver is remembered and one in a copy of this process (which
// may hang on a lock of this process's) is not.
TEST_F(ScriptLoaderTest, ALibraryOfTheFolderIsKnownByItsBytes)
{
    settings.trialLimits = { 5000, 300, 0, std::int64_t { 128 } << 20 };
    const juce::File tried = home.Get().getChildFile("tried.txt");
    const juce::File library = modules.getChildFile("Prebuilt.dylib");
    const auto build = [&](const char* construct) {
        const juce::File source = home.Get().getChildFile("Prebuilt.cpp");
        source.replaceWithText("#include \"TonewireScript.h\"\n#include <stdio.h>\nTW_EXPORT void* Construct(TwHost*) {\n"
                               "    static int state;\n    FILE* file = fopen(\""
                               + tried.getFullPathName() + "\", \"a\");\n    if (file) { fputs(\"tried\\n\", file); fclose(file); }\n"
                               + construct + "\n    return &state;\n}\n");
        juce::ChildProcess gcc;
        ASSERT_TRUE(gcc.start(juce::StringArray { "/usr/bin/gcc", "-shared", "-fPIC", "-iquote",
                                                  modules.getFullPathName(), "-x", "c++", source.getFullPathName(),
                                                  "-o", library.getFullPathName() }));
        ASSERT_EQ(gcc.readAllProcessOutput(), "");
    };
    const auto timesTried = [&] { return LinesOf(tried); };
    struct Step
    {
        const char* what;
        std::function<void()> change;
        int tries;             // Construct's runs, trial and load together
        const char* errorPart; // null: it loads
    };
    const Step steps[] = {
        { "a library that spins", [&] { build("    for (;;) {}"); }, 1, "it held the process when it was last loaded" },
        { "the same library", [] {}, 0, "it held the process when it was last loaded" },
        { "another library in its place", [&] { build(""); }, 2, nullptr },
        { "that library again: it passed", [] {}, 1, nullptr },
        // Its pass holds for the trial it had: another compiler (of the
        // driver) tries it again.
        { "that library with another compiler", [&] { UseCountingCompiler("another"); }, 2, nullptr },
        { "that library again with that compiler", [] {}, 1, nullptr },
        // What its trial holds is watched.
        { "a library that takes more memory than a trial may",
          [&] {
              build("    char* memory = static_cast<char*>(__builtin_malloc(256 << 20));\n"
                    "    if (memory) __builtin_memset(memory, 1, 256 << 20);");
          },
          1, "of memory when it was last loaded" },
        { "a library that spins, tried without a driver",
          [&] {
              settings.compiler = "/nowhere/gcc";
              build("    for (volatile int i = 0;; ++i) {}"); // not the library remembered above
          },
          1, "it held the process when it was last loaded" },
        { "the same library, without a driver", [] {}, 1, "it held the process when it was last loaded" },
    };
    for (const Step& step : steps)
    {
        step.change();
        const int before = timesTried();
        juce::String error;
        auto processor = Load(library.getFullPathName(), error);
        EXPECT_EQ(timesTried() - before, step.tries) << step.what;
        if (step.errorPart == nullptr)
        {
            EXPECT_NE(processor, nullptr) << step.what << ": " << error;
        }
        else
        {
            EXPECT_EQ(processor, nullptr) << step.what;
            EXPECT_TRUE(error.contains(step.errorPart)) << step.what << ": " << error;
        }
    }
}

// A source's name may hold any byte a file name may: one with a tab or a
// line feed keeps its library and its failure like any other, and trying
// a script (as the catalogue does) says what its load would say, running
// nothing of it here.
TEST_F(ScriptLoaderTest, AnyNameKeepsItsLibraryAndItsFailureAndTryingSaysWhatALoadWould)
{
    const juce::File runs = UseCountingCompiler("first");
    const juce::String good = "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { static int state; "
                              "return &state; }\n";
    struct Case
    {
        juce::String name;
        juce::String text;
        const char* errorPart; // null: it loads
    };
    const Case cases[] = {
        { "Tab\tName.cpp", good, nullptr },
        { "Line\nFeed.cpp", good, nullptr },
        { "Carriage\rReturn.cpp", good, nullptr },
        { "Back\\slash.cpp", good, nullptr },
        { "~Tilde.cpp", good, nullptr },
        { "~root.cpp", good, nullptr },
        { "Tab\tBroken.cpp", "broken\n", "error: " },
        { "Line\nBroken.cpp", "broken\n", "error: " },
        { "Empty.cpp", "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { return 0; }\n",
          "Construct returned nothing" },
        { "Crashes.cpp",
          "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { *(volatile int*) 0 = 1; return 0; }\n",
          "it ended the process when it was last loaded" },
    };
    for (const Case& c : cases)
    {
        const juce::File source = Write(c.name, c.text);
        for (const char* pass : { "first", "again" })
        {
            const juce::String compiledBefore = runs.loadFileAsString();
            juce::String error;
            juce::PluginDescription description;
            const bool tried = TryScriptEffect(nullptr, ScriptedEffect::kGuitarInstrument, source.getFullPathName(),
                                               error, settings, description);
            EXPECT_EQ(tried, c.errorPart == nullptr) << c.name << " " << pass << ": " << error;
            if (c.errorPart != nullptr)
            {
                EXPECT_TRUE(error.contains(c.errorPart)) << c.name << " " << pass << ": " << error;
            }
            else
            {
                EXPECT_EQ(description.fileOrIdentifier, testsupport::RealName(source).getFullPathName()) << c.name;
            }
            // Compiled the first time only: a library whose Construct
            // returned nothing is kept all the same (what Construct returns
            // may differ next time, the library does not).
            const bool compiled = runs.loadFileAsString() != compiledBefore;
            EXPECT_EQ(compiled, juce::String(pass) == "first") << c.name << " " << pass;
        }
    }
    // Nothing of a trial is left in the folder of the loads' libraries.
    EXPECT_TRUE(Libraries("*.dylib").isEmpty());
    // Nor anywhere but in that folder: a name that begins with "~" is no
    // home folder's.
    for (const juce::File& elsewhere : { juce::File::getCurrentWorkingDirectory(),
                                         juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                                         juce::File("/root") })
        EXPECT_TRUE(elsewhere.findChildFiles(juce::File::findFiles, false, "*Tilde*").isEmpty()
                    && elsewhere.findChildFiles(juce::File::findFiles, false, "root.*").isEmpty()
                    && elsewhere.findChildFiles(juce::File::findFiles, false, "~*").isEmpty())
            << elsewhere.getFullPathName();
}

TEST_F(ScriptLoaderTest, ACompilerIsStoppedWhenItHangsOrRunsAwayNotForBeingSlow)
{
    // Fake compilers: one that hangs (it and a child of its own sleep), one
    // that spins without end. The first uses no processor time and is
    // stopped once it has made no progress for the stall limit; the second
    // progresses all the while and is stopped at its processor-time limit.
    // Either way its whole process group goes (the hanging one's child
    // would outlive every wait here), and what the compiler left in its
    // temporary folder (one of the loader's own) goes with it.
    struct Case
    {
        const char* name;
        const char* body;
        ChildLimits limits;
        const char* errorPart;
    };
    const Case cases[] = {
        { "hangs",
          "echo \"$TMPDIR\" >> \"$0.folders\"\necho part > \"$TMPDIR/ccLeft.s\"\n"
          "sleep 600 &\necho $! >> \"$0.pids\"\nexec sleep 30\n",
          { 300, 60000 },
          "made no progress for 300 ms" },
        { "spins", "while :; do :; done\n", { 5000, 300 }, "used more than 300 ms of processor time" },
        { "crashes", "echo partial\nkill -SEGV $$\n", {}, "The compiler was ended by signal 11 (SIGSEGV)" },
        // The disk, not the source: as the assembler says it of its files
        // in the compile's own folder, as the linker says it.
        { "finds no room",
          "echo \"$TMPDIR/ccSlow.s: Fatal error: can't write 20 bytes to section .text of $TMPDIR/ccSlow.o: "
          "'No space left on device'\" >&2\nexit 1\n",
          {}, "No space left on device" },
        { "finds no room to link",
          "echo \"/usr/bin/ld: final link failed: No space left on device\" >&2\n"
          "echo \"collect2: error: ld returned 1 exit status\" >&2\nexit 1\n",
          {}, "final link failed: No space left on device" },
        { "exceeds a quota",
          "while [ \"$1\" != -o ]; do shift; done\n"
          "echo \"/usr/bin/ld: cannot open output file $2: Disk quota exceeded\" >&2\nexit 1\n",
          {}, "Disk quota exceeded" },
        // What the compile has of its own taken away while it runs, as the
        // user may empty Temp/Build: its folder, its copy of the source,
        // its dependency list.
        { "loses its folder", "rm -r \"$TMPDIR\"\nexec /usr/bin/gcc \"$@\"\n", {}, "No such file or directory" },
        { "loses its copy of the source", "rm \"$TMPDIR/Script.cpp\"\nexec /usr/bin/gcc \"$@\"\n", {},
          "No such file or directory" },
        { "loses its dependency list",
          "while [ \"$1\" != -MF ]; do shift; done\n"
          "echo \"cc1plus: fatal error: opening dependency file $2: No such file or directory\" >&2\nexit 1\n",
          {}, "opening dependency file" },
    };
    Write("Slow.cpp", "int x;\n");
    // Killed and waited for (the leader), or killed and left to init, which
    // may take a moment to see it die: either way it stops running. One
    // that still runs after the wait is killed here, not left behind.
    const auto expectEnded = [](const juce::StringArray& pids, const juce::String& what) {
        for (const auto& pid : pids)
        {
            const auto running = [&] { return kill(pid.getIntValue(), 0) == 0 && StateOf(pid.getIntValue()) != "Z"; };
            testsupport::WaitUntil([&] { return !running(); });
            EXPECT_FALSE(running()) << what << ": process " << pid << " still runs";
            if (running())
                kill(pid.getIntValue(), SIGKILL);
        }
    };
    for (const Case& c : cases)
    {
        const juce::File compiler = home.Get().getChildFile(c.name);
        const juce::File pids = home.Get().getChildFile(juce::String(c.name) + ".pids");
        compiler.replaceWithText(juce::String("#!/bin/sh\necho $$ >> \"$0.pids\"\n") + c.body, false, false, "\n");
        ASSERT_TRUE(compiler.setExecutePermission(true));
        settings.compiler = compiler.getFullPathName();
        settings.compilerLimits = c.limits;

        // Not the source's fault: the next load tries again.
        int runs = 0;
        for (const char* load : { "first", "again" })
        {
            juce::String error;
            auto processor = Load(modules.getChildFile("Slow.cpp").getFullPathName(), error);
            EXPECT_EQ(processor, nullptr) << c.name << " " << load;
            EXPECT_TRUE(error.contains(c.errorPart)) << c.name << " " << load << ": " << error;
            juce::StringArray lines;
            lines.addLines(compiler.getSiblingFile(compiler.getFileName() + ".pids").loadFileAsString().trim());
            const int runsNow = lines.size() / (juce::String(c.body).contains(" &\n") ? 2 : 1);
            EXPECT_EQ(runsNow, runs + 1) << c.name << " " << load << ": the compiler did not run";
            runs = runsNow;
        }
        juce::StringArray started;
        started.addLines(pids.loadFileAsString().trim());
        ASSERT_FALSE(started.isEmpty()) << c.name;
        expectEnded(started, c.name);
    }

    juce::StringArray folders;
    folders.addLines(home.Get().getChildFile("hangs.folders").loadFileAsString().trim());
    ASSERT_EQ(folders.size(), 2);
    for (const auto& folder : folders)
    {
        EXPECT_TRUE(juce::File(folder).isAChildOf(testsupport::RealName(modules.getChildFile("Temp/Build")))) << folder;
        EXPECT_FALSE(juce::File(folder).exists()) << folder;
    }

    // A program that ends at once on a signal ends the compilers first,
    // whole, however many short children ran before.
    for (int i = 0; i <= kMaxRunningChildren; ++i)
        ASSERT_EQ(RunChildWithinLimits({ "/bin/true" }, {}).exitStatus, 0);
    const juce::File hangs = home.Get().getChildFile("hangs");
    const juce::File pids = home.Get().getChildFile("hangs.pids");
    pids.deleteFile();
    // (Its files in the test's folder, not in this process's TMPDIR.)
    ChildStart inHome;
    inHome.temporaryFolder = home.Get();
    auto compiling = std::async(std::launch::async, [&] {
        return StartChildWithinLimits({ hangs.getFullPathName() }, {}, nullptr, inHome);
    });
    juce::StringArray started;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        started.clear();
        started.addLines(pids.loadFileAsString().trim());
        return started.size() == 2;
    }));
    EndRunningChildren();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return compiling.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(compiling.get().signal, SIGKILL);
    expectEnded(started, "ended by a signal");

    settings.compiler = "/nowhere/gcc";
    juce::String error;
    auto processor = Load(modules.getChildFile("Slow.cpp").getFullPathName(), error);
    EXPECT_EQ(processor, nullptr);
    EXPECT_EQ(error, "GCC not found at /nowhere/gcc");
}

// A child that a busy machine gives no processor for a while is slow, not
// hung: it waits, ready to run, and is not stopped for it. Here it shares
// one processor, at the lowest priority, with a thread that spins for a
// second and a half, five times its stall limit; it is ready to run all
// the while (it works until it is told to finish, once the spin is over),
// so whatever else the machine runs, it outlasts the spin.
TEST(LimitedChild, AChildThatWaitsForAProcessorIsNotStoppedAsHung)
{
    testsupport::ScratchFolder folder { "limited-child" };
    const juce::File go = folder.Get().getChildFile("go");
    const int processor = FirstAllowedProcessor();
    ASSERT_GE(processor, 0);
    std::thread spinner([&] {
        PinThisThread(processor);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until)
        {
        }
        go.create();
    });
    const ChildRun run = RunChildWithinLimits(
        { "/usr/bin/taskset", "-c", juce::String(processor), "/usr/bin/chrt", "--idle", "0", "/bin/sh", "-c",
          "while [ ! -e \"" + go.getFullPathName() + "\" ]; do :; done; echo done" },
        { 300, 600000, 0 });
    spinner.join();
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output.trim(), "done");
}

// Runs `command` (a shell command that writes its process number into
// `pid` first) under a watcher held off: a copy of this process watches it
// within `limits`, and is stopped (as Ctrl-Z or a busy machine may stop
// it) once the child runs, while `meanwhile` is called with the child's
// number; then it goes on. How the child ended, as the watcher saw it:
// "<exit status> <stalled> <waited> <over budget> <output>".
std::string WatchedWhileHeldOff(const juce::String& command, const ChildLimits& limits, const juce::File& pid,
                                const std::function<void(pid_t)>& meanwhile)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t watcher = fork();
    if (watcher == 0)
    {
        const ChildRun run = RunChildWithinLimits({ "/bin/sh", "-c", command }, limits);
        const std::string told = std::to_string(run.exitStatus) + " " + std::to_string(run.stalled) + " "
                                 + std::to_string(run.waited) + " " + std::to_string(run.overBudget) + " "
                                 + run.output.trim().toStdString();
        [[maybe_unused]] const ssize_t written = write(ends[1], told.data(), told.size());
        _exit(0);
    }
    ::close(ends[1]);
    if (watcher < 0)
    {
        ::close(ends[0]);
        return "no watcher";
    }
    // Should a step fail, the watcher does not outlive the test (nor the
    // child, once its folder has gone).
    struct Ending
    {
        pid_t process;
        int told;
        ~Ending()
        {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
            ::close(told);
        }
    } const ending { watcher, ends[0] };
    if (!testsupport::WaitUntil([&] { return pid.loadFileAsString().trim().getIntValue() > 0; }))
        return "the child did not start";
    if (kill(watcher, SIGSTOP) != 0 || !testsupport::WaitUntil([&] { return StateOf(watcher) == "T"; }))
        return "the watcher was not stopped";
    meanwhile(pid.loadFileAsString().trim().getIntValue());
    if (::testing::Test::HasFatalFailure())
        return "a step failed";
    kill(watcher, SIGCONT);
    std::string told;
    char buffer[256];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof(buffer))) > 0;)
        told.append(buffer, static_cast<size_t>(got));
    return told;
}

// A program's end comes back as it ended, through the keeper of its group:
// its exit code, the signal that ended it, or why it could not start.
TEST(LimitedChild, AProgramsEndComesBackAsItEnded)
{
    testsupport::ScratchFolder folder { "limited-child" };
    const juce::File unrunnable = folder.Get().getChildFile("unrunnable");
    ASSERT_TRUE(unrunnable.replaceWithText("#!/bin/sh\n"));
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        std::string told; // "<started> <start error> <exit status> <signal>"
    };
    const Case cases[] = {
        { "exits", { "/bin/sh", "-c", "exit 0" }, "1 0 0 0" },
        { "exits with a code", { "/bin/sh", "-c", "exit 3" }, "1 0 3 0" },
        { "crashes", { "/bin/sh", "-c", "kill -SEGV $$" }, "1 0 -1 11" },
        // The signal that tells the keeper that its starter has gone.
        { "is hung up on", { "/bin/sh", "-c", "kill -HUP $$" }, "1 0 -1 1" },
        { "cannot be run", { unrunnable.getFullPathName() }, "0 " + std::to_string(EACCES) + " -1 0" },
        { "is missing", { "/nowhere/program" }, "0 " + std::to_string(ENOENT) + " -1 0" },
    };
    for (const Case& c : cases)
    {
        const ChildRun run = RunChildWithinLimits(c.arguments, {});
        EXPECT_EQ(std::to_string(run.started) + " " + std::to_string(run.startError) + " "
                      + std::to_string(run.exitStatus) + " " + std::to_string(run.signal),
                  c.told)
            << c.what;
    }
}

// A child that has ended keeps its outcome however long its watcher is
// kept from seeing it (here: for three times the stall limit), and however
// little is left of its group then.
TEST(LimitedChild, AChildThatEndedWhileItsWatcherWasHeldOffKeepsItsOutcome)
{
    testsupport::ScratchFolder folder { "limited-child" };
    const juce::File pid = folder.Get().getChildFile("pid");
    const juce::File go = folder.Get().getChildFile("go");
    // It works until it is let go (no stall meanwhile), then ends.
    const std::string told = WatchedWhileHeldOff(
        "echo $$ > \"" + pid.getFullPathName() + "\"; while [ ! -e \"" + go.getFullPathName() + "\" ] && [ -d \""
            + folder.Get().getFullPathName() + "\" ]; do :; done; echo done; exit 5",
        { 300, 600000, 0 }, pid, [&](pid_t child) {
            // The watcher's child is the keeper of the group, which the
            // shell's end ends.
            const pid_t keeper = getpgid(child);
            ASSERT_GT(keeper, 0);
            ASSERT_TRUE(go.create());
            // Ended, not yet waited for by its stopped watcher.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return StateOf(keeper) == "Z"; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        });
    EXPECT_EQ(told, "5 0 0 0 done");
}

// A child whose output waits for its watcher to read it is held by its
// watcher: neither hung nor, where its waits add up, waiting of its own.
// Here, while its watcher is held off for three times the stall bound, the
// child writes more than its pipe holds; then it finishes. Its lines of 64
// bytes fill the pipe's pages to the byte; those of 100 leave 96 bytes of
// each page empty (a write goes whole into one page), so that a full pipe
// holds less than its size.
TEST(LimitedChild, AChildThatWaitsForItsWatcherToReadIsNotStopped)
{
    for (const int lineBytes : { 64, 100 })
    {
        SCOPED_TRACE("lines of " + std::to_string(lineBytes) + " bytes");
        testsupport::ScratchFolder folder { "limited-child" };
        const juce::File pid = folder.Get().getChildFile("pid");
        const juce::File go = folder.Get().getChildFile("go");
        ChildLimits limits { 300, 600000, 0 };
        limits.waitsAddUp = true;
        // Once let go, it writes 128 KiB, twice what its pipe holds.
        const std::string line(static_cast<std::size_t>(lineBytes - 1), '7');
        const std::string told = WatchedWhileHeldOff(
            "echo $$ > \"" + pid.getFullPathName() + "\"; while [ ! -e \"" + go.getFullPathName() + "\" ] && [ -d \""
                + folder.Get().getFullPathName() + "\" ]; do :; done; i=0; while [ $i -lt "
                + std::to_string(131072 / lineBytes + 1) + " ]; do echo " + line + "; i=$((i+1)); done; exit 5",
            limits, pid, [&](pid_t child) {
                ASSERT_TRUE(go.create());
                // It writes until the pipe is full, then sleeps until it is read.
                ASSERT_TRUE(testsupport::WaitUntil([&] { return StateOf(child) == "S"; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
            });
        EXPECT_EQ(juce::String(told).upToFirstOccurrenceOf(" 777", false, false), "5 0 0 0");
    }
}

// Where /proc cannot name the child (a process-number namespace that sees
// the system's /proc, where pidfd_open is refused, as a sandbox's filter
// may refuse it), nothing tells what the child uses: the time that passes
// stands for its processor time. A child that works longer than the stall
// bound is not stopped as hung there, and one that hangs is still stopped,
// at its processor bound; where pidfd_open names it, it is watched as
// anywhere. The children run from a copy of this process that is the first
// of a namespace of its own, with the system's /proc, and refuses itself
// pidfd_open for the second pair. Skipped where no such namespace can be
// made.
TEST(LimitedChild, WhereProcCannotNameTheChildTheTimeThatPassesStandsForItsWork)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t outer = fork();
    if (outer == 0)
    {
        ::close(ends[0]);
        const auto say = [&](const std::string& text) {
            [[maybe_unused]] const ssize_t written = write(ends[1], text.data(), text.size());
        };
        if (unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        {
            say("no namespace");
            _exit(0);
        }
        const pid_t first = fork();
        if (first == 0)
        {
            const auto unnamed = [] {
                char self[32] = {};
                const int process = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
                if (process >= 0)
                    ::close(process);
                return readlink("/proc/self", self, sizeof self - 1) > 0 && std::to_string(getpid()) != self
                       && process < 0;
            };
            const juce::StringArray works { "/bin/sh", "-c",
                                            "sleep 0.9 & while kill -0 $! 2> /dev/null; do :; done; echo done" };
            const juce::StringArray hangs { "/bin/sh", "-c", "exec sleep 600" };
            const auto tell = [](const ChildRun& run) {
                return std::to_string(run.exitStatus) + (run.stalled ? " stalled" : "")
                       + (run.overBudget ? " over budget" : "") + (run.output.isEmpty() ? "" : " ")
                       + run.output.trim().toStdString();
            };
            std::string told = std::string(unnamed() ? "unnamed" : "named") + ": "
                               + tell(RunChildWithinLimits(works, { 300, 600000, 0 })) + "; "
                               + tell(RunChildWithinLimits(hangs, { 300, 2000, 0 }));
            // pidfd_open refused, as by a sandbox's filter.
            struct sock_filter refusal[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            const struct sock_fprog program { static_cast<unsigned short>(std::size(refusal)), refusal };
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                told += " / no filter";
            else
                told += std::string(" / ") + (unnamed() ? "unnamed" : "named") + ": "
                        + tell(RunChildWithinLimits(works, { 300, 600000, 0 })) + "; "
                        + tell(RunChildWithinLimits(hangs, { 300, 2000, 0 }));
            say(told);
            _exit(0);
        }
        ::close(ends[1]);
        if (first > 0)
            waitpid(first, nullptr, 0);
        _exit(0);
    }
    ::close(ends[1]);
    ASSERT_GT(outer, 0);
    std::string told;
    char buffer[256];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof(buffer))) > 0;)
        told.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    waitpid(outer, nullptr, 0);
    if (told == "no namespace")
        GTEST_SKIP() << "no process-number namespace can be made here";
    // The first pair as its naming says (where something else refuses
    // pidfd_open already, as a memory checker may, it is unnamed too); the
    // second unnamed.
    const juce::String all(told);
    const juce::String first = all.upToFirstOccurrenceOf(" / ", false, false);
    const juce::String second = all.fromFirstOccurrenceOf(" / ", false, false);
    EXPECT_EQ(first, first.startsWith("unnamed") ? "unnamed: 0 done; -1 over budget" : "named: 0 done; -1 stalled");
    if (second == "no filter")
        GTEST_SKIP() << "no filter can refuse pidfd_open here";
    EXPECT_EQ(second, "unnamed: 0 done; -1 over budget") << told;
}
} // namespace

// The compiler's memory bound is the lower of its own and a finite hard
// limit of this process's (which the child could not raise): a process
// that lowered its own hard limit passes that on, one above the bound
// passes the bound.
TEST_F(ScriptLoaderTest, TheCompilersMemoryBoundIsTheLowerOfItsOwnAndAHardLimitOfTheProcess)
{
    const juce::File compiler = home.Get().getChildFile("limits");
    compiler.replaceWithText("#!/bin/sh\nulimit -v\n", false, false, "\n");
    ASSERT_TRUE(compiler.setExecutePermission(true));
    constexpr rlim_t kGiB = rlim_t { 1 } << 30;
    struct Case
    {
        const char* what;
        rlim_t hard;
        const char* kibibytes; // as `ulimit -v` prints the child's limit
    };
    const Case cases[] = {
        { "no hard limit", RLIM_INFINITY, "2097152" },
        { "a hard limit above the bound", 3 * kGiB, "2097152" },
        { "a hard limit below the bound", kGiB + kGiB / 2, "1572864" },
    };
    for (const Case& c : cases)
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's runtime maps far more address space than any finite
        // limit allows: the child that lowered its own could not run.
        if (c.hard != RLIM_INFINITY)
            continue;
#endif
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            const struct rlimit limit { c.hard, c.hard };
            const bool lowered = c.hard == RLIM_INFINITY || setrlimit(RLIMIT_AS, &limit) == 0;
            const ChildRun run = RunChildWithinLimits({ compiler.getFullPathName() }, ChildLimits {});
            const std::string text = lowered && run.started ? run.output.trim().toStdString() : "not run";
            [[maybe_unused]] const ssize_t written = write(ends[1], text.data(), text.size());
            _exit(0);
        }
        ::close(ends[1]);
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof(buffer))) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        ::close(ends[0]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(text, c.kibibytes) << c.what;
    }
}

// The cost of remembered failures at a start, as the files read: under one
// shared reading the files beside the sources are read once, however many
// failures watch them.
TEST_F(ScriptLoaderTest, RememberedFailuresReadTheFilesBesideThemOncePerPass)
{
    constexpr int kFailures = 6;
    constexpr int kBeside = 30;
    for (int i = 0; i < kBeside; ++i)
        Write("Notes" + juce::String(i) + ".txt", "note " + juce::String(i));
    for (int i = 0; i < kFailures; ++i)
        Write("Failing" + juce::String(i) + ".cpp", "nonsense;\n");
    for (const char* pass : { "compiled", "remembered" })
    {
        const std::int64_t before = script_cache::FilesDigested();
        {
            const script_cache::SharedReading reading;
            for (int i = 0; i < kFailures; ++i)
            {
                juce::String error;
                EXPECT_EQ(Load(modules.getChildFile("Failing" + juce::String(i) + ".cpp").getFullPathName(), error),
                          nullptr);
                EXPECT_TRUE(error.contains("error: ")) << pass << ": " << error;
            }
        }
        // Each file beside once, and each source.
        EXPECT_LE(script_cache::FilesDigested() - before, kBeside + kFailures) << pass;
    }
}

// What a program does on a signal that ends it while a script loads, as
// the converter does: the compiler or trial under way goes first.
void EndOnSignal(int signal, siginfo_t*, void*)
{
    EndRunningChildren();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The child of the tests above: a start that loads one script, as the
// test's environment names it, with the test's limits for its trial.
TEST(ScriptLoaderChild, DISABLED_Load)
{
    struct sigaction action {};
    action.sa_sigaction = &EndOnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaction(signal, &action, nullptr);

    ScriptLoaderSettings settings;
    settings.modulesFolder = juce::File(juce::SystemStats::getEnvironmentVariable("TONEWIRE_TEST_MODULES", {}));
    settings.compiler = juce::SystemStats::getEnvironmentVariable("TONEWIRE_TEST_COMPILER", {});
    const juce::StringArray trial = juce::StringArray::fromTokens(
        juce::SystemStats::getEnvironmentVariable("TONEWIRE_TEST_TRIAL_LIMITS", {}), " ", "");
    if (trial.size() == 3)
        settings.trialLimits = { trial[0].getIntValue(), trial[1].getIntValue(), 0, trial[2].getLargeIntValue() };
    juce::String error;
    std::unique_ptr<ModuleHostProcessor> processor(
        LoadScriptEffect(nullptr, 3, ScriptedEffect::kGuitarInstrument,
                         juce::SystemStats::getEnvironmentVariable("TONEWIRE_TEST_SCRIPT", {}), error, settings));
    EXPECT_NE(processor, nullptr) << error;
}
