#pragma once

// How a guitar tracker shares its recogniser between the audio thread, which
// runs it every block, and the threads that replace it (the panel's
// polyphonic switch, a new preparation) or reach into it (the noise-gate knob
// and parameter, the gate meter).
//
//   Audio thread    BeginBlock / EndBlock (or a Use) bracket each block. The
//                   recogniser BeginBlock returns stays valid until EndBlock.
//                   Neither call allocates, locks or frees anything.
//   Publishing      Publish puts a new recogniser in place with one atomic
//                   exchange and retires the old one. Lock-free; any thread
//                   but the audio thread (it allocates a small record).
//   Other threads   With runs a function on the current recogniser under a
//                   mutex that the audio thread never takes;
//                   ReleaseRetired frees retired recognisers under the same
//                   mutex.
//
// A retired recogniser is freed only by ReleaseRetired (panel, message or
// loader thread) or the destructor, never on the audio thread, and only
// once the audio thread cannot be using it: the audio thread moves a block
// counter to an odd value before it loads the recogniser and to an even one
// after its last use; the publisher reads the counter right after the
// exchange. An even reading means no block was running, so every later block
// loads the new recogniser; an odd one means the block running then may
// still hold the old one, which is safe to free as soon as the counter has
// moved on. Holding the mutex keeps a recogniser that With is using from
// being freed by another thread.

#include "recognition/RecognitionProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class RecogniserHandOver
{
public:
    RecogniserHandOver() = default;
    // Frees the current and every retired recogniser. No block may run.
    ~RecogniserHandOver();

    RecogniserHandOver(const RecogniserHandOver&) = delete;
    RecogniserHandOver& operator=(const RecogniserHandOver&) = delete;

    // Makes `recogniser` (may be null) current and retires the one before.
    // Any thread; lock-free, but allocates a small record.
    void Publish(std::unique_ptr<RecognitionProcessor> recogniser);

    // ----- Audio thread -----
    RecognitionProcessor* BeginBlock() noexcept;
    void EndBlock() noexcept;

    // The bracket of one block.
    class Use
    {
    public:
        explicit Use(RecogniserHandOver& handOver) noexcept : owner(handOver), recogniser(handOver.BeginBlock()) {}
        ~Use() { owner.EndBlock(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        RecognitionProcessor* Get() const noexcept { return recogniser; }

    private:
        RecogniserHandOver& owner;
        RecognitionProcessor* const recogniser;
    };

    // ----- Any thread but the audio thread -----
    // Runs f(RecognitionProcessor&) on the current recogniser and returns
    // true; false (f not run) when there is none.
    template <typename Function>
    bool With(Function&& f)
    {
        const std::lock_guard<std::mutex> lock(accessLock);
        Holder* holder = current.load(std::memory_order_seq_cst);
        if (holder == nullptr)
            return false;
        f(*holder->recogniser);
        return true;
    }

    // Frees every retired recogniser the audio thread has moved past;
    // returns how many it freed. With `wait` false it gives up (returning 0)
    // when another thread holds the mutex, so a render frame never waits.
    int ReleaseRetired(bool wait = true);

    // Retired recognisers not freed yet.
    int RetiredCount() const;

private:
    struct Holder
    {
        std::unique_ptr<RecognitionProcessor> recogniser;
        std::uint64_t retiredAt = 0; // block counter read right after the exchange
        Holder* next = nullptr;      // on the retired list
    };

    void PushRetired(Holder* holder) noexcept;
    int ReleaseRetiredLocked();

    std::atomic<Holder*> current { nullptr };
    std::atomic<Holder*> retired { nullptr }; // a list through `next`
    // Odd while the audio thread is inside a block.
    std::atomic<std::uint64_t> blockCounter { 0 };
    mutable std::mutex accessLock;
};
