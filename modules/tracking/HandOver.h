#pragma once

// How a tracker shares the object it tracks with, between the audio thread
// which runs it every block, and the threads that replace it or reach into
// it: a guitar tracker's recogniser (replaced by the panel's polyphonic
// switch and by a new preparation; reached by the noise-gate knob and
// parameter and the gate meter), the bass tracker's analysis set-up
// (replaced by a new preparation, also from the panel's lowest-note list).
//
//   Audio thread    BeginBlock / EndBlock (or a Use) bracket each block. The
//                   object BeginBlock returns stays valid until EndBlock.
//                   Neither call allocates, locks or frees anything.
//   Publishing      Publish puts a new object in place with one atomic
//                   exchange and retires the old one. Lock-free; any thread
//                   but the audio thread (it allocates a small record).
//   Other threads   With runs a function on the current object under a
//                   mutex that the audio thread never takes;
//                   ReleaseRetired frees retired objects under the same
//                   mutex.
//
// A retired object is freed only by ReleaseRetired (GL, message or loader
// thread) or the destructor, never on the audio thread, and only once the
// audio thread cannot be using it: the audio thread moves a block
// counter to an odd value before it loads the object and to an even one
// after its last use; the publisher reads the counter right after the
// exchange. An even reading means no block was running, so every later block
// loads the new object; an odd one means the block running then may
// still hold the old one, which is safe to free as soon as the counter has
// moved on. Holding the mutex keeps an object that With is using from
// being freed by another thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

template <typename T>
class HandOver
{
public:
    HandOver() = default;
    // Frees the current and every retired object. No block may run.
    ~HandOver()
    {
        delete current.exchange(nullptr);
        Holder* list = retired.exchange(nullptr);
        while (list != nullptr)
        {
            Holder* next = list->next;
            delete list;
            list = next;
        }
    }

    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Makes `object` (may be null) current and retires the one before.
    // Any thread; lock-free, but allocates a small record.
    void Publish(std::unique_ptr<T> object)
    {
        Holder* fresh = nullptr;
        if (object != nullptr)
        {
            fresh = new Holder;
            fresh->object = std::move(object);
        }
        Holder* old = current.exchange(fresh, std::memory_order_seq_cst);
        if (old == nullptr)
            return;
        // Read after the exchange: see the top of this file for why this
        // decides when the old object may go.
        old->retiredAt = blockCounter.load(std::memory_order_seq_cst);
        PushRetired(old);
    }

    // ----- Audio thread -----
    T* BeginBlock() noexcept
    {
        blockCounter.fetch_add(1, std::memory_order_seq_cst); // odd: a block runs
        Holder* holder = current.load(std::memory_order_seq_cst);
        return holder != nullptr ? holder->object.get() : nullptr;
    }

    void EndBlock() noexcept
    {
        // Orders every use of the block's object before the even value that
        // lets another thread free it.
        blockCounter.fetch_add(1, std::memory_order_release);
    }

    // The bracket of one block.
    class Use
    {
    public:
        explicit Use(HandOver& handOver) noexcept : owner(handOver), object(handOver.BeginBlock()) {}
        ~Use() { owner.EndBlock(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        T* Get() const noexcept { return object; }

    private:
        HandOver& owner;
        T* const object;
    };

    // ----- Any thread but the audio thread -----
    // Runs f(T&) on the current object and returns true; false (f not run)
    // when there is none.
    template <typename Function>
    bool With(Function&& f)
    {
        const std::lock_guard<std::mutex> lock(accessLock);
        Holder* holder = current.load(std::memory_order_seq_cst);
        if (holder == nullptr)
            return false;
        f(*holder->object);
        return true;
    }

    // Frees every retired object the audio thread has moved past; returns
    // how many it freed. With `wait` false it gives up (returning 0) when
    // another thread holds the mutex, so a GL frame never waits.
    int ReleaseRetired(bool wait = true)
    {
        if (wait)
        {
            const std::lock_guard<std::mutex> lock(accessLock);
            return ReleaseRetiredLocked();
        }
        std::unique_lock<std::mutex> lock(accessLock, std::try_to_lock);
        return lock.owns_lock() ? ReleaseRetiredLocked() : 0;
    }

    // Retired objects not freed yet.
    int RetiredCount() const
    {
        const std::lock_guard<std::mutex> lock(accessLock);
        int count = 0;
        for (Holder* h = retired.load(std::memory_order_acquire); h != nullptr; h = h->next)
            ++count;
        return count;
    }

private:
    struct Holder
    {
        std::unique_ptr<T> object;
        std::uint64_t retiredAt = 0; // block counter read right after the exchange
        Holder* next = nullptr;      // on the retired list
    };

    void PushRetired(Holder* holder) noexcept
    {
        Holder* head = retired.load(std::memory_order_relaxed);
        do
            holder->next = head;
        while (!retired.compare_exchange_weak(head, holder, std::memory_order_release, std::memory_order_relaxed));
    }

    int ReleaseRetiredLocked()
    {
        Holder* list = retired.exchange(nullptr, std::memory_order_acquire);
        if (list == nullptr)
            return 0;
        const std::uint64_t now = blockCounter.load(std::memory_order_seq_cst);
        int freed = 0;
        while (list != nullptr)
        {
            Holder* next = list->next;
            const bool mayBeInUse = (list->retiredAt & 1u) != 0 && now == list->retiredAt;
            if (mayBeInUse)
            {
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

    std::atomic<Holder*> current { nullptr };
    std::atomic<Holder*> retired { nullptr }; // a list through `next`
    // Odd while the audio thread is inside a block.
    std::atomic<std::uint64_t> blockCounter { 0 };
    mutable std::mutex accessLock;
};
