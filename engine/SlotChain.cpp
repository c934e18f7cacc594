/*
 * Forwards a slot run to RunSlotProcessor and folds the time each slot took into its smoothed
 * load.
 */
#include "engine/SlotChain.h"

#include "engine/PlayerSlot.h"
#include "engine/SlotRunner.h"

SlotLoads::SlotLoads() : clock(&platform::Clock::System())
{
    for (auto& load : loads)
        load.store(0.0, std::memory_order_relaxed);
}

void SlotLoads::Update(int entry, std::uint64_t elapsedTicks, float blockMs)
{
    if (entry < 0 || entry >= kEntries)
        return;
    if (tickTotals != nullptr)
        tickTotals[entry] += elapsedTicks;
    // This check comes after the totals, so a short block still adds its ticks. A NaN duration
    // also fails it.
    if (!(blockMs > 1.0f))
        return;
    // The fraction of the block the work took. For example, 2 ms of ticks in a 10 ms block gives
    // 0.2, and one update moves a load of 0 to 0.002.
    const double fraction = static_cast<double>(elapsedTicks) / (static_cast<double>(blockMs) * 1.0e-3)
                            / clock->TicksPerSecond();
    std::atomic<double>& load = loads[entry];
    load.store(0.99 * load.load(std::memory_order_relaxed) + 0.01 * fraction, std::memory_order_relaxed);
}

CadenzFrame* SlotChainContext::RunSlot(int slot, AudioBlock& block, int reserved, int sampleRate, CadenzFrame* in)
{
    return RunSlotProcessor(slots[slot], block, reserved, sampleRate, in);
}
