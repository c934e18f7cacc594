// The children the application tests start: a wait lasts while the child
// works, however slowly, and ends when it ends, hangs or runs away.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

#include "platform/ProcessTime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace
{
using apptest::ChildProgram;

TEST(ChildProgram, AWaitEndsWhenTheChildEndsStopsWorkingOrRunsAway)
{
    const juce::File output = apptest::TestRoot().getNonexistentChildFile("child", ".txt", false);
    const std::string shell = apptest::FindOnPath("sh").getFullPathName().toStdString();
    struct Case
    {
        const char* what;
        const char* script;
        testsupport::WorkLimits limits;
        int result;
        const char* why; // why the wait gave up; empty: the child ended
        bool crowded = false; // it shares its one processor with a program that spins
    };
    const Case cases[] = {
        { "works, then exits", "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; exit 3", { 5.0, 60.0 }, 3, "" },
        // Its child does the work: the group's time counts.
        { "waits for its own busy child", "sh -c 'i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done'; exit 4",
          { 5.0, 60.0 }, 4, "" },
        { "hangs", "exec sleep 1000", { 1.0, 60.0 }, -1, "no progress for 1 s" },
        // It shares one processor, at the lowest niceness, which leaves it
        // under 2 % of it, with a program that spins for three times its
        // stall limit; it works until the spin is over: ready to run all the
        // while, it is slow, not hung.
        { "kept from a processor", "nice -n 19 sh -c 'while [ ! -e \"$GO\" ]; do :; done; exit 5'", { 1.0, 60.0 }, 5,
          "", true },
        // Its work is seen: a wait that missed it would end, later, as a stall.
        { "runs away", "while :; do :; done", { 10.0, 1.0 }, -1, "more than 1 s of processor time" },
    };
    // One of the processors this process may use, for the program that
    // keeps it busy and the child beside it.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = -1;
    for (int i = 0, skip = ::getpid() % CPU_COUNT(&allowed); processor < 0; ++i)
        if (CPU_ISSET(i, &allowed) && skip-- == 0)
            processor = i;
    const std::string pin = "exec taskset -c " + std::to_string(processor) + " ";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File go = apptest::TestRoot().getNonexistentChildFile("spun", "", false);
        std::unique_ptr<ChildProgram> spinner;
        if (c.crowded)
            spinner = std::make_unique<ChildProgram>(
                std::vector<std::string> { shell, "-c", pin + "sh -c 'timeout 3 sh -c \"while :; do :; done\"; touch \"$GO\"'" },
                output, std::map<std::string, std::string> { { "GO", go.getFullPathName().toStdString() } });
        ChildProgram child({ shell, "-c", c.crowded ? pin + c.script : std::string(c.script) }, output,
                           { { "GO", go.getFullPathName().toStdString() } });
        ASSERT_TRUE(child.Started());
        // A group of its own, which the wait watches and a stop ends whole.
        ASSERT_EQ(::getpgid(child.Group()), child.Group());
        EXPECT_EQ(child.WaitWhileWorking({}, c.limits), c.result);
        EXPECT_EQ(child.WhyWaitGaveUp(), c.why);
        if (c.result == -1)
        {
            const int group = child.Group();
            child.Stop();
            EXPECT_FALSE(child.Running());
            EXPECT_LE(platform::ProcessGroupProcessorMs(group), 0) << "the group is gone";
        }
        if (spinner != nullptr)
        {
            EXPECT_EQ(spinner->WaitWhileWorking(), 0);
        }
        go.deleteFile();
    }
    output.deleteFile();
}

// Whatever this process ignores or blocks (a run under nohup ignores SIGHUP,
// a background job of a shell SIGINT and SIGQUIT), the child starts with
// every signal at its default and none blocked: the tests that signal a
// child expect it to end as a program started from a terminal would.
TEST(ChildProgram, TheChildStartsWithEverySignalAtItsDefaultAndNoneBlocked)
{
    const int signals[] = { SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGTERM, SIGALRM, SIGRTMIN + 2 };
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved[std::size(signals)] {};
    sigset_t blocked;
    sigset_t savedMask;
    sigemptyset(&blocked);
    for (size_t i = 0; i < std::size(signals); ++i)
    {
        ::sigaction(signals[i], &ignore, &saved[i]);
        sigaddset(&blocked, signals[i]);
    }
    ::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);
    const juce::File output = apptest::TestRoot().getNonexistentChildFile("child", ".txt", false);
    int result = -1;
    {
        // cat reads its own status: the dispositions and mask it was given.
        ChildProgram child({ apptest::FindOnPath("cat").getFullPathName().toStdString(), "/proc/self/status" }, output);
        result = child.WaitWhileWorking();
    }
    ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    for (size_t i = 0; i < std::size(signals); ++i)
        ::sigaction(signals[i], &saved[i], nullptr);

    ASSERT_EQ(result, 0) << output.loadFileAsString();
    const juce::StringArray lines = juce::StringArray::fromLines(output.loadFileAsString());
    const auto field = [&](const char* name) {
        for (const auto& line : lines)
            if (line.startsWith(name))
                return static_cast<std::uint64_t>(line.fromFirstOccurrenceOf(":", false, false).trim().getHexValue64());
        ADD_FAILURE() << "no " << name << " line";
        return ~std::uint64_t { 0 };
    };
    const std::uint64_t ignored = field("SigIgn:");
    const std::uint64_t masked = field("SigBlk:");
    for (const int signal : signals)
    {
        SCOPED_TRACE(signal);
        const std::uint64_t bit = std::uint64_t { 1 } << (signal - 1);
        EXPECT_EQ(ignored & bit, 0u) << "ignored";
        EXPECT_EQ(masked & bit, 0u) << "blocked";
    }
    output.deleteFile();
}
} // namespace
