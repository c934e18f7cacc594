#pragma once

// One of the player's 100 slot records: the processor loaded into the slot,
// the engine's deferred-release list that takes a replaced processor and the
// engine's preparation state that a new one is prepared against. (The
// windows of hosted plug-ins' editors are the controller's.)
//
// How a processor is shared between the threads
//
//   The record owns one reference to its processor through an atomic raw
//   pointer. Loader threads (and the message thread) replace it with
//   InstallProcessor, which swaps the pointer and hands the old processor,
//   with the record's reference, to the engine's deferred-release list.
//
//   The audio thread reads the pointer with AudioThreadProcessor() inside
//   CadenzEngine::AudioBlockScope and uses it for the rest of that block
//   without taking a reference: it never changes a count, so it can never
//   drop the last one. The scope moves the list's audio-block counter; the
//   list remembers the counter seen just after each swap, and the tick frees
//   a listed processor only once the block that might have read it has ended
//   (and nothing but the list refers to it any more); see
//   engine/DeferredRelease.h.
//
//   Any other thread takes a counted reference with GetProcessor(). It loads
//   and counts under the list's lock, which the tick holds while it decides
//   what to free, so a processor cannot be freed between the load and the
//   count.

#include "engine/VSTHostProcessor.h"

#include <atomic>

class DeferredReleaseList;
class EnginePreparation;

struct PlayerSlot
{
    PlayerSlot() = default;
    // Drops the record's reference (deleting a processor that nobody else
    // holds). Only when no block runs.
    ~PlayerSlot();

    PlayerSlot(const PlayerSlot&) = delete;
    PlayerSlot& operator=(const PlayerSlot&) = delete;

    // Audio thread, inside CadenzEngine::AudioBlockScope: the processor for
    // this block, or null. Valid until the scope ends.
    VSTHostProcessor* AudioThreadProcessor() const noexcept { return processor.load(std::memory_order_seq_cst); }

    // Any thread but the audio thread: a counted reference to the processor
    // now in the slot, or null.
    VSTHostProcessor::Ptr GetProcessor() const;

    bool IsEmpty() const noexcept { return processor.load(std::memory_order_relaxed) == nullptr; }

    // The deferred-release list that takes a replaced processor. Without
    // one, a replaced processor is released at once, which is only safe
    // while no block runs.
    DeferredReleaseList* releaseOwner = nullptr;
    // The engine's preparation state, against which an installed processor
    // is prepared. Without one, nothing is prepared on installation.
    EnginePreparation* preparationOwner = nullptr;

private:
    friend VSTHostProcessor::Ptr InstallProcessor(PlayerSlot&, VSTHostProcessor::Ptr);

    // Owns one reference; null for an empty slot.
    std::atomic<VSTHostProcessor*> processor { nullptr };
};

// Puts `processor` (may be null) into the slot and returns it. When the
// slot's engine is prepared, the processor is first prepared for the
// engine's rate (unless it is prepared for it already), under the engine's
// preparation lock. The processor the slot held before goes to the slot's
// deferred-release list, so that it dies on the message thread once no
// block can be using it. Loader and message threads; never the audio
// thread.
VSTHostProcessor::Ptr InstallProcessor(PlayerSlot& slot, VSTHostProcessor::Ptr processor);
