#pragma once

#include <cstdint>

namespace platform
{
// A monotonic high-resolution clock and its tick rate, used for CPU-load
// metering. Code that meters takes a Clock& so that tests can drive time by
// hand; production code uses Clock::System().
class Clock
{
public:
    virtual ~Clock() = default;

    virtual std::uint64_t Ticks() const = 0;
    virtual double TicksPerSecond() const = 0;

    double ToSeconds(std::uint64_t ticks) const { return static_cast<double>(ticks) / TicksPerSecond(); }

    // The process-wide monotonic clock (nanosecond ticks). Safe from any thread.
    static Clock& System();
};

// A clock that only moves when told to: for tests.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(double ticksPerSecond = 1.0e9) : rate(ticksPerSecond) {}

    std::uint64_t Ticks() const override { return now; }
    double TicksPerSecond() const override { return rate; }

    void Advance(std::uint64_t ticks) { now += ticks; }
    void AdvanceSeconds(double seconds) { now += static_cast<std::uint64_t>(seconds * rate + 0.5); }

private:
    std::uint64_t now = 0;
    double rate;
};
} // namespace platform
