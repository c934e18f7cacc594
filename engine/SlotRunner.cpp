#include "engine/SlotRunner.h"

#include "engine/AudioBlock.h"
#include "engine/CadenzEngine.h"
#include "engine/PlayerSlot.h"

#include <juce_gui_basics/juce_gui_basics.h>

CadenzFrame* RunSlotProcessor(PlayerSlot& slot, AudioBlock& block, int /*reserved*/, int /*sampleRate*/,
                              CadenzFrame* in)
{
    VSTHostProcessor* processor = slot.AudioThreadProcessor();
    if (processor == nullptr || !processor->IsPrepared())
        return nullptr;
    return processor->Process(block, in);
}

PlayerSlot::~PlayerSlot()
{
    if (VSTHostProcessor* held = processor.exchange(nullptr))
        held->decReferenceCount();
}

VSTHostProcessor::Ptr PlayerSlot::GetProcessor() const
{
    if (releaseOwner != nullptr)
        return releaseOwner->AcquireSlotProcessor(processor);
    return VSTHostProcessor::Ptr(processor.load());
}

VSTHostProcessor::Ptr InstallProcessor(PlayerSlot& slot, VSTHostProcessor::Ptr processor)
{
    // Prepared here, before the block can see it, for the rate the engine is
    // prepared for; the lock keeps a PrepareToPlay on another thread from
    // changing that rate until the processor is in the slot.
    std::unique_lock<std::mutex> preparation;
    if (slot.releaseOwner != nullptr)
    {
        preparation = slot.releaseOwner->LockPreparation();
        if (processor != nullptr && slot.releaseOwner->IsPrepared())
            PrepareForSlot(*processor, slot.releaseOwner->GetSampleRate(), slot.releaseOwner->GetPreparedBlockSize(),
                           false);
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
        slot.releaseOwner->DeferRelease(old);
    return processor;
}
