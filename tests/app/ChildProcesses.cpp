/*
 * Starts and supervises the tests' child programs. It finds running processes through /proc and
 * spawns children with posix_spawn, giving each its output files or a terminal, a chosen
 * environment and default signal handling. A ChildProgram is started by one of its constructors,
 * which prepare the child's standard streams and hand them to Start; Wait reaps the child and
 * keeps its code, and Stop, also run by the destructor, ends it. On top of these, an Xvfb server
 * is started and one test is rerun in a child process on that server's display.
 */
#include "tests/app/ChildProcesses.h"

#include "platform/ProcessTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace apptest
{
std::vector<std::pair<int, std::string>> RunningCommandLines()
{
    std::vector<std::pair<int, std::string>> processes;
    for (const juce::File& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        // Only all-digit names are processes; entries such as "self" or "sys" are skipped.
        if (!entry.getFileName().containsOnly("0123456789"))
            continue;
        // Read as it is there (the process may end meanwhile).
        processes.emplace_back(entry.getFileName().getIntValue(),
                               testsupport::ReadProcFile(entry.getChildFile("cmdline").getFullPathName().toStdString()));
    }
    return processes;
}

// Matches by device and inode rather than by name, so the executable is found however its path was
// spelt; 0 when the path cannot be stat'ed or no child of `parent` runs it.
int ChildRunning(int parent, const std::string& path)
{
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0)
        return 0;
    for (const auto& [pid, line] : RunningCommandLines())
    {
        // Read as it is there: a process that ends meanwhile (a shell's
        // fork on its way to its program) has no parent to tell.
        const std::string proc = "/proc/" + std::to_string(pid);
        struct stat running {};
        if (platform::ParentOf(pid) == parent && ::stat((proc + "/exe").c_str(), &running) == 0
            && running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino)
            return pid;
    }
    return 0;
}

// Searches PATH in order, or "/usr/bin:/bin" when it is unset, skipping empty entries; when
// nothing is found the result names a file that does not exist, so starting it fails.
juce::File FindOnPath(const juce::String& name)
{
    juce::StringArray path;
    path.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin"), ":", "");
    for (const auto& folder : path)
    {
        const juce::File candidate = juce::File(folder).getChildFile(name);
        if (folder.isNotEmpty() && candidate.existsAsFile())
            return candidate;
    }
    return juce::File("/nonexistent").getChildFile(name);
}

// Inherited variables that `environment` names are dropped and the given values appended, so with
// { "DISPLAY", ":1245" } the child sees only that DISPLAY.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (environment.count(name) == 0)
            variables.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    return variables;
}

