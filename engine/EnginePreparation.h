#pragma once

// The engine's preparation state, as whoever prepares something for the
// engine sees it: whether the engine is prepared (PrepareToPlay since the
// last ReleaseResources) and for which rate and largest block.
//
// Preparation
//   Everything a block runs is prepared before the block meets it: the
//   player's slot processors and its output stage by PrepareToPlay, and a
//   processor or stage installed later by the installing thread, before it
//   becomes visible to the block. The preparation lock keeps the two apart:
//   PrepareToPlay and ReleaseResources hold it, and so does whoever installs
//   (InstallProcessor, CadenzPlayer::InstallOutputStage) while it prepares
//   for the rate the engine is prepared for, so nothing is installed prepared
//   for a rate the engine has just left. The audio thread never takes it:
//   the block only checks that a processor is prepared and skips one that
//   is not.
//
// The engine owns one; every slot record of its player points at it
// (PlayerSlot::preparationOwner), so that installing a processor needs no
// more of the engine. Threads: any thread but the audio thread.

#include <mutex>

class EnginePreparation
{
public:
    // The preparation lock.
    [[nodiscard]] std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex); }

    // Under the lock.
    bool IsPrepared() const noexcept { return prepared; }
    int GetRate() const noexcept { return rate; }
    int GetBlockSize() const noexcept { return blockSize; }
    void SetPrepared(int sampleRate, int largestBlock) noexcept
    {
        prepared = true;
        rate = sampleRate;
        blockSize = largestBlock;
    }
    void SetReleased() noexcept { prepared = false; }

private:
    mutable std::mutex mutex;
    bool prepared = false; // guarded by mutex
    int rate = 0;          // guarded by mutex
    int blockSize = 0;     // guarded by mutex
};
