#pragma once

// Programs that an application test starts and stops itself: a child with
// extra environment variables and its output in a file, waited for while it
// works (tests/support/WorkWatch.h) and ended with SIGTERM (then SIGKILL)
// like a session manager ends it; the tools the tests look for on the PATH;
// and an environment variable set for a while.

#include "tests/support/WorkWatch.h"

#include <juce_core/juce_core.h>

#include <spawn.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apptest
{
// The named program on the PATH; a non-existent file when there is none.
juce::File FindOnPath(const juce::String& name);

// Every process that runs now, with its command line as /proc holds it
// (the arguments separated by NUL bytes; empty for one that ended as it was
// read).
std::vector<std::pair<int, std::string>> RunningCommandLines();

// A child of process `parent` that runs the program `path` (the same file,
// by any name), as /proc shows it; 0 when none does.
int ChildRunning(int parent, const std::string& path);

// This process's environment as NAME=value entries, with `environment`'s
// variables replacing those of the same names.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& environment);

// Sets an environment variable of this process (and so of the programs it
// starts) while the object lives; the earlier value, or none, afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const juce::String& value);
    ~ScopedEnvironment();

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::string previous;
    bool hadValue = false;
};

class ChildProgram
{
public:
    // Starts `args[0]` with the other arguments in a process group of its
    // own (its own children go with it), this process's environment plus
    // `environment` (replacing variables of the same names), every signal at
    // its default and none blocked (whatever this process ignores or
    // blocks), standard input from /dev/null and standard output and error
    // into `output`, or standard error into `errors` when that is given.
    ChildProgram(const std::vector<std::string>& args, const juce::File& output,
                 const std::map<std::string, std::string>& environment = {}, const juce::File& errors = {});
    // A terminal device (the other side of a pseudo-terminal) by its path.
    struct Terminal
    {
        std::string device;
    };
    // Starts `args[0]` as above, but as the leader of a session of its own
    // (its process group is the session's) whose controlling terminal is
    // `terminal`, which holds its three streams: what the terminal sends a
    // session (its interrupt character, a hang-up) reaches it.
    ChildProgram(const std::vector<std::string>& args, const Terminal& terminal,
                 const std::map<std::string, std::string>& environment = {});
    // Stop(2.0) when still running.
    ~ChildProgram();

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return started; }
    bool Running();
    // Sends `signal` to the child, if it still runs.
    void Signal(int signal);
    // Waits up to `seconds` for the child to end. Its exit code, 128 + the
    // signal when a signal ended it, or -1 when it still runs.
    int Wait(double seconds);
    // Waits for the child to end for as long as it works (its group's
    // processor time, and that of `helpers`, the children it needs, such as
    // its X server): the same results, -1 when its work stalled or ran over
    // `limits` first.
    int WaitWhileWorking(const std::vector<const ChildProgram*>& helpers = {},
                         const testsupport::WorkLimits& limits = {});
    // Why the last WaitWhileWorking gave up ("no progress for 1 s", "more
    // than 1 s of processor time"); empty when the child had ended.
    const std::string& WhyWaitGaveUp() const { return gaveUp; }
    // Its process group while it runs, 0 once it has ended.
    int Group() const { return pid > 0 ? pid : 0; }
    // SIGTERM, then SIGKILL when it is still there after `seconds`.
    void Stop(double seconds = 2.0);

private:
    // Starts the child with `actions` for its streams and `flags` (a
    // process group or a session of its own) beside the signals' defaults.
    void Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
               const posix_spawn_file_actions_t& actions, short flags);

    int pid = -1;
    int result = -1;
    bool started = false;
    std::string gaveUp;
};

// Starts Xvfb as display `:number` with one screen of `screen` (WxHxD), its
// output in `log`, and waits for its socket while it works; null when the
// server did not come up.
std::unique_ptr<ChildProgram> StartXServer(int number, const std::string& screen, const juce::File& log);

// Runs one disabled test of this test program (`test`, Suite.DISABLED_Name)
// as a child with DISPLAY set to an Xvfb of its own, its files under
// `root`. Fails the calling test when the server does not come up, the
// child stops working before it ends, or its test does not pass.
void RunTestOnOwnXServer(const std::string& test, const juce::File& root);
} // namespace apptest
