#include "engine/DeferredRelease.h"

#include <algorithm>

DeferredReleaseList::~DeferredReleaseList()
{
    Clear();
}

void DeferredReleaseList::Defer(const VSTHostProcessor::Ptr& processor)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (processor == nullptr)
        return;

    const std::lock_guard<std::mutex> lock(mutex);
    // Read after the caller's swap of the slot pointer: a block that starts
    // later reads the new processor, so only the block running now (odd
    // counter) may still hold the old one.
    const std::uint64_t counter = audioBlockCounter.load(std::memory_order_seq_cst);
    for (auto& entry : entries)
    {
        if (entry.processor.get() == processor.get())
        {
            // Listed already but put back into a slot since, and replaced
            // again: it must outlive the latest block that may have read it.
            entry.blockCounter = counter;
            return;
        }
    }
    entries.push_back({ processor, counter });
}

int DeferredReleaseList::GetNumDeferred() const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(entries.size());
}

bool DeferredReleaseList::IsDeferred(const VSTHostProcessor* processor) const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(entries.begin(), entries.end(),
                       [processor](const Entry& e) { return e.processor.get() == processor; });
}

VSTHostProcessor::Ptr DeferredReleaseList::Acquire(const std::atomic<VSTHostProcessor*>& slot) const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(mutex);
    return VSTHostProcessor::Ptr(slot.load(std::memory_order_seq_cst));
}

bool DeferredReleaseList::MayBeInUse(const Entry& entry) const noexcept
{
    // An even counter: no block ran at the swap. An odd one: that block ran,
    // and it has ended once the counter moved on.
    const bool blockWasRunning = (entry.blockCounter & 1u) != 0;
    return blockWasRunning && audioBlockCounter.load(std::memory_order_seq_cst) == entry.blockCounter;
}

void DeferredReleaseList::FreeOneUnused()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    VSTHostProcessor::Ptr freed;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        {
            if (it->processor->getReferenceCount() == 1 && !MayBeInUse(*it))
            {
                freed = std::move(it->processor);
                entries.erase(std::next(it).base());
                break;
            }
        }
    }
    freed = nullptr;
}

void DeferredReleaseList::Clear()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    std::vector<Entry> remaining;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        remaining.swap(entries);
    }
    remaining.clear();
}

DeferredReleaseList::BlockScope::BlockScope(DeferredReleaseList* owner) noexcept : list(owner)
{
    // Ordered before every slot load of the block (seq_cst), so a swap that
    // this block does not see finds the counter odd.
    if (list != nullptr)
        list->audioBlockCounter.fetch_add(1, std::memory_order_seq_cst);
}

DeferredReleaseList::BlockScope::~BlockScope()
{
    // Releases the block's use of its processors to the tick that sees the
    // new value.
    if (list != nullptr)
        list->audioBlockCounter.fetch_add(1, std::memory_order_seq_cst);
}
