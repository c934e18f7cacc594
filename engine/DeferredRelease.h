#pragma once

// The deferred release of slot processors: a processor replaced in a player
// slot waits here until no block can be using it, and dies on the message
// thread, never on the audio thread. The engine owns one list; every slot
// record of its player points at it (PlayerSlot::releaseOwner).
//
// The protocol
//   A processor replaced in a player slot is appended with the value of the
//   audio-block counter seen just after the swap. The counter is odd while a
//   block runs (BlockScope). An entry may be freed once the block it may
//   have been read in has ended (its counter was even, or the counter has
//   moved on) and the list holds the only reference. FreeOneUnused frees at
//   most one such entry, the latest appended; a still-referenced entry does
//   not hold back the entries before it.
//
// Threads
//   audio thread    BlockScope (one audio thread per list; scopes do not nest).
//   message thread  FreeOneUnused (the engine's tick), Clear.
//   any non-audio thread
//                   Defer, Acquire, GetNumDeferred, IsDeferred.

#include "engine/ThreadContracts.h"
#include "engine/VSTHostProcessor.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DeferredReleaseList
{
public:
    DeferredReleaseList() = default;
    // Frees whatever is still listed; only when no block runs any more.
    ~DeferredReleaseList();

    DeferredReleaseList(const DeferredReleaseList&) = delete;
    DeferredReleaseList& operator=(const DeferredReleaseList&) = delete;

    // Appends the processor unless it is null; a processor listed already is
    // not added twice, but its entry is moved on to the current block.
    // Never the audio thread.
    void Defer(const VSTHostProcessor::Ptr& processor);
    int GetNumDeferred() const;
    bool IsDeferred(const VSTHostProcessor* processor) const;

    // A counted reference to what `slot` points at, taken so that
    // FreeOneUnused cannot free it between the load and the count.
    VSTHostProcessor::Ptr Acquire(const std::atomic<VSTHostProcessor*>& slot) const;

    // Frees at most one listed processor that nothing uses any more, the
    // latest appended first. The deletion happens after the list's lock is
    // left, so that a destructor may install or defer processors itself.
    // Message thread.
    void FreeOneUnused();
    // Frees every listed processor at once; only when no block runs any more.
    void Clear();

    // Marks the audio thread's use of slot processors: a processor read from
    // a slot inside the scope stays alive until the scope ends. A null list
    // marks nothing.
    class BlockScope
    {
    public:
        explicit BlockScope(DeferredReleaseList* list) noexcept;
        ~BlockScope();
        BlockScope(const BlockScope&) = delete;
        BlockScope& operator=(const BlockScope&) = delete;

    private:
        const threads::AudioThreadMark audioThread;
        DeferredReleaseList* list;
    };

private:
    struct Entry
    {
        VSTHostProcessor::Ptr processor;
        std::uint64_t blockCounter; // audio-block counter seen after the swap
    };

    bool MayBeInUse(const Entry& entry) const noexcept;

    // Odd while the audio thread is inside a block; only grows.
    std::atomic<std::uint64_t> audioBlockCounter { 0 };
    // Guards `entries` and every non-audio load-and-count of a slot pointer.
    // The audio thread never takes it.
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};
