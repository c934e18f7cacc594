// The crash report, seen from outside: a child process of this test binary
// (one of the CrashReportChild cases, which never run on their own) sets up
// the plug-in and then faults; the parent checks how the child ended and
// what its log file says.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

#include "app/CrashReport.h"
#include "app/Tw2AudioProcessor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
using apptest::ReadLogLines;
using apptest::ScopedUserHome;

constexpr int kHostHandlerExitCode = 42;

// A real fault, not a raised signal; in a sanitizer build the undefined-
// behaviour checks let it happen.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void Fault()
{
    volatile int* volatile target = nullptr; // opaque to the optimiser
    *target = 1;
    std::abort();
}

void NoCoreFile()
{
    const rlimit none { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none);
}

void HostHandler(int)
{
    ::_exit(kHostHandlerExitCode);
}

// Runs CrashReportChild.<name> in a child process of a group of its own;
// returns its wait status (-1 when it stopped working before it ended).
int RunChild(const std::string& name)
{
    const std::string exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = "--gtest_filter=CrashReportChild.DISABLED_" + name;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv { const_cast<char*>(exe.c_str()), filter.data(), disabled.data(), nullptr };
    // A child that ends in a host's own fault handler leaves the controller's
    // threads running, as a host would: a thread sanitizer must not count
    // that as a leak and change the exit status.
    std::string tsan = juce::SystemStats::getEnvironmentVariable("TSAN_OPTIONS", {}).toStdString();
    tsan += tsan.empty() ? "report_thread_leaks=0" : ":report_thread_leaks=0";
    std::vector<std::string> variables = apptest::ChildEnvironment({ { "TSAN_OPTIONS", tsan } });
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (testsupport::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                               testsupport::WorkWatch({ pid }, false)))
        return status;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

bool KilledBy(int status, int signalNumber)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
}

bool IsDefault(int signalNumber)
{
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

// ----- The children -----

TEST(CrashReportChild, DISABLED_CrashWhilePlaying)
{
    NoCoreFile();
    Tw2AudioProcessor processor(0);
    processor.prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    Fault();
}

TEST(CrashReportChild, DISABLED_CrashInAHostThatHandlesFaults)
{
    NoCoreFile();
    ::signal(SIGSEGV, &HostHandler);
    Tw2AudioProcessor processor(0);
    Fault();
}

TEST(CrashReportChild, DISABLED_CrashAfterThePlugInHasGone)
{
    NoCoreFile();
    {
        Tw2AudioProcessor processor(0);
    }
    Fault();
}

// ----- The parent's checks -----

TEST(CrashReportTest, AFaultWritesTheStackAndTheStreamThenEndsAsItWouldHave)
{
    if (!IsDefault(SIGSEGV))
        GTEST_SKIP() << "this process handles SIGSEGV itself (a sanitizer?)";
    ScopedUserHome home;
    const int status = RunChild("CrashWhilePlaying");
    // The report hands the signal on to the default action.
    EXPECT_TRUE(KilledBy(status, SIGSEGV)) << status;

    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    const int crash = lines.indexOf("Crash:");
    ASSERT_GE(crash, 0) << lines.joinIntoString("\n");
    // The frames (at least the handler's and the faulting function's), an
    // empty line, then the stream.
    ASSERT_GE(lines.size(), crash + 4);
    EXPECT_TRUE(lines[crash + 1].isNotEmpty());
    EXPECT_TRUE(lines[crash + 2].isNotEmpty());
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines[lines.size() - 1], "e 44100 172");
    EXPECT_EQ(lines.indexOf("Saving Settings"), -1) << "nothing else runs after a crash";
}

TEST(CrashReportTest, AHostsOwnHandlerKeepsItsSignal)
{
    ScopedUserHome home;
    const int status = RunChild("CrashInAHostThatHandlesFaults");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kHostHandlerExitCode);
    EXPECT_EQ(ReadLogLines(home.GetLogFile()).indexOf("Crash:"), -1);
}

TEST(CrashReportTest, NoReportOnceThePlugInHasGone)
{
    if (!IsDefault(SIGSEGV))
        GTEST_SKIP() << "this process handles SIGSEGV itself (a sanitizer?)";
    ScopedUserHome home;
    const int status = RunChild("CrashAfterThePlugInHasGone");
    EXPECT_TRUE(KilledBy(status, SIGSEGV)) << status;
    const juce::StringArray lines = ReadLogLines(home.GetLogFile());
    EXPECT_EQ(lines.indexOf("Crash:"), -1);
    EXPECT_EQ(lines[lines.size() - 1], "Destroying interface");
}

TEST(CrashReportTest, TheHandlerComesAndGoesWithThePlugIns)
{
    const bool wasDefault = IsDefault(SIGSEGV) && IsDefault(SIGABRT);
    if (!wasDefault)
        GTEST_SKIP() << "this process handles fatal signals itself (a sanitizer?)";
    ScopedUserHome home;
    {
        Tw2AudioProcessor first(0);
        EXPECT_TRUE(CrashReport::IsHandling(SIGSEGV));
        EXPECT_TRUE(CrashReport::IsHandling(SIGABRT));
        {
            Tw2AudioProcessor second(1);
        }
        EXPECT_TRUE(CrashReport::IsHandling(SIGSEGV)) << "the first plug-in is still there";
    }
    EXPECT_FALSE(CrashReport::IsHandling(SIGSEGV));
    EXPECT_TRUE(IsDefault(SIGSEGV));
}

TEST(CrashReportTest, WithoutAnAudioBridgeTheReportSaysSo)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CrashReportTarget target;
    target.logDescriptor = fds[1];
    CrashReport::Write(target);
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(text.rfind("Crash:\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nNo audio system\r\n"), std::string::npos) << text;

    // No descriptor: nothing is written (and nothing fails).
    CrashReportTarget none;
    CrashReport::Write(none);
}
} // namespace
