/*
 * Hands recognisers to the block thread without locking it. Publish swaps a holder into current
 * and parks the old one on a lock-free retired list, stamped with blockCounter. BeginBlock and
 * EndBlock keep the counter odd while a block runs. ReleaseRetired frees each parked holder unless
 * the block that was running when it was retired is still running.
 */
#include "modules/tracking/RecogniserHandOver.h"

RecogniserHandOver::~RecogniserHandOver()
{
    // Frees everything without consulting blockCounter, so no block may be running.
    delete current.exchange(nullptr);
    Holder* list = retired.exchange(nullptr);
    while (list != nullptr)
    {
        Holder* next = list->next;
        delete list;
        list = next;
    }
}

void RecogniserHandOver::Publish(std::unique_ptr<RecognitionProcessor> recogniser)
{
    Holder* fresh = nullptr;
    if (recogniser != nullptr)
    {
        fresh = new Holder;
        fresh->recogniser = std::move(recogniser);
    }
    Holder* old = current.exchange(fresh, std::memory_order_seq_cst);
    if (old == nullptr)
        return;
    // Read after the exchange: see the header for why this decides when the
    // old recogniser may go.
    old->retiredAt = blockCounter.load(std::memory_order_seq_cst);
    PushRetired(old);
}

void RecogniserHandOver::PushRetired(Holder* holder) noexcept
{
    Holder* head = retired.load(std::memory_order_relaxed);
    // A failed exchange reloads head, so next is reset before each retry.
    do
        holder->next = head;
    while (!retired.compare_exchange_weak(head, holder, std::memory_order_release, std::memory_order_relaxed));
}

RecognitionProcessor* RecogniserHandOver::BeginBlock() noexcept
{
    blockCounter.fetch_add(1, std::memory_order_seq_cst); // odd: a block runs
    Holder* holder = current.load(std::memory_order_seq_cst);
    return holder != nullptr ? holder->recogniser.get() : nullptr;
}

void RecogniserHandOver::EndBlock() noexcept
{
    // Orders every use of the block's recogniser before the even value that
    // lets another thread free it.
    blockCounter.fetch_add(1, std::memory_order_release);
}

int RecogniserHandOver::ReleaseRetired(bool wait)
{
    if (wait)
    {
        const std::lock_guard<std::mutex> lock(accessLock);
        return ReleaseRetiredLocked();
    }
    std::unique_lock<std::mutex> lock(accessLock, std::try_to_lock);
    return lock.owns_lock() ? ReleaseRetiredLocked() : 0;
}

int RecogniserHandOver::ReleaseRetiredLocked()
{
    // Acquire pairs with PushRetired's release, so each stamp and link is read as written.
    Holder* list = retired.exchange(nullptr, std::memory_order_acquire);
    if (list == nullptr)
        return 0;
    const std::uint64_t now = blockCounter.load(std::memory_order_seq_cst);
    int freed = 0;
    while (list != nullptr)
    {
        Holder* next = list->next;
        // A stamp of 7 with now 7 means that block still runs, so the holder is kept; now 8, or a
        // stamp of 6, frees it.
        const bool mayBeInUse = (list->retiredAt & 1u) != 0 && now == list->retiredAt;
        if (mayBeInUse)
        {
            // Kept holders rejoin the shared list ahead of any published meanwhile.
            PushRetired(list);
        }
        else
        {
            delete list;
            ++freed;
        }
        list = next;
    }
    return freed;
}

int RecogniserHandOver::RetiredCount() const
{
    const std::lock_guard<std::mutex> lock(accessLock);
    int count = 0;
    for (Holder* h = retired.load(std::memory_order_acquire); h != nullptr; h = h->next)
        ++count;
    return count;
}
