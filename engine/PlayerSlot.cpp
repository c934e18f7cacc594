#include "engine/PlayerSlot.h"

#include "engine/DeferredRelease.h"
#include "engine/EnginePreparation.h"
#include "engine/ThreadContracts.h"

PlayerSlot::~PlayerSlot()
{
    if (VSTHostProcessor* held = processor.exchange(nullptr))
        held->decReferenceCount();
}

VSTHostProcessor::Ptr PlayerSlot::GetProcessor() const
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (releaseOwner != nullptr)
        return releaseOwner->Acquire(processor);
    return VSTHostProcessor::Ptr(processor.load());
}

VSTHostProcessor::Ptr InstallProcessor(PlayerSlot& slot, VSTHostProcessor::Ptr processor)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // Prepared here, before the block can see it, for the rate the engine is
    // prepared for; the lock keeps a PrepareToPlay on another thread from
    // changing that rate until the processor is in the slot.
    std::unique_lock<std::mutex> preparation;
    if (EnginePreparation* owner = slot.preparationOwner)
    {
        preparation = owner->Lock();
        if (processor != nullptr && owner->IsPrepared())
            PrepareForSlot(*processor, owner->GetRate(), owner->GetBlockSize(), false);
    }

    // The slot's reference to the new processor.
    if (processor != nullptr)
        processor->incReferenceCount();

    VSTHostProcessor* previous = slot.processor.exchange(processor.get(), std::memory_order_seq_cst);
    if (previous == nullptr)
        return processor;

    // Adopt the slot's reference to the old processor, so that it stays alive
    // until the list holds its own.
    VSTHostProcessor::Ptr old(previous);
    previous->decReferenceCount();

    if (slot.releaseOwner != nullptr)
        slot.releaseOwner->Defer(old);
    return processor;
}
