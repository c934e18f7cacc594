/*
 * Hands one block to a slot's processor only when the slot holds one that is prepared; otherwise
 * it returns null.
 */
#include "engine/SlotRunner.h"

#include "engine/PlayerSlot.h"
#include "engine/frame/AudioBlock.h"

CadenzFrame* RunSlotProcessor(PlayerSlot& slot, AudioBlock& block, int /*reserved*/, int /*sampleRate*/,
                              CadenzFrame* in)
{
    VSTHostProcessor* processor = slot.AudioThreadProcessor();
    if (processor == nullptr || !processor->IsPrepared())
        return nullptr;
    return processor->Process(block, in);
}
