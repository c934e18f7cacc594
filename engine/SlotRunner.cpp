#include "engine/SlotRunner.h"

#include "engine/PlayerSlot.h"
#include "engine/frame/AudioBlock.h"

CadenzFrame* RunSlotProcessor(PlayerSlot& slot, AudioBlock& block, int /*reserved*/, int sampleRate, CadenzFrame* in)
{
    VSTHostProcessor* processor = slot.AudioThreadProcessor();
    if (processor == nullptr)
        return nullptr;
    processor->PrepareIfNeeded(sampleRate, block.numSamples);
    return processor->Process(block, in);
}
