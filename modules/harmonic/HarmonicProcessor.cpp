/*
 * Holds the processing shared by the harmonic modules: both owned processors are prepared at the
 * host rate, then each block renders the incoming frame's spectrum into the slot's block.
 */
#include "modules/harmonic/HarmonicProcessor.h"

#include "engine/frame/AudioBlock.h"

#include <algorithm>

HarmonicProcessor::HarmonicProcessor(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kHarmonicProcessor), analyser(new DFTAnalyzer(hostApi)),
      resynth(new ResynthProcessor(hostApi))
{
}

void HarmonicProcessor::Prepare(int /*flag*/, int rate)
{
    sampleRate = static_cast<float>(rate);
    analyser->Prepare(rate, AudioBlock::kMaxSamples);
    resynth->Prepare(rate, AudioBlock::kMaxSamples);
}

CadenzFrame* HarmonicProcessor::Process(AudioBlock& block, CadenzFrame* in)
{
    // Returning before MakeBlockStereo leaves the block untouched.
    if (in == nullptr || in->skipResynthesis != 0)
        return in;

    MakeBlockStereo(block);
    const int n = block.ValidSamples();
    // Zeroing first keeps the block's incoming sound out of the rendered result.
    std::fill(block.Channel1(), block.Channel1() + n, 0.0f);
    std::fill(block.Channel2(), block.Channel2() + n, 0.0f);
    block.SetStoredCount(n);
    RenderHarmonicFrame(*resynth, block.data, *in);
    return in;
}
