#pragma once

// What a player's output stage may do with the player during a block: run
// the processor of one of the player's slots, and count the time a slot (or
// the stage's own splitter) took into the player's per-slot loads. The stage
// gets no other access to the player.
//
// SlotLoads: the smoothed CPU load of every slot entry, written by the audio
// thread (one relaxed store per update) and read by any thread.
// SlotChainContext: audio thread, inside the block's
// CadenzEngine::AudioBlockScope (see PlayerSlot.h); the player makes one for
// each block that runs its output stage.

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>

class AudioBlock;
class CadenzFrame;
struct PlayerSlot;

class SlotLoads
{
public:
    static constexpr int kEntries = 100; // one per player slot

    // Every load 0; timed with the system's clock.
    SlotLoads();

    // The clock the loads are timed with; tests put a manual one here.
    // Not during a block.
    void SetClock(platform::Clock* clock) noexcept { this->clock = clock; }
    std::uint64_t Ticks() const { return clock->Ticks(); }
    // For a bench that times the slots block by block: every update also
    // adds its elapsed ticks to totals[entry] (kEntries counters, read
    // between blocks). Null, the default, adds nothing. Not during a block.
    void SetTickTotals(std::uint64_t* totals) noexcept { tickTotals = totals; }

    // Moves the smoothed load of `entry` by 1 % of the fraction of the block
    // that `elapsedTicks` took. Blocks of 1 ms or less, and entries outside
    // 0 to 99, leave it alone. Audio thread.
    void Update(int entry, std::uint64_t elapsedTicks, float blockMs);
    // Any thread.
    double Get(int entry) const noexcept
    {
        return entry >= 0 && entry < kEntries ? loads[entry].load(std::memory_order_relaxed) : 0.0;
    }

private:
    platform::Clock* clock;
    std::uint64_t* tickTotals = nullptr;
    std::atomic<double> loads[kEntries];
};

class SlotChainContext
{
public:
    // `slots`: the player's 100 slot records.
    SlotChainContext(PlayerSlot* slots, SlotLoads& loads) noexcept : slots(slots), loads(loads) {}

    // Runs the processor of slot `slot` (0 to 99) on the block with the
    // incoming frame (see RunSlotProcessor); the frame it returned, or null.
    CadenzFrame* RunSlot(int slot, AudioBlock& block, int reserved, int sampleRate, CadenzFrame* in);

    // A time stamp for CountLoad.
    std::uint64_t Ticks() const { return loads.Ticks(); }
    // Counts the time since `start` into the load of `entry`.
    void CountLoad(int entry, std::uint64_t start, float blockMs) { loads.Update(entry, loads.Ticks() - start, blockMs); }

private:
    PlayerSlot* slots;
    SlotLoads& loads;
};
