#pragma once

#include <cstddef>

namespace testsupport
{
// Counts heap allocations made by the calling thread between Start() and
// Stop(). The global operator new of every test executable reports here, so
// a test can prove that a piece of audio-thread code allocates nothing:
//
//     testsupport::AllocationCounter counter;   // starts counting
//     RunTheCode();
//     EXPECT_EQ(counter.Stop(), 0u);
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    // Ends counting (if still running) and returns the allocations seen.
    std::size_t Stop();

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

private:
    bool running = true;
};
} // namespace testsupport
