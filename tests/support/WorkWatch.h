#pragma once

// How long a test waits for work it cannot hurry (a child process, a thread
// of its own, a server): not for a span of the clock, which a busy machine
// stretches at will, but for as long as the work goes on, the way the
// script compiler is bounded. A wait gives up only when the work has used
// almost no processor time (under 2 % of one core) for the stall limit, with
// none of its threads ready to run whenever it looked (a busy machine may
// keep a thread that would run from a processor for long), so that it waits
// for something that will not come, or more processor time in all than its
// budget, so that it runs away. A slow machine makes a test slow, never red.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
struct WorkLimits
{
    double stallSeconds = 60.0;
    double processorSeconds = 900.0;
};

class WorkWatch
{
public:
    // The work of the process groups `groups` (children started in groups
    // of their own) and, with `thisProcess`, of every thread of this one.
    explicit WorkWatch(std::vector<int> groups, bool thisProcess = true, WorkLimits limits = {});
    // The work of this process, within the usual limits.
    WorkWatch() : WorkWatch(std::vector<int> {}) {}

    // False once the work has stalled or run over its budget. Reads the
    // processor time at most every 100 ms.
    bool Going();
    // Why Going() said false: "no progress for 60 s", "more than 900 s of
    // processor time".
    std::string Why() const;

private:
    std::int64_t ProcessorMs() const;
    // Whether a thread of the work (of this process, one other than the
    // caller's) is ready to run: running, or waiting for a processor.
    bool ReadyToRun() const;

    std::vector<int> groups;
    bool thisProcess;
    WorkLimits limits;
    std::int64_t firstMs = 0;
    std::int64_t anchorMs = 0;      // processor time at the last progress
    std::int64_t anchorClockMs = 0; // and the clock then
    std::int64_t lastClockMs = 0;
    std::string why;
};

// The whole text of a file of /proc (or any file), read with open(2) and
// read(2); empty when it cannot be opened or a read fails, as it does once
// the process it tells of has ended. Never throws: a stream of the standard
// library throws from its read when the process goes between the opening
// and the read, whatever its exception mask.
std::string ReadProcFile(const std::string& path);

// Tests `done`, then calls `step` (when given) and waits `pollMs`, until
// `done` holds: true then, false when `watch` sees the work stop first.
bool WaitUntil(const std::function<bool()>& done, WorkWatch watch = WorkWatch(),
               const std::function<void()>& step = {}, int pollMs = 10);
} // namespace testsupport
