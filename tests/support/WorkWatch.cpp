#include "tests/support/WorkWatch.h"

#include "platform/ProcessTime.h"

#include <chrono>
#include <thread>

#include <time.h>

namespace testsupport
{
namespace
{
// Below this share of one core over the stall limit, work counts as none:
// a loop that only looks now and then uses less.
constexpr double kProgressShare = 0.02;
constexpr std::int64_t kCheckMs = 100;

std::int64_t ClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

WorkWatch::WorkWatch(std::vector<int> groups, bool thisProcess, WorkLimits limits)
    : groups(std::move(groups)), thisProcess(thisProcess), limits(limits)
{
    firstMs = anchorMs = ProcessorMs();
    anchorClockMs = lastClockMs = ClockMs();
}

std::int64_t WorkWatch::ProcessorMs() const
{
    std::int64_t used = 0;
    if (thisProcess)
    {
        timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        used += static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    for (const int group : groups)
    {
        const std::int64_t groupMs = group > 0 ? platform::ProcessGroupProcessorMs(group) : 0;
        // Unreadable: the time that passes stands for it.
        used += groupMs >= 0 ? groupMs : ClockMs();
    }
    return used;
}

bool WorkWatch::Going()
{
    if (!why.empty())
        return false;
    const std::int64_t clock = ClockMs();
    if (clock - lastClockMs < kCheckMs)
        return true;
    lastClockMs = clock;
    const std::int64_t used = ProcessorMs();
    if (used - firstMs > static_cast<std::int64_t>(limits.processorSeconds * 1000.0))
    {
        why = "more than " + std::to_string(static_cast<int>(limits.processorSeconds)) + " s of processor time";
        return false;
    }
    if (used - anchorMs >= static_cast<std::int64_t>(kProgressShare * limits.stallSeconds * 1000.0))
    {
        anchorMs = used;
        anchorClockMs = clock;
    }
    else if (clock - anchorClockMs >= static_cast<std::int64_t>(limits.stallSeconds * 1000.0))
    {
        why = "no progress for " + std::to_string(static_cast<int>(limits.stallSeconds)) + " s";
        return false;
    }
    return true;
}

std::string WorkWatch::Why() const
{
    return why;
}

bool WaitUntil(const std::function<bool()>& done, WorkWatch watch, const std::function<void()>& step, int pollMs)
{
    while (!done())
    {
        if (!watch.Going())
            return done();
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
} // namespace testsupport
