#pragma once

// How the bowed and saxophone instruments hand a newly chosen pair of models
// to the audio thread, which copies the current pair into the sampler of
// every voice that starts.
//
//   Audio thread    BeginBlock / EndBlock bracket each block; the pair that
//                   BeginBlock returns stays valid until EndBlock. Neither
//                   call allocates, locks or frees anything.
//   Publishing      Publish puts a new pair in place with one atomic
//                   exchange and retires the old one. Any thread but the
//                   audio thread (the pair is allocated by the caller).
//   Freeing         ReleaseRetired frees retired pairs, under a mutex that
//                   the audio thread never takes, once no block can still
//                   use them: the audio thread moves a block counter to an
//                   odd value before it loads the pair and to an even one
//                   after its last use; the publisher reads the counter right
//                   after the exchange. An even reading means no block was
//                   running; an odd one means the block running then may
//                   still hold the old pair, which is safe to free once the
//                   counter has moved on.
//
// The models themselves are never freed on the audio thread either way: the
// model library keeps its own reference to each (HarmonicModelLibrary.h).

#include "modules/harmonic/TapotronData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct ModelPair
{
    TapotronDataPtr model1;
    TapotronDataPtr model2;
    int item = 0; // the choice the pair was loaded for
};

class ModelPairHandOver
{
public:
    ModelPairHandOver() = default;
    // Frees the current and every retired pair. No block may run.
    ~ModelPairHandOver();

    ModelPairHandOver(const ModelPairHandOver&) = delete;
    ModelPairHandOver& operator=(const ModelPairHandOver&) = delete;

    // Makes `pair` current and retires the one before, then frees what it
    // can. Not the audio thread.
    void Publish(std::unique_ptr<ModelPair> pair);

    // The current pair without the block bracket, for the threads that
    // publish (null before the first Publish). Not the audio thread.
    const ModelPair* Current() const { return current.load(); }

    // ----- Audio thread -----
    const ModelPair* BeginBlock() noexcept;
    void EndBlock() noexcept;

    // ----- Any thread but the audio thread -----
    // Frees the retired pairs that no block can use; returns how many.
    int ReleaseRetired();
    int RetiredCount() const;

private:
    struct Holder
    {
        std::unique_ptr<ModelPair> pair;
        std::uint64_t retiredAt = 0;
        Holder* next = nullptr;
    };

    std::atomic<ModelPair*> current { nullptr };
    Holder* retired = nullptr; // under `lock`
    std::atomic<std::uint64_t> blockCounter { 0 };
    mutable std::mutex lock;
};
