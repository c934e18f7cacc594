// The children the application tests start: a wait lasts while the child
// works, however slowly, and ends when it ends, hangs or runs away.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

#include "platform/ProcessTime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>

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
    };
    const Case cases[] = {
        { "works, then exits", "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; exit 3", { 5.0, 60.0 }, 3, "" },
        // Its child does the work: the group's time counts.
        { "waits for its own busy child", "sh -c 'i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done'; exit 4",
          { 5.0, 60.0 }, 4, "" },
        { "hangs", "exec sleep 1000", { 1.0, 60.0 }, -1, "no progress for 1 s" },
        // Its work is seen: a wait that missed it would end, later, as a stall.
        { "runs away", "while :; do :; done", { 10.0, 1.0 }, -1, "more than 1 s of processor time" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChildProgram child({ shell, "-c", c.script }, output);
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
