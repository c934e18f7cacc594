// The children the application tests start: a wait lasts while the child
// works, however slowly, and ends when it ends, hangs or runs away.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

#include "platform/ProcessTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
} // namespace
