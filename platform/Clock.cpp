/*
 * Backs Clock::System with one function-local MonotonicClock that reads CLOCK_MONOTONIC as
 * nanoseconds; C++11 makes its first construction thread-safe.
 */
#include "platform/Clock.h"

#include <time.h>

namespace platform
{
namespace
{
class MonotonicClock final : public Clock
{
public:
    std::uint64_t Ticks() const override
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // For example, 2 s and 5 ns give 2000000005 ticks.
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
    }

    double TicksPerSecond() const override { return 1.0e9; }
};
} // namespace

Clock& Clock::System()
{
    static MonotonicClock clock;
    return clock;
}
} // namespace platform
