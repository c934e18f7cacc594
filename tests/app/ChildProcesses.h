#pragma once

// Programs that an application test starts and stops itself: a child with
// extra environment variables and its output in a file, ended with SIGTERM
// (then SIGKILL) like a session manager ends it; the tools the tests look
// for on the PATH; and an environment variable set for a while.

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apptest
{
// The named program on the PATH; a non-existent file when there is none.
juce::File FindOnPath(const juce::String& name);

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
    // Starts `args[0]` with the other arguments, this process's environment
    // plus `environment` (replacing variables of the same names), standard
    // input from /dev/null and standard output and error into `output`.
    ChildProgram(const std::vector<std::string>& args, const juce::File& output,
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
    // SIGTERM, then SIGKILL when it is still there after `seconds`.
    void Stop(double seconds = 2.0);

private:
    int pid = -1;
    int result = -1;
    bool started = false;
};

// Starts Xvfb as display `:number` with one screen of `screen` (WxHxD), its
// output in `log`, and waits up to ten seconds for its socket; null when the
// server did not come up.
std::unique_ptr<ChildProgram> StartXServer(int number, const std::string& screen, const juce::File& log);

// Runs one disabled test of this test program (`test`, Suite.DISABLED_Name)
// as a child with DISPLAY set to an Xvfb of its own, its files under
// `root`. Fails the calling test when the server does not come up, the
// child does not end within `seconds` or its test does not pass.
void RunTestOnOwnXServer(const std::string& test, const juce::File& root, double seconds = 60.0);
} // namespace apptest