// Remembers whether the variable existed and its old value, so the destructor can restore it or
// unset it.
ScopedEnvironment::ScopedEnvironment(const char* name, const juce::String& value) : name(name)
{
    if (const char* old = std::getenv(name))
        previous = old, hadValue = true;
    ::setenv(name, value.toRawUTF8(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (hadValue)
        ::setenv(name.c_str(), previous.c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ChildProgram::ChildProgram(const std::vector<std::string>& args, const juce::File& output,
                           const std::map<std::string, std::string>& environment, const juce::File& errors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = output.getFullPathName().toStdString();
    // The child reads /dev/null, so it never waits on the test's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string err = errors.getFullPathName().toStdString();
    // A default-constructed File means no separate error file: standard error joins standard
    // output in the same file.
    if (errors == juce::File())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With the process group set to 0, the child leads a group of its own, which Stop can kill as
    // a whole.
    Start(args, environment, actions, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProgram::ChildProgram(const std::vector<std::string>& args, const Terminal& terminal,
                           const std::map<std::string, std::string>& environment)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened once the new session is made: it becomes the session's
    // controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, terminal.device.c_str(), O_RDWR, 0);
    // Standard output and error share the terminal opened as standard input.
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    Start(args, environment, actions, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_destroy(&actions);
}

void ChildProgram::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                         const posix_spawn_file_actions_t& actions, short flags)
{
    // envp and argv point into these local strings, which must outlive the posix_spawn call;
    // argv[0] must be a full path, since posix_spawn does not search PATH.
    std::vector<std::string> variables = ChildEnvironment(environment);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStorage(args);
    std::vector<char*> argv;
    for (auto& a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // No signal blocked and the default disposition for every signal in the
    // child, whatever this process has set for its own threads or inherited:
    // a test run under nohup, or as a background job of a shell, ignores
    // SIGHUP or SIGQUIT, and the child would keep that ignore.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    pid_t child = -1;
    started = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
    // On failure, pid stays -1, so Signal, Wait and Stop do nothing.
    pid = started ? child : -1;
    posix_spawnattr_destroy(&attributes);
}

ChildProgram::~ChildProgram()
{
    Stop();
}

// Wait(0.0) reaps a child that has ended, so this is true only while no exit status has been
// collected.
bool ChildProgram::Running()
{
    return Wait(0.0) == -1 && pid > 0;
}

void ChildProgram::Signal(int signal)
{
    if (pid > 0)
        ::kill(pid, signal);
}

// Polls every 10 ms without blocking and returns -1 when the time runs out. Once reaped, pid is -1
// and later calls return the kept code at once.
int ChildProgram::Wait(double seconds)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (pid > 0)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            // A child killed by a signal yields 128 plus its number: SIGKILL (9) gives 137.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return -1;
        ::usleep(10000);
    }
    return result;
}

// No fixed timeout applies: the wait lasts while the work watch over this child's group and the
// helpers' groups reports progress, and gaveUp records its reason when it stops first.
int ChildProgram::WaitWhileWorking(const std::vector<const ChildProgram*>& helpers,
                                   const testsupport::WorkLimits& limits)
{
    std::vector<int> groups { Group() };
    for (const ChildProgram* helper : helpers)
        groups.push_back(helper->Group());
    testsupport::WorkWatch watch(groups, false, limits);
    while (Wait(0.0) == -1 && pid > 0 && watch.Going())
        ::usleep(10000);
    const int code = Wait(0.0);
    gaveUp = code == -1 ? watch.Why() : std::string();
    if (code == -1)
        std::fprintf(stderr, "gave up waiting for process %d: %s\n", pid, gaveUp.c_str());
    return code;
}

void ChildProgram::Stop(double seconds)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // SIGTERM went to the child alone; only if it outlives the grace period is SIGKILL sent to its
    // whole group, taking along anything it started.
    if (Wait(seconds) == -1 && pid > 0)
    {
        ::kill(-pid, SIGKILL); // its group, whatever it started
        Wait(10.0);
    }
}

// Xvfb gets no TCP listener and does not reset. Readiness is its socket under /tmp/.X11-unix; the
// result is null when the server ends or the watch gives up before the socket appears, and the
// discarded server is then stopped by its destructor.
std::unique_ptr<ChildProgram> StartXServer(int number, const std::string& screen, const juce::File& log)
{
    auto server = std::make_unique<ChildProgram>(
        std::vector<std::string> { FindOnPath("Xvfb").getFullPathName().toStdString(), (":" + juce::String(number)).toStdString(),
                                   "-nolisten", "tcp", "-noreset", "-screen", "0", screen },
        log);
    const juce::File socket("/tmp/.X11-unix/X" + juce::String(number));
    testsupport::WaitUntil([&] { return socket.exists() || !server->Running(); },
                           testsupport::WorkWatch({ server->Group() }, false));
    return socket.exists() ? std::move(server) : nullptr;
}

void RunTestOnOwnXServer(const std::string& test, const juce::File& root)
{
    root.createDirectory();
    // Gives a display from 900 to 1699 that depends on the test process, so that parallel runs
    // tend to pick different ones: pid 12345 gives 900 + 345 = 1245.
    const int number = 900 + ::getpid() % 800;
    const std::string display = (":" + juce::String(number)).toStdString();
    const std::unique_ptr<ChildProgram> server = StartXServer(number, "1280x1024x24", root.getChildFile("xvfb.txt"));
    ASSERT_NE(server, nullptr) << root.getChildFile("xvfb.txt").loadFileAsString();

    const std::string exe =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    const juce::File output = root.getChildFile("child.txt");
    // Reruns this executable with only the named test, including disabled ones, so a disabled test
    // runs only here, against the new display.
    ChildProgram child({ exe, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests" }, output,
                       { { "DISPLAY", display } });
    EXPECT_EQ(child.WaitWhileWorking({ server.get() }), 0) << output.loadFileAsString();
    // The exit code alone would also be 0 if the filter matched nothing; the summary line shows
    // that exactly one test ran and passed.
    EXPECT_TRUE(output.loadFileAsString().contains("[  PASSED  ] 1 test")) << output.loadFileAsString();
    server->Stop();
}
} // namespace apptest
